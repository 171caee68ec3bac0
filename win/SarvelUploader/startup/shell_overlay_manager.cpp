#include "win/SarvelUploader/startup/shell_overlay_manager.hpp"

#include "core/state/overlay_cache.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/io_service_thread.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

#include <shlobj.h>
#include <shlwapi.h>

namespace {

using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

ShellOverlayManager::NotifySink& Sink() {
  static ShellOverlayManager::NotifySink sink;
  return sink;
}

void Notify(UINT flags, const std::wstring& path) {
  ShellOverlayManager::NotifySink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink) {
    sink(SHCNE_UPDATEITEM, flags, path);
    return;
  }
  ::SHChangeNotify(SHCNE_UPDATEITEM, flags, path.c_str(), nullptr);
}

// The cache's states to the shell's; anything else shows nothing.
int ShellState(std::int32_t cache_state) {
  switch (cache_state) {
    case 1: return static_cast<int>(ShellOverlayState::Synced);
    case 2: return static_cast<int>(ShellOverlayState::Syncing);
    case 3: return static_cast<int>(ShellOverlayState::Error);
    case 4: return static_cast<int>(ShellOverlayState::Unavailable);
    case 5: return static_cast<int>(ShellOverlayState::PartiallySynced);
    default: return static_cast<int>(ShellOverlayState::None);
  }
}

bool IsDriveRoot(const boost::filesystem::path& folder) {
  return folder == folder.root_name() || folder == folder.root_path();
}

}  // namespace

void ShellOverlayManager::SetNotifySink(NotifySink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

ShellOverlayManager::ShellOverlayManager() = default;

ShellOverlayManager::~ShellOverlayManager() {
  if (worker_.joinable()) worker_.detach();
}

std::int32_t ShellOverlayManager::Key() const {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(this));
}

void ShellOverlayManager::Start(const boost::shared_ptr<sarvel::core::detail::overlay_cache>& cache) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_ = cache;
  }
  if (cache)
    listener_id_ = cache->add_listener(
        [this](const sarvel::core::detail::overlay_info& info) { OnOverlayChanged(info); });
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  SetSyncFolder(settings.User.SyncFolder.Get());
  settings.User.AddListener(this);
  settings.LastAuth.AddListener(this);
  ArmSweep();
  worker_ = Util::StartIoServiceThread(io_);
  started_ = true;
}

void ShellOverlayManager::Stop() {
  if (!io_.stopped()) {
    io_.stop();
    if (worker_.joinable()) worker_.join();
  }
  boost::shared_ptr<sarvel::core::detail::overlay_cache> cache;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cache = cache_;
  }
  if (cache) {
    cache->drop_key(Key());
    cache->remove_listener(listener_id_);
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.reset();
  }
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  settings.User.RemoveListener(this);
  settings.LastAuth.RemoveListener(this);
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder = sync_folder_;
  }
  // Explorer asks again and hears 0 everywhere.
  if (!folder.empty()) Notify(FolderFlags, folder);
}

int ShellOverlayManager::GetOverlayState(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!cache_ || sync_folder_.empty()) return 0;
  const auto relative = PathUtils::MakeRelative(boost::filesystem::path(sync_folder_), boost::filesystem::path(path));
  if (!relative) return 0;
  const bool directory = ::PathIsDirectoryW(path.c_str()) != FALSE;
  if (exclusions_.matches(*relative, directory)) return 0;
  std::wstring wide = relative->wstring();
  std::replace(wide.begin(), wide.end(), L'\\', L'/');
  const std::string cloud = wide_to_utf8(wide);
  if (cloud.empty()) return 0;
  const int state = ShellState(cache_->get_state(cloud));
  const std::string folder = PathUtils::GetCloudParent(cloud);
  auto watched = watched_.find(folder);
  if (watched == watched_.end()) {
    cache_->add_path_key(folder, Key());
    watched = watched_.emplace(folder, WatchedItems()).first;
  }
  watched->second[PathUtils::GetCloudName(cloud)].notified = 0;
  return state;
}

void ShellOverlayManager::OnSettingsChanged(Settings::Change change) {
  if (change != Settings::Change::SyncFolderChanged && change != Settings::Change::LastUserIdChanged) return;
  SetSyncFolder(Settings::SettingsManager::Instance().User.SyncFolder.Get());
}

void ShellOverlayManager::SetSyncFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  sync_folder_ = folder;
  if (sync_folder_.empty()) return;
  exclusions_ = sarvel::core::detail::default_exclusion_regex(IsDriveRoot(boost::filesystem::path(sync_folder_)));
  // Flushed without waiting: safe under the lock.
  Notify(FolderFlags, sync_folder_);
}

void ShellOverlayManager::OnOverlayChanged(const sarvel::core::detail::overlay_info& info) {
  // A core thread: only a copy of the path and a post, never the lock.
  const std::string path = info.path;
  io_.post([this, path] { NotifyItemChanged(path); });
}

void ShellOverlayManager::NotifyItemChanged(const std::string& path) {
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto watched = watched_.find(PathUtils::GetCloudParent(path));
    if (watched == watched_.end()) return;
    WatchedItem& item = watched->second[PathUtils::GetCloudName(path)];
    item.notified = 1;
    item.notified_at = Clock::now();
    folder = sync_folder_;
  }
  if (folder.empty()) return;
  std::wstring relative = utf8_to_wide(path);
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  // Flushed: Explorer may ask states through the pipe meanwhile, which needs the lock.
  Notify(ItemFlags, (boost::filesystem::path(folder) / relative).wstring());
}

void ShellOverlayManager::ArmSweep() {
  sweep_timer_ = boost::make_shared<boost::asio::steady_timer>(io_);
  sweep_timer_->expires_after(std::chrono::milliseconds(1000));
  sweep_timer_->async_wait([this](const boost::system::error_code& error) { OnSweepTimer(error); });
}

void ShellOverlayManager::OnSweepTimer(const boost::system::error_code& error) {
  if (error) return;
  SweepWatchedFolders(Clock::now());
  ArmSweep();
}

void ShellOverlayManager::SweepWatchedFolders(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto folder = watched_.begin(); folder != watched_.end();) {
    WatchedItems& items = folder->second;
    for (auto item = items.begin(); item != items.end();) {
      if (item->second.notified == 1 && now - item->second.notified_at > std::chrono::milliseconds(5000))
        item = items.erase(item);
      else
        ++item;
    }
    if (items.empty()) {
      if (cache_) cache_->remove_path_key(folder->first, Key());
      folder = watched_.erase(folder);
    } else {
      ++folder;
    }
  }
}

std::map<std::string, std::map<std::string, bool>> ShellOverlayManager::Watched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::map<std::string, bool>> out;
  for (const auto& folder : watched_)
    for (const auto& item : folder.second) out[folder.first][item.first] = item.second.notified != 0;
  return out;
}
