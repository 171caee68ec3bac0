#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include <commctrl.h>

namespace Util {

namespace {

// Systems before Windows 2000 (except ME, 4.90) know the structure without its bitmap field.
MENUITEMINFOW MenuItemInfo(UINT mask) {
  MENUITEMINFOW info = {};
  const bool old = !Util::IsWindowsVersionAtLeast(5, 0, 0) && !Util::IsWindowsVersionAtLeast(4, 90, 0);
  info.cbSize = old ? offsetof(MENUITEMINFOW, hbmpItem) : sizeof(MENUITEMINFOW);
  info.fMask = mask;
  return info;
}

bool IsSubmenu(HMENU menu, int position) { return ::GetSubMenu(menu, position) != nullptr; }

}  // namespace

bool AppendMenuPopup(HMENU menu, HMENU submenu, int string_id) {
  return ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), Localization::GetString(string_id).c_str()) == 1;
}

bool AppendMenuString(HMENU menu, UINT command_id, int string_id) {
  return ::AppendMenuW(menu, MF_STRING, command_id, Localization::GetString(string_id).c_str()) == 1;
}

bool AppendMenuSeparator(HMENU menu) { return ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) == 1; }

bool AppendMenuRadioItem(HMENU menu, UINT command_id, const wchar_t* text) {
  MENUITEMINFOW info = MenuItemInfo(MIIM_FTYPE | MIIM_ID | MIIM_STRING);
  info.fType = MFT_RADIOCHECK;
  info.wID = command_id;
  info.dwTypeData = const_cast<wchar_t*>(text);
  const int count = ::GetMenuItemCount(menu);
  return ::InsertMenuItemW(menu, static_cast<UINT>(std::max(count, 0)), TRUE, &info) == 1;
}

bool InsertMenuSeparator(HMENU menu, UINT item, bool by_position) {
  MENUITEMINFOW info = MenuItemInfo(MIIM_FTYPE);
  info.fType = MFT_SEPARATOR;
  return ::InsertMenuItemW(menu, item, by_position ? TRUE : FALSE, &info) == 1;
}

int FindMenuCommand(HMENU menu, UINT command_id) {
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info = MenuItemInfo(MIIM_ID);
    if (::GetMenuItemInfoW(menu, i, TRUE, &info) && info.wID == command_id) return i;
  }
  return -1;
}

bool IsMenuSeparator(HMENU menu, int position) {
  MENUITEMINFOW info = MenuItemInfo(MIIM_FTYPE);
  return ::GetMenuItemInfoW(menu, position, TRUE, &info) && (info.fType & MFT_SEPARATOR);
}

std::vector<wchar_t> GetMenuItemText(HMENU menu, int position) {
  MENUITEMINFOW info = MenuItemInfo(MIIM_STRING);
  if (!::IsMenu(menu) || !::GetMenuItemInfoW(menu, position, TRUE, &info) || info.cch == 0)
    return std::vector<wchar_t>(1, L'\0');
  std::vector<wchar_t> text(info.cch + 1, L'\0');
  info.dwTypeData = text.data();
  info.cch = static_cast<UINT>(text.size());
  if (!::GetMenuItemInfoW(menu, position, TRUE, &info)) return std::vector<wchar_t>(1, L'\0');
  text.back() = L'\0';
  return text;
}

void CopyMenu(HMENU target, HMENU source) {
  for (int i = ::GetMenuItemCount(source) - 1; i >= 0; --i) {
    std::vector<wchar_t> text = GetMenuItemText(source, i);
    if (HMENU sub = ::GetSubMenu(source, i)) {
      HMENU copy = ::CreatePopupMenu();
      CopyMenu(copy, sub);
      ::InsertMenuW(target, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(copy), text.data());
      continue;
    }
    MENUITEMINFOW info = MenuItemInfo(MIIM_FTYPE | MIIM_BITMAP | MIIM_DATA | MIIM_ID);
    if (!::GetMenuItemInfoW(source, i, TRUE, &info)) continue;
    info.fMask |= MIIM_STRING;
    info.dwTypeData = text.data();
    info.cch = static_cast<UINT>(text.size() - 1);
    ::InsertMenuItemW(target, 0, TRUE, &info);
  }
}

