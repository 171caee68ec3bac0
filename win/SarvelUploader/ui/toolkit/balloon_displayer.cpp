/*
 * Decides when each tray balloon appears and carries out what its click asks for. Producers call
 * ShowOrQueue, which shows a balloon at once or puts it in the queue that the timer drains through
 * TakeNextPending and ShowBalloon. The tray's answers come back through ProcessWindowMessage and
 * are applied to the current balloon, so that one is kept after it is shown. Nothing can be shown
 * before SetTray has given a tray. Start creates the listeners that feed the queue, and they hold
 * a plain pointer to the displayer, so the destructor releases them.
 */
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"

#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

namespace {

// The user icon shown large, in place of the info icon.
constexpr DWORD UserLargeIcon = NIIF_USER | NIIF_LARGE_ICON;

// A failed version query counts as an older system, and the balloon then goes without its large
// icon.
bool IsVistaOrLater() {
  Util::SystemVersion version;
  return Util::GetSystemVersion(version) && version.major >= 6;
}

template <std::size_t Size>
void CopyTruncated(wchar_t (&field)[Size], const std::wstring& text) {
  // One place is kept for the terminator: the 64-unit title field takes 63 units and the 256-unit
  // text field 255. The rest of a longer text is cut off.
  const std::size_t count = std::min(text.size(), Size - 1);
  std::copy_n(text.data(), count, field);
  field[count] = L'\0';
}

Uploader::ITaskManager* GetTaskManagerOfFrame() {
  Uploader::IUploader* uploader = GetUploader();
  return uploader ? uploader->GetTaskManager() : nullptr;
}

BalloonDisplayer* tray_displayer = nullptr;

}  // namespace

BalloonDisplayer::BalloonDisplayer() = default;

BalloonDisplayer::~BalloonDisplayer() {
  // Another displayer may have taken the role since, and its pointer must stay.
  if (tray_displayer == this) tray_displayer = nullptr;
  ResetTaskListener(nullptr);
  cloud_listener_.reset();
  rivule_listener_.reset();
  shared_listener_.reset();
  StopTimer();
}

void BalloonDisplayer::SetTray(IBalloonTray* tray) {
  if (!tray) {
    // Without the window nothing pending could be shown.
    StopTimer();
    pending_.clear();
  }
  // Assigned only after StopTimer, which still needs the old tray's window to kill the timer.
  tray_ = tray;
  if (tray)
    tray_displayer = this;
  else if (tray_displayer == this)
    tray_displayer = nullptr;
}

BalloonDisplayer* BalloonDisplayer::GetTrayDisplayer() { return tray_displayer; }

void BalloonDisplayer::SetClock(Clock clock) { clock_ = std::move(clock); }

boost::posix_time::ptime BalloonDisplayer::Now() const {
  return clock_ ? clock_() : boost::posix_time::microsec_clock::universal_time();
}

void BalloonDisplayer::ShowOrQueue(const BalloonPtr& balloon) {
  if (!balloon) return;
  // The tray removes a balloon whose text is empty.
  if (balloon->text.empty()) balloon->text = L" ";
  const bool can_show = CanShowNow();
  // A repeat of the balloon on show is dropped only while that one holds the tray; after the 10
  // seconds the same text is shown again.
  if (!can_show && current_ && current_->IsSameAs(*balloon)) return;
  if (can_show) {
    ShowBalloon(balloon);
    return;
  }
  for (const BalloonPtr& waiting : pending_)
    if (waiting->IsSameAs(*balloon)) return;
  pending_.push_back(balloon);
  StartTimer();
}

