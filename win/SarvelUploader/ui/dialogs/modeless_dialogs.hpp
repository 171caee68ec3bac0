#pragma once
// The program's modeless messages and the small dialogs of the file
// operations, and the implementation of what the cloud operations and the
// task manager show (registered by the main frame or a test).
#include "win/SarvelUploader/content/operation_dialogs.hpp"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include <windows.h>

namespace QrTaskDialog {
class Dialog;
}

namespace ModelessDialogs {

// Creates the dialog's window, shows it, brings it to the front and keeps it
// among the open dialogs while its window exists.
void Show(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog);
// The dialogs shown and still open, oldest first.
std::vector<boost::shared_ptr<QrTaskDialog::Dialog>> GetOpen();
// The window of the newest open dialog; null when none is open.
HWND GetCurrentWindow();
// Brings the newest open dialog to the foreground; false when none is open.
bool BringCurrentToFront();
// Destroys every open dialog's window.
void DestroyAll();
// Another kind of window held as an open dialog while it exists (tests use a plain window).
void AddWindow(HWND window);

}  // namespace ModelessDialogs

// An empty main text, the text, one button (id 1, text 35153 "OK").
boost::shared_ptr<QrTaskDialog::Dialog> ShowModelessMessage(const std::wstring& text);
// 35170 for a file, 35171 for a folder.
boost::shared_ptr<QrTaskDialog::Dialog> ShowItemExistsMessage(const std::wstring& name, bool is_folder);
// 35185 for a folder, 35184 for a file, one button 35137 ("Close"); modal.
void ShowNameWithSlashError(bool is_folder);
// 35161 with the name; 35138 (1) or 35137 (2); true for 1.
bool AskGoToLocalCopy(const std::wstring& file_name);

// Stands for the open-file dialog that lets the user choose files and
// folders: the shell's dialog, Explorer style, several files at once.
class CMultiSelectorDlg {
public:
  CMultiSelectorDlg(const std::wstring& title, HWND owner) : title_(title), owner_(owner) {}
  // False when cancelled; the chosen paths in the dialog's order.
  bool DoModal(std::vector<std::wstring>& chosen);

private:
  std::wstring title_;
  HWND owner_;
};

class COperationDialogs : public Uploader::IOperationDialogs {
public:
  boost::shared_ptr<Uploader::IProgressDialog> MakeProgressDialog() override;
  void ShowMessage(const std::wstring& text) override { ShowModelessMessage(text); }
  void ShowItemExistsMessage(const std::wstring& name, bool is_folder) override {
    ::ShowItemExistsMessage(name, is_folder);
  }
  void ShowNameWithSlashError(bool is_folder) override { ::ShowNameWithSlashError(is_folder); }
  bool AskGoToLocalCopy(const std::wstring& file_name) override { return ::AskGoToLocalCopy(file_name); }
  Uploader::ChosenFiles ChooseFilesToUpload(const std::wstring& title, HWND owner) override;
};
