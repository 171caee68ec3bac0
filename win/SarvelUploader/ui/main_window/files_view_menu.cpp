// The files view's context menus (Explorer's for items with local copies,
// else the program's own) and the start of a drag out of the view.
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/startup/shell_context_menu.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"

#include <algorithm>
#include "win/SarvelUploader/util/gui_log.hpp"

namespace Cmd = MainWindowCommand;

// Brings the selection in line with the place of the click, notes the item in contextItem and then
// shows the menu. A point of -1, -1 is how Windows reports a menu asked for by keyboard; it has no
// place on screen, so one is worked out from the first selected item.
void CUploaderFilesViewBase::OnContextMenu(POINT point) {
  const bool keyboard = point.x == -1 && point.y == -1;
  if (!keyboard) ::ScreenToClient(m_hWnd, &point);
  std::vector<int> selected = GetSelectedIndexes();
  if (!keyboard) {
    LVHITTESTINFO hit = {};
    hit.pt = point;
    const int item = static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // A click on empty space drops selection and focus marks, so that the menu speaks for the
    // folder and not for items selected earlier. The zero state under this mask clears both marks.
    if (item < 0) {
      LVITEMW state = {};
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
      selected.clear();
    } else if (std::find(selected.begin(), selected.end(), item) == selected.end()) {
      // A click on an unselected item selects it alone, while a click on a selected one keeps the
      // group. With items 2 and 5 selected, clicking 5 keeps both and clicking 3 leaves just 3.
      // The local list is set by hand because it was read before the change.
      std::vector<bool> only(static_cast<std::size_t>(GetItemCount()), false);
      only[static_cast<std::size_t>(item)] = true;
      SelectExactly(only);
      selected.assign(1, item);
    }
  } else if (!selected.empty()) {
    RECT bounds = {};
    // LVM_GETITEMRECT takes the wanted part of the item in left and then overwrites the whole
    // rectangle with the answer.
    bounds.left = LVIR_BOUNDS;
    SendMessage(LVM_GETITEMRECT, selected.front(), reinterpret_cast<LPARAM>(&bounds));
    point.x = bounds.left + ::GetSystemMetrics(SM_CXSMICON);
    point.y = (bounds.top + bounds.bottom) / 2;
  }
  // Must be set before the menu is shown, since Paste in RunItemCommand picks its target by it.
  contextItem = selected.empty() ? -1 : selected.front();
  // With the keyboard and no selection, the point was never turned into client coordinates, so it
  // must not be turned back.
  if (!keyboard || !selected.empty()) ::ClientToScreen(m_hWnd, &point);
  ShowContextMenu(point);
}

