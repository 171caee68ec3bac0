#include "core/tasks/timer_thread.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace sarvel::core::detail {

namespace {

boost::posix_time::ptime now_utc() { return boost::posix_time::microsec_clock::universal_time(); }

}  // namespace

timer_thread::timer_thread() {
  boost::mutex::scoped_lock lock(lock_);
  thread_ = boost::thread(boost::bind(&timer_thread::run, this));
}

timer_thread::~timer_thread() { stop(); }

void timer_thread::stop() {
  {
    boost::mutex::scoped_lock lock(lock_);
    stopped_ = true;
    wake_up_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void timer_thread::add(const boost::posix_time::time_duration& delay, callback handler) {
  boost::mutex::scoped_lock lock(lock_);
  const auto deadline = now_utc() + delay;
  if (deadlines_.empty() || deadline < deadlines_.begin()->first) wake_up_.notify_all();
  // A multimap inserts after equal keys, so equal deadlines keep their order.
  deadlines_.emplace(deadline, std::move(handler));
}

void timer_thread::run() {
  for (;;) {
    due_list due;
    const bool stop = wait_step(due);
    for (auto& entry : due) {
      if (entry.first) entry.first(entry.second);
    }
    if (stop) return;
  }
}

bool timer_thread::take_all_if_stopped(due_list& due) {
  if (!stopped_) return false;
  const boost::system::error_code canceled(105, boost::system::generic_category());
  for (auto& entry : deadlines_) due.emplace_back(std::move(entry.second), canceled);
  deadlines_.clear();
  return true;
}

bool timer_thread::wait_step(due_list& due) {
  boost::mutex::scoped_lock lock(lock_);
  if (take_all_if_stopped(due)) return true;
  if (deadlines_.empty()) {
    wake_up_.wait(lock);
  } else {
    const auto now = now_utc();
    auto end = deadlines_.lower_bound(now);
    for (auto it = deadlines_.begin(); it != end; ++it) due.emplace_back(std::move(it->second), boost::system::error_code());
    deadlines_.erase(deadlines_.begin(), end);
    if (due.empty()) {
      const auto remaining = (deadlines_.begin()->first - now).total_milliseconds();
      if (remaining > 0) wake_up_.timed_wait(lock, boost::posix_time::milliseconds(remaining));
    }
  }
  return take_all_if_stopped(due);
}

// Stops the process-wide instance at exit but keeps its memory: pool workers
// that outlive static destruction may still call add(), which then only
// records an entry that is never called.
struct timer_thread_stopper {
  timer_thread* timers = new timer_thread;
  ~timer_thread_stopper() { timers->stop(); }
};

namespace {
timer_thread_stopper& process_timers() {
  static timer_thread_stopper stopper;
  return stopper;
}
// The instance starts before main, as other start-up code may rely on it.
const bool process_timers_started = (process_timers(), true);
}  // namespace

timer_thread& timer_thread::instance() { return *process_timers().timers; }

}  // namespace sarvel::core::detail
