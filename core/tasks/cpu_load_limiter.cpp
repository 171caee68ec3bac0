/*
 * Alternates run and pause phases with a chain of timers, each handler adding the timer of the
 * next phase. The first yield() starts the chain, and later calls wait on a condition variable if
 * they meet a pause. A run phase in which nobody called yield() ends the chain, so an idle limiter
 * sets no more timers. One mutex guards the phase, the call count and the condition variable.
 */
#include "core/tasks/cpu_load_limiter.hpp"

#include "core/tasks/thread_pool.hpp"
#include "core/tasks/timer_thread.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include <windows.h>

namespace sarvel::core::detail {

namespace {
std::uint32_t limiter_system_processors() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}
}  // namespace

cpu_load_limiter::yield_event::yield_event(timer_thread& timers) : timers_(timers) {}

// With two or more processors the limiter is switched off and both phases stay at 0. Otherwise
// they add up to 200 ms: a fraction of 0.25 gives 50 ms of running and 150 ms of pause.
void cpu_load_limiter::yield_event::set_phases(double fraction, std::uint32_t processors) {
  boost::mutex::scoped_lock guard(lock_);
  if (processors >= 2) {
    disabled_ = true;
    return;
  }
  if (fraction > 1.0)
    run_ms_ = 200;
  else if (fraction > 0.0)
    run_ms_ = static_cast<std::uint32_t>(fraction * 200.0);
  else
    run_ms_ = 0;
  pause_ms_ = 200 - run_ms_;
}

bool cpu_load_limiter::yield_event::is_paused() const {
  boost::mutex::scoped_lock guard(lock_);
  return paused_;
}

bool cpu_load_limiter::yield_event::cycle_active() const {
  boost::mutex::scoped_lock guard(lock_);
  return static_cast<bool>(wake_up_);
}

void cpu_load_limiter::yield_event::add_timer(std::uint32_t delay_ms, bool run_phase) {
  // The timer gets a weak pointer, so a pending phase change doesn't keep the event alive; the
  // handlers return when it is gone.
  boost::weak_ptr<yield_event> self = shared_from_this();
  timers_.add(boost::posix_time::milliseconds(delay_ms),
              boost::bind(run_phase ? &yield_event::on_run_over : &yield_event::on_pause_over, self,
                          boost::placeholders::_1));
}

void cpu_load_limiter::yield_event::yield() {
  boost::mutex::scoped_lock guard(lock_);
  // The condition variable doubles as the mark of an active cycle: it exists from the first call
  // until on_run_over finds the limiter idle.
  if (!wake_up_) {
    wake_up_.reset(new boost::condition_variable);
    add_timer(run_ms_, true);
    calls_ = 0;
  }
  // Only calls 37, 74 and so on since the last reset look at the phase; the others return at once,
  // even in a pause.
  if (++calls_ % 37 != 0) return;
  boost::shared_ptr<yield_event> keep = shared_from_this();
  ++waiters_;
  // The loop tests the phase again after each wake-up, as a condition variable may wake without a
  // notification.
  while (paused_ && wake_up_) {
    thread_pool::blocking_scope blocked;
    wake_up_->wait(guard);
  }
  --waiters_;
}

void cpu_load_limiter::yield_event::on_run_over(const boost::weak_ptr<yield_event>& weak,
                                                const boost::system::error_code& error) {
  if (error) return;
  auto self = weak.lock();
  if (!self) return;
  boost::mutex::scoped_lock guard(self->lock_);
  // No call since the last pause and no thread waiting: the cycle stops here, and the next yield()
  // starts a new one.
  if (self->waiters_ == 0 && self->calls_ == 0) {
    self->wake_up_.reset();
    return;
  }
  self->paused_ = true;
  self->add_timer(self->pause_ms_, false);
}

void cpu_load_limiter::yield_event::on_pause_over(const boost::weak_ptr<yield_event>& weak,
                                                  const boost::system::error_code& error) {
  if (error) return;
  auto self = weak.lock();
  if (!self) return;
  boost::mutex::scoped_lock guard(self->lock_);
  self->paused_ = false;
  // Counting starts again with each run phase, which is how on_run_over can tell that the phase
  // went unused.
  self->calls_ = 0;
  if (self->wake_up_) self->wake_up_->notify_all();
  self->add_timer(self->run_ms_, true);
}

void cpu_load_limiter::yield_event::release_all() {
  boost::mutex::scoped_lock guard(lock_);
  paused_ = false;
  if (wake_up_) wake_up_->notify_all();
}

cpu_load_limiter::cpu_load_limiter(double fraction)
    : cpu_load_limiter(fraction, limiter_system_processors(), timer_thread::instance()) {}

cpu_load_limiter::cpu_load_limiter(double fraction, std::uint32_t processors, timer_thread& timers)
    : event_(boost::make_shared<yield_event>(timers)) {
  event_->set_phases(fraction, processors);
}

cpu_load_limiter::~cpu_load_limiter() {
  auto event = std::move(event_);
  // Wakes the threads held in a pause, so they needn't sit out the rest of it.
  event->release_all();
}

}  // namespace sarvel::core::detail
