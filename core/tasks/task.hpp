#pragma once
// The task base that every kind of core work derives from, and the order key
// the scheduler serves waiting tasks by.
#include "core/engine/core_impl.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class core_impl::task_order_key {
public:
  task_order_key(kind_type kind, std::uint32_t secondary_value);
  task_order_key(kind_type kind, std::uint64_t value_value, std::uint32_t secondary_value);
  task_order_key(std::uint32_t class_value, std::uint64_t value_value, std::uint32_t secondary_value)
      : class_number(class_value), secondary(secondary_value), value(value_value) {}

  static bool less(const task_order_key& a, const task_order_key& b) {
    if (a.class_number != b.class_number) return a.class_number < b.class_number;
    if (a.secondary != b.secondary) return a.secondary > b.secondary;
    return a.value < b.value;
  }
  bool operator==(const task_order_key& other) const {
    return class_number == other.class_number && secondary == other.secondary && value == other.value;
  }
  bool is_class_of(kind_type kind) const { return class_number == task_priority_class(kind); }
  bool is_delayed() const { return class_number == 101; }
  bool is_blocked() const { return class_number == 102; }
  bool is_flagged() const { return secondary > 0; }
  static task_order_key after_class_of(kind_type kind) { return task_order_key(task_priority_class(kind) + 1, 0, 0); }

  static const task_order_key& running_key();
  static const task_order_key& delayed_key();
  static const task_order_key& blocked_key();

  std::uint32_t class_number;
  std::uint32_t secondary;
  std::uint64_t value;
};

struct task_order_key_less {
  bool operator()(const core_impl::task_order_key& a, const core_impl::task_order_key& b) const {
    return core_impl::task_order_key::less(a, b);
  }
};

class core_impl::task {
public:
  task(boost::shared_ptr<start_function> start_callback, std::string key_text, const task_order_key& order);
  task(const task&) = delete;
  task& operator=(const task&) = delete;

  virtual kind_type kind() const = 0;
  virtual const boost::filesystem::path& path() const;
  virtual const md5_hash& path_digest() const;
  virtual const boost::filesystem::path& target_path() const;

  const std::string& key() const { return key_; }
  const task_order_key& order_key() const { return override_key_ ? *override_key_ : construction_key_; }
  const task_order_key& construction_key() const { return construction_key_; }
  void set_order_key(const task_order_key& value) { override_key_ = value; }
  void reset_order_key() { override_key_.reset(); }
  bool is_flagged() const { return construction_key_.is_flagged(); }
  std::uint32_t set_secondary(std::uint32_t value);
  bool is_running() const { return static_cast<bool>(canceller_); }
  bool is_interrupted() const { return interrupted_; }
  // No step in progress and not interrupted.
  bool is_waiting() const { return !is_running() && !interrupted_; }
  bool is_delayed() const { return order_key().is_delayed(); }
  void start() const;
  void attach_canceller(const canceller_function& canceller);
  void detach_canceller();
  void interrupt();
  void set_canceller(const canceller_function& canceller);
  template <class Handler>
  void sleep_until(const time_point& at, boost::asio::io_service& io, Handler handler) {
    interrupt();
    wake_time_ = at;
    timer_ = boost::make_shared<timer>(io, at);
    timer_->async_wait(handler);
    timeout_timer_ = false;
  }
  template <class Handler>
  void sleep_for(const duration& delay, boost::asio::io_service& io, Handler handler) {
    sleep_until(core_impl::now() + delay, io, handler);
  }
  template <class Handler>
  void arm_timeout(const duration& delay, boost::asio::io_service& io, Handler handler) {
    if (!is_running()) return;
    const time_point deadline = core_impl::now() + delay;
    // A time-out is never shortened.
    if (wake_time_ && !(*wake_time_ < deadline)) return;
    wake_time_ = deadline;
    // A later deadline keeps the armed timer: it goes off at its own time and waits on
    // (wait_on_to_deadline). A timer made anew cancels the old one, whose aborted wait
    // costs a handler of its own, on every progress report of every transfer.
    if (timer_ && timeout_timer_) return;
    timer_ = boost::make_shared<timer>(io, deadline);
    timer_->async_wait(handler);
    timeout_timer_ = true;
  }
  // The armed time-out went off: while its deadline lies later it waits again, to the
  // deadline; false when the deadline is due, and the next arming makes a timer anew.
  template <class Handler>
  bool wait_on_to_deadline(Handler handler) {
    if (!timer_ || !timeout_timer_) return false;
    if (!wake_time_ || !(timer_->expires_at() < *wake_time_)) {
      timeout_timer_ = false;
      return false;
    }
    timer_->expires_at(*wake_time_);
    timer_->async_wait(handler);
    return true;
  }
  void clear_wake_time();
  bool clear_timeout();
  boost::optional<time_point> wake_time() const { return wake_time_; }
  std::uint32_t count_attempt() { return ++attempts_; }
  std::uint32_t attempts() const { return attempts_; }
  void reset_attempts() { attempts_ = 0; }
  void set_completion(const canceller_function& completion);
  void run_completion() const;
  const boost::shared_ptr<timer>& current_timer() const { return timer_; }

protected:
  // Owned through a shared pointer of the concrete kind, which deletes it as
  // that kind; no virtual destructor is needed.
  ~task();

private:
  std::string key_;
  boost::shared_ptr<start_function> start_;
  boost::shared_ptr<canceller_function> canceller_;
  boost::shared_ptr<timer> timer_;
  boost::shared_ptr<canceller_function> completion_;
  boost::optional<time_point> wake_time_;
  bool timeout_timer_ = false;  // timer_ is the time-out of a step, not a wake-up
  task_order_key construction_key_;
  boost::optional<task_order_key> override_key_;
  std::uint32_t attempts_ = 0;
  bool interrupted_ = false;
};

}  // namespace sarvel::core::detail
