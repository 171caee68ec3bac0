#pragma once
// A deadline service with a thread of its own: callbacks run on that thread
// once their delay has passed, or with error 105 (operation canceled) when the
// service stops first. Needs no I/O service.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <map>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class timer_thread {
public:
  using callback = boost::function<void(const boost::system::error_code&)>;

  timer_thread();
  // Calls every pending callback with error 105 before it returns.
  ~timer_thread();
  timer_thread(const timer_thread&) = delete;
  timer_thread& operator=(const timer_thread&) = delete;

  // There is no cancel: a caller that loses interest makes its callback a
  // no-op. Never waits for the timer thread.
  void add(const boost::posix_time::time_duration& delay, callback handler);

  // The process-wide instance, started before main.
  static timer_thread& instance();

private:
  friend struct timer_thread_stopper;
  using due_list = std::vector<std::pair<callback, boost::system::error_code>>;

  void run();
  bool wait_step(due_list& due);
  bool take_all_if_stopped(due_list& due);
  void stop();

  bool stopped_ = false;
  boost::thread thread_;
  boost::mutex lock_;
  boost::condition_variable wake_up_;
  std::multimap<boost::posix_time::ptime, callback> deadlines_;
};

}  // namespace sarvel::core::detail
