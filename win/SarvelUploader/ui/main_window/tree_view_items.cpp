// What the user does with one item of the navigation tree: rename it in
// place, open its context menu (Explorer's for a folder with a local copy,
// else the program's for the item's kind) and drop onto it.
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/startup/shell_context_menu.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <vector>

namespace {

using Uploader::DiskNodePtr;
namespace TreeCmd = MainWindowCommand;

std::string ItemQuoted(const std::string& text) { return "\"" + text + "\""; }

// The telemetry event of a context menu opened on an item of the kind; 0 for none.
int ContextMenuEventOf(std::int32_t kind) {
  // The kinds without an event fall to the default, and the 0 makes the caller's if skip the
  // count, so 0 must not be used as the number of a real event.
  switch (kind) {
    case 2: return 20424;
    case 3: return 20417;
    case 4: return 20418;
    case 5: return 20298;
    case 6: return 20299;
    default: return 0;
  }
}

}  // namespace

// ---- rename -----------------------------------------------------------------------

bool CUploaderTreeView::RenameItem(HTREEITEM item, const std::wstring& name) {
  // An item without a node, or a node whose path can no longer be built, ends here before the
  // rename is logged and before a task is asked for.
  const DiskNodePtr node = GetItemNode(item);
  if (!node) return false;
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return false;
  const std::string utf8 = sarvel::core::detail::wide_to_utf8(name);
  WriteLog("Rename " + ItemQuoted(*path) + " to " + ItemQuoted(utf8));
  // The task manager refuses a name with "/" with its own message.
  if (m_uploader) {
    // The task is named by the full old path and the bare new name, both as UTF-8. Without a task
    // manager the request ends with the log line above.
    if (auto* tasks = m_uploader->GetTaskManager()) tasks->RenameItem(*path, utf8);
  }
  // The label shows the new name when the cloud tree reports it, never the typed text.
  return false;
}

// The tree's own conditions come first: the item has a node and the account is online and signed
// in. The task manager then has the last word on the node itself, and without one the answer is
// no.
bool CUploaderTreeView::CanRename(HTREEITEM item) const {
  const DiskNodePtr node = GetItemNode(item);
  if (!node || !m_uploader || !IsOnlineAndSignedIn()) return false;
  Uploader::ITaskManager* tasks = m_uploader->GetTaskManager();
  return tasks && tasks->CanRenameNode(node);
}

// ---- context menus ------------------------------------------------------------------

void CUploaderTreeView::ShowContextMenu(POINT screen, HTREEITEM item) {
  if (!item) return;
  const std::int32_t kind = GetItemKind(item);
  if (const int event = ContextMenuEventOf(kind)) TelemetryManager::CountEvent(event);
  // Passed to whichever menu opens. Without a path or a sync manager it keeps its initial value,
  // and state_known stays false so that this value never picks Explorer's menu.
  Uploader::SelectionSyncState state;
  bool state_known = false;
  const DiskNodePtr node = GetItemNode(item);
  boost::optional<std::string> path;
  if (node && m_uploader) {
    path = Uploader::GetNodePath(node);
    if (path) {
      if (auto* sync = m_uploader->GetSyncManager()) {
        state = sync->GetSelectionState({*path}, true);
        state_known = true;
      }
    }
  }
  // Set before either menu is built or tracked, because commands find their target through this
  // field rather than through an argument.
  m_contextItem = item;
  const bool local_copy = state_known && state.allUnsyncedWithLocalCopy;
  // The path is tested for presence, not for text: the disk root's empty path passes. When
  // ShowShellContextMenu returns false it has shown nothing, so the program's menu opens in its
  // place and the user never gets two.
  if (!(node && path && local_copy && ShowShellContextMenu(screen, item, *path, state)))
    ShowProgramContextMenu(screen, item, path, state);
}

