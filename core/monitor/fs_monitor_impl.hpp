#pragma once
// The file-system monitor: each watched path is looked for in the batches of
// one non-recursive watch of its parent directory, shared by every watched
// path of that directory. A path that vanishes is dropped when it has not
// come back within the unwatch delay.
#include "core/tasks/pool_io_object.hpp"
#include "core/monitor/basic_dir_monitor.hpp"
#include "core/monitor/dir_monitor_event.hpp"
#include "core/monitor/fs_monitor.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>

namespace sarvel::core::detail {

class fs_monitor_impl : public fs_monitor, public boost::enable_shared_from_this<fs_monitor_impl> {
public:
  // (watched path, watch id, kind); called on a thread of the pool, never under the monitor's lock.
  using listener_type =
      boost::function<void(const boost::filesystem::path&, unsigned long long, dir_monitor_event::event_type)>;
  using directory_monitor = pool_io_object<dir_monitor, 1>;

  // Made by boost::make_shared; nothing is watched until the first watch.
  fs_monitor_impl(thread_pool& pool, listener_type listener, std::uint64_t unwatch_delay_ms);
  ~fs_monitor_impl() override;

  std::uint64_t watch(const boost::filesystem::path& p) override;
  void unwatch(std::uint64_t id) override;

  // Pause before the second quick failure of a directory watch in a row,
  // doubled for each further one up to the limit: a directory that can be
  // listed but not watched must not spin a worker.
  static constexpr std::chrono::milliseconds first_recovery_pause{1000};
  static constexpr std::chrono::milliseconds last_recovery_pause{60000};
  // A watch that ran at least this long before failing counts as a fresh start.
  static constexpr std::chrono::milliseconds stable_watch{5000};

private:
  struct directory_entry {
    boost::shared_ptr<dir_monitor> monitor;
    std::uint64_t count = 0;
    // Failures in a row of watches that failed soon after they were made.
    unsigned failures = 0;
    std::chrono::steady_clock::time_point created;
    boost::shared_ptr<boost::asio::deadline_timer> retry;
  };
  struct watch_entry {
    std::uint64_t id = 0;
    std::uint64_t count = 0;
    // The directory key as it was computed at the first watch, so that
    // unwatch finds the entry even when the long form has changed since.
    boost::filesystem::path directory;
  };

  // Under the lock. Null when the directory cannot be read as a directory.
  boost::shared_ptr<dir_monitor> create_monitor(const boost::filesystem::path& directory);
  void install_monitor(directory_entry& entry, const boost::filesystem::path& directory);
  bool request(const boost::shared_ptr<dir_monitor>& monitor, const boost::filesystem::path& directory);
  dir_monitor_handler make_handler(const boost::weak_ptr<dir_monitor>& monitor, const boost::filesystem::path& directory);

  void on_events(const boost::system::error_code& error, const std::deque<dir_monitor_event>& batch,
                 const boost::weak_ptr<dir_monitor>& monitor, const boost::filesystem::path& directory);
  void post_recovery(const boost::weak_ptr<dir_monitor>& monitor, const boost::filesystem::path& directory);
  void recover_monitor(const boost::weak_ptr<dir_monitor>& monitor, const boost::filesystem::path& directory);
  void on_retry_timer(const boost::system::error_code& error, const boost::filesystem::path& directory,
                      const boost::weak_ptr<boost::asio::deadline_timer>& timer);

  void schedule_unwatch(const boost::filesystem::path& p);
  void on_unwatch_timer(const boost::system::error_code& error, const boost::filesystem::path& p,
                        const boost::weak_ptr<boost::asio::deadline_timer>& timer);

  boost::recursive_mutex lock_;
  // Declared before the tables: every directory monitor counts work on it.
  thread_pool pool_;
  boost::asio::io_context& io_service_;
  boost::asio::io_context::strand strand_;
  listener_type listener_;
  std::uint64_t unwatch_delay_;
  std::uint64_t last_id_ = 0;
  std::map<boost::filesystem::path, directory_entry> directories_;
  std::map<boost::filesystem::path, watch_entry> watches_;
  std::map<std::uint64_t, boost::filesystem::path> ids_;
  std::map<boost::filesystem::path, boost::shared_ptr<boost::asio::deadline_timer>> timers_;
};

}  // namespace sarvel::core::detail
