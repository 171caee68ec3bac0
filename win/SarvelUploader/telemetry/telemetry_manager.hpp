#pragma once
// The windows' door to telemetry: every window reports what the user did by
// an event id of the Windows range; the call is carried to the GUI thread and
// handed, as decimal text, to the core's telemetry manager. Also reports the
// installation's environment a minute after start and then hourly.
// A base of the service holder; static callers reach the one instance
// through the main frame's holder.
#include "platform/wtl_crack.hpp"

#include <boost/shared_ptr.hpp>

#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class core_application;
class telemetry_manager;
}  // namespace sarvel::core::detail

class TelemetryManager {
public:
  static constexpr UINT_PTR HourlyReportTimer = 3008;
  static constexpr UINT_PTR FirstReportTimer = 3009;
  static constexpr UINT HourlyReportPeriod = 3600000;
  static constexpr UINT FirstReportPeriod = 60000;
  // The Windows range of the event catalogue; other ids are dropped.
  static constexpr int FirstEventId = 20000;
  static constexpr int LastEventId = 20501;

  // The main frame consults this map before its own entries.
  BEGIN_MSG_MAP_EX(TelemetryManager)
    if (uMsg == WM_TIMER) {
      SetMsgHandled(TRUE);
      lResult = OnTimer(hWnd, static_cast<UINT_PTR>(wParam));
      if (IsMsgHandled()) return TRUE;
    }
  END_MSG_MAP()

  TelemetryManager();
  ~TelemetryManager();
  TelemetryManager(const TelemetryManager&) = delete;
  TelemetryManager& operator=(const TelemetryManager&) = delete;

  // Any thread: run the GUI-thread half on the main frame's instance and
  // return after it ran; dropped without a main frame or invoker window.
  static void CountEvent(int id);
  static void ReportEvent(int id);
  static void ReportParameter(const std::string& name, const std::string& value);

  // GUI thread.
  void DoCountEvent(int id);
  void DoReportEvent(int id);
  void DoReportParameter(const std::string& name, const std::string& value);

  // Once, inside the frame's WM_CREATE, after the invoker exists: takes the
  // facade's telemetry manager, names the companions' event files, starts
  // it and arms timers 3008 and 3009 on the frame's window.
  void Start(HWND frame_window, const boost::shared_ptr<sarvel::core::detail::core_application>& core);

  void ReportEnvironment();
  static void ReportInstallParameters();
  static void ReportSettingsState();

  // Empty until Start.
  const boost::shared_ptr<sarvel::core::detail::telemetry_manager>& GetCoreTelemetry() const { return core_manager_; }

private:
  LRESULT OnTimer(HWND window, UINT_PTR id);

  boost::shared_ptr<sarvel::core::detail::telemetry_manager> core_manager_;
};

// The event of the UI language: 20009 ru, 20010 en, 20011 tr, 20012 uk, else 20008.
int GetUiLanguageEventId();
// The event of a sorting column by its shown title (exact, with case).
int GetFolderViewColumnEventId(const std::wstring& title);
int GetTaskViewColumnEventId(const std::wstring& title);
