// Least shape of the index's reset, as far as the start of the engine needs it.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

// Stands for the index's reset: the remote revision, the index request times and the pending diffs.
void core_impl::reset_index_state() {
  full_index_requested_at = time_point(boost::posix_time::neg_infin);
  delta_index_requested_at = time_point(boost::posix_time::neg_infin);
  current_revision.clear();
  pending_index_diffs.clear();
}

}  // namespace sarvel::core::detail