std::set<UINT> CollectMenuCommands(HMENU menu) {
  std::set<UINT> commands;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = ::GetSubMenu(menu, i)) {
      const std::set<UINT> inner = CollectMenuCommands(sub);
      commands.insert(inner.begin(), inner.end());
      continue;
    }
    MENUITEMINFOW info = MenuItemInfo(MIIM_FTYPE | MIIM_ID);
    if (::GetMenuItemInfoW(menu, i, TRUE, &info) && !(info.fType & MFT_SEPARATOR)) commands.insert(info.wID);
  }
  return commands;
}

void RemoveMenuCommands(HMENU menu, const std::set<UINT>& commands) {
  for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
    if (HMENU sub = ::GetSubMenu(menu, i)) {
      RemoveMenuCommands(sub, commands);
      continue;
    }
    MENUITEMINFOW info = MenuItemInfo(MIIM_FTYPE | MIIM_ID);
    if (::GetMenuItemInfoW(menu, i, TRUE, &info) && !(info.fType & MFT_SEPARATOR) && commands.count(info.wID))
      ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
  }
}

void CleanUpMenu(HMENU menu) {
  if (!::IsMenu(menu)) return;
  for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
    if (HMENU sub = ::GetSubMenu(menu, i)) {
      CleanUpMenu(sub);
      if (::GetMenuItemCount(sub) == 0) ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
      continue;
    }
    const int count = ::GetMenuItemCount(menu);
    if (i + 1 < count && IsMenuSeparator(menu, i) && IsMenuSeparator(menu, i + 1))
      ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
  }
  if (::GetMenuItemCount(menu) > 0 && IsMenuSeparator(menu, 0)) ::DeleteMenu(menu, 0, MF_BYPOSITION);
}

UINT FirstCommandAfterSeparator(HMENU menu) {
  const int count = ::GetMenuItemCount(menu);
  for (int i = 1; i < count; ++i) {
    if (!IsMenuSeparator(menu, i - 1) || IsMenuSeparator(menu, i) || IsSubmenu(menu, i)) continue;
    MENUITEMINFOW info = MenuItemInfo(MIIM_ID);
    if (::GetMenuItemInfoW(menu, i, TRUE, &info)) return info.wID;
  }
  return 0;
}

std::vector<int> GetSelectedListViewItems(HWND list) {
  std::vector<int> items;
  int item = -1;
  while ((item = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(item),
                                                 MAKELPARAM(LVNI_SELECTED, 0)))) != -1)
    items.push_back(item);
  return items;
}

