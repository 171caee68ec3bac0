#pragma once
// The files view of one cloud folder, the one selected in the side tree: it
// asks for the folder's listing, keeps its items in step with the folder's
// children, remembers the sort per folder and adds delete, rename, upload and
// the new-folder placeholder. GUI thread only.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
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
  // The row states the view keeps itself (the list is owner data, which
  // keeps only the selection and the focus).
  static constexpr UINT CallbackStateMask = LVIS_OVERLAYMASK | LVIS_DROPHILITED;

  CUploaderFolderView() = default;
  ~CUploaderFolderView() override;

  // The folder view's own creation: LVS_EDITLABELS and control id 1003.
  HWND Create(HWND parent, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* mainWindow);
  // Set before the window is created.
  void SetSplitter(ISelectionPreserverHost* host) { splitter = host; }

  Uploader::DiskNodePtr GetCurrentFolder() const override { return currentFolder; }
  Uploader::DiskNodePtr GetNodeOfItemData(LPARAM data) const override;
  Uploader::DiskNodePtr GetNodeAt(int index) const override;
  // The row of a node, -1 when it is not listed.
  int FindItemOfNode(const Uploader::DiskNodePtr& node) const;
  void Refresh() override {}
  std::wstring GetEmptyText() const override;

  // True when the current folder changed.
  bool SetFolder(const Uploader::DiskNodePtr& folder);
  void RefreshItems(bool restore, bool force);
  int SyncItems();
  void SetItem(const Uploader::DiskNodePtr& node, int item);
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
  UINT GetItemCallbackState(int item) const override;
  // The rows in the keys' order, selection, focus and mark kept on the same nodes.
  void SortRows() override;
  // Puts the rows in the given order of the current ones (-1 for a new row
  // past them), the control's selection and focus following their nodes.
  void ReorderItems(const std::vector<int>& order, std::vector<Uploader::DiskNodePtr> newNodes,
                    std::vector<std::uint16_t> newStates);
  // The states the view keeps, set as LVM_SETITEMSTATE would; the rest goes to the control.
  LRESULT OnSetItemState(WPARAM item, LPARAM lParam);
  int FindDropHighlighted(int after) const;
  // Type-ahead of an owner-data list: the next row whose name starts with the typed text.
  int FindItemByText(const NMLVFINDITEMW& find) const;
  // Icon modes place their rows when arranged; owner data does not on a count change.
  void ArrangeIcons();

  Uploader::DiskNodePtr currentFolder;
  // The rows in their shown order: the node and the kept state bits of each.
  std::vector<Uploader::DiskNodePtr> itemNodes;
  std::vector<std::uint16_t> itemStates;
  // Node to row, made again on the first look-up after the rows moved.
  mutable std::unordered_map<const CDiskTreeNode*, int> itemIndex;
  mutable bool itemIndexValid = false;
  bool reorderingItems = false;
  bool creatingPlaceholder = false;
  bool awaitingListing = false;
  bool sortPending = false;
  bool inContentNotification = false;
  bool keepVisible = false;
  int lastSelectedItem = -1;
  ISelectionPreserverHost* splitter = nullptr;
};
