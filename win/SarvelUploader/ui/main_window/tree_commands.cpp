// The navigation tree's commands: availability, the state answers of 0x8004
// and the handlers, all acting on the context item.
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/filesystem/path.hpp>

namespace {

using Uploader::DiskNodePtr;
using sarvel::core::detail::utf8_to_wide;
namespace TreeCmd = MainWindowCommand;

struct TreeCommandEntry {
  UINT id;
  int event;
};

// In the order the message map tests them.
constexpr TreeCommandEntry TreeCommands[] = {
    {TreeCmd::Expand, 20074},         {TreeCmd::Collapse, 20073},
    {TreeCmd::OpenInNewWindow, 20072}, {TreeCmd::UploadToFolder, 20075},
    {TreeCmd::PinToQuickAccess, 20421}, {TreeCmd::UnpinFromQuickAccess, 20422},
    {TreeCmd::CreateCopyOnComputer, 20077}, {TreeCmd::CopyLink, 20078},
    {TreeCmd::Cut, 20079},            {TreeCmd::Copy, 20080},
    {TreeCmd::Paste, 20081},          {TreeCmd::Delete, 20082},
    {TreeCmd::Rename, 20083},         {TreeCmd::CreateFolder, 20076},
    {TreeCmd::SaveToComputer, 20331}, {TreeCmd::KeepOnlineOnly, 20332},
    {TreeCmd::ShowInExplorer, 20333}, {TreeCmd::ConfigureAccess, 20330},
    {TreeCmd::NewItemsOnlineOnlyChecked, 20335}, {TreeCmd::NewItemsOnlineOnlyUnchecked, 20334},
};

const TreeCommandEntry* FindTreeCommand(UINT id) {
  for (const TreeCommandEntry& entry : TreeCommands)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::string CommandQuoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

TreeViewExits& TreeExits();

DiskNodePtr CUploaderTreeView::ContextNode() const { return GetItemNode(m_contextItem); }

bool CUploaderTreeView::IsTreeCommand(UINT id) const { return FindTreeCommand(id) != nullptr; }

bool CUploaderTreeView::HasContextNode(bool needs_parent) const {
  const DiskNodePtr node = ContextNode();
  if (!node || !m_uploader) return false;
  if (needs_parent && !node->parent.lock()) return false;
  return !IsLabelEditOpen();
}

bool CUploaderTreeView::IsOnlineAndSignedIn() const {
  return m_uploader && m_uploader->IsConnected() && m_uploader->IsCoreStarted();
}

bool CUploaderTreeView::CanUseOnline(bool needs_parent) const {
  return IsOnlineAndSignedIn() && HasContextNode(needs_parent);
}

bool CUploaderTreeView::CanOpenInNewWindow() const {
  if (!m_uploader || !m_contextItem) return false;
  return m_contextItem == m_tasksItem || m_contextItem == m_quickAccessItem || HasContextNode(false);
}

bool CUploaderTreeView::CanUploadToFolder() const {
  if (!m_uploader) return false;
  if (m_contextItem && m_contextItem == m_quickAccessItem) return m_rootNode != nullptr;
  const DiskNodePtr node = ContextNode();
  if (!node) return false;
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path || !HasContextNode(false) || IsLabelEditOpen()) return false;
  const std::int32_t access = node->data.operationState;
  return !((access == 5 || access == 6 || access == 7) && !path->empty());
}

bool CUploaderTreeView::CanCut() const {
  return IsOnlineAndSignedIn() && HasContextNode(true) && !IsUnderQuickAccess(m_contextItem);
}

bool CUploaderTreeView::CanDelete() const {
  return IsOnlineAndSignedIn() && HasContextNode(false) && !IsUnderQuickAccess(m_contextItem);
}

bool CUploaderTreeView::CanSaveToComputer() const {
  const DiskNodePtr node = ContextNode();
  if (!node || !m_uploader) return false;
  const boost::optional<std::string> path = node->data.GetPath();
  Uploader::ISyncManager* sync = m_uploader->GetSyncManager();
  return path && sync && sync->GetSelectionState({*path}, false).anyNotSynced;
}

bool CUploaderTreeView::CanKeepOnlineOnly() const {
  const DiskNodePtr node = ContextNode();
  if (!node || !m_uploader) return false;
  const boost::optional<std::string> path = node->data.GetPath();
  Uploader::ISyncManager* sync = m_uploader->GetSyncManager();
  return path && sync && sync->GetSelectionState({*path}, false).anySynced;
}

bool CUploaderTreeView::GetNewItemsOnlineOnlyState(UINT id, CommandUIState& state) const {
  if (!ContextNode() || !m_uploader) return false;
  state.enabled = true;
  state.checked = id == TreeCmd::NewItemsOnlineOnlyChecked;
  return true;
}

bool CUploaderTreeView::IsCommandAvailable(UINT id) const {
  switch (id) {
    case TreeCmd::Expand:
    case TreeCmd::Collapse:
      return HasContextNode(false) || (m_contextItem && m_contextItem == m_quickAccessItem);
    case TreeCmd::OpenInNewWindow: return CanOpenInNewWindow();
    case TreeCmd::UploadToFolder: return CanUploadToFolder();
    case TreeCmd::PinToQuickAccess:
    case TreeCmd::UnpinFromQuickAccess:
    case TreeCmd::ShowInExplorer:
      return true;
    case TreeCmd::CreateCopyOnComputer: return HasContextNode(false);
    case TreeCmd::CopyLink: return CanUseOnline(false);
    case TreeCmd::Cut: return CanCut();
    case TreeCmd::Copy: return CanUseOnline(true);
    case TreeCmd::Paste: return m_uploader && CloudClipboard::CanPaste();
    case TreeCmd::Delete: return CanDelete();
    case TreeCmd::Rename: return CanRename(m_contextItem);
    case TreeCmd::CreateFolder: return CanUseOnline(false);
    case TreeCmd::SaveToComputer: return CanSaveToComputer();
    case TreeCmd::KeepOnlineOnly: return CanKeepOnlineOnly();
    case TreeCmd::ConfigureAccess: return IsOnlineAndSignedIn();
    case TreeCmd::NewItemsOnlineOnlyChecked:
    case TreeCmd::NewItemsOnlineOnlyUnchecked:
      return ContextNode() && m_uploader;
    default:
      return false;
  }
}

bool CUploaderTreeView::RunCommand(UINT id) {
  const TreeCommandEntry* entry = FindTreeCommand(id);
  if (!entry || !IsCommandAvailable(id)) return false;
  TelemetryManager::CountEvent(entry->event);
  switch (id) {
    case TreeCmd::Expand:
    case TreeCmd::Collapse: OnExpandCollapse(id); break;
    case TreeCmd::OpenInNewWindow: OnOpenInNewWindow(); break;
    case TreeCmd::UploadToFolder: OnUploadToFolder(); break;
    case TreeCmd::PinToQuickAccess: OnPinFolder(); break;
    case TreeCmd::UnpinFromQuickAccess: OnUnpinFolder(); break;
    case TreeCmd::CreateCopyOnComputer: OnCreateCopyOnComputer(); break;
    case TreeCmd::CopyLink: OnCopyLink(); break;
    case TreeCmd::Cut: OnCut(); break;
    case TreeCmd::Copy: OnCopy(); break;
    case TreeCmd::Paste: OnPaste(); break;
    case TreeCmd::Delete: OnDelete(); break;
    case TreeCmd::Rename: OnRename(); break;
    case TreeCmd::CreateFolder: OnCreateFolder(); break;
    case TreeCmd::SaveToComputer: OnSaveToComputer(); break;
    case TreeCmd::KeepOnlineOnly: OnKeepOnlineOnly(); break;
    case TreeCmd::ShowInExplorer: OnShowInExplorer(); break;
    case TreeCmd::ConfigureAccess: OnConfigureAccess(); break;
    default: OnNewItemsOnlineOnly(id); break;
  }
  return true;
}

LRESULT CUploaderTreeView::OnCommandMessage(UINT message, WPARAM wParam, BOOL& handled) {
  if (!RunCommand(LOWORD(wParam))) {
    // The Trash root's menu offers the main window's "Empty Trash"; only the
    // popup's WM_COMMAND goes up, the window's own routing never comes back.
    if (message == WM_COMMAND && LOWORD(wParam) == TreeCmd::EmptyTrash &&
        Util::ForwardCommandToRoot(m_hWnd, LOWORD(wParam), 0))
      return 0;
    handled = FALSE;
    return 0;
  }
  return message == WM_COMMAND ? 0 : 1;
}

LRESULT CUploaderTreeView::OnCommandState(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto* state = reinterpret_cast<CommandUIState*>(lParam);
  const UINT id = LOWORD(wParam);
  if (!state || !IsTreeCommand(id)) {
    handled = FALSE;
    return 0;
  }
  if (id == TreeCmd::NewItemsOnlineOnlyChecked || id == TreeCmd::NewItemsOnlineOnlyUnchecked) {
    GetNewItemsOnlineOnlyState(id, *state);
    return 1;
  }
  state->enabled = IsCommandAvailable(id);
  return 1;
}

// ---- the handlers ------------------------------------------------------------

void CUploaderTreeView::OnExpandCollapse(UINT id) {
  const bool expand = id == TreeCmd::Expand;
  if (const DiskNodePtr node = ContextNode()) LogWithPath(expand ? "Expand " : "Collapse ", DescribeNode(node));
  Expand(m_contextItem, expand ? TVE_EXPAND : TVE_COLLAPSE);
}

void CUploaderTreeView::OnOpenInNewWindow() {
  Uploader::MainWindowStartParams params;
  const DiskNodePtr node = ContextNode();
  if (m_contextItem == m_quickAccessItem) {
    params.kind = Uploader::MainWindowStartParams::QuickAccess;
    params.cloud_path.clear();
    WriteLog("Open Favorites in new window");
  } else if (node) {
    const boost::optional<std::string> path = PathOrLog(node);
    if (!path) return;
    params.kind = Uploader::MainWindowStartParams::DiskFolder;
    params.cloud_path = *path;
    params.select = 0;
    LogWithPath("Open in new window ", *path);
  } else {
    params.kind = Uploader::MainWindowStartParams::Transfers;
    params.cloud_path.clear();
    WriteLog("Open Tasks in new window");
  }
  if (TreeExits().openMainWindow)
    TreeExits().openMainWindow(params);
  else if (m_uploader)
    m_uploader->OpenMainWindow(params);
}

void CUploaderTreeView::OnUploadToFolder() {
  if (!CanUploadToFolder()) return;
  const DiskNodePtr target = m_contextItem == m_quickAccessItem ? m_rootNode : ContextNode();
  const boost::optional<std::string> path = PathOrLog(target);
  if (!path) return;
  LogWithPath("Upload to folder ", *path);
  HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
  if (TreeExits().uploadChosenFiles)
    TreeExits().uploadChosenFiles(*path, owner);
  else if (auto* tasks = m_uploader->GetTaskManager())
    tasks->UploadChosenFiles(*path, owner);
}

void CUploaderTreeView::OnPinFolder() {
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path || !m_uploader) return;
  LogWithPath("Pin folder ", *path);
  if (auto* quick = m_uploader->GetQuickAccessItemsManager()) quick->PinPath(*path);
}

