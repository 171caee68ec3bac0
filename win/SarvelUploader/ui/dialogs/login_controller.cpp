#include "win/SarvelUploader/ui/dialogs/login_controller.hpp"

#include "core/engine/core_application.hpp"
#include "core/protocol/oauth_manager.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/build_values.hpp"
#include "core/util/event_source.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/disk_info_receiver.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/startup/command_line.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/login_dialog.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <cstdio>

#include <knownfolders.h>
#include <shlobj.h>

namespace {

using sarvel::core::detail::oauth_token_result;

const wchar_t LoginProductKey[] = L"Software\\Quorin\\Sarvel.2";

std::wstring LoginOlderSettingsFolder() {
  const std::wstring local = Util::GetKnownFolderPath(FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA);
  return local.empty() ? std::wstring() : local + L"\\Quorin\\Sarvel";
}


std::string LoginUtf8(const std::wstring& text) { return sarvel::core::detail::wide_to_utf8(text); }

Settings::SettingsManager& LoginSettingsOf() { return Settings::SettingsManager::Instance(); }

boost::shared_ptr<sarvel::core::detail::core_application> LoginCurrentCore() {
  Uploader::IUploader* uploader = GetUploader();
  return uploader ? uploader->GetCore() : boost::shared_ptr<sarvel::core::detail::core_application>();
}

}  // namespace

LoginController::LoginController() : LoginController(LoginOlderSettingsFolder()) {}

LoginController::LoginController(const std::wstring& older_folder) : user_migration_(older_folder) { NewAttempt(); }

LoginController::~LoginController() {
  attempt_.reset();
  if (pending_request_) pending_request_->cancel();
}

HWND LoginController::GetDialogWindow() const {
  return dialog_ && dialog_->m_hWnd && ::IsWindow(dialog_->m_hWnd) ? dialog_->m_hWnd : nullptr;
}

bool LoginController::LoginWithLastAuth(bool silent, Completion completion) {
  if (dialog_) return false;
  completion_ = std::move(completion);
  silent_ = silent;
  Settings::SettingsManager& settings = LoginSettingsOf();
  if (settings.General.RememberLoginAndToken.Get()) {
    if (MigrateAtStart()) return true;
    if (AutoLogin()) return true;
    Settings::LastAuthInfo& auth = settings.LastAuth;
    if (!auth.LastUserID.Get().empty() && auth.HasToken()) {
      Logging::WriteGuiLogLine("Login: login using last auth settings");
      const std::string token = SecureString::Decrypt(auth.LastUserToken);
      FinishLogin(auth.LastUserID.Get(), auth.LastUserName.Get(), token);
      return true;
    }
  }
  if (ShowAuthDialog()) return true;
  Logging::WriteGuiLogLine("Login: unable to login");
  return false;
}

bool LoginController::ShowAuthDialog() {
  if (silent_) return false;
  const std::shared_ptr<LoginDialog> dialog = GetDialog();
  dialog->ShowAuthPage([this](LoginPageAuth& page) { RequestToken(page); });
  Logging::WriteGuiLogLine("Login: login auth dialog showed");
  return true;
}

std::shared_ptr<LoginDialog> LoginController::GetDialog() {
  if (!dialog_) {
    dialog_shown_ = true;
    dialog_ = std::make_shared<LoginDialog>();
    dialog_->close_callback = [this] { OnDialogClosed(); };
    dialog_->CreateModeless();
  }
  return dialog_;
}

void LoginController::RequestToken(LoginPageAuth& page) {
  ::EnableWindow(::GetDlgItem(page.m_hWnd, LoginPageAuth::LoginId), FALSE);
  page.ShowError(0);
  const std::string login = LoginUtf8(page.GetItemText(LoginPageAuth::UserNameId));
  const std::string answer = LoginUtf8(page.GetItemText(LoginPageAuth::CaptchaId));
  const std::string password = LoginUtf8(page.GetItemText(LoginPageAuth::PasswordId));
  const sarvel::core::detail::oauth_token_request_parameters parameters = {
      login, password, sarvel::util::build_values::oauth_client_id(),
      sarvel::util::build_values::oauth_client_secret(), captcha_key_, answer};
  if (const auto core = LoginCurrentCore()) token_service_ = core->make_oauth_manager();
  if (!token_service_) return;
  // Held weakly: a result that comes after the dialog or the attempt went is dropped unrun.
  const std::weak_ptr<int> attempt = attempt_;
  const std::weak_ptr<LoginDialog> dialog = dialog_;
  pending_request_ = token_service_->request_token(
      parameters, [this, attempt, dialog, login](const oauth_token_result& result) {
        GUIThreadInvoker::Post(
            [this, attempt, dialog, login, result] {
              const auto alive = attempt.lock();
              const auto shown = dialog.lock();
              if (!alive || !shown || !::IsWindow(shown->AuthPage().m_hWnd)) return;
              OnTokenResult(result, login, shown->AuthPage());
            },
            std::string());
      });
}

