#include "win/SarvelUploader/services/uploader_holder.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/synchronization.hpp"
#include "core/http/connection_detector.hpp"
#include "core/managers/files_actions_manager.hpp"
#include "core/managers/news.hpp"
#include "core/managers/preview_manager.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/client_info.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/directory_content_requester.hpp"
#include "win/SarvelUploader/content/disk_tree_settings.hpp"
#include "win/SarvelUploader/content/fit_rect_to_monitor.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/folder_optimizer.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/holder_dialogs.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/migration_manager.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <ctime>
#include <random>
#include <sstream>

#include <commctrl.h>
#include <shlobj.h>

namespace {

namespace fs = boost::filesystem;
using sarvel::core::detail::core_application;
using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

const char* const ApplicationVersion = "3.0.8.2489";
const UINT_PTR PeriodicTimer = 3005;
const UINT AuthDeniedCommand = 23073;
const int StatusNotSignedIn = 2, StatusSyncFolderUnavailable = 3, StatusNoConnection = 4, StatusNews = 9;
const std::int64_t ReservedSpace = 209715200, SpaceLimit = 262144000;
const int PostponeSeconds = 30;
const wchar_t* const NavigationPaneClass = L"{11C9DD7B-CCF5-4502-90A1-FEE8889976D5}";
// Telemetry of the public-link requests of the control pipe.
const int EventPipeLink = 20360, EventPipeLinkSynced = 20361, EventPipeLinkUpload = 20362,
          EventPipeLinkRefused = 20382, EventNewsShown = 20483;
// "Unable to share", "Unable to generate download link", "Close".
const int UnableToShareTitle = 35178, UnableToShareText = 35179, CloseText = 35137;

UploaderHolder::CoreFactory& Factory() {
  static UploaderHolder::CoreFactory factory = [](const fs::path& folder, bool test_mode) {
    return core_application::create(folder, test_mode);
  };
  return factory;
}

Settings::SettingsManager& SettingsOf() { return Settings::SettingsManager::Instance(); }

std::atomic<UploaderHolder*> main_holder{nullptr};

bool FolderExists(const std::wstring& folder) {
  boost::system::error_code error;
  return fs::is_directory(folder, error);
}

void CreateFolders(const std::wstring& folder) {
  boost::system::error_code ignored;
  fs::create_directories(folder, ignored);
}

bool IsWindows8OrLater() { return Util::IsWindowsVersionAtLeast(6, 2, 0); }

std::string NodeName(const Uploader::DiskNodePtr& node) { return node ? node->data.name : std::string(); }

}  // namespace

// ---- construction and life cycle ----

void UploaderHolder::SetCoreFactory(CoreFactory factory) { Factory() = std::move(factory); }

namespace {
std::atomic<bool> first_start_syncs_all{true};
}  // namespace

void UploaderHolder::SetFirstStartSyncsAll(bool syncs_all) { first_start_syncs_all = syncs_all; }

UploaderHolder::UploaderHolder() : quick_access_(*this), sync_manager_(boost::make_shared<SyncManager>()) {}

UploaderHolder::~UploaderHolder() = default;

void UploaderHolder::MakeCore() {
  // Made here rather than with the holder: its threads and files are not needed for
  // the frame's window and tray icon, which come first. Never again after StopCore.
  if (core_made_) return;
  core_made_ = true;
  // An automatic login checks its token first; the core then starts without a folder of its own.
  const bool auto_login = SettingsOf().LastAuth.CanAutoLogin();
  core_ = Factory()(auto_login ? fs::path() : fs::path(Settings::GetSettingsFolder()),
                    auto_login ? false : Util::IsTestMode());
  if (core_) core_->set_install_info(ApplicationVersion, "windows", Util::GetOsDescription());
}

void UploaderHolder::Initialize() {
  MakeCore();
  Settings::SettingsManager& settings = SettingsOf();
  settings.Proxy.AddListener(this);
  settings.User.AddListener(this);
  // The landed facade takes no client-information text: its identity comes
  // with the start values (configure).
  core_listener_ = boost::make_shared<CUploaderCoreListener>();
  ApplyProxySettings();
  ResetTree();
  UpdateManager::Start(core_, GetFrameWindow());
  TelemetryManager::Start(GetFrameWindow(), core_);
  local_apps_.Initialize(this, core_);
  sync_manager_->Start(core_);
  ::SetTimer(GetFrameWindow(), PeriodicTimer, 1000, nullptr);
}

std::int32_t UploaderHolder::GetRestDiffsGroup() {
  DWORD group = 0xFFFFFFFFu;
  const bool present = Util::ReadDwordValue(AppRegistry::ApplicationKey, HKEY_CURRENT_USER, L"UseRestDiffsGroup", group);
  if (present && group != 0xFFFFFFFFu) return static_cast<std::int32_t>(group);
  std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
  group = std::uniform_int_distribution<DWORD>(1, 10000)(generator);
  Util::WriteRegistryDword(L"UseRestDiffsGroup", group, AppRegistry::ApplicationKey);
  return static_cast<std::int32_t>(group);
}

void UploaderHolder::RemoveCoreSubscriptions() {
  {
    boost::recursive_mutex::scoped_lock lock(detector_lock_);
    if (connection_detector_) {
      connection_detector_->remove_listener(connection_listener_);
      connection_detector_.reset();
    }
    connection_listener_ = 0;
  }
  if (disk_info_listener_ != 0) {
    if (core_ && core_->disk_info()) core_->disk_info()->remove_listener(disk_info_listener_);
    disk_info_listener_ = 0;
  }
  if (operations_listener_ != 0) {
    if (core_ && core_->cloud_operations()) core_->cloud_operations()->remove_listener(operations_listener_);
    operations_listener_ = 0;
  }
}

