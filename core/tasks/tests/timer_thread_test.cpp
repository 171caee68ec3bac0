/*
 * Checks timer_thread through real short delays, comparing the order and error value of the
 * callbacks it runs. Each test hands out callbacks from a call_log, which the timer thread fills
 * while the test thread waits on it. The log is declared before any local timer, so it outlives
 * the callbacks that point into it.
 */
#include "core/tasks/timer_thread.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using boost::posix_time::hours;
using boost::posix_time::milliseconds;

// Records the callbacks' names and outcomes in call order.
struct call_log {
  boost::mutex lock;
  boost::condition_variable changed;
  std::vector<std::pair<std::string, int>> calls;

  timer_thread::callback make(const std::string& name) {
    return [this, name](const boost::system::error_code& ec) {
      boost::mutex::scoped_lock guard(lock);
      calls.emplace_back(name, ec.value());
      changed.notify_all();
    };
  }
  // Returns false if fewer than count calls arrive within ten seconds; calls recorded before the
  // wait count too.
  bool wait_for(std::size_t count) {
    boost::mutex::scoped_lock guard(lock);
    return changed.timed_wait(guard, boost::posix_time::seconds(10), [&] { return calls.size() >= count; });
  }
};

TEST(timer_thread, callbacks_run_in_deadline_order_with_success) {
  call_log log;
  timer_thread timers;
  timers.add(milliseconds(300), log.make("late"));
  timers.add(milliseconds(0), log.make("zero"));
  timers.add(milliseconds(-10), log.make("negative"));
  timers.add(milliseconds(100), log.make("first of equal"));
  // Each add reads the clock itself, so this deadline is equal or later; on a tie, insertion order
  // decides.
  timers.add(milliseconds(100), log.make("second of equal"));
  ASSERT_TRUE(log.wait_for(5));
  const std::vector<std::pair<std::string, int>> expected = {
      {"negative", 0}, {"zero", 0}, {"first of equal", 0}, {"second of equal", 0}, {"late", 0}};
  EXPECT_EQ(expected, log.calls);
}

TEST(timer_thread, stop_cancels_pending_callbacks_in_deadline_order) {
  call_log log;
  {
    timer_thread timers;
    timers.add(hours(2), log.make("later"));
    timers.add(hours(1), log.make("sooner"));
  }
  // The destructor joined the timer thread, so both calls are already recorded without waiting.
  const std::vector<std::pair<std::string, int>> expected = {{"sooner", 105}, {"later", 105}};
  EXPECT_EQ(expected, log.calls);
}

TEST(timer_thread, callback_may_add_another_entry) {
  call_log log;
  timer_thread timers;
  timers.add(milliseconds(1), [&](const boost::system::error_code& ec) {
    // Adding here cannot deadlock, because run() calls handlers after wait_step has released the
    // lock.
    timers.add(milliseconds(1), log.make("chained"));
  });
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ("chained", log.calls[0].first);
  EXPECT_EQ(0, log.calls[0].second);
}

TEST(timer_thread, process_instance_serves_callbacks) {
  call_log log;
  timer_thread::instance().add(milliseconds(1), log.make("process"));
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ(0, log.calls[0].second);
}

}  // namespace
}  // namespace sarvel::core::detail
