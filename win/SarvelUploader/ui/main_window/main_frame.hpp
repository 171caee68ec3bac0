#pragma once
// Stands for the hidden main frame until the main window subsystem builds it:
// the window that carries the GUI invoker's messages, the holder's timers and
// the command of a refused token.
#include "win/SarvelUploader/services/uploader_holder.hpp"

#include <boost/shared_ptr.hpp>

#include <string>

#include <windows.h>

class GUIThreadInvoker;

namespace Uploader {
struct CSharedEventInfo;
}

class CMainFrame : public UploaderHolder {
public:
  static constexpr UINT AuthDeniedCommand = 23073;

  CMainFrame();
  ~CMainFrame() override;

  // Creates the hidden window on this thread, which becomes the GUI thread.
  HWND Create();
  HWND GetWindow() const { return window_; }

  void OnLoggedIn(const std::string& token, const std::string& user_id, const std::string& login) {
    StartCore(token, user_id, login);
  }
  void OnRivuleNotification(const std::string& /*text*/) override {}
  void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>& /*info*/) override {}

  // How often the refused-token command arrived (its handler is the login's, not built yet).
  int AuthDeniedCommands() const { return auth_denied_commands_; }

protected:
  HWND GetFrameWindow() const override { return window_; }
  void SetAppStatus(int kind) override;
  void RemoveAppStatus(int kind) override;

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void OnDeviceChange(WPARAM event, LPARAM data);

  HWND window_ = nullptr;
  boost::shared_ptr<GUIThreadInvoker> invoker_;
  int auth_denied_commands_ = 0;
};

// The one main frame; null before its window is created and after it is destroyed.
CMainFrame* GetMainFrame();
