/*
 * Shows pinned and recent cloud items in one list view with a group of folders above a group of
 * files. Create builds the window and groups, registers with three services and fills the list
 * through Refresh; later disk and sync callbacks refill it or redraw single overlays. The nodes
 * vector ties it together: each row's lParam is an index into it, so vector and rows must be
 * rebuilt together. Entries whose node is not loaded wait in awaitedPaths until a disk change
 * brings them. Dragged folders may be offered a pin, and two commands are handled here after the
 * base class had its turn.
 */
#include "win/SarvelUploader/ui/main_window/uploader_quick_access_view.hpp"

#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <cstddef>
#include <cwchar>

namespace Cmd = MainWindowCommand;

namespace {

constexpr int FoldersHeaderId = 31574;
constexpr int FilesHeaderId = 31573;
constexpr int EmptyTextId = 31575;

// The group record before Vista ends after its alignment field.
constexpr UINT OlderGroupRecordSize = static_cast<UINT>(offsetof(LVGROUP, uAlign) + sizeof(UINT));

#ifndef _WIN64
// The list view tells the versions of this record apart by cbSize, so a change of headers or
// packing that alters the size has to stop the build.
static_assert(sizeof(LVGROUP) == 96, "the Vista group record of a 32-bit program");
// Ten fields of four bytes each, up to and including uAlign.
static_assert(OlderGroupRecordSize == 40, "the older group record of a 32-bit program");
#endif

// The group record as the running system knows it: the full one from Vista on.
UINT GroupRecordSize(bool vistaOrLater) {
  return vistaOrLater ? static_cast<UINT>(sizeof(LVGROUP)) : OlderGroupRecordSize;
}

std::wstring QuickAccessGroupHeader(int textId, int count) {
  const std::wstring text = Localization::GetString(textId);
  wchar_t buffer[512];
  // A text "Name" with a count of 3 becomes "Name (3)".
  std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"%ls (%d)", text.c_str(), count);
  return buffer;
}

}  // namespace

CUploaderQuickAccessView::~CUploaderQuickAccessView() {
  // A view dropped without its window must not stay in the services' lists.
  Unregister();
}

HWND CUploaderQuickAccessView::Create(HWND parent, Uploader::IUploader* uploaderIn,
                                      Uploader::IUploaderMainWindow* main) {
  if (!uploaderIn) return nullptr;
  // Has to be known before InsertGroups, which chooses the record size and the collapsible state
  // by it.
  vistaOrLater = Util::IsWindowsVersionAtLeast(6, 0, 0);
  HWND window = CUploaderFilesViewBase::Create(parent, ControlId, 0, uploaderIn, main);
  if (!window) return nullptr;

  // The defaults of this record apply when there is no main window, no holder or nothing stored.
  Uploader::CUploaderDisplayInfo info;
  if (mainWindow)
    if (Uploader::CUploaderDisplayInfoHolder* holder = mainWindow->GetDisplayInfoHolder())
      if (const Uploader::CUploaderDisplayInfo* held = holder->Get()) info = *held;
  // The stored column widths are applied by the content pane, checked as the folder view's are.
  InsertGroups();

  // The listeners are added before the first Refresh, because that may request folder contents
  // whose arrival is reported through the disk listener.
  if (Uploader::IQuickAccessItemsManager* quick = uploader->GetQuickAccessItemsManager()) quick->AddListener(this);
  if (Uploader::IDiskContent* content = uploader->GetDiskContent()) content->AddDiskListener(this);
  if (Uploader::ISyncManager* sync = uploader->GetSyncManager()) sync->AddOverlayListener(this);
  registered = true;

  // Collapsing needs the groups to exist already, so it comes after InsertGroups.
  if (mainWindow) {
    if (!info.mainWindow.quickAccessGroup1Expanded) SetGroupCollapsed(FoldersGroup, true);
    if (!info.mainWindow.quickAccessGroup2Expanded) SetGroupCollapsed(FilesGroup, true);
  }
  Refresh(true);
  return window;
}

