#include "win/SarvelUploader/ui/main_window/icon_menu.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <cstddef>

namespace Util {
namespace {

const wchar_t ProxyClassName[] = L"Sarvel.MenuProxyWindow";

bool IsVistaOrLater() {
  Util::SystemVersion version;
  // A system whose version cannot be read is taken as a new one.
  return !Util::GetSystemVersion(version) || Util::IsWindowsVersionAtLeast(6, 0, 0);
}

UINT ItemInfoSize() {
  // The size that names the bitmap member: Windows 2000 and Windows Me on.
  Util::SystemVersion version;
  if (!Util::GetSystemVersion(version)) return offsetof(MENUITEMINFOW, hbmpItem);
  const bool modern = version.platform == VER_PLATFORM_WIN32_NT ? version.major >= 5
                                                                : version.major > 4 || version.minor >= 90;
  return modern ? sizeof(MENUITEMINFOW) : offsetof(MENUITEMINFOW, hbmpItem);
}

}  // namespace

MenuItem::MenuItem() {
  ZeroMemory(&info, sizeof info);
  info.cbSize = ItemInfoSize();
  info.fMask = MIIM_STRING;
  PointAtText();
}

MenuItem::MenuItem(const MenuItem& other) : info(other.info), text(other.text), iconId(other.iconId) {
  icon = other.icon ? ::CopyIcon(other.icon) : nullptr;
  PointAtText();
}

MenuItem& MenuItem::operator=(const MenuItem& other) {
  if (this == &other) return *this;
  if (icon) ::DestroyIcon(icon);
  info = other.info;
  text = other.text;
  iconId = other.iconId;
  icon = other.icon ? ::CopyIcon(other.icon) : nullptr;
  PointAtText();
  return *this;
}

MenuItem::~MenuItem() {
  if (icon) ::DestroyIcon(icon);
}

MenuItem& MenuItem::SetText(int string_id) { return SetText(Localization::GetString(string_id)); }

MenuItem& MenuItem::SetText(const std::wstring& value) {
  text = value;
  info.fMask |= MIIM_STRING;
  PointAtText();
  return *this;
}

MenuItem& MenuItem::SetState(UINT state) {
  info.fMask |= MIIM_STATE;
  info.fState = state;
  return *this;
}

void MenuItem::PointAtText() {
  info.dwTypeData = &text[0];
  info.cch = static_cast<UINT>(text.size());
}

// ---- the proxy window ----

MenuProxyWindow::~MenuProxyWindow() {
  if (ProxyExists()) ::DestroyWindow(proxy_);
}

HWND MenuProxyWindow::Create(HWND parent) {
  static const ATOM registered = [] {
    WNDCLASSEXW window_class = {sizeof(window_class)};
    window_class.lpfnWndProc = &MenuProxyWindow::Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = ProxyClassName;
    return ::RegisterClassExW(&window_class);
  }();
  (void)registered;
  proxy_ = ::CreateWindowExW(0, ProxyClassName, L"", Style, 0, 0, 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr),
                             this);
  return proxy_;
}

LRESULT CALLBACK MenuProxyWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MenuProxyWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MenuProxyWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (self) self->proxy_ = nullptr;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  LRESULT result = 0;
  if (self && self->ProcessWindowMessage(window, message, wparam, lparam, result)) return result;
  return ::DefWindowProcW(window, message, wparam, lparam);
}

bool MenuProxyWindow::ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_DRAWITEM:
      DrawItem(*reinterpret_cast<DRAWITEMSTRUCT*>(lparam));
      result = TRUE;
      return true;
    case WM_MEASUREITEM:
      MeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lparam));
      result = TRUE;
      return true;
    case WM_COMPAREITEM:
      result = 0;
      return true;
    case WM_DELETEITEM:
      DeleteItem(*reinterpret_cast<DELETEITEMSTRUCT*>(lparam));
      result = TRUE;
      return true;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_PARENTNOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      result = ::SendMessageW(::GetParent(window), message, wparam, lparam);
      return true;
    default:
      return false;
  }
}

