#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "win/SarvelUploader/ui/dialogs/migration_wizard.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/main_window/node_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/screenshot_manager.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/startup/command_line.hpp"
#include "win/SarvelUploader/telemetry/problem_report.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/text.hpp"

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
#include <wtsapi32.h>

namespace {

const UINT NetworkRetestPeriod = 60000;
const wchar_t* const ProductKey = L"Software\\Quorin\\Sarvel.2";
const wchar_t* const CrashKey = L"Software\\Quorin\\Sarvel.2\\Crashes";

// A REG_DWORD of the product or crash key; absent for another type.
bool ReadValue(const wchar_t* key, const wchar_t* name, DWORD& value) {
  return Util::ReadRegistryDword(HKEY_CURRENT_USER, key, name, value);
}

void DeleteValue(const wchar_t* key, const wchar_t* name) {
  const Util::RegistryKey opened = Util::OpenUserRegistryKey(key);
  if (opened) ::RegDeleteValueW(opened.Get(), name);
}

std::string StoredUserId() { return Settings::SettingsManager::Instance().LastAuth.LastUserID.Get(); }

}  // namespace

// One pointer: the toolkit's registry, which only the frame fills.
CMainFrame* GetMainFrame() {
  return static_cast<CMainFrame*>(MainFrameRegistry::Get().uploader);
}

// The viewers are registered before the services start: the local-applications
// service takes their decoder extensions when it is initialised.
CMainFrame::CMainFrame() : viewers_(this) { SetImageViewerLauncher(&viewers_); }

CMainFrame::~CMainFrame() {
  viewers_.CloseAll();
  if (GetImageViewerLauncher() == &viewers_) SetImageViewerLauncher(nullptr);
  invoker_.reset();
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
  tray_menu_.reset();
  drop_zone_.reset();
  pipe_server_.reset();
  nla_notifier_.reset();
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

BOOL CMainFrame::PreTranslateMessage(MSG* message) {
  return accelerators_ && window_ && ::TranslateAcceleratorW(window_, accelerators_, message);
}

BOOL CMainFrame::OnIdle() {
  Settings::SettingsManager::Instance().Save();
  return FALSE;
}

// ---- what the holder shows ----

void CMainFrame::SetAppStatus(int kind) {
  // The holder's kinds are the registry's numbers.
  AppStatusRegistry::Instance().Set(kind, boost::shared_ptr<IApplicationStateHandler>());
}

void CMainFrame::RemoveAppStatus(int kind) { AppStatusRegistry::Instance().Remove(kind); }

void CMainFrame::ShowOrQueue(const NewsBalloon& news) {
  const auto balloon = CBalloonInfo::Make(news.title, news.text, news.shownEvent, news.clickedEvent,
                                          static_cast<std::uint32_t>(news.iconResourceId));
  // The news picture is shared and stays the service's; the balloon owns and destroys a copy.
  if (news.icon && !news.iconResourceId) balloon->icon = ::CopyIcon(news.icon);
  balloon->onClick = news.clickAction;
  BalloonDisplayer::ShowOrQueue(balloon);
}

int CMainFrame::GetTopAppStatus() const { return AppStatusRegistry::Instance().GetTopKind(); }

void CMainFrame::ShowLinkPublished(const std::wstring& link, bool file) {
  OnPublishSucceeded(sarvel::core::detail::wide_to_utf8(link), file);
}

void CMainFrame::ShowLinkFailed(const std::wstring& link, bool file,
                                const sarvel::core::detail::rest_api_result& result) {
  OnPublishFailed(sarvel::core::detail::wide_to_utf8(link), file, result);
}

void CMainFrame::RunMigrationWizard(HWND owner) {
  ++migration_wizard_runs_;
  ::RunMigrationWizard(owner);
}

void CMainFrame::StartTaskBalloons() {
  task_balloons_ = true;
  BalloonDisplayer::Start();
}

void CMainFrame::StopTaskBalloons() {
  task_balloons_ = false;
  BalloonDisplayer::Stop();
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
  if (click) balloon->onClick = click;
  ShowOrQueue(balloon);
}

// ---- the control pipe's jobs ----

void CMainFrame::StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) {
  if (::IsWindow(window_)) ScreenshotManager::StoreScreenshot(path, publish, after_copy);
}

