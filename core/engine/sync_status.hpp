/*
 * Holds one moment of the transfers as plain values: totals, rate and progress by path for
 * uploads, downloads and hashing. Equality runs from the whole picture down to the single entries,
 * so two polls can be compared to see whether anything changed.
 */
#pragma once
// The picture of the running transfers that the user interface polls.
#include "core/engine/core_impl.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::detail {

struct core_impl::sync_status {
  struct progress {
    std::uint64_t done = 0;
    std::uint64_t remaining = 0;
    std::int64_t elapsed_ms = 0;  // 0 for hashing
    bool operator==(const progress& o) const {
      return done == o.done && remaining == o.remaining && elapsed_ms == o.elapsed_ms;
    }
    bool operator!=(const progress& o) const { return !(*this == o); }
  };
  struct group {
    std::uint64_t done = 0;
    std::uint64_t remaining = 0;
    std::uint64_t rate = 0;  // bytes per second; 0 for hashing
    std::int32_t count = 0;
    // Tasks with the same path share one slot, so the map can hold fewer entries than count tells.
    // Being ordered, two maps compare entry by entry.
    std::map<std::wstring, progress> tasks;  // by the task's local path
    bool operator==(const group& o) const {
      return done == o.done && remaining == o.remaining && rate == o.rate && count == o.count && tasks == o.tasks;
    }
    bool operator!=(const group& o) const { return !(*this == o); }
  };
  group uploads;
  group downloads;
  group hashing;
  std::int32_t reserved_first = 0;
  std::int32_t reserved_second = 0;
  bool operator==(const sync_status& o) const {
    return uploads == o.uploads && downloads == o.downloads && hashing == o.hashing &&
           reserved_first == o.reserved_first && reserved_second == o.reserved_second;
  }
  bool operator!=(const sync_status& o) const { return !(*this == o); }
};

}  // namespace sarvel::core::detail
