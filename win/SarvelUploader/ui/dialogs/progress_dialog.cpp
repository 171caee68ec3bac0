#include "win/SarvelUploader/ui/dialogs/progress_dialog.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"

#include <algorithm>

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

namespace {

const int DefaultCaptionText = 34609;
const int HideText = 34610;
const int CancelText = 34611;

// Dialog units, converted with the dialog's font.
const int Width = 300, MarginX = 14, MarginY = 7, Gap = 7, BarHeight = 10, ButtonMinWidth = 50, ButtonPadding = 14,
          ButtonHeight = 15;
// The separator band is drawn in pixels.
const int BandHeight = 2;

const DWORD TextStyle = WS_VISIBLE | WS_GROUP | SS_ENDELLIPSIS;

}  // namespace

CProgressDialog::CProgressDialog() : caption_(Localization::GetString(DefaultCaptionText)) {}

CProgressDialog::~CProgressDialog() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  if (main_font_) ::DeleteObject(main_font_);
}

void CProgressDialog::CreateTemplate() {
  const bool vista = Util::IsWindowsVersionAtLeast(6, 0, 0);
  const RECT whole = {0, 0, Width, 0};
  m_Template.Create(caption_.c_str(), whole, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT, 0,
                    vista ? L"Segoe UI" : L"MS Shell Dlg", vista ? 9 : 8, 0, 0, DEFAULT_CHARSET);
  const RECT none = {0, 0, 0, 0};
  for (const WORD id : {MainTextId, DetailTextId, StatusTextId})
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, id, none, TextStyle, 0, L"");
}

BOOL CProgressDialog::PreTranslateMessage(MSG* msg) {
  return m_hWnd && ::IsDialogMessageW(m_hWnd, msg);
}

int CProgressDialog::DluX(int units) {
  RECT r = {0, 0, units, 0};
  MapDialogRect(&r);
  return r.right;
}

int CProgressDialog::DluY(int units) {
  RECT r = {0, 0, 0, units};
  MapDialogRect(&r);
  return r.bottom;
}

void CProgressDialog::SetTextOf(CPositionStatic& control, WORD id, const std::wstring& text) {
  if (!m_hWnd || !control.m_hWnd) return;
  control.SetText(text);
  // The window text too, for readers of the control (accessibility, tests).
  ::SetDlgItemTextW(m_hWnd, id, text.c_str());
  control.Invalidate();
}

void CProgressDialog::SetCaption(const std::wstring& text) {
  caption_ = text;
  if (m_hWnd) ::SetWindowTextW(m_hWnd, caption_.c_str());
}

void CProgressDialog::SetMainText(const std::wstring& text) {
  main_text_ = text;
  SetTextOf(main_, MainTextId, text);
}

void CProgressDialog::SetDetailText(const std::wstring& text) {
  detail_text_ = text;
  SetTextOf(detail_, DetailTextId, text);
}

void CProgressDialog::SetSubText(const std::wstring& text) {
  status_text_ = text;
  SetTextOf(status_, StatusTextId, text);
  if (status_.m_hWnd) status_.UpdateWindow();
}

void CProgressDialog::SetPos(int position) {
  if (bar_) ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

BOOL CProgressDialog::OnInitDialog(HWND, LPARAM) {
  destroyed_ = false;
  main_.SubclassWindow(GetDlgItem(MainTextId));
  detail_.SubclassWindow(GetDlgItem(DetailTextId));
  status_.SubclassWindow(GetDlgItem(StatusTextId));

  // The heading lines take the theme's main-instruction font where the theme has one.
  if (HTHEME theme = ::OpenThemeData(m_hWnd, L"TEXTSTYLE")) {
    COLORREF color = 0;
    LOGFONTW logfont = {};
    if (SUCCEEDED(::GetThemeColor(theme, TEXT_MAININSTRUCTION, 0, TMT_TEXTCOLOR, &color)) &&
        SUCCEEDED(::GetThemeFont(theme, nullptr, TEXT_MAININSTRUCTION, 0, TMT_FONT, &logfont))) {
      main_font_ = ::CreateFontIndirectW(&logfont);
      main_.SetFont(main_font_);
      status_.SetFont(main_font_);
    }
    ::CloseThemeData(theme);
  }

  bar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (marquee_ ? PBS_MARQUEE : 0), 0,
                           0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(BarId)),
                           ATL::AtlModuleInstance(), nullptr);
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(bar_, PBM_SETPOS, 0, 0);
  ::SendMessageW(bar_, PBM_SETMARQUEE, marquee_ ? TRUE : FALSE, 0);

  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) filtering_ = loop->AddMessageFilter(this) != FALSE;

  Util::BringWindowToFront(m_hWnd);
  Gdi::SetProgramIcons(m_hWnd);

  UpdateLayout();
  EnableClose();
  ::SetWindowTextW(m_hWnd, caption_.c_str());
  ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  return TRUE;
}