// Tries Explorer's menu when the selection has local copies, and falls through to the program's
// own menu when it does not or when Explorer's cannot be built.
void CUploaderFilesViewBase::ShowContextMenu(POINT point) {
  const std::vector<Uploader::CDiskNodeData> nodes = GetSelectedNodeData();
  if (nodes.size() == 1)
    TelemetryManager::CountEvent(nodes.front().isDirectory ? 20301 : 20300);
  else if (nodes.size() > 1)
    TelemetryManager::CountEvent(20302);

  bool hasLocalCopy = false;
  if (!nodes.empty() && uploader) {
    std::vector<std::string> paths;
    for (const Uploader::NodeSet::value_type& node : GetSelectedNodes()) {
      const boost::optional<std::string> path = node->data.GetPath();
      if (path)
        paths.push_back(*path);
      else
        LogIfDeleted(node);
    }
    Uploader::ISyncManager* sync = uploader->GetSyncManager();
    // Without a sync manager the items count as having local copies, so Explorer's menu is still
    // tried.
    hasLocalCopy = !sync || sync->GetSelectionState(paths, true).allUnsyncedWithLocalCopy;
  }

  ShellContextMenu shellMenu(&dynamicChain);
  const bool noFolder = !GetCurrentFolder();
  // Build stands last so that it runs only when the other conditions hold; if it fails, the code
  // below shows the own menu instead.
  if (hasLocalCopy && !nodes.empty() && shellMenu.Build(m_hWnd, uploader, nodes, noFolder)) {
    WriteLog("show ShellContextMenu for " + std::to_string(nodes.size()) + " item(s)");
    HMENU menu = shellMenu.GetMenu();
    // Opening has to go through the program's own command, so Explorer's verb is replaced first.
    // The default item is then looked up by that command id, which is why the order matters.
    shellMenu.ReplaceVerb(L"open", Cmd::Open, 31617);
    ::SetMenuDefaultItem(menu, Cmd::Open, FALSE);
    if (nodes.size() == 1) {
      if (nodes.front().isDirectory) {
        InsertCommandWithIcon(menu, 1, Cmd::OpenInNewWindow, 31623, true);
      } else if (noFolder) {
        // Applies to a file listed while there is no current folder, where its location is not
        // evident. If Explorer's menu has no such verb, the index is negative and nothing is
        // added.
        const int properties = shellMenu.FindVerb(L"properties");
        if (properties >= 0) {
          InsertCommandWithIcon(menu, static_cast<UINT>(properties), Cmd::OpenFileLocation, 31633, false);
          MENUITEMINFOW separator = {};
          separator.cbSize = sizeof(separator);
          separator.fMask = MIIM_FTYPE;
          separator.fType = MFT_SEPARATOR;
          ::InsertMenuItemW(menu, static_cast<UINT>(properties), FALSE, &separator);
        }
      }
    }
    if (nodes.size() == 1 && nodes.front().isDirectory) {
      const Uploader::NodeSet selected = GetSelectedNodes();
      const Uploader::DiskNodePtr node = selected.empty() ? nullptr : *selected.begin();
      const boost::optional<std::string> path = node ? node->data.GetPath() : boost::none;
      if (!path && node) LogIfDeleted(node);
      Uploader::IQuickAccessItemsManager* quick = uploader->GetQuickAccessItemsManager();
      // A missing path or manager counts as not pinned, so the menu then offers pinning.
      const bool pinned = path && quick && quick->IsPinned(*path);
      const UINT command = pinned ? Cmd::UnpinFromQuickAccess : Cmd::PinToQuickAccess;
      const int text = pinned ? 31378 : 31377;
      if (!shellMenu.ReplaceVerb(L"pintohome", command, text)) {
        // Explorer's menu had no pin verb to take over, so the command is placed right after
        // OpenInNewWindow: found at index 1, it gives position 2. If that item is absent, the
        // command goes to the top.
        int position = 0;
        const int count = ::GetMenuItemCount(menu);
        for (int i = 0; i < count; ++i)
          if (::GetMenuItemID(menu, i) == Cmd::OpenInNewWindow) position = i + 1;
        InsertCommandWithIcon(menu, static_cast<UINT>(position), command, text, true);
      }
    } else {
      // For a file or a group of items, Explorer's own pin verb is taken out and nothing takes its
      // place.
      shellMenu.RemoveVerb(L"pintohome");
    }
    bool chosen = false;
    shellMenu.Track(point, &chosen);
    if (chosen) TelemetryManager::CountEvent(20345);
    // Posted rather than sent, so it is handled after this method has returned and shellMenu has
    // been destroyed.
    PostMessage(MenuClosedMessage);
    return;
  }

  WriteLog("show ContextMenu for " + std::to_string(nodes.size()) + " item(s)");
  // Has to come before the menu is built, because BuildOwnContextMenu reads the handler list it
  // leaves.
  PrepareOpenWithApps();
  HMENU menu = BuildOwnContextMenu();
  if (!menu) return;
  if (!::IsMenu(menu)) {
    ::DestroyMenu(menu);
    return;
  }
  ::TrackPopupMenu(menu, TPM_LEFTBUTTON, ClampXToNearestMonitor(point), point.y, 0, m_hWnd, nullptr);
  ::DestroyMenu(menu);
  // TrackPopupMenu posts the chosen command to this window, so that command is already in the
  // queue ahead of this message.
  PostMessage(MenuClosedMessage);
}

void CUploaderFilesViewBase::PrepareOpenWithApps() {
  const std::vector<int> selected = GetSelectedIndexes();
  // Dropped before any check, so that handlers found for an earlier file cannot be applied to the
  // present selection. The list stays null unless exactly one item is selected and its node and
  // the local apps service are there.
  openWithApps.reset();
  if (selected.size() != 1 || !uploader) return;
  const Uploader::DiskNodePtr node = GetNodeAt(selected.front());
  Uploader::ILocalApps* apps = uploader->GetLocalApps();
  if (!node || !apps) return;
  openWithApps = apps->GetHandlerApps(node->data.GetDisplayExtension(), true);
}