void CUploaderTreeView::OnUnpinFolder() {
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path || !m_uploader) return;
  LogWithPath("Unpin folder ", *path);
  if (auto* quick = m_uploader->GetQuickAccessItemsManager()) quick->UnpinPath(*path);
}

void CUploaderTreeView::OnCreateCopyOnComputer() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Create copy on computer ", *path);
  // The core makes the name safe for the file system; the folder is the user's downloads folder.
  if (auto* tasks = m_uploader->GetTaskManager())
    tasks->Download(*path, Settings::SettingsManager::Instance().General.GetDownloadsFolder(),
                    utf8_to_wide(node->data.name));
}

void CUploaderTreeView::OnCopyLink() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Copy link ", *path);
  m_uploader->GetPublicLink(*path, node->data.isDirectory);
}

void CUploaderTreeView::OnCut() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Cut ", *path);
  CloudClipboard::Cut({node->data});
}

void CUploaderTreeView::OnCopy() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Copy ", *path);
  CloudClipboard::Copy({node->data});
}

void CUploaderTreeView::OnPaste() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Paste to ", *path);
  CloudClipboard::Paste(node->data);
}

void CUploaderTreeView::OnDelete() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Delete ", *path);
  int result = 0;
  if (auto* tasks = m_uploader->GetTaskManager()) tasks->DeleteItem(*path, result);
}

