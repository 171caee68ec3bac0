#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace QrTaskDialog {

namespace {

// Dialog units: the template scales them with the font and the screen.
const int Width = 280, Margin = 7, LineHeight = 9, ButtonHeight = 14, Gap = 4;

int TextLines(const std::wstring& text, int width) {
  // About four units a character in the dialog font.
  const int per_line = std::max(1, width / 4);
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L'\n', start);
    const std::size_t length = (end == std::wstring::npos ? text.size() : end) - start;
    lines += std::max<int>(1, static_cast<int>((length + per_line - 1) / per_line));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return lines;
}

int ButtonWidth(const std::wstring& text) { return std::max(50, static_cast<int>(text.size()) * 4 + 12); }

}  // namespace

Dialog::Dialog(std::vector<Button> buttons, std::wstring content, std::wstring caption,
               std::function<void()> close_action)
    : buttons_(std::move(buttons)),
      content_(std::move(content)),
      caption_(std::move(caption)),
      close_action_(std::move(close_action)) {}

Dialog::~Dialog() = default;

void Dialog::DoInitTemplate() {
  const int text_width = Width - 2 * Margin;
  int y = Margin;
  const int content_height = TextLines(content_, text_width) * LineHeight;
  const RECT content = {Margin, y, Margin + text_width, y + content_height};
  y += content_height + 2 * Gap;
  const RECT check = {Margin, y, Margin + text_width, y + 10};
  if (!check_box_text_.empty()) y += 10 + 2 * Gap;
  const int buttons_top = y;
  const int height = buttons_top + ButtonHeight + Margin;

  const RECT whole = {0, 0, Width, height};
  m_Template.Create(caption_.c_str(), whole,
                    DS_MODALFRAME | DS_CENTER | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0,
                    L"MS Shell Dlg", 8, FW_NORMAL);
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, ContentId, content, WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                           0, content_.c_str());
  if (!check_box_text_.empty())
    m_Template.AddControl(L"BUTTON", CheckBoxId, check, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
                          check_box_text_.c_str());

  // Left-edge buttons from the left in order; the others end at the right edge, in order.
  int left = Margin;
  int right_total = 0;
  for (const Button& button : buttons_)
    if (!button.at_left) right_total += ButtonWidth(Localization::GetString(button.text_id)) + Gap;
  int right = Width - Margin - (right_total > 0 ? right_total - Gap : 0);
  for (const Button& button : buttons_) {
    const std::wstring text = Localization::GetString(button.text_id);
    const int width = ButtonWidth(text);
    int& x = button.at_left ? left : right;
    const RECT place = {x, buttons_top, x + width, buttons_top + ButtonHeight};
    x += width + Gap;
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, static_cast<WORD>(button.id), place,
                             WS_VISIBLE | WS_TABSTOP | (button.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0,
                             text.c_str());
  }
}

BOOL Dialog::OnInitDialog(HWND /*focus*/, LPARAM /*init*/) {
  for (const Button& button : buttons_)
    if (button.is_default) {
      ::SetFocus(GetDlgItem(button.id));
      return FALSE;
    }
  return TRUE;
}

void Dialog::OnButton(int id) {
  // The result action may drop the last outside reference.
  const boost::shared_ptr<Dialog> keep = self_;
  checked_ = !check_box_text_.empty() && IsDlgButtonChecked(CheckBoxId) == BST_CHECKED;
  if (m_bModal) {
    EndDialog(id);
    return;
  }
  std::function<void(int)> action;
  action.swap(result_action_);
  ::DestroyWindow(m_hWnd);
  if (action) action(id);
}

void Dialog::OnFinalMessage(HWND /*window*/) {
  // The last touch of the object: the self reference may be the last one.
  const boost::shared_ptr<Dialog> keep = std::move(self_);
  std::function<void()> close_action;
  close_action.swap(close_action_);
  if (close_action) close_action();
}

HWND Dialog::ShowModeless(HWND owner) {
  HWND window = Create(owner);
  if (!window) return nullptr;
  self_ = shared_from_this();
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  return window;
}

int Dialog::RunModal(HWND owner) { return static_cast<int>(DoModal(owner)); }

boost::shared_ptr<Dialog> MakeWithButtons(const std::vector<Button>& buttons, const std::wstring& content,
                                          const std::wstring& caption, std::function<void()> close_action) {
  return boost::make_shared<Dialog>(buttons, content, caption, std::move(close_action));
}

int RunModal(const boost::shared_ptr<Dialog>& dialog, HWND owner) { return dialog ? dialog->RunModal(owner) : 0; }

}  // namespace QrTaskDialog

namespace Util {

void SetForegroundIfWindow(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  if (IsWindowAlive(dialog)) ::SetForegroundWindow(dialog->m_hWnd);
}

bool IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  return dialog && dialog->m_hWnd && ::IsWindow(dialog->m_hWnd);
}

}  // namespace Util
