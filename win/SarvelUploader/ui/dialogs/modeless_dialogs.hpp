#pragma once
// The program's modeless messages and the small dialogs of the file
// operations, and the implementation of what the cloud operations and the
// task manager show (registered by the main frame or a test).
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include <windows.h>

namespace QrTaskDialog {
class Dialog;
}

namespace ModelessDialogs {

// Creates the dialog's window modeless over the owner (none when the owner is
// not a window), shows it, brings it to the front and keeps it among the open
// dialogs while its window exists. An empty reference shows nothing.
void Show(HWND owner, const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);
void Show(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);
// The dialogs shown and still open, oldest first.
std::vector<boost::shared_ptr<QrTaskDialog::Dialog>> GetOpen();
// The window of the newest open dialog; null when none is open.
HWND GetCurrentWindow();
// Brings the newest open dialog to the foreground; false when none is open.
bool BringCurrentToFront();
// Destroys every open dialog's window, then empties the list.
void DestroyAll();
// Empties the list (also at process exit).
void Clear();
// Another kind of window held as an open dialog while it exists (tests use a plain window).
void AddWindow(HWND window);

}  // namespace ModelessDialogs

// An empty main text, the text, one button (id 1, text 35153 "OK").
boost::shared_ptr<QrTaskDialog::Dialog> ShowModelessMessage(const std::wstring& text);
class COperationDialogs : public Uploader::IOperationDialogs {
public:
  boost::shared_ptr<Uploader::IProgressDialog> MakeProgressDialog() override;
  void ShowMessage(const std::wstring& text) override { ShowModelessMessage(text); }
  void ShowItemExistsMessage(const std::wstring& name, bool is_folder) override {
    MessageDialogs::ShowNameExists(name, is_folder);
  }
  void ShowNameWithSlashError(bool is_folder) override { MessageDialogs::ShowSlashInNameError(is_folder); }
  bool AskGoToLocalCopy(const std::wstring& file_name) override {
    return MessageDialogs::ShowSaveChangesFailed(file_name);
  }
  Uploader::ChosenFiles ChooseFilesToUpload(const std::wstring& title, HWND owner) override;
};
