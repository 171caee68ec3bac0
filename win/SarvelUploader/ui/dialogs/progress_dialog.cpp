#include "win/SarvelUploader/ui/dialogs/progress_dialog.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

#include <commctrl.h>

namespace {

const int DefaultCaptionText = 34609;
const int HideText = 34610;
const int CancelText = 34611;
// Dialog units: the template scales them with the font and the screen.
const int Width = 260, Margin = 7, LineHeight = 9, BarHeight = 10, ButtonWidth = 50, ButtonHeight = 14, Gap = 4;

}  // namespace

CProgressDialog::CProgressDialog() : caption_(Localization::GetString(DefaultCaptionText)) {}

CProgressDialog::~CProgressDialog() {
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CProgressDialog::SetItemText(WORD id, const std::wstring& text) {
  if (m_hWnd) ::SetDlgItemTextW(m_hWnd, id, text.c_str());
}

void CProgressDialog::SetCaption(const std::wstring& text) {
  caption_ = text;
  if (m_hWnd) ::SetWindowTextW(m_hWnd, caption_.c_str());
}

void CProgressDialog::SetFirstLine(const std::wstring& text) {
  first_line_ = text;
  SetItemText(FirstLineId, text);
}

void CProgressDialog::SetSecondLine(const std::wstring& text) {
  second_line_ = text;
  SetItemText(SecondLineId, text);
}

void CProgressDialog::SetSubText(const std::wstring& text) {
  sub_text_ = text;
  SetItemText(SubLineId, text);
}

void CProgressDialog::SetPos(int position) {
  if (m_hWnd) ::SendDlgItemMessageW(m_hWnd, BarId, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CProgressDialog::DoInitTemplate() {
  int y = Margin;
  const int text_width = Width - 2 * Margin;
  const RECT first = {Margin, y, Margin + text_width, y + LineHeight};
  y += LineHeight + Gap;
  const RECT second = {Margin, y, Margin + text_width, y + 3 * LineHeight};
  y += 3 * LineHeight + Gap;
  const RECT bar = {Margin, y, Margin + text_width, y + BarHeight};
  y += BarHeight + Gap;
  const RECT sub = {Margin, y, Margin + text_width, y + LineHeight};
  y += LineHeight + Gap;
  const RECT separator = {Margin, y, Margin + text_width, y + 1};
  if (cancellable_) y += Gap;
  const RECT button = {Width - Margin - ButtonWidth, y, Width - Margin, y + ButtonHeight};
  if (cancellable_) y += ButtonHeight + Gap;
  const RECT whole = {0, 0, Width, y + Margin};

  m_Template.Create(caption_.c_str(), whole, DS_MODALFRAME | DS_CENTER | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    0, L"MS Shell Dlg", 8, FW_NORMAL);
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, FirstLineId, first, WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                           0, first_line_.c_str());
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, SecondLineId, second,
                           WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, second_line_.c_str());
  m_Template.AddControl(PROGRESS_CLASSW, BarId, bar, WS_VISIBLE | (marquee_ ? PBS_MARQUEE : 0), 0, L"");
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, SubLineId, sub, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                           sub_text_.c_str());
  if (cancellable_) {
    // Kind 1 reads "Cancel" under a separator line; any other non-zero kind reads "Cancel" alone.
    if (button_kind_ == 1)
      m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, SeparatorId, separator, WS_VISIBLE | SS_ETCHEDHORZ, 0,
                               L"");
    const std::wstring text = Localization::GetString(button_kind_ == 0 ? HideText : CancelText);
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, ButtonId, button,
                             WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, text.c_str());
  }
}

BOOL CProgressDialog::OnInitDialog(HWND, LPARAM) {
  const HWND bar = GetDlgItem(BarId);
  ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  if (marquee_) ::SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
  UpdateLayout();
  EnableClose();
  ::SetWindowTextW(m_hWnd, caption_.c_str());
  ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  return TRUE;
}

void CProgressDialog::UpdateLayout() {
  if (!m_hWnd) return;
  // The texts may have changed since the template was built.
  SetItemText(FirstLineId, first_line_);
  SetItemText(SecondLineId, second_line_);
  SetItemText(SubLineId, sub_text_);
}

void CProgressDialog::EnableClose() {
  if (!m_hWnd) return;
  if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE))
    ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (cancellable_ ? MF_ENABLED : MF_GRAYED));
}

void CProgressDialog::OnCancelCommand(UINT, int, HWND) {
  // The button, Escape and Close all arrive as command 2; without the button nothing closes the window.
  if (cancellable_) ::DestroyWindow(m_hWnd);
}

bool CProgressDialog::CreateModeless() {
  if (m_hWnd) return true;
  m_Template.Reset();
  return Create(nullptr) != nullptr;
}

void CProgressDialog::DestroyWindow() {
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CProgressDialog::OnFinalMessage(HWND) { closed_ = true; }
