/*
 * Carries commands, state questions and requests between windows as messages, and keeps popups and
 * tool bars in step with the answers. A popup about to open goes through HandleMenuMessage to
 * UpdateMenuCommandStates, which asks the owner about each command item, then the owner's
 * outermost ancestor if the enabled state is still open, and writes the result into the item. That
 * pass also stores the parent popup in each submenu's menu data, and ReleaseMenuPictures later
 * relies on this mark to tell a submenu from a top popup. Pictures the owner draws itself are
 * measured, drawn and deleted through the same HandleMenuMessage.
 */
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"

#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <commctrl.h>

#include <memory>
#include <vector>

namespace {

// While alive, every state answer that needs the selection's sync choice
// shares one answer (a popup asks it once per item otherwise).
class SelectionStateScope {
public:
  // The frame or its sync manager may be absent; lock_ then stays empty and the state questions
  // simply go on without a shared answer.
  SelectionStateScope() {
    CMainFrame* frame = GetMainFrame();
    Uploader::ISyncManager* sync = frame ? frame->GetSyncManager() : nullptr;
    if (sync) lock_ = sync->LockSelectionState();
  }

private:
  std::shared_ptr<Uploader::ILocker> lock_;
};

// GetParent also returns the owner of an owned popup window, so the climb passes through owners as
// well as parents. A window with neither yields null rather than itself, which keeps a caller from
// asking the same window a second time.
HWND OutermostAncestor(HWND window) {
  HWND root = ::GetParent(window);
  if (!root) return nullptr;
  for (HWND up = ::GetParent(root); up; up = ::GetParent(up)) root = up;
  return root;
}

// The menu item record's size: systems before Windows 2000's layout want the shorter form.
UINT MenuItemInfoSize() {
  static const UINT size =
      Util::IsWindowsVersionAtLeast(5, 0, 0) ? static_cast<UINT>(sizeof(MENUITEMINFOW)) : 44u;
  return size;
}

std::wstring ItemText(HMENU popup, int position) {
  const std::vector<wchar_t> text = Util::GetMenuItemText(popup, position);
  return std::wstring(text.data());
}

// "Ctrl+Shift+N" for an accelerator entry.
std::wstring AcceleratorText(const ACCEL& accel) {
  std::wstring text;
  if (accel.fVirt & FCONTROL) text += L"Ctrl+";
  if (accel.fVirt & FSHIFT) text += L"Shift+";
  if (accel.fVirt & FALT) text += L"Alt+";
  // Without FVIRTKEY the key is a character code, not a virtual key, so it is its own text and has
  // no scan code to look up.
  if (!(accel.fVirt & FVIRTKEY)) {
    text += static_cast<wchar_t>(accel.key);
    return text;
  }
  // GetKeyNameTextW wants the scan code in bits 16 to 23 and the extended flag in bit 24, hence
  // the later shift by 16. Delete has scan code 0x53; with 0x100 added it becomes 0x153 and is
  // passed as 0x1530000.
  UINT scan = ::MapVirtualKeyW(accel.key, MAPVK_VK_TO_VSC);
  switch (accel.key) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_INSERT: case VK_DELETE:
    case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
      scan |= 0x100;  // the extended keys, not their keypad twins
      break;
    default:
      break;
  }
  wchar_t name[64] = L"";
  if (scan != 0 && ::GetKeyNameTextW(static_cast<LONG>(scan << 16), name, 64) > 0) {
    text += name;
  } else if (accel.key >= VK_F1 && accel.key <= VK_F24) {
    // Fallback when the keyboard layout gives no name: F5 is 0x74, F1 is 0x70, so 0x74 - 0x70 + 1
    // gives "F5". Other keys fall through to their code as a character, which fits letters and
    // digits.
    text += L"F" + std::to_wstring(accel.key - VK_F1 + 1);
  } else {
    text += static_cast<wchar_t>(accel.key);
  }
  return text;
}

}  // namespace

namespace Util {

// The message is sent, not posted, so lparam may point to a local of the caller, as the menu and
// tool bar updates do with their state.
bool SendToRootWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return false;
  HWND root = OutermostAncestor(window);
  if (!root) return false;
  return ::SendMessageW(root, message, wparam, lparam) == 1;
}

bool ForwardCommandToRoot(HWND window, WPARAM wparam, LPARAM lparam) {
  return SendToRootWindow(window, RoutedMessage::Command, wparam, lparam);
}

bool SendCommand(HWND window, UINT command, LPARAM lparam) {
  return ::SendMessageW(window, RoutedMessage::Command, command, lparam) == 1;
}

// The answer is written into state in place. The updates below ignore the return value and look at
// state.enabled instead.
bool QueryCommandState(HWND window, UINT command, CommandUIState& state) {
  return ::SendMessageW(window, RoutedMessage::CommandState, command, reinterpret_cast<LPARAM>(&state)) == 1;
}

