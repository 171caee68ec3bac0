#include "win/SarvelUploader/services/uploader_holder.hpp"

#include "core/engine/core_application.hpp"
#include "core/http/connection_detector.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/client_info.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <ctime>
#include <random>

#include <shlobj.h>

namespace {

using sarvel::core::detail::core_application;
using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

const char* const ApplicationVersion = "3.0.8.2489";
const UINT_PTR PeriodicTimer = 3005;
const UINT AuthDeniedCommand = 23073;
const int StatusNotSignedIn = 2, StatusSyncFolderUnavailable = 3, StatusNoConnection = 4;
const std::int64_t ReservedSpace = 209715200, SpaceLimit = 262144000;

UploaderHolder::CoreFactory& Factory() {
  static UploaderHolder::CoreFactory factory = [](const boost::filesystem::path& folder, bool test_mode) {
    return core_application::create(folder, test_mode);
  };
  return factory;
}

Settings::SettingsManager& SettingsOf() { return Settings::SettingsManager::Instance(); }

std::atomic<UploaderHolder*> main_holder{nullptr};

}  // namespace

void UploaderHolder::SetCoreFactory(CoreFactory factory) { Factory() = std::move(factory); }

UploaderHolder::UploaderHolder() {
  // An automatic login checks its token first; the core then starts without a folder of its own.
  const bool auto_login = SettingsOf().LastAuth.CanAutoLogin();
  core_ = Factory()(auto_login ? boost::filesystem::path() : boost::filesystem::path(Settings::GetSettingsFolder()),
                    auto_login ? false : Util::IsTestMode());
  if (core_) core_->set_install_info(ApplicationVersion, "windows", Util::GetOsDescription());
}

UploaderHolder::~UploaderHolder() = default;

void UploaderHolder::Initialize() {
  core_listener_ = boost::make_shared<CUploaderCoreListener>();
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
}

void UploaderHolder::StartCore(const std::string& token, const std::string& user_id, const std::string& login) {
  {
    boost::recursive_mutex::scoped_lock lock(token_lock_);
    if (token == login_token_) return;
    login_token_ = token;
  }
  if (!core_) return;  // stopped once: no second facade
  const std::wstring settings_folder = Settings::GetSettingsFolder();
  user_folder_ = (boost::filesystem::path(settings_folder) / utf8_to_wide(user_id)).wstring();
  shell_info_written_ = false;
  RemoveAppStatus(StatusNotSignedIn);

  Settings::SettingsManager& settings = SettingsOf();
  settings.LastAuth.LastUserName.Assign(login);
  settings.LastAuth.SetToken(token);
  settings.LastAuth.LastUserID.Assign(user_id);
  if (!settings.LastAuth.LastUserID.Get().empty()) settings.LoadUser(settings.LastAuth.LastUserID.Get());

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

  core_->configure(info);
  core_->set_event_handler(core_listener_);

  if (user_folder_.empty())
    Logging::CloseGuiLog();
  else
    Logging::OpenGuiLog(user_folder_);
  // Paths only: the token never reaches the log.
  Logging::WriteGuiLogLine("Sync folder: \"" + wide_to_utf8(sync_folder) + "\"");
  Logging::WriteGuiLogLine("Downloads folder: \"" + wide_to_utf8(settings.General.DownloadsFolder.Get()) + "\"");
  Logging::WriteGuiLogLine("Gallerix folder: \"" + wide_to_utf8(settings.User.PhotoDownloadPath.Get()) + "\"");

  boost::system::error_code ignored;
  boost::filesystem::create_directories(sync_folder, ignored);
  const bool exists = boost::filesystem::is_directory(sync_folder, ignored);
  core_->start(settings.Advanced.SyncEnabled.Get(), exists);

  sync_started_ = exists;
  if (exists)
    RemoveAppStatus(StatusSyncFolderUnavailable);
  else
    SetAppStatus(StatusSyncFolderUnavailable);
  if (settings.User.MonitorLocalFreeSpace.Get()) core_->set_space_limits(ReservedSpace, SpaceLimit);

  // A start with another token while a core runs: the old subscriptions go
  // first, or every event would arrive twice and they could never be removed.
  RemoveCoreSubscriptions();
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
  boost::filesystem::create_directories(boost::filesystem::path(sync_folder) / L".sync", ignored);
  SyncFolder::WriteOwnerMarker(sync_folder, user_id);
  settings.Save();
}

