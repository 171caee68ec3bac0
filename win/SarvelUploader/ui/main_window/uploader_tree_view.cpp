/*
 * Keeps the main window's navigation tree in step with the disk's folders, the quick access list,
 * the transfers and the trash. Create builds the control, subscribes to the services and inserts
 * the fixed top items; from then on the listener methods add, move, repaint and delete items. Each
 * item has a record in m_items that ties its handle to a kind and a disk node, and lookups go
 * through that map and the node's chain of parents. Records and remembered handles are dropped
 * before the control deletes an item. ProcessWindowMessage offers a message to the helpers first
 * and then to the view's own handlers, leaving the rest to the control.
 */
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include "core/state/disk_info.hpp"
#include "core/engine/facade_transfer_summary.hpp"
#include "core/util/quick_access_item.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/startup/shell_context_menu.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include <gdiplus.h>
#include <uxtheme.h>
#include <vsstyle.h>

namespace {

using Uploader::DiskNodePtr;
using Uploader::DiskNodeList;
namespace TreeCmd = MainWindowCommand;

int TreeIconOf(int group) { return GetNodeListIndexOf(group); }

std::string TreeQuoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Made at the first use and shared by all tree views. An exit left unset means the real action: a
// click on the trash calls openWebPage if there is one and OpenWebPage otherwise.
TreeViewExits& TreeExits() {
  static TreeViewExits exits;
  return exits;
}

void SetTreeViewExitsForTests(TreeViewExits exits) { TreeExits() = std::move(exits); }

const char* TreeItemKindName(std::int32_t kind) {
  switch (kind) {
    case 0: return "Undefined";
    case 1: return "Tasks";
    case 2: return "Favorites";
    case 5: return "DiskRoot";
    case 6: return "DiskFolder";
    case 7: return "Trash";
    default: return "unknown type";
  }
}

// FindItem looks for these kinds directly below the quick access item and for other kinds along
// the folder chain.
bool IsQuickAccessKind(std::int32_t kind) { return kind >= 2 && kind <= 4; }

CUploaderTreeView::CUploaderTreeView() { CreateNodeImageList(); }

CUploaderTreeView::~CUploaderTreeView() {
  // A view dropped without its WM_DESTROY must not stay in the services' listener lists.
  if (m_listening) Unsubscribe();
}

void CUploaderTreeView::Unsubscribe() {
  // Cleared first, because both WM_DESTROY and the destructor test this flag: whichever comes
  // second finds nothing left to do. Each service may be absent and is checked on its own.
  m_listening = false;
  if (!m_uploader) return;
  if (auto* tasks = m_uploader->GetTaskManager()) tasks->RemoveTaskListener(this);
  if (auto* content = m_uploader->GetDiskContent()) content->RemoveFolderTreeListener(this);
  if (auto* quick = m_uploader->GetQuickAccessItemsManager()) quick->RemoveListener(this);
  if (auto* sync = m_uploader->GetSyncManager()) sync->RemoveOverlayListener(this);
}

void CUploaderTreeView::WriteLog(const std::string& text) const { Logging::WriteGuiLogLine(m_logPrefix + text); }

void CUploaderTreeView::LogWithPath(const std::string& text, const std::string& path) const {
  WriteLog(text + TreeQuoted(path));
}

// None for a null node, silently, and none for a node without a path, which is logged as deleted.
// Callers must be ready for both.
boost::optional<std::string> CUploaderTreeView::PathOrLog(const DiskNodePtr& node) const {
  if (!node) return boost::none;
  boost::optional<std::string> path = node->data.GetPath();
  if (!path) Logging::WriteGuiLogLine("An attempt to get an url for the deleted node " + TreeQuoted(node->data.name));
  return path;
}

HWND CUploaderTreeView::Create(HWND parent, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* owner) {
  m_uploader = uploader;
  m_owner = owner;
  HWND hwnd = CWindowImpl::Create(parent, nullptr, nullptr, 0, 0, ControlId);
  if (!hwnd) return nullptr;
  // Two hex digits for each byte and the final null, which makes 17 characters for a 64-bit
  // handle.
  char hex[2 * sizeof(UINT_PTR) + 1] = {};
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
  m_logPrefix = std::string("TreeView(") + hex + ") ";

  // Styles are adjusted on the finished window: the wanted ones are added, check boxes and the
  // sunken border are taken away, and nothing is written when the style already fits.
  const DWORD style = GetStyle();
  const DWORD wanted = (style & ~static_cast<DWORD>(TVS_CHECKBOXES)) | TreeStyles;
  if (wanted != style) ::SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wanted));
  const DWORD ex_style = GetExStyle();
  if (ex_style & WS_EX_CLIENTEDGE) ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style & ~WS_EX_CLIENTEDGE));
  if (WTL::CTheme::IsThemingActive()) ::SetWindowTheme(hwnd, L"Explorer", nullptr);

  SetImageList(GetNodeImageList(), TVSIL_NORMAL);
  int dpi = 96;
  if (HDC screen = ::GetDC(nullptr)) {
    dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
  }
  // Room for a small icon at the screen's scale plus 4 pixels: 20 at 96 dpi, and 24 + 4 = 28 at
  // 144 dpi.
  SetItemHeight(::MulDiv(16, dpi, 96) + 4);

  // Without OLE on this thread the tree simply takes no drops.
  Register(hwnd);

  // The root node comes back from the folder tree subscription, so this must precede the insertion
  // of the disk root item and its folders below. m_listening is set so that the view is taken off
  // the lists again.
  if (m_uploader) {
    if (auto* quick = m_uploader->GetQuickAccessItemsManager()) quick->AddListener(this);
    if (auto* content = m_uploader->GetDiskContent()) {
      m_rootNode = content->AddFolderTreeListener(this);
      content->RequestFolderContent(std::string(), false);
    }
    if (auto* tasks = m_uploader->GetTaskManager()) tasks->AddTaskListener(this);
    if (auto* sync = m_uploader->GetSyncManager()) sync->AddOverlayListener(this);
    m_listening = true;
  }

  // The tasks item is inserted first in the tree and the others last, which gives tasks, quick
  // access, disk, trash. A tasks item that appears later still lands at the top.
  UpdateTasksNode();
  m_quickAccessItem = InsertTopItem(31284, TreeIconOf(260), false);
  EnterItem(m_quickAccessItem, +TreeItemKind::Favorites, nullptr);
  m_diskRootItem = InsertTopItem(31282, TreeIconOf(200), false);
  EnterItem(m_diskRootItem, +TreeItemKind::DiskRoot, m_rootNode);
  m_trashItem = InsertTopItem(31283, TreeIconOf(IsTrashFull() ? 255 : 254), false);
  EnterItem(m_trashItem, +TreeItemKind::Trash, nullptr);

  AddChildFolders(m_diskRootItem, m_rootNode);
  ReloadQuickAccess();
  RefreshTrashItem();
  ExpandRootOnce();
  return hwnd;
}

