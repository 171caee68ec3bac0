#pragma once
// The buffer of one link of a filter chain: large pieces for large bodies,
// and no more than a small body needs, since a large block allocated and
// freed for every small file costs more than the bytes it carries.
#include <algorithm>
#include <cstdint>
#include <ios>

namespace sarvel::core::detail {

inline std::streamsize chain_link_buffer(std::uint64_t expected_bytes, std::streamsize largest) {
  constexpr std::uint64_t smallest = 4096;
  return static_cast<std::streamsize>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(largest), std::max(expected_bytes, smallest)));
}

}  // namespace sarvel::core::detail
