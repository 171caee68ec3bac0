#pragma once
// How commands, command-state questions and requests travel between the
// windows of a main window: first to the window that owns the menu or bar,
// then to the outermost ancestor, whose map hands them down to the view that
// knows them. Also the pictures of menu items that the owner draws itself.
#include "win/SarvelUploader/content/command_ui_state.hpp"

#include <cstdint>
#include <string>

#include <windows.h>

namespace RoutedMessage {
constexpr UINT Command = 0x8003;       // wParam command id; answer 1 when handled
constexpr UINT CommandState = 0x8004;  // wParam command id, lParam CommandUIState*; answer 1 when known
constexpr UINT Request = 0x8005;       // wParam ContextMenuRequest*, lParam 32-bit answer word set to 1
constexpr UINT ContextMenuClosed = 0x8009;
constexpr UINT PruneClosedWindows = 0x800A;
constexpr UINT RebuildQuickAccess = 0x800C;
constexpr UINT ScrollRememberedItem = 0x800D;
constexpr UINT FolderChanged = 0x83E9;
}  // namespace RoutedMessage

// The request of message 0x8005 (wParam); lParam points to a 32-bit answer
// word set to 1 by the window that handled it. For the context-menu request
// the menu handle travels in the first data field: the menu to fill, or 0 and
// the filler puts the popup it made there. For the zoom gesture the fields are
// the sender's view mode and the distance change.
struct ContextMenuRequest {
  static constexpr UINT Message = 0x8005;
  static constexpr std::uint32_t TransferListMenu = 29001;
  static constexpr std::uint32_t ShownViewMenu = 29001;
  static constexpr std::uint32_t ZoomGesture = 29002;
  HWND sender = nullptr;
  std::uint32_t code = 0;
  std::uint32_t data1 = 0;
  std::uint32_t data2 = 0;
};

namespace Util {

// True when the window has a parent and its outermost ancestor answered exactly 1.
bool SendToRootWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool ForwardCommandToRoot(HWND window, WPARAM wparam, LPARAM lparam);
// Message 0x8003 to the window itself; true when it answered 1.
bool SendCommand(HWND window, UINT command, LPARAM lparam = 0);
// Message 0x8004 to the window itself; true when it answered 1.
bool QueryCommandState(HWND window, UINT command, CommandUIState& state);
// Message 0x8005 with a zeroed answer word; true when the word became 1.
bool SendRequest(HWND window, ContextMenuRequest& request);

// Asks the owner (then the owner's outermost ancestor) the state of every
// item of the popup just before it opens, optionally appends the first hint
// to the texts, and cleans the popup. 0 when the owner is not a window.
int UpdateMenuCommandStates(HWND owner, HMENU popup, bool hints);
// Enables and checks every button of the tool bar from the state answers.
void UpdateToolbarCommandStates(HWND toolbar);
// The pictures of a top popup's items (a submenu carries its parent as menu
// data and is left to its top popup).
void ReleaseMenuPictures(HMENU popup);
// The text cut before its first tab, a tab, a space and the first hint.
std::wstring AppendHotKeyHint(const std::wstring& text, const CommandUIState& state);

// Owner-drawn item pictures on systems whose menus do not draw bitmaps.
bool DrawMenuPicture(const DRAWITEMSTRUCT& item);
bool MeasureMenuPicture(MEASUREITEMSTRUCT& item);
bool DeleteMenuPicture(DELETEITEMSTRUCT& item);
// The menu messages of a window that shows popups of its own: the states
// asked before a popup opens (not the window menu), its pictures released when
// it closes, and the owner-drawn pictures of menu items (word parameter 0).
// False for any other message, and for an item no handler took.
bool HandleMenuMessage(HWND owner, UINT message, WPARAM wparam, LPARAM lparam, bool hints, LRESULT& result);

}  // namespace Util