int CProgressDialog::PlaceText(CPositionStatic& control, const std::wstring& text, int x, int y, int right,
                               int bottom) {
  control.SetText(text);
  ::SetWindowTextW(control.m_hWnd, text.c_str());
  RECT measured = {x, y, right, bottom};
  if (!text.empty()) {
    HDC dc = ::GetDC(m_hWnd);
    control.DrawText(dc, false, measured);
    ::ReleaseDC(m_hWnd, dc);
  }
  const int width = text.empty() ? 0 : std::min<int>(measured.right - measured.left, right - x);
  const int height = text.empty() ? 0 : measured.bottom - measured.top;
  control.SetWindowPos(nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  control.Invalidate();
  return height > 0 ? y + height + DluY(Gap) : y;
}

int CProgressDialog::PlaceButton(int right, int y) {
  const HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  const std::wstring text = Localization::GetString(button_kind_ == 0 ? HideText : CancelText);
  if (!button_) {
    button_ = ::CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                                0, 0, m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ButtonId)),
                                ATL::AtlModuleInstance(), nullptr);
    ::SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  ::SetWindowTextW(button_, text.c_str());
  HDC dc = ::GetDC(m_hWnd);
  const HGDIOBJ old = ::SelectObject(dc, font);
  RECT measured = {0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  const int width = std::max(DluX(ButtonMinWidth), static_cast<int>(measured.right) + DluX(ButtonPadding));
  const int height = DluY(ButtonHeight);
  ::SetWindowPos(button_, nullptr, right - width, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  return y + height;
}

void CProgressDialog::PlaceBand(int client_width, int client_height) {
  const bool wanted = button_kind_ == 1 && button_;
  if (!wanted) {
    if (band_) ::DestroyWindow(band_);
    band_ = nullptr;
    return;
  }
  if (!band_)
    band_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(SeparatorId)), ATL::AtlModuleInstance(),
                              nullptr);
  RECT button = {};
  ::GetWindowRect(button_, &button);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&button), 2);
  // As far above the button as its bottom is from the client's: halfway to the bar.
  const int top = button.top - (client_height - button.bottom);
  ::SetWindowPos(band_, nullptr, 0, top, client_width, BandHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CProgressDialog::UpdateLayout() {
  if (!m_hWnd) return;
  const int client_width = DluX(Width);
  const int x = DluX(MarginX);
  const int right = client_width - DluX(MarginX);
  const int bottom = DluY(Width - MarginY);
  int y = DluY(MarginY);
  y = PlaceText(main_, main_text_, x, y, right, bottom);
  y = PlaceText(detail_, detail_text_, x, y, right, bottom);
  y = PlaceText(status_, status_text_, x, y, right, bottom);
  if (bar_) ::SetWindowPos(bar_, nullptr, x, y, right - x, DluY(BarHeight), SWP_NOZORDER | SWP_NOACTIVATE);
  y += DluY(BarHeight) + DluY(Gap);

  int client_height = y;
  if (!closable_) {
    if (button_) ::DestroyWindow(button_);
    button_ = nullptr;
  } else {
    if (button_kind_ == 1) y += DluY(Gap);
    client_height = PlaceButton(right, y) + DluY(Gap);
  }
  PlaceBand(client_width, client_height);

  RECT frame = {0, 0, client_width, client_height};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
  SetWindowPos(nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow(nullptr);
  Invalidate();
}

void CProgressDialog::EnableClose() {
  if (!m_hWnd) return;
  if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) {
    ::EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
    ::EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | MF_GRAYED);
    ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (closable_ ? MF_ENABLED : MF_GRAYED));
  }
  ::DrawMenuBar(m_hWnd);
}

BOOL CProgressDialog::OnEraseBackground(HDC dc) {
  RECT client = {};
  GetClientRect(&client);
  ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  return TRUE;
}

LRESULT CProgressDialog::OnCtlColorStatic(UINT, WPARAM wparam, LPARAM lparam) {
  if (reinterpret_cast<HWND>(lparam) == band_) return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
  ::SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
  return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
}

void CProgressDialog::OnCloseCommand(UINT, int, HWND) {
  // The button, Esc and Close all arrive as command 2; without the button nothing closes the window.
  if (closable_) ::DestroyWindow(m_hWnd);
}

void CProgressDialog::OnDestroy() {
  if (filtering_) {
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
    filtering_ = false;
  }
  destroyed_ = true;
  bar_ = button_ = band_ = nullptr;
  SetMsgHandled(FALSE);
}

bool CProgressDialog::CreateModeless() {
  if (m_hWnd) return true;
  return Create(nullptr) != nullptr;
}

void CProgressDialog::DestroyWindow() {
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}
