#include "win/SarvelUploader/ui/dialogs/login_controller.hpp"

#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

void LoginController::LoginWithLastAuth(bool /*silent*/, Completion completion) {
  completion_ = std::move(completion);
  Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
  if (!auth.CanAutoLogin()) return;
  const std::string token = SecureString::Decrypt(auth.LastUserToken);
  const Completion run = std::move(completion_);
  completion_ = Completion();
  // A stored sign-in opens no main window by itself: the frame decides by the start mode.
  if (run) run(auth.UserId(), auth.LastUserName.Get(), token, for_notes_, false);
}

bool LoginController::CompleteSignIn(const std::string& user_id, const std::string& login, const std::string& token) {
  if (!completion_) return false;
  Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
  auth.LastUserID.Assign(user_id);
  auth.LastUserName.Assign(login);
  auth.SetToken(token);
  const Completion run = std::move(completion_);
  completion_ = Completion();
  run(user_id, login, token, for_notes_, false);
  return true;
}