namespace {

void SetItemState(HWND list, int item, UINT state, UINT mask) {
  LVITEMW lv = {};
  lv.state = state;
  lv.stateMask = mask;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

int ItemCount(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

}  // namespace

void SetListViewSelection(HWND list, const std::vector<int>& items) {
  const std::set<int> wanted(items.begin(), items.end());
  const int count = ItemCount(list);
  for (int i = 0; i < count; ++i) SetItemState(list, i, wanted.count(i) ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

void SelectListViewItem(HWND list, int item) { SetListViewSelection(list, std::vector<int>(1, item)); }

void ClearListViewSelection(HWND list) { SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED); }

void InvertListViewSelection(HWND list) {
  const int count = ItemCount(list);
  for (int i = 0; i < count; ++i) {
    const UINT state = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED));
    SetItemState(list, i, (state & LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
  }
}

void GetVisibleListViewItems(HWND list, int& first, int& last) {
  first = last = -1;
  const int count = ItemCount(list);
  if (count <= 0) return;
  RECT client = {};
  ::GetClientRect(list, &client);
  // -1 above the client area, 1 below it, 0 visible.
  auto where = [&](int item) {
    RECT rect = {};
    rect.left = LVIR_ICON;
    ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&rect));
    if (rect.bottom < client.top) return -1;
    if (rect.top > client.bottom) return 1;
    return 0;
  };
  int low = 0, high = count - 1, found = -1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int side = where(middle);
    if (side == 0) {
      found = middle;
      break;
    }
    if (side < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  if (found < 0) return;
  first = last = found;
  while (first > 0 && where(first - 1) == 0) --first;
  while (last + 1 < count && where(last + 1) == 0) ++last;
}

bool AppendListViewGroup(HWND list, int group_id, const wchar_t* header) {
  const bool vista = Util::IsWindowsVersionAtLeast(6, 0, 0);
  LVGROUP group = {};
  // Before Vista the structure ends before its subtitle.
  group.cbSize = vista ? sizeof(LVGROUP) : offsetof(LVGROUP, pszSubtitle);
  group.mask = LVGF_HEADER | LVGF_STATE | LVGF_GROUPID;
  group.pszHeader = const_cast<wchar_t*>(header);
  group.iGroupId = group_id;
  group.state = vista ? LVGS_COLLAPSIBLE : 0;
  group.stateMask = 0;
  return ::SendMessageW(list, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&group)) != -1;
}

ListViewGestureHandler::Functions& ListViewGestureHandler::GestureFunctions() {
  static Functions functions = [] {
    Functions found;
    if (HMODULE user = ::GetModuleHandleW(L"user32.dll")) {
      found.get = reinterpret_cast<GetGestureInfoFn>(reinterpret_cast<void*>(::GetProcAddress(user, "GetGestureInfo")));
      found.close = reinterpret_cast<CloseGestureInfoHandleFn>(
          reinterpret_cast<void*>(::GetProcAddress(user, "CloseGestureInfoHandle")));
    }
    return found;
  }();
  return functions;
}

bool ListViewGestureHandler::OnGesture(DWORD gesture_id, HGESTUREINFO handle) {
  const Functions& functions = GestureFunctions();
  if (!functions.get || !functions.close || !::IsWindow(window_)) return false;
  if (gesture_id == GID_END) {
    panning_ = zooming_ = false;
    return false;
  }
  if (gesture_id != GID_ZOOM && gesture_id != GID_PAN) return false;
  GESTUREINFO info = {};
  info.cbSize = sizeof(info);
  if (!functions.get(handle, &info)) return false;
  if (gesture_id == GID_ZOOM) {
    const int distance = static_cast<int>(info.ullArguments & 0xFFFF);
    if (info.dwFlags & GF_END) {
      zooming_ = false;
    } else if (!zooming_) {
      zoom_start_distance_ = distance;
      zooming_ = true;
    } else {
      static const UINT zoom_message =
          ::RegisterWindowMessageW(L"Sarvel2.TouchZooming.Message.788E128F-29E4-47F8-93CF-052DDEA30BE8");
      ::SendMessageW(window_, zoom_message, static_cast<WPARAM>(zoom_start_distance_), static_cast<LPARAM>(distance));
    }
  } else {
    if (info.dwFlags & GF_END)
      panning_ = false;
    else
      PanTo(info.ptsLocation.x, info.ptsLocation.y);
  }
  functions.close(handle);
  return true;
}

void ListViewGestureHandler::PanTo(int x, int y) {
  if (!panning_) {
    last_x_ = x;
    last_y_ = y;
    panning_ = true;
    return;
  }
  // Bit 0 of the style: report or list view, which scroll by whole rows.
  const bool rows = (::GetWindowLongW(window_, GWL_STYLE) & 1) != 0;
  if (!rows) {
    ::SendMessageW(window_, LVM_SCROLL, static_cast<WPARAM>(last_x_ - x), static_cast<LPARAM>(last_y_ - y));
    last_x_ = x;
    last_y_ = y;
    return;
  }
  if (ItemCount(window_) <= 0) {
    last_x_ = x;
    last_y_ = y;
    return;
  }
  if (!row_height_known_) {
    RECT rect = {};
    rect.left = LVIR_BOUNDS;
    ::SendMessageW(window_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rect));
    row_height_ = rect.bottom - rect.top;
    row_height_known_ = true;
  }
  const int dx = last_x_ - x;
  const int dy = last_y_ - y;
  const int before = ::GetScrollPos(window_, SB_VERT);
  ::SendMessageW(window_, LVM_SCROLL, static_cast<WPARAM>(dx), static_cast<LPARAM>(dy));
  const int after = ::GetScrollPos(window_, SB_VERT);
  // What did not amount to a whole row is carried into the next step.
  last_x_ = x;
  last_y_ = y + dy - row_height_ * (after - before);
}

}  // namespace Util
