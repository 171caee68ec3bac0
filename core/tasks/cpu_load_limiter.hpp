#pragma once
// Keeps the engine's processor-heavy loops to a share of the time on a
// machine with one processor: they run for a phase, then wait at a checkpoint
// through a pause, in cycles of 200 ms.
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>

namespace sarvel::core::detail {

class timer_thread;

class cpu_load_limiter {
public:
  class yield_event : public boost::enable_shared_from_this<yield_event> {
  public:
    explicit yield_event(timer_thread& timers);
    void set_phases(double fraction, std::uint32_t processors);
    void yield();
    void release_all();

    std::uint32_t run_time() const { return run_ms_; }
    std::uint32_t pause_time() const { return pause_ms_; }
    bool is_disabled() const { return disabled_; }
    bool is_paused() const;
    bool cycle_active() const;

  private:
    static void on_run_over(const boost::weak_ptr<yield_event>& self, const boost::system::error_code& error);
    static void on_pause_over(const boost::weak_ptr<yield_event>& self, const boost::system::error_code& error);
    void add_timer(std::uint32_t delay_ms, bool run_phase);

    timer_thread& timers_;
    mutable boost::mutex lock_;
    bool paused_ = false;
    bool disabled_ = false;
    std::int32_t waiters_ = 0;
    std::uint32_t calls_ = 0;
    std::uint32_t run_ms_ = 0;
    std::uint32_t pause_ms_ = 0;
    std::unique_ptr<boost::condition_variable> wake_up_;
  };

  // The processor count is the system's (GetSystemInfo) unless given.
  explicit cpu_load_limiter(double fraction);
  cpu_load_limiter(double fraction, std::uint32_t processors, timer_thread& timers);
  ~cpu_load_limiter();
  cpu_load_limiter(const cpu_load_limiter&) = delete;
  cpu_load_limiter& operator=(const cpu_load_limiter&) = delete;

  void yield() {
    if (event_->is_disabled()) return;
    event_->yield();
  }
  const yield_event& event() const { return *event_; }

private:
  boost::shared_ptr<yield_event> event_;
};

}  // namespace sarvel::core::detail