void CMainFrame::OnPromoDialogResult(int result) { ScreenshotManager::OnPromoDialogResult(result); }

void CMainFrame::OnAreaPromoDialogResult(int result) { ScreenshotManager::OnAreaPromoDialogResult(result); }

void CMainFrame::ShowAboutDialog(int /*source*/) { ::ShowAboutDialog(window_); }

void CMainFrame::ShowCopiedBalloon() {
  if (::IsWindow(window_)) ScreenshotManager::ShowCopiedBalloon();
}

// ---- messages ----

bool CMainFrame::OnInstanceMessage(UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  // Any process of the desktop can post them: their parameters are never read.
  if (message == 0) return false;
  if (message == WindowNames::ExternalLogout) {
    ::SendMessageW(window_, WM_CLOSE, 0, 1);
    return true;
  }
  if (message == WindowNames::ShowLoginForNotes) {
    if (IsCoreStarted())
      StartNotes(L"-justopen");
    else
      StartLogin(false, true);
    return true;
  }
  if (message == WindowNames::ShowMainWindow) {
    if (!IsCoreStarted())
      StartLogin(false, false);
    else if (!GetMainWindows().empty())
      // Showing the default place would open another window whenever the
      // open one shows some other folder: a second start brings it forward.
      UploaderHolder::ShowMainWindow();
    else
      ShowCloudPath(boost::none, 0);
    return true;
  }
  return false;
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
  // The service layer's timers and messages first.
  if (TelemetryManager::ProcessWindowMessage(window_, message, wparam, lparam, result, 0)) return result;
  if (message == WM_TIMER && (wparam == UpdateManager::CheckTimer || wparam == UpdateManager::ReminderTimer)) {
    OnUpdateTimer(static_cast<UINT_PTR>(wparam));
    return 0;
  }
  if (message == WM_TIMER && wparam == PeriodicTimer) {
    UpdateTrayStatus();
    CloudOperations::OnTimer();
    return 0;
  }
  if (message == WM_TIMER && wparam == LateStartTimer) {
    OnLateStart();
    return 0;
  }
  if (message == WM_TIMER && wparam == FolderLookTimer) {
    ApplyPendingFolderLook();
    return 0;
  }
  if (message == MainWindowClosedMessage) {
    PruneClosedWindows();
    return 0;
  }
  // The balloons see the tray callback before the tray does.
  if (BalloonDisplayer::ProcessWindowMessage(window_, message, wparam, lparam, result, 0)) return result;
  if (message == WindowNames::TaskbarCreated && message != 0) {
    Logging::WriteGuiLogLine("TaskbarCreated");
    icon_add_attempts_ = 0;
    AddTrayIcon();
    return 0;
  }
  if (OnInstanceMessage(message, wparam, lparam)) return 0;
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wparam));
      break;
    case WM_ENDSESSION:
      OnEndSession(wparam, lparam);
      return 0;
    case WM_WTSSESSION_CHANGE:
      OnSessionChange(wparam);
      return 0;
    case WM_DEVICECHANGE:
      OnDeviceChange(wparam, lparam);
      return TRUE;
    case WM_CLOSE:
      return OnClose(lparam);
    case TrayMessage:
      return OnTray(lparam);
    case NetworkStateMessage:
      OnNetworkChange(wparam);
      return 0;
    case ShowTrayMenuMessage:
      ShowTrayMenu(POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
      return 0;
    case WM_COMMAND:
      if (OnCommand(LOWORD(wparam), HIWORD(wparam))) return 0;
      break;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_NCDESTROY: {
      const HWND window = window_;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      break;
  }
  if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
  if (hot_keys_.ProcessWindowMessage(window_, message, wparam, lparam, result, 0)) return result;
  if (screenshots_.ProcessWindowMessage(window_, message, wparam, lparam, result, 0)) return result;
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void CMainFrame::ReportStartMode() {
  const CommandLine& line = CommandLine::Instance();
  if (line.autostart) {
    TelemetryManager::ReportEvent(20283);
  } else if (line.afterSetup) {
    TelemetryManager::ReportEvent(20286);
    DWORD first = 1;
    if (!ReadValue(ProductKey, L"IsFirstTime", first) || first != 0) TelemetryManager::ReportEvent(20447);
  } else if (line.desktopLink) {
    TelemetryManager::ReportEvent(20284);
  } else if (line.startMenu) {
    TelemetryManager::ReportEvent(20285);
  } else {
    TelemetryManager::ReportEvent(20287);
  }
}

void CMainFrame::CheckPreviousRun() {
  const auto hand_user_id = [this] {
    const std::string user_id = StoredUserId();
    const auto& telemetry = GetCoreTelemetry();
    if (!user_id.empty() && telemetry) telemetry->set_user_id(user_id);
  };
  DWORD running = 0;
  if (ReadValue(ProductKey, L"AppRunning", running) && running != 0) {
    hand_user_id();
    TelemetryManager::CountEvent(20365);
  }
  Util::WriteRegistryDword(L"AppRunning", 1, ProductKey);

  DWORD crashed = 0;
  if (!ReadValue(ProductKey, L"AppCrashed", crashed) || crashed == 0) return;
  DeleteValue(ProductKey, L"AppCrashed");
  hand_user_id();
  DWORD count = 0;
  if (!AppRegistry::IsLastCrashToday() || !ReadValue(CrashKey, L"CrashNumberOnLastDay", count)) count = 0;
  DWORD limit = 3;
  if (!ReadValue(CrashKey, L"AllowedCrashSendingNumberPerDay", limit)) limit = 3;
  if (count < limit) {
    const Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
    // The reporter gets the account's id and name, never its token.
    LaunchProblemReporter(sarvel::core::detail::utf8_to_wide(auth.LastUserName.Get()),
                          sarvel::core::detail::utf8_to_wide(StoredUserId()), true, true);
    if (!AppRegistry::RegisterCrash()) {
      DWORD again = 0;
      if (!AppRegistry::IsLastCrashToday() || !ReadValue(CrashKey, L"CrashNumberOnLastDay", again)) again = 0;
      Util::WriteRegistryDword(L"CrashNumberOnLastDay", again + 1, CrashKey);
    }
  }
  TelemetryManager::CountEvent(20439);
}

LRESULT CMainFrame::OnCreate() {
  // The invoker first: every service made afterwards can post.
  invoker_.reset(new GUIThreadInvoker(window_));
  MainFrameRegistry::Set(window_, this, this);
  SetMainHolder(this);
  SetTray(this);
  NewsService::SetTray(this);
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) {
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
  }
  AppStatusRegistry::Instance().AddListener(this);
  // The icon is the start's first sign to the user: the core and the services it
  // shows nothing of yet are made after it.
  AddTrayIcon();
  RegisterShellContextMenuWindowServices();
  Initialize();
  ReportStartMode();
  CheckPreviousRun();
  nla_notifier_ = boost::make_shared<Network::NLANotifier>(window_);
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (!settings.General.RememberLoginAndToken.Get()) {
    settings.LastAuth.Clear();
    settings.Save();
  }
  if (settings.LastAuth.UserId().empty() || !settings.LastAuth.HasToken())
    AppStatusRegistry::Instance().Set(AppStatusKind::NotSignedIn, AppStatusRegistry::HandlerPtr());
  const CommandLine& line = CommandLine::Instance();
  StartLogin(line.silent, line.loginForNotes);
  settings.General.AddListener(this);
  settings.Advanced.AddListener(this);
  overlays_.Start(GetCore() ? GetCore()->overlay_cache() : boost::shared_ptr<sarvel::core::detail::overlay_cache>());
  pipe_server_.reset(new ControlPipe::Server(window_, this, &overlays_, GetCore()));
  if (!pipe_server_->Start()) Logging::WriteGuiLogLine("ControlPipe: the server thread could not be started");
  pipe_server_->SetOwnerReady();
  hot_keys_.SetWindow(window_);
  settings.HotKeys.AddListener(&hot_keys_);
  hot_keys_.AddDelegate(&screenshots_);
  // A timer's message comes after every posted one: a start lists the cloud
  // in its window before the keys and the session are asked for.
  if (!::SetTimer(window_, LateStartTimer, USER_TIMER_MINIMUM, nullptr)) OnLateStart();
  return 0;
}