// Success is read from the answer word, not from what SendMessageW returns, so a window must write
// 1 there to count as having handled the request.
bool SendRequest(HWND window, ContextMenuRequest& request) {
  std::uint32_t answer = 0;
  ::SendMessageW(window, RoutedMessage::Request, reinterpret_cast<WPARAM>(&request), reinterpret_cast<LPARAM>(&answer));
  return answer == 1;
}

// Cutting at the first tab makes this repeatable: "New\tCtrl+N" becomes "New\t Ctrl+Shift+N", and
// a second pass gives the same text instead of a second hint. Without accelerators the text comes
// back whole, its old hint included.
std::wstring AppendHotKeyHint(const std::wstring& text, const CommandUIState& state) {
  if (state.accelerators.empty()) return text;
  const std::wstring cut = text.substr(0, text.find(L'\t'));
  const std::wstring token = AcceleratorText(state.accelerators.front());
  if (token.empty()) return cut;
  return cut + L"\t " + token;
}

int UpdateMenuCommandStates(HWND owner, HMENU popup, bool hints) {
  if (!::IsWindow(owner)) return 0;
  SelectionStateScope cache;
  const int count = ::GetMenuItemCount(popup);
  for (int position = 0; position < count; ++position) {
    // A submenu entry has no command of its own. It gets its parent as menu data here, so that its
    // own closing leaves the pictures to the top popup.
    if (HMENU sub = ::GetSubMenu(popup, position)) {
      MENUINFO info = {};
      info.cbSize = sizeof(MENUINFO);
      info.fMask = MIM_MENUDATA;
      info.dwMenuData = reinterpret_cast<ULONG_PTR>(popup);
      ::SetMenuInfo(sub, &info);
      continue;
    }
    const UINT command = ::GetMenuItemID(popup, position);
    // Separators commonly report 0, and GetMenuItemID gives -1 for an entry without an id; neither
    // can be asked about.
    if (command == 0 || command == static_cast<UINT>(-1)) continue;
    CommandUIState state;
    state.window = owner;
    const UINT id = LOWORD(command);
    QueryCommandState(owner, id, state);
    // What counts is whether enabled was filled in, not its value: an owner that says "disabled"
    // settles the matter, while one that leaves it empty passes the question on, together with
    // whatever else it put in state.
    if (!state.enabled) SendToRootWindow(owner, RoutedMessage::CommandState, id, reinterpret_cast<LPARAM>(&state));

    MENUITEMINFOW item = {};
    item.cbSize = MenuItemInfoSize();
    item.fMask = MIIM_STATE;
    // A command nobody answers for is grayed. The whole state is rewritten, so a check mark or
    // default mark from an earlier opening goes away unless it is set again below.
    item.fState = (state.enabled && *state.enabled) ? MFS_ENABLED : MFS_GRAYED;
    if (state.checked) item.fState |= MFS_CHECKED;
    if (state.isDefault) item.fState |= MFS_DEFAULT;
    const std::wstring current = ItemText(popup, position);
    const std::wstring wanted = hints ? AppendHotKeyHint(current, state) : current;
    if (wanted != current) {
      item.fMask |= MIIM_STRING;
      item.dwTypeData = const_cast<wchar_t*>(wanted.c_str());
    }
    ::SetMenuItemInfoW(popup, position, TRUE, &item);
  }
  // Runs after the loop because the loop walks by position with a count taken once, and the count
  // returned is taken afresh.
  CleanUpMenu(popup);
  // The clean-up reports nothing; the items left are what the owner shows.
  return ::GetMenuItemCount(popup);
}

void UpdateToolbarCommandStates(HWND toolbar) {
  if (!::IsWindow(toolbar)) return;
  SelectionStateScope cache;
  const int count = static_cast<int>(::SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    TBBUTTON button = {};
    if (!::SendMessageW(toolbar, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button))) continue;
    if (button.fsStyle & BTNS_SEP) continue;
    CommandUIState state;
    state.window = toolbar;
    const UINT id = LOWORD(button.idCommand);
    QueryCommandState(toolbar, id, state);
    if (!state.enabled) SendToRootWindow(toolbar, RoutedMessage::CommandState, id, reinterpret_cast<LPARAM>(&state));
    // As in menus, no answer means disabled. Both messages below address the button by its command
    // id, not by its index.
    const bool enabled = state.enabled && *state.enabled;
    ::SendMessageW(toolbar, TB_ENABLEBUTTON, button.idCommand, MAKELPARAM(enabled ? TRUE : FALSE, 0));
    ::SendMessageW(toolbar, TB_CHECKBUTTON, button.idCommand, MAKELPARAM(state.checked ? TRUE : FALSE, 0));
  }
}