void CUploaderQuickAccessView::InsertGroups() {
  const struct {
    int id;
    int textId;
  } groups[] = {{FoldersGroup, FoldersHeaderId}, {FilesGroup, FilesHeaderId}};
  for (const auto& group : groups) {
    // The record only points at this text, so the string must live until the message has been
    // sent.
    std::wstring header = Localization::GetString(group.textId);
    LVGROUP record = {};
    record.cbSize = GroupRecordSize(vistaOrLater);
    record.mask = LVGF_HEADER | LVGF_GROUPID | LVGF_STATE;
    record.pszHeader = const_cast<LPWSTR>(header.c_str());
    record.iGroupId = group.id;
    // Collapsible groups exist from Vista on; before that the state stays zero.
    if (vistaOrLater) record.stateMask = record.state = LVGS_COLLAPSIBLE;
    // The index -1 appends, which keeps the folders above the files.
    SendMessage(LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&record));
  }
  // Until group view is enabled the control shows a flat list.
  SendMessage(LVM_ENABLEGROUPVIEW, TRUE, 0);
}

void CUploaderQuickAccessView::Unregister() {
  // Both WM_DESTROY and the destructor come here, and the flag turns the second call into nothing.
  // It is cleared before the services are called, so a nested call would do nothing either.
  if (!registered || !uploader) return;
  registered = false;
  if (Uploader::ISyncManager* sync = uploader->GetSyncManager()) sync->RemoveOverlayListener(this);
  if (Uploader::IDiskContent* content = uploader->GetDiskContent()) content->RemoveDiskListener(this);
  if (Uploader::IQuickAccessItemsManager* quick = uploader->GetQuickAccessItemsManager()) quick->RemoveListener(this);
}

Uploader::DiskNodePtr CUploaderQuickAccessView::GetNodeOfItemData(LPARAM data) const {
  // A row's data that no longer fits the vector gives null instead of a read past its end.
  if (data < 0 || static_cast<std::size_t>(data) >= nodes.size()) return nullptr;
  return nodes[static_cast<std::size_t>(data)];
}

std::wstring CUploaderQuickAccessView::GetEmptyText() const { return Localization::GetString(EmptyTextId); }

void CUploaderQuickAccessView::Refresh(bool full) {
  // A full refresh collects the awaited paths anew, so entries that are no longer listed cannot
  // trigger another one. A partial refresh, made when some paths have arrived, keeps the others
  // waiting.
  if (full) awaitedPaths.clear();
  if (!uploader || !::IsWindow(m_hWnd)) return;
  Uploader::IQuickAccessItemsManager* quick = uploader->GetQuickAccessItemsManager();
  Uploader::IDiskContent* content = uploader->GetDiskContent();
  if (!quick || !content) return;

  // Pinned items go before recent ones, and the split into folders and files below keeps that
  // order within each group.
  Uploader::QuickAccessItemList entries = quick->GetPinnedItems();
  entries.splice(entries.end(), quick->GetRecentItems(false));
  std::vector<Uploader::DiskNodePtr> folders;
  std::vector<Uploader::DiskNodePtr> files;
  for (const Uploader::QuickAccessItemPtr& entry : entries) {
    if (!entry) continue;
    if (const Uploader::DiskNodePtr node = content->FindNode(entry->path)) {
      (node->data.isDirectory ? folders : files).push_back(node);
    } else {
      // Remembered before the request goes out, so that an answer arriving during the call would
      // already be matched. The parent is requested because its listing is what brings the missing
      // node.
      awaitedPaths.insert(entry->path);
      content->RequestFolderContent(PathUtils::GetCloudParent(entry->path), false);
    }
  }

  // Read before nodes is replaced, since the rows carry indices into the old vector until
  // FillGroup rewrites them.
  const Uploader::NodeSet selected = GetSelectedNodes();
  // The order has to match the one in which FillGroup numbers the rows: with two folders and three
  // files, the folders have 0 and 1 and the files 2 to 4.
  nodes = folders;
  nodes.insert(nodes.end(), files.begin(), files.end());
  {
    Util::ScopedRedrawLock lock(m_hWnd);
    const int next = FillGroup(true, 0, folders);
    FillGroup(false, next, files);
  }
  UpdateGroupHeaders(static_cast<int>(folders.size()), static_cast<int>(files.size()));
  // Selected again by node, because a node may now be in another row.
  SelectNodes(selected);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

int CUploaderQuickAccessView::GetOverlayStateOf(const Uploader::DiskNodePtr& node) const {
  Uploader::ISyncManager* sync = uploader ? uploader->GetSyncManager() : nullptr;
  return sync && node ? sync->GetNodeOverlayState(node->data) : 0;
}

void CUploaderQuickAccessView::SetOverlay(int item, const Uploader::DiskNodePtr& node, int state) {
  // The row may be -1, the answer of a search without a match or of a failed insertion.
  if (item < 0 || !node) return;
  LVITEMW bits = {};
  // The mask limits the change to the overlay, so selection and focus stay as they are.
  bits.stateMask = LVIS_OVERLAYMASK;
  bits.state = OverlayStateBits(GetOverlayImageIndex(state, node->data.isPublished));
  SendMessage(LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&bits));
}

