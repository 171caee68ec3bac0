#pragma once
// The hidden main frame: the process's one top-level window, never shown. It
// owns the service layer (its base), the tray icon and tray menu, the sign-in
// and sign-out, the notes companion's starts, and the reactions to the
// system, the network, the settings and the status registry.
#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/shell_overlay_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/login_controller.hpp"
#include "win/SarvelUploader/ui/main_window/icon_menu.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_zone_wnd.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/hot_key_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/screenshot_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_manager.hpp"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <windows.h>
#include <shellapi.h>

class GUIThreadInvoker;

namespace Network {
class NLANotifier;
}

namespace Uploader {
struct CSharedEventInfo;
}

// The one call site of Shell_NotifyIconW. A test may put a recorder in its
// place, which answers for the shell (and sets the last error when it fails).
namespace TrayShell {
using NotifyFunction = std::function<BOOL(DWORD message, const NOTIFYICONDATAW& data)>;
// Empty: the shell again.
void SetNotifyFunction(NotifyFunction function);
BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW& data);
}  // namespace TrayShell

class CMainFrame : public UploaderHolder,
                   public WTL::CMessageFilter,
                   public WTL::CIdleHandler,
                   public IApplicationStateListener,
                   public BalloonDisplayer,
                   public IBalloonTray,
                   public MainFrameRegistry::IFrameOperations,
                   public INewsTray,
                   public ControlPipe::IServerOwner {
public:
  static constexpr UINT AuthDeniedCommand = 23073;
  static constexpr UINT TrayMessage = 0x8006;
  static constexpr UINT NetworkStateMessage = 0x8007;
  static constexpr UINT ShowTrayMenuMessage = 0x8008;
  static constexpr UINT MainWindowClosedMessage = 0x800A;
  static constexpr UINT TrayIconId = 10000;
  static constexpr UINT_PTR TrayAddTimer = 3000;
  static constexpr UINT_PTR TrayRetryTimer = 3001;
  static constexpr UINT_PTR SingleClickTimer = 3013;
  static constexpr UINT_PTR HotKeyRetryTimer = 3015;
  static constexpr UINT_PTR BalloonTimer = 3004;
  static constexpr UINT_PTR PeriodicTimer = 3005;
  static constexpr UINT_PTR NetworkRetestTimer = 3009;
  // Once, right after the creation: the hot keys and the session notifications.
  static constexpr UINT_PTR LateStartTimer = 3018;

  CMainFrame();
  ~CMainFrame() override;

  // Creates the hidden window on this thread, which becomes the GUI thread:
  // the class of the process-wide name, no title, no menu.
  HWND Create();
  static const WNDCLASSEXW& GetWndClassInfo();
  static constexpr DWORD FrameStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  static constexpr DWORD FrameExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
  HWND GetWindow() const { return window_; }
  // The main windows place themselves in the frame's display store.
  using UploaderHolder::GetDisplayInfoHolder;

  // ---- tray icon and menu ----
  void MakeTrayIconData(NOTIFYICONDATAW& data) const;
  std::wstring GetTrayTipText() const;
  void FillTrayTip(wchar_t (&tip)[128]) const;
  bool AddTrayIcon();
  LRESULT OnTray(LPARAM lparam);
  // Does nothing while a tray menu is tracked: the menu in use stays alive.
  void ShowTrayMenu(POINT point);
  std::wstring MakeMenuItemText(int string_id, int command_id) const;
  void OnOpenMainWindow(int code);
  void OnOpenSyncFolder();
  void OnToggleDropZone(int id);
  // The icon resource for the top kind; 0 for none.
  int GetTrayIconResource(int top_kind) const;
  bool IsTrayMenuTracked() const { return menu_tracked_; }
  // Menu requests that came while a menu was tracked, and were dropped.
  int IgnoredMenuRequests() const { return ignored_menu_requests_; }
  const Util::IconMenu<Util::MenuProxyWindow>* GetTrayMenu() const { return tray_menu_.get(); }

  // ---- sign-in, sign-out, notes ----
  void StartLogin(bool silent, bool for_notes);
  // The three account texts as the login controller gives them: user id, login, token.
  void OnLoggedIn(const std::string& user_id, const std::string& login, const std::string& token, bool for_notes,
                  bool show_main_window);
  // The service layer's tests: only the core starts, as with a stored sign-in of a silent start.
  void OnLoggedIn(const std::string& token, const std::string& user_id, const std::string& login) {
    StartCore(token, user_id, login);
  }
  void OnLogout();
  void OnOpenNotes();
  void OnCreateNote();
  void NotifyNotesOfProxyChange();
  LoginController& GetLoginController() { return login_; }

  // ---- reactions ----
  void OnSessionChange(WPARAM code);
  void OnDeviceChange(WPARAM event, LPARAM data);
  void OnNetworkChange(WPARAM state);
  void OnApplicationStateChanged(std::int32_t top_kind) override;
  void OnSettingsChanged(Settings::Change change) override;
  void OnStatusRefresh();
  void OnRivuleNotification(const std::string& text) override;
  void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>& info) override { OnShareNotification(info); }
  void OnShareNotification(const boost::shared_ptr<Uploader::CSharedEventInfo>& info);
  void UpdateDropZone();
  // Null before its first show and after the window is destroyed.
  CDropZoneWnd* GetDropZone() const { return drop_zone_.get(); }
  static POINT GetDefaultDropZonePosition(int width, int height);
  // The corner rule of the default place, for a taskbar at that edge and rectangle.
  static POINT DropZonePositionFor(UINT edge, const RECT& taskbar, const RECT* monitor, int width, int height);
  // One "X:" per set bit of the 26 low bits.
  static std::set<std::wstring> DriveNames(DWORD unit_mask);

  // The message loop's filter and idle pass: the accelerators; queued setting changes delivered and saved.
  BOOL PreTranslateMessage(MSG* message) override;
  BOOL OnIdle() override;
  void SetAccelerators(HACCEL accelerators) { accelerators_ = accelerators; }

  // ControlPipe::IServerOwner: the control pipe's jobs, run on the GUI thread.
  void OnPipePublicLink(const std::wstring& path) override { OnPipePublicLinkRequest(path); }
  void OnPipeUploadLogs(const std::wstring& path) override { OnPipeUploadLogsRequest(path); }
  // The screenshot editor's requests go to the screenshot manager.
  void StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) override;
  void OnPromoDialogResult(int result) override;
  void OnAreaPromoDialogResult(int result) override;
  void ShowAboutDialog(int source) override;
  void ShowCopiedBalloon() override;
  void CountEvent(int id) override { TelemetryManager::CountEvent(id); }
  // The running server; null outside the window's life.
  ControlPipe::Server* GetPipeServer() const { return pipe_server_.get(); }

  BalloonDisplayer& GetBalloonDisplayer() { return *this; }
  // MainFrameRegistry::IFrameOperations and INewsTray.
  void ShowMainWindow() override { UploaderHolder::ShowMainWindow(); }
  // INewsTray: the news service's status and balloon reach the tray here.
  void SetNewsStatus() override { SetAppStatus(AppStatusKind::NewsAvailable); }
  void RemoveNewsStatus() override { RemoveAppStatus(AppStatusKind::NewsAvailable); }
  void ShowOrQueue(const NewsBalloon& balloon) override;
  using BalloonDisplayer::ShowOrQueue;
  // IBalloonTray: the balloons go through the tray icon's data and its one call site.
  HWND GetBalloonWindow() const override { return window_; }
  void FillTrayIconData(NOTIFYICONDATAW& data) override { MakeTrayIconData(data); }
  BOOL NotifyTrayIcon(DWORD message, NOTIFYICONDATAW& data) override { return TrayShell::NotifyIcon(message, data); }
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
  void StartTaskBalloons() override;
  void StopTaskBalloons() override;
  MainWindowPtr MakeMainWindow(const MainWindowStartParams& params) override;
  bool ShowNewsInWindow(Uploader::IUploaderMainWindow& window, const boost::shared_ptr<NewsItem>& item) override;
  void SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow& window) override;
  void NotifyNotesProxyChanged() override { NotifyNotesOfProxyChange(); }
  // "Trash emptied." from a pushed clean of the Trash.
  void ShowTrashEmptiedBalloon() override { ShowTrashEmptied(); }
  // A tray refresh each time the one-second tick finds the transfers changed.
  void OnTransferSummaryChanged() override;
  std::wstring FormatSize(std::int64_t bytes, bool whole_above_ten) const override;
  // The update manager's reminder goes to the balloon displayer.
  void ShowUpdateBalloon(const std::wstring& title, const std::wstring& text, int shown_event, int clicked_event,
                         int last_value, const boost::function<void()>& click) override;

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnCreate();
  void OnLateStart();
  void OnDestroy();
  void OnTimer(UINT_PTR id);
  LRESULT OnClose(LPARAM kind);
  void OnEndSession(WPARAM ending, LPARAM code);
  // The frame's own commands; false for ids it leaves to others.
  bool OnCommand(UINT id, UINT code);
  void OnAuthDeniedCommand();
  // The messages a later start of the program posts; false for others.
  bool OnInstanceMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void RefreshTrayIcon();
  // The shared handle of a tray icon resource at the small-icon size; null when there is none.
  HICON TrayIconHandle(int resource) const;
  // After a DestroyIcon on a handle of the tray data: the next build loads afresh.
  void ForgetTrayIcons() { tray_icons_.clear(); }
  void BuildTrayMenu(Util::IconMenu<Util::MenuProxyWindow>& menu);
  bool IsTransferBusy() const;
  std::wstring SyncFolderPath() const;
  void StartNotes(const wchar_t* argument);
  void ReportStartMode();
  void CheckPreviousRun();

  HWND window_ = nullptr;
  HACCEL accelerators_ = nullptr;
  boost::shared_ptr<GUIThreadInvoker> invoker_;
  boost::shared_ptr<Network::NLANotifier> nla_notifier_;
  HotKeyManager hot_keys_;
  // The hot keys' delegate; its map follows theirs.
  ScreenshotManager screenshots_;
  ShellOverlayManager overlays_;
  // Made with the window after the overlay manager, released before it stops.
  std::unique_ptr<ControlPipe::Server> pipe_server_;
  // Made with its first show, its window too; both go before the frame's window.
  std::unique_ptr<CDropZoneWnd> drop_zone_;
  bool drop_zone_released_ = false;
  // The built-in image viewers, opened through the local-applications service.
  ImageViewerManager viewers_;
  // Loading a shared icon costs a resource search each time; every refresh needs one.
  struct TrayIconEntry {
    HICON icon;
    int width;
    int height;
  };
  mutable std::map<int, TrayIconEntry> tray_icons_;
  int icon_add_attempts_ = 0;
  bool double_click_seen_ = false;
  POINT click_point_ = {0, 0};
  std::unique_ptr<Util::IconMenu<Util::MenuProxyWindow>> tray_menu_;
  bool menu_tracked_ = false;
  int ignored_menu_requests_ = 0;
  LoginController login_;
  bool quit_posted_ = false;
  int auth_denied_commands_ = 0;
  bool task_balloons_ = false;
  int migration_wizard_runs_ = 0;
  bool late_started_ = false;
};

// The one main frame; null before its window is created and after it is destroyed.
CMainFrame* GetMainFrame();

// The About box, modal on the owner.
void ShowAboutDialog(HWND owner);
