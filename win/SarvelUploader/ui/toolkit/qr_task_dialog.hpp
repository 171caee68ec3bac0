#pragma once
// Stands for the program's task dialog until the toolkit builds it: a small
// real window with a caption, a content text, push buttons by id and an
// optional check box, shown modally or modeless.
#include "platform/atl_dialog.hpp"
#include "platform/wtl_crack.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace QrTaskDialog {

struct Button {
  int id = 0;
  int text_id = 0;
  std::uint8_t is_default = 0;
  std::uint8_t at_left = 0;  // placed at the dialog's left edge
  std::int32_t width = 0;    // the share of the row the button asks for; kept, unused here
};

class Dialog : public ATL::CIndirectDialogImpl<Dialog>, public boost::enable_shared_from_this<Dialog> {
public:
  static constexpr WORD ContentId = 1000;
  static constexpr WORD CheckBoxId = 1001;

  Dialog(std::vector<Button> buttons, std::wstring content, std::wstring caption, std::function<void()> close_action);
  ~Dialog() override;

  // Before the window exists: a check box with this text under the content.
  void SetCheckBox(const std::wstring& text) { check_box_text_ = text; }
  bool IsChecked() const { return checked_; }
  // Modeless use: runs once with the id that ended the dialog (2 for its close box or Escape).
  void SetResultAction(std::function<void(int)> action) { result_action_ = std::move(action); }

  // Modeless: the window stays until a button ends it; the object lives as long as its window.
  HWND ShowModeless(HWND owner);
  int RunModal(HWND owner);

  const std::wstring& GetContent() const { return content_; }
  const std::wstring& GetCaption() const { return caption_; }
  const std::vector<Button>& GetButtons() const { return buttons_; }

  void DoInitTemplate();

  BEGIN_MSG_MAP_EX(Dialog)
    MSG_WM_INITDIALOG(OnInitDialog)
    if (uMsg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) != CheckBoxId) {
      SetMsgHandled(TRUE);
      OnButton(LOWORD(wParam));
      lResult = 0;
      if (IsMsgHandled()) return TRUE;
    }
  END_MSG_MAP()

  void OnFinalMessage(HWND window) override;

private:
  BOOL OnInitDialog(HWND focus, LPARAM init);
  void OnButton(int id);

  std::vector<Button> buttons_;
  std::wstring content_;
  std::wstring caption_;
  std::wstring check_box_text_;
  std::function<void()> close_action_;
  std::function<void(int)> result_action_;
  bool checked_ = false;
  // Keeps a modeless dialog alive while its window exists.
  boost::shared_ptr<Dialog> self_;
};

boost::shared_ptr<Dialog> MakeWithButtons(const std::vector<Button>& buttons, const std::wstring& content,
                                          const std::wstring& caption, std::function<void()> close_action);
// The id of the button that ended the dialog.
int RunModal(const boost::shared_ptr<Dialog>& dialog, HWND owner);

}  // namespace QrTaskDialog

namespace Util {

// Brings an open dialog to the front; nothing when it has no window.
void SetForegroundIfWindow(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);
bool IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);

}  // namespace Util