void UploaderHolder::StartCore(const std::string& token, const std::string& user_id, const std::string& login) {
  {
    boost::recursive_mutex::scoped_lock lock(token_lock_);
    if (token == login_token_) return;
    login_token_ = token;
  }
  if (!core_) return;  // stopped once: no second facade
  // Asked before the core writes its state for this user.
  const bool first_start = !Settings::HasCoreState(user_id);
  const std::wstring settings_folder = Settings::GetSettingsFolder();
  user_folder_ = (fs::path(settings_folder) / utf8_to_wide(user_id)).wstring();
  display_info_.Load(user_folder_);
  shell_info_written_ = false;
  folder_optimizer_ = boost::make_shared<CUploaderHolderOptimizer>(this);
  RemoveAppStatus(StatusNotSignedIn);
  DiskTreeSettings::Instance().Load(user_id);

  Settings::SettingsManager& settings = SettingsOf();
  settings.LastAuth.LastUserName.Assign(login);
  settings.LastAuth.SetToken(token);
  settings.LastAuth.LastUserID.Assign(user_id);
  if (!settings.LastAuth.LastUserID.Get().empty()) settings.LoadUser(settings.LastAuth.LastUserID.Get());
  const std::shared_ptr<MigrationManager::UserMigration> migration = MigrationManager::UserMigration::Create(login);
  if (migration) migration->ApplySettings();

  if (settings.User.SyncFolder.Get().empty()) {
    const std::wstring profile = Util::GetKnownFolderPath(FOLDERID_Profile, CSIDL_PROFILE);
    settings.User.SyncFolder.Assign(SyncFolder::FindFreeFolderName(profile, user_id, login));
  }
  const std::wstring sync_folder = settings.User.SyncFolder.Get();
  sarvel::core::detail::ClientInfo info;
  info.token = token;
  info.uid = user_id;
  info.sync_folder = sync_folder;
  info.settings_folder = user_folder_;
  info.tmp_folder = settings_folder;
  info.gallerix_folder = settings.User.PhotoDownloadPath.Get();
  info.gallerix_enabled = settings.User.PhotoDownloadEnable.Get() ? 1 : 0;
  info.gallerix_whole_history = settings.User.PhotoDownloadAll.Get() ? 1 : 0;
  info.vsn = ApplicationVersion;
  info.id = ClientIds::GetUiId();
  info.id2 = ClientIds::GetUiSv2Id();
  info.test_mode = Util::IsTestMode();
  info.group = GetRestDiffsGroup();

  ApplySyncRootToShell(sync_folder, true);
  core_->configure(info);
  core_->set_event_handler(core_listener_);
  if (const auto previews = core_->preview_manager()) previews->set_cache_folder(settings_folder);
  if (const auto telemetry = GetCoreTelemetry()) telemetry->set_user_id(user_id);
  preview_storage_.Start(core_->preview_manager());

  if (user_folder_.empty())
    Logging::CloseGuiLog();
  else
    Logging::OpenGuiLog(user_folder_);
  // Paths only: the token never reaches the log.
  Logging::WriteGuiLogLine("Sync folder: \"" + wide_to_utf8(sync_folder) + "\"");
  Logging::WriteGuiLogLine("Downloads folder: \"" + wide_to_utf8(settings.General.DownloadsFolder.Get()) + "\"");
  Logging::WriteGuiLogLine("Gallerix folder: \"" + wide_to_utf8(settings.User.PhotoDownloadPath.Get()) + "\"");

  // A start with another token while a core runs: the old subscriptions go
  // first, or every event would arrive twice and they could never be removed.
  RemoveCoreSubscriptions();
  RemoveTaskListener(GetTaskListener());
  if (const auto operations = core_->cloud_operations())
    operations_listener_ = operations->add_listener(&CloudOperations::OperationInfoCallback);
  AddTaskListener(GetTaskListener());
  StartTaskBalloons();

  // A fresh selective-sync state keeps the root out: without a list the
  // first sync would bring nothing down. The user's first start hands over
  // the whole sync folder (a migrated user's with the old exclusions); later
  // starts read the user's own choices from the core's state.
  Settings::MigrationInfo::UserRecord record;
  if (migration && settings.Migration.FindUser(login, record)) {
    std::vector<std::pair<std::string, fs::path>> excluded(record.excluded.begin(), record.excluded.end());
    core_->migrate_state_files(sync_folder, sync_folder, excluded, boost::function<void(bool)>());
  } else if (first_start && first_start_syncs_all) {
    core_->migrate_state_files(sync_folder, sync_folder, {}, boost::function<void(bool)>());
  }

  CreateFolders(sync_folder);
  const bool exists = FolderExists(sync_folder);
  core_->start(settings.Advanced.SyncEnabled.Get(), exists);
  quick_access_.Subscribe(core_->quick_access_item_manager());

  sync_started_ = exists;
  if (exists)
    RemoveAppStatus(StatusSyncFolderUnavailable);
  else
    SetAppStatus(StatusSyncFolderUnavailable);
  if (settings.User.MonitorLocalFreeSpace.Get()) core_->set_space_limits(ReservedSpace, SpaceLimit);

  if (GetRequester()) GetRequester()->SetSource(core_->directory_contents_getter());
  RequestFolderContent(std::string(), false);

  {
    boost::recursive_mutex::scoped_lock lock(detector_lock_);
    connection_detector_ = core_->connection_detector();
    if (connection_detector_) {
      connection_listener_ = connection_detector_->add_listener(
          boost::bind(&CUploaderCoreListener::on_connection_state, core_listener_, boost::placeholders::_1));
      connection_detector_->test_connection(3000, nullptr, true);
    }
  }
  if (const auto disk = core_->disk_info())
    disk_info_listener_ =
        disk->add_listener(boost::bind(&CUploaderCoreListener::on_disk_info, core_listener_, boost::placeholders::_1));

  // The marker lives in ".sync", which nothing else makes before the first sync.
  CreateFolders((fs::path(sync_folder) / L".sync").wstring());
  SyncFolder::WriteOwnerMarker(sync_folder, user_id);
  settings.Save();
  NewsService::StartInstance(core_, boost::bind(&UploaderHolder::OnNews, this, boost::placeholders::_1));
}