// Overwrites rows of the group in place, inserts where they run out and deletes what is left over;
// the result is the row at which the next group starts. With two folder rows and two file rows, a
// third folder finds a file row at 2 and is inserted there; the files move to 3 and 4, and the
// file pass starts at 3.
int CUploaderQuickAccessView::FillGroup(bool folders, int first, const std::vector<Uploader::DiskNodePtr>& groupNodes) {
  const int groupId = folders ? FoldersGroup : FilesGroup;
  int index = first;
  for (const Uploader::DiskNodePtr& node : groupNodes) {
    std::wstring text = GetCellText(node, 0);
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_GROUPID;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(text.c_str());
    // The control asks for the icon when it needs to draw the row.
    item.iImage = I_IMAGECALLBACK;
    // The index into nodes. It runs on through both groups, as the vector does.
    item.lParam = index;
    item.iGroupId = groupId;
    int at = index;
    if (index < GetItemCount()) {
      LVITEMW existing = {};
      existing.mask = LVIF_GROUPID;
      existing.iItem = index;
      // A row that cannot be read counts as a file: the folder pass inserts before it and the file
      // pass overwrites it.
      const int existingGroup =
          SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&existing)) ? existing.iGroupId : FilesGroup;
      if (existingGroup == groupId)
        SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      else
        at = static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    } else {
      at = static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    if (uploader) SetOverlay(at, node, GetOverlayStateOf(node));
    ++index;
  }
  // The index stays put while rows are deleted, since the next row moves up into its place. The
  // folder pass stops at the first row of the other group; the file pass clears everything to the
  // end.
  while (index < GetItemCount()) {
    if (folders) {
      LVITEMW existing = {};
      existing.mask = LVIF_GROUPID;
      existing.iItem = index;
      if (!SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&existing)) || existing.iGroupId != FoldersGroup)
        break;
    }
    SendMessage(LVM_DELETEITEM, index);
  }
  return index;
}

void CUploaderQuickAccessView::UpdateGroupHeaders(int folders, int files) {
  if (!vistaOrLater) return;
  const struct {
    int id;
    int textId;
    int count;
  } groups[] = {{FoldersGroup, FoldersHeaderId, folders}, {FilesGroup, FilesHeaderId, files}};
  for (const auto& group : groups) {
    std::wstring header = QuickAccessGroupHeader(group.textId, group.count);
    LVGROUP record = {};
    record.cbSize = GroupRecordSize(true);
    // Only the header is set, so a group the user has collapsed stays collapsed.
    record.mask = LVGF_HEADER;
    record.pszHeader = const_cast<LPWSTR>(header.c_str());
    SendMessage(LVM_SETGROUPINFO, group.id, reinterpret_cast<LPARAM>(&record));
  }
}

