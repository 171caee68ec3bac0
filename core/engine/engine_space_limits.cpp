// The engine's own space monitor, the one of the sync folder's volume.
#include "core/engine/core_impl.hpp"

#include "core/fs/space_monitor.hpp"

namespace sarvel::core::detail {

void core_impl::set_space_limits(std::uint64_t lower, std::uint64_t upper) {
  if (disk_space) disk_space->set_limits(lower, upper);
}

void core_impl::refresh_space_monitor() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (disk_space) disk_space->reset();
  // The paths held back for lack of space go again once the status is clear.
  if (can_sync()) clear_error();
}

}  // namespace sarvel::core::detail
