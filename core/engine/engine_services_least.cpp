// Least shapes of the index's reset, as far as the start of the engine needs it, and of the
// engine's space limits.
#include "core/engine/core_impl.hpp"

#include "core/fs/space_monitor.hpp"

namespace sarvel::core::detail {

// Stands for the index's reset: the remote revision, the index request times and the pending diffs.
void core_impl::reset_index_state() {
  full_index_requested_at = time_point(boost::posix_time::neg_infin);
  delta_index_requested_at = time_point(boost::posix_time::neg_infin);
  current_revision.clear();
  pending_index_diffs.clear();
}

// Stands for the space monitor's own limits, which come with the feature managers' work: the engine
// keeps what the user chose.
void core_impl::set_space_limits(std::int64_t reserved, std::int64_t limit) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  space_reserved = reserved;
  space_limit = limit;
}

// The limits return to none and the watched volume, if any, is asked again.
void core_impl::refresh_space_monitor() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  space_reserved = 0;
  space_limit = 0;
  if (!disk_space) return;
  const boost::filesystem::path watched = disk_space->path();
  if (!watched.empty()) disk_space->set_path(watched);
}

}  // namespace sarvel::core::detail