void CUploaderTreeView::OnRename() {
  const DiskNodePtr node = ContextNode();
  if (!node || !m_uploader || GetItemKind(m_contextItem) != +TreeItemKind::DiskFolder) return;
  HTREEITEM item = FindItem(+TreeItemKind::DiskFolder, node);
  if (!item || !CanRename(item)) return;
  WriteLog("Rename " + CommandQuoted(DescribeNode(node)) + " started");
  SetFocus();
  EditLabel(item);
}

void CUploaderTreeView::OnCreateFolder() {
  const DiskNodePtr node = ContextNode();
  const boost::optional<std::string> path = PathOrLog(node);
  if (!path) return;
  LogWithPath("Create folder in ", *path);
  Uploader::ITaskManager* tasks = m_uploader->GetTaskManager();
  if (!tasks) return;
  // The placeholder reaches the tree through the folder-tree notification before this returns.
  const DiskNodePtr placeholder = tasks->AddNewFolderNode(node);
  if (!placeholder) return;
  HTREEITEM item = FindItem(+TreeItemKind::DiskFolder, placeholder);
  if (!item) return;
  m_placeholder = placeholder;
  EnsureVisible(item);
  SetFocus();
  if (!EditLabel(item)) {
    // No edit could start: the folder is still created under its placeholder name.
    m_placeholder.reset();
    tasks->CreateFolder(placeholder, std::string());
  }
}

