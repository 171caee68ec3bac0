#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>
#include <uxtheme.h>
#include <vssym32.h>

namespace QrTaskDialog {

namespace {

const DWORD ControlStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;  // 0x56000000
const DWORD ButtonStyle = ControlStyle | WS_TABSTOP;                                    // 0x56010000
const wchar_t Separator[] = L"---------------------------\n";

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

LRESULT TaskDialogControlMsgHandler::OnKeyDown(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  if (wparam == 'C' && ::GetKeyState(VK_CONTROL) < 0 && dialog_->CopyToClipboard()) return 0;
  handled = FALSE;
  return 0;
}

Dialog::Dialog(std::vector<Button> buttons, std::wstring main_instruction, std::wstring content, bool tab_order,
               DWORD ex_style)
    : mainInstruction_(std::move(main_instruction)),
      contentText_(std::move(content)),
      result_(new Result()),
      buttons_(std::move(buttons)),
      tabOrder_(tab_order),
      exStyle_(ex_style) {}

Dialog::~Dialog() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  if (mainFont_) ::DeleteObject(mainFont_);
}

void Dialog::SetPicture(std::shared_ptr<Gdiplus::Image> picture) {
  picture_ = std::move(picture);
  if (!picture_) {
    pictureX_ = pictureY_ = pictureWidth_ = pictureHeight_ = 0;
    return;
  }
  pictureX_ = pictureY_ = 10;
  pictureWidth_ = static_cast<int>(picture_->GetWidth());
  pictureHeight_ = static_cast<int>(picture_->GetHeight());
}

void Dialog::SetIcon(UINT resource_id) {
  std::shared_ptr<Gdiplus::Image> picture = Gdi::LoadRcDataImage(resource_id);
  if (!picture) picture = Gdi::LoadPngResource(resource_id);
  SetPicture(std::move(picture));
}

void Dialog::SetImage(UINT normal_id, UINT large_id, SIZE size) {
  if (normal_id == 0 || large_id == 0) return;
  SetPicture(Gdi::LoadPngResourceSized(normal_id, large_id, size));
}

void Dialog::DoInitTemplate() {
  const bool vista = Util::IsWindowsVersionAtLeast(6, 0, 0);
  const RECT whole = {0, 0, 384, 90};
  const std::wstring caption = Localization::GetString(30001);
  m_Template.Create(caption.c_str(), whole, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT, exStyle_,
                    vista ? L"Segoe UI" : L"MS Shell Dlg", vista ? 9 : 8, 0, 0, 1);
  const RECT none = {0, 0, 0, 0};
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, MainInstructionId, none, ControlStyle | WS_GROUP, 0,
                           L"");
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, ContentId, none, ControlStyle | WS_GROUP, 0, L"");
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, CheckBoxId, none,
                           ControlStyle | BS_AUTOCHECKBOX | WS_TABSTOP, 0, L"");
}

BOOL Dialog::PreTranslateMessage(MSG* msg) { return ::IsDialogMessageW(m_hWnd, msg); }

void Dialog::Subclass(HWND control) {
  auto handler = std::make_shared<TaskDialogControlMsgHandler>(this);
  if (handler->SubclassWindow(control)) handlers_.push_back(handler);
}

HWND Dialog::GetButtonWindow(int id) const {
  for (std::size_t i = 0; i < buttons_.size() && i < buttonWindows_.size(); ++i)
    if (buttons_[i].id == id) return buttonWindows_[i];
  return nullptr;
}

