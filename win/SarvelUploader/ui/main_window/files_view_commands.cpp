// The commands that act on a files view's items: their conditions and actions.
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/content/tree_texts.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/filesystem/path.hpp>

#include <list>

namespace Cmd = MainWindowCommand;

namespace {

std::wstring FilesViewWide(const std::string& text) { return Content::DecodeUtf8(text); }

// True only for paths strictly inside the folder, compared without regard to case. The character
// after the prefix must be a separator: with folder C:\Sync, C:\sync\a.txt passes and
// C:\Sync2\a.txt does not. A folder that itself ends in a separator, such as D:\, needs no further
// one. An empty folder contains nothing.
bool FilesViewIsUnderFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  if (::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
    return false;
  const wchar_t next = path[folder.size()];
  return next == L'\\' || next == L'/' || folder.back() == L'\\' || folder.back() == L'/';
}

}  // namespace

// Names the ids this class answers for. GetItemCommandState and RunItemCommand cover the same set
// and fall back to false, so a new id needs an entry in all three.
bool CUploaderFilesViewBase::IsItemCommand(UINT id) const {
  if (id >= Cmd::OpenWithFirst && id <= Cmd::OpenWithAcceptedLast) return true;
  switch (id) {
    case Cmd::Open:
    case Cmd::OpenWith:
    case Cmd::CreateCopyOnComputer:
    case Cmd::CopyLink:
    case Cmd::OpenInNewWindow:
    case Cmd::SaveToComputer:
    case Cmd::KeepOnlineOnly:
    case Cmd::ShowInExplorer:
    case Cmd::ConfigureAccess:
    case Cmd::PinToQuickAccess:
    case Cmd::UnpinFromQuickAccess:
    case Cmd::Copy:
    case Cmd::Cut:
    case Cmd::Paste:
    case Cmd::SelectAll:
    case Cmd::InvertSelection:
      return true;
    default:
      return false;
  }
}

// False stands both for a disabled command and for an id that is not handled here; IsItemCommand
// tells the two apart.
bool CUploaderFilesViewBase::GetItemCommandState(UINT id) const {
  if (id >= Cmd::OpenWithFirst && id <= Cmd::OpenWithAcceptedLast)
    return IsServiceReady() && GetSelectedNodes().size() == 1;
  switch (id) {
    case Cmd::Open:
    case Cmd::OpenWith:
      return IsServiceReady() && !GetSelectedNodes().empty();
    case Cmd::CreateCopyOnComputer:
      // Needs the uploader object but not a ready service, unlike the opening commands above.
      return uploader && !GetSelectedNodes().empty();
    case Cmd::CopyLink:
      return GetLinkTarget() != nullptr;
    case Cmd::OpenInNewWindow:
      return IsSingleFolderSelected();
    case Cmd::SaveToComputer:
      return CanSaveToComputer();
    case Cmd::KeepOnlineOnly:
      return CanKeepOnlineOnly();
    case Cmd::ConfigureAccess:
      return IsServiceReady();
    case Cmd::Copy:
      // Copy asks for a modifiable current folder too, not just for a selection.
      return IsServiceReady() && CanModifyCurrentFolder() && !GetSelectedNodeData().empty();
    case Cmd::Cut:
      return CanCut();
    case Cmd::Paste:
      return CanPaste();
    case Cmd::ShowInExplorer:
    case Cmd::PinToQuickAccess:
    case Cmd::UnpinFromQuickAccess:
    case Cmd::SelectAll:
    case Cmd::InvertSelection:
      // These are enabled whatever is selected, so their actions in RunItemCommand have to cope
      // with an empty selection.
      return true;
    default:
      return false;
  }
}

