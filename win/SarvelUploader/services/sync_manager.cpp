#include "win/SarvelUploader/services/sync_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/synchronization.hpp"
#include "core/fs/path_rules.hpp"
#include "core/sharing/synchronization_event.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/sync_user_interface.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>

#include <shellapi.h>

namespace {

using sarvel::core::detail::overlay_info;
using sarvel::core::detail::synchronization_event;
using sarvel::core::detail::synchronization_state_info;

const int StatusSyncing = 5, StatusSyncError = 6, StatusSyncOff = 7, StatusSynced = 8;
const std::int32_t EventTurnedOff = 2;

Uploader::ISyncUserInterface* UserInterface() { return Uploader::GetSyncUserInterface(); }

void SetStatus(int kind) {
  if (auto* ui = UserInterface()) ui->SetStatus(kind);
}

void RemoveStatus(int kind) {
  if (auto* ui = UserInterface()) ui->RemoveStatus(kind);
}

std::wstring SyncFolderSetting() { return Settings::SettingsManager::Instance().User.SyncFolder.Get(); }

// The shell takes neither the long-path prefix nor forward slashes.
std::wstring ShellPath(const boost::filesystem::path& path) {
  std::wstring text = sarvel::core::detail::strip_long_path_prefix(path.wstring());
  std::replace(text.begin(), text.end(), L'/', L'\\');
  return text;
}

// The place of a source below the chosen folder. A source that does not lie
// in the sync folder keeps only its name, so the move never leaves the chosen folder.
std::wstring MoveDestination(const std::wstring& chosen, const std::wstring& source, const std::wstring& sync_folder) {
  boost::system::error_code error;
  boost::filesystem::path relative = boost::filesystem::relative(source, sync_folder, error);
  if (error || relative.empty() || *relative.begin() == L"..") relative = boost::filesystem::path(source).filename();
  return (boost::filesystem::path(chosen) / relative).wstring();
}

}  // namespace

namespace Uploader {

CSimpleLocker::~CSimpleLocker() {
  if (release_) release_();
  release_ = nullptr;
}

}  // namespace Uploader

SyncManager::SyncManager() { last_state_.state = 0xFFFF; }

SyncManager::~SyncManager() {
  cache_valid_ = false;
  locker_.reset();
}

void SyncManager::Start(const boost::shared_ptr<Core>& core) {
  if (!core) return;
  core_ = core;
  coreSync_ = core->synchronization();
  if (coreSync_) state_source_ = coreSync_->state();
  overlay_cache_ = core->overlay_cache();

  // The sources call on core threads; a report after this object is gone does nothing.
  const boost::weak_ptr<SyncManager> weak = shared_from_this();
  if (coreSync_)
    event_listener_ = coreSync_->add_listener([weak](const synchronization_event& event) {
      if (const auto self = weak.lock()) self->onSynchronizationEvent(event);
    });
  if (state_source_)
    state_listener_ = state_source_->add_listener([weak](const synchronization_state_info& info) {
      if (const auto self = weak.lock()) self->onStateChanged(info);
    });
  if (overlay_cache_)
    overlay_listener_ = overlay_cache_->add_listener([weak](const overlay_info& info) {
      if (const auto self = weak.lock()) self->onOverlayChanged(info);
    });
}

void SyncManager::Stop() {
  if (coreSync_ && event_listener_) coreSync_->remove_listener(event_listener_);
  if (state_source_ && state_listener_) state_source_->remove_listener(state_listener_);
  if (overlay_cache_ && overlay_listener_) overlay_cache_->remove_listener(overlay_listener_);
  event_listener_ = state_listener_ = overlay_listener_ = 0;
  overlay_listeners_.clear();
  core_.reset();
  coreSync_.reset();
  state_source_.reset();
  overlay_cache_.reset();
}

// ---- core threads ----

void SyncManager::onSynchronizationEvent(const synchronization_event& event) {
  GUIThreadInvoker::Post(boost::bind(&SyncManager::onSynchronizationEventGui, shared_from_this(), event), "");
}

void SyncManager::onStateChanged(const synchronization_state_info& info) {
  GUIThreadInvoker::Post(boost::bind(&SyncManager::onStateChangedGui, shared_from_this(), info), "");
}

