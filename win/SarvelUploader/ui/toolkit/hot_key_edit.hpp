#pragma once
// An edit-like field in which the user sets a keyboard shortcut. A click or
// Enter starts a capture ("Press a key"); a key with a modifier, or Print
// Screen alone, ends it; Backspace, Delete or the clear icon clear it; Escape
// or losing the focus cancel. While capturing it takes every WM_HOTKEY of the
// GUI thread, so shortcuts the program has registered can be entered too.
#include "platform/atl_window.hpp"
#include "platform/wtl_app.hpp"
#include "platform/wtl_theme.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/hot_key.hpp"

#include <functional>
#include <string>

#include <windows.h>

class HotKeyEdit : public ATL::CWindowImpl<HotKeyEdit>,
                   public WTL::CMessageFilter,
                   public WTL::CThemeImpl<HotKeyEdit> {
public:
  static constexpr int PrintScreenId = -2;
  static constexpr int AltPrintScreenId = -1;

  HotKeyEdit();
  ~HotKeyEdit() override;

  BEGIN_MSG_MAP(HotKeyEdit)
    MESSAGE_HANDLER(WM_NCPAINT, OnNcPaint)
    CHAIN_MSG_MAP(WTL::CThemeImpl<HotKeyEdit>)
    MESSAGE_HANDLER(WM_CREATE, OnNothing)
    MESSAGE_HANDLER(WM_HOTKEY, OnNothing)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_SYSKEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_SYSKEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
  END_MSG_MAP()

  // Takes the place (id, rectangle, tab position, font) of a dialog control,
  // which is destroyed; its handle becomes null.
  bool ReplaceControl(HWND& existing);
  // Shows the shortcuts; true when the shown text changed.
  bool UpdateText();
  BOOL PreTranslateMessage(MSG* msg) override;

  const std::wstring& DisplayText() const { return displayText_; }
  bool IsCapturing() const { return capturing_; }
  RECT ClearIconRect() const;

  HotKey primary;
  HotKey secondary;
  std::function<void(HotKeyEdit&)> onChange;

private:
  LRESULT OnNcPaint(UINT, WPARAM wparam, LPARAM, BOOL& handled);
  LRESULT OnNothing(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFont(UINT, WPARAM wparam, LPARAM, BOOL& handled);
  LRESULT OnGetDlgCode(UINT, WPARAM wparam, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM wparam, LPARAM, BOOL& handled);
  LRESULT OnKeyUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lparam, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&);

  bool SetDisplayText(const std::wstring& text);
  void StartCapture();
  void EndCapture(const HotKey& hot_key);
  void Cancel() { EndCapture(primary); }
  void Clear() { EndCapture(HotKey()); }
  void OnKey(unsigned modifiers, unsigned key);
  void Redraw(const RECT* area = nullptr);
  int State() const;

  std::wstring prompt_;
  Gdi::BitmapPtr clearIcon_;
  HFONT font_ = nullptr;
  RECT textRect_ = {};
  std::wstring displayText_;
  int caretX_ = 0, caretY_ = 0, caretHeight_ = 0;
  bool hovering_ = false;
  bool capturing_ = false;
  bool hotKeysRegistered_ = false;
  bool printScreenRegistered_ = false;
  bool altPrintScreenRegistered_ = false;
};
