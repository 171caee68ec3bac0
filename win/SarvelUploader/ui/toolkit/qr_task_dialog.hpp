#pragma once
// The program's own task dialog: a white window with an optional picture, a
// main instruction, a content text, an optional check box and a grey band of
// push buttons, laid out from the measured texts. Modal or modeless; the
// pressed button and the check box come back by return value, by a posted
// message or by a callback. Ctrl+C copies all its texts.
#include "platform/atl_dialog.hpp"
#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/ui/toolkit/position_static.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace Gdiplus {
class Image;
}

namespace QrTaskDialog {

struct Button {
  std::int32_t id = 0;
  std::int32_t textId = 0;
  bool isDefault = false;
  bool leftAligned = false;
  std::int32_t extraWidth = 0;  // pixels added to the measured caption
};

class Dialog;

struct Result {
  int buttonId = 0;
  bool checked = false;
  boost::shared_ptr<Dialog> dialog;
  // Where the result is posted; null means the dialog's parent.
  HWND window = nullptr;
};

// (dialog, pressed button id, checked)
using CloseCallback = std::function<void(const boost::shared_ptr<Dialog>&, int, bool)>;

// Subclasses one control of the dialog for Ctrl+C.
class TaskDialogControlMsgHandler : public ATL::CWindowImpl<TaskDialogControlMsgHandler> {
public:
  explicit TaskDialogControlMsgHandler(Dialog* dialog) : dialog_(dialog) {}

  BEGIN_MSG_MAP(TaskDialogControlMsgHandler)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  END_MSG_MAP()

private:
  LRESULT OnKeyDown(UINT, WPARAM wparam, LPARAM, BOOL& handled);
  Dialog* dialog_;
};

class Dialog : public ATL::CIndirectDialogImpl<Dialog>,
               public WTL::CMessageFilter,
               public boost::enable_shared_from_this<Dialog> {
public:
  static constexpr WORD MainInstructionId = 100;
  static constexpr WORD ContentId = 101;
  static constexpr WORD CheckBoxId = 102;

  Dialog(std::vector<Button> buttons, std::wstring main_instruction, std::wstring content, bool tab_order,
         DWORD ex_style);
  ~Dialog() override;

  // The RT_RCDATA picture of the id, else its "PNG"; none when neither loads.
  void SetIcon(UINT resource_id);
  void SetImage(UINT normal_id, UINT large_id, SIZE size);

  void DoInitTemplate();
  BOOL PreTranslateMessage(MSG* msg) override;

  // All texts of the dialog, as Ctrl+C puts them on the clipboard.
  std::wstring CopyText() const;
  // False when the clipboard could not be opened.
  bool CopyToClipboard();

  BEGIN_MSG_MAP(Dialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  void OnFinalMessage(HWND window) override;

  // Set by the users before the dialog is shown.
  UINT notificationMessage = 0;
  HWND centerWindow = nullptr;
  UINT iconId = 0;  // 0 means 200

  // Check box (QrTaskDialog::SetCheckBox).
  std::wstring checkBoxText;
  bool checkBoxChecked = false;
  int checkBoxEventId = 0;
  CloseCallback onClose;

  // Placed by the layout: what the tests and the copy text read.
  const std::vector<Button>& GetButtons() const { return buttons_; }
  HWND GetButtonWindow(int id) const;
  RECT GetPictureRect() const { return RECT{pictureX_, pictureY_, pictureX_ + pictureWidth_, pictureY_ + pictureHeight_}; }
  bool OwnsResult() const { return result_ != nullptr; }

private:
  friend Result RunModal(HWND owner, const boost::shared_ptr<Dialog>& dialog);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&);
  LRESULT OnCtlColorStatic(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH)); }
  LRESULT OnCommand(UINT, WPARAM wparam, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  void Subclass(HWND control);
  void SetPicture(std::shared_ptr<Gdiplus::Image> picture);

  CPositionStatic main_;
  CPositionStatic content_;
  HWND checkBox_ = nullptr;
  HFONT mainFont_ = nullptr;
  std::wstring mainInstruction_;
  std::wstring contentText_;
  std::unique_ptr<Result> result_;
  std::vector<Button> buttons_;
  std::vector<HWND> buttonWindows_;
  std::shared_ptr<Gdiplus::Image> picture_;
  int pictureX_ = 0, pictureY_ = 0, pictureWidth_ = 0, pictureHeight_ = 0;
  bool modal_ = false;
  bool tabOrder_ = false;
  DWORD exStyle_ = 0;
  int bandHeight_ = 0;
  bool filtering_ = false;
  std::list<std::shared_ptr<TaskDialogControlMsgHandler>> handlers_;
  // A modeless dialog keeps itself while its window exists.
  boost::shared_ptr<Dialog> self_;
};

boost::shared_ptr<Dialog> Make(const std::vector<Button>& buttons, const std::wstring& main_instruction,
                               const std::wstring& content, bool tab_order = false, DWORD ex_style = 0);
boost::shared_ptr<Dialog> MakeWithButtons(const std::wstring& main_instruction, const std::wstring& content,
                                          CloseCallback on_close, const std::vector<Button>& buttons);
void SetCheckBox(const std::wstring& text, bool checked, const boost::shared_ptr<Dialog>& dialog, int event_id);
// A zero result for an empty dialog, or when the result was posted.
Result RunModal(HWND owner, const boost::shared_ptr<Dialog>& dialog);
// Modeless: creates and shows the window; null when it could not be made.
HWND ShowModeless(HWND owner, const boost::shared_ptr<Dialog>& dialog);

}  // namespace QrTaskDialog

namespace Util {

bool IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);
void SetForegroundIfWindow(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);

}  // namespace Util
