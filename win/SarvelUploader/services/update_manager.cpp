#include "win/SarvelUploader/services/update_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>

#include <ctime>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

namespace {

using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

const wchar_t* const UpdaterFolderName = L"{E2ACF85C-A9B6-4331-A065-3A910BA42B07}";
const wchar_t* const InstallerName = L"Sarvel30Setup_x86.exe";

void DeleteApplicationValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, name);
  ::RegCloseKey(key);
}

// Absolute, without "." and "..", the long form of every existing part; empty when it cannot be formed.
std::wstring NormalisedPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> full(size + 1);
  const DWORD length = ::GetFullPathNameW(path.c_str(), size + 1, full.data(), nullptr);
  if (length == 0 || length > size) return std::wstring();
  std::wstring text(full.data(), length);
  const DWORD long_size = ::GetLongPathNameW(text.c_str(), nullptr, 0);
  if (long_size == 0) return text;
  std::vector<wchar_t> long_form(long_size + 1);
  const DWORD long_length = ::GetLongPathNameW(text.c_str(), long_form.data(), long_size + 1);
  return long_length == 0 || long_length > long_size ? text : std::wstring(long_form.data(), long_length);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool HasUpdateFilePath() { return !AppRegistry::GetUpdateFilePath().empty(); }

bool AutoUpdateOn() { return Settings::SettingsManager::Instance().Advanced.AutoUpdate.Get(); }

// The notes companion holds a mutex of this name while it runs.
bool NotesRuns() {
  const std::wstring name = MakeInstanceName(L"C2CF9F86-2FB7-487D-BE91-E69F3A339EB0", true);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  const bool exists = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex) ::CloseHandle(mutex);
  return exists;
}

bool PreferencesVisible() {
  const auto& dialog = Settings::SettingsManager::Instance().SettingsDialog();
  if (!dialog) return false;
  const HWND window = dialog->Window();
  return window && ::IsWindowVisible(window);
}

}  // namespace

std::wstring GetUpdaterFolder() {
  const std::wstring temp = Util::GetTempFolder();
  if (temp.empty()) return std::wstring();
  return (boost::filesystem::path(temp) / UpdaterFolderName).make_preferred().wstring();
}

std::wstring GetUpdaterInstallerPath() {
  const std::wstring folder = GetUpdaterFolder();
  if (folder.empty()) return std::wstring();
  return (boost::filesystem::path(folder) / InstallerName).make_preferred().wstring();
}

bool IsUpdaterInstallerPath(const std::wstring& path) {
  return !path.empty() && SamePath(NormalisedPath(path), NormalisedPath(GetUpdaterInstallerPath()));
}

bool CheckPendingUpdate(bool silent) {
  const std::wstring path = AppRegistry::GetUpdateFilePath();
  boost::system::error_code error;
  if (path.empty() || !boost::filesystem::is_regular_file(path, error)) {
    DeleteApplicationValue(L"UpdateFilePath");
    return false;
  }
  if (!IsUpdaterInstallerPath(path)) {
    Logging::WriteGuiLogLine("UPDATE: not our installer, not started: '" + wide_to_utf8(path) + "'");
    DeleteApplicationValue(L"UpdateFilePath");
    return false;
  }
  const std::wstring arguments = silent ? L" -upgrade -silent" : L" -upgrade";
  Logging::WriteGuiLogLine("UPDATE: start updating... file '" + wide_to_utf8(path) + "' " + wide_to_utf8(arguments));
  if (!Util::RunProcess(path, arguments, true)) return false;
  DeleteApplicationValue(L"UpdateFilePath");
  DeleteApplicationValue(L"UpdateGroup");
  return true;
}

struct UpdateManager::Link {
  std::mutex mutex;
  UpdateManager* owner = nullptr;
};

UpdateManager::UpdateManager() : link_(std::make_shared<Link>()) { link_->owner = this; }

UpdateManager::~UpdateManager() {
  // A completion on a core thread holds the mutex while it reaches us.
  std::lock_guard<std::mutex> lock(link_->mutex);
  link_->owner = nullptr;
}

void UpdateManager::Start(const boost::shared_ptr<sarvel::core::detail::core_application>& core, HWND frame) {
  if (core) update_service_ = core->update_manager();
  frame_ = frame;
  if (frame_) ::SetTimer(frame_, ReminderTimer, ReminderPeriodMs, nullptr);
}