LRESULT Dialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ::SetForegroundWindow(m_hWnd);
  main_.SubclassWindow(GetDlgItem(MainInstructionId));
  content_.SubclassWindow(GetDlgItem(ContentId));
  checkBox_ = GetDlgItem(CheckBoxId);

  // The theme's main-instruction colour and font, where the theme has them.
  if (HTHEME theme = ::OpenThemeData(m_hWnd, L"TEXTSTYLE")) {
    COLORREF color = 0;
    if (SUCCEEDED(::GetThemeColor(theme, TEXT_MAININSTRUCTION, 0, TMT_TEXTCOLOR, &color))) main_.textColor = color;
    LOGFONTW logfont = {};
    if (SUCCEEDED(::GetThemeFont(theme, nullptr, TEXT_MAININSTRUCTION, 0, TMT_FONT, &logfont))) {
      if (HFONT made = ::CreateFontIndirectW(&logfont)) {
        if (mainFont_) ::DeleteObject(mainFont_);
        mainFont_ = made;
        main_.SetFont(mainFont_);
      }
    }
    ::CloseThemeData(theme);
  }

  if (!modal_) {
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) filtering_ = loop->AddMessageFilter(this) != FALSE;
    // Owned by a shared pointer (Make), the window keeps its object alive.
    self_ = shared_from_this();
  }

  RECT units = {0, 0, 7, 15};
  MapDialogRect(&units);
  const int m7 = units.right, h15 = units.bottom;
  RECT wide = {0, 0, 384, 30};
  MapDialogRect(&wide);
  const int w384 = wide.right, h30 = wide.bottom;
  bandHeight_ = h30;
  const int min_button = ::MulDiv(LOWORD(::GetDialogBaseUnits()), 45, 4);

  const HFONT dialog_font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  HDC screen = ::GetDC(nullptr);
  const HGDIOBJ old_font = ::SelectObject(screen, dialog_font);

  // Buttons: caption plus extra, at least the minimum width.
  std::vector<int> widths;
  bool any_left = false;
  int total = m7;
  for (const Button& button : buttons_) {
    const std::wstring text = Localization::GetString(button.textId);
    RECT measured = {0, 0, 1024, 1024};
    ::DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_SINGLELINE);
    const int width = std::max(Width(measured) + button.extraWidth, min_button);
    widths.push_back(width);
    total += m7 / 2 + width;
    any_left = any_left || button.leftAligned;
  }
  if (any_left) total += 4 * m7;
  const int client_width = std::max(total, w384);

  const int text_width = client_width - pictureWidth_ - 40;
  const int x0 = pictureX_ + pictureWidth_ + 10;

  RECT main_rect = {};
  main_.SetWindowText(mainInstruction_.c_str());
  main_.SetText(mainInstruction_);
  if (!mainInstruction_.empty()) {
    main_rect = {0, 0, text_width, 1024};
    main_.DrawText(screen, false, main_rect);
  }
  main_rect.right = main_rect.left + std::min(Width(main_rect), text_width);
  ::OffsetRect(&main_rect, x0 - main_rect.left, 10 - main_rect.top);
  main_.MoveWindow(main_rect.left, main_rect.top, Width(main_rect), Height(main_rect), TRUE);
  Subclass(main_.m_hWnd);
  int y = Height(main_rect) + 30;

  RECT content_rect = {};
  if (!contentText_.empty()) {
    content_.SetWindowText(contentText_.c_str());
    content_.SetText(contentText_);
    content_rect = {0, 0, text_width, 1024};
    content_.DrawText(screen, false, content_rect);
    content_rect.right = content_rect.left + std::min(Width(content_rect), text_width);
    ::OffsetRect(&content_rect, x0 - content_rect.left, y - content_rect.top);
    content_.MoveWindow(content_rect.left, content_rect.top, Width(content_rect), Height(content_rect), TRUE);
    Subclass(content_.m_hWnd);
    y += Height(content_rect) + 20;
  }

  if (!checkBoxText.empty() && checkBox_) {
    ::SetWindowTextW(checkBox_, checkBoxText.c_str());
    // As wide as the texts above, and at least as its own box and caption need.
    RECT caption = {0, 0, 1024, 1024};
    ::DrawTextW(screen, checkBoxText.c_str(), static_cast<int>(checkBoxText.size()), &caption,
                DT_CALCRECT | DT_SINGLELINE);
    const int own = ::MulDiv(13, ::GetDeviceCaps(screen, LOGPIXELSX), 96) + m7 / 2 + Width(caption) + 1;
    const int width = std::min(std::max({Width(main_rect), Width(content_rect), own}), client_width - x0);
    ::MoveWindow(checkBox_, x0, y, width, h15, TRUE);
    if (checkBoxChecked) ::SendMessageW(checkBox_, BM_SETCHECK, BST_CHECKED, 0);
    Subclass(checkBox_);
    y += h15 + 30;
  }

  ::SelectObject(screen, old_font);
  ::ReleaseDC(nullptr, screen);

  // Right-aligned buttons from the right edge leftwards, the first listed
  // rightmost; left-aligned ones from the left edge, edge to edge.
  const int top = y + (h30 - h15) / 2;
  int cursor = client_width - m7 / 2;
  int left_x = m7;
  HWND default_button = nullptr;
  buttonWindows_.clear();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const Button& button = buttons_[i];
    int left = 0;
    if (button.leftAligned) {
      left = left_x;
      left_x += widths[i];
    } else {
      const int right = cursor - m7 / 2;
      left = right - widths[i];
      cursor = left;
    }
    const std::wstring text = Localization::GetString(button.textId);
    HWND window = ::CreateWindowExW(0, L"BUTTON", text.c_str(), ButtonStyle | (button.isDefault ? BS_DEFPUSHBUTTON : 0),
                                    left, top, widths[i], h15, m_hWnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(button.id)),
                                    ATL::AtlModuleInstance(), nullptr);
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(dialog_font), FALSE);
    buttonWindows_.push_back(window);
    if (button.isDefault) default_button = window;
    Subclass(window);
  }

  // Client area W x (y + h30), then centred.
  RECT frame = {0, 0, client_width, y + h30};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
  SetWindowPos(nullptr, 0, 0, Width(frame), Height(frame), SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow(centerWindow);

  if (!(exStyle_ & WS_EX_DLGMODALFRAME)) {
    const UINT id = iconId ? iconId : 200;
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    HANDLE big = ::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                              ::GetSystemMetrics(SM_CYICON), LR_SHARED);
    HANDLE small = ::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                ::GetSystemMetrics(SM_CYSMICON), LR_SHARED);
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }

  if (default_button) ::SetFocus(default_button);

  // Tab goes from the check box through the buttons from left to right.
  if (tabOrder_ && checkBox_) {
    HWND after = HWND_TOP;
    if (!checkBoxText.empty()) {
      ::SetWindowPos(checkBox_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      after = checkBox_;
    } else {
      ::ShowWindow(checkBox_, SW_HIDE);
    }
    for (auto it = buttonWindows_.rbegin(); it != buttonWindows_.rend(); ++it) {
      ::SetWindowPos(*it, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      after = *it;
    }
  }
  // The focus was set here.
  return default_button ? FALSE : TRUE;
}

LRESULT Dialog::OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wparam);
  RECT client = {};
  GetClientRect(&client);
  RECT white = client;
  white.bottom = std::max(client.top, client.bottom - bandHeight_);
  RECT band = client;
  band.top = white.bottom;
  ::FillRect(dc, &white, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::FillRect(dc, &band, ::GetSysColorBrush(COLOR_BTNFACE));
  if (picture_) {
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(picture_.get(), pictureX_, pictureY_, pictureWidth_, pictureHeight_);
  }
  return 1;
}

