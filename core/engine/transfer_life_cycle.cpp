// Least shapes of the transfer life cycle: the speed meters and the tree hasher
// call, which records nothing until the hasher is a core member.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

void core_impl::record_transfer_bytes(speed_meter& meter, std::uint64_t bytes, const duration& elapsed) {
  meter.add(bytes, elapsed, now());
}

void core_impl::update_tree_hash(const boost::filesystem::path&) {}

}  // namespace sarvel::core::detail
