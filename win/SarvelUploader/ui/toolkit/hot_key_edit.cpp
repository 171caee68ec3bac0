#include "win/SarvelUploader/ui/toolkit/hot_key_edit.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <vssym32.h>

namespace {

unsigned CurrentModifiers() {
  unsigned modifiers = 0;
  if (::GetKeyState(VK_MENU) < 0) modifiers |= MOD_ALT;
  if (::GetKeyState(VK_CONTROL) < 0) modifiers |= MOD_CONTROL;
  if (::GetKeyState(VK_SHIFT) < 0) modifiers |= MOD_SHIFT;
  if (::GetKeyState(VK_LWIN) < 0) modifiers |= MOD_WIN;
  return modifiers;
}

WTL::CMessageLoop* GuiLoop() { return GetAppModule().GetMessageLoop(); }

}  // namespace

HotKeyEdit::HotKeyEdit() : prompt_(Localization::GetString(38236)) {
  DpiScale scale;
  clearIcon_ = Gdi::LoadPngResourceScaled(2600, 2601, scale, PixelFormat32bppPARGB);
  SetThemeClassList(L"EDIT");
  SetThemeExtendedStyle(THEME_EX_THEMECLIENTEDGE);
}

HotKeyEdit::~HotKeyEdit() = default;

bool HotKeyEdit::ReplaceControl(HWND& existing) {
  if (!existing || !::IsWindow(existing)) return false;
  const int id = ::GetDlgCtrlID(existing);
  HWND parent = ::GetParent(existing);
  HWND previous = ::GetWindow(existing, GW_HWNDPREV);
  RECT rect = {};
  ::GetWindowRect(existing, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  ::DestroyWindow(existing);
  existing = nullptr;
  if (!Create(parent, rect, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, WS_EX_CLIENTEDGE,
              static_cast<UINT>(id)))
    return false;
  // Right after the old control's previous sibling: the tab order stays.
  ::SetWindowPos(m_hWnd, previous ? previous : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessage(WM_SETFONT, ::SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
  return true;
}

bool HotKeyEdit::UpdateText() {
  const std::wstring first = HotKeys::GetText(primary);
  if (secondary.key_code == 0 && secondary.modifiers == 0) return SetDisplayText(first);
  const std::wstring second = HotKeys::GetText(secondary);
  if (first.empty()) return SetDisplayText(second);
  return SetDisplayText(LocalizedText(38235).Arg(L"key1", first).Arg(L"key2", second).Str());
}

BOOL HotKeyEdit::PreTranslateMessage(MSG* msg) {
  if (!capturing_ || msg->message != WM_HOTKEY) return FALSE;
  OnKey(LOWORD(msg->lParam), HIWORD(msg->lParam));
  return TRUE;
}

RECT HotKeyEdit::ClearIconRect() const {
  if (!clearIcon_) return RECT{};
  const int width = static_cast<int>(clearIcon_->GetWidth()), height = static_cast<int>(clearIcon_->GetHeight());
  const int top = textRect_.top + (textRect_.bottom - textRect_.top - height) / 2;
  return RECT{textRect_.right - width, top, textRect_.right, top + height};
}

int HotKeyEdit::State() const {
  if (!IsWindowEnabled()) return 4;
  if (::GetFocus() == m_hWnd) return 3;
  return hovering_ ? 2 : 1;
}

void HotKeyEdit::Redraw(const RECT* area) {
  ::RedrawWindow(m_hWnd, area, nullptr, RDW_FRAME | RDW_ERASE | RDW_INVALIDATE);
}

bool HotKeyEdit::SetDisplayText(const std::wstring& text) {
  if (text == displayText_) return false;
  displayText_ = text;
  RECT measured = textRect_;
  if (HDC dc = GetDC()) {
    const HGDIOBJ old = ::SelectObject(dc, font_ ? font_ : static_cast<HFONT>(::GetStockObject(SYSTEM_FONT)));
    if (m_hTheme)
      ::GetThemeTextExtent(m_hTheme, dc, EP_EDITTEXT, ETS_NORMAL, text.c_str(), static_cast<int>(text.size()),
                           DT_NOPREFIX, &textRect_, &measured);
    else
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ReleaseDC(dc);
  }
  caretX_ = measured.right;
  caretY_ = measured.top;
  ::SetCaretPos(caretX_, caretY_);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return true;
}

void HotKeyEdit::StartCapture() {
  if (capturing_) return;
  ::SetCaretPos(caretX_, caretY_);
  ::ShowCaret(m_hWnd);
  if (!hotKeysRegistered_) {
    printScreenRegistered_ = ::RegisterHotKey(m_hWnd, PrintScreenId, 0, VK_SNAPSHOT) != FALSE;
    altPrintScreenRegistered_ = ::RegisterHotKey(m_hWnd, AltPrintScreenId, MOD_ALT, VK_SNAPSHOT) != FALSE;
    if (WTL::CMessageLoop* loop = GuiLoop()) loop->AddMessageFilter(this);
    hotKeysRegistered_ = true;
  }
  SetDisplayText(std::wstring());
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  capturing_ = true;
}

void HotKeyEdit::EndCapture(const HotKey& hot_key) {
  if (!capturing_) return;
  if (printScreenRegistered_) ::UnregisterHotKey(m_hWnd, PrintScreenId);
  if (altPrintScreenRegistered_) ::UnregisterHotKey(m_hWnd, AltPrintScreenId);
  if (hotKeysRegistered_)
    if (WTL::CMessageLoop* loop = GuiLoop()) loop->RemoveMessageFilter(this);
  hotKeysRegistered_ = printScreenRegistered_ = altPrintScreenRegistered_ = false;
  ::HideCaret(m_hWnd);
  if (hot_key != primary) {
    primary = hot_key;
    if (onChange) onChange(*this);
  }
  UpdateText();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  capturing_ = false;
}

void HotKeyEdit::OnKey(unsigned modifiers, unsigned key) {
  if ((key >= VK_SHIFT && key <= VK_MENU) || key == VK_LWIN || key == VK_RWIN) key = 0;
  const HotKey candidate{static_cast<int>(modifiers & 0xF), static_cast<int>(key)};
  if (key != 0 && (key == VK_SNAPSHOT || candidate.modifiers != 0)) {
    EndCapture(candidate);
    return;
  }
  SetDisplayText(HotKeys::GetText(candidate));
}

LRESULT HotKeyEdit::OnNcPaint(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  if (m_hTheme && (GetExStyle() & WS_EX_CLIENTEDGE) &&
      Theme::DrawNonClientBorder(m_hTheme, m_hWnd, reinterpret_cast<HRGN>(wparam), EP_EDITBORDER_NOSCROLL, State()))
    return 0;
  handled = FALSE;
  return 0;
}

LRESULT HotKeyEdit::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  Cancel();
  if (hotKeysRegistered_) {
    if (printScreenRegistered_) ::UnregisterHotKey(m_hWnd, PrintScreenId);
    if (altPrintScreenRegistered_) ::UnregisterHotKey(m_hWnd, AltPrintScreenId);
    if (WTL::CMessageLoop* loop = GuiLoop()) loop->RemoveMessageFilter(this);
    hotKeysRegistered_ = printScreenRegistered_ = altPrintScreenRegistered_ = false;
  }
  return 0;
}

LRESULT HotKeyEdit::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  RECT client = {};
  GetClientRect(&client);
  textRect_ = client;
  if (m_hTheme) {
    HDC dc = GetDC();
    ::GetThemeBackgroundContentRect(m_hTheme, dc, EP_EDITTEXT, ETS_NORMAL, &client, &textRect_);
    ReleaseDC(dc);
  } else {
    ::InflateRect(&textRect_, -1, -1);
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  ::InflateRect(&textRect_, -::MulDiv(3, dpi, 96), 0);
  caretX_ = textRect_.left;
  caretY_ = textRect_.top;
  return 0;
}

LRESULT HotKeyEdit::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  ::CreateCaret(m_hWnd, nullptr, 0, caretHeight_);
  Redraw();
  return 0;
}

LRESULT HotKeyEdit::OnKillFocus(UINT, WPARAM, LPARAM, BOOL&) {
  Cancel();
  ::DestroyCaret();
  Redraw();
  return 0;
}

LRESULT HotKeyEdit::OnEnable(UINT, WPARAM, LPARAM, BOOL&) {
  Redraw();
  return 0;
}

LRESULT HotKeyEdit::OnSetFont(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  font_ = reinterpret_cast<HFONT>(wparam);
  HDC dc = GetDC();
  const HGDIOBJ old = ::SelectObject(dc, font_ ? font_ : static_cast<HFONT>(::GetStockObject(SYSTEM_FONT)));
  TEXTMETRICW metrics = {};
  if (!m_hTheme || FAILED(::GetThemeTextMetrics(m_hTheme, dc, EP_EDITTEXT, ETS_NORMAL, &metrics)))
    ::GetTextMetricsW(dc, &metrics);
  caretHeight_ = metrics.tmHeight;
  ::SelectObject(dc, old);
  ReleaseDC(dc);
  handled = FALSE;
  return 0;
}

LRESULT HotKeyEdit::OnGetDlgCode(UINT, WPARAM wparam, LPARAM, BOOL&) {
  if (wparam == VK_RETURN) return DLGC_WANTALLKEYS;
  if (wparam == VK_ESCAPE && capturing_) return DLGC_WANTALLKEYS;
  return DLGC_WANTARROWS | DLGC_WANTCHARS;
}

LRESULT HotKeyEdit::OnKeyDown(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  switch (wparam) {
    case VK_BACK:
    case VK_DELETE:
      StartCapture();
      Clear();
      return 0;
    case VK_RETURN:
      StartCapture();
      return 0;
    case VK_ESCAPE:
      Cancel();
      return 0;
    default:
      if (capturing_) {
        OnKey(CurrentModifiers(), static_cast<unsigned>(wparam));
        return 0;
      }
      handled = FALSE;
      return 0;
  }
}

LRESULT HotKeyEdit::OnKeyUp(UINT, WPARAM, LPARAM, BOOL&) {
  if (capturing_) SetDisplayText(HotKeys::GetModifierPrefix(CurrentModifiers()));
  return 0;
}

LRESULT HotKeyEdit::OnMouseMove(UINT, WPARAM, LPARAM, BOOL&) {
  if (!hovering_) {
    TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
    hovering_ = true;
    const RECT icon = ClearIconRect();
    Redraw(&icon);
  }
  return 0;
}

LRESULT HotKeyEdit::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  if (hovering_) {
    const RECT icon = ClearIconRect();
    Redraw(&icon);
    hovering_ = false;
  }
  return 0;
}

