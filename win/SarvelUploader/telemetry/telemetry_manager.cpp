/*
 * Turns user actions and the state of the installation into numbered events for the core's
 * telemetry manager. The static calls find the instance behind the main frame and run the matching
 * Do method on it through GUIThreadInvoker; the Do methods drop what cannot be sent and swallow
 * what the core throws. Start takes over the core's manager, configures and starts it, then arms
 * two timers whose ticks run ReportEnvironment. Before Start has stored a manager the Do methods
 * do nothing, so callers need not ask whether telemetry is up.
 */
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/client_info.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/updater_dll.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/path.hpp>

#include <cctype>
#include <string>

namespace {

using sarvel::core::detail::telemetry_start_params;
using sarvel::core::detail::wide_to_utf8;

// The last part equals BuildNumber in problem_report.cpp, so the two have to change together.
const char* const ApplicationVersion = "3.0.8.2489";

bool InWindowsRange(int id) { return id >= TelemetryManager::FirstEventId && id <= TelemetryManager::LastEventId; }

// The main frame's instance; null without a frame.
TelemetryManager* FrameTelemetry() {
  UploaderHolder* holder = GetUploaderHolder();
  // The conversion to the base class keeps a null pointer null, so callers can test the result.
  return holder;
}

boost::filesystem::path InSettingsFolder(const wchar_t* name) {
  return boost::filesystem::path(Settings::GetSettingsFolder()) / name;
}

// The parts are compared in order of weight: the minor version matters when the major ones are
// equal, the service pack when both are. So 10.0 passes a test for 6.3. On Windows 8.1 and later
// the answer also depends on the systems the program's manifest names.
bool VersionAtLeast(DWORD major, DWORD minor, WORD service_pack) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = service_pack;
  DWORDLONG mask = 0;
  mask = ::VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = ::VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = ::VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return ::VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

int WindowsVersionEventId() {
  struct Step {
    DWORD major, minor;
    WORD service_pack;
    int event;
  };
  // Newest first, because the first step reached wins. A 6.1 system fails 10.0, 6.3 and 6.2 and
  // gives 20004; in rising order it would already stop at 5.1.
  static const Step ladder[] = {{10, 0, 0, 20007}, {6, 3, 0, 20006}, {6, 2, 0, 20005},
                                {6, 1, 0, 20004},  {6, 0, 0, 20003}, {5, 1, 3, 20002}};
  for (const Step& step : ladder)
    if (VersionAtLeast(step.major, step.minor, step.service_pack)) return step.event;
  // Systems below 5.1 with service pack 3 end here.
  return 20001;
}

// Works through the state left in the registry: 1 to 4 report a failure once and go back to 0, 5
// reports two events and becomes 6, and 6 repeats 20442 on each run. A missing value or one above
// 6 counts as 0 and reports nothing.
void ReportInstallState() {
  DWORD state = 0;
  if (!Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"ALState", state) || state > 6)
    state = 0;
  // Index 0 is a filler, so the state is the index: state 2 gives 20444.
  static const int failures[] = {0, 20443, 20444, 20445, 20446};
  if (state >= 1 && state <= 4) {
    TelemetryManager::ReportEvent(failures[state]);
    // Without this reset the hourly run would report the same failure again.
    Util::WriteRegistryDword(L"ALState", 0, AppRegistry::ApplicationKey);
  } else if (state == 5) {
    TelemetryManager::ReportEvent(20441);
    TelemetryManager::ReportEvent(20442);
    Util::WriteRegistryDword(L"ALState", 6, AppRegistry::ApplicationKey);
  } else if (state == 6) {
    TelemetryManager::ReportEvent(20442);
  }
}

// Each limit belongs to the lower group: 5 items give 20427, 6 give 20428, and 21 or more give
// 20430.
int PinnedItemsEventId(std::size_t n) {
  if (n == 0) return 20425;
  if (n <= 2) return 20426;
  if (n <= 5) return 20427;
  if (n <= 10) return 20428;
  if (n <= 20) return 20429;
  return 20430;
}

// The quick-access layout: how many items are pinned and which groups are open.
void ReportLayout(Uploader::IUploader& uploader) {
  // Without a quick-access manager just the count is left out; the open groups are still reported.
  if (Uploader::IQuickAccessItemsManager* quick_access = uploader.GetQuickAccessItemsManager())
    TelemetryManager::ReportEvent(PinnedItemsEventId(quick_access->GetPinnedItems().size()));
  const Uploader::CUploaderDisplayInfo info = uploader.GetDisplayInfo();
  if (info.mainWindow.diskTreeExpanded) TelemetryManager::ReportEvent(20431);
  if (info.mainWindow.quickAccessGroup1Expanded) TelemetryManager::ReportEvent(20432);
  if (info.mainWindow.quickAccessGroup2Expanded) TelemetryManager::ReportEvent(20433);
}

