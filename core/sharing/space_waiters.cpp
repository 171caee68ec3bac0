// Uploads that waited for free space in the user's own storage: handed back
// largest first while they fit in what the server reports free.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

bool core_impl::release_space_waiters(std::uint64_t free) {
  std::uint64_t consumed = 0;
  while (!quota_queue.empty()) {
    const std::uint64_t left = free - consumed;
    // The largest size below what is left; with none below, the smallest,
    // which fits only when it equals what is left.
    space_wait_queue::const_iterator pick = quota_queue.lower_bound(left);
    if (pick != quota_queue.begin()) --pick;
    if (pick->first > left) break;
    const boost::filesystem::path path = pick->second;
    const std::uint64_t size = pick->first;
    quota_queue.erase(pick);
    // A path gone from the index, or without a local side, costs no space.
    if (retry_owner_quota_path(path)) consumed += size;
  }
  return consumed != 0;
}

}  // namespace sarvel::core::detail