void CMainFrame::OnLateStart() {
  ::KillTimer(window_, LateStartTimer);
  if (late_started_) return;
  late_started_ = true;
  if (!hot_keys_.RegisterAll()) {
    Logging::WriteGuiLogLine("Retrying hotkeys registration");
    ::SetTimer(window_, HotKeyManager::RetryTimer, HotKeyManager::RetryPeriod, nullptr);
  }
  if (!::WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION))
    Logging::WriteGuiLogLine("WTSRegisterSessionNotification failed: " + std::to_string(::GetLastError()));
}

void CMainFrame::OnDestroy() {
  ::KillTimer(window_, LateStartTimer);
  if (late_started_) ::WTSUnRegisterSessionNotification(window_);
  ModelessDialogs::DestroyAll();
  AppStatusRegistry::Instance().Set(AppStatusKind::ShuttingDown, AppStatusRegistry::HandlerPtr());
  // Before the invoker goes: a request in flight may still wait for this thread.
  pipe_server_.reset();
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  settings.General.RemoveListener(this);
  settings.Advanced.RemoveListener(this);
  settings.CloseSettingsDialog();
  overlays_.Stop();
  // Queued functors are dropped unrun, and later posts refused, before the services stop.
  invoker_.reset();
  login_.OnDialogClosed();
  Shutdown();
  if (drop_zone_) {
    if (drop_zone_->IsWindow()) drop_zone_->DestroyWindow();
    drop_zone_.reset();
  }
  drop_zone_released_ = true;
  NOTIFYICONDATAW data;
  MakeTrayIconData(data);
  TrayShell::NotifyIcon(NIM_DELETE, data);
  if (data.hIcon) {
    ::DestroyIcon(data.hIcon);
    ForgetTrayIcons();
  }
  hot_keys_.RemoveDelegate(&screenshots_);
  settings.HotKeys.RemoveListener(&hot_keys_);
  ::KillTimer(window_, HotKeyManager::RetryTimer);
  AppStatusRegistry::Instance().RemoveListener(this);
  NewsService::SetTray(nullptr);
  SetTray(nullptr);
  nla_notifier_.reset();
  SetMainHolder(nullptr);
  MainFrameRegistry::Clear();
  Logging::CloseGuiLog();
  WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop();
  if (loop) {
    loop->RemoveMessageFilter(this);
    loop->RemoveIdleHandler(this);
    // An orderly end is a success to whoever started the program (an installer, the task
    // scheduler): 0, as after a session end; 1 stays the code of a start that failed.
    ::PostQuitMessage(0);
  }
}

