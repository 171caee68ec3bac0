#pragma once
// The main window's navigation pane: Tasks (while there are transfers),
// Quick access with its pinned and recent folders, the cloud disk with the
// folder tree the content services hold in memory, and Trash. It follows the
// services' notifications and carries out the commands on its items
// (tree_commands.cpp). GUI thread only.
#include "platform/atl_window.hpp"
#include "platform/wtl_controls.hpp"
#include "platform/wtl_drawing.hpp"
#include "platform/wtl_theme.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/task_listener.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/main_window/list_view_mixins.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_view_drop_target.hpp"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <commctrl.h>
#include <windows.h>

namespace Uploader {
class IUploader;
class IUploaderMainWindow;
}  // namespace Uploader

struct CommandUIState;
class CSelectionPreserver;
class CUploaderSplitterWindow;

enum class TreeItemKind : std::int32_t {
  Undefined = 0,
  Tasks = 1,
  Favorites = 2,
  PinnedFolder = 3,
  RecentFolder = 4,
  DiskRoot = 5,
  DiskFolder = 6,
  Trash = 7,
};

constexpr std::int32_t operator+(TreeItemKind kind) { return static_cast<std::int32_t>(kind); }
// The kind's name in log lines; "unknown type" for kinds without one.
const char* TreeItemKindName(std::int32_t kind);
bool IsQuickAccessKind(std::int32_t kind);

struct CUploaderTreeViewItemData {
  TreeItemKind kind = TreeItemKind::Undefined;
  Uploader::DiskNodePtr node;
};

// Where the tree's commands leave the program. Tests put recorders in; an
// empty function keeps the system's road.
struct TreeViewExits {
  // Util::QueueIfPathExists for the sync folder itself.
  std::function<bool(const std::wstring& path)> openFolder;
  // Util::ShowInExplorer: the folder with the item selected.
  std::function<void(const std::wstring& folder, const std::wstring& item)> showInExplorer;
  std::function<void(const std::wstring& url)> openWebPage;
  std::function<void(const Uploader::MainWindowStartParams& params)> openMainWindow;
  std::function<void(const std::string& cloud_folder, HWND owner)> uploadChosenFiles;
  // The one-time Quick access notice (a modal task dialog).
  std::function<void(HWND owner, const std::wstring& caller)> showQuickAccessWarning;
};
void SetTreeViewExitsForTests(TreeViewExits exits);

// The outermost ancestor of a window (the parent chain followed to the end).
HWND GetRootWindow(HWND window);

// What the tree keeps across a folder replaced under its selection: the node
// that takes the selection over and the files view's selection for the
// splitter's next reload.
struct TreeSelectionRestore {
  Uploader::DiskNodePtr node;
  std::shared_ptr<CSelectionPreserver> preserver;
};