void ReportUpdaterUsage() {
  const HMODULE module = UpdaterDll::Instance().GetModule();
  // Without a loaded updater module, or without the export, nothing is reported.
  if (!module) return;
  typedef HRESULT(WINAPI * UsageReport)(const char*, const char*);
  const auto report = reinterpret_cast<UsageReport>(reinterpret_cast<void*>(::GetProcAddress(module, "DLLUsageReport")));
  if (report) report("sarvel", "");
}

// A row holds a string id and an event id. Titles are matched against the localized strings, so
// the title has to be in the language GetString answers in. The first matching row wins.
int ColumnEventId(const std::wstring& title, const int (*table)[2], std::size_t rows, int no_match) {
  for (std::size_t i = 0; i < rows; ++i)
    if (title == Localization::GetString(table[i][0])) return table[i][1];
  return no_match;
}

}  // namespace

TelemetryManager::TelemetryManager() = default;
TelemetryManager::~TelemetryManager() = default;

void TelemetryManager::CountEvent(int id) {
  TelemetryManager* telemetry = FrameTelemetry();
  if (!telemetry) return;
  // Going through the invoker keeps core_manager_ to one thread, so the Do methods need no lock.
  GUIThreadInvoker::Invoke(boost::bind(&TelemetryManager::DoCountEvent, telemetry, id));
}

void TelemetryManager::ReportEvent(int id) {
  TelemetryManager* telemetry = FrameTelemetry();
  if (!telemetry) return;
  GUIThreadInvoker::Invoke(boost::bind(&TelemetryManager::DoReportEvent, telemetry, id));
}

void TelemetryManager::ReportParameter(const std::string& name, const std::string& value) {
  TelemetryManager* telemetry = FrameTelemetry();
  if (!telemetry) return;
  // The bound call holds its own copies of both strings.
  GUIThreadInvoker::Invoke(boost::bind(&TelemetryManager::DoReportParameter, telemetry, name, value));
}

void TelemetryManager::DoCountEvent(int id) {
  // Both ends of the range pass: 20000 and 20501 are sent, 20502 is dropped without a sign to the
  // caller.
  if (!InWindowsRange(id) || !core_manager_) return;
  try {
    core_manager_->count_event(std::to_string(id));
  } catch (...) {
    // Telemetry never stops the GUI thread.
  }
}

void TelemetryManager::DoReportEvent(int id) {
  if (!InWindowsRange(id) || !core_manager_) return;
  try {
    core_manager_->report_event(std::to_string(id));
  } catch (...) {
  }
}

void TelemetryManager::DoReportParameter(const std::string& name, const std::string& value) {
  // There is no range check here, as a parameter goes by name and not by event id.
  if (!core_manager_) return;
  try {
    core_manager_->report_event_with_params(name, value);
  } catch (...) {
  }
}

void TelemetryManager::Start(HWND frame_window,
                             const boost::shared_ptr<sarvel::core::detail::core_application>& core) {
  // A holder without a facade (its factory gave none) keeps every call a no-op.
  core_manager_ = core ? core->telemetry_manager() : boost::shared_ptr<sarvel::core::detail::telemetry_manager>();
  if (!core_manager_) return;
  // The log path and the event files are set before start() is called at the end.
  core_manager_->set_log_path(InSettingsFolder(L"telemetry.log"));
  for (const wchar_t* name : {L"events_notes.dat", L"events_editor.dat", L"events_setup.dat"})
    core_manager_->add_event_file(InSettingsFolder(name));

  // The primary monitor holds the point 0,0, so this one-pixel rectangle selects it wherever the
  // frame's window is.
  const RECT origin = {0, 0, 1, 1};
  MONITORINFO monitor = {};
  // GetMonitorInfoW fails unless the size is set; the zeroed structure would then give a screen of
  // 0 by 0.
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromRect(&origin, MONITOR_DEFAULTTOPRIMARY), &monitor);

  telemetry_start_params params;
  params.application_version = ApplicationVersion;
  params.ui_id = ClientIds::GetUiId();
  params.second_ui_id = ClientIds::GetUiSv2Id();
  params.activity_file = InSettingsFolder(L"activity.dat");
  params.client_information = sarvel::core::detail::ClientInfo::Build();
  params.platform = "windows";
  params.os_description = Util::GetOsDescription();
  params.ui_language = GetApplicationLanguage();
  // Width and height are differences of edges, for the whole monitor including the taskbar, sent
  // as decimal text.
  params.screen_width = std::to_string(monitor.rcMonitor.right - monitor.rcMonitor.left);
  params.screen_height = std::to_string(monitor.rcMonitor.bottom - monitor.rcMonitor.top);
  params.second_activity_file = InSettingsFolder(L"activity_at.dat");
  params.device_id = ClientIds::GetAnalyticsDeviceId();
  params.test_mode = Util::IsTestMode();
  // Comes before the timers are armed, so their ticks find a manager that was started.
  core_manager_->start(params);

  ::SetTimer(frame_window, HourlyReportTimer, HourlyReportPeriod, nullptr);
  ::SetTimer(frame_window, FirstReportTimer, FirstReportPeriod, nullptr);
}