// Gives an item its record, replacing an earlier one for the same handle. A null item, as a failed
// insertion returns, is ignored, so callers need not check.
void CUploaderTreeView::EnterItem(HTREEITEM item, std::int32_t kind, const DiskNodePtr& node) {
  if (!item) return;
  auto data = boost::make_shared<CUploaderTreeViewItemData>();
  data->kind = static_cast<TreeItemKind>(kind);
  data->node = node;
  m_items[item] = data;
}

CUploaderTreeView::Item CUploaderTreeView::InsertTopItem(int text_id, int image, bool first) {
  const std::wstring text = Localization::GetString(text_id);
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text.c_str(), image, image, 0, 0, 0, TVI_ROOT,
                    first ? TVI_FIRST : TVI_LAST);
}

// Makes the tasks item exist exactly while the task manager has tasks. It can run after every
// batch, since it compares the current list with the current item. With 3 running downloads the
// label gets \" (3)\" after it, and with none it is the bare name.
void CUploaderTreeView::UpdateTasksNode() {
  if (!m_uploader || !m_hWnd) return;
  Uploader::ITaskManager* manager = m_uploader->GetTaskManager();
  if (!manager) return;
  if (!manager->GetTasks().empty()) {
    if (!m_tasksItem) {
      m_tasksItem = InsertTopItem(31281, TreeIconOf(250), true);
      if (!m_tasksItem) return;
      EnterItem(m_tasksItem, +TreeItemKind::Tasks, nullptr);
    }
    std::wstring text = Localization::GetString(31281);
    if (const auto summary = manager->GetTransferSummary()) {
      const auto running = static_cast<std::int32_t>(summary->running_downloads);
      if (running > 0) text += L" (" + std::to_wstring(running) + L")";
    }
    SetItemText(m_tasksItem, text.c_str());
  } else if (m_tasksItem) {
    // The member is cleared before the deletion, so a handler that runs while the control deletes
    // the item no longer takes the old handle for a live one.
    HTREEITEM gone = m_tasksItem;
    m_tasksItem = nullptr;
    DeleteNodeItem(gone);
  }
}