void UploaderHolder::StopCore() {
  ApplyPendingFolderLook();
  NewsService::ReleaseInstance();
  closeAllWindows();
  folder_optimizer_.reset();
  StopTaskBalloons();
  preview_storage_.StopCoreProvider();
  if (!preview_storage_.IsStopped()) preview_storage_.Stop();
  RemoveTaskListener(GetTaskListener());
  ClearDownloadTracking();
  RemoveCoreSubscriptions();
  if (core_) {
    // The core's threads may be sending to this thread (Invoke) while it waits for them.
    core_->reset();
    core_.reset();
  }
  {
    boost::recursive_mutex::scoped_lock lock(token_lock_);
    login_token_.clear();
  }
  SetAppStatus(StatusNotSignedIn);
  DiskTreeSettings::Instance().Load(std::string());
  Clear();
  const std::wstring settings_folder = Settings::GetSettingsFolder();
  if (settings_folder.empty())
    Logging::CloseGuiLog();
  else
    Logging::OpenGuiLog(settings_folder);
  user_folder_.clear();
}

void UploaderHolder::Shutdown() {
  if (core_listener_) core_listener_->SetStopped();
  ::KillTimer(GetFrameWindow(), PeriodicTimer);
  sync_manager_->Stop();
  // Open viewers hold collections on the core's previews and downloads.
  if (ImageViewerLauncher* viewers = GetImageViewerLauncher()) viewers->CloseAll();
  local_apps_.ReleaseCoreServices();
  StopCore();
  StopUpdates();
  Settings::SettingsManager& settings = SettingsOf();
  settings.Proxy.RemoveListener(this);
  settings.User.RemoveListener(this);
}

void UploaderHolder::ShowMainWindow() {
  if (GetTopAppStatus() == StatusSyncFolderUnavailable) return;
  MainWindowPtr window;
  if (!main_windows_.empty())
    window = GetActiveMainWindow();
  else
    window = CreateMainWindow(false, MainWindowStartParams());
  ActivateMainWindow(window);
}

void UploaderHolder::ShowTransfers() {
  if (GetTopAppStatus() == StatusSyncFolderUnavailable || !::IsWindow(GetFrameWindow())) return;
  if (const MainWindowPtr window = GetActiveMainWindow()) {
    ::SetForegroundWindow(window->GetHwnd());
    window->SelectTasksNode(boost::shared_ptr<sarvel::core::detail::task2>());
    return;
  }
  CreateAndShowMainWindow(MainWindowStartParams(MainWindowStartParams::Transfers, 0, std::string(), 0));
}

void UploaderHolder::ApplySyncRootToShell(const std::wstring& folder, bool later) {
  ApplyPendingFolderLook();
  const std::wstring old_folder = AppRegistry::GetRootFolder();
  Util::WriteRegistryString(L"RootFolder", folder, AppRegistry::ApplicationKey);
  if (!FolderExists(folder)) CreateFolders(folder);
  // Before the core starts: the old trash files are never seen as the user's deletes.
  if (SyncFolder::HasLegacyOwnerMarker(folder)) MigrationManager::DeleteTrashFiles(folder);
  // A timer's message comes after every posted one: the first listing goes
  // first. Without a frame it is done at once.
  pending_look_.emplace(folder, old_folder);
  if (!later || !::SetTimer(GetFrameWindow(), FolderLookTimer, USER_TIMER_MINIMUM, nullptr)) ApplyPendingFolderLook();
}

void UploaderHolder::ApplyPendingFolderLook() {
  ::KillTimer(GetFrameWindow(), FolderLookTimer);
  if (!pending_look_) return;
  const std::wstring folder = pending_look_->first, old_folder = pending_look_->second;
  pending_look_.reset();
  if (!old_folder.empty() && old_folder != folder) Util::SetFolderAppearance(old_folder, false);
  Util::SetFolderAppearance(folder, true);
  if (!IsWindows8OrLater()) {
    const std::wstring links = Util::GetKnownFolderPath(FOLDERID_Links);
    if (!links.empty())
      Util::CreateShortcut(links, Localization::GetString(30001) + L".lnk", folder, std::wstring(), std::wstring());
  }
  if (old_folder == folder) return;
  std::wstring item = std::wstring(L"::") + NavigationPaneClass;
  if (!IsWindows8OrLater()) item = std::wstring(L"::{20d04fe0-3aea-1069-a2d8-08002b30309d}/::") + NavigationPaneClass;
  ::SHChangeNotify(SHCNE_MEDIAREMOVED, SHCNF_PATHW | SHCNF_FLUSH, item.c_str(), nullptr);
  ::SHChangeNotify(SHCNE_MEDIAINSERTED, SHCNF_PATHW, item.c_str(), nullptr);
}