void LoginController::OnTokenResult(const oauth_token_result& result, const std::string& login, LoginPageAuth& page) {
  captcha_key_.clear();
  pending_request_.reset();
  ::EnableWindow(::GetDlgItem(page.m_hWnd, LoginPageAuth::LoginId), TRUE);
  const auto log_error = [&result](std::int32_t code) {
    Logging::WriteGuiLogLine("Login auth error: " + std::to_string(code) + ", HTTP status: " +
                             std::to_string(result.http_status) + ", message: " + Logging::EscapeControlCharacters(result.error_description));
  };
  switch (result.kind) {
    case oauth_token_result::token_received: {
      // A success without a token or a user id would start the core signed in with nothing.
      if (result.access_token.empty() || result.uid.empty()) {
        TelemetryManager::CountEvent(20138);
        TelemetryManager::CountEvent(20497);
        page.ShowError(3);
        log_error(oauth_token_result::unreadable_answer);
        return;
      }
      TelemetryManager::CountEvent(20476);
      DWORD logged_in = 0;
      if ((!Util::ReadRegistryDword(HKEY_CURRENT_USER, LoginProductKey, L"LoggedIn", logged_in) || logged_in != 1) &&
          CommandLine::Instance().afterSetup)
        TelemetryManager::CountEvent(20477);
      Logging::WriteGuiLogLine("Login: " + login + " oauth successfully complete");
      FinishLogin(result.uid, login, result.access_token);
      return;
    }
    case oauth_token_result::denied:
      page.ShowError(1);
      TelemetryManager::CountEvent(20136);
      TelemetryManager::CountEvent(20498);
      Logging::WriteGuiLogLine("Login auth denied");
      return;
    case oauth_token_result::captcha:
      if (result.captcha_info) {
        captcha_key_ = result.captcha_info->captcha_key;
        const auto& picture = result.captcha_info->picture;
        page.ShowCaptcha(picture ? *picture : std::vector<char>());
        TelemetryManager::CountEvent(20135);
      }
      Logging::WriteGuiLogLine("Login captcha recived");
      return;
    case oauth_token_result::failed:
      if (result.error_code == 0) {
        TelemetryManager::CountEvent(20137);
        TelemetryManager::CountEvent(20499);
        page.ShowError(2);
      } else if (result.error_code == oauth_token_result::no_answer) {
        TelemetryManager::CountEvent(20139);
        TelemetryManager::CountEvent(20500);
        page.ShowError(4);
      } else {
        TelemetryManager::CountEvent(20138);
        TelemetryManager::CountEvent(20497);
        page.ShowError(3);
      }
      log_error(result.error_code);
      return;
    default:
      return;
  }
}

bool LoginController::AutoLogin() {
  Settings::LastAuthInfo& auth = LoginSettingsOf().LastAuth;
  if (!auth.LastUserID.Get().empty() && auth.HasToken()) return false;
  if (!auth.HasToken()) return false;
  const auto core = LoginCurrentCore();
  const auto client = core ? core->http_client() : boost::shared_ptr<sarvel::core::detail::http_client>();
  if (!client) return false;
  Logging::WriteGuiLogLine("Login: autologin started");
  // The account service the core itself asks (empty: the build's).
  receiver_ = std::make_shared<DiskInfoReceiver>(client, SecureString::Decrypt(auth.LastUserToken), core->rest_origin);
  const auto info = receiver_->GetDiskInfo();
  if (!info) {
    receiver_.reset();
    return false;
  }
  const std::weak_ptr<int> attempt = attempt_;
  info->refresh(
      [this, attempt](boost::shared_ptr<sarvel::core::detail::disk_info> result) {
        GUIThreadInvoker::Post(
            [this, attempt, result] {
              if (attempt.lock()) OnDiskInfo(result);
            },
            std::string());
      },
      true);
  return true;
}