LRESULT CMainFrame::OnClose(LPARAM kind) {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (kind == 2) {
    settings.LastAuth.Clear();
    settings.Save();
    ::DestroyWindow(window_);
    return 0;
  }
  if (ModelessDialogs::GetCurrentWindow()) {
    ModelessDialogs::BringCurrentToFront();
    return 1;
  }
  if (kind == 1) {
    TelemetryManager::CountEvent(20021);
    settings.LastAuth.Clear();
    settings.Save();
  }
  ::DestroyWindow(window_);
  return 0;
}

void CMainFrame::OnTimer(UINT_PTR id) {
  switch (id) {
    case TrayAddTimer:
      if (AddTrayIcon()) ::KillTimer(window_, TrayAddTimer);
      break;
    case TrayRetryTimer: {
      ::KillTimer(window_, TrayRetryTimer);
      NOTIFYICONDATAW data;
      MakeTrayIconData(data);
      if (!TrayShell::NotifyIcon(NIM_MODIFY, data)) ::SetTimer(window_, TrayRetryTimer, 1000, nullptr);
      break;
    }
    case SingleClickTimer:
      ::KillTimer(window_, SingleClickTimer);
      ::SetForegroundWindow(window_);
      ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(20001, 2), 0);
      break;
    default:
      break;
  }
}