HMENU CUploaderFilesViewBase::BuildOwnContextMenu() {
  const std::vector<Uploader::CDiskNodeData> nodes = GetSelectedNodeData();
  // The selection's menu is built only if this list has the focus, or the main window names it as
  // its menu focus window. Otherwise the folder's menu appears even though items are selected.
  const bool focused =
      mainWindow && (::GetFocus() == m_hWnd || mainWindow->GetMenuFocusWindow() == m_hWnd);
  if (!nodes.empty() && focused) {
    std::vector<OpenWithEntry> entries;
    if (openWithApps)
      for (const auto& app : openWithApps->apps)
        if (app) entries.push_back(OpenWithEntry{app->GetName(), nullptr});
    // Null and an empty list are passed on as different things: null when no handler list was
    // obtained, empty when one was obtained but held no handlers.
    return BuildSelectionMenu(nodes, !GetCurrentFolder(), openWithApps ? &entries : nullptr);
  }
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  AppendCommandRadioItem(menu, Cmd::ViewTable);
  AppendCommandRadioItem(menu, Cmd::ViewMediumIcons);
  AppendCommandRadioItem(menu, Cmd::ViewLargeIcons);
  AppendCommandRadioItem(menu, Cmd::ViewExtraLargeIcons);
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  if (mainWindow) {
    if (const IListViewItemSortingManager* provider = mainWindow->GetSortMenuProvider()) {
      if (HMENU sort = CreateSortMenu(provider)) {
        // Once attached, the submenu belongs to this menu and is destroyed along with it.
        Util::AppendMenuPopup(menu, sort, 31079);
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      }
    }
  }
  // Uploading, pasting, copying the link and creating a folder need a folder to act on; without
  // one, Refresh is the last entry.
  const bool hasFolder = GetCurrentFolder() != nullptr;
  if (hasFolder) Util::AppendMenuString(menu, Cmd::UploadToFolder, 31625);
  AppendCommandItem(menu, Cmd::Refresh);
  if (hasFolder) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendCommandItem(menu, Cmd::Paste);
    Util::AppendMenuString(menu, Cmd::CopyLink, 31619);
    Util::AppendMenuString(menu, Cmd::CreateFolder, 31626);
  }
  return menu;
}

LRESULT CUploaderFilesViewBase::OnBeginDrag(LPNMHDR) {
  TelemetryManager::CountEvent(20105);
  TelemetryManager::CountEvent(20107);
  // The data is collected before the drag starts, so the drag carries what was selected at that
  // moment.
  const std::vector<Uploader::CDiskNodeData> nodes = GetSelectedNodeData();
  WriteLog("DnD Begin " + std::to_string(nodes.size()) + " item(s)");
  DragDrop::StartDrag(m_hWnd, nodes);
  return 0;
}

// The kind in info comes in as the wanted action and may be lowered here. A folder under the
// pointer becomes the target and is highlighted; over a file or empty space the target is the
// current folder, without a highlight.
void CUploaderFilesViewBase::ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged,
                                               DropInfo& info) {
  LVHITTESTINFO hit = {};
  hit.pt = clientPoint;
  const int hitItem = static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  Uploader::DiskNodePtr target;
  int highlight = -1;
  if (hitItem >= 0) {
    Uploader::DiskNodePtr node = GetNodeAt(hitItem);
    if (node && node->data.isDirectory) {
      target = node;
      highlight = hitItem;
    }
  }
  if (!target) target = GetCurrentFolder();
  if (!target) {
    // There is nowhere to drop, but the code goes on to the end so that a highlight from an
    // earlier position is removed.
    info.kind = DropKindNotAllowed;
  } else {
    const boost::optional<std::string> path = target->data.GetPath();
    if (!path) {
      // A detached node keeps the highlight; no target is named, so nothing is
      // offered (an empty path would name the disk root).
      LogIfDeleted(target);
      info.kind = DropKindNone;
      return;
    }
    info.targetPath = *path;
    info.targetName = target->data.displayName;
    // Only moves are tested against the dragged paths; a copy keeps its target. A refused move
    // loses target and highlight together.
    if (info.kind == DropKindMove && !DragPaths::CanMoveInto(dragged, info.targetPath)) {
      info.targetPath.clear();
      info.targetName.clear();
      info.kind = DropKindNotAllowed;
      highlight = -1;
    }
  }
  // The list itself remembers the highlighted item, so no separate field has to be kept in step.
  // If it is already the right one, or neither exists, returning here spares a needless redraw
  // while the pointer moves.
  const int current = static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_DROPHILITED));
  if (current == highlight) return;
  LVITEMW state = {};
  state.stateMask = LVIS_DROPHILITED;
  // The old mark is cleared while state is still zero; the same record is then reused with the bit
  // set for the new item.
  if (current >= 0) SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(current), reinterpret_cast<LPARAM>(&state));
  if (highlight >= 0) {
    state.state = LVIS_DROPHILITED;
    SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(highlight), reinterpret_cast<LPARAM>(&state));
  }
}

LRESULT CUploaderFilesViewBase::OnDropFinished(bool dropped, DropKind kind, bool internal) {
  // Only a finished copy or move is logged and counted, split by whether the drag was internal.
  if (dropped && (kind == DropKindCopy || kind == DropKindMove)) {
    const bool copy = kind == DropKindCopy;
    WriteLog(std::string("DnD Complete: ") + (internal ? "internal " : "external ") + (copy ? "copy" : "move"));
    TelemetryManager::CountEvent(copy ? (internal ? 20109 : 20108) : (internal ? 20111 : 20110));
  }
  // The highlight is removed whatever the outcome, since a cancelled drag can leave one behind
  // too. The return value is -1 if no item was highlighted, otherwise the list's answer to the
  // change.
  const int current = static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_DROPHILITED));
  if (current < 0) return -1;
  LVITEMW state = {};
  state.stateMask = LVIS_DROPHILITED;
  return SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(current), reinterpret_cast<LPARAM>(&state));
}