// Returns false only when Build fails, and true once the menu was tracked, even if the user
// dismissed it. The item must have a node, since it is dereferenced here without a test; the
// caller has checked that.
bool CUploaderTreeView::ShowShellContextMenu(POINT screen, HTREEITEM item, const std::string& path,
                                             const Uploader::SelectionSyncState& state) {
  const DiskNodePtr node = GetItemNode(item);
  const std::int32_t kind = GetItemKind(item);
  const bool quick_access = IsQuickAccessKind(kind);
  // Explorer's owner-drawn items reach the wrapper through the tree's dynamic chain while it lives.
  ShellContextMenu menu(this);
  const std::vector<Uploader::CDiskNodeData> nodes{node->data};
  // The last argument is true for the disk root, whose path is empty, and for the items below
  // Quick access.
  if (!menu.Build(m_hWnd, m_uploader, nodes, path.empty() || quick_access)) return false;
  HMENU popup = menu.GetMenu();
  LogWithPath("show ShellContextMenu for ", path);
  // Done before the pin entry is placed, because the search further down looks for OpenInNewWindow
  // to find its position.
  menu.ReplaceVerb(L"open", TreeCmd::OpenInNewWindow, 31363);
  if (!path.empty()) {
    Uploader::IQuickAccessItemsManager* quick = m_uploader ? m_uploader->GetQuickAccessItemsManager() : nullptr;
    // Without a quick-access manager the folder counts as not pinned, so the menu offers to pin
    // it.
    const bool pinned = quick && quick->IsPinned(path);
    const UINT pin = pinned ? TreeCmd::UnpinFromQuickAccess : TreeCmd::PinToQuickAccess;
    const int pin_text = pinned ? 31378 : 31377;
    if (!menu.ReplaceVerb(L"pintohome", pin, pin_text)) {
      // Reached when Explorer's menu had no pintohome verb to replace. The entry then goes right
      // below the open command: with that at position 0, it is inserted at 1.
      const int open = Util::FindMenuCommand(popup, TreeCmd::OpenInNewWindow);
      InsertCommandWithIcon(popup, static_cast<UINT>(open + 1), pin, pin_text, true);
    }
  } else {
    // The disk root is offered no pin entry, so Explorer's verb goes too. In its place the root
    // gets the switch for new items, which exists as two commands, and rootSynced chooses between
    // them.
    menu.RemoveVerb(L"pintohome");
    const UINT online = state.rootSynced ? TreeCmd::NewItemsOnlineOnlyUnchecked : TreeCmd::NewItemsOnlineOnlyChecked;
    const int keep = Util::FindMenuCommand(popup, TreeCmd::KeepOnlineOnly);
    // Below KeepOnlineOnly if the menu has it, else at the end: found at 3 gives 4, while a menu
    // of 9 entries without it gives 9, the position after the last.
    const UINT at = keep >= 0 ? static_cast<UINT>(keep + 1) : static_cast<UINT>(::GetMenuItemCount(popup));
    InsertCommandWithIcon(popup, at, online, 31631, true);
  }
  if (!quick_access) {
    // Looked up only now, after the insertions above, which may have moved the entry. Both calls
    // below use this one index, so their order decides which of the two new entries stands above
    // the other.
    const int properties = menu.FindVerb(L"properties");
    if (properties >= 0) {
      InsertCommandWithIcon(popup, static_cast<UINT>(properties), TreeCmd::CreateFolder, 31371, false);
      Util::InsertMenuSeparator(popup, static_cast<UINT>(properties), false);
    }
  }
  Util::CleanUpMenu(popup);
  // Inserted last because it takes positions 0 and 1 and would shift the indexes worked out above.
  InsertExpandCollapseItem(popup, item);
  bool chosen = false;
  menu.Track(screen, &chosen);
  if (chosen) TelemetryManager::CountEvent(20343);
  // The chosen command may have closed the window, so the tree is asked for its caret only while
  // the window exists.
  if (::IsWindow(m_hWnd)) m_contextItem = SelectedItem();
  return true;
}

