#pragma once
// Where one file's time goes in bench_sync. Every line of the engine's log is
// kept with its writing thread, its time and whether that thread held the core
// mutex, on its way to the log's own buffer (the file gets the same bytes); a
// probe reads the mutex's owner every millisecond without taking it. After a
// phase the lines of each file's road give the time of each step, and the held
// time goes to the next line its holder writes.
#include <boost/thread/recursive_mutex.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>

namespace sarvel::core::detail {

class bench_log_recorder;

class bench_sync_steps {
public:
  bench_sync_steps();
  ~bench_sync_steps();
  bench_sync_steps(const bench_sync_steps&) = delete;
  bench_sync_steps& operator=(const bench_sync_steps&) = delete;

  // Records the lines of `log` (the engine's) from now on; `mutex` is the core mutex.
  void attach(std::ostream& log, boost::recursive_mutex& mutex);
  // The phase: from the engine's start to every file in place.
  void start();
  void stop();
  // The breakdown of the phase just stopped, `files` being the tree's count.
  void print(bool up, int files);

private:
  // The recorder outlives the engine's log (whose threads may write until it is gone): never freed.
  bench_log_recorder* recorder_ = nullptr;
  std::chrono::steady_clock::time_point started_, stopped_;
};

}  // namespace sarvel::core::detail
