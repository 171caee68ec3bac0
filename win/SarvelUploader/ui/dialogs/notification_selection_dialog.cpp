#include "win/SarvelUploader/ui/dialogs/notification_selection_dialog.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/layout.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"

namespace {

const int SelectionCaptionText = 38433;
const int FirstBoxText = 38434;
const int SelectionOkText = 38441;
const int SelectionCancelText = 38442;
const int SelectionOpenedEvent = 20217;
const int FirstBoxEvent = 20218;
const int OkEvent = 20225;
const int CancelEvent = 20226;

const DWORD ChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

}  // namespace

void CNotificationSelectionDialog::DoInitTemplate() {
  const std::wstring caption = Localization::GetString(SelectionCaptionText);
  const RECT none = {0, 0, 0, 0};
  m_Template.Create(caption.c_str(), none, WS_CAPTION | WS_SYSMENU | DS_SETFONT, 0, L"MS Shell Dlg", 8, 0, 0,
                    DEFAULT_CHARSET);
  for (int i = 0; i < BoxCount; ++i) {
    const std::wstring text = Localization::GetString(FirstBoxText + i);
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, static_cast<WORD>(FirstBoxId + i), none,
                             ChildStyle | WS_TABSTOP | BS_AUTOCHECKBOX, 0, text.c_str());
  }
  const std::wstring ok = Localization::GetString(SelectionOkText);
  const std::wstring cancel = Localization::GetString(SelectionCancelText);
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDOK, none, ChildStyle | WS_TABSTOP, 0, ok.c_str());
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDCANCEL, none, ChildStyle | WS_TABSTOP, 0,
                           cancel.c_str());
}

BOOL CNotificationSelectionDialog::OnInitDialog(HWND, LPARAM) {
  for (int i = 0; i < BoxCount; ++i) boxes_[i] = GetDlgItem(FirstBoxId + i);
  ok_ = GetDlgItem(IDOK);
  cancel_ = GetDlgItem(IDCANCEL);
  LayOut();
  for (int i = 0; i < BoxCount; ++i)
    ::SendMessageW(boxes_[i], BM_SETCHECK, flags_ && (*flags_)[i] ? BST_CHECKED : BST_UNCHECKED, 0);
  Gdi::SetProgramIcons(m_hWnd);
  CenterWindow(GetParent());
  UiEvents::Count(SelectionOpenedEvent);
  return TRUE;
}

void CNotificationSelectionDialog::LayOut() {
  Layout::Bounds frame(dpi_);
  frame.SetWidth(290).SetHeight(90).SetMargins(10, 10, 10, 10);
  Layout::FlowPlacer placer(frame);
  RECT outer = {};
  for (int i = 0; i < BoxCount; ++i) {
    Layout::Control box(boxes_[i], 264, 17);
    box.Margins(10, 9, 0, 0);
    placer.Place(outer, 0, i == 0 ? 0 : 3, box);
  }
  Layout::Button cancel(cancel_, 75, 23);
  cancel.Margins(0, 27, 0, 0);
  placer.Place(outer, 1, 1, cancel);
  // "OK" sits 6 to the left of "Cancel", whatever width the translation gave it.
  const int cancel_width = ::MulDiv(outer.right - outer.left, 96, dpi_.DpiX());
  Layout::Button ok(ok_, 75, 23);
  ok.Margins(0, 27, cancel_width + 6, 0);
  placer.Place(outer, 1, 2, ok);
  SIZE size = {};
  placer.GetSize(size);
  RECT client = {0, 0, size.cx + 3, size.cy - 3};
  ::AdjustWindowRectEx(&client, static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
  SetWindowPos(nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CNotificationSelectionDialog::OnBox(UINT, int id, HWND) {
  // The box toggles itself; only the action is counted.
  UiEvents::Count(FirstBoxEvent + (id - FirstBoxId));
}

void CNotificationSelectionDialog::OnOk(UINT, int, HWND) {
  if (flags_)
    for (int i = 0; i < BoxCount; ++i)
      (*flags_)[i] = ::SendMessageW(boxes_[i], BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  UiEvents::Count(OkEvent);
  EndDialog(IDOK);
}

void CNotificationSelectionDialog::OnCancel(UINT, int, HWND) {
  UiEvents::Count(CancelEvent);
  EndDialog(IDCANCEL);
}

INT_PTR RunNotificationSelection(CNotificationSelectionDialog::Flags& flags) {
  CNotificationSelectionDialog dialog(&flags);
  return dialog.DoModal(::GetActiveWindow());
}
