#pragma once
// The channel of every notification that is not a dialog: balloons of the
// tray icon, one at a time. A shown balloon keeps the tray for at least 10
// seconds; others wait in a queue with de-duplication and an expiry, drained
// by timer 3004. The displayer is a base of the hidden main frame, which
// owns the one call of Shell_NotifyIconW and hands it through IBalloonTray.
// GUI thread only.
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace sarvel::core::detail {
class rest_api_result;
}

class CBalloonDisplayerTaskListener;
class CBalloonDisplayerCloudListener;
class CBalloonDisplayerRivuleListener;
class CBalloonDisplayerSharedListener;

// What the displayer needs of the frame's tray icon.
class IBalloonTray {
public:
  // The window of the icon; its timer 3004 drains the queue. Null while none.
  virtual HWND GetBalloonWindow() const = 0;
  // Fills the data exactly as the tray icon does (size, window, id or GUID,
  // callback message 0x8006, icon, tooltip and their flags).
  virtual void FillTrayIconData(NOTIFYICONDATAW& data) = 0;
  // The frame's one call site of Shell_NotifyIconW.
  virtual BOOL NotifyTrayIcon(DWORD message, NOTIFYICONDATAW& data) = 0;

protected:
  ~IBalloonTray() = default;
};

class BalloonDisplayer {
public:
  using BalloonPtr = boost::shared_ptr<CBalloonInfo>;
  using Clock = std::function<boost::posix_time::ptime()>;

  static constexpr UINT_PTR BalloonTimer = 3004;
  static constexpr UINT BalloonTimerPeriod = 10000;
  static constexpr UINT TrayCallbackMessage = 0x8006;
  // How long a shown balloon keeps the tray before another may replace it.
  static constexpr long MinimumShowSeconds = 10;

  BalloonDisplayer();
  virtual ~BalloonDisplayer();
  BalloonDisplayer(const BalloonDisplayer&) = delete;
  BalloonDisplayer& operator=(const BalloonDisplayer&) = delete;

  // Not owned; the frame sets it with its window and clears it before the
  // window goes. While set, this is the process's tray displayer.
  void SetTray(IBalloonTray* tray);
  IBalloonTray* GetTray() const { return tray_; }
  // The displayer whose tray is set; null while none (GUI thread).
  static BalloonDisplayer* GetTrayDisplayer();
  // UTC now; tests set their own.
  void SetClock(Clock clock);

  // Every producer's entry: shows the balloon now, queues it or drops it.
  void ShowOrQueue(const BalloonPtr& balloon);
  // Shows it at once; false when its beforeShow refused.
  bool ShowBalloon(const BalloonPtr& balloon);
  // No balloon shown yet, or the last one shown more than 10 seconds ago.
  bool CanShowNow() const;
  // The first pending balloon not expired, dropping the expired ones before
  // it; empty when none. Stops timer 3004 when the queue is left empty.
  BalloonPtr TakeNextPending();

  // The frame's message map chains this ahead of its own timer and tray
  // handlers: timer 3004 is handled here; 0x8006 is seen and passed on.
  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                            DWORD mapId = 0);

  // Once the core runs: the transfer and cloud-operation listeners, and the
  // feed and share listeners when not made yet.
  void Start();
  // At sign-out: the transfer and cloud-operation listeners go, and so do
  // the pending balloons, with timer 3004.
  void Stop();
  // Replaces the owned transfer listener; the old one is unregistered from
  // the task manager first.
  void ResetTaskListener(std::unique_ptr<CBalloonDisplayerTaskListener> listener);

  // The publish completions, on the GUI thread: the link or the item's path
  // and the result, in UTF-8.
  void OnPublishSucceeded(const std::string& link, bool isFile);
  void OnPublishFailed(const std::string& text, bool isFile, const sarvel::core::detail::rest_api_result& result);

  // Empty title, "Trash emptied.", waiting up to 10 seconds in the queue.
  void ShowTrashEmptied();

  // The frame hands them the core's feed and share notifications; empty before Start.
  const boost::shared_ptr<CBalloonDisplayerRivuleListener>& GetRivuleListener() const { return rivule_listener_; }
  const boost::shared_ptr<CBalloonDisplayerSharedListener>& GetSharedListener() const { return shared_listener_; }
  CBalloonDisplayerTaskListener* GetTransferListener() const { return task_listener_.get(); }
  const boost::shared_ptr<CBalloonDisplayerCloudListener>& GetCloudListener() const { return cloud_listener_; }

  // The last balloon shown; it stays after the balloon disappears.
  const BalloonPtr& GetCurrent() const { return current_; }
  bool HasPending() const { return !pending_.empty(); }
  // Timer 3004 runs exactly while balloons are pending.
  bool IsTimerRunning() const { return timer_running_; }
  const std::deque<BalloonPtr>& GetPending() const { return pending_; }
  // While a balloon's onClick runs.
  bool IsClickInProgress() const { return click_in_progress_; }
  boost::posix_time::ptime Now() const;

private:
  void OnBalloonTimer();
  void OnTrayNotification(LPARAM lparam);
  void StartTimer();
  void StopTimer();

  IBalloonTray* tray_ = nullptr;
  Clock clock_;
  std::deque<BalloonPtr> pending_;
  boost::posix_time::ptime last_shown_at_;  // not-a-date-time: never
  BalloonPtr current_;
  bool click_in_progress_ = false;
  bool timer_running_ = false;
  std::unique_ptr<CBalloonDisplayerTaskListener> task_listener_;
  boost::shared_ptr<CBalloonDisplayerCloudListener> cloud_listener_;
  boost::shared_ptr<CBalloonDisplayerRivuleListener> rivule_listener_;
  boost::shared_ptr<CBalloonDisplayerSharedListener> shared_listener_;
};
