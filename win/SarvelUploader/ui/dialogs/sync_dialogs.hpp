#pragma once
// The dialogs of the sync services: the question after a turn-off left local
// copies, the failed move, the destination chooser that keeps the sync folder
// out, and the modeless conflict question.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace QrTaskDialog {
class Dialog;
}

namespace MessageDialogs {

constexpr int MoveButtonId = 6;
constexpr int OkButtonId = 1;

// The pressed button: 6 move the files, 1 OK (2 when closed).
int AskMoveUnsyncedFiles(bool some_not_synced, HWND owner);
void ShowMoveFailed(HWND owner);

}  // namespace MessageDialogs

// The shell's folder browser; OK is disabled while a forbidden folder or
// anything inside one is selected.
class FolderBrowser {
public:
  FolderBrowser(HWND owner, const std::wstring& title) : owner_(owner), title_(title) {}

  void SetInitialFolder(int csidl) { initial_folder_ = csidl; }
  void AddForbiddenFolder(const std::wstring& folder) { forbidden_.push_back(folder); }
  // 1 when the user confirmed; then GetPath holds the choice.
  int DoModal(HWND owner);
  const std::wstring& GetPath() const { return path_; }

  bool IsForbidden(const std::wstring& folder) const;

private:
  static int CALLBACK Callback(HWND window, UINT message, LPARAM lparam, LPARAM data);

  HWND owner_;
  std::wstring title_;
  int initial_folder_ = -1;
  std::vector<std::wstring> forbidden_;
  std::wstring path_;
};

// Command ids of the conflict question.
constexpr int ConflictCancelId = 2;
constexpr int ConflictOverwriteId = 22561;
constexpr int ConflictKeepBothId = 22562;

// The answer as the core takes it: 1 cancel (also when closed), 2 overwrite,
// 4 keep both, 0 for another id; 8 added when the offered box was ticked.
std::uint32_t ConflictAnswer(int pressed, bool check_box_offered, bool ticked);
// The question text of a conflict at the cloud path.
std::wstring ConflictText(const std::string& cloud_path);
boost::shared_ptr<QrTaskDialog::Dialog> ShowConflictDialog(bool repeat_check_box, const std::string& cloud_path,
                                                           const std::function<void(std::uint32_t)>& result);