LRESULT Dialog::OnCommand(UINT, WPARAM wparam, LPARAM, BOOL&) {
  const int id = LOWORD(wparam);
  if (id == CheckBoxId) {
    if (checkBoxEventId) UiEvents::Count(checkBoxEventId);
    return 0;
  }
  // The callback and the result may hold the last references.
  const boost::shared_ptr<Dialog> keep = shared_from_this();
  bool checked = false;
  if (checkBox_ && ::IsWindow(checkBox_)) checked = ::SendMessageW(checkBox_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (result_) {
    result_->buttonId = id;
    result_->checked = checked;
    if (notificationMessage) {
      result_->dialog = keep;
      HWND target = result_->window ? result_->window : GetParent();
      Result* posted = result_.release();
      // The receiver owns what was posted; a refused post is ours to free.
      if (!::PostMessageW(target, notificationMessage, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
    }
  }
  if (modal_)
    ::EndDialog(m_hWnd, 0);
  else
    ::DestroyWindow(m_hWnd);
  if (onClose) onClose(keep, id, checked);
  return 0;
}

LRESULT Dialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (filtering_) {
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
    filtering_ = false;
  }
  handled = FALSE;
  return 0;
}

void Dialog::OnFinalMessage(HWND /*window*/) {
  // Possibly the last reference: nothing may touch the object after this.
  const boost::shared_ptr<Dialog> keep = std::move(self_);
}

std::wstring Dialog::CopyText() const {
  std::wstring text = Separator;
  {
    const int length = ::GetWindowTextLengthW(m_hWnd);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, &title[0], length + 1)));
    text += title + L"\n";
  }
  text += Separator;
  if (!mainInstruction_.empty()) text += mainInstruction_ + L"\n";
  if (!contentText_.empty()) text += contentText_ + L"\n";
  if (!checkBoxText.empty()) {
    const bool checked = checkBox_ && ::SendMessageW(checkBox_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    text += std::wstring(L"[") + (checked ? L"v" : L" ") + L"] " + checkBoxText + L"\n";
  }
  text += Separator;
  auto caption = [](HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    std::wstring value(static_cast<std::size_t>(length) + 1, L'\0');
    value.resize(static_cast<std::size_t>(std::max(0, ::GetWindowTextW(window, &value[0], length + 1))));
    return value;
  };
  for (std::size_t i = 0; i < buttons_.size() && i < buttonWindows_.size(); ++i)
    if (buttons_[i].leftAligned) text += caption(buttonWindows_[i]) + L"   ";
  for (std::size_t i = std::min(buttons_.size(), buttonWindows_.size()); i-- > 0;)
    if (!buttons_[i].leftAligned) text += caption(buttonWindows_[i]) + L"   ";
  text += L"\n";
  text += Separator;
  return text;
}