// ---- the menu ----

IconMenu<MenuProxyWindow>::IconMenu() = default;

IconMenu<MenuProxyWindow>::~IconMenu() {
  if (ProxyExists()) ::DestroyWindow(GetProxyWindow());
  iconIds_.clear();
  if (menu_) ::DestroyMenu(menu_);
}

HMENU IconMenu<MenuProxyWindow>::CreatePopupMenu() {
  if (menu_) ::DestroyMenu(menu_);
  menu_ = ::CreatePopupMenu();
  return menu_;
}

bool IconMenu<MenuProxyWindow>::InsertItem(UINT id, MenuItem item) {
  item.info.fMask |= MIIM_ID;
  item.info.wID = id;
  if (item.iconId && iconsEnabled_) {
    if (paint_.IsAppThemed() && IsVistaOrLater()) {
      item.info.hbmpItem = paint_.GetResourceIconBitmap(item.iconId);
      if (item.info.hbmpItem) item.info.fMask |= MIIM_BITMAP;
    } else {
      item.info.hbmpItem = HBMMENU_CALLBACK;
      item.info.fMask |= MIIM_BITMAP;
    }
    iconIds_[id] = item.iconId;
  } else if (item.icon) {
    const SIZE size = {::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)};
    const HBITMAP bitmap = paint_.ConvertIcon(item.icon, size);
    if (IsVistaOrLater()) {
      item.info.hbmpItem = bitmap;
      item.info.fMask |= MIIM_BITMAP;
    } else {
      item.info.dwItemData = reinterpret_cast<ULONG_PTR>(bitmap);
      item.info.hbmpItem = HBMMENU_CALLBACK;
      item.info.fMask |= MIIM_BITMAP | MIIM_DATA;
    }
    ::DestroyIcon(item.icon);
    item.icon = nullptr;
  }
  return ::InsertMenuItemW(menu_, id, FALSE, &item.info) != FALSE;
}

bool IconMenu<MenuProxyWindow>::ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                                     LRESULT& result) {
  return MenuProxyWindow::ProcessWindowMessage(window, message, wparam, lparam, result);
}

void IconMenu<MenuProxyWindow>::MeasureItem(MEASUREITEMSTRUCT& item) {
  item.itemWidth += 2;
  const UINT icon = static_cast<UINT>(std::max(::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)));
  if (item.itemHeight < icon) item.itemHeight = icon;
}

void IconMenu<MenuProxyWindow>::DrawItem(DRAWITEMSTRUCT& item) {
  if (item.CtlType != ODT_MENU) return;
  if (item.itemData) {
    const HDC memory = ::CreateCompatibleDC(item.hDC);
    const HGDIOBJ previous = ::SelectObject(memory, reinterpret_cast<HBITMAP>(item.itemData));
    const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::AlphaBlend(item.hDC, 0, 0, 16, 16, memory, 0, 0, 16, 16, blend);
    ::SelectObject(memory, previous);
    ::DeleteDC(memory);
    return;
  }
  const auto found = iconIds_.find(item.itemID);
  if (found == iconIds_.end()) return;
  const int width = ::GetSystemMetrics(SM_CXSMICON);
  const int height = ::GetSystemMetrics(SM_CYSMICON);
  const HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(found->second),
                                                     IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (!icon) return;
  int x = item.rcItem.left - width;
  if (x < 0) x = item.rcItem.left;
  const int y = item.rcItem.top + (item.rcItem.bottom - item.rcItem.top - height) / 2;
  ::DrawIconEx(item.hDC, x, y, icon, width, height, 0, nullptr, DI_NORMAL);
  ::DestroyIcon(icon);
}

void IconMenu<MenuProxyWindow>::DeleteItem(DELETEITEMSTRUCT& item) {
  if (!item.itemData) return;
  ::DeleteObject(reinterpret_cast<HBITMAP>(item.itemData));
  item.itemData = 0;
}

}  // namespace Util
