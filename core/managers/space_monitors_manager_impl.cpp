/*
 * Hands out one shared monitor per folder from a map guarded by a recursive mutex, and passes
 * changed limits and resets on to the monitors held there. The first monitor starts a timer whose
 * handler sweeps out those held by the map alone and arms itself again. Once a sweep leaves the
 * map empty the timer goes too, and the next new folder starts it afresh.
 */
#include "core/managers/space_monitors_manager_impl.hpp"

#include "core/fs/space_monitor.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

space_monitors_manager_impl::space_monitors_manager_impl(thread_pool& pool, space_monitors_timing timing)
    : pool_(pool), timing_(timing) {}

boost::shared_ptr<space_monitor> space_monitors_manager_impl::get_monitor(const boost::filesystem::path& folder) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  const auto found = monitors_.find(folder);
  if (found != monitors_.end()) return found->second;
  auto monitor = boost::make_shared<space_monitor>();
  monitor->set_path(folder);
  // A monitor made after set_limits starts with the current limits, or with 0 and 0 before the
  // first call and after a reset.
  monitor->set_limits(lower_limit_, upper_limit_);
  monitors_.emplace(folder, monitor);
  if (!cleanup_timer_) {
    cleanup_timer_ = boost::make_shared<timer>(pool_.get_io_service());
    // Arming calls shared_from_this, so the manager must already be owned by a shared pointer
    // here.
    arm_cleanup();
  }
  return monitor;
}

void space_monitors_manager_impl::set_limits(std::uint64_t lower, std::uint64_t upper) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  lower_limit_ = lower;
  upper_limit_ = upper;
  for (const auto& entry : monitors_) entry.second->set_limits(lower, upper);
}

void space_monitors_manager_impl::reset() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  lower_limit_ = 0;
  upper_limit_ = 0;
  for (const auto& entry : monitors_) entry.second->reset();
}

void space_monitors_manager_impl::arm_cleanup() {
  cleanup_timer_->expires_from_now(timing_.cleanup_period);
  // The wait holds neither the manager nor the timer: dropping the manager
  // cancels it, so the pool is never kept waiting for a clean-up.
  cleanup_timer_->async_wait(boost::bind(&space_monitors_manager_impl::on_cleanup_timer,
                                         boost::weak_ptr<space_monitors_manager_impl>(shared_from_this()),
                                         boost::placeholders::_1));
}

void space_monitors_manager_impl::on_cleanup_timer(const boost::weak_ptr<space_monitors_manager_impl>& weak,
                                                   const boost::system::error_code& error) {
  if (error) return;
  const auto self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex_);
  if (!self->cleanup_timer_) return;
  for (auto it = self->monitors_.begin(); it != self->monitors_.end();) {
    // A count of 1 is the map's own reference. get_monitor copies that reference only under this
    // mutex, so no caller can be given a monitor while it is being erased.
    if (it->second.use_count() == 1)
      it = self->monitors_.erase(it);
    else
      ++it;
  }
  if (self->monitors_.empty())
    self->cleanup_timer_.reset();
  else
    self->arm_cleanup();
}

}  // namespace sarvel::core::detail