// ---- sign-in, sign-out and the notes companion ----

void CMainFrame::StartLogin(bool silent, bool for_notes) {
  login_.SetForNotes(for_notes);
  if (const HWND dialog = login_.GetDialogWindow()) {
    ::SetActiveWindow(dialog);
    return;
  }
  AppStatusRegistry::Instance().Set(AppStatusKind::NotSignedIn, AppStatusRegistry::HandlerPtr());
  login_.LoginWithLastAuth(silent, [this](const std::string& user_id, const std::string& login,
                                          const std::string& token, bool notes, bool show_main_window) {
    OnLoggedIn(user_id, login, token, notes, show_main_window);
  });
}

void CMainFrame::OnLoggedIn(const std::string& user_id, const std::string& login, const std::string& token,
                            bool for_notes, bool show_main_window) {
  TelemetryManager::CountEvent(20448);
  DWORD logged_in = 0;
  if (!ReadValue(ProductKey, L"LoggedIn", logged_in) || logged_in != 1) {
    TelemetryManager::CountEvent(20449);
    Util::WriteRegistryDword(L"LoggedIn", 1, ProductKey);
  }
  StartCore(token, user_id, login);
  UpdateDropZone();
  if (for_notes) {
    Settings::SettingsManager::Instance().Save();
    StartNotes(L"-justopen");
    return;
  }
  const CommandLine& line = CommandLine::Instance();
  if (show_main_window || (!line.autostart && !line.silent)) UploaderHolder::ShowMainWindow();
}

void CMainFrame::OnLogout() {
  Logging::WriteGuiLogLine("OnLogout");
  if (::SendMessageW(window_, WM_CLOSE, 0, 1) != 0) return;
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  settings.General.RestartRequested = true;
  settings.Save();
  StartNotes(L"-userisloggedout");
}

void CMainFrame::OnAuthDeniedCommand() {
  Logging::WriteGuiLogLine("On Auth Denied");
  TelemetryManager::CountEvent(20202);
  ++auth_denied_commands_;
  if (::SendMessageW(window_, WM_CLOSE, 0, 2) != 0) return;
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  settings.General.RestartRequested = true;
  settings.Save();
}

void CMainFrame::OnOpenNotes() {
  if (Util::IsWindowsVersionAtLeast(6, 1, 0)) {
    Logging::WriteGuiLogLine("OnOpenNotes");
    StartNotes(L"-justopen");
  }
  TelemetryManager::CountEvent(20317);
}

void CMainFrame::OnCreateNote() {
  if (Util::IsWindowsVersionAtLeast(6, 1, 0)) {
    Logging::WriteGuiLogLine("OnCreateNote");
    StartNotes(L"-createnewnote");
  }
  TelemetryManager::CountEvent(20318);
}

void CMainFrame::NotifyNotesOfProxyChange() {
  if (!Util::IsWindowsVersionAtLeast(6, 1, 0)) return;
  // Not inside the settings change that called here.
  GUIThreadInvoker::Post([] { if (CMainFrame* frame = GetMainFrame()) frame->StartNotes(L"-proxyupdated"); },
                         std::string());
}

void CMainFrame::StartNotes(const wchar_t* argument) {
  if (!Util::IsWindowsVersionAtLeast(6, 1, 0)) return;
  // The companion beside the executable, by its full path in quotes: never looked up elsewhere.
  Util::RunProcess(L"\"" + Util::GetNotesExePath() + L"\"", argument, true);
}