void ReleaseMenuPictures(HMENU popup) {
  if (!::IsMenu(popup)) return;
  MENUINFO info = {};
  info.cbSize = sizeof(MENUINFO);
  info.fMask = MIM_MENUDATA;
  // Nonzero menu data marks a submenu whose parent is still in charge, so its own closing message
  // ends here.
  if (::GetMenuInfo(popup, &info) && info.dwMenuData != 0) return;
  const int count = ::GetMenuItemCount(popup);
  for (int position = 0; position < count; ++position) {
    if (HMENU sub = ::GetSubMenu(popup, position)) {
      // A submenu of this popup carries it as menu data: walk it as part of the top popup.
      MENUINFO sub_info = {};
      sub_info.cbSize = sizeof(MENUINFO);
      sub_info.fMask = MIM_MENUDATA;
      if (::GetMenuInfo(sub, &sub_info) && sub_info.dwMenuData != 0) {
        // The mark is lifted for the recursive call, which would otherwise turn back at its first
        // check, and is put back afterwards so that a later closing of the submenu is still
        // ignored.
        sub_info.dwMenuData = 0;
        ::SetMenuInfo(sub, &sub_info);
        ReleaseMenuPictures(sub);
        sub_info.dwMenuData = reinterpret_cast<ULONG_PTR>(popup);
        ::SetMenuInfo(sub, &sub_info);
      } else {
        ReleaseMenuPictures(sub);
      }
      continue;
    }
    ReleaseMenuItemIcon(popup, position);
  }
}

bool DrawMenuPicture(const DRAWITEMSTRUCT& item) {
  if (item.CtlType != ODT_MENU || item.itemData == 0 || !item.hDC) return false;
  const HGDIOBJ object = reinterpret_cast<HGDIOBJ>(item.itemData);
  // Item data can be something other than a bitmap, so the object's type is checked before it is
  // selected into a device context.
  if (::GetObjectType(object) != OBJ_BITMAP) return false;
  const int width = ::GetSystemMetrics(SM_CXSMICON), height = ::GetSystemMetrics(SM_CYSMICON);
  const HDC memory = ::CreateCompatibleDC(item.hDC);
  if (!memory) return false;
  const HGDIOBJ old = ::SelectObject(memory, object);
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int x = (item.rcItem.right - width) / 2;
  // Centres the picture in the row: top 40, bottom 62 and height 16 give (102 - 16) / 2 = 43,
  // which leaves 3 pixels above and below.
  const int y = (item.rcItem.top + item.rcItem.bottom - height) / 2;
  const BOOL drawn = ::AlphaBlend(item.hDC, x, y, width, height, memory, 0, 0, width, height, blend);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  return drawn != FALSE;
}

bool MeasureMenuPicture(MEASUREITEMSTRUCT& item) {
  // Raises the row to the small icon height plus 4, so 16 becomes 20; a row that is already taller
  // keeps its height.
  const UINT wanted = static_cast<UINT>(::GetSystemMetrics(SM_CYSMICON) + 4);
  if (item.itemHeight < wanted) item.itemHeight = wanted;
  return true;
}

bool DeleteMenuPicture(DELETEITEMSTRUCT& item) {
  if (item.itemData == 0) return false;
  ::DeleteObject(reinterpret_cast<HGDIOBJ>(item.itemData));
  // Cleared so that the same record cannot lead to a second deletion of the bitmap.
  item.itemData = 0;
  return true;
}

// Result is written only when the answer is true; on false the caller must go on with its own
// handling.
bool HandleMenuMessage(HWND owner, UINT message, WPARAM wparam, LPARAM lparam, bool hints, LRESULT& result) {
  switch (message) {
    case WM_INITMENUPOPUP:
      // A nonzero high word means the window menu, whose items are not this program's commands.
      if (HIWORD(lparam) != 0) return false;
      UpdateMenuCommandStates(owner, reinterpret_cast<HMENU>(wparam), hints);
      result = 0;
      return true;
    case WM_UNINITMENUPOPUP:
      if (HIWORD(lparam) & MF_SYSMENU) return false;
      ReleaseMenuPictures(reinterpret_cast<HMENU>(wparam));
      result = 0;
      return true;
    case WM_DRAWITEM:
      // For these three messages a word parameter of 0 means a menu; a control sends its id there.
      if (wparam != 0 || !lparam || !DrawMenuPicture(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return false;
      break;
    case WM_MEASUREITEM:
      if (wparam != 0 || !lparam || !MeasureMenuPicture(*reinterpret_cast<MEASUREITEMSTRUCT*>(lparam))) return false;
      break;
    case WM_DELETEITEM:
      if (wparam != 0 || !lparam || !DeleteMenuPicture(*reinterpret_cast<DELETEITEMSTRUCT*>(lparam))) return false;
      break;
    default:
      return false;
  }
  result = TRUE;
  return true;
}

}  // namespace Util