void UploaderHolder::StopCore() {
  RemoveCoreSubscriptions();
  if (core_) {
    core_->reset();
    core_.reset();
  }
  {
    boost::recursive_mutex::scoped_lock lock(token_lock_);
    login_token_.clear();
  }
  SetAppStatus(StatusNotSignedIn);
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
  StopCore();
}

bool UploaderHolder::IsCoreStarted() const {
  boost::recursive_mutex::scoped_lock lock(token_lock_);
  return !login_token_.empty();
}

bool UploaderHolder::IsLogArchive(const std::wstring& path) {
  static const std::wstring suffix = L".zip";
  if (path.size() <= suffix.size()) return false;
  if (::CompareStringOrdinal(path.c_str() + path.size() - suffix.size(), -1, suffix.c_str(), -1, TRUE) != CSTR_EQUAL)
    return false;
  boost::system::error_code error;
  return boost::filesystem::is_regular_file(path, error);
}

void UploaderHolder::UploadLogs(const std::wstring& path) {
  if (path.empty() || !core_) return;
  if (!IsLogArchive(path)) {
    Logging::WriteGuiLogLine("UploadLogs: not a log archive, not sent: \"" + wide_to_utf8(path) + "\"");
    return;
  }
  core_->upload_logs(boost::filesystem::path(path));
}

bool UploaderHolder::IsConnected() const {
  boost::recursive_mutex::scoped_lock lock(detector_lock_);
  return connection_detector_ && connection_detector_->is_connected();
}

void UploaderHolder::UpdateFromDiskInfo() {
  const auto disk = core_ ? core_->disk_info() : boost::shared_ptr<sarvel::core::detail::disk_info>();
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
        AppRegistry::WriteShellExtensionInfo((boost::filesystem::path(sync_folder) / wide).make_preferred().wstring());
        shell_info_written_ = true;
      }
    }
  }
  if (const auto unlimited = disk->unlimited_autoupload_enabled()) {
    if (settings.User.GallerixAutoUpload.Get() != *unlimited) settings.User.GallerixAutoUpload.Assign(*unlimited);
  }
}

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
  if (sync_started_ && core_) {
    core_->stop_engine();
    sync_started_ = false;
  }
}

void UploaderHolder::OnDiffEvent() {
  // The folder views that refresh here are the main windows', not built yet.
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
}

void UploaderHolder::OnDiskInfoChanged() { UpdateFromDiskInfo(); }

void UploaderHolder::OnAuthDenied() { ::PostMessageW(GetFrameWindow(), WM_COMMAND, AuthDeniedCommand, 0); }

void UploaderHolder::OnTrashCleaned() {
  // The balloon displayer is not built yet.
}

void UploaderHolder::OnLogsRequested() {
  // The problem reporter belongs to the telemetry front end, not built yet.
}

void UploaderHolder::OnTaskEvent() {
  bool last_value = false;
  if (core_listener_) core_listener_->TakeTaskEvents(last_value);
}

void UploaderHolder::OnAlreadyExistsTasks() {
  if (core_listener_) core_listener_->TakeTasksRefusedAsExisting();
}

void UploaderHolder::OnEditedFileUploadFailed(const boost::shared_ptr<sarvel::core::detail::task2>&) {}

void UploaderHolder::SetMainHolder(UploaderHolder* holder) { main_holder = holder; }

UploaderHolder* GetUploaderHolder() { return main_holder; }
