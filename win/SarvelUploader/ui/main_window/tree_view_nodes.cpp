// The navigation tree's items as the cloud tree and the quick-access lists
// change: Quick access rebuilt in place, the Trash icon and the special
// folders, what a new selection shows and which folders are observed.
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include "core/util/quick_access_item.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"
#include "win/SarvelUploader/ui/main_window/selection_preserver.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_splitter_window.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Uploader::DiskNodePtr;
using Uploader::DiskNodeList;

// The first release that has Quick access; users updating from it or later are told once.
constexpr DWORD QuickAccessFirstVersion = 1400;
// Values of the DefaultSection setting. OfferQuickAccessNotice writes 1, but leaves the setting
// alone when it finds 2.
constexpr std::uint32_t DefaultSectionQuickAccess = 1;
constexpr std::uint32_t DefaultSectionChosenByUser = 2;

// A null item counts as collapsed, so callers can pass the result of a failed search directly.
bool IsExpandedItem(HWND tree, HTREEITEM item) {
  return item && (TreeView_GetItemState(tree, item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

}  // namespace

// Holds replaceable calls: when showQuickAccessWarning is set, it is used instead of the built-in
// dialog.
TreeViewExits& TreeExits();

// GetParent gives the owner for an owned top-level window, so the climb also passes from a popup
// to the window that owns it. A null window gives null.
HWND GetRootWindow(HWND window) {
  HWND root = window;
  for (HWND parent = window ? ::GetParent(root) : nullptr; parent; parent = ::GetParent(root)) root = parent;
  return root;
}

// ---- items of changed nodes ---------------------------------------------------

void CUploaderTreeView::UpdateNodeItem(HTREEITEM parent, const DiskNodePtr& node) {
  // Only an item already in the tree is updated; a node without one below this parent is left to
  // whoever inserts items.
  HTREEITEM item = FindChildItem(parent, node, +TreeItemKind::DiskFolder);
  if (!item) return;
  const HTREEITEM position = FindInsertPosition(parent, node);
  const HTREEITEM previous = GetPrevSiblingItem(item);
  // The position names the item to insert after, so three answers mean that the item stays:
  // itself, its previous sibling, or TVI_FIRST when it has none before it. With A, B, C in the
  // tree, A as the answer for B keeps it, while C moves it to the end.
  if (position == item || position == previous || (position == TVI_FIRST && !previous)) {
    RefreshItemLook(item, node);
  } else {
    // Noted before the deletion, which would move the caret to another item.
    const bool was_selected = GetSelectedNode() == node;
    const std::int32_t kind = GetItemKind(item);
    DeleteNodeItem(item);
    // The position is asked for again because the list no longer holds the deleted item.
    HTREEITEM moved = InsertNodeItem(parent, kind, node, FindInsertPosition(parent, node));
    // Deleting a tree item takes everything below it along, so the child folders are added anew.
    AddChildFolders(moved, node);
    if (was_selected && moved) SelectItem(moved);
  }
  if (GetSelectedNode() == node) ShowSelectionInContent();
}

// Finds the node that takes the selected one's place when a listing replaces nodes. The selected
// node is matched by identity in removed, its successor by display name in added: if the selected
// "Docs" goes and a new "Docs" comes, the record names the new one. Otherwise the record stays
// empty. RestorePreservedSelection uses it once the new node can be selected.
TreeSelectionRestore CUploaderTreeView::PreserveSelectionOnReplace(const DiskNodeList& removed,
                                                                   const DiskNodeList& added) {
  TreeSelectionRestore record;
  const DiskNodePtr selected = GetSelectedNode();
  if (!selected || std::find(removed.begin(), removed.end(), selected) == removed.end()) return record;
  const auto successor = std::find_if(added.begin(), added.end(), [&selected](const DiskNodePtr& node) {
    return node && node->data.displayName == selected->data.displayName;
  });
  if (successor == added.end()) return record;
  record.node = *successor;
  record.preserver = CSelectionPreserver::Create(m_splitter);
  // The items selected in the files view are remembered as well, since that view is about to show
  // another node.
  if (record.preserver && m_splitter) {
    if (CUploaderFilesViewBase* view = m_splitter->GetShownFilesViewForPreserver())
      record.preserver->RememberItems(view->GetSelectedNodes());
  }
  return record;
}

// The second half of PreserveSelectionOnReplace. An empty record changes nothing, and a preserver
// that remembers no names is not handed over.
void CUploaderTreeView::RestorePreservedSelection(const TreeSelectionRestore& record) {
  if (record.node) SelectNode(record.node);
  // Handed over after the selection: the selection handler drops what is pending.
  if (!record.preserver || record.preserver->GetNames().empty() || !m_splitter) return;
  // A preserver still waiting from an earlier replacement is taken out and cleared, so that only
  // the new one can act.
  if (const std::shared_ptr<CSelectionPreserver> previous = m_splitter->TakePendingSelectionPreserver())
    previous->Clear();
  m_splitter->SetPendingSelectionPreserver(record.preserver);
}

// ---- Quick access, Trash and the special folders --------------------------------

void CUploaderTreeView::ReloadQuickAccess() {
  // Walks the wanted entries and the existing children side by side. The cursor is the next old
  // item to compare, and after is the last item in its final place. With A, B, C shown and A, C
  // wanted, A is kept, a new C is inserted after A, and the old B and C are left at the cursor for
  // the loop that deletes the rest.
  if (!m_quickAccessItem || !m_uploader) return;
  Uploader::IQuickAccessItemsManager* quick = m_uploader->GetQuickAccessItemsManager();
  Uploader::IDiskContent* content = m_uploader->GetDiskContent();
  if (!quick || !content) return;
  std::vector<std::pair<Uploader::QuickAccessItemPtr, bool>> entries;
  // Pinned entries come first and recent ones after them; the flag records which list an entry
  // came from.
  for (const auto& item : quick->GetPinnedItems()) entries.emplace_back(item, true);
  for (const auto& item : quick->GetRecentItems(true)) entries.emplace_back(item, false);

  // While this is set, OnSelectionChanged returns at once, so the caret can move during the
  // rebuild without switching the view. The former value is restored at the end, which keeps a
  // caller's own suppression in force.
  const bool suppressed = m_selectionSuppressed;
  m_selectionSuppressed = true;
  // Items that still match their entry stay, so a rebuild neither flickers nor loses the selection.
  HTREEITEM cursor = GetChildItem(m_quickAccessItem);
  HTREEITEM after = TVI_FIRST;
  for (const auto& entry : entries) {
    if (!entry.first) continue;
    const std::string& path = entry.first->path;
    const DiskNodePtr node = content->FindNode(path);
    if (!node) {
      // The cloud tree does not know this path yet. It is noted as pending and its parent's
      // listing is requested; the cursor stays, so the same old item is compared with the next
      // entry.
      m_pendingQuickAccessPaths.insert(path);
      content->RequestFolderContent(PathUtils::GetCloudParent(path), false);
      continue;
    }
    const std::int32_t wanted = entry.second ? +TreeItemKind::PinnedFolder : +TreeItemKind::RecentFolder;
    const ItemDataPtr data = GetItemData(cursor);
    bool keep = false;
    if (data && +data->kind == wanted && data->node) {
      const boost::optional<std::string> item_path = data->node->data.GetPath();
      const auto& info = entry.first->info;
      // Kind and path must agree, and so must folder or file when the entry carries info: type 1
      // has to go with a directory. A folder replaced by a file at the same path thus gets a new
      // item.
      keep = item_path && *item_path == path && (!info || (info->type == 1) == data->node->data.isDirectory);
    }
    if (keep) {
      RefreshItemLook(cursor, data->node);
      after = cursor;
    } else {
      HTREEITEM inserted = InsertNodeItem(m_quickAccessItem, wanted, node, after);
      if (!inserted) continue;
      after = inserted;
    }
    // After an insertion this is the same old item as before, because the new one was placed in
    // front of it.
    cursor = GetNextSiblingItem(after);
  }

  const HTREEITEM selected = SelectedItem();
  ItemDataPtr deleted_selection;
  bool selection_moved = false;
  // Everything from the cursor on matched no entry and is deleted. The next sibling is read first,
  // since a deleted item can no longer be asked for it.
  while (cursor) {
    HTREEITEM next = GetNextSiblingItem(cursor);
    if (cursor == selected) {
      // The caret moves to the item above before the deletion, so the control does not choose a
      // new one itself. The item's data is kept to look for its node afterwards.
      if (HTREEITEM previous = GetPrevSiblingItem(cursor)) SelectItem(previous);
      deleted_selection = GetItemData(cursor);
      selection_moved = true;
    }
    DeleteNodeItem(cursor);
    cursor = next;
  }
  // The node may have a new item by now, for example when a recent folder was pinned, and the
  // selection should follow it there.
  if (deleted_selection && deleted_selection->node) SelectQuickAccessNode(deleted_selection->node);
  m_selectionSuppressed = suppressed;
  // Called once and only after the suppression is restored, because the notices sent during the
  // rebuild were dropped.
  if (selection_moved) OnSelectionChanged();

  // Runs once, at the first fill: an item without children cannot be expanded, so the stored state
  // has to wait until there are some. Later rebuilds leave the expansion to the user.
  if (!m_quickAccessFilled && GetChildItem(m_quickAccessItem)) {
    m_quickAccessFilled = true;
    Uploader::CUploaderDisplayInfoHolder* holder = m_owner ? m_owner->GetDisplayInfoHolder() : nullptr;
    const Uploader::CUploaderDisplayInfo* info = holder ? holder->Get() : nullptr;
    // The main window stores the Quick access root's expansion in this field.
    if (info && info->mainWindow.diskTreeExpanded) Expand(m_quickAccessItem, TVE_EXPAND);
  }
}

// The Trash picture depends on whether it is full, and the same image serves the selected and the
// unselected state. The special folders directly below the disk root go through UpdateNodeItem,
// which also moves an item that is out of order.
void CUploaderTreeView::RefreshTrashItem() {
  if (m_trashItem) {
    const int image = GetNodeListIndexOf(IsTrashFull() ? 255 : 254);
    SetItemImage(m_trashItem, image, image);
  }
  if (m_rootNode && m_diskRootItem) {
    // A copy: moving an item may reach the services, which may change the children meanwhile.
    const auto children = m_rootNode->children;
    for (const DiskNodePtr& child : children)
      if (child && child->data.specialKind != 0) UpdateNodeItem(m_diskRootItem, child);
  }
  if (m_owner) m_owner->UpdateTitleAndIcon();
}

// ---- the selection ------------------------------------------------------------

void CUploaderTreeView::OnSelectionChanged() {
  // ReloadQuickAccess relies on this exit and calls the method itself when it is done.
  if (m_selectionSuppressed) return;
  // A new selection restores nothing that was left for the previous one.
  const std::shared_ptr<CSelectionPreserver> pending = CSelectionPreserver::TakePending(m_splitter);
  if (pending) pending->Clear();

  HTREEITEM caret = SelectedItem();
  const ItemDataPtr data = GetItemData(caret);
  // Kind and node decide, not the item handle, so an item rebuilt for the same node does not load
  // its content again. The same folder picked under another kind, say pinned instead of recent, is
  // a new selection.
  const bool same = data == m_selectedData ||
                    (data && m_selectedData && data->kind == m_selectedData->kind && data->node == m_selectedData->node);
  if (!same) {
    const DiskNodePtr old_node = m_selectedData ? m_selectedData->node : nullptr;
    // Changed before ShowSelectionInContent, which reads the selection from this field. The old
    // node had to be taken out first.
    m_selectedData = data;
    boost::optional<std::string> old_path;
    if (old_node) {
      // An expanded folder stays observed for its children's overlays.
      HTREEITEM old_item = FindItem(+TreeItemKind::DiskFolder, old_node);
      // An item that is not found counts as collapsed, so its folder is then given up as well.
      if (!IsExpandedItem(m_hWnd, old_item)) old_path = old_node->data.GetPath();
    }
    const DiskNodePtr node = data ? data->node : nullptr;
    const boost::optional<std::string> path = node ? PathOrLog(node) : boost::none;
    if (path)
      LogWithPath("Select ", *path);
    else
      WriteLog(std::string("Select ") + TreeItemKindName(data ? +data->kind : 0));
    if (m_splitter) m_splitter->ShowViewForSelection();
    ShowSelectionInContent();
    if (path && m_uploader) {
      if (auto* content = m_uploader->GetDiskContent()) content->RequestFolderContent(*path, true);
    }
    // The new folder starts being observed and the old one stops in a single call. Either may be
    // none, as when the selection goes from a folder to Trash.
    if (m_uploader && m_owner) m_uploader->UpdateWindowOverlayFolder(m_owner, path, old_path);
  }
  // Also done when the selection counts as the same, since the handle can be a new one after a
  // rebuild.
  m_contextItem = caret;
  ReportQuickAccessOpen();
  if (caret && caret == m_quickAccessItem) OfferQuickAccessNotice();
}

void CUploaderTreeView::ShowSelectionInContent() {
  if (!m_owner || !m_selectedData) return;
  const DiskNodePtr& node = m_selectedData->node;
  // Each of the window's operations records its history step and ends with the title and icon.
  switch (m_selectedData->kind) {
    case TreeItemKind::Tasks: m_owner->ShowTasks(); break;
    case TreeItemKind::Favorites: m_owner->ShowQuickAccess(); break;
    case TreeItemKind::PinnedFolder:
    // The kind is passed along because a pinned and a recent item can stand for the same node.
    case TreeItemKind::RecentFolder: m_owner->ShowQuickAccessFolder(node, +m_selectedData->kind); break;
    case TreeItemKind::DiskRoot:
    case TreeItemKind::DiskFolder: m_owner->ShowFolder(node); break;
    case TreeItemKind::Trash: m_owner->ShowTrash(); break;
    default: break;
  }
}

// Tells an updating user once that the default section has become Quick access. The setting read
// first keeps it from happening again, and it is stored even when the section stays as the user
// chose it.
void CUploaderTreeView::OfferQuickAccessNotice() {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (settings.General.ForbidQuickAccessWarning.Get()) return;
  DWORD previous = 0;
  // The user's key is read first and the machine's only if that fails. With neither value there is
  // no update to speak of, and nothing is stored.
  if (!Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::InstallerKey, L"PrevVersion", previous) &&
      !Util::ReadRegistryDword(HKEY_LOCAL_MACHINE, AppRegistry::InstallerKey, L"PrevVersion", previous))
    return;
  // A previous version of 1399 ends here, while 1400 goes on.
  if (previous < QuickAccessFirstVersion) return;
  settings.General.ForbidQuickAccessWarning.Assign(true);
  if (settings.General.DefaultSection.Get() != DefaultSectionChosenByUser) {
    settings.General.DefaultSection.Assign(DefaultSectionQuickAccess);
    const HWND owner = GetRootWindow(m_hWnd);
    // The queued call gets its own copies of the window handle and the text, so it does not use
    // this object when it runs.
    const std::wstring caller = sarvel::core::detail::utf8_to_wide(m_logPrefix);
    // Queued: the notice is modal and opens after the selection has been handled.
    GUIThreadInvoker::Post(
        [owner, caller] {
          if (TreeExits().showQuickAccessWarning)
            TreeExits().showQuickAccessWarning(owner, caller);
          else
            MessageDialogs::ShowQuickAccessWarning(owner, caller);
        },
        std::string());
  }
  settings.Save();
}

// Quick access counts as visible when its root is selected or expanded. The uploader hears only of
// changes, so this can be called after every selection.
void CUploaderTreeView::ReportQuickAccessOpen() {
  if (!m_quickAccessItem) return;
  const bool visible = SelectedItem() == m_quickAccessItem || IsExpandedItem(m_hWnd, m_quickAccessItem);
  if (visible == m_quickAccessVisible) return;
  m_quickAccessVisible = visible;
  if (m_uploader && m_owner) m_uploader->SetWindowOverlayClient(m_owner, visible);
}

// ---- expanded folders -----------------------------------------------------------

std::vector<std::pair<std::string, HTREEITEM>> CUploaderTreeView::CollectChildPaths(HTREEITEM item,
                                                                                    bool expanded_only) const {
  // The item itself is not listed, and its direct children are walked even if it is collapsed;
  // below them only expanded items are entered. With A expanded over A1 and A2, and B collapsed,
  // the result is A, A1, A2, B, or just A when expanded_only is set.
  std::vector<std::pair<std::string, HTREEITEM>> found;
  // Its own stack, in the order of a walk that lists a child before what lies below it.
  std::vector<HTREEITEM> pending;
  auto push_children = [this, &pending](HTREEITEM parent) {
    const std::size_t first = pending.size();
    for (HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) pending.push_back(child);
    // Only the children just added are reversed, so the first of them is popped next and the
    // siblings of earlier levels wait beneath.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  push_children(item);
  while (!pending.empty()) {
    HTREEITEM child = pending.back();
    pending.pop_back();
    const bool expanded = IsExpandedItem(m_hWnd, child);
    // A path costs a walk to the root: only the children taken pay it.
    const DiskNodePtr node = expanded_only && !expanded ? nullptr : GetItemNode(child);
    if (node) {
      if (const boost::optional<std::string> path = PathOrLog(node)) found.emplace_back(*path, child);
    }
    // An expanded child is entered even if it gave no path of its own.
    if (expanded) push_children(child);
  }
  return found;
}

void CUploaderTreeView::OnFolderExpanded(HTREEITEM item) {
  const DiskNodePtr node = GetItemNode(item);
  if (!node || !m_uploader) return;
  Uploader::IDiskContent* content = m_uploader->GetDiskContent();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!content || !path) return;
  const DiskNodePtr selected = GetSelectedNode();
  // The second argument says whether the folder is the selected one; the loop below passes the
  // same for each child by comparing paths.
  content->RequestFolderContent(*path, node == selected);
  const boost::optional<std::string> selected_path = selected ? selected->data.GetPath() : boost::none;
  // The children's listings show which of them have folders of their own.
  for (const auto& entry : CollectChildPaths(item, false))
    content->RequestFolderContent(entry.first, selected_path && entry.first == *selected_path);
}

// Starts observing the folder and each expanded folder reached below it; passing none as the old
// path gives up nothing. The overlays are then set on all children listed, collapsed ones
// included, and this part needs no owner window.
void CUploaderTreeView::WatchExpandedFolders(HTREEITEM item) {
  const DiskNodePtr node = GetItemNode(item);
  if (!node || !m_uploader) return;
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  if (m_owner) {
    m_uploader->UpdateWindowOverlayFolder(m_owner, *path, boost::none);
    for (const auto& entry : CollectChildPaths(item, true))
      m_uploader->UpdateWindowOverlayFolder(m_owner, entry.first, boost::none);
  }
  for (const auto& entry : CollectChildPaths(item, false)) {
    const DiskNodePtr child = GetItemNode(entry.second);
    // A node whose parent is gone has left the cloud tree, so its item gets no overlay.
    if (child && child->parent.lock()) SetItemOverlay(entry.second, child);
  }
}

// The reverse of WatchExpandedFolders: each path is passed as the old one with none as the new.
void CUploaderTreeView::OnFolderCollapsed(HTREEITEM item) {
  const DiskNodePtr node = GetItemNode(item);
  if (!node || !m_uploader || !m_owner) return;
  // The selected folder stays observed although it is collapsed, because the content still shows
  // it.
  if (node != GetSelectedNode()) {
    if (const boost::optional<std::string> path = node->data.GetPath())
      m_uploader->UpdateWindowOverlayFolder(m_owner, boost::none, *path);
  }
  // Folders below keep their own expanded state when one above them is collapsed, so the walk
  // still finds those that were observed.
  for (const auto& entry : CollectChildPaths(item, true))
    m_uploader->UpdateWindowOverlayFolder(m_owner, boost::none, entry.first);
}