void UploaderHolder::UpdateFromDiskInfo() {
  const auto disk = GetDiskInfo();
  if (!disk) return;
  Settings::SettingsManager& settings = SettingsOf();
  if (!shell_info_written_) {
    if (const auto downloads = disk->downloads_folder()) {
      std::string relative = *downloads;
      if (relative.compare(0, 6, "disk:/") == 0) relative.erase(0, 6);
      std::wstring wide = utf8_to_wide(relative);
      if (!wide.empty() && wide.back() == L'/') wide.pop_back();
      const std::wstring sync_folder = settings.User.SyncFolder.Get();
      if (!sync_folder.empty()) {
        AppRegistry::WriteShellExtensionInfo((fs::path(sync_folder) / wide).make_preferred().wstring());
        shell_info_written_ = true;
      }
    }
  }
  if (const auto unlimited = disk->unlimited_autoupload_enabled()) {
    if (settings.User.GallerixAutoUpload.Get() != *unlimited) settings.User.GallerixAutoUpload.Assign(*unlimited);
  }
}

void UploaderHolder::OnTreeChanged(const Uploader::DiskNodePtr& parent, const Uploader::DiskNodeList& added,
                                   const Uploader::DiskNodeList& removed, const Uploader::DiskNodeList& changed) {
  const boost::optional<std::string> path = Uploader::GetNodePath(parent);
  if (!path) {
    Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + NodeName(parent) + "\"");
    return;
  }
  std::set<std::string> children;
  for (const Uploader::DiskNodeList* list : {&added, &changed, &removed})
    for (const Uploader::DiskNodePtr& child : *list)
      if (child) children.insert(PathUtils::JoinCloudPath(*path, child->data.name));
  // Items whose folder just arrived may be shown now.
  const Uploader::QuickAccessItemList pinned = quick_access_.GetDeliveredItems(true);
  if (QuickAccessItemLists::AnyItemUnderFolders(pinned, children)) quick_access_.ApplyQuickAccessItems(true, pinned);
  const Uploader::QuickAccessItemList recent = quick_access_.GetDeliveredItems(false);
  if (QuickAccessItemLists::AnyItemUnderFolders(recent, children)) quick_access_.ApplyQuickAccessItems(false, recent);
}

bool UploaderHolder::OnNews(const boost::shared_ptr<sarvel::core::detail::news>& news) {
  const boost::shared_ptr<NewsItem> item = news ? boost::make_shared<NewsItem>(NewsItem{news->id, news}) : nullptr;
  bool taken = false;
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_))
    if (window && ShowNewsInWindow(*window, item)) taken = true;
  if (item && taken) DoCountEvent(EventNewsShown);
  return taken;
}

NewsService* UploaderHolder::GetNewsService() const { return NewsService::Instance(); }

void UploaderHolder::OnTreeFolderFilled(const std::string& parent_path) { updatePostponedWindows(false, parent_path); }

// ---- the interface of the windows ----

Uploader::ISyncManager* UploaderHolder::GetSyncManager() { return sync_manager_.get(); }

boost::shared_ptr<UploaderHolder::Core> UploaderHolder::GetCore() const {
  // The pointer changes only on the GUI thread (StopCore); other threads hold their copy.
  return core_;
}

void UploaderHolder::SetSyncRoot(const std::wstring& folder) {
  CreateFolders(folder);
  if (!FolderExists(folder)) return;
  RemoveAppStatus(StatusSyncFolderUnavailable);
  Settings::SettingsManager& settings = SettingsOf();
  settings.User.SyncFolder.Assign(folder);
  settings.Save();
  ApplySyncRootToShell(folder);
  if (core_) core_->set_sync_root(folder);
  sync_started_ = true;
  SyncFolder::WriteOwnerMarker(folder, settings.LastAuth.LastUserID.Get());
  Logging::WriteGuiLogLine("Sync root path changed to " + wide_to_utf8(folder));
}

void UploaderHolder::SetDisplayInfo(const Uploader::CUploaderDisplayInfo& info) { display_info_.Set(info); }

Uploader::CUploaderDisplayInfo UploaderHolder::GetDisplayInfo() const { return *display_info_.Get(); }

void UploaderHolder::SetActiveMainWindow(const boost::weak_ptr<Uploader::IUploaderMainWindow>& window) {
  active_window_ = window;
}

UploaderHolder::MainWindowPtr UploaderHolder::GetActiveMainWindow() const {
  if (const MainWindowPtr window = active_window_.lock())
    if (::IsWindow(window->GetHwnd())) return window;
  return main_windows_.empty() ? MainWindowPtr() : main_windows_.front();
}

boost::shared_ptr<sarvel::core::detail::disk_info> UploaderHolder::GetDiskInfo() const {
  return core_ ? core_->disk_info() : boost::shared_ptr<sarvel::core::detail::disk_info>();
}

std::map<std::string, std::string> UploaderHolder::GetRemoteConfigValues() const {
  std::map<std::string, std::string> values;
  if (!core_) return values;
  for (const auto& entry : core_->config_for_key(Util::IsTestMode() ? "test" : ""))
    values.emplace(entry.first, entry.second.data());
  return values;
}

void UploaderHolder::OpenMainWindow(const MainWindowStartParams& params) {
  if (GetTopAppStatus() == StatusSyncFolderUnavailable) return;
  if (IsWindowTargetAvailable(params))
    CreateAndShowMainWindow(params);
  else
    createAndShowWindowLater(params);
}

