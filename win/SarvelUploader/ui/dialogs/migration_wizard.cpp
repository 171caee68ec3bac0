#include "win/SarvelUploader/ui/dialogs/migration_wizard.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/layout.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <objidl.h>
#include <gdiplus.h>
#include <uxtheme.h>
#include <vssym32.h>

namespace {

const int WizardCaptionText = 30769;
const int WizardCloseText = 39105;
const int WizardTextText = 39106;
const int WizardHeadingText = 39107;
const int WizardOpenedEvent = 20288;
const UINT PictureId = 2630;
const UINT LargePictureId = 2631;

}  // namespace

MigrationWizard::~MigrationWizard() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  if (background_) ::DeleteObject(background_);
  if (heading_font_) ::DeleteObject(heading_font_);
}

void MigrationWizard::CreateTemplate() {
  const bool vista = Util::IsWindowsVersionAtLeast(6, 0, 0);
  const std::wstring caption = Localization::GetString(WizardCaptionText);
  const RECT none = {0, 0, 0, 0};
  m_Template.Create(caption.c_str(), none, WS_CAPTION | WS_SYSMENU | DS_SETFONT, 0,
                    vista ? L"Segoe UI" : L"MS Shell Dlg", vista ? 9 : 8);
  const std::wstring heading = Localization::GetString(WizardHeadingText);
  const std::wstring text = Localization::GetString(WizardTextText);
  const std::wstring close = Localization::GetString(WizardCloseText);
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, HeadingId, none, WS_CHILD | WS_VISIBLE | WS_GROUP, 0,
                           heading.c_str());
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, TextId, none, WS_CHILD | WS_VISIBLE | WS_GROUP, 0,
                           text.c_str());
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, CloseId, none,
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, close.c_str());
}

BOOL MigrationWizard::PreTranslateMessage(MSG* msg) { return m_hWnd && ::IsDialogMessageW(m_hWnd, msg); }

BOOL MigrationWizard::OnInitDialog(HWND, LPARAM) {
  Gdi::SetProgramIcons(m_hWnd);
  InitLook();
  Layout();
  CenterWindow(GetParent());
  UiEvents::Count(WizardOpenedEvent);
  return TRUE;
}

void MigrationWizard::InitLook() {
  background_ = ::CreateSolidBrush(RGB(255, 255, 255));
  picture_ = Gdi::LoadPngResourceScaled(PictureId, LargePictureId, dpi_);
  LOGFONTW logfont = {};
  bool themed = false;
  if (HTHEME theme = ::OpenThemeData(m_hWnd, L"TEXTSTYLE")) {
    themed = SUCCEEDED(::GetThemeFont(theme, nullptr, TEXT_MAININSTRUCTION, 0, TMT_FONT, &logfont));
    ::CloseThemeData(theme);
  }
  if (!themed) {
    const HFONT dialog_font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (!dialog_font || !::GetObjectW(dialog_font, sizeof(logfont), &logfont)) return;
    // The magnitude grows by 4 whichever sign the height has.
    logfont.lfHeight = logfont.lfHeight <= 0 ? logfont.lfHeight - 4 : logfont.lfHeight + 4;
  }
  heading_font_ = ::CreateFontIndirectW(&logfont);
  if (heading_font_) ::SendMessageW(GetDlgItem(HeadingId), WM_SETFONT, reinterpret_cast<WPARAM>(heading_font_), FALSE);
}

void MigrationWizard::Layout() {
  Layout::Bounds frame(dpi_);
  frame.SetWidth(360).SetHeight(475).SetMargins(42, 28, 45, 40);
  Layout::FlowPlacer placer(frame);
  RECT outer = {};
  Layout::ImageLayout picture(picture_, &picture_rect_);
  picture.Margins(20, 0, 0, 0);
  placer.Place(outer, 0, 0, picture);
  Layout::TextStatic heading(GetDlgItem(HeadingId));
  heading.wordWrap = 1;
  heading.wrapWidth = 273;
  heading.Margins(0, 30, 0, 0);
  placer.Place(outer, 0, 3, heading);
  Layout::TextStatic text(GetDlgItem(TextId));
  text.wordWrap = 1;
  text.wrapWidth = 213;
  text.Margins(0, 12, 0, 0);
  placer.Place(outer, 0, 3, text);
  Layout::Button close(GetDlgItem(CloseId), 75, 23);
  close.Margins(0, 33, 0, 0);
  placer.Place(outer, 0, 3, close);
  const int height = std::max<int>(frame.minHeight, outer.bottom + frame.marginBottom);
  RECT client = {0, 0, frame.width, height};
  ::AdjustWindowRectEx(&client, static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
  SetWindowPos(nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL MigrationWizard::OnEraseBackground(HDC dc) {
  RECT client = {};
  GetClientRect(&client);
  const int width = client.right, height = client.bottom;
  // Drawn off-screen and copied in one step, so the picture does not flicker.
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::FillRect(memory, &client, background_ ? background_ : static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  if (picture_) {
    Gdiplus::Graphics graphics(memory);
    graphics.DrawImage(picture_.get(), static_cast<INT>(picture_rect_.left), static_cast<INT>(picture_rect_.top),
                       static_cast<INT>(picture_rect_.right - picture_rect_.left),
                       static_cast<INT>(picture_rect_.bottom - picture_rect_.top));
  }
  ::BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return TRUE;
}

LRESULT MigrationWizard::OnCtlColorDialog(UINT, WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(background_); }

LRESULT MigrationWizard::OnCtlColorStatic(UINT, WPARAM wparam, LPARAM lparam) {
  const HDC dc = reinterpret_cast<HDC>(wparam);
  ::SetBkMode(dc, TRANSPARENT);
  if (::GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == HeadingId) ::SetTextColor(dc, HeadingColor);
  return reinterpret_cast<LRESULT>(background_);
}

void MigrationWizard::OnClose(UINT, int id, HWND) { EndDialog(id == CloseId ? IDOK : IDCANCEL); }

void RunMigrationWizard(HWND owner) {
  MigrationWizard wizard;
  wizard.DoModal(owner);
}