void LoginController::OnDiskInfo(const boost::shared_ptr<sarvel::core::detail::disk_info>& info) {
  const bool unreached = receiver_ && receiver_->ServiceUnreached();
  receiver_.reset();
  const auto uid = info ? info->uid() : boost::none;
  const auto login = info ? info->login() : boost::none;
  if (!uid || uid->empty() || !login) {
    // Without a network nothing says the token is bad: the next start tries it again.
    if (!unreached) LoginSettingsOf().LastAuth.Clear();
    ShowAuthDialog();
    Logging::WriteGuiLogLine("Login: autologin failed");
    return;
  }
  Logging::WriteGuiLogLine("Login: " + *login + " autologin successfully complete");
  FinishLogin(*uid, *login, SecureString::Decrypt(LoginSettingsOf().LastAuth.LastUserToken));
}

void LoginController::FinishLogin(const std::string& uid, const std::string& login, const std::string& token) {
  Settings::MigrationInfo::UserRecord record;
  if (!LoginSettingsOf().Migration.FindUser(login, record)) return CompleteLogin(uid, login, token);
  if (migration_choice_ != 0) return ApplyMigrationChoice(uid, login, token);
  if (silent_) return;
  int kind = 4;
  if (Settings::HasCoreState(uid)) {
    Logging::WriteGuiLogLine("Login: migration user settings both");
    kind = 3;
  } else {
    Logging::WriteGuiLogLine("Login: migration user settings v1 only");
  }
  GetDialog()->ShowMigrationPage(
      [this, uid, login, token](LoginPageMigration& page) { OnLoginMigrationChoice(page, uid, login, token); }, kind,
      record.SyncFolder, LoginSettingsOf().Migration.SyncEnabled.Get(), login, std::string());
  TelemetryManager::CountEvent(20454);
}

void LoginController::CompleteLogin(const std::string& uid, const std::string& login, const std::string& token) {
  if (const HWND window = GetDialogWindow()) ::DestroyWindow(window);
  // Exactly one call: the completion is taken before it runs.
  const Completion run = std::move(completion_);
  completion_ = Completion();
  if (run) run(uid, login, token, for_notes_, dialog_shown_);
  PostReset();
}

bool LoginController::CompleteSignIn(const std::string& user_id, const std::string& login, const std::string& token) {
  if (!completion_) return false;
  CompleteLogin(user_id, login, token);
  return true;
}

void LoginController::OnDialogClosed() {
  // Results still queued for this attempt find it gone.
  NewAttempt();
  if (const HWND window = GetDialogWindow()) ::DestroyWindow(window);
  PostReset();
}

void LoginController::PostReset() {
  const std::weak_ptr<int> attempt = attempt_;
  if (!GUIThreadInvoker::Post(
          [this, attempt] {
            if (attempt.lock()) Reset();
          },
          std::string()))
    Reset();
}

void LoginController::Reset() {
  if (pending_request_) {
    pending_request_->cancel();
    pending_request_.reset();
  }
  token_service_.reset();
  dialog_.reset();
  receiver_.reset();
  migration_choice_ = 0;
  NewAttempt();
}

// ---------------------------------------------------------------- older settings

