#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "win/SarvelUploader/ui/main_window/node_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"

#include "core/engine/core_application.hpp"
#include "core/http/connection_detector.hpp"
#include "core/state/disk_info.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/nla_notifier.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/util/formatting.hpp"

#include <boost/make_shared.hpp>

#include <set>

#include <dbt.h>

namespace {

const int StatusNoConnection = 4;
const UINT NetworkRetestPeriod = 60000;

}  // namespace

// One pointer: the toolkit's registry, which only the frame fills.
CMainFrame* GetMainFrame() {
  return static_cast<CMainFrame*>(MainFrameRegistry::Get().uploader);
}

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() {
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
}

const WNDCLASSEXW& CMainFrame::GetWndClassInfo() {
  static const WNDCLASSEXW info = [] {
    WNDCLASSEXW window_class = {sizeof(window_class)};
    window_class.style = 0;
    window_class.lpfnWndProc = &CMainFrame::Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    window_class.lpszClassName = WindowNames::MainFrameClassName;
    return window_class;
  }();
  return info;
}

HWND CMainFrame::Create() {
  const WNDCLASSEXW& window_class = GetWndClassInfo();
  // A second frame of the process finds the class registered.
  ::RegisterClassExW(&window_class);
  return ::CreateWindowExW(FrameExStyle, window_class.lpszClassName, L"", FrameStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, window_class.hInstance, this);
}

BOOL CMainFrame::OnIdle() {
  Settings::SettingsManager::Instance().Save();
  return FALSE;
}

// ---- what the holder shows ----

void CMainFrame::SetAppStatus(int kind) {
  AppStatusRegistry::Instance().Set(kind, boost::shared_ptr<IApplicationStateHandler>());
}

void CMainFrame::RemoveAppStatus(int kind) { AppStatusRegistry::Instance().Remove(kind); }

int CMainFrame::GetTopAppStatus() const { return AppStatusRegistry::Instance().GetTopKind(); }

void CMainFrame::ShowLinkPublished(const std::wstring& link, bool file) { balloons_.ShowLinkPublished(link, file); }

void CMainFrame::ShowLinkFailed(const std::wstring& link, bool file,
                                const sarvel::core::detail::rest_api_result& result) {
  balloons_.ShowLinkFailed(link, file, result);
}

void CMainFrame::RunMigrationWizard(HWND /*owner*/) { ++migration_wizard_runs_; }

void CMainFrame::StopTaskBalloons() {
  task_balloons_ = false;
  if (balloons_.HasPending()) ::KillTimer(window_, BalloonTimer);
}

UploaderHolder::MainWindowPtr CMainFrame::MakeMainWindow(const MainWindowStartParams& params) {
  const auto window = boost::make_shared<CUploaderMainWindow>();
  if (!window->Create(this, params)) return MainWindowPtr();
  return window;
}

bool CMainFrame::ShowNewsInWindow(Uploader::IUploaderMainWindow& window, const boost::shared_ptr<NewsItem>& item) {
  return static_cast<CUploaderMainWindow&>(window).ShowNews(item);
}

void CMainFrame::SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow& window) {
  static_cast<CUploaderMainWindow&>(window).SyncOverlayRegistration();
}

std::wstring CMainFrame::FormatSize(std::int64_t bytes, bool whole_above_ten) const {
  return Util::FormatSize(whole_above_ten, static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes));
}

void CMainFrame::ShowUpdateBalloon(const std::wstring& title, const std::wstring& text, int shown_event,
                                   int clicked_event, int last_value, const boost::function<void()>& click) {
  const auto balloon = CBalloonInfo::Make(title, text, shown_event, clicked_event, last_value);
  if (click) balloon->clickAction = click;
  balloons_.ShowOrQueue(balloon);
}

// ---- the control pipe's jobs ----

void CMainFrame::StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) {
  if (!::IsWindow(window_)) return;
  const auto disk = GetDiskInfo();
  const boost::optional<std::string> folder = disk ? disk->screenshots_folder() : boost::none;
  if (!folder) {
    Logging::WriteGuiLogLine("StoreScreenshot: the screenshots folder is not known yet");
    return;
  }
  std::string cloud_folder = *folder;
  PathUtils::StripDiskPrefix(cloud_folder);
  UploadScreenshot(path, cloud_folder, publish, after_copy);
}

namespace {

void ApplyPromoResult(Settings::Property<bool>& shown, int result) {
  if (result == 1) {
    shown.Assign(false);
  } else if (result != 2 && result != 7) {
    Logging::WriteGuiLogLine("Invalid screenshot promo dialog result: " + std::to_string(result));
  }
}

}  // namespace

void CMainFrame::OnPromoDialogResult(int result) {
  ApplyPromoResult(Settings::SettingsManager::Instance().Screenshots.ShowPromo, result);
}

void CMainFrame::OnAreaPromoDialogResult(int result) {
  ApplyPromoResult(Settings::SettingsManager::Instance().Screenshots.ShowAreaPromo, result);
}

// The About box is the main window subsystem's; its count is made now.
void CMainFrame::ShowAboutDialog(int /*source*/) { DoCountEvent(20040); }