LRESULT HotKeyEdit::OnLButtonDown(UINT, WPARAM, LPARAM lparam, BOOL&) {
  bool hit = false;
  if (!capturing_ && primary.key_code != 0) {
    RECT client = {};
    GetClientRect(&client);
    const RECT icon = ClearIconRect();
    RECT area = client;
    area.left = icon.left - (client.right - icon.right);
    const POINT at = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    hit = !::IsRectEmpty(&icon) && ::PtInRect(&area, at);
  }
  SetFocus();
  StartCapture();
  if (hit) Clear();
  return 0;
}

LRESULT HotKeyEdit::OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wparam);
  RECT client = {};
  GetClientRect(&client);
  if (m_hTheme && Util::IsWindowsVersionAtLeast(6, 0, 0)) {
    const int state = !IsWindowEnabled() ? 3 : ::GetFocus() == m_hWnd ? 4 : hovering_ ? 2 : 1;
    if (::IsThemeBackgroundPartiallyTransparent(m_hTheme, EP_BACKGROUND, state))
      ::DrawThemeParentBackground(m_hWnd, dc, &client);
    RECT clip = {};
    ::GetClipBox(dc, &clip);
    ::DrawThemeBackground(m_hTheme, dc, EP_BACKGROUND, state, &client, &clip);
  } else {
    ::FillRect(dc, &client, ::GetSysColorBrush(IsWindowEnabled() ? COLOR_WINDOW : COLOR_BTNFACE));
  }
  return 1;
}