class CUploaderTreeView
    : public ATL::CWindowImpl<CUploaderTreeView, WTL::CTreeViewCtrlExT<ATL::CWindow>,
                              ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>>,
      public WTL::CThemeImpl<CUploaderTreeView>,
      public WTL::CDoubleBufferImpl<CUploaderTreeView>,
      public Uploader::IDiskFolderTreeListener,
      public Uploader::IQuickAccessItemsListener,
      public Uploader::ITaskListener,
      public Uploader::ISyncOverlayListener,
      public CInactiveMouseScroll<CUploaderTreeView>,
      public ATL::CDynamicChain,
      public UploaderViewDropTarget {
public:
  DECLARE_WND_SUPERCLASS(nullptr, WTL::CTreeViewCtrlExT<ATL::CWindow>::GetWndClassName())

  using Item = WTL::CTreeViewCtrlExT<ATL::CWindow>::CItem;
  using ItemDataPtr = boost::shared_ptr<CUploaderTreeViewItemData>;

  static constexpr UINT ControlId = 0xE901;
  static constexpr DWORD TreeStyles = TVS_HASBUTTONS | TVS_LINESATROOT | TVS_EDITLABELS | TVS_SHOWSELALWAYS |
                                      TVS_FULLROWSELECT | TVS_NOHSCROLL;
  static constexpr UINT RebuildQuickAccessMessage = 0x800C;
  static constexpr UINT EnsureVisibleLaterMessage = 0x800D;
  static constexpr std::uint32_t ContextSubmenuCode = 29001;

  CUploaderTreeView();
  ~CUploaderTreeView() override;
  CUploaderTreeView(const CUploaderTreeView&) = delete;
  CUploaderTreeView& operator=(const CUploaderTreeView&) = delete;

  HWND Create(HWND parent, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* owner);
  // The splitter that holds the tree: the views of the selection and its pending preserver.
  void SetSplitter(CUploaderSplitterWindow* splitter) { m_splitter = splitter; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  void UpdateTasksNode();
  bool SelectNode(const Uploader::DiskNodePtr& node);
  bool SelectQuickAccessNode(const Uploader::DiskNodePtr& node, boost::optional<std::int32_t> kind = boost::none);
  Uploader::DiskNodePtr GetSelectedNode() const;
  // Owned by the caller.
  HICON GetSelectedIcon() const;
  std::uint32_t GetSelectedSyncState() const;
  void RefreshOpenFolders();
  Item InsertTopItem(int text_id, int image, bool first);
  void AddChildFolders(HTREEITEM item, const Uploader::DiskNodePtr& node);
  void ExpandRootOnce();
  void DoPaint(HDC dc);

  // The listeners.
  void OnFolderTreeChanged(const Uploader::DiskNodePtr& parent, const Uploader::DiskNodeList& added,
                           const Uploader::DiskNodeList& removed, const Uploader::DiskNodeList& changed) override;
  void OnPinnedItemsChanged() override;
  void OnRecentItemsChanged() override;
  void OnTasksAdded(TaskMap& tasks) override;
  void OnTasksUpdated(TaskMap& tasks) override;
  void OnTasksRemoved(TaskMap& tasks) override;
  void OnTasksStateChanged(TaskMap& tasks, std::int32_t value) override;
  void OnOverlayChanged(const Uploader::DiskNodePtr& node, int state) override;
  void OnSyncOverlayChanged(const Uploader::DiskNodePtr& node, int state);

  // The item model.
  Uploader::DiskNodePtr GetItemNode(HTREEITEM item) const;
  std::int32_t GetItemKind(HTREEITEM item) const;
  ItemDataPtr GetItemData(HTREEITEM item) const;
  HTREEITEM FindChildItem(HTREEITEM parent, const Uploader::DiskNodePtr& node, std::int32_t kind) const;
  // The item that shows the node with the kind; the disk root item for the root.
  HTREEITEM FindItem(std::int32_t kind, const Uploader::DiskNodePtr& node) const;
  // The child after which an item for the node keeps the siblings in order.
  HTREEITEM FindInsertPosition(HTREEITEM parent, const Uploader::DiskNodePtr& node) const;
  // The nodes in the order of the parent's children, those no longer there last.
  static Uploader::DiskNodeList InParentOrder(const Uploader::DiskNodePtr& parent, const Uploader::DiskNodeList& nodes);
  HTREEITEM InsertNodeItem(HTREEITEM parent, std::int32_t kind, const Uploader::DiskNodePtr& node,
                           HTREEITEM insert_after);
  void RefreshItemLook(HTREEITEM item, const Uploader::DiskNodePtr& node);
  // Refreshes the node's folder item under the parent, or moves it to its new place in the order.
  void UpdateNodeItem(HTREEITEM parent, const Uploader::DiskNodePtr& node);
  void DeleteNodeItem(HTREEITEM item);
  bool AreChildrenVisible(HTREEITEM item) const;
  bool IsUnderQuickAccess(HTREEITEM item) const;
  void ReloadQuickAccess();
  void RefreshTrashItem();
  bool IsTrashFull() const;
  void OnSelectionChanged();
  void ShowSelectionInContent();
  TreeSelectionRestore PreserveSelectionOnReplace(const Uploader::DiskNodeList& removed,
                                                  const Uploader::DiskNodeList& added);
  void RestorePreservedSelection(const TreeSelectionRestore& record);
  void OnRightClick();
  HTREEITEM HitTestItem() const;
  HTREEITEM SelectedItem() const;
  void ShowContextMenu(POINT screen, HTREEITEM item);
  HMENU BuildContextMenu(const Uploader::SelectionSyncState& state, HTREEITEM item);
  void InsertExpandCollapseItem(HMENU popup, HTREEITEM item);
  bool RenameItem(HTREEITEM item, const std::wstring& name);
  // The drop onto an item: a folder, the Quick access root (pin) or the Trash root.
  void ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged, DropInfo& info) override;
  LRESULT OnDropFinished(bool dropped, DropKind kind, bool internal) override;
  bool CanRename(HTREEITEM item) const;
  void OnFolderExpanded(HTREEITEM item);
  void WatchExpandedFolders(HTREEITEM item);
  void OnFolderCollapsed(HTREEITEM item);
  void ReportQuickAccessOpen();

  // Commands (tree_commands.cpp): false when the command is not the tree's or unavailable.
  bool IsTreeCommand(UINT id) const;
  bool IsCommandAvailable(UINT id) const;
  bool RunCommand(UINT id);
  bool HasContextNode(bool needs_parent) const;
  bool IsOnlineAndSignedIn() const;
  bool CanUseOnline(bool needs_parent) const;
  bool CanOpenInNewWindow() const;
  bool CanUploadToFolder() const;
  bool CanCut() const;
  bool CanDelete() const;
  bool CanSaveToComputer() const;
  bool CanKeepOnlineOnly() const;
  // Sets handled (enabled when it was handled already), enabled and the check; false when it changed nothing.
  bool GetNewItemsOnlineOnlyState(UINT id, CommandUIState& state) const;

  void OnExpandCollapse(UINT id);
  void OnOpenInNewWindow();
  void OnPinFolder();
  void OnUnpinFolder();
  void OnUploadToFolder();
  void OnCreateCopyOnComputer();
  void OnCopyLink();
  void OnCut();
  void OnCopy();
  void OnPaste();
  void OnRename();
  void OnCreateFolder();
  void OnSaveToComputer();
  void OnKeepOnlineOnly();
  void OnShowInExplorer();
  void OnConfigureAccess();
  void OnNewItemsOnlineOnly(UINT id);
  void OnDelete();

  HTREEITEM GetTasksItem() const { return m_tasksItem; }
  HTREEITEM GetQuickAccessItem() const { return m_quickAccessItem; }
  HTREEITEM GetDiskRootItem() const { return m_diskRootItem; }
  HTREEITEM GetTrashItem() const { return m_trashItem; }
  HTREEITEM GetContextItem() const { return m_contextItem; }
  void SetContextItem(HTREEITEM item) { m_contextItem = item; }
  HTREEITEM GetPendingEnsureVisible() const { return m_pendingEnsureVisible; }
  std::size_t GetItemMapSize() const { return m_items.size(); }
  const std::set<std::string>& GetPendingQuickAccessPaths() const { return m_pendingQuickAccessPaths; }
  const std::string& GetLogPrefix() const { return m_logPrefix; }

private:
  LRESULT OnDestroy();
  void Unsubscribe();
  LRESULT OnContextMenu();
  LRESULT OnContextSubmenu(WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCommandMessage(UINT message, WPARAM wParam, BOOL& handled);
  LRESULT OnCommandState(WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnBeginDrag(const NMTREEVIEWW& info);
  LRESULT OnItemExpanded(const NMTREEVIEWW& info);
  LRESULT OnNotify(NMHDR* header, BOOL& handled);
  LRESULT OnToolTipText(BOOL& handled);
  void DrawPinBadge(HDC dc, HTREEITEM item, HTHEME theme);
  void EnterItem(HTREEITEM item, std::int32_t kind, const Uploader::DiskNodePtr& node);
  void SetItemOverlay(HTREEITEM item, const Uploader::DiskNodePtr& node);
  boost::optional<UINT> OverlayBitsOf(const Uploader::DiskNodePtr& node) const;
  bool IsLabelEditOpen() const;
  void OfferQuickAccessNotice();
  // (cloud path, item) of the children with a known path, and below every expanded child its own.
  std::vector<std::pair<std::string, HTREEITEM>> CollectChildPaths(HTREEITEM item, bool expanded_only) const;
  // Explorer's menu for a folder with a local copy; false when none could be built.
  bool ShowShellContextMenu(POINT screen, HTREEITEM item, const std::string& path,
                            const Uploader::SelectionSyncState& state);
  void ShowProgramContextMenu(POINT screen, HTREEITEM item, const boost::optional<std::string>& path,
                              const Uploader::SelectionSyncState& state);
  Uploader::DiskNodePtr ContextNode() const;
  // The node's path; none (after the log line) when the node left the tree.
  boost::optional<std::string> PathOrLog(const Uploader::DiskNodePtr& node) const;
  void WriteLog(const std::string& text) const;
  void LogWithPath(const std::string& text, const std::string& path) const;

  Uploader::IUploader* m_uploader = nullptr;
  Uploader::IUploaderMainWindow* m_owner = nullptr;
  CUploaderSplitterWindow* m_splitter = nullptr;
  std::unordered_map<HTREEITEM, ItemDataPtr> m_items;
  HTREEITEM m_tasksItem = nullptr;
  HTREEITEM m_quickAccessItem = nullptr;
  HTREEITEM m_diskRootItem = nullptr;
  HTREEITEM m_trashItem = nullptr;
  HTREEITEM m_contextItem = nullptr;
  Uploader::DiskNodePtr m_rootNode;
  HTREEITEM m_pendingEnsureVisible = nullptr;
  bool m_rootExpandedOnce = false;
  std::set<std::string> m_pendingQuickAccessPaths;
  std::string m_logPrefix = "TreeView";
  ItemDataPtr m_selectedData;
  HTREEITEM m_previousSelection = nullptr;
  bool m_selectionSuppressed = false;
  bool m_quickAccessVisible = false;
  bool m_quickAccessFilled = false;
  // Set while the placeholder of "Create folder" is being named.
  Uploader::DiskNodePtr m_placeholder;
  // While an end of a label edit is handled: a message it shows takes the
  // focus from the edit box, and the control ends the same edit once more.
  bool m_endingLabelEdit = false;
  bool m_listening = false;
};