LRESULT TelemetryManager::OnTimer(HWND window, UINT_PTR id) {
  // Windows timers repeat until killed; left alone, this one would send the environment each
  // minute.
  if (id == FirstReportTimer) {
    ::KillTimer(window, FirstReportTimer);
    ReportEnvironment();
  } else if (id == HourlyReportTimer) {
    ReportEnvironment();
  } else {
    // The message map set the flag to TRUE before the call; clearing it passes other timers on to
    // the frame's own entries.
    SetMsgHandled(FALSE);
  }
  return 0;
}

// Runs on the GUI thread from OnTimer, so it calls the Do methods directly. The static helpers
// look the instance up through the main frame again, and without a frame their events are dropped.
void TelemetryManager::ReportEnvironment() {
  DoReportEvent(20000);
  DoReportEvent(WindowsVersionEventId());
  DoReportEvent(GetUiLanguageEventId());
  if (!Util::IsUacEnabled()) DoReportEvent(20480);
  ReportInstallState();
  ReportInstallParameters();
  ReportSettingsState();
  if (Uploader::IUploader* uploader = GetUploader()) ReportLayout(*uploader);
  if (::GetSystemMetrics(SM_TABLETPC) != 0 || ::GetSystemMetrics(SM_DIGITIZER) != 0) DoReportEvent(20205);
  // Comes after the events above so that they are part of what is sent now.
  if (core_manager_) core_manager_->send_now();
  ReportUpdaterUsage();
}

void TelemetryManager::ReportInstallParameters() {
  const std::wstring setup_id = AppRegistry::GetSetupId();
  if (!setup_id.empty()) ReportParameter("quid", wide_to_utf8(setup_id));
  const std::wstring setup_date = AppRegistry::GetSetupDate();
  if (!setup_date.empty()) ReportParameter("date", wide_to_utf8(setup_date));
  std::wstring source;
  // SetupSrc is read when SpecSetupSrc cannot be, so the special value wins where both exist.
  if (!Util::ReadRegistryString(L"SpecSetupSrc", source, AppRegistry::ApplicationKey))
    Util::ReadRegistryString(L"SetupSrc", source, AppRegistry::ApplicationKey);
  if (!source.empty()) ReportParameter("src", wide_to_utf8(source));
}

// Most switches are reported in one state and silent in the other, and which state differs:
// AutoStart reports when on, the notifications when off. An absent event therefore carries meaning
// too.
void TelemetryManager::ReportSettingsState() {
  const Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (settings.General.AutoStart.Get()) ReportEvent(20098);
  if (settings.User.NewsEnabled.Get()) ReportEvent(20489);
  if (settings.General.ShowDropZone.Get()) ReportEvent(20100);
  if (SecureString::Decrypt(settings.LastAuth.LastUserToken).empty()) ReportEvent(20127);
  if (settings.General.RememberLoginAndToken.Get()) ReportEvent(20128);
  switch (settings.General.DefaultSection.Get()) {
    case 0: ReportEvent(20438); break;
    case 1: ReportEvent(20434); break;
    case 2: ReportEvent(20435); break;
    // Other section values report nothing.
    default: break;
  }
  const auto& notifications = settings.Notifications;
  if (!notifications.Share.Get()) ReportEvent(20227);
  if (!notifications.RivuleAutoUpload.Get()) ReportEvent(20231);
  if (!notifications.RivuleComment.Get()) ReportEvent(20228);
  if (!notifications.RivuleLikes.Get()) ReportEvent(20229);
  if (!notifications.ApplicationUpdate.Get()) ReportEvent(20230);
  if (!notifications.FileChanges.Get()) ReportEvent(20232);
  if (!notifications.Default.Get()) ReportEvent(20233);
  if (settings.Advanced.AutoUpdate.Get()) ReportEvent(20099);
  if (!settings.Advanced.HideExtensions.Get()) ReportEvent(20101);
}

int GetUiLanguageEventId() {
  std::string code = GetApplicationLanguage();
  // The cast to unsigned char is needed because tolower is undefined for negative values. "RU"
  // matches as "ru", while a longer code such as "en-us" matches none and gives 20008.
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (code == "ru") return 20009;
  if (code == "en") return 20010;
  if (code == "tr") return 20011;
  if (code == "uk") return 20012;
  return 20008;
}

int GetFolderViewColumnEventId(const std::wstring& title) {
  static const int columns[][2] = {{31553, 20049}, {31554, 20050}, {31555, 20051}, {31556, 20052}};
  // The count has to equal the rows of the table: a larger one reads past its end, a smaller one
  // turns known columns into 20053.
  return ColumnEventId(title, columns, 4, 20053);
}

int GetTaskViewColumnEventId(const std::wstring& title) {
  static const int columns[][2] = {{31809, 20064}, {31810, 20065}, {31811, 20066}, {31812, 20067}, {31813, 20068}};
  // As for the folder view, the count follows the table; a title that matches none of the five
  // gives 20069.
  return ColumnEventId(title, columns, 5, 20069);
}
