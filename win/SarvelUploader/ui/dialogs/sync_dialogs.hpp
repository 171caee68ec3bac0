#pragma once
// The destination chooser of the sync services, which keeps the sync folder out.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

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

// The conflict question's ids, as the services and their tests name them.
using MessageDialogs::ConflictCancelId;
using MessageDialogs::ConflictKeepBothId;
using MessageDialogs::ConflictOverwriteId;