void SyncManager::onOverlayChanged(const overlay_info& info) {
  if (info.state > 5 || info.path.empty()) return;
  GUIThreadInvoker::Post(boost::bind(&SyncManager::onOverlayChangedGui, shared_from_this(), info), "");
}

// ---- GUI thread ----

void SyncManager::onSynchronizationEventGui(const synchronization_event& event) {
  if (event.kind != EventTurnedOff || !event.delete_errors) return;
  // The question opens in a later turn of the message loop.
  GUIThreadInvoker::Post(boost::bind(&SyncManager::handleUnsyncFilesAfterSyncOff, shared_from_this(), event), "");
}

void SyncManager::onStateChangedGui(const synchronization_state_info& info) {
  last_state_ = info;
  if (!IsSyncEnabled()) {
    SetStatus(StatusSyncOff);
    return;
  }
  switch (info.state) {
    case 0:
    case 2:
    case 3:
      SetStatus(StatusSyncing);
      RemoveStatus(StatusSynced);
      RemoveStatus(StatusSyncOff);
      break;
    case 1:
      if (auto* ui = UserInterface()) ui->ForgetShownSyncErrors();
      SetStatus(StatusSynced);
      RemoveStatus(StatusSyncError);
      RemoveStatus(StatusSyncing);
      RemoveStatus(StatusSyncOff);
      break;
    case 4:
      if (auto* ui = UserInterface()) ui->SetSyncError(info.error, info.path.wstring());
      RemoveStatus(StatusSyncing);
      RemoveStatus(StatusSynced);
      RemoveStatus(StatusSyncOff);
      break;
    default:
      RemoveStatus(StatusSyncOff);
      break;
  }
}

void SyncManager::onOverlayChangedGui(const overlay_info& info) {
  Uploader::IUploader* uploader = GetUploader();
  if (!uploader) return;
  Uploader::IDiskContent* content = uploader->GetDiskContent();
  if (!content) return;
  const Uploader::DiskNodePtr node = content->FindNode(info.path);
  if (!node) return;
  // A listener may remove itself while it hears the change.
  const std::set<Uploader::ISyncOverlayListener*> listeners = overlay_listeners_;
  for (Uploader::ISyncOverlayListener* listener : listeners)
    if (overlay_listeners_.count(listener)) listener->OnOverlayChanged(node, info.state);
}

void SyncManager::handleUnsyncFilesAfterSyncOff(const synchronization_event& event) {
  bool some_not_synced = false;
  std::vector<std::wstring> sources;
  if (event.delete_errors) {
    for (const auto& entry : *event.delete_errors) {
      if (entry.second.reason == 1) some_not_synced = true;
      boost::system::error_code error;
      if (boost::filesystem::exists(entry.second.local_path, error) && !error)
        sources.push_back(ShellPath(entry.second.local_path));
    }
  }
  Uploader::ISyncUserInterface* ui = UserInterface();
  if (!sources.empty() && ui) {
    const HWND owner = ::GetActiveWindow();
    std::wstring chosen;
    if (ui->AskMoveUnsyncedFiles(some_not_synced, owner) == 6 &&
        ui->ChooseMoveDestination(::GetActiveWindow(), SyncFolderSetting(), chosen)) {
      const std::wstring sync_folder = SyncFolderSetting();
      std::vector<std::wstring> destinations;
      for (const std::wstring& source : sources) destinations.push_back(MoveDestination(chosen, source, sync_folder));
      const int result = Util::MoveItems(::GetActiveWindow(), FOF_NOCONFIRMMKDIR, sources, destinations);
      if (result != 0) {
        Logging::WriteGuiLogLine("SyncManager::handleUnsyncFilesAfterSyncOff: SHFileOperation() failed with error " +
                                 std::to_string(result));
        ui->ShowMoveFailed(::GetActiveWindow());
      }
    }
  }
  // The core has no retry of a turn-off: a rescan of the folder lets it remove what now can be.
  if (coreSync_) coreSync_->rescan_cloud_path(event.url);
}

// ---- Uploader::ISyncManager ----

void SyncManager::AddOverlayListener(Uploader::ISyncOverlayListener* listener) { overlay_listeners_.insert(listener); }

void SyncManager::RemoveOverlayListener(Uploader::ISyncOverlayListener* listener) {
  overlay_listeners_.erase(listener);
}