// Inserts all folders below the node, parents before children and siblings in the order of the
// children vector; files are skipped. For a node with folders B and C, where B holds D, the order
// is B, D, C.
void CUploaderTreeView::AddChildFolders(HTREEITEM item, const DiskNodePtr& node) {
  if (!item || !node) return;
  // Its own stack: a chain thousands of folders deep must not exhaust the thread's.
  struct Frame {
    HTREEITEM item;
    const CDiskTreeNode* node;
    std::size_t next;
  };
  std::vector<Frame> stack{{item, node.get(), 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The position is advanced and top.item is used before the push below, because push_back may
    // move the frames and leave top dangling. The child reference points into the node's own
    // vector and survives that.
    const DiskNodePtr& child = top.node->children[top.next++];
    if (!child || !child->data.isDirectory) continue;
    HTREEITEM inserted = InsertNodeItem(top.item, +TreeItemKind::DiskFolder, child, TVI_LAST);
    if (inserted) stack.push_back({inserted, child.get(), 0});
  }
}

// Waits until the disk root has a child, as an empty item cannot be expanded, and then runs a
// single time, so later changes do not reopen a root the user has closed. The upper items are
// scrolled back into view after the expansion.
void CUploaderTreeView::ExpandRootOnce() {
  if (m_rootExpandedOnce || !m_diskRootItem || !GetChildItem(m_diskRootItem)) return;
  Expand(m_diskRootItem, TVE_EXPAND);
  if (m_quickAccessItem) EnsureVisible(m_quickAccessItem);
  if (m_tasksItem) EnsureVisible(m_tasksItem);
  m_rootExpandedOnce = true;
}

bool CUploaderTreeView::SelectNode(const DiskNodePtr& node) {
  if (!node || !m_diskRootItem) return false;
  std::vector<DiskNodePtr> chain;
  DiskNodePtr top = node;
  // Collects the node and its ancestors up to, but without, the topmost one. For a folder B inside
  // A the chain is B, A, and it is walked backwards below. For the root itself it is empty, and
  // the disk root item is selected.
  for (DiskNodePtr parent = top->parent.lock(); parent; parent = top->parent.lock()) {
    chain.push_back(top);
    top = parent;
  }
  // A node cut off from the cloud tree must not select the disk root in its place.
  if (top != m_rootNode) return false;
  // Drawn once the chain is open, not at each level (seconds for a chain a thousand deep).
  HTREEITEM current = m_diskRootItem;
  SetRedraw(FALSE);
  for (auto it = chain.rbegin(); it != chain.rend() && current; ++it) {
    Expand(current, TVE_EXPAND);
    current = FindChildItem(current, *it, +TreeItemKind::DiskFolder);
  }
  // Drawing is switched on again before the test for failure, so that a folder not found does not
  // leave the tree frozen.
  SetRedraw(TRUE);
  Invalidate();
  if (!current) return false;
  SelectItem(current);
  // Zero means that the control did not scroll or had to open items on the way. A second attempt
  // is then posted to run after this call. DeleteNodeItem clears the handle if the item goes in
  // the meantime.
  if (!EnsureVisible(current)) {
    m_pendingEnsureVisible = current;
    PostMessage(EnsureVisibleLaterMessage);
  }
  return true;
}

bool CUploaderTreeView::SelectQuickAccessNode(const DiskNodePtr& node, boost::optional<std::int32_t> kind) {
  if (!m_quickAccessItem || !node) return false;
  // Without a kind the pinned folder is preferred and the recent one is tried only if there is
  // none.
  if (!kind) return SelectQuickAccessNode(node, +TreeItemKind::PinnedFolder) ||
                    SelectQuickAccessNode(node, +TreeItemKind::RecentFolder);
  HTREEITEM item = FindChildItem(m_quickAccessItem, node, *kind);
  if (!item) return false;
  Expand(m_quickAccessItem, TVE_EXPAND);
  SelectItem(item);
  EnsureVisible(item);
  return true;
}

DiskNodePtr CUploaderTreeView::GetSelectedNode() const { return GetItemNode(SelectedItem()); }

// The index stays -1 for the disk root, the quick access item and an empty selection, and these
// get the application's icon, as does an icon the image list cannot supply.
HICON CUploaderTreeView::GetSelectedIcon() const {
  HTREEITEM item = SelectedItem();
  int index = -1;
  switch (GetItemKind(item)) {
    case +TreeItemKind::Tasks: index = TreeIconOf(250); break;
    case +TreeItemKind::Trash: index = TreeIconOf(IsTrashFull() ? 255 : 254); break;
    case +TreeItemKind::PinnedFolder:
    case +TreeItemKind::RecentFolder:
    case +TreeItemKind::DiskFolder:
      if (DiskNodePtr node = GetItemNode(item)) index = GetNodeIconIndex(node);
      break;
    default: break;
  }
  if (index >= 0) {
    if (HICON icon = ImageList_GetIcon(GetNodeImageList(), index, ILD_NORMAL)) return icon;
  }
  return LoadAppSmallIcon();
}

// Packs three answers into one number: 0x1 for something not synced, 0x100 for something synced,
// 0x10000 for unsynced with a local copy throughout. A partly synced folder gives 0x101. Without a
// node, a path or the sync service the result is 0x10000.
std::uint32_t CUploaderTreeView::GetSelectedSyncState() const {
  constexpr std::uint32_t unknown = 0x10000;
  const DiskNodePtr node = GetSelectedNode();
  if (!node || !m_uploader) return unknown;
  const boost::optional<std::string> path = PathOrLog(node);
  Uploader::ISyncManager* sync = m_uploader->GetSyncManager();
  if (!path || !sync) return unknown;
  const Uploader::SelectionSyncState state = sync->GetSelectionState({*path}, true);
  return (state.anyNotSynced ? 0x1u : 0u) | (state.anySynced ? 0x100u : 0u) |
         (state.allUnsyncedWithLocalCopy ? 0x10000u : 0u);
}

void CUploaderTreeView::RefreshOpenFolders() {
  if (!m_uploader) return;
  WatchExpandedFolders(m_diskRootItem);
  ReportQuickAccessOpen();
}

// ---- the item model ---------------------------------------------------------

CUploaderTreeView::ItemDataPtr CUploaderTreeView::GetItemData(HTREEITEM item) const {
  if (!item) return nullptr;
  const auto found = m_items.find(item);
  return found == m_items.end() ? nullptr : found->second;
}

DiskNodePtr CUploaderTreeView::GetItemNode(HTREEITEM item) const {
  const ItemDataPtr data = GetItemData(item);
  return data ? data->node : nullptr;
}

// 0 stands for no item or an item without a record, so callers can switch on the result without
// testing the handle.
std::int32_t CUploaderTreeView::GetItemKind(HTREEITEM item) const {
  const ItemDataPtr data = GetItemData(item);
  return data ? +data->kind : 0;
}

// Compares the node's identity and not its name or path, so two node objects for the same folder
// do not match. The kind matters too, as one node can be both a pinned and a recent item. The cost
// grows with the number of siblings.
HTREEITEM CUploaderTreeView::FindChildItem(HTREEITEM parent, const DiskNodePtr& node, std::int32_t kind) const {
  if (!parent || !node) return nullptr;
  for (HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
    const ItemDataPtr data = GetItemData(child);
    if (data && +data->kind == kind && data->node == node) return child;
  }
  return nullptr;
}

// Finds a folder's item by collecting its ancestors and then going down from the disk root, one
// FindChildItem for each level. The result is null as soon as a level has no item, and the disk
// root item when the chain is empty, which callers must allow for.
HTREEITEM CUploaderTreeView::FindItem(std::int32_t kind, const DiskNodePtr& node) const {
  if (IsQuickAccessKind(kind)) return FindChildItem(m_quickAccessItem, node, kind);
  if (!node) return nullptr;
  if (!node->data.GetPath()) {
    PathOrLog(node);
    return nullptr;
  }
  // One walk up: asking each level for its path walked the rest of the chain
  // again at every level, which a chain thousands deep makes minutes.
  std::vector<DiskNodePtr> chain;
  for (DiskNodePtr at = node, up; at; at = std::move(up)) {
    up = at->parent.lock();
    if (up) chain.push_back(at);
  }
  // The levels whose path is still empty stand for the root.
  while (!chain.empty() && chain.back()->data.name.empty()) chain.pop_back();
  HTREEITEM current = m_diskRootItem;
  for (auto it = chain.rbegin(); it != chain.rend() && current; ++it)
    current = FindChildItem(current, *it, +TreeItemKind::DiskFolder);
  return current;
}

DiskNodeList CUploaderTreeView::InParentOrder(const DiskNodePtr& parent, const DiskNodeList& nodes) {
  // The tree keeps children in name order: taken in that order, new folders are
  // appended one after the other instead of each being placed by a walk.
  std::unordered_set<const CDiskTreeNode*> wanted;
  // Each node is erased from the set when it is taken, so duplicates come out once. With children
  // A, B, C and the nodes C, A, X the result is A, C, X.
  for (const DiskNodePtr& node : nodes)
    if (node) wanted.insert(node.get());
  DiskNodeList ordered;
  ordered.reserve(nodes.size());
  if (parent)
    for (const DiskNodePtr& child : parent->children)
      if (wanted.erase(child.get()) != 0) ordered.push_back(child);
  // Whatever is no longer among the children keeps its place at the end.
  for (const DiskNodePtr& node : nodes)
    if (node && wanted.erase(node.get()) != 0) ordered.push_back(node);
  return ordered;
}

// Returns the item to insert after, or TVI_FIRST if the node goes before all others. Placing D
// among A, C, E passes A and C, stops at E and returns C. The siblings must already be in name
// order, and items without a node are stepped over.
HTREEITEM CUploaderTreeView::FindInsertPosition(HTREEITEM parent, const DiskNodePtr& node) const {
  HTREEITEM position = TVI_FIRST;
  for (HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
    const DiskNodePtr other = GetItemNode(child);
    if (other && Uploader::CompareNamesLogical(node->data, other->data)) break;
    if (other) position = child;
  }
  return position;
}

HTREEITEM CUploaderTreeView::InsertNodeItem(HTREEITEM parent, std::int32_t kind, const DiskNodePtr& node,
                                            HTREEITEM insert_after) {
  if (!node) return nullptr;
  const int image = GetNodeIconIndex(node);
  const std::wstring text = node->data.GetDisplayName();
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = insert_after;
  // An image index of -1 leaves the picture fields out of the mask, so the control ignores the
  // values set below.
  insert.item.mask = TVIF_TEXT | (image != -1 ? TVIF_IMAGE | TVIF_SELECTEDIMAGE : 0);
  insert.item.pszText = const_cast<LPWSTR>(text.c_str());
  insert.item.iImage = image;
  insert.item.iSelectedImage = image;
  // The overlay travels with the insertion: one message per item.
  if (const boost::optional<UINT> overlay = OverlayBitsOf(node)) {
    insert.item.mask |= TVIF_STATE;
    insert.item.state = *overlay;
    insert.item.stateMask = TVIS_OVERLAYMASK;
  }
  HTREEITEM item = InsertItem(&insert);
  if (!item) return nullptr;
  EnterItem(item, kind, node);
  return item;
}

// None means the overlay is left alone: without a sync service, and for a node without a parent,
// which covers the root and nodes cut off from the tree.
boost::optional<UINT> CUploaderTreeView::OverlayBitsOf(const DiskNodePtr& node) const {
  if (!m_uploader || !node || !node->parent.lock()) return boost::none;
  Uploader::ISyncManager* sync = m_uploader->GetSyncManager();
  if (!sync) return boost::none;
  return OverlayStateBits(GetOverlayImageIndex(sync->GetNodeOverlayState(node->data), node->data.isPublished));
}

void CUploaderTreeView::SetItemOverlay(HTREEITEM item, const DiskNodePtr& node) {
  if (const boost::optional<UINT> overlay = OverlayBitsOf(node)) SetItemState(item, *overlay, TVIS_OVERLAYMASK);
}

void CUploaderTreeView::RefreshItemLook(HTREEITEM item, const DiskNodePtr& node) {
  if (!item || !node) return;
  const std::wstring text = node->data.GetDisplayName();
  SetItemText(item, text.c_str());
  const int image = GetNodeIconIndex(node);
  SetItemImage(item, image, image);
  SetItemOverlay(item, node);
}

// The only way items should leave the tree while it is alive, since it keeps m_items and the
// remembered handles in step with the control. The branch is walked before DeleteItem because its
// child handles cannot be followed afterwards, and a stale record could be taken for that of a
// later item with the same handle.
void CUploaderTreeView::DeleteNodeItem(HTREEITEM item) {
  if (!item) return;
  // The control deletes the item's descendants with it: their records go too.
  std::vector<HTREEITEM> pending{item};
  while (!pending.empty()) {
    HTREEITEM at = pending.back();
    pending.pop_back();
    for (HTREEITEM child = GetChildItem(at); child; child = GetNextSiblingItem(child)) pending.push_back(child);
    const auto found = m_items.find(at);
    if (found != m_items.end()) {
      // The selected record and the three remembered handles are let go wherever in the branch
      // they sit, not just at its top.
      if (found->second == m_selectedData) m_selectedData.reset();
      m_items.erase(found);
    }
    if (at == m_contextItem) m_contextItem = nullptr;
    if (at == m_pendingEnsureVisible) m_pendingEnsureVisible = nullptr;
    if (at == m_previousSelection) m_previousSelection = nullptr;
  }
  DeleteItem(item);
}

// True if the item and each of its ancestors are expanded. One closed level anywhere above is
// enough for false, even if the item itself is marked as expanded.
bool CUploaderTreeView::AreChildrenVisible(HTREEITEM item) const {
  for (HTREEITEM at = item; at && at != TVI_ROOT; at = GetParentItem(at))
    if (!(GetItemState(at, TVIS_EXPANDED) & TVIS_EXPANDED)) return false;
  return true;
}

bool CUploaderTreeView::IsUnderQuickAccess(HTREEITEM item) const {
  if (!item || !m_quickAccessItem) return false;
  // The walk starts at the parent, so the quick access item does not count as lying under itself.
  for (HTREEITEM at = GetParentItem(item); at; at = GetParentItem(at))
    if (at == m_quickAccessItem) return true;
  return false;
}

// Unknown disk information or an unknown size counts as an empty trash.
bool CUploaderTreeView::IsTrashFull() const {
  if (!m_uploader) return false;
  const auto info = m_uploader->GetDiskInfo();
  if (!info) return false;
  const boost::optional<std::int64_t> size = info->trash_size();
  return size && *size > 0;
}

// ---- notifications ----------------------------------------------------------

void CUploaderTreeView::OnFolderTreeChanged(const DiskNodePtr& parent, const DiskNodeList& added,
                                            const DiskNodeList& removed, const DiskNodeList& changed) {
  if (!m_hWnd) return;
  // The quick access overlays are refreshed before the folder is looked up, because a pinned or
  // recent folder may be shown there even when its parent has no item in the disk branch.
  for (const DiskNodePtr& node : changed) {
    for (std::int32_t kind : {+TreeItemKind::PinnedFolder, +TreeItemKind::RecentFolder})
      if (HTREEITEM item = FindChildItem(m_quickAccessItem, node, kind)) SetItemOverlay(item, node);
  }
  HTREEITEM folder = FindItem(+TreeItemKind::DiskFolder, parent);
  if (!folder) return;
  // Taken before the selected folder's item goes, handed back once its successor is in.
  const TreeSelectionRestore restore = PreserveSelectionOnReplace(removed, added);
  for (const DiskNodePtr& node : removed)
    if (HTREEITEM item = FindChildItem(folder, node, +TreeItemKind::DiskFolder)) DeleteNodeItem(item);
  for (const DiskNodePtr& node : changed) UpdateNodeItem(folder, node);
  // Asked once for the parent: new folders have their own content requested only when the parent's
  // children are on view.
  const bool open = AreChildrenVisible(folder);
  Uploader::IDiskContent* content = m_uploader ? m_uploader->GetDiskContent() : nullptr;
  bool rebuild = false;
  // Listings come in the service's order: a node that does not order before the last
  // child is appended without walking the siblings.
  HTREEITEM last = nullptr;
  // Found after the removals and updates, which may have taken away or moved the last child.
  for (HTREEITEM child = GetChildItem(folder); child; child = GetNextSiblingItem(child)) last = child;
  for (const DiskNodePtr& node : InParentOrder(parent, added)) {
    if (!node || !node->data.isDirectory) continue;
    // TVI_LAST rather than the last child's handle: the control keeps its
    // last child at hand, while a handle has it walk the siblings from the
    // first on every insertion (ten thousand new folders took twice the
    // time of the bare inserts).
    HTREEITEM position = TVI_LAST;
    bool appended = true;
    const DiskNodePtr last_node = GetItemNode(last);
    // With A and C present and B and D added, B orders before C, so it is placed by a walk and C
    // stays last. D does not, so it is appended and becomes the new last item. A last child
    // without a node cannot be compared and forces the walk.
    if (last && (!last_node || Uploader::CompareNamesLogical(node->data, last_node->data))) {
      position = FindInsertPosition(folder, node);
      appended = false;
    }
    HTREEITEM item = InsertNodeItem(folder, +TreeItemKind::DiskFolder, node, position);
    if (!item) continue;
    if (appended) last = item;
    // A new node may arrive with folders already below it, and those get their items at once.
    AddChildFolders(item, node);
    const boost::optional<std::string> path = PathOrLog(node);
    if (!path) continue;
    if (open && content) content->RequestFolderContent(*path, false);
    // Quick access was waiting for this path. The rebuild is requested once for the whole batch,
    // and by a posted message, so it runs after this notification is over.
    if (m_pendingQuickAccessPaths.erase(*path) != 0) rebuild = true;
  }
  RestorePreservedSelection(restore);
  if (rebuild) PostMessage(RebuildQuickAccessMessage);
  ExpandRootOnce();
}

void CUploaderTreeView::OnPinnedItemsChanged() {
  ReloadQuickAccess();
  Invalidate();
}

void CUploaderTreeView::OnRecentItemsChanged() {
  ReloadQuickAccess();
  Invalidate();
}

// The batches are not read: UpdateTasksNode asks the manager for its current list and count. A
// bare state change does not alter the item.
void CUploaderTreeView::OnTasksAdded(TaskMap&) { UpdateTasksNode(); }
void CUploaderTreeView::OnTasksUpdated(TaskMap&) { UpdateTasksNode(); }
void CUploaderTreeView::OnTasksRemoved(TaskMap&) { UpdateTasksNode(); }
void CUploaderTreeView::OnTasksStateChanged(TaskMap&, std::int32_t) {}

void CUploaderTreeView::OnOverlayChanged(const DiskNodePtr& node, int state) { OnSyncOverlayChanged(node, state); }

// Uses the state the notification carries instead of asking the service again. The same folder may
// have up to three items, pinned, recent and in the disk branch, and each one found is updated.
void CUploaderTreeView::OnSyncOverlayChanged(const DiskNodePtr& node, int state) {
  if (!node || !node->data.isDirectory || !m_hWnd) return;
  const UINT bits = OverlayStateBits(GetOverlayImageIndex(state, node->data.isPublished));
  for (std::int32_t kind : {+TreeItemKind::PinnedFolder, +TreeItemKind::RecentFolder})
    if (HTREEITEM item = FindChildItem(m_quickAccessItem, node, kind)) SetItemState(item, bits, TVIS_OVERLAYMASK);
  if (HTREEITEM item = FindItem(+TreeItemKind::DiskFolder, node))
    if (item != m_diskRootItem) SetItemState(item, bits, TVIS_OVERLAYMASK);
}

// ---- messages ----------------------------------------------------------------

BOOL CUploaderTreeView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                             DWORD dwMsgMapID) {
  // TRUE ends a message with lResult, while FALSE passes it to the tree control's own procedure.
  // The helpers come before the switch, so a message they claim does not reach the cases below.
  if (dwMsgMapID != 0) return FALSE;
  BOOL handled = TRUE;
  // Explorer's context menu, while it is open, sees every message first (its owner-drawn items).
  if (CallChain(ShellContextMenu::ChainId, hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
  if (WTL::CThemeImpl<CUploaderTreeView>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
  if (WTL::CDoubleBufferImpl<CUploaderTreeView>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
  if (CInactiveMouseScroll<CUploaderTreeView>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
  if (Util::HandleMenuMessage(hWnd, uMsg, wParam, lParam, false, lResult)) return TRUE;
  switch (uMsg) {
    case WM_DESTROY:
      // The control frees its own items after this.
      OnDestroy();
      return FALSE;
    // The pin badges sit at the right end of their rows, so a new width moves them and the whole
    // window is repainted.
    case WM_SIZE:
      ::InvalidateRect(hWnd, nullptr, TRUE);
      return FALSE;
    case WM_KILLFOCUS:
      return FALSE;
    case WM_CONTEXTMENU:
      lResult = OnContextMenu();
      return TRUE;
    case RebuildQuickAccessMessage:
      ReloadQuickAccess();
      lResult = 0;
      return TRUE;
    case EnsureVisibleLaterMessage:
      // The handle is null if the item was deleted after the message was posted. It is cleared
      // after use, so further copies of the message do nothing.
      if (m_pendingEnsureVisible) EnsureVisible(m_pendingEnsureVisible);
      m_pendingEnsureVisible = nullptr;
      lResult = 0;
      return TRUE;
    case WM_COMMAND:
    case RoutedMessage::Command:
      lResult = OnCommandMessage(uMsg, wParam, handled);
      return handled;
    case RoutedMessage::CommandState:
      lResult = OnCommandState(wParam, lParam, handled);
      return handled;
    case RoutedMessage::Request:
      lResult = OnContextSubmenu(wParam, lParam, handled);
      return handled;
    // The control's own notifications, which go to the parent and are reflected back to this
    // window. The plain WM_NOTIFY below comes from child windows such as the tool tip.
    case OCM__BASE + WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!header) return FALSE;
      if (header->code == TVN_BEGINDRAGW || header->code == TVN_BEGINRDRAGW) {
        lResult = OnBeginDrag(*reinterpret_cast<const NMTREEVIEWW*>(lParam));
        return TRUE;
      }
      if (header->code == TVN_ITEMEXPANDEDW) {
        lResult = OnItemExpanded(*reinterpret_cast<const NMTREEVIEWW*>(lParam));
        return TRUE;
      }
      lResult = OnNotify(header, handled);
      return handled;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!header || header->code != TTN_GETDISPINFOW) return FALSE;
      lResult = OnToolTipText(handled);
      return handled;
    }
    default:
      break;
  }
  return FALSE;
}

// Takes the view out of drag and drop and the services' lists, then forgets all records and
// handles, which become invalid when the control frees its items. The destructor may follow and
// finds m_listening cleared.
LRESULT CUploaderTreeView::OnDestroy() {
  Revoke();
  if (m_listening) Unsubscribe();
  m_items.clear();
  m_selectedData.reset();
  m_tasksItem = m_quickAccessItem = m_diskRootItem = m_trashItem = m_contextItem = nullptr;
  m_pendingEnsureVisible = m_previousSelection = nullptr;
  return 0;
}

LRESULT CUploaderTreeView::OnToolTipText(BOOL& handled) {
  HWND focus = ::GetFocus();
  // With the focus in the same top-level window the message goes on to the control, which supplies
  // the text. Otherwise it counts as handled with no text filled in, so no tip shows.
  if (focus && ::GetAncestor(focus, GA_ROOT) == ::GetAncestor(m_hWnd, GA_ROOT)) {
    handled = FALSE;
    return 0;
  }
  return 0;
}

LRESULT CUploaderTreeView::OnBeginDrag(const NMTREEVIEWW& info) {
  TelemetryManager::CountEvent(20106);
  TelemetryManager::CountEvent(20107);
  HTREEITEM item = info.itemNew.hItem;
  // The fixed items cannot be dragged. The quick access item is not listed but is stopped just
  // below, as its record has no node.
  if (!item || item == m_tasksItem || item == m_diskRootItem || item == m_trashItem) return 0;
  const DiskNodePtr node = GetItemNode(item);
  if (!node) return 0;
  LogWithPath("DnD Begin ", DescribeNode(node));
  DragDrop::StartDrag(m_hWnd, {node->data});
  return 0;
}

LRESULT CUploaderTreeView::OnItemExpanded(const NMTREEVIEWW& info) {
  HTREEITEM item = info.itemNew.hItem;
  bool in_disk = false;
  // Looks for the disk root among the item and its ancestors, so opening the root itself counts
  // too, while quick access folders do not.
  for (HTREEITEM at = item; at; at = GetParentItem(at)) {
    if (at == m_diskRootItem) {
      in_disk = true;
      break;
    }
  }
  if (in_disk) {
    const bool expanded = (info.itemNew.state & (TVIS_EXPANDED | TVIS_EXPANDPARTIAL)) != 0;
    LogWithPath(expanded ? "Expanded " : "Collapsed ", DescribeNode(GetItemNode(item)));
    if (expanded) {
      OnFolderExpanded(item);
      WatchExpandedFolders(item);
    } else {
      OnFolderCollapsed(item);
    }
  }
  ReportQuickAccessOpen();
  return 0;
}

LRESULT CUploaderTreeView::OnNotify(NMHDR* header, BOOL& handled) {
  switch (header->code) {
    case TVN_BEGINLABELEDITW: {
      const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(header);
      const DiskNodePtr node = GetItemNode(info->item.hItem);
      // The placeholder is the node of a folder still being named, so its label can be edited
      // without the check for renaming.
      if (node && node == m_placeholder) return FALSE;
      return CanRename(info->item.hItem) ? FALSE : TRUE;
    }
    case TVN_ENDLABELEDITW: {
      // Handling the end of an edit may bring another end notification before it returns. The flag
      // turns that one away, so the same name is not acted on twice.
      if (m_endingLabelEdit) return FALSE;
      // Resets the flag on every way out of the case. The assignment in the initializer yields the
      // member itself, so the reference is bound to m_endingLabelEdit and not to a copy.
      struct Ending {
        bool& flag;
        ~Ending() { flag = false; }
      } ending{m_endingLabelEdit = true};
      const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(header);
      const DiskNodePtr node = GetItemNode(info->item.hItem);
      // The control passes a null text when the edit was cancelled, which becomes an empty string
      // here. An ordinary folder is then left as it is.
      const std::wstring typed = info->item.pszText ? info->item.pszText : L"";
      if (node && node == m_placeholder) {
        // Cleared before the folder is requested, while the local node pointer keeps the object
        // alive for the call.
        m_placeholder.reset();
        if (m_uploader) {
          if (auto* tasks = m_uploader->GetTaskManager())
            tasks->CreateFolder(node, sarvel::core::detail::wide_to_utf8(typed));
        }
      } else if (!typed.empty()) {
        RenameItem(info->item.hItem, typed);
      }
      // FALSE refuses the control's own change of the label, so typed text does not stay in the
      // tree by itself.
      return FALSE;
    }
    case TVN_SELCHANGEDW: {
      const auto* info = reinterpret_cast<const NMTREEVIEWW*>(header);
      if (info->itemNew.hItem && info->itemNew.hItem == m_trashItem) {
        // The trash acts as a link and does not keep the selection, which returns to the item
        // before it. That handle is used only if it still has a record, as the item may be gone;
        // null clears the selection. The change made here sends its own notification, which then
        // reaches OnSelectionChanged.
        HTREEITEM back = info->itemOld.hItem && m_items.count(info->itemOld.hItem) ? info->itemOld.hItem : nullptr;
        Select(back, TVGN_CARET | TVSI_NOSINGLEEXPAND);
      } else {
        OnSelectionChanged();
      }
      return 0;
    }
    case NM_RCLICK:
      OnRightClick();
      // Consumed: the control sends no WM_CONTEXTMENU after it.
      return 1;
    case NM_CLICK: {
      HTREEITEM hit = HitTestItem();
      const std::int32_t kind = GetItemKind(hit);
      if (kind == +TreeItemKind::Trash) {
        WriteLog("Trash clicked");
        std::wstring link = Localization::GetStringUncached(30004);
        if (TreeExits().openWebPage)
          TreeExits().openWebPage(AddUserToWebUrl(link));
        else
          OpenWebPage(AddUserToWebUrl(link));
      } else if (SelectedItem() != hit) {
        handled = FALSE;
      }
      // Indexed by the item's kind: a click on the disk root, kind 5, counts event 20290. Kind 0,
      // which includes a click on empty space, counts nothing, and the bounds test must follow the
      // table's length of 8.
      static const int events[] = {0, 20292, 20414, 20415, 20416, 20290, 20291, 20293};
      if (kind > 0 && kind < 8) TelemetryManager::CountEvent(events[kind]);
      return 0;
    }
    default:
      handled = FALSE;
      return 0;
  }
}

HTREEITEM CUploaderTreeView::SelectedItem() const {
  return reinterpret_cast<HTREEITEM>(::SendMessageW(m_hWnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

// Uses the cursor's place at the time of the call, not a position from a message. Null means there
// is no item there.
HTREEITEM CUploaderTreeView::HitTestItem() const {
  TVHITTESTINFO hit = {};
  ::GetCursorPos(&hit.pt);
  ::ScreenToClient(m_hWnd, &hit.pt);
  return reinterpret_cast<HTREEITEM>(::SendMessageW(m_hWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

void CUploaderTreeView::OnRightClick() {
  HTREEITEM item = HitTestItem();
  if (!item) return;
  POINT screen = {};
  ::GetCursorPos(&screen);
  // The menu is for the item under the cursor, which need not be the selected one.
  ShowContextMenu(screen, item);
}

// Opens the menu for the selected item, beside its row: one small icon's width from the left and
// at half its height, so a row from 40 to 60 gives 50. The item is scrolled into view first, since
// one out of sight has no usable rectangle.
LRESULT CUploaderTreeView::OnContextMenu() {
  HTREEITEM item = SelectedItem();
  POINT point = {0, 0};
  if (item) {
    EnsureVisible(item);
    RECT rc = {};
    GetItemRect(item, &rc, FALSE);
    point.x = rc.left + ::GetSystemMetrics(SM_CXSMICON);
    point.y = (rc.top + rc.bottom) / 2;
    ClientToScreen(&point);
  }
  ShowContextMenu(point, item);
  return 0;
}

LRESULT CUploaderTreeView::OnContextSubmenu(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto* request = reinterpret_cast<ContextMenuRequest*>(wParam);
  auto* answer = reinterpret_cast<std::uint32_t*>(lParam);
  // An answer other than 0 means that somebody has already replied, so the request is passed on
  // untouched.
  if (!request || request->code != ContextSubmenuCode || !answer || *answer != 0) {
    handled = FALSE;
    return 0;
  }
  *answer = 1;
  m_contextItem = SelectedItem();
  Uploader::SelectionSyncState state;
  const DiskNodePtr node = GetItemNode(m_contextItem);
  if (node && m_uploader) {
    const boost::optional<std::string> path = node->data.GetPath();
    if (path) {
      if (auto* sync = m_uploader->GetSyncManager()) state = sync->GetSelectionState({*path}, true);
    }
  }
  HMENU built = BuildContextMenu(state, m_contextItem);
  InsertExpandCollapseItem(built, m_contextItem);
  HMENU held = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request->data1));
  // The request may bring a menu along. It is replaced by the new one and destroyed here, unless
  // both are the same handle or it is no longer a menu.
  if (held && held != built && ::IsMenu(held)) ::DestroyMenu(held);
  // The handle travels as 32 bits, which is enough on 64-bit Windows too, as menu handles have no
  // more significant bits than that.
  request->data1 = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(built));
  return 0;
}

bool CUploaderTreeView::IsLabelEditOpen() const { return m_hWnd && GetEditControl() != nullptr; }

// ---- painting -----------------------------------------------------------------

void CUploaderTreeView::DoPaint(HDC dc) {
  ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  // The badges go on top of what the control has just painted. With quick access closed its
  // children are not on screen and there is nothing to add.
  if (!m_quickAccessItem || !(GetItemState(m_quickAccessItem, TVIS_EXPANDED) & TVIS_EXPANDED)) return;
  // Opened once for all badges of this paint and closed after the loop. Null when theming is off,
  // which DrawPinBadge takes as the plain style.
  HTHEME theme = WTL::CTheme::IsThemingActive() ? ::OpenThemeData(m_hWnd, L"Explorer::Listview") : nullptr;
  for (HTREEITEM child = GetChildItem(m_quickAccessItem); child; child = GetNextSiblingItem(child))
    if (GetItemKind(child) == +TreeItemKind::PinnedFolder) DrawPinBadge(dc, child, theme);
  if (theme) ::CloseThemeData(theme);
}

void CUploaderTreeView::DrawPinBadge(HDC dc, HTREEITEM item, HTHEME theme) {
  RECT row = {};
  // FALSE asks for the whole row and not just the label, so the right edge is that of the row. The
  // call fails for an item that is not visible, and no badge is drawn.
  if (!GetItemRect(item, &row, FALSE)) return;
  const SIZE badge = {::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)};
  // A tenth of the icon's width as margin: with a 16 pixel icon it is 1 and the box is 18 wide,
  // with 32 it is 3 and the box is 38.
  const int m = badge.cx / 10;
  const Gdi::BitmapPtr picture = Gdi::LoadPngResourceBestFit(badge, 2000, 2006);
  if (!picture) return;
  RECT box = {row.right - 2 * m - badge.cx, row.top + 1, row.right, row.bottom - 1};
  const int saved = ::SaveDC(dc);
  ::IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
  const UINT state = GetItemState(item, TVIS_SELECTED | TVIS_DROPHILITED);
  const bool selected = (state & TVIS_SELECTED) != 0;
  const bool drop = (state & TVIS_DROPHILITED) != 0;
  const bool focused = ::GetFocus() == m_hWnd;
  int theme_state = 1;
  // A drop target is drawn as selected (3) with or without the focus. A selected row is 3 with the
  // focus and 5 without it, and other rows stay at 1.
  if (((selected || drop) && focused) || drop)
    theme_state = 3;
  else if (selected)
    theme_state = 5;
  if (!theme) {
    // Without a theme the badge takes the colour the control painted under it.
    const COLORREF under = ::GetPixel(dc, box.right - 1, box.top + 1);
    HBRUSH brush = ::CreateSolidBrush(under == CLR_INVALID ? ::GetSysColor(COLOR_WINDOW) : under);
    ::FillRect(dc, &box, brush);
    ::DeleteObject(brush);
  } else {
    // In high contrast a row selected without the focus is filled with the plain highlight colour
    // and gets no themed background. In normal colours the box is filled with the window colour,
    // and the themed state goes over it for states other than 1.
    HIGHCONTRASTW contrast = {sizeof contrast};
    const bool high = ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
                      (contrast.dwFlags & HCF_HIGHCONTRASTON);
    const int colour = high && theme_state == 5 ? COLOR_HIGHLIGHT : COLOR_WINDOW;
    HBRUSH brush = ::CreateSolidBrush(high ? ::GetThemeSysColor(theme, colour) : ::GetSysColor(COLOR_WINDOW));
    ::FillRect(dc, &box, brush);
    ::DeleteObject(brush);
    if ((high && theme_state == 3) || (!high && theme_state != 1))
      ::DrawThemeBackground(theme, dc, LVP_LISTITEM, theme_state, &box, nullptr);
  }
  Gdiplus::Graphics graphics(dc);
  const int x = box.left + m;
  // Centred in the row: a 20 pixel row and a 16 pixel badge leave 2 above and 2 below.
  const int y = row.top + (row.bottom - row.top - badge.cy) / 2;
  graphics.DrawImage(picture.get(), x, y, badge.cx, badge.cy);
  ::RestoreDC(dc, saved);
}