void CUploaderTreeView::OnSaveToComputer() {
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path) return;
  LogWithPath("Save to computer ", *path);
  if (auto* sync = m_uploader->GetSyncManager()) sync->SaveToComputer(*path);
}

void CUploaderTreeView::OnKeepOnlineOnly() {
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path) return;
  LogWithPath("Keep online only ", *path);
  if (auto* sync = m_uploader->GetSyncManager()) sync->KeepOnlineOnly(*path);
}

void CUploaderTreeView::OnShowInExplorer() {
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path || !m_uploader) return;
  LogWithPath("Show in Explorer ", *path);
  Uploader::ISyncManager* sync = m_uploader->GetSyncManager();
  if (!sync) return;
  const std::wstring local = sync->GetLocalPath(*path, true);
  if (local.empty()) return;
  if (path->empty()) {
    if (TreeExits().openFolder)
      TreeExits().openFolder(local);
    else
      Util::QueueIfPathExists(local, Util::ExplorerCallback(), true);
    return;
  }
  const boost::filesystem::path where(local);
  if (TreeExits().showInExplorer)
    TreeExits().showInExplorer(where.parent_path().wstring(), where.filename().wstring());
  else
    Util::ShowInExplorer(where.parent_path().wstring(), where.filename().wstring());
}

void CUploaderTreeView::OnConfigureAccess() {
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path) return;
  LogWithPath("Configure access settings ", *path);
  const std::wstring link =
      LocalizedText(Localization::GetStringUncached(30008))
          .Arg(L"parentPath", UrlEncodeReserved(utf8_to_wide(PathUtils::GetCloudParent(*path))))
          .Arg(L"path", UrlEncodeReserved(utf8_to_wide(*path)))
          .Str();
  if (TreeExits().openWebPage)
    TreeExits().openWebPage(link);
  else
    OpenWebPage(link);
}

void CUploaderTreeView::OnNewItemsOnlineOnly(UINT id) {
  const bool online_only = id == TreeCmd::NewItemsOnlineOnlyChecked;
  const boost::optional<std::string> path = PathOrLog(ContextNode());
  if (!path) return;
  LogWithPath(online_only ? "Save new files and folders online only [ ] " : "Save new files and folders online only [x] ",
              *path);
  if (auto* sync = m_uploader->GetSyncManager()) sync->InvertSync(*path, online_only);
}