void UploaderHolder::ShowCloudPath(const boost::optional<std::string>& cloud_path, std::int32_t select) {
  if (GetTopAppStatus() == StatusSyncFolderUnavailable) return;
  MainWindowStartParams params;
  if (cloud_path) params = MainWindowStartParams(MainWindowStartParams::DiskFolder, select, *cloud_path, 0);
  if (params.kind == MainWindowStartParams::QuickAccess) {
    if (!ActivateQuickAccessWindow()) OpenMainWindow(params);
    return;
  }
  if (!FindNode(params.cloud_path)) {
    openInWindowLater(params.cloud_path);
    return;
  }
  if (!NavigateExistingWindow(params.cloud_path, select != 0)) OpenMainWindow(params);
}

void UploaderHolder::EmptyTrash() {
  if (!core_) return;
  if (const auto actions = core_->files_actions_manager())
    actions->clean_trash(sarvel::core::detail::files_actions_manager::action_callback());
}

void UploaderHolder::GetPublicLink(const std::string& cloud_path, bool is_directory) {
  if (cloud_path.empty() || !core_) return;
  const bool file = !is_directory;
  // The completion runs on a core thread; the frame may be gone by then.
  core_->publish_item(cloud_path, [file](const sarvel::core::detail::rest_api_result& result, const std::string& link) {
    GUIThreadInvoker::Post(
        [file, result, link] {
          if (UploaderHolder* holder = GetUploaderHolder()) holder->OnPublicLinkResult(file, result, link);
        },
        std::string());
  });
}

void UploaderHolder::OnPublicLinkResult(bool file, const sarvel::core::detail::rest_api_result& result,
                                        const std::string& link) {
  if (!result.succeeded())
    ShowLinkFailed(utf8_to_wide(link), file, result);
  else
    ShowLinkPublished(utf8_to_wide(link), file);
}

bool UploaderHolder::IsLogArchive(const std::wstring& path) {
  static const std::wstring suffix = L".zip";
  if (path.size() <= suffix.size()) return false;
  if (::CompareStringOrdinal(path.c_str() + path.size() - suffix.size(), -1, suffix.c_str(), -1, TRUE) != CSTR_EQUAL)
    return false;
  boost::system::error_code error;
  return fs::is_regular_file(path, error);
}

void UploaderHolder::UploadLogs(const std::wstring& path) {
  if (path.empty() || !core_) return;
  if (!IsLogArchive(path)) {
    Logging::WriteGuiLogLine("UploadLogs: not a log archive, not sent: \"" + wide_to_utf8(path) + "\"");
    return;
  }
  core_->upload_logs(fs::path(path));
}

bool UploaderHolder::IsConnected() const {
  boost::recursive_mutex::scoped_lock lock(detector_lock_);
  return connection_detector_ && connection_detector_->is_connected();
}

bool UploaderHolder::IsCoreStarted() const {
  boost::recursive_mutex::scoped_lock lock(token_lock_);
  return !login_token_.empty();
}

boost::optional<std::int64_t> UploaderHolder::GetFreeSpace() const {
  const auto disk = GetDiskInfo();
  if (!disk) return boost::none;
  const boost::optional<std::int64_t> total = disk->total_space(), used = disk->used_space();
  if (!total || !used) return boost::none;
  // Wraps instead of overflowing: the values are the server's.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(*total) - static_cast<std::uint64_t>(*used));
}

std::wstring UploaderHolder::GetFreeSpaceText(bool whole_above_ten) const {
  const boost::optional<std::int64_t> free = GetFreeSpace();
  if (!free) return std::wstring();
  return FormatSize(*free < 0 ? 0 : *free, whole_above_ten);
}

void UploaderHolder::SetUnlimitedAutoupload(bool activate, const AutouploadCompletion& completion) {
  if (core_) core_->set_unlimited_autoupload(activate, completion);
}

void UploaderHolder::SetGallerixDownload(bool enabled, const std::wstring& folder, bool download_all) {
  if (!core_) return;
  boost::system::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (enabled && (status.type() == fs::status_error || status.type() == fs::file_not_found)) CreateFolders(folder);
  core_->set_gallerix(enabled, folder, download_all);
}

boost::shared_ptr<PreviewCache> UploaderHolder::GetPreviewList(int icon_size) {
  return preview_storage_.GetPreviewCache(icon_size);
}

HBITMAP UploaderHolder::GetPreviewBitmap(const Uploader::CDiskNodeData& node, int icon_size) {
  const boost::shared_ptr<PreviewCache> cache = GetPreviewList(icon_size);
  if (!cache) return nullptr;
  const int index = cache->GetImageIndex(node);
  if (index == -1) return nullptr;
  const HICON icon = ::ImageList_GetIcon(cache->GetList()->GetImageList(), index, ILD_NORMAL);
  if (!icon) return nullptr;
  HBITMAP bitmap = nullptr;
  ICONINFO info = {};
  if (::GetIconInfo(icon, &info)) {
    // The colour plane of the icon, which the caller owns.
    bitmap = info.hbmColor;
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
  }
  ::DestroyIcon(icon);
  return bitmap;
}

boost::shared_ptr<sarvel::core::detail::overlay_cache> UploaderHolder::OverlayCache() const {
  return core_ ? core_->overlay_cache() : boost::shared_ptr<sarvel::core::detail::overlay_cache>();
}

std::int32_t UploaderHolder::WindowKey(const Uploader::IUploaderMainWindow* window) {
  // The window part's address is the key; the cache keys are 32-bit.
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(window));
}

bool UploaderHolder::IsHolderWindow(const Uploader::IUploaderMainWindow* window) const {
  for (const MainWindowPtr& entry : main_windows_)
    if (entry.get() == window) return true;
  return false;
}