// Builds, tracks and destroys the program's own menu. The chosen command is sent from here and not
// by the menu, which keeps the context item on the clicked item until the command has run.
void CUploaderTreeView::ShowProgramContextMenu(POINT screen, HTREEITEM item, const boost::optional<std::string>& path,
                                               const Uploader::SelectionSyncState& state) {
  if (path)
    LogWithPath("show ContextMenu for ", *path);
  else
    WriteLog(std::string("show ContextMenu for ") + TreeItemKindName(GetItemKind(item)));
  // Without a menu the context item stays on the clicked item until the next selection or menu.
  HMENU menu = BuildContextMenu(state, item);
  if (!menu) return;
  InsertExpandCollapseItem(menu, item);
  ::SetForegroundWindow(m_hWnd);
  screen.x = ClampXToNearestMonitor(screen);
  // With TPM_RETURNCMD the call returns the command's identifier instead of posting WM_COMMAND. It
  // is 0 when the menu was dismissed or could not be shown.
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, screen.x, screen.y, 0, m_hWnd, nullptr));
  // Tracked without notices, so no WM_UNINITMENUPOPUP releases the item pictures.
  Util::ReleaseMenuPictures(menu);
  ::DestroyMenu(menu);
  // Sent before the context item goes back to the caret: the command acts on the clicked item.
  if (chosen != 0) {
    // SendMessage returns only after the handler has finished; a posted message would run after
    // the context item had changed below.
    SendMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    TelemetryManager::CountEvent(20342);
  }
  if (::IsWindow(m_hWnd)) m_contextItem = SelectedItem();
}

