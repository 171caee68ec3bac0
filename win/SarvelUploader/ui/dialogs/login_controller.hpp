#pragma once
// Where the account of a sign-in comes from: the older generations' settings,
// a stored token without a user id (asked of the account service), the stored
// last sign-in, or the user in the login dialog. Every way that succeeds ends
// in one call of the frame's completion. GUI thread only; the token and
// account requests complete elsewhere and only post their results back.
#include "win/SarvelUploader/settings/migration_manager.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class disk_info;
class oauth_manager;
class request_canceller;
struct oauth_token_result;
}  // namespace sarvel::core::detail

class DiskInfoReceiver;
class LoginDialog;
class LoginPageAuth;
class LoginPageMigration;

class LoginController {
public:
  // (user id, login, token, for notes, dialog shown), on the GUI thread.
  using Completion = boost::function<void(const std::string&, const std::string&, const std::string&, bool, bool)>;

  LoginController();
  // Over another first-generation settings folder (tests).
  explicit LoginController(const std::wstring& older_folder);
  ~LoginController();
  LoginController(const LoginController&) = delete;
  LoginController& operator=(const LoginController&) = delete;

  void SetForNotes(bool for_notes) { for_notes_ = for_notes; }
  bool ForNotes() const { return for_notes_; }
  // The open login dialog's window; null while none is open.
  HWND GetDialogWindow() const;
  const std::shared_ptr<LoginDialog>& Dialog() const { return dialog_; }
  bool DialogShown() const { return dialog_shown_; }
  bool HasPendingRequest() const { return static_cast<bool>(pending_request_); }
  bool HasReceiver() const { return static_cast<bool>(receiver_); }
  int MigrationChoice() const { return migration_choice_; }

  // A login attempt; false when nothing could be started.
  bool LoginWithLastAuth(bool silent, Completion completion);
  bool ShowAuthDialog();
  std::shared_ptr<LoginDialog> GetDialog();
  // The "Log in" handler of the authorization page.
  void RequestToken(LoginPageAuth& page);
  void OnTokenResult(const sarvel::core::detail::oauth_token_result& result, const std::string& login,
                     LoginPageAuth& page);
  bool AutoLogin();
  void OnDiskInfo(const boost::shared_ptr<sarvel::core::detail::disk_info>& info);
  void FinishLogin(const std::string& uid, const std::string& login, const std::string& token);
  void CompleteLogin(const std::string& uid, const std::string& login, const std::string& token);
  // A sign-in finished elsewhere with this account (the frame's tests): it completes as one from the dialog would.
  bool CompleteSignIn(const std::string& user_id, const std::string& login, const std::string& token);
  // The dialog was cancelled, or the frame goes.
  void OnDialogClosed();
  void Reset();

  // ---- older settings ----
  bool MigrateAtStart();
  void OnStartMigrationChoice(LoginPageMigration& page);
  void OnLoginMigrationChoice(LoginPageMigration& page, const std::string& uid, const std::string& login,
                              const std::string& token);
  void ApplyMigrationChoice(const std::string& uid, const std::string& login, const std::string& token);

private:
  // Results posted from other threads run only while the attempt they belong to lives.
  using Attempt = std::shared_ptr<int>;
  void NewAttempt() { attempt_ = std::make_shared<int>(0); }
  static int ReadChoice(LoginPageMigration& page);
  void PostReset();

  std::shared_ptr<LoginDialog> dialog_;
  boost::shared_ptr<sarvel::core::detail::oauth_manager> token_service_;
  boost::shared_ptr<sarvel::core::detail::request_canceller> pending_request_;
  std::shared_ptr<DiskInfoReceiver> receiver_;
  MigrationManager::V1Settings user_migration_;
  std::string captcha_key_;
  bool silent_ = false;
  bool for_notes_ = false;
  bool dialog_shown_ = false;
  Completion completion_;
  int migration_choice_ = 0;
  Attempt attempt_;
};