void UploaderHolder::UpdateWindowOverlayFolder(Uploader::IUploaderMainWindow* window,
                                               const boost::optional<std::string>& new_path,
                                               const boost::optional<std::string>& old_path) {
  if (!window || !IsHolderWindow(window)) return;
  const auto cache = OverlayCache();
  if (!cache) return;
  // The removal first: a window that moves to the folder it shows stays registered.
  if (old_path) cache->remove_path_key(*old_path, WindowKey(window));
  if (new_path) cache->add_path_key(*new_path, WindowKey(window));
}

void UploaderHolder::SetWindowOverlayClient(Uploader::IUploaderMainWindow* window, bool on) {
  const auto cache = OverlayCache();
  if (!window || !cache) return;
  if (on)
    cache->insert_key(WindowKey(window));
  else
    cache->erase_key(WindowKey(window));
}

void UploaderHolder::AddOverlayPath(const std::string& path) {
  if (const auto cache = OverlayCache()) cache->add_path_key(path, -1);
}

void UploaderHolder::RemoveOverlayPath(const std::string& path) {
  if (const auto cache = OverlayCache()) cache->remove_path_key(path, -1);
}

bool UploaderHolder::GetSyncedCloudPath(const std::wstring& local_path, std::string* cloud_path, bool* is_directory) {
  if (is_directory) {
    boost::system::error_code error;
    *is_directory = fs::is_directory(local_path, error);
  }
  const auto sync = core_ ? core_->synchronization() : boost::shared_ptr<sarvel::core::detail::synchronization>();
  if (!sync) return false;
  const boost::optional<fs::path> relative = PathUtils::RelativeTo(SettingsOf().User.SyncFolder.Get(), local_path);
  if (!relative) return false;
  const std::string text = sync->url_of_local_path(*relative);
  if (text.empty()) return false;
  if (cloud_path) *cloud_path = text;
  return true;
}

// ---- settings, proxy, local files, the control pipe ----

void UploaderHolder::OnSettingsChanged(Settings::Change change) {
  switch (change) {
    case Settings::Change::ProxyReset:
    case Settings::Change::ProxyChanged:
      ApplyProxySettings();
      break;
    case Settings::Change::MonitorLocalFreeSpaceChanged:
      if (!core_) break;
      if (SettingsOf().User.MonitorLocalFreeSpace.Get())
        core_->set_space_limits(ReservedSpace, SpaceLimit);
      else
        core_->refresh_space_monitor();
      break;
    default:
      break;
  }
}

void UploaderHolder::ApplyProxySettings() {
  const Settings::ProxyInfo& proxy = SettingsOf().Proxy;
  if (core_) {
    if (proxy.Config.Get() == 0) {
      core_->set_no_proxy();
    } else if (proxy.Config.Get() == 2) {
      std::ostringstream url;
      url << "http://" << proxy.Server.Get() << ":" << proxy.Port.Get();
      core_application::proxy_settings settings;
      settings.url = url.str();
      if (proxy.UseAuth.Get()) {
        settings.user = proxy.Username.Get();
        settings.password = proxy.Password.Get();
      }
      core_->set_proxy(settings);
    }
  }
  NotifyNotesProxyChanged();
}

bool UploaderHolder::OpenLocalFile(const boost::shared_ptr<sarvel::core::detail::task2>& task, bool edit,
                                   const boost::shared_ptr<Uploader::ILocalFileHandler>& handler) {
  if (!task) return false;
  std::wstring path = task->path.wstring();
  if (!Util::IsWindowsVersionAtLeast(6, 1, 0) && path.compare(0, 4, L"\\\\?\\") == 0) path.erase(0, 4);
  const bool opened = handler ? handler->Invoke(path) : Util::ShellOpen(path);
  if (opened && edit && core_) core_->begin_edit_file(task->id);
  return opened;
}

void UploaderHolder::OnPipePublicLinkRequest(const std::wstring& local_path) {
  if (!::IsWindow(GetFrameWindow()) || GetTopAppStatus() == StatusSyncFolderUnavailable) return;
  std::string cloud_path;
  bool is_directory = false;
  if (GetSyncedCloudPath(local_path, &cloud_path, &is_directory)) {
    GetPublicLink(cloud_path, is_directory);
    DoCountEvent(EventPipeLinkSynced);
    DoCountEvent(EventPipeLink);
    return;
  }
  if (PathUtils::RelativeTo(SettingsOf().User.SyncFolder.Get(), local_path)) {
    if (Uploader::IHolderDialogs* dialogs = Uploader::GetHolderDialogs())
      dialogs->ShowMessage(UnableToShareTitle, UnableToShareText, CloseText, GetFrameWindow());
    DoCountEvent(EventPipeLinkRefused);
    DoCountEvent(EventPipeLink);
    return;
  }
  Upload(local_path, wide_to_utf8(fs::path(local_path).filename().wstring()), true, false);
  DoCountEvent(EventPipeLinkUpload);
  DoCountEvent(EventPipeLink);
}

void UploaderHolder::OnPipeUploadLogsRequest(const std::wstring& path) {
  if (::IsWindow(GetFrameWindow())) UploadLogs(path);
}

// ---- main windows ----

