#pragma once
// Helpers over menu handles and list-view controls: menus built in code from
// localized texts, copied and tidied; list-view selections, visible rows and
// groups; touch gestures on a list view turned into scrolling and zoom.
#include <windows.h>

#include <set>
#include <vector>

namespace Util {

// Menus. "ok" answers are true when the system call returned 1.
bool AppendMenuPopup(HMENU menu, HMENU submenu, int string_id);
bool AppendMenuString(HMENU menu, UINT command_id, int string_id);
bool AppendMenuRadioItem(HMENU menu, UINT command_id, const wchar_t* text);
bool InsertMenuSeparator(HMENU menu, UINT item, bool by_position);
bool AppendMenuSeparator(HMENU menu);
// -1 when no item has the id.
int FindMenuCommand(HMENU menu, UINT command_id);
bool IsMenuSeparator(HMENU menu, int position);
// NUL-terminated; only the NUL when the item has no text or the handle is no menu.
std::vector<wchar_t> GetMenuItemText(HMENU menu, int position);
// Deep copy in front of the target's items, in the source's order; check and
// enabled states are not copied.
void CopyMenu(HMENU target, HMENU source);
std::set<UINT> CollectMenuCommands(HMENU menu);
void RemoveMenuCommands(HMENU menu, const std::set<UINT>& commands);
// Deletes empty submenus, runs of separators and a leading separator; a
// separator in the last position stays.
void CleanUpMenu(HMENU menu);
// The id of the first item that directly follows a separator and is neither
// a separator nor a submenu; 0 when there is none.
UINT FirstCommandAfterSeparator(HMENU menu);

// List views.
std::vector<int> GetSelectedListViewItems(HWND list);
// Exactly these items selected; the focus is left alone.
void SetListViewSelection(HWND list, const std::vector<int>& items);
void SelectListViewItem(HWND list, int item);
void ClearListViewSelection(HWND list);
void InvertListViewSelection(HWND list);
// The rows in the client area, top to bottom; both -1 when none shows.
void GetVisibleListViewItems(HWND list, int& first, int& last);
bool AppendListViewGroup(HWND list, int group_id, const wchar_t* header);

// Touch gestures of one list view, owned by the view.
class ListViewGestureHandler {
public:
  using GetGestureInfoFn = BOOL(WINAPI*)(HGESTUREINFO, PGESTUREINFO);
  using CloseGestureInfoHandleFn = BOOL(WINAPI*)(HGESTUREINFO);
  // Looked up in user32 once; tests put their own in.
  struct Functions {
    GetGestureInfoFn get = nullptr;
    CloseGestureInfoHandleFn close = nullptr;
  };
  static Functions& GestureFunctions();

  explicit ListViewGestureHandler(HWND list) : window_(list) {}
  // True when the gesture was consumed; else the default processing runs.
  bool OnGesture(DWORD gesture_id, HGESTUREINFO info);

private:
  void PanTo(int x, int y);

  HWND window_;
  bool panning_ = false;
  int last_x_ = 0;
  int last_y_ = 0;
  bool zooming_ = false;
  int zoom_start_distance_ = 0;
  bool row_height_known_ = false;
  int row_height_ = 0;
};

}  // namespace Util
