#pragma once
// Keeps the program up to date from the GUI side: asks the core's update
// service once an hour for a newer build (it downloads and verifies the
// installer), installs a waiting installer silently when nobody uses the
// program, or reminds the user with a balloon at most every twelve hours.
#include "core/managers/update_manager.hpp"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class core_application;
}

// The one place an installer of ours is downloaded to: the updater folder of
// the user's temporary folder.
std::wstring GetUpdaterFolder();
std::wstring GetUpdaterInstallerPath();
// Whether the path names our installer's place (after full-path normalisation).
bool IsUpdaterInstallerPath(const std::wstring& path);

// Runs the installer that "UpdateFilePath" names, once: true when it started
// (the caller then ends the process). Only the program's own installer path
// is run; any other value is deleted unrun, so that whatever writes the
// user's registry cannot have a program of its choice started.
bool CheckPendingUpdate(bool silent);

// A base of the service holder. Its timers live on the main frame: 3012
// (every 120000 ms, set by Start) and 3011 (armed by the frame while the
// internet can be reached); the frame hands both ticks to OnUpdateTimer.
class UpdateManager {
public:
  using UpdateParams = sarvel::core::detail::update_manager::update_params;
  using UpdateParamsPtr = boost::shared_ptr<UpdateParams>;

  static constexpr UINT_PTR CheckTimer = 3011;
  static constexpr UINT_PTR ReminderTimer = 3012;
  static constexpr UINT ReminderPeriodMs = 120000;
  static constexpr UINT CheckPeriodMs = 3600000;
  static constexpr std::int32_t CurrentBuild = 2489;

  UpdateManager();
  virtual ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Takes the facade's update service (none without a facade) and sets timer 3012.
  void Start(const boost::shared_ptr<sarvel::core::detail::core_application>& core, HWND frame);
  // The shut-down's part: kills 3011 and 3012 and drops the running request.
  void StopUpdates();
  // Timers 3011 and 3012; false for any other timer.
  bool OnUpdateTimer(UINT_PTR id);

  void CheckForUpdate();
  // The service's completion, on a core thread: logs, then posts the GUI part.
  void OnUpdateParams(const UpdateParamsPtr& record);
  void HandleUpdateParams(const UpdateParamsPtr& record);
  bool TrySilentUpdate();
  void ShowNewVersionBalloon();
  bool CanUpdateSilently(std::string& reason);
  bool IsReminderDue() const;
  bool RunInstaller(bool silent);

  // When the new-version balloon was last shown or its interval began.
  const boost::posix_time::ptime& LastReminder() const { return last_reminder_; }

protected:
  // The frame's side, which this layer cannot include; the frame overrides them.
  // Whether a main window is open (the holder's window list).
  virtual bool HasOpenMainWindows() const { return false; }
  virtual bool HasLoginDialog() const { return false; }
  // The telemetry front end's CountEvent.
  virtual void CountUpdateEvent(int /*event_id*/) {}
  // The main frame's balloon displayer (ShowOrQueue of a balloon with the info flag 1).
  virtual void ShowUpdateBalloon(const std::wstring& /*title*/, const std::wstring& /*text*/, int /*shown_event*/,
                                 int /*clicked_event*/, int /*last_value*/, const boost::function<void()>& /*click*/) {}
  // Milliseconds since the user's last input; false when it cannot be read.
  virtual bool GetIdleMilliseconds(DWORD& idle) const;

private:
  // What a completion of the core reaches: the manager while it lives. The
  // core may call back after the shut-down dropped its request.
  struct Link;

  std::int32_t GetUpdateGroup();
  boost::posix_time::time_duration ReminderInterval(bool& due_at_once) const;

  boost::shared_ptr<sarvel::core::detail::update_manager_impl> update_service_;
  boost::posix_time::ptime last_reminder_;
  HWND frame_ = nullptr;
  std::shared_ptr<Link> link_;
};
