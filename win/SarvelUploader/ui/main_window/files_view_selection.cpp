// The selection in terms of nodes, the predicates of the item commands and
// the two item actions: opening a node and a copy on the computer.
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include "core/fs/file_names.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include "win/SarvelUploader/content/tree_texts.hpp"

namespace {

LPARAM FilesViewItemData(HWND list, int index) {
  LVITEMW item = {};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return item.lParam;
}

}  // namespace

Uploader::NodeSet CUploaderFilesViewBase::GetSelectedNodes() const {
  Uploader::NodeSet nodes;
  for (const int index : GetSelectedIndexes())
    if (const Uploader::DiskNodePtr node = GetNodeAt(index)) nodes.insert(node);
  return nodes;
}

void CUploaderFilesViewBase::SelectExactly(const std::vector<bool>& selected) {
  std::vector<int> items;
  for (std::size_t i = 0; i < selected.size(); ++i)
    if (selected[i]) items.push_back(static_cast<int>(i));
  Util::SetListViewSelection(m_hWnd, items);
}

void CUploaderFilesViewBase::SelectNodesByName(const Uploader::NodeNameMap& names) {
  if (!::IsWindow(m_hWnd)) return;
  std::vector<bool> selected(static_cast<std::size_t>(GetItemCount()), false);
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const Uploader::DiskNodePtr node = GetNodeAt(static_cast<int>(i));
    if (!node) continue;
    const auto found = names.find(node->data.displayName);
    selected[i] = found != names.end() && found->second == node->data.isDirectory;
  }
  SelectExactly(selected);
}

void CUploaderFilesViewBase::SelectNodes(const Uploader::NodeSet& nodes) {
  if (!::IsWindow(m_hWnd)) return;
  std::vector<bool> selected(static_cast<std::size_t>(GetItemCount()), false);
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const Uploader::DiskNodePtr node = GetNodeAt(static_cast<int>(i));
    selected[i] = node && nodes.count(node) != 0;
  }
  SelectExactly(selected);
}

Uploader::DiskNodePtr CUploaderFilesViewBase::GetNodeAt(int index) const {
  if (index < 0) return nullptr;
  return GetNodeOfItemData(FilesViewItemData(m_hWnd, index));
}

Uploader::DiskNodePtr CUploaderFilesViewBase::GetNodeUnderCursor() const {
  POINT cursor = {};
  ::GetCursorPos(&cursor);
  ::ScreenToClient(m_hWnd, &cursor);
  LVHITTESTINFO hit = {};
  hit.pt = cursor;
  const int index = static_cast<int>(::SendMessageW(m_hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  return index < 0 ? nullptr : GetNodeAt(index);
}

std::vector<Uploader::CDiskNodeData> CUploaderFilesViewBase::GetSelectedNodeData() const {
  std::vector<Uploader::CDiskNodeData> data;
  if (!::IsWindow(m_hWnd)) return data;
  for (const int index : GetSelectedIndexes())
    if (const Uploader::DiskNodePtr node = GetNodeAt(index)) data.push_back(node->data);
  return data;
}

bool CUploaderFilesViewBase::IsServiceReady() const {
  return uploader && uploader->IsConnected() && uploader->IsCoreStarted();
}

bool CUploaderFilesViewBase::CanModifyCurrentFolder() const {
  if (!uploader || ::IsWindow(reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETEDITCONTROL, 0, 0)))) return false;
  const Uploader::DiskNodePtr folder = GetCurrentFolder();
  if (!folder) return true;
  const boost::optional<std::string> path = folder->data.GetPath();
  if (!path) {
    LogIfDeleted(folder);
    return false;
  }
  // Shared folders of these kinds take no changes; the disk root always does.
  const std::int32_t access = folder->data.specialKind;
  return !((access == 5 || access == 6 || access == 7) && !path->empty());
}

Uploader::DiskNodePtr CUploaderFilesViewBase::GetLinkTarget() const {
  if (!IsServiceReady() || !CanModifyCurrentFolder()) return nullptr;
  const std::vector<int> selected = GetSelectedIndexes();
  if (selected.empty()) {
    const Uploader::DiskNodePtr folder = GetCurrentFolder();
    if (!folder) return nullptr;
    const boost::optional<std::string> path = folder->data.GetPath();
    if (!path) {
      LogIfDeleted(folder);
      return nullptr;
    }
    return path->empty() ? nullptr : folder;
  }
  if (selected.size() == 1) return GetNodeAt(selected.front());
  return nullptr;
}

bool CUploaderFilesViewBase::IsSingleFolderSelected() const {
  if (!CanModifyCurrentFolder()) return false;
  const Uploader::NodeSet nodes = GetSelectedNodes();
  return nodes.size() == 1 && (*nodes.begin())->data.isDirectory;
}

bool CUploaderFilesViewBase::CanPaste() const {
  return IsServiceReady() && CanModifyCurrentFolder() && CloudClipboard::CanPaste();
}

bool CUploaderFilesViewBase::CanCut() const {
  return IsServiceReady() && CanModifyCurrentFolder() && GetCurrentFolder() && !GetSelectedNodeData().empty();
}

bool CUploaderFilesViewBase::CanSaveToComputer() const { return GetSyncChoiceState(false).saveToComputer; }

bool CUploaderFilesViewBase::CanKeepOnlineOnly() const { return GetSyncChoiceState(false).keepOnlineOnly; }

void CUploaderFilesViewBase::OpenNode(const Uploader::DiskNodePtr& node, bool newWindow) {
  if (!uploader || !node) return;
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path) {
    LogIfDeleted(node);
    return;
  }
  if (!node->data.isDirectory) {
    WriteLog("Open \"" + *path + "\"");
    if (Uploader::ILocalApps* apps = uploader->GetLocalApps()) apps->OpenItem(node);
    return;
  }
  if (newWindow) {
    WriteLog("Open in new window \"" + *path + "\"");
    uploader->OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::DiskFolder, 0, *path));
    return;
  }
  if (!mainWindow) return;
  WriteLog("Open \"" + *path + "\"");
  mainWindow->NavigateTo(*path, false, false);
}

void CUploaderFilesViewBase::CreateCopyOnComputer(const Uploader::DiskNodePtr& node) {
  if (!uploader || !node) return;
  WriteLog("Create copy on computer \"" + DescribeNode(node) + "\"");
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path) {
    LogIfDeleted(node);
    return;
  }
  // The name comes from the server: it must stay one plain name inside the downloads folder.
  const std::wstring given = Content::DecodeUtf8(node->data.name);
  const std::wstring name = sarvel::core::detail::make_valid_file_name(given);
  if (given.empty() || given == L"." || given == L".." || given.find_first_of(L"\\/:") != std::wstring::npos ||
      name.empty() || name == L"." || name == L"..") {
    WriteLog("Create copy on computer refused for the name \"" + node->data.name + "\"");
    return;
  }
  Uploader::ITaskManager* tasks = uploader->GetTaskManager();
  if (!tasks) return;
  tasks->Download(*path, Settings::SettingsManager::Instance().General.GetDownloadsFolder(), name);
}
