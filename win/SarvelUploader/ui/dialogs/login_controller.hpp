#pragma once
// The frame's sign-in. For now it signs in with the stored login and token
// only: without them the program stays signed out until a sign-in is
// completed with a token from elsewhere (the login dialog comes later).
#include <functional>
#include <string>

#include <windows.h>

class LoginController {
public:
  // (user id, login, token, for notes, show main window), on the GUI thread.
  using Completion = std::function<void(const std::string&, const std::string&, const std::string&, bool, bool)>;

  void SetForNotes(bool for_notes) { for_notes_ = for_notes; }
  bool ForNotes() const { return for_notes_; }
  // The open login dialog's window; null while none is open.
  HWND GetDialogWindow() const { return nullptr; }
  // Completes at once with the stored account when it can sign in; else keeps the completion.
  void LoginWithLastAuth(bool silent, Completion completion);
  // A sign-in finished with this account: it becomes the stored one and the kept completion runs.
  bool CompleteSignIn(const std::string& user_id, const std::string& login, const std::string& token);
  void CloseDialog() {}
  bool HasPendingSignIn() const { return static_cast<bool>(completion_); }

private:
  bool for_notes_ = false;
  Completion completion_;
};
