#pragma once
// Stands for the hidden main frame until the main window subsystem builds it:
// the window that carries the GUI invoker's messages, the holder's timers,
// the network and device notices, the closing of main windows and the
// command of a refused token; it shows the holder's balloons and dialogs.
#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/shell_overlay_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

#include <windows.h>

class GUIThreadInvoker;

namespace Network {
class NLANotifier;
}

namespace Uploader {
struct CSharedEventInfo;
}

class CMainFrame : public UploaderHolder, public WTL::CIdleHandler, public ControlPipe::IServerOwner {
public:
  static constexpr UINT AuthDeniedCommand = 23073;
  static constexpr UINT NetworkStateMessage = 0x8007;
  static constexpr UINT MainWindowClosedMessage = 0x800A;
  static constexpr UINT_PTR TrayRetryTimer = 3001;
  static constexpr UINT_PTR BalloonTimer = 3004;
  static constexpr UINT_PTR PeriodicTimer = 3005;
  static constexpr UINT_PTR NetworkRetestTimer = 3009;

  CMainFrame();
  ~CMainFrame() override;

  // Creates the hidden window on this thread, which becomes the GUI thread:
  // the class of the process-wide name, no title, no menu.
  HWND Create();
  static const WNDCLASSEXW& GetWndClassInfo();
  static constexpr DWORD FrameStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  static constexpr DWORD FrameExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
  HWND GetWindow() const { return window_; }

  void OnLoggedIn(const std::string& token, const std::string& user_id, const std::string& login) {
    StartCore(token, user_id, login);
  }
  void OnRivuleNotification(const std::string& /*text*/) override {}
  void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>& /*info*/) override {}

  // The message loop's idle pass: queued setting changes are delivered and the files written.
  BOOL OnIdle() override;

  // ControlPipe::IServerOwner: the control pipe's jobs, run on the GUI thread.
  void OnPipePublicLink(const std::wstring& path) override { OnPipePublicLinkRequest(path); }
  void OnPipeUploadLogs(const std::wstring& path) override { OnPipeUploadLogsRequest(path); }
  // Into the account's screenshots folder; nothing before the disk names it.
  void StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) override;
  void OnPromoDialogResult(int result) override;
  void OnAreaPromoDialogResult(int result) override;
  void ShowAboutDialog(int source) override;
  void ShowCopiedBalloon() override;
  void CountEvent(int id) override { TelemetryManager::CountEvent(id); }
  // The running server; null outside the window's life.
  ControlPipe::Server* GetPipeServer() const { return pipe_server_.get(); }

  BalloonDisplayer& GetBalloonDisplayer() { return balloons_; }
  // How often the refused-token command arrived (its handler is the login's, not built yet).
  int AuthDeniedCommands() const { return auth_denied_commands_; }
  bool TaskBalloonsStarted() const { return task_balloons_; }
  int MigrationWizardRuns() const { return migration_wizard_runs_; }

protected:
  HWND GetFrameWindow() const override { return window_; }
  void SetAppStatus(int kind) override;
  void RemoveAppStatus(int kind) override;
  int GetTopAppStatus() const override;
  void ShowLinkPublished(const std::wstring& link, bool file) override;
  void ShowLinkFailed(const std::wstring& link, bool file, const sarvel::core::detail::rest_api_result& result) override;
  // The wizard is the dialogs subsystem's; only its runs are counted yet.
  void RunMigrationWizard(HWND owner) override;
  void StartTaskBalloons() override { task_balloons_ = true; }
  void StopTaskBalloons() override;
  MainWindowPtr MakeMainWindow(const MainWindowStartParams& params) override;
  bool ShowNewsInWindow(Uploader::IUploaderMainWindow& window, const boost::shared_ptr<NewsItem>& item) override;
  void SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow& window) override;
  // The notes companion is not part of this program; nothing is started yet.
  void NotifyNotesProxyChanged() override {}
  std::wstring FormatSize(std::int64_t bytes, bool whole_above_ten) const override;
  // The update manager's reminder goes to the balloon displayer.
  void ShowUpdateBalloon(const std::wstring& title, const std::wstring& text, int shown_event, int clicked_event,
                         int last_value, const boost::function<void()>& click) override;

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void OnCreate();
  void OnDestroy();
  void OnTimer(UINT_PTR id);
  void OnNetworkState(WPARAM state);
  void OnDeviceChange(WPARAM event, LPARAM data);
  // The messages a later start of the program posts; false for others.
  bool OnInstanceMessage(UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  boost::shared_ptr<GUIThreadInvoker> invoker_;
  boost::shared_ptr<Network::NLANotifier> nla_notifier_;
  ShellOverlayManager overlays_;
  // Made with the window after the overlay manager, released before it stops.
  std::unique_ptr<ControlPipe::Server> pipe_server_;
  BalloonDisplayer balloons_;
  int auth_denied_commands_ = 0;
  bool task_balloons_ = false;
  int migration_wizard_runs_ = 0;
};

// The one main frame; null before its window is created and after it is destroyed.
CMainFrame* GetMainFrame();
