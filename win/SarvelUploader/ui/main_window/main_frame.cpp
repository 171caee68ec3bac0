#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "core/engine/core_application.hpp"
#include "core/http/connection_detector.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/nla_notifier.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/util/formatting.hpp"

#include <boost/make_shared.hpp>

#include <atomic>
#include <set>

#include <dbt.h>

namespace {

std::atomic<CMainFrame*> main_frame{nullptr};
const wchar_t* const FrameClass = L"Sarvel.MainFrame";
const int StatusNoConnection = 4;
const UINT NetworkRetestPeriod = 60000;

}  // namespace

CMainFrame* GetMainFrame() { return main_frame; }

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() {
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
}

HWND CMainFrame::Create() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &CMainFrame::Procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = FrameClass;
  ::RegisterClassW(&window_class);
  return ::CreateWindowExW(0, FrameClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                           window_class.hInstance, this);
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

// ---- messages ----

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
  main_frame = this;
  SetMainHolder(this);
  Initialize();
  nla_notifier_ = boost::make_shared<Network::NLANotifier>(window_);
  overlays_.Start(GetCore() ? GetCore()->overlay_cache() : boost::shared_ptr<sarvel::core::detail::overlay_cache>());
}

void CMainFrame::OnDestroy() {
  // Queued functors are dropped unrun before the services stop.
  invoker_.reset();
  nla_notifier_.reset();
  overlays_.Stop();
  Shutdown();
  SetMainHolder(nullptr);
  main_frame = nullptr;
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