LRESULT HotKeyEdit::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT paint = {};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  const HGDIOBJ old_font = ::SelectObject(dc, font_ ? font_ : static_cast<HFONT>(::GetStockObject(SYSTEM_FONT)));
  const int old_mode = ::SetBkMode(dc, TRANSPARENT);
  const bool enabled = IsWindowEnabled() != FALSE;
  const bool vista = Util::IsWindowsVersionAtLeast(6, 0, 0);
  RECT text = textRect_;
  if (!displayText_.empty()) {
    if (m_hTheme) {
      ::DrawThemeText(m_hTheme, dc, EP_EDITTEXT, enabled ? ETS_NORMAL : ETS_DISABLED, displayText_.c_str(),
                      static_cast<int>(displayText_.size()), DT_NOPREFIX, 0, &text);
    } else {
      ::SetTextColor(dc, ::GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      ::DrawTextW(dc, displayText_.c_str(), static_cast<int>(displayText_.size()), &text, DT_NOPREFIX);
    }
  } else if (capturing_) {
    if (m_hTheme && vista) {
      ::DrawThemeText(m_hTheme, dc, EP_EDITTEXT, ETS_CUEBANNER, prompt_.c_str(), static_cast<int>(prompt_.size()),
                      DT_NOPREFIX, 0, &text);
    } else {
      ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
      ::DrawTextW(dc, prompt_.c_str(), static_cast<int>(prompt_.size()), &text, DT_NOPREFIX);
    }
  }
  if (hovering_ && !capturing_ && primary.key_code != 0 && clearIcon_) {
    const RECT icon = ClearIconRect();
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(clearIcon_.get(), static_cast<INT>(icon.left), static_cast<INT>(icon.top),
                       static_cast<INT>(icon.right - icon.left), static_cast<INT>(icon.bottom - icon.top));
  }
  if (::GetFocus() == m_hWnd && !capturing_ &&
      !(::SendMessageW(GetParent(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
    RECT client = {};
    GetClientRect(&client);
    ::DrawFocusRect(dc, &client);
  }
  ::SetBkMode(dc, old_mode);
  ::SelectObject(dc, old_font);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}