// ---- reactions to the system and the settings ----

void CMainFrame::OnEndSession(WPARAM ending, LPARAM code) {
  // Whatever wParam says: the session's end is taken as the program's.
  DeleteValue(ProductKey, L"AppRunning");
  Logging::WriteGuiLogLine(std::string("System end session: ") + (ending ? "yes" : "no") +
                           ", code: " + std::to_string(static_cast<unsigned long long>(static_cast<ULONG_PTR>(code))));
  ::DestroyWindow(window_);
  ::PostQuitMessage(0);
}

void CMainFrame::OnSessionChange(WPARAM code) {
  static const char* const lines[] = {"console connect", "console disconnect", "remote connect", "remote disconnect",
                                      "logon", "logoff", "lock", "unlock", "remote control"};
  if (code >= 1 && code <= 9) Logging::WriteGuiLogLine(std::string("WTS session: ") + lines[code - 1]);
}

std::set<std::wstring> CMainFrame::DriveNames(DWORD unit_mask) {
  std::set<std::wstring> names;
  for (int drive = 0; drive < 26; ++drive)
    if (unit_mask & (1u << drive)) names.insert(std::wstring(1, static_cast<wchar_t>(L'A' + drive)) + L":");
  return names;
}

void CMainFrame::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVEPENDING && event != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_size != 20 || header->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  const std::set<std::wstring> roots = DriveNames(reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header)->dbcv_unitmask);
  if (event == DBT_DEVICEARRIVAL)
    OnDeviceArrived(roots);
  else
    OnDeviceRemoved(roots);
}

void CMainFrame::OnNetworkChange(WPARAM state) {
  if (state == 0) return;
  const auto core = GetCore();
  const auto detector = core ? core->connection_detector() : boost::shared_ptr<sarvel::core::detail::connection_detector>();
  if (!detector) return;
  if (state == 2 && Settings::SettingsManager::Instance().Proxy.Config.Get() == 0) {
    detector->stop();
    AppStatusRegistry::Instance().Set(AppStatusKind::NoInternet, AppStatusRegistry::HandlerPtr());
    ::KillTimer(window_, UpdateManager::CheckTimer);
    return;
  }
  ::SetTimer(window_, UpdateManager::CheckTimer, NetworkRetestPeriod, nullptr);
  ::SetTimer(window_, NetworkRetestTimer, NetworkRetestPeriod, nullptr);
  detector->test_connection(3000, nullptr, true);
}

void CMainFrame::OnApplicationStateChanged(std::int32_t /*top_kind*/) {
  RefreshTrayIcon();
  const AppStatusRegistry::HandlerPtr item = AppStatusRegistry::Instance().GetTopItem();
  if (item)
    if (const auto balloon = item->GetBalloon()) ShowOrQueue(balloon);
  UpdateDropZone();
}

void CMainFrame::OnTransferSummaryChanged() {
  RefreshTrayIcon();
  if (drop_zone_) drop_zone_->UpdateRegion(false);
}

void CMainFrame::RefreshTrayIcon() {
  if (!window_) return;
  NOTIFYICONDATAW data;
  MakeTrayIconData(data);
  if (!TrayShell::NotifyIcon(NIM_MODIFY, data)) ::SetTimer(window_, TrayRetryTimer, 1000, nullptr);
}

void CMainFrame::OnSettingsChanged(Settings::Change change) {
  UploaderHolder::OnSettingsChanged(change);
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (change == Settings::Change::ShowDropZoneChanged) {
    UpdateDropZone();
    return;
  }
  if (change == Settings::Change::AutoUpdateChanged) {
    if (settings.Advanced.AutoUpdate.Get())
      CheckForUpdate();
    else
      DeleteValue(ProductKey, L"UpdateFilePath");
  }
}

void CMainFrame::OnStatusRefresh() {
  if (drop_zone_) drop_zone_->UpdateRegion(false);
}