// Puts the command at the top as the default entry, with a separator below it. Items without
// children get neither. Both callers add it to a finished menu, so it does not pass through the
// graying in BuildContextMenu.
void CUploaderTreeView::InsertExpandCollapseItem(HMENU popup, HTREEITEM item) {
  if (!popup || !item || !ItemHasChildren(item)) return;
  const bool expanded = (GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  const UINT id = expanded ? TreeCmd::Collapse : TreeCmd::Expand;
  const std::wstring text = Localization::GetString(expanded ? 31362 : 31365);
  ::InsertMenuW(popup, 0, MF_BYPOSITION | MF_STRING, id, text.c_str());
  ::InsertMenuW(popup, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  ::SetMenuDefaultItem(popup, 0, TRUE);
}

// The caller owns the returned menu and must destroy it. Null means that the kind has no menu or
// that none could be built for the item.
HMENU CUploaderTreeView::BuildContextMenu(const Uploader::SelectionSyncState& state, HTREEITEM item) {
  const std::int32_t kind = GetItemKind(item);
  HMENU menu = nullptr;
  switch (kind) {
    case +TreeItemKind::Tasks:
      menu = ::CreatePopupMenu();
      Util::AppendMenuString(menu, TreeCmd::OpenInNewWindow, 31363);
      Util::AppendMenuString(menu, TreeCmd::StopAllTasks, 31376);
      Util::AppendMenuString(menu, TreeCmd::StartAllTasks, 31375);
      break;
    case +TreeItemKind::Favorites:
      menu = ::CreatePopupMenu();
      Util::AppendMenuString(menu, TreeCmd::OpenInNewWindow, 31363);
      break;
    case +TreeItemKind::PinnedFolder:
    case +TreeItemKind::RecentFolder:
    case +TreeItemKind::DiskRoot:
    case +TreeItemKind::DiskFolder:
      // None for a node that has left the tree (its line is logged).
      if (const DiskNodePtr node = GetItemNode(item))
        menu = BuildTreeNodeMenu(node, IsQuickAccessKind(kind), false, state.rootSynced);
      break;
    case +TreeItemKind::Trash:
      menu = ::CreatePopupMenu();
      Util::AppendMenuString(menu, TreeCmd::EmptyTrash, 31361);
      break;
    default:
      break;
  }
  if (!menu) return nullptr;
  // Unavailable entries are shown grayed; the tree's own answers decide.
  const HTREEITEM saved = m_contextItem;
  // IsCommandAvailable is given just a command, so the item it is asked about is put into
  // m_contextItem for the loop and the former one is restored afterwards.
  m_contextItem = item;
  const int count = ::GetMenuItemCount(menu);
  for (int k = 0; k < count; ++k) {
    const UINT id = ::GetMenuItemID(menu, k);
    // GetMenuItemID gives 0 for a separator and -1 for an entry that opens a submenu. These, and
    // commands that are not the tree's, keep the state they were built with.
    if (id == 0 || id == static_cast<UINT>(-1) || !IsTreeCommand(id)) continue;
    ::EnableMenuItem(menu, k, MF_BYPOSITION | (IsCommandAvailable(id) ? MF_ENABLED : MF_GRAYED));
  }
  m_contextItem = saved;
  return menu;
}

// ---- dropping onto an item ------------------------------------------------------------

void CUploaderTreeView::ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged, DropInfo& info) {
  TVHITTESTINFO hit = {};
  hit.pt = clientPoint;
  HTREEITEM item = reinterpret_cast<HTREEITEM>(::SendMessageW(m_hWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (!item) {
    info.kind = DropKindNone;
    SelectDropTarget(nullptr);
    return;
  }
  // Trash takes a drop whatever is dragged. The handle is compared before any node is looked up.
  if (item == m_trashItem) {
    info.kind = DropKindTrash;
    SelectDropTarget(item);
    return;
  }
  // The Quick access root accepts folders only: if AllFolders says no, as for a folder dragged
  // along with a file, nothing is offered and the highlight goes.
  if (item == m_quickAccessItem) {
    const bool pin = DragPaths::AllFolders(dragged);
    info.kind = pin ? DropKindPin : DropKindNone;
    SelectDropTarget(pin ? item : nullptr);
    return;
  }
  const DiskNodePtr node = GetItemNode(item);
  if (node) {
    const boost::optional<std::string> path = node->data.GetPath();
    if (!path) {
      // The node left the tree under the cursor: the highlight stays, but no
      // target is named, so nothing is offered (an empty path is the disk root).
      PathOrLog(node);
      info.kind = DropKindNone;
      return;
    }
    // On success info.kind is left as the caller set it, and only the target's path and name are
    // filled in. The other outcomes of this method all write the kind.
    if (DragPaths::CanMoveInto(dragged, *path)) {
      info.targetPath = *path;
      info.targetName = node->data.GetDisplayName();
      SelectDropTarget(item);
      return;
    }
  }
  // Reached by items without a node and by folders that the dragged paths cannot be moved into.
  info.kind = DropKindNone;
  SelectDropTarget(nullptr);
}

// An unfinished drag is neither logged nor counted, but the drop highlight is cleared in either
// case. For copies and moves, internal selects the log text and the event.
LRESULT CUploaderTreeView::OnDropFinished(bool dropped, DropKind kind, bool internal) {
  if (dropped) {
    switch (kind) {
      case DropKindCopy:
        WriteLog(std::string("DnD Complete: ") + (internal ? "internal copy" : "external copy"));
        TelemetryManager::CountEvent(internal ? 20113 : 20112);
        break;
      case DropKindMove:
        WriteLog(std::string("DnD Complete: ") + (internal ? "internal move" : "external move"));
        TelemetryManager::CountEvent(internal ? 20115 : 20114);
        break;
      case DropKindTrash:
        WriteLog("DnD Complete: Trash");
        TelemetryManager::CountEvent(20116);
        break;
      case DropKindPin:
        WriteLog("DnD Complete: Pin");
        TelemetryManager::CountEvent(20423);
        break;
      default:
        break;
    }
  }
  if (::IsWindow(m_hWnd)) SelectDropTarget(nullptr);
  return 0;
}
