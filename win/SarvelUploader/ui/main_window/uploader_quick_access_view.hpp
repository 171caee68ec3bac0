#pragma once
// The files view of the side tree's Quick access node: the pinned folders
// under "Frequent folders" and the recent files under "Recent files", in the
// quick-access service's order. It follows the service's lists, waits for
// entries whose nodes the cloud tree has not learnt yet, keeps the overlays
// current and offers a pin for folders dropped on its empty area. GUI thread only.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include <set>
#include <string>
#include <vector>

class CUploaderQuickAccessView : public CUploaderFilesViewBase,
                                 public Uploader::IQuickAccessItemsListener,
                                 public Uploader::IDiskListener,
                                 public Uploader::ISyncOverlayListener {
public:
  static constexpr UINT ControlId = 1004;
  static constexpr int FoldersGroup = 1;
  static constexpr int FilesGroup = 2;

  CUploaderQuickAccessView() = default;
  ~CUploaderQuickAccessView() override;

  // Null without the service holder.
  HWND Create(HWND parent, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* mainWindow);

  Uploader::DiskNodePtr GetCurrentFolder() const override { return nullptr; }
  Uploader::DiskNodePtr GetNodeOfItemData(LPARAM data) const override;
  void Refresh() override { Refresh(true); }
  std::wstring GetEmptyText() const override;

  void Refresh(bool full);
  // Returns the list index after the group.
  int FillGroup(bool folders, int first, const std::vector<Uploader::DiskNodePtr>& nodes);
  void UpdateGroupHeaders(int folders, int files);
  void SetGroupCollapsed(int group, bool collapsed);
  bool IsGroupCollapsed(int group) const;

  void OpenFileLocation();
  void UploadToRoot();

  // The service's order is the order shown.
  void SortByColumn(int) override {}
  void SetSortAscending(bool) override {}

  // Quick-access listener.
  void OnPinnedItemsChanged() override { Refresh(true); }
  void OnRecentItemsChanged() override { Refresh(true); }
  // Disk listener.
  void OnDiskChanged(const Uploader::DiskNodePtr& folder, const Uploader::DiskNodeList& added,
                     const Uploader::DiskNodeList& removed, const Uploader::DiskNodeList& changed) override;
  void OnNodesChanged(const Uploader::DiskNodePtr& folder, const Uploader::DiskNodeList& added,
                      const Uploader::DiskNodeList& removed, const Uploader::DiskNodeList& changed);
  // Sync overlay listener.
  void OnOverlayChanged(const Uploader::DiskNodePtr& node, int state) override { OnSyncStateChanged(node, state); }
  void OnSyncStateChanged(const Uploader::DiskNodePtr& node, int state);

  // Drop side: nothing over the recent files, a pin offer over the empty area.
  void ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged, DropInfo& info) override;
  LRESULT OnDropFinished(bool dropped, DropKind kind, bool internal) override;

  // True when every dragged path names one of the listed nodes.
  bool AreAllDraggedListed(const std::vector<std::string>& dragged) const;

  const std::vector<Uploader::DiskNodePtr>& GetNodes() const { return nodes; }
  const std::set<std::string>& GetAwaitedPaths() const { return awaitedPaths; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

private:
  void InsertGroups();
  void SetOverlay(int item, const Uploader::DiskNodePtr& node, int state);
  int GetOverlayStateOf(const Uploader::DiskNodePtr& node) const;
  void Unregister();

  std::vector<Uploader::DiskNodePtr> nodes;
  std::set<std::string> awaitedPaths;
  bool pinOfferComputed = false;
  int pinOfferKind = 0;
  bool registered = false;
  bool vistaOrLater = true;
};