void CMainFrame::OnRivuleNotification(const std::string& text) {
  const boost::shared_ptr<CBalloonDisplayerRivuleListener> listener = GetRivuleListener();
  if (listener) listener->OnRivuleNotification(text);
}

void CMainFrame::OnShareNotification(const boost::shared_ptr<Uploader::CSharedEventInfo>& info) {
  if (!info) return;
  const boost::shared_ptr<CBalloonDisplayerSharedListener> listener = GetSharedListener();
  if (listener) listener->OnShareNotification(info);
}

void CMainFrame::UpdateDropZone() {
  if (!window_) return;
  const AppStatusRegistry& registry = AppStatusRegistry::Instance();
  Settings::GeneralInfo& general = Settings::SettingsManager::Instance().General;
  const bool show = IsCoreStarted() && general.ShowDropZone.Get() &&
                    !registry.Contains(AppStatusKind::ShuttingDown) && !registry.Contains(AppStatusKind::NotSignedIn) &&
                    !registry.Contains(AppStatusKind::SyncFolderUnavailable);
  // Its pictures are decoded when it is first shown, not before the tray icon; none after the frame's end.
  if (!drop_zone_ && show && !drop_zone_released_) drop_zone_.reset(new CDropZoneWnd());
  if (!drop_zone_) return;
  if (show && !drop_zone_->IsWindow()) {
    const SIZE size = drop_zone_->GetSize();
    const boost::optional<POINT> stored = GetDisplayInfoHolder().Get()->dropZone.GetStoredPosition(size.cx, size.cy);
    const POINT at = stored ? *stored : GetDefaultDropZonePosition(size.cx, size.cy);
    drop_zone_->Create(window_, at.x, at.y, this, &GetDisplayInfoHolder());
  }
  if (!drop_zone_->IsWindow()) return;
  const HWND zone = drop_zone_->m_hWnd;
  if ((::IsWindowVisible(zone) != FALSE) != show) {
    if (show) {
      drop_zone_->ShowWindow(SW_SHOWNORMAL);
      drop_zone_->UpdateRegion(true);
      ::SetTimer(zone, CDropZoneWnd::HoverTimerId, CDropZoneWnd::HoverTimerPeriod, nullptr);
    } else {
      drop_zone_->HideBalloon();
      drop_zone_->ShowWindow(SW_HIDE);
    }
  }
  // Also when the close cross hid the window itself: the hover test runs only while it shows.
  if (!show) ::KillTimer(zone, CDropZoneWnd::HoverTimerId);
  if (show && !general.DropZoneWelcomeBalloonIsShown.Get()) {
    general.DropZoneWelcomeBalloonIsShown.Assign(true);
    drop_zone_->ShowBalloon(true);
  }
}

POINT CMainFrame::DropZonePositionFor(UINT edge, const RECT& taskbar, const RECT* monitor, int width, int height) {
  switch (edge) {
    case ABE_RIGHT:
      return POINT{taskbar.left - width, taskbar.bottom - height};
    case ABE_LEFT:
    case ABE_TOP:
      if (!monitor) return POINT{0, 0};
      return POINT{monitor->right - width, monitor->bottom - height};
    default:
      return POINT{taskbar.right - width, taskbar.top - height};
  }
}

POINT CMainFrame::GetDefaultDropZonePosition(int width, int height) {
  APPBARDATA bar = {sizeof(bar)};
  bar.hWnd = ::FindWindowW(L"Shell_TrayWnd", nullptr);
  if (!bar.hWnd || !::SHAppBarMessage(ABM_GETTASKBARPOS, &bar)) return POINT{0, 0};
  MONITORINFO info = {sizeof(info)};
  const HMONITOR monitor = ::MonitorFromRect(&bar.rc, MONITOR_DEFAULTTONEAREST);
  const bool known = monitor && ::GetMonitorInfoW(monitor, &info);
  return DropZonePositionFor(bar.uEdge, bar.rc, known ? &info.rcMonitor : nullptr, width, height);
}
