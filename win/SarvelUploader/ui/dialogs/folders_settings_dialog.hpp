#pragma once
// "Set folder location": the sync folder and the downloads folder, each
// picked in the shell's folder browser and applied together at OK.
#include "platform/atl_dialog.hpp"
#include "platform/atl_window.hpp"
#include "platform/wtl_crack.hpp"
#include "win/SarvelUploader/ui/toolkit/folder_picker_dialog.hpp"

#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <shlobj.h>

// A folder browser that refuses the excluded folders and everything inside
// them: OK is disabled while one of them is selected.
class ExcludingFolderDialog : public FolderPickerDialog {
public:
  ExcludingFolderDialog(HWND owner, const wchar_t* title);
  ~ExcludingFolderDialog();
  ExcludingFolderDialog(const ExcludingFolderDialog&) = delete;
  ExcludingFolderDialog& operator=(const ExcludingFolderDialog&) = delete;

  void SetInitialFolder(const std::wstring& path, bool expand);
  // The known folder (CSIDL_MYPICTURES and the like), expanded.
  void SetInitialFolderToKnown(int csidl) { FolderPickerDialog::SetInitialFolder(csidl); }
  void AddExcludedFolder(const std::wstring& folder) { excludedFolders.insert(boost::filesystem::path(folder)); }

  // IDOK with the chosen folder in GetPath, else IDCANCEL (also for an item
  // without a file-system path).
  INT_PTR DoModal(HWND fallback_owner = ::GetActiveWindow());
  const wchar_t* GetPath() const { return path_; }

  // What the browser asks; public for the browser's callback.
  int OnBrowseMessage(HWND window, UINT message, LPARAM lparam);

private:
  static int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lparam, LPARAM data);

  BROWSEINFOW info_ = {};
  wchar_t display_name_[MAX_PATH] = {};
  wchar_t path_[MAX_PATH] = {};
  std::wstring title_;
  PIDLIST_ABSOLUTE selected_ = nullptr;
  HWND window_ = nullptr;
};

namespace RootFolderDialog {

struct State;

// The sync-folder browser, subclassed to carry the "Create Sarvel subfolder" box.
class MsgHandler : public ATL::CWindowImpl<MsgHandler> {
public:
  explicit MsgHandler(State* state) : state_(state) {}

  BEGIN_MSG_MAP(MsgHandler)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()

  // Makes room under the tree's container and adds the box there.
  void AddSubfolderBox(HWND container);
  HWND Box() const { return box_; }

private:
  LRESULT OnSize(UINT message, WPARAM wparam, LPARAM lparam, BOOL& handled);
  LRESULT OnCommand(UINT message, WPARAM wparam, LPARAM lparam, BOOL& handled);

  State* state_;
  HWND box_ = nullptr;
  bool room_made_ = false;
  int distance_to_bottom_ = 0;
};

// The browser's state, on the stack of the caller.
struct State {
  BROWSEINFOW info = {};
  wchar_t display_name[MAX_PATH] = {};
  std::wstring title;
  std::wstring start_folder;
  bool create_subfolder = true;
  bool initial_create_subfolder = true;
  bool user_changed = false;
  std::unique_ptr<MsgHandler> handler;
};

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lparam, LPARAM data);
// The direct children of a window in order, and the first whose class starts
// with "SysTreeView32".
void CollectChildren(HWND window, std::vector<HWND>& children, HWND& tree);

}  // namespace RootFolderDialog

class CFoldersSettingsDialog : public ATL::CIndirectDialogImpl<CFoldersSettingsDialog> {
public:
  static constexpr WORD SyncFolderId = 200;
  static constexpr WORD ChangeSyncFolderId = 201;
  static constexpr WORD DownloadsFolderId = 202;
  static constexpr WORD ChangeDownloadsFolderId = 203;

  void DoInitTemplate();

  BEGIN_MSG_MAP_EX(CFoldersSettingsDialog)
    MSG_WM_INITDIALOG(OnInitDialog)
    COMMAND_ID_HANDLER_EX(ChangeSyncFolderId, OnChangeSyncFolder)
    COMMAND_ID_HANDLER_EX(ChangeDownloadsFolderId, OnChangeDownloadsFolder)
    COMMAND_ID_HANDLER_EX(IDOK, OnOK)
    COMMAND_ID_HANDLER_EX(IDCANCEL, OnCancel)
  END_MSG_MAP()

  const std::wstring& PendingSyncFolder() const { return sync_folder_; }
  const std::wstring& PendingDownloadsFolder() const { return downloads_folder_; }

private:
  void OnChangeSyncFolder(UINT code, int id, HWND control);
  void OnChangeDownloadsFolder(UINT code, int id, HWND control);
  BOOL OnInitDialog(HWND focus, LPARAM init);
  void OnOK(UINT code, int id, HWND control);
  void OnCancel(UINT code, int id, HWND control);

  std::wstring sync_folder_;
  std::wstring downloads_folder_;
  std::wstring template_caption_;
};