UploaderHolder::MainWindowPtr UploaderHolder::CreateMainWindow(bool cascade, const MainWindowStartParams& params) {
  Uploader::CUploaderDisplayInfo placement = *display_info_.Get();
  if (cascade && !placement.mainWindow.maximized) {
    RECT rect = FitRectToMonitor(placement.mainWindow.windowRect);
    ::OffsetRect(&rect, 20, 20);
    placement.mainWindow.windowRect = rect;
    display_info_.Set(placement);
  }
  const MainWindowPtr window = MakeMainWindow(params);
  if (!window) return window;
  main_windows_.push_back(window);
  if (const Uploader::DiskNodePtr folder = window->GetSelectedTreeNode()) {
    const boost::optional<std::string> path = Uploader::GetNodePath(folder);
    if (!path) {
      Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + NodeName(folder) + "\"");
      return window;
    }
    UpdateWindowOverlayFolder(window.get(), *path, boost::none);
  }
  if (NewsService* news = NewsService::Instance()) {
    if (const boost::shared_ptr<NewsItem> item = news->GetCurrentItem()) {
      ShowNewsInWindow(*window, item);
      RemoveAppStatus(StatusNews);
      SettingsOf().User.LastShownNewsId.Assign(item->id);
    }
  }
  SyncWindowOverlayRegistration(*window);
  return window;
}

void UploaderHolder::ActivateMainWindow(const MainWindowPtr& window) {
  if (!window) return;
  const HWND handle = window->GetHwnd();
  if (::IsIconic(handle)) ::ShowWindow(handle, SW_RESTORE);
  ::SetForegroundWindow(handle);
  Settings::SettingsManager& settings = SettingsOf();
  if (!settings.User.ShowMigrationWizard.Get()) return;
  settings.User.ShowMigrationWizard.Assign(false);
  settings.Save();
  // Shown once, over the first window the user sees after it was asked for.
  GUIThreadInvoker::Post(
      [handle] {
        if (UploaderHolder* holder = GetUploaderHolder()) holder->RunMigrationWizard(handle);
      },
      std::string());
}

void UploaderHolder::CreateAndShowMainWindow(const MainWindowStartParams& params) {
  ActivateMainWindow(CreateMainWindow(true, params));
}

void UploaderHolder::createAndShowWindowLater(const MainWindowStartParams& params) {
  if (window_update_) Logging::WriteGuiLogLine("error \a createAndShowWindowLater()");
  PostponedWindow entry{params,
                        boost::posix_time::second_clock::universal_time() + boost::posix_time::seconds(PostponeSeconds),
                        PathUtils::GetCloudParent(params.cloud_path)};
  postponed_windows_.push_back(entry);
  if (params.kind != MainWindowStartParams::Transfers) RequestFolderContent(entry.parent_path, true);
}

void UploaderHolder::openInWindowLater(const std::string& cloud_path) {
  if (window_update_) Logging::WriteGuiLogLine("error \a openInWindowLater()");
  postponed_opens_.push_back(PostponedOpen{
      cloud_path, boost::posix_time::second_clock::universal_time() + boost::posix_time::seconds(PostponeSeconds)});
  RequestFolderContent(PathUtils::GetCloudParent(cloud_path), true);
}

void UploaderHolder::updatePostponedWindows(bool request_again, const std::string& changed_folder) {
  if (window_update_) Logging::WriteGuiLogLine("error \a updatePostponedWindows()");
  const bool was_updating = window_update_;
  window_update_ = true;
  if (postponed_windows_.empty() && postponed_opens_.empty()) {
    window_update_ = was_updating;
    return;
  }
  std::list<PostponedWindow> windows;
  windows.swap(postponed_windows_);
  std::list<PostponedOpen> opens;
  opens.swap(postponed_opens_);
  const boost::posix_time::ptime now = boost::posix_time::second_clock::universal_time();

  std::list<PostponedWindow> kept_windows;
  for (const PostponedWindow& entry : windows) {
    if (entry.deadline < now) continue;
    if (request_again) {
      if (entry.params.kind != MainWindowStartParams::Transfers) RequestFolderContent(entry.parent_path, true);
      kept_windows.push_back(entry);
    } else if (entry.parent_path == changed_folder && IsWindowTargetAvailable(entry.params)) {
      CreateAndShowMainWindow(entry.params);
    } else {
      kept_windows.push_back(entry);
    }
  }
  std::list<PostponedOpen> kept_opens;
  for (const PostponedOpen& entry : opens) {
    if (entry.deadline < now) continue;
    if (FindNode(entry.cloud_path)) {
      if (!NavigateExistingWindow(entry.cloud_path, true))
        CreateAndShowMainWindow(MainWindowStartParams(MainWindowStartParams::DiskFolder, 1, entry.cloud_path, 0));
    } else {
      if (request_again) RequestFolderContent(PathUtils::GetCloudParent(entry.cloud_path), true);
      kept_opens.push_back(entry);
    }
  }
  postponed_windows_.splice(postponed_windows_.end(), kept_windows);
  postponed_opens_.splice(postponed_opens_.end(), kept_opens);
  window_update_ = was_updating;
}

bool UploaderHolder::IsWindowTargetAvailable(const MainWindowStartParams& params) const {
  if (params.kind == MainWindowStartParams::Transfers || params.kind == MainWindowStartParams::QuickAccess) return true;
  return static_cast<bool>(FindNode(params.cloud_path));
}

bool UploaderHolder::NavigateExistingWindow(const std::string& cloud_path, bool select_in_parent) {
  Uploader::DiskNodePtr node = FindNode(cloud_path);
  if (!node) return false;
  if (select_in_parent) {
    node = node->parent.lock();
    if (!node) return false;
  }
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_)) {
    if (!window || window->GetSelectedTreeNode() != node) continue;
    window->NavigateTo(cloud_path, select_in_parent, !select_in_parent);
    window->BringToForeground();
    return true;
  }
  return false;
}

bool UploaderHolder::ActivateQuickAccessWindow() {
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_)) {
    if (!window || !window->IsQuickAccessSelected()) continue;
    ActivateMainWindow(window);
    return true;
  }
  return false;
}

