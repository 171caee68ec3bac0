#pragma once
// The windows that the cloud operations and the task manager show. They live
// in the dialogs library, a layer above the services: it implements these
// interfaces, and the main frame (or a test) registers its implementation.
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include <windows.h>

namespace Uploader {

// A modeless progress window: four texts, kept and copied to the window when
// it exists, a bar, and an optional button. A fresh one reads caption 34609,
// is cancellable, has button kind 0 and a marquee bar.
class IProgressDialog {
public:
  virtual ~IProgressDialog() = default;

  virtual void SetCaption(const std::wstring& text) = 0;
  virtual void SetFirstLine(const std::wstring& text) = 0;
  virtual void SetSecondLine(const std::wstring& text) = 0;
  virtual void SetSubText(const std::wstring& text) = 0;
  // Set: one push button (command 2) and an enabled Close; clear: no button, Close greyed.
  virtual void SetCancellable(bool cancellable) = 0;
  // 0: the button reads 34610; 1: it reads 34611 with a separator line above it.
  virtual void SetButtonKind(int kind) = 0;
  virtual void SetMarquee(bool marquee) = 0;
  // Set once the window was destroyed (by its button, Escape or Close).
  virtual bool IsClosed() const = 0;
  virtual void SetPos(int position) = 0;
  // Both do nothing while no window exists.
  virtual void UpdateLayout() = 0;
  virtual void EnableClose() = 0;

  // Creates the window modeless and without an owner, from its template.
  virtual bool CreateModeless() = 0;
  virtual HWND GetWindow() const = 0;
  virtual void DestroyWindow() = 0;
};

// Results of the file chooser of an upload.
struct ChosenFiles {
  bool confirmed = false;
  std::vector<std::wstring> paths;  // in the order the dialog returns them
};

class IOperationDialogs {
public:
  virtual ~IOperationDialogs() = default;

  virtual boost::shared_ptr<IProgressDialog> MakeProgressDialog() = 0;
  // A modeless message: empty main text, `text` as its second text, one
  // button (id 1, text 35153 "OK"). Several calls give several windows.
  virtual void ShowMessage(const std::wstring& text) = 0;
  // 35170 for a file, 35171 for a folder, "object_name" = the name; modeless, one "OK".
  virtual void ShowItemExistsMessage(const std::wstring& name, bool is_folder) = 0;
  // 35185 for a folder, 35184 for a file, one button 35137 ("Close").
  virtual void ShowNameWithSlashError(bool is_folder) = 0;
  // 35161 with "file_name", buttons 35138 (answer 1) and 35137 (answer 2); waited for.
  virtual bool AskGoToLocalCopy(const std::wstring& file_name) = 0;
  // The open-file dialog that lets the user choose files and folders.
  virtual ChosenFiles ChooseFilesToUpload(const std::wstring& title, HWND owner) = 0;
};

// Set by the frame once its window exists, reset when it goes; null meanwhile
// (the operations then show nothing).
void SetOperationDialogs(IOperationDialogs* dialogs);
IOperationDialogs* GetOperationDialogs();

}  // namespace Uploader
