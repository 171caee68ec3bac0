#pragma once
// The 32-bit product's sizes of the index's parts, for the memory estimate
// of the benchmark on a 64-bit build. The i686 build checks them at compile
// time; core/trinity/bench/i686-layout prints them.
#include <cstddef>

namespace sarvel::core::detail {

struct trinity_i686_layout {
  static constexpr std::size_t item = 32;
  static constexpr std::size_t node = 104;
  static constexpr std::size_t synced = 120;
  static constexpr std::size_t twin_links = 40;
  static constexpr std::size_t key = 8;
  static constexpr std::size_t pointer = 4;
};

}  // namespace sarvel::core::detail
