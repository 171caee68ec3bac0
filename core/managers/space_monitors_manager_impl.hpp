#pragma once
// The facade's space monitors: one per folder, all with the same limits. A
// monitor nobody but the manager holds any more is dropped by a periodic
// clean-up.
#include "core/fs/space_monitors_manager.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <map>

namespace sarvel::core::detail {

// The clean-up period (5 minutes), for tests.
struct space_monitors_timing {
  boost::posix_time::time_duration cleanup_period = boost::posix_time::minutes(5);
};

class space_monitors_manager_impl : public space_monitors_manager,
                                    public boost::enable_shared_from_this<space_monitors_manager_impl> {
public:
  explicit space_monitors_manager_impl(thread_pool& pool, space_monitors_timing timing = {});

  boost::shared_ptr<space_monitor> get_monitor(const boost::filesystem::path& folder) override;
  void set_limits(std::uint64_t lower, std::uint64_t upper) override;
  void reset() override;

private:
  typedef boost::asio::deadline_timer timer;
  void arm_cleanup();
  static void on_cleanup_timer(const boost::weak_ptr<space_monitors_manager_impl>& weak,
                               const boost::system::error_code& error);

  boost::recursive_mutex mutex_;
  // Declared before the timer: the timer's wait is cancelled before the pool handle goes.
  thread_pool pool_;
  const space_monitors_timing timing_;
  std::map<boost::filesystem::path, boost::shared_ptr<space_monitor>> monitors_;
  std::uint64_t lower_limit_ = 0;
  std::uint64_t upper_limit_ = 0;
  // Present while any monitor is held.
  boost::shared_ptr<timer> cleanup_timer_;
};

}  // namespace sarvel::core::detail