void CUploaderQuickAccessView::SetGroupCollapsed(int group, bool collapsed) {
  if (!vistaOrLater) return;
  LVGROUP record = {};
  record.cbSize = GroupRecordSize(true);
  record.mask = LVGF_STATE;
  // Only the collapsed bit is named, so the collapsible state set by InsertGroups remains.
  record.stateMask = LVGS_COLLAPSED;
  record.state = collapsed ? LVGS_COLLAPSED : 0;
  SendMessage(LVM_SETGROUPINFO, group, reinterpret_cast<LPARAM>(&record));
}

bool CUploaderQuickAccessView::IsGroupCollapsed(int group) const {
  // Before Vista, or without a window, a group counts as expanded.
  if (!vistaOrLater || !::IsWindow(m_hWnd)) return false;
  return (::SendMessageW(m_hWnd, LVM_GETGROUPSTATE, group, LVGS_COLLAPSED) & LVGS_COLLAPSED) != 0;
}

void CUploaderQuickAccessView::OnDiskChanged(const Uploader::DiskNodePtr& folder, const Uploader::DiskNodeList& added,
                                             const Uploader::DiskNodeList& removed,
                                             const Uploader::DiskNodeList& changed) {
  OnNodesChanged(folder, added, removed, changed);
}

void CUploaderQuickAccessView::OnNodesChanged(const Uploader::DiskNodePtr& folder, const Uploader::DiskNodeList& added,
                                              const Uploader::DiskNodeList& removed,
                                              const Uploader::DiskNodeList& changed) {
  if (!::IsWindow(m_hWnd)) return;
  bool refreshDue = false;
  for (const Uploader::DiskNodePtr& node : added) {
    // In this class a path is dereferenced only after LogIfDeleted has returned true for its node.
    if (!node || !LogIfDeleted(node)) continue;
    // Only an awaited path leads to a refresh, and that waits until the loops are done, so several
    // arrivals cost one refresh.
    if (awaitedPaths.erase(*node->data.GetPath())) refreshDue = true;
  }
  if (!removed.empty() && LogIfDeleted(folder)) {
    // The path of a removed node is put together from its folder and its name instead of being
    // asked from the node.
    const std::string folderPath = *folder->data.GetPath();
    for (const Uploader::DiskNodePtr& node : removed)
      if (node) awaitedPaths.erase(PathUtils::JoinCloudPath(folderPath, node->data.name));
  }
  // Comes before the overlays are updated, because it replaces nodes and with it the indices
  // searched for below.
  if (refreshDue) Refresh(false);
  if (!uploader) return;
  for (const Uploader::DiskNodePtr& node : changed) {
    const auto found = std::find(nodes.begin(), nodes.end(), node);
    if (found == nodes.end() || !node) continue;
    LVFINDINFOW find = {};
    find.flags = LVFI_PARAM;
    // The position in nodes is what FillGroup stored as the row's data; the control is asked which
    // row carries it.
    find.lParam = found - nodes.begin();
    const int item = static_cast<int>(SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    SetOverlay(item, node, GetOverlayStateOf(node));
  }
}

void CUploaderQuickAccessView::OnSyncStateChanged(const Uploader::DiskNodePtr& node, int state) {
  if (!node || !::IsWindow(m_hWnd)) return;
  // Nodes that are not listed here are ignored. For a listed one the reported state is used as it
  // came, without asking the sync service again.
  const auto found = std::find(nodes.begin(), nodes.end(), node);
  if (found == nodes.end()) return;
  LVFINDINFOW find = {};
  find.flags = LVFI_PARAM;
  find.lParam = found - nodes.begin();
  const int item = static_cast<int>(SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
  SetOverlay(item, node, state);
}

bool CUploaderQuickAccessView::AreAllDraggedListed(const std::vector<std::string>& dragged) const {
  std::set<std::string> listed;
  for (const Uploader::DiskNodePtr& node : nodes)
    if (LogIfDeleted(node)) listed.insert(*node->data.GetPath());
  // An empty drag counts as fully listed, so it gets no pin offer.
  return std::all_of(dragged.begin(), dragged.end(), [&](const std::string& path) { return listed.count(path) > 0; });
}

void CUploaderQuickAccessView::ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged,
                                                 DropInfo& info) {
  if (vistaOrLater) {
    RECT files = {};
    // On input, top names the wanted area, here the whole group with its header. Only the left and
    // top edges are compared afterwards, so the space below the last file is refused as well.
    files.top = LVGGR_GROUP;
    // Files take no drop: the recent area is refused before any item is looked at.
    // A group without items has no area; its empty rectangle would refuse the whole view.
    if (SendMessage(LVM_GETGROUPRECT, FilesGroup, reinterpret_cast<LPARAM>(&files)) && !::IsRectEmpty(&files) &&
        clientPoint.x >= files.left && clientPoint.y >= files.top) {
      info.kind = DropKindNone;
      return;
    }
  }
  CUploaderFilesViewBase::ResolveDropTarget(clientPoint, dragged, info);
  // Only a refusal by the base class can become a pin offer; its other answers stand.
  if (info.kind != DropKindNotAllowed) return;
  // The offer depends on the dragged paths and not on the mouse position, so it is worked out once
  // per drag, although this method may run for many positions.
  if (!pinOfferComputed) {
    pinOfferComputed = true;
    // Pinning needs folders only and at least one that is not listed yet: of two dragged folders
    // with one listed, the pin is offered; with both listed, it is not.
    pinOfferKind = DragPaths::AllFolders(dragged) && !AreAllDraggedListed(dragged) ? DropKindPin : DropKindNone;
  }
  info.kind = static_cast<DropKind>(pinOfferKind);
}

LRESULT CUploaderQuickAccessView::OnDropFinished(bool dropped, DropKind kind, bool internal) {
  const LRESULT result = CUploaderFilesViewBase::OnDropFinished(dropped, kind, internal);
  // Forgets the answer, so that the next drag computes its own.
  pinOfferComputed = false;
  return result;
}

void CUploaderQuickAccessView::OpenFileLocation() {
  if (!mainWindow) return;
  const Uploader::NodeSet selected = GetSelectedNodes();
  // A location can be shown for one item only; an empty or multiple selection does nothing.
  if (selected.size() != 1) return;
  const Uploader::DiskNodePtr& node = *selected.begin();
  if (!LogIfDeleted(node)) return;
  // Selects the item inside its parent folder and does not ask for the focus to move to the tree.
  mainWindow->NavigateTo(*node->data.GetPath(), true, false);
}

void CUploaderQuickAccessView::UploadToRoot() {
  TelemetryManager::CountEvent(20440);
  WriteLog("Upload to folder \"\"");
  if (Uploader::ITaskManager* tasks = uploader ? uploader->GetTaskManager() : nullptr)
    tasks->UploadChosenFiles(std::string(), GetTopLevelParent());
}

BOOL CUploaderQuickAccessView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                    LRESULT& lResult, DWORD dwMsgMapID) {
  // Leaves the services' lists before the base class handles the end of the window, so that no
  // later callback finds a view without one.
  if (uMsg == WM_DESTROY && dwMsgMapID == 0) Unregister();
  if (CUploaderFilesViewBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) return TRUE;
  // Messages for alternate maps are left to the base class alone.
  if (dwMsgMapID != 0) return FALSE;
  const UINT id = LOWORD(wParam);
  const bool own = id == Cmd::OpenFileLocation || id == Cmd::UploadToFolder;
  if ((uMsg == WM_COMMAND || uMsg == RoutedMessage::Command) && own) {
    if (id == Cmd::OpenFileLocation)
      OpenFileLocation();
    else
      UploadToRoot();
    // A routed command answers 1 to report that it was taken, a plain WM_COMMAND the usual 0.
    lResult = uMsg == WM_COMMAND ? 0 : 1;
    return TRUE;
  }
  if (uMsg == RoutedMessage::CommandState && own && lParam) {
    // Enabled whatever is selected; OpenFileLocation checks the selection itself when it runs.
    reinterpret_cast<CommandUIState*>(lParam)->enabled = true;
    lResult = 1;
    return TRUE;
  }
  return FALSE;
}