bool Dialog::CopyToClipboard() {
  const std::wstring text = CopyText();
  const HRESULT ole = ::OleInitialize(nullptr);
  const bool opened = ::OpenClipboard(m_hWnd) != FALSE;
  if (opened) {
    ::EmptyClipboard();
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* target = ::GlobalLock(memory)) {
        std::memcpy(target, text.c_str(), bytes);
        ::GlobalUnlock(memory);
        if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
      } else {
        ::GlobalFree(memory);
      }
    }
    ::CloseClipboard();
  }
  if (SUCCEEDED(ole)) ::OleUninitialize();
  return opened;
}

boost::shared_ptr<Dialog> Make(const std::vector<Button>& buttons, const std::wstring& main_instruction,
                               const std::wstring& content, bool tab_order, DWORD ex_style) {
  return boost::make_shared<Dialog>(buttons, main_instruction, content, tab_order, ex_style);
}

boost::shared_ptr<Dialog> MakeWithButtons(const std::wstring& main_instruction, const std::wstring& content,
                                          CloseCallback on_close, const std::vector<Button>& buttons) {
  auto dialog = Make(buttons, main_instruction, content, true, 0);
  dialog->onClose = std::move(on_close);
  return dialog;
}

void SetCheckBox(const std::wstring& text, bool checked, const boost::shared_ptr<Dialog>& dialog, int event_id) {
  if (!dialog) return;
  dialog->checkBoxText = text;
  dialog->checkBoxChecked = checked;
  dialog->checkBoxEventId = event_id;
}

Result RunModal(HWND owner, const boost::shared_ptr<Dialog>& dialog) {
  if (!dialog) return Result();
  dialog->modal_ = true;
  dialog->DoModal(owner);
  if (!dialog->result_) return Result();
  Result result = *dialog->result_;
  result.dialog = dialog;
  return result;
}

HWND ShowModeless(HWND owner, const boost::shared_ptr<Dialog>& dialog) {
  if (!dialog) return nullptr;
  HWND window = dialog->Create(owner);
  if (window) ::ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

}  // namespace QrTaskDialog

namespace Util {

bool IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  return dialog && dialog->m_hWnd && ::IsWindow(dialog->m_hWnd);
}

void SetForegroundIfWindow(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  if (IsWindowAlive(dialog)) ::SetForegroundWindow(dialog->m_hWnd);
}

}  // namespace Util
