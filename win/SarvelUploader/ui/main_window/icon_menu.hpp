#pragma once
// A popup menu whose items may carry a small icon, with the hidden child
// window that owns it while it is tracked and draws the items the system
// cannot.
#include "win/SarvelUploader/ui/toolkit/gdi_buffered_paint.hpp"

#include <cstdint>
#include <map>
#include <string>

#include <windows.h>

namespace Util {

// One item before insertion: the system's record, with the text it points at.
class MenuItem {
public:
  MenuItem();
  MenuItem(const MenuItem& other);
  MenuItem& operator=(const MenuItem& other);
  ~MenuItem();

  MenuItem& SetText(int string_id);
  MenuItem& SetText(const std::wstring& text);
  MenuItem& SetState(UINT state);

  MENUITEMINFOW info;
  std::wstring text;
  std::uint32_t iconId = 0;
  // Owned; a copy takes its own duplicate, so each handle is destroyed once.
  HICON icon = nullptr;

private:
  void PointAtText();
};

// The menu's owner while it is tracked: answers the owner-draw messages and
// hands every other notification to its parent.
class MenuProxyWindow {
public:
  static constexpr DWORD Style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

  MenuProxyWindow() = default;
  virtual ~MenuProxyWindow();
  MenuProxyWindow(const MenuProxyWindow&) = delete;
  MenuProxyWindow& operator=(const MenuProxyWindow&) = delete;

  HWND Create(HWND parent);
  HWND GetProxyWindow() const { return proxy_; }
  bool ProxyExists() const { return proxy_ && ::IsWindow(proxy_); }

  // The message map; false for a message the window leaves to the default procedure.
  virtual bool ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
  virtual void DrawItem(DRAWITEMSTRUCT& /*item*/) {}
  virtual void MeasureItem(MEASUREITEMSTRUCT& /*item*/) {}
  virtual void DeleteItem(DELETEITEMSTRUCT& /*item*/) {}

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND proxy_ = nullptr;
};

template <class TProxy>
class IconMenu;

template <>
class IconMenu<MenuProxyWindow> : public MenuProxyWindow {
public:
  IconMenu();
  ~IconMenu() override;

  // A new popup menu; one made before is destroyed.
  HMENU CreatePopupMenu();
  HMENU GetMenu() const { return menu_; }
  void EnableIcons(bool enabled) { iconsEnabled_ = enabled; }
  Gdi::BufferedPaint& GetPaint() { return paint_; }
  // Appends the item with the id; the result of InsertMenuItemW.
  bool InsertItem(UINT id, MenuItem item);
  const std::map<std::uint32_t, std::uint32_t>& IconIds() const { return iconIds_; }

  bool ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  void DrawItem(DRAWITEMSTRUCT& item) override;
  void MeasureItem(MEASUREITEMSTRUCT& item) override;
  void DeleteItem(DELETEITEMSTRUCT& item) override;

private:
  HMENU menu_ = nullptr;
  Gdi::BufferedPaint paint_;
  std::map<std::uint32_t, std::uint32_t> iconIds_;
  bool iconsEnabled_ = false;
};

}  // namespace Util