void SyncManager::LogSyncRequest(const char* start, const std::string& cloud_path, bool on) {
  if (!coreSync_) {
    Logging::WriteGuiLogLine(std::string(start) + "\"" + cloud_path + "\" /a error - coreSync_ is null");
    return;
  }
  Logging::WriteGuiLogLine(std::string(start) + "\"" + cloud_path + "\"");
  coreSync_->set_sync(cloud_path, on);
}

bool SyncManager::SaveToComputer(const std::string& cloud_path) {
  LogSyncRequest("Save to computer ", cloud_path, true);
  return true;
}

bool SyncManager::KeepOnlineOnly(const std::string& cloud_path) {
  LogSyncRequest("Keep online only ", cloud_path, false);
  return true;
}

Uploader::SelectionSyncState SyncManager::GetSelectionState(const std::vector<std::string>& paths, bool check_local) {
  if (cache_valid_ && cached_check_flag_ == check_local) return cached_state_;
  if (!coreSync_) return Uploader::SelectionSyncState();
  const sarvel::core::detail::aggregate_sync_state core_state = coreSync_->aggregate_state(paths, check_local);
  Uploader::SelectionSyncState state;
  state.anySynced = core_state.has_partial != 0;
  state.anyNotSynced = core_state.has_unsynced != 0;
  state.allUnsyncedWithLocalCopy = core_state.all_local != 0;
  state.rootSynced = core_state.root_state != 0;
  if (locker_.use_count() != 0) {
    cached_state_ = state;
    cache_valid_ = true;
    cached_check_flag_ = check_local;
  }
  return state;
}

std::shared_ptr<Uploader::ILocker> SyncManager::LockSelectionState() {
  if (const auto alive = locker_.lock()) return alive;
  // The manager outlives the views that hold lockers; a weak reference keeps a late release harmless.
  const boost::weak_ptr<SyncManager> weak = shared_from_this();
  const auto locker = std::make_shared<Uploader::CSimpleLocker>([weak] {
    if (const auto self = weak.lock()) self->cache_valid_ = false;
  });
  locker_ = locker;
  return locker;
}

bool SyncManager::IsSelectionStateCached(bool check_local) { return cache_valid_ && cached_check_flag_ == check_local; }

void SyncManager::InvertSync(const std::string& cloud_path, bool flag) {
  if (coreSync_) coreSync_->invert_sync(cloud_path, flag);
}

void SyncManager::EnableSync() {
  if (!coreSync_) return;
  coreSync_->enable();
  Settings::SettingsManager::Instance().Advanced.SyncEnabled.Assign(true);
  Logging::WriteGuiLogLine("Sync enabled");
}

void SyncManager::DisableSync() {
  if (!coreSync_) return;
  coreSync_->disable();
  Settings::SettingsManager::Instance().Advanced.SyncEnabled.Assign(false);
  Logging::WriteGuiLogLine("Sync disabled");
}

bool SyncManager::IsSyncEnabled() { return coreSync_ && coreSync_->is_enabled(); }

std::wstring SyncManager::GetLocalPath(const std::string& cloud_path, bool flag) {
  if (cloud_path.empty()) return SyncFolderSetting();
  if (!coreSync_) return std::wstring();
  const boost::filesystem::path relative = coreSync_->local_path_of_url(cloud_path, flag);
  if (relative.empty()) return std::wstring();
  return (boost::filesystem::path(SyncFolderSetting()) / relative).wstring();
}

int SyncManager::GetOverlayState(const std::string& cloud_path) {
  return overlay_cache_ ? overlay_cache_->get_state(cloud_path) : 0;
}

int SyncManager::GetNodeOverlayState(const Uploader::CDiskNodeData& node) {
  if (!node.isSynchronized || !overlay_cache_) return 0;
  const boost::optional<std::string> path = node.GetPath();
  if (!path) {
    Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + node.name + "\"");
    return 0;
  }
  return overlay_cache_->get_state(*path);
}

bool SyncManager::HasUnsyncedLocalCopy(const std::string& cloud_path) {
  if (!coreSync_) return false;
  return coreSync_->aggregate_state({cloud_path}, true).all_local != 0;
}

bool SyncManager::IsSynchronized(const std::string& cloud_path) {
  if (!coreSync_) return false;
  // Kept by the selection. (The aggregate's local-copy flag speaks of items
  // left out of it: it is false for every synced one.)
  return coreSync_->path_state(cloud_path) == 1;
}