void UpdateManager::StopUpdates() {
  if (frame_) {
    ::KillTimer(frame_, CheckTimer);
    ::KillTimer(frame_, ReminderTimer);
  }
  if (update_service_) update_service_->stop();
  // The service runs on the facade's threads: it must not outlive the facade here.
  update_service_.reset();
}

bool UpdateManager::OnUpdateTimer(UINT_PTR id) {
  if (id == CheckTimer) {
    CheckForUpdate();
    if (frame_) ::SetTimer(frame_, CheckTimer, CheckPeriodMs, nullptr);
    return true;
  }
  if (id == ReminderTimer) {
    if (!TrySilentUpdate()) ShowNewVersionBalloon();
    return true;
  }
  return false;
}

std::int32_t UpdateManager::GetUpdateGroup() {
  DWORD stored = 0xFFFFFFFFu;
  if (!Util::ReadDwordValue(AppRegistry::ApplicationKey, HKEY_CURRENT_USER, L"UpdateGroup", stored))
    stored = 0xFFFFFFFFu;
  if (stored != 0xFFFFFFFFu) return static_cast<std::int32_t>(stored);
  std::mt19937 twister(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  const std::int32_t group = std::uniform_int_distribution<std::int32_t>(1, 10000)(twister);
  Util::WriteRegistryDword(L"UpdateGroup", static_cast<DWORD>(group), AppRegistry::ApplicationKey);
  return group;
}

void UpdateManager::CheckForUpdate() {
  if (!update_service_) {
    Logging::WriteGuiLogLine("UPDATE: update_manager doesn't exist");
    return;
  }
  if (!AutoUpdateOn()) {
    Logging::WriteGuiLogLine("UPDATE: We can't check for update, because the user disable autoupdate");
    return;
  }
  Logging::WriteGuiLogLine("UPDATE: Check for update");
  UpdateParams request;
  request.prefix = Util::IsTestMode() ? "test" : "";
  request.token = SecureString::Decrypt(Settings::SettingsManager::Instance().LastAuth.LastUserToken);
  request.update_group = GetUpdateGroup();
  request.current_build = CurrentBuild;
  request.installer_path = wide_to_utf8(GetUpdaterInstallerPath());
  const std::weak_ptr<Link> link = link_;
  request.completion = [link](const UpdateParamsPtr& record) {
    const auto held = link.lock();
    if (!held) return;
    std::lock_guard<std::mutex> lock(held->mutex);
    if (held->owner) held->owner->OnUpdateParams(record);
  };
  request.download = true;
  request.cfg_update_group = -1;
  request.cfg_stable_build = 0;
  update_service_->check(request);
}

void UpdateManager::OnUpdateParams(const UpdateParamsPtr& record) {
  if (!record) {
    Logging::WriteGuiLogLine("UPDATE: have received update_params, result is empty");
    return;
  }
  std::ostringstream line;
  line << "UPDATE: current build=" << record->current_build << ", server build=" << record->server_build
       << ", downloaded=" << record->downloaded << ", cfg_update_group=" << record->cfg_update_group
       << ", update_group=" << record->update_group << ", cfg_stable_build=" << record->cfg_stable_build
       << ", prefix=" << record->prefix;
  Logging::WriteGuiLogLine(line.str());
  if (record->error.failed()) {
    Logging::WriteGuiLogLine("UPDATE: error is '" + record->error.result_to_string("ru") + "'");
    return;
  }
  // Refused once the invoker is gone with the frame; the link is read again on the GUI thread.
  const std::weak_ptr<Link> link = link_;
  GUIThreadInvoker::Post(
      [link, record] {
        if (const auto held = link.lock())
          if (held->owner) held->owner->HandleUpdateParams(record);
      },
      std::string());
}

void UpdateManager::HandleUpdateParams(const UpdateParamsPtr& record) {
  if (!record) return;
  if (!record->downloaded) {
    const std::wstring folder = GetUpdaterFolder();
    boost::system::error_code error;
    if (!folder.empty() && boost::filesystem::exists(folder, error)) {
      Logging::WriteGuiLogLine("UPDATE: removing temporary folder with updater...");
      boost::filesystem::remove_all(folder, error);
    }
    return;
  }
  if (!AutoUpdateOn()) return;
  // Only our own installer's place is stored: whatever is stored is run at the next start.
  const std::wstring path = utf8_to_wide(record->installer_path);
  if (!IsUpdaterInstallerPath(path)) {
    Logging::WriteGuiLogLine("UPDATE: not our installer, not stored: '" + record->installer_path + "'");
    return;
  }
  Util::WriteRegistryString(L"UpdateFilePath", path, AppRegistry::ApplicationKey);
  if (!TrySilentUpdate()) ShowNewVersionBalloon();
}

bool UpdateManager::GetIdleMilliseconds(DWORD& idle) const {
  LASTINPUTINFO input = {sizeof(input), 0};
  if (!::GetLastInputInfo(&input)) return false;
  idle = ::GetTickCount() - input.dwTime;
  return true;
}

bool UpdateManager::CanUpdateSilently(std::string& reason) {
  const auto refuse = [this](int event_id) {
    CountUpdateEvent(event_id);
    return false;
  };
  if (!HasUpdateFilePath()) return false;
  if (!Util::IsWindowsVersionAtLeast(6, 0, 0)) return refuse(20393);
  if (!AutoUpdateOn()) return refuse(20394);
  if (HasOpenMainWindows()) {
    reason = "There is an opened Uploader's window.";
    return refuse(20395);
  }
  if (HasLoginDialog()) {
    reason = "There is an opened login dialog.";
    return refuse(20396);
  }
  if (PreferencesVisible()) {
    reason = "There is an opened preferences dialog.";
    return refuse(20397);
  }
  if (NotesRuns()) {
    reason = "There is a running Notes application.";
    return refuse(20398);
  }
  if (::FindWindowW(L"Sarvel.ScreenshotEditor.MainFrame.ClassName.EEBDC884-BF36-42B4-B575-60DED602A56C", nullptr)) {
    reason = "There is a running ScreenshotEditor application.";
    return refuse(20399);
  }
  const auto& settings = Settings::SettingsManager::Instance();
  if (settings.LastAuth.CanAutoLogin() && !settings.General.RememberLoginAndToken.Get()) {
    reason = "User's login and password aren't saved.";
    return refuse(20400);
  }
  DWORD idle = 0;
  if (!GetIdleMilliseconds(idle) || idle < 120000) {
    reason = "User has been active in the last 2 minutes.";
    return refuse(20401);
  }
  CountUpdateEvent(20402);
  return true;
}

bool UpdateManager::TrySilentUpdate() {
  std::string reason;
  if (CanUpdateSilently(reason)) {
    RunInstaller(true);
    return true;
  }
  if (!reason.empty())
    Logging::WriteGuiLogLine("UPDATE: Silent update. The application cannot be updated silently: " + reason);
  return false;
}

boost::posix_time::time_duration UpdateManager::ReminderInterval(bool& due_at_once) const {
  due_at_once = false;
  const boost::posix_time::time_duration twelve_hours = boost::posix_time::seconds(43200);
  DWORD minutes = 0;
  if (!Util::IsTestMode() ||
      !Util::ReadDwordValue(AppRegistry::ApplicationKey, HKEY_CURRENT_USER, L"TestMode.UpdateBalloonDurationMinutes",
                            minutes))
    return twelve_hours;
  if (minutes == 0) due_at_once = true;
  if (minutes == 0 || minutes == 0xFFFFFFFFu) return twelve_hours;
  return boost::posix_time::minutes(static_cast<long>(minutes));
}

bool UpdateManager::IsReminderDue() const {
  if (last_reminder_.is_not_a_date_time()) return false;
  bool due_at_once = false;
  const auto interval = ReminderInterval(due_at_once);
  if (due_at_once) return true;
  return last_reminder_ + interval < boost::posix_time::second_clock::local_time();
}

void UpdateManager::ShowNewVersionBalloon() {
  if (!HasUpdateFilePath()) return;
  if (last_reminder_.is_not_a_date_time()) last_reminder_ = boost::posix_time::second_clock::local_time();
  if (!IsReminderDue()) return;
  Logging::WriteGuiLogLine("UPDATE: showing balloon about new version");
  last_reminder_ = boost::posix_time::second_clock::local_time();
  // The click installs as things stand now: non-silently while a window is open.
  const bool silent = !HasOpenMainWindows();
  const std::weak_ptr<Link> link = link_;
  ShowUpdateBalloon(Localization::GetString(34134), Localization::GetString(34135), 20200, 20201, 0, [link, silent] {
    if (const auto held = link.lock())
      if (held->owner) held->owner->RunInstaller(silent);
  });
}

bool UpdateManager::RunInstaller(bool silent) {
  CountUpdateEvent(silent ? 20403 : 20404);
  last_reminder_ = boost::posix_time::ptime();
  return CheckPendingUpdate(silent);
}