void UploaderHolder::RefreshMainWindowTitles() {
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_))
    if (window) window->UpdateTitleAndIcon();
}

void UploaderHolder::PruneClosedWindows() {
  const auto cache = OverlayCache();
  for (MainWindowPtr& window : main_windows_) {
    if (!window || ::IsWindow(window->GetHwnd())) continue;
    if (cache) cache->drop_key(WindowKey(window.get()));
    window.reset();
  }
  main_windows_.remove(MainWindowPtr());
}

void UploaderHolder::closeAllWindows() {
  if (window_update_) Logging::WriteGuiLogLine("error \a closeAllWindows()");
  postponed_windows_.clear();
  postponed_opens_.clear();
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_))
    if (window && ::IsWindow(window->GetHwnd())) ::DestroyWindow(window->GetHwnd());
  SaveDisplayInfo();
}

void UploaderHolder::SaveDisplayInfo() const {
  display_info_.Save(user_folder_);
}

// ---- devices ----

std::wstring UploaderHolder::AffectedSyncRoot(const std::set<std::wstring>& roots) const {
  if (!SettingsOf().LastAuth.CanAutoLogin()) return std::wstring();
  const std::wstring sync_folder = SettingsOf().User.SyncFolder.Get();
  if (sync_folder.size() < 2 || sync_folder[1] != L':') return std::wstring();
  const std::wstring root = sync_folder.substr(0, 2);
  // Drive letters without case: a folder written "d:\..." is on the broadcast's "D:".
  for (const std::wstring& name : roots)
    if (name.size() == 2 && ::CompareStringOrdinal(name.c_str(), 2, root.c_str(), 2, TRUE) == CSTR_EQUAL) return root;
  return std::wstring();
}

void UploaderHolder::OnDeviceArrived(const std::set<std::wstring>& roots) {
  const std::wstring root = AffectedSyncRoot(roots);
  if (root.empty()) return;
  Logging::WriteGuiLogLine("Device " + wide_to_utf8(root) + " is arrived. Starting sync core");
  RemoveAppStatus(StatusSyncFolderUnavailable);
  if (!sync_started_ && core_) {
    core_->apply_sync_root(SettingsOf().Advanced.SyncEnabled.Get());
    sync_started_ = true;
  }
}

void UploaderHolder::OnDeviceRemoved(const std::set<std::wstring>& roots) {
  const std::wstring root = AffectedSyncRoot(roots);
  if (root.empty()) return;
  Logging::WriteGuiLogLine("Device " + wide_to_utf8(root) + " is removed. Stopping sync core");
  SetAppStatus(StatusSyncFolderUnavailable);
  closeAllWindows();
  if (sync_started_ && core_) {
    core_->stop_engine();
    sync_started_ = false;
  }
}

// ---- the core listener's posts ----

void UploaderHolder::OnDiffEvent() {
  // Each shown folder is listed again: the core's answer leaves out what the
  // cloud changed or what a delete just marked, so the views follow at once.
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_)) {
    if (!window || !::IsWindow(window->GetHwnd())) continue;
    if (const auto path = Uploader::GetNodePath(window->GetSelectedTreeNode())) RequestFolderContent(*path, true);
  }
  updatePostponedWindows(true, std::string());
}

DWORD UploaderHolder::AllowedCrashSendings(const boost::optional<std::string>& dumps_per_day) {
  // Only a plain decimal that fits: a sign, a fraction or a huge value keeps the default.
  if (!dumps_per_day) return 3;
  const std::string& text = *dumps_per_day;
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return 3;
  const unsigned long long number = std::stoull(text);
  return number <= 0xFFFFFFFFull ? static_cast<DWORD>(number) : 3;
}

void UploaderHolder::OnConfigUpdated() {
  boost::optional<std::string> dumps_per_day;
  if (core_) {
    const boost::property_tree::ptree values = core_->config_for_key(Util::IsTestMode() ? "test" : "");
    if (const auto value = values.get_child_optional(boost::property_tree::ptree::path_type("DumpsPerDayNumber", '\0')))
      dumps_per_day = value->data();
  }
  // The crash key, where the crash counting reads it.
  AppRegistry::SetAllowedCrashSendingNumberPerDay(AllowedCrashSendings(dumps_per_day));
}

void UploaderHolder::OnConnectionStateChanged(bool connected) {
  if (connected)
    RemoveAppStatus(StatusNoConnection);
  else
    SetAppStatus(StatusNoConnection);
  RefreshMainWindowTitles();
}

void UploaderHolder::OnDiskInfoChanged() {
  UpdateFromDiskInfo();
  // A copy: a window may close while it repaints.
  for (const MainWindowPtr& window : std::list<MainWindowPtr>(main_windows_)) {
    if (!window || !::IsWindow(window->GetHwnd())) continue;
    window->OnDiskInfoChanged();
    ::InvalidateRect(window->GetHwnd(), nullptr, TRUE);
  }
}

void UploaderHolder::OnAuthDenied() { ::PostMessageW(GetFrameWindow(), WM_COMMAND, AuthDeniedCommand, 0); }

void UploaderHolder::OnTrashCleaned() { ShowTrashEmptiedBalloon(); }

void UploaderHolder::OnLogsRequested() {
  // The problem reporter belongs to the telemetry front end, not built yet.
}

void UploaderHolder::SetMainHolder(UploaderHolder* holder) { main_holder = holder; }

UploaderHolder* GetUploaderHolder() { return main_holder; }

Uploader::IUploader* GetUploader() {
  UploaderHolder* holder = GetUploaderHolder();
  return holder ? static_cast<Uploader::IUploader*>(holder) : nullptr;
}
