#pragma once
// The files view of one cloud folder, the one selected in the side tree: it
// asks for the folder's listing, keeps its items in step with the folder's
// children, remembers the sort per folder and adds delete, rename, upload and
// the new-folder placeholder. GUI thread only.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include <string>
#include <vector>

class ISelectionPreserverHost;

class CUploaderFolderView : public CUploaderFilesViewBase,
                            public Uploader::IFolderContentListener,
                            public Uploader::ISyncOverlayListener {
public:
  static constexpr UINT ControlId = 1003;
  static constexpr UINT FolderShownMessage = 0x83E9;
  // Posted at the start of a name edit: selects the name without its
  // extension again once the list has shown the edit box.
  static constexpr UINT SelectEditStemMessage = 0x83EA;
  static constexpr UINT_PTR SortTimer = 3007;
  static constexpr UINT SortDelayMs = 500;

  CUploaderFolderView() = default;
  ~CUploaderFolderView() override;

  // The folder view's own creation: LVS_EDITLABELS and control id 1003.
  HWND Create(HWND parent, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* mainWindow);
  // Set before the window is created.
  void SetSplitter(ISelectionPreserverHost* host) { splitter = host; }

  Uploader::DiskNodePtr GetCurrentFolder() const override { return currentFolder; }
  Uploader::DiskNodePtr GetNodeOfItemData(LPARAM data) const override;
  void Refresh() override {}
  std::wstring GetEmptyText() const override;

  // True when the current folder changed.
  bool SetFolder(const Uploader::DiskNodePtr& folder);
  void RefreshItems(bool restore, bool force);
  int SyncItems();
  void SetItem(const Uploader::DiskNodePtr& node, int item, int data);
  void ShowColumnHeader(bool show);

  // Disk content listener.
  Uploader::DiskNodePtr GetFolder() override { return currentFolder; }
  void OnFolderContentChanged(bool changed) override;
  void OnFolderRemoved() override;
  // Sync overlay listener.
  void OnOverlayChanged(const Uploader::DiskNodePtr& node, int state) override;

  void OnFolderShown();

  // Sorting per folder.
  void ApplyFolderSortSettings(const Uploader::DiskNodePtr& node);
  void SortByColumn(int column) override { SetSortColumn(column); }
  void SetSortColumn(int column);
  void SetSortAscending(bool ascending) override;
  void SetSortDirection(UINT id);

  // The folder's own commands.
  bool CanRename() const;
  void StartRename();
  void RenameNode(const Uploader::DiskNodePtr& node, const std::wstring& name);
  void CreateFolder();
  void CreateFolderFromPlaceholder(const Uploader::DiskNodePtr& placeholder, const std::wstring& name);
  void DeleteSelected();
  void UploadToFolder();
  bool IsFolderCommand(UINT id) const;
  bool GetFolderCommandState(UINT id, bool& checked) const;
  bool RunFolderCommand(UINT id);

  bool IsAwaitingListing() const { return awaitingListing; }
  bool IsSortPending() const { return sortPending; }
  const std::vector<Uploader::DiskNodePtr>& GetItemNodes() const { return itemNodes; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

private:
  int ActedOnItem() const;
  void SelectEditStem();
  // The overlay state bits of a node's item; false when the node gets none.
  bool GetOverlayBits(const Uploader::DiskNodePtr& node, UINT& bits) const;
  LRESULT OnOwnReflectedNotify(LPNMHDR header, BOOL& handled);

  Uploader::DiskNodePtr currentFolder;
  std::vector<Uploader::DiskNodePtr> itemNodes;
  bool creatingPlaceholder = false;
  bool awaitingListing = false;
  bool sortPending = false;
  bool inContentNotification = false;
  bool keepVisible = false;
  int lastSelectedItem = -1;
  ISelectionPreserverHost* splitter = nullptr;
};