bool LoginController::MigrateAtStart() {
  Settings::SettingsManager& settings = LoginSettingsOf();
  if (settings.General.Migrated.Get()) return false;
  Logging::WriteGuiLogLine("Login: migration started");
  if (!user_migration_.ReadUsers()) {
    settings.General.Migrated.Assign(true);
    return false;
  }
  user_migration_.ReadLogin();
  if (user_migration_.uid.empty() || user_migration_.login.empty() || user_migration_.token.empty()) {
    user_migration_.StoreUserRecords();
    settings.General.Migrated.Assign(true);
    Logging::WriteGuiLogLine("Login: v1 login not valid");
    return false;
  }
  Settings::LastAuthInfo& auth = settings.LastAuth;
  if (auth.LastUserID.Get().empty() || !auth.HasToken()) {
    user_migration_.ApplyGeneralSettings();
    user_migration_.StoreUserRecords();
    settings.General.Migrated.Assign(true);
    Logging::WriteGuiLogLine("Login: v2 login not valid. Applying login from v1: " + user_migration_.login);
    if (!Settings::HasCoreState(user_migration_.uid) && settings.Migration.SyncEnabled.Get()) migration_choice_ = 1;
    FinishLogin(user_migration_.uid, user_migration_.login, user_migration_.token);
    TelemetryManager::CountEvent(20453);
    return true;
  }
  if (silent_) return true;
  std::wstring folder;
  const auto record = user_migration_.records.find(user_migration_.login);
  if (record != user_migration_.records.end()) folder = record->second.SyncFolder;
  const auto handler = [this](LoginPageMigration& page) { OnStartMigrationChoice(page); };
  if (auth.LastUserName.Get() == user_migration_.login) {
    Logging::WriteGuiLogLine("Login: migration settings conflict");
    GetDialog()->ShowMigrationPage(handler, 2, folder, user_migration_.sync_enabled, std::string(), std::string());
  } else {
    Logging::WriteGuiLogLine("Login: migration conflict " + user_migration_.login + " (v1) vs " +
                             auth.LastUserName.Get() + " (v2)");
    GetDialog()->ShowMigrationPage(handler, 1, folder, user_migration_.sync_enabled, user_migration_.login,
                                   auth.LastUserName.Get());
  }
  TelemetryManager::CountEvent(20454);
  return true;
}

int LoginController::ReadChoice(LoginPageMigration& page) {
  const auto checked = [&page](int id) {
    return ::SendDlgItemMessageW(page.m_hWnd, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
  };
  if (checked(LoginPageMigration::ImportV1Id)) return 1;
  if (checked(LoginPageMigration::ImportV2Id)) return 2;
  if (checked(LoginPageMigration::CreateNewId)) return 3;
  return 0;
}

void LoginController::OnStartMigrationChoice(LoginPageMigration& page) {
  Settings::SettingsManager& settings = LoginSettingsOf();
  user_migration_.StoreUserRecords();
  settings.General.Migrated.Assign(true);
  migration_choice_ = ReadChoice(page);
  Settings::LastAuthInfo& auth = settings.LastAuth;
  switch (migration_choice_) {
    case 1:
      user_migration_.ApplyGeneralSettings();
      Logging::WriteGuiLogLine("Login: user chose to migrate general settings from v1");
      FinishLogin(user_migration_.uid, user_migration_.login, user_migration_.token);
      break;
    case 2:
      Logging::WriteGuiLogLine("Login: user chose to migrate general settings from v2");
      FinishLogin(auth.LastUserID.Get(), auth.LastUserName.Get(), SecureString::Decrypt(auth.LastUserToken));
      break;
    case 3:
      Logging::WriteGuiLogLine("Login: user declined to migrate general settings");
      settings.ResetAll();
      if (user_migration_.login != auth.LastUserName.Get()) {
        auth.Clear();
        ShowAuthDialog();
        return;
      }
      FinishLogin(auth.LastUserID.Get(), auth.LastUserName.Get(), SecureString::Decrypt(auth.LastUserToken));
      break;
    default:
      return;
  }
  TelemetryManager::CountEvent(20455);
}

void LoginController::OnLoginMigrationChoice(LoginPageMigration& page, const std::string& uid,
                                             const std::string& login, const std::string& token) {
  migration_choice_ = ReadChoice(page);
  ApplyMigrationChoice(uid, login, token);
  TelemetryManager::CountEvent(20455);
}

void LoginController::ApplyMigrationChoice(const std::string& uid, const std::string& login,
                                           const std::string& token) {
  const int choice = migration_choice_;
  if (choice != 1) {
    Settings::MigrationInfo& migration = LoginSettingsOf().Migration;
    Settings::MigrationInfo::UserRecord record;
    // The old folder's owner marker no longer names this user.
    if (migration.FindUser(login, record) && !record.SyncFolder.empty())
      SyncFolder::WriteOwnerMarker(record.SyncFolder, "0000000");
    migration.RemoveUser(login);
  }
  CompleteLogin(uid, login, token);
  switch (choice) {
    case 1:
      TelemetryManager::CountEvent(20450);
      Logging::WriteGuiLogLine("Login: v1 user settings migrated");
      break;
    case 2:
      TelemetryManager::CountEvent(20451);
      Logging::WriteGuiLogLine("Login: v2 user settings migrated");
      break;
    case 3:
      TelemetryManager::CountEvent(20452);
      Logging::WriteGuiLogLine("Login: no user settings migrated");
      break;
    default:
      break;
  }
}