// True means that the id belongs here, not that something was done: a missing object, an empty
// selection or a detached node also ends in true. Only an unknown id gives false. The selection is
// taken once at the start, so the loops walk a fixed set even if an action changes what is
// selected.
bool CUploaderFilesViewBase::RunItemCommand(UINT id) {
  const Uploader::NodeSet nodes = GetSelectedNodes();
  if (id >= Cmd::OpenWithFirst && id <= Cmd::OpenWithAcceptedLast) {
    if (nodes.size() != 1 || !openWithApps || !uploader) return true;
    // The id's distance from the first one is the index into the handler list, so OpenWithFirst +
    // 2 reads entry 2. The list is the one PrepareOpenWithApps left behind; without it the command
    // was already dropped above.
    const boost::shared_ptr<HandlerApp> app = openWithApps->GetAt(id - Cmd::OpenWithFirst);
    if (!app) return true;
    const Uploader::DiskNodePtr& node = *nodes.begin();
    WriteLog("Open \"" + DescribeNode(node) + "\" with \"" + sarvel::core::detail::wide_to_utf8(app->GetName()) + "\"");
    if (Uploader::ILocalApps* apps = uploader->GetLocalApps()) apps->OpenItemWith(node, app);
    return true;
  }
  switch (id) {
    case Cmd::Open:
      TelemetryManager::CountEvent(20041);
      // The second argument is what separates this from OpenInNewWindow below, which passes true
      // and takes just the first node.
      for (const Uploader::DiskNodePtr& node : nodes) OpenNode(node, false);
      return true;
    case Cmd::OpenWith: {
      if (nodes.empty()) return true;
      const Uploader::DiskNodePtr& node = *nodes.begin();
      WriteLog("Open with... \"" + DescribeNode(node) + "\"");
      // Handlers apply to files, so a folder stops here, after the log line has been written.
      if (node->data.isDirectory || !uploader) return true;
      // Same call as for a chosen handler, but with a null app because the user has not picked one
      // yet.
      if (Uploader::ILocalApps* apps = uploader->GetLocalApps()) apps->OpenItemWith(node, nullptr);
      return true;
    }
    case Cmd::CreateCopyOnComputer:
      TelemetryManager::CountEvent(20043);
      for (const Uploader::DiskNodePtr& node : nodes) CreateCopyOnComputer(node);
      return true;
    case Cmd::CopyLink: {
      TelemetryManager::CountEvent(20044);
      const Uploader::DiskNodePtr target = GetLinkTarget();
      if (!target) return true;
      WriteLog("Copy link \"" + DescribeNode(target) + "\"");
      // A missing path and an empty path differ: missing means the node has no place in the tree
      // any more, empty names the disk root. The other actions test for the missing case in the
      // same way, so that one detached node is logged and skipped without stopping the rest.
      const boost::optional<std::string> path = target->data.GetPath();
      if (!path) {
        LogIfDeleted(target);
        return true;
      }
      uploader->GetPublicLink(*path, target->data.isDirectory);
      return true;
    }
    case Cmd::OpenInNewWindow:
      TelemetryManager::CountEvent(20042);
      if (!nodes.empty()) OpenNode(*nodes.begin(), true);
      return true;
    case Cmd::SaveToComputer:
    case Cmd::KeepOnlineOnly: {
      const bool save = id == Cmd::SaveToComputer;
      TelemetryManager::CountEvent(save ? 20338 : 20339);
      Uploader::NodeSet acted = nodes;
      // With nothing selected the command applies to the folder being shown. If there is no such
      // folder either, the set stays empty and the log reports 0 items.
      if (acted.empty())
        if (const Uploader::DiskNodePtr folder = GetCurrentFolder()) acted.insert(folder);
      WriteLog(std::string(save ? "Save to computer " : "Keep online only ") + std::to_string(acted.size()) + " item(s)");
      Uploader::ISyncManager* sync = uploader ? uploader->GetSyncManager() : nullptr;
      for (const Uploader::DiskNodePtr& node : acted) {
        const boost::optional<std::string> path = node->data.GetPath();
        if (!path) {
          LogIfDeleted(node);
          continue;
        }
        // Tested inside the loop, after the path, so that detached nodes are still logged when
        // there is no sync manager.
        if (!sync) continue;
        if (save)
          sync->SaveToComputer(*path);
        else
          sync->KeepOnlineOnly(*path);
      }
      return true;
    }
    case Cmd::ShowInExplorer: {
      TelemetryManager::CountEvent(20337);
      WriteLog("Show in Explorer " + std::to_string(nodes.size()) + " item(s)");
      Uploader::ISyncManager* sync = uploader ? uploader->GetSyncManager() : nullptr;
      // Read once for the whole selection. If no sync folder is set, root is empty,
      // FilesViewIsUnderFolder refuses every path and nothing is shown.
      const std::wstring root = Settings::SettingsManager::Instance().User.SyncFolder.Get();
      for (const Uploader::DiskNodePtr& node : nodes) {
        const boost::optional<std::string> path = node->data.GetPath();
        if (!path) {
          LogIfDeleted(node);
          continue;
        }
        if (!sync) continue;
        const std::wstring local = sync->GetLocalPath(*path, true);
        // Only a copy inside the sync folder is shown: the path came from the service's tree.
        if (local.empty() || !FilesViewIsUnderFolder(local, root)) continue;
        // Explorer gets the folder and the name separately: C:\Sync\Docs\a.txt is passed as
        // C:\Sync\Docs and a.txt. Each selected item makes its own call.
        const boost::filesystem::path file(local);
        Util::ShowInExplorer(file.parent_path().wstring(), file.filename().wstring());
      }
      return true;
    }
    case Cmd::ConfigureAccess: {
      TelemetryManager::CountEvent(20336);
      if (nodes.empty()) return true;
      // Acts on the first selected node alone; the page is about one item and its parent.
      const Uploader::DiskNodePtr& node = *nodes.begin();
      const boost::optional<std::string> path = node->data.GetPath();
      if (!path) {
        LogIfDeleted(node);
        return true;
      }
      // The empty path is the disk root, which has no parent to name in the link.
      if (path->empty()) return true;
      WriteLog("Configure access settings \"" + *path + "\"");
      // Both paths are encoded before they go into the link's text, since a name may hold
      // characters that have a meaning of their own in an address. The user is added last, to the
      // finished link.
      const std::wstring link = LocalizedText(Localization::GetStringUncached(30008))
                                    .Arg(L"path", UrlEncodeReserved(FilesViewWide(*path)))
                                    .Arg(L"parentPath", UrlEncodeReserved(FilesViewWide(PathUtils::GetCloudParent(*path))))
                                    .Str();
      OpenWebPage(AddUserToWebUrl(link));
      return true;
    }
    case Cmd::PinToQuickAccess:
    case Cmd::UnpinFromQuickAccess: {
      const bool pin = id == Cmd::PinToQuickAccess;
      TelemetryManager::CountEvent(pin ? 20419 : 20420);
      if (!uploader) return true;
      // The paths are gathered first so that the manager gets the whole selection in one call.
      // Detached nodes are left out, so the list can be shorter than the selection or even empty.
      std::list<std::string> paths;
      for (const Uploader::DiskNodePtr& node : nodes) {
        const boost::optional<std::string> path = node->data.GetPath();
        if (!path) {
          LogIfDeleted(node);
          continue;
        }
        WriteLog(std::string(pin ? "Pin folder \"" : "Unpin folder \"") + *path + "\"");
        paths.push_back(*path);
      }
      if (Uploader::IQuickAccessItemsManager* quick = uploader->GetQuickAccessItemsManager()) {
        if (pin)
          quick->PinPaths(paths);
        else
          quick->UnpinPaths(paths);
      }
      return true;
    }
    case Cmd::Copy:
    case Cmd::Cut: {
      const bool copy = id == Cmd::Copy;
      TelemetryManager::CountEvent(copy ? 20028 : 20027);
      // The clipboard works on the nodes' data rather than on the nodes, so the selection is read
      // again in that form.
      const std::vector<Uploader::CDiskNodeData> data = GetSelectedNodeData();
      WriteLog(std::string(copy ? "Copy " : "Cut ") + std::to_string(data.size()) + " item(s)");
      if (copy)
        CloudClipboard::Copy(data);
      else
        CloudClipboard::Cut(data);
      return true;
    }
    case Cmd::Paste: {
      TelemetryManager::CountEvent(20029);
      // A context menu opened on an item leaves that item's index in contextItem, and the paste
      // goes there; -1 means no item, so the folder being shown is the target. With neither,
      // nothing is pasted.
      const Uploader::DiskNodePtr target = contextItem != -1 ? GetNodeAt(contextItem) : GetCurrentFolder();
      if (!target) return true;
      WriteLog("Paste to \"" + DescribeNode(target) + "\"");
      CloudClipboard::Paste(target->data);
      return true;
    }
    case Cmd::SelectAll: {
      TelemetryManager::CountEvent(20030);
      WriteLog("Select All");
      LVITEMW item = {};
      item.stateMask = LVIS_SELECTED;
      item.state = LVIS_SELECTED;
      // Index -1 addresses all items in one message. Of the record, the list reads just state and
      // stateMask here, so the other fields may stay zero.
      SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
      return true;
    }
    case Cmd::InvertSelection:
      TelemetryManager::CountEvent(20031);
      WriteLog("Invert selection");
      Util::InvertListViewSelection(m_hWnd);
      return true;
    default:
      return false;
  }
}