void CMainFrame::ShowCopiedBalloon() {
  if (!::IsWindow(window_)) return;
  balloons_.ShowOrQueue(CBalloonInfo::Make(Localization::GetString(34136), Localization::GetString(34137), -1, -1, 0));
}

// ---- messages ----

bool CMainFrame::OnInstanceMessage(UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  if (message == 0) return false;
  if (message == WindowNames::ExternalLogout) {
    ::SendMessageW(window_, WM_CLOSE, 0, 1);
    return true;
  }
  if (message == WindowNames::ShowMainWindow) {
    // Without a login there is no main window; the login is the main window subsystem's.
    if (IsCoreStarted()) UploaderHolder::ShowMainWindow();
    return true;
  }
  // The notes companion and the tray are not part of this program yet.
  return message == WindowNames::ShowLoginForNotes || message == WindowNames::TaskbarCreated;
}

LRESULT CALLBACK CMainFrame::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* frame = static_cast<CMainFrame*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    frame->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
  }
  auto* frame = reinterpret_cast<CMainFrame*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!frame) return ::DefWindowProcW(window, message, wparam, lparam);
  return frame->Handle(message, wparam, lparam);
}

LRESULT CMainFrame::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
  // The telemetry front end's timers come first.
  if (TelemetryManager::ProcessWindowMessage(window_, message, wparam, lparam, result, 0)) return result;
  if (OnInstanceMessage(message, wparam, lparam)) return 0;
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wparam));
      return 0;
    case NetworkStateMessage:
      OnNetworkState(wparam);
      return 0;
    case MainWindowClosedMessage:
      PruneClosedWindows();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == AuthDeniedCommand) {
        ++auth_denied_commands_;
        return 0;
      }
      break;
    case WM_DEVICECHANGE:
      OnDeviceChange(wparam, lparam);
      return TRUE;
    case WM_CLOSE:
      if (lparam == 1) {
        // A log-out asked for by a later start: the run goes on without the login.
        StopCore();
        Settings::SettingsManager::Instance().LastAuth.Clear();
        Settings::SettingsManager::Instance().CloseAndSave();
        return 0;
      }
      break;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void CMainFrame::OnCreate() {
  // The invoker first: every service made afterwards can post.
  invoker_.reset(new GUIThreadInvoker(window_));
  MainFrameRegistry::Set(window_, this);
  SetMainHolder(this);
  RegisterShellContextMenuWindowServices();
  Initialize();
  nla_notifier_ = boost::make_shared<Network::NLANotifier>(window_);
  overlays_.Start(GetCore() ? GetCore()->overlay_cache() : boost::shared_ptr<sarvel::core::detail::overlay_cache>());
  pipe_server_.reset(new ControlPipe::Server(window_, this, &overlays_, GetCore()));
  if (!pipe_server_->Start()) Logging::WriteGuiLogLine("ControlPipe: the server thread could not be started");
  pipe_server_->SetOwnerReady();
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->AddIdleHandler(this);
}

void CMainFrame::OnDestroy() {
  WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop();
  if (loop) loop->RemoveIdleHandler(this);
  // Before the invoker goes: a request in flight may still wait for this thread.
  pipe_server_.reset();
  // Queued functors are dropped unrun before the services stop.
  invoker_.reset();
  nla_notifier_.reset();
  overlays_.Stop();
  Shutdown();
  SetMainHolder(nullptr);
  MainFrameRegistry::Clear();
  // Only the process's loop ends with the frame; a frame of a test leaves its thread's queue alone.
  if (loop) ::PostQuitMessage(0);
}

void CMainFrame::OnTimer(UINT_PTR id) {
  switch (id) {
    case PeriodicTimer:
      UpdateTrayStatus();
      CloudOperations::OnTimer();
      break;
    case TrayRetryTimer:
      // No tray icon yet to modify again.
      ::KillTimer(window_, TrayRetryTimer);
      break;
    case UpdateManager::CheckTimer:
    case UpdateManager::ReminderTimer:
      OnUpdateTimer(id);
      break;
    default:
      break;
  }
}

void CMainFrame::OnNetworkState(WPARAM state) {
  if (state != 1 && state != 2) return;
  const auto core = GetCore();
  const auto detector = core ? core->connection_detector() : boost::shared_ptr<sarvel::core::detail::connection_detector>();
  if (state == 1 || Settings::SettingsManager::Instance().Proxy.Config.Get() != 0) {
    ::SetTimer(window_, UpdateManager::CheckTimer, NetworkRetestPeriod, nullptr);
    ::SetTimer(window_, NetworkRetestTimer, NetworkRetestPeriod, nullptr);
    if (detector) detector->test_connection(3000, nullptr, true);
    return;
  }
  // No network and no proxy that could still reach one.
  if (detector) detector->stop();
  SetAppStatus(StatusNoConnection);
  ::KillTimer(window_, UpdateManager::CheckTimer);
}

void CMainFrame::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVEPENDING && event != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  const DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header)->dbcv_unitmask;
  std::set<std::wstring> roots;
  for (int drive = 0; drive < 26; ++drive)
    if (mask & (1u << drive)) roots.insert(std::wstring(1, static_cast<wchar_t>(L'A' + drive)) + L":");
  if (event == DBT_DEVICEARRIVAL)
    OnDeviceArrived(roots);
  else
    OnDeviceRemoved(roots);
}