bool BalloonDisplayer::ShowBalloon(const BalloonPtr& balloon) {
  if (!balloon || !tray_) return false;
  NOTIFYICONDATAW data = {};
  tray_->FillTrayIconData(data);
  data.uFlags |= NIF_INFO;
  data.dwInfoFlags |= balloon->infoFlags;
  CopyTruncated(data.szInfoTitle, balloon->title);
  CopyTruncated(data.szInfo, balloon->text);
  if (IsVistaOrLater()) {
    if (balloon->iconResourceId != 0) {
      // Assigned, not added: the balloon's own info or error flag would conflict with the user
      // icon.
      data.dwInfoFlags = UserLargeIcon;
      // LR_SHARED leaves the handle to the system, so it must not be destroyed. It is therefore
      // not stored in the balloon, whose destructor destroys its icon.
      data.hBalloonIcon = static_cast<HICON>(::LoadImageW(
          ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(balloon->iconResourceId), IMAGE_ICON,
          ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    } else if (balloon->icon) {
      data.dwInfoFlags = UserLargeIcon;
      data.hBalloonIcon = balloon->icon;
    }
  }
  // Asked before any state changes: a refused balloon neither becomes the current one nor starts a
  // new 10-second hold.
  if (balloon->beforeShow && !balloon->beforeShow()) return false;
  current_ = balloon;
  last_shown_at_ = Now();
  // A failure is not detected: the balloon counts as shown.
  tray_->NotifyTrayIcon(NIM_MODIFY, data);
  return true;
}

bool BalloonDisplayer::CanShowNow() const {
  if (last_shown_at_.is_not_a_date_time()) return true;
  // The comparison is strict. After a balloon at 12:00:00, one at exactly 12:00:10 still has to
  // wait.
  return last_shown_at_ + boost::posix_time::seconds(MinimumShowSeconds) < Now();
}

BalloonDisplayer::BalloonPtr BalloonDisplayer::TakeNextPending() {
  BalloonPtr result;
  const boost::posix_time::ptime now = Now();
  while (!pending_.empty() && !result) {
    BalloonPtr front = pending_.front();
    pending_.pop_front();
    // A balloon whose expiry equals the present moment still counts as valid.
    if (front->expiry >= now) result = front;
  }
  if (pending_.empty()) StopTimer();
  return result;
}

BOOL BalloonDisplayer::ProcessWindowMessage(HWND /*window*/, UINT message, WPARAM wparam, LPARAM lparam,
                                            LRESULT& result, DWORD /*mapId*/) {
  if (message == WM_TIMER && wparam == BalloonTimer) {
    OnBalloonTimer();
    result = 0;
    return TRUE;
  }
  // Seen here and passed on: the frame's own tray handler still needs it.
  if (message == TrayCallbackMessage) OnTrayNotification(lparam);
  return FALSE;
}

void BalloonDisplayer::OnBalloonTimer() {
  // A balloon refused by its beforeShow does not use up the tick; the next one is tried until one
  // shows or the queue is empty.
  while (const BalloonPtr balloon = TakeNextPending())
    if (ShowBalloon(balloon)) break;
}

void BalloonDisplayer::OnTrayNotification(LPARAM lparam) {
  if (!current_) return;
  // Held: the click action may replace the current balloon.
  const BalloonPtr balloon = current_;
  switch (LOWORD(lparam)) {
    case NIN_BALLOONSHOW:
      if (balloon->shownEventId != -1) TelemetryManager::CountEvent(balloon->shownEventId);
      break;
    case NIN_BALLOONUSERCLICK: {
      if (balloon->clickEventId != -1) TelemetryManager::CountEvent(balloon->clickEventId);
      if (!balloon->onClick) break;
      // Saved and restored rather than cleared, so a click handled inside another click's action
      // does not end the outer one's state.
      const bool was_in_progress = click_in_progress_;
      click_in_progress_ = true;
      balloon->onClick();
      click_in_progress_ = was_in_progress;
      break;
    }
    default: break;
  }
}

void BalloonDisplayer::Start() {
  auto listener = std::make_unique<CBalloonDisplayerTaskListener>(this);
  // The manager gets a plain pointer. Moving the unique_ptr afterwards keeps the object at the
  // same address, so the registration stays valid.
  if (Uploader::ITaskManager* tasks = GetTaskManagerOfFrame()) tasks->AddTaskListener(listener.get());
  ResetTaskListener(std::move(listener));
  // Made anew at each Start so that it subscribes to the present core; the replaced listener
  // unsubscribes in its destructor once its last owner lets go.
  cloud_listener_ = boost::make_shared<CBalloonDisplayerCloudListener>(this);
  cloud_listener_->Subscribe();
  if (!rivule_listener_) rivule_listener_ = boost::make_shared<CBalloonDisplayerRivuleListener>(this);
  if (!shared_listener_) shared_listener_ = boost::make_shared<CBalloonDisplayerSharedListener>(this);
}

void BalloonDisplayer::Stop() {
  ResetTaskListener(nullptr);
  cloud_listener_.reset();
  // A pending balloon with its timer stopped would never show and would hold
  // back every later one: the queue goes with the timer.
  pending_.clear();
  StopTimer();
}

void BalloonDisplayer::ResetTaskListener(std::unique_ptr<CBalloonDisplayerTaskListener> listener) {
  if (task_listener_ && task_listener_.get() != listener.get()) {
    // Must precede the assignment below, which destroys the old listener while the manager would
    // still point to it.
    if (Uploader::ITaskManager* tasks = GetTaskManagerOfFrame()) tasks->RemoveTaskListener(task_listener_.get());
  }
  task_listener_ = std::move(listener);
}

void BalloonDisplayer::StartTimer() {
  // Setting a running timer again would restart its 10 seconds, and a steady flow of new balloons
  // could then put off the tick without end.
  if (timer_running_ || pending_.empty() || !tray_) return;
  const HWND window = tray_->GetBalloonWindow();
  // If the timer cannot be set, the flag stays false and the next queued balloon tries again.
  if (window && ::SetTimer(window, BalloonTimer, BalloonTimerPeriod, nullptr)) timer_running_ = true;
}

void BalloonDisplayer::StopTimer() {
  if (!timer_running_) return;
  timer_running_ = false;
  if (tray_)
    if (const HWND window = tray_->GetBalloonWindow()) ::KillTimer(window, BalloonTimer);
}
