#pragma once
// The summed progress of one group of tasks (uploads, downloads or digests).
#include "core/engine/core_impl.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class core_impl::progress_totals {
public:
  std::uint32_t add(std::uint64_t done, std::uint64_t total);
  void update(std::uint32_t handle, std::uint64_t done, std::uint64_t total);
  void remove(std::uint32_t handle, std::uint64_t final_done, std::uint64_t final_total);
  // Both sums, the number of entries, and the keys of the tasks that report (appended).
  void snapshot(std::uint64_t& done, std::uint64_t& remaining, std::uint32_t& count,
                std::vector<std::string>& keys) const;

  std::uint64_t done_sum = 0;
  std::uint64_t total_sum = 0;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> entries;
  std::set<std::uint32_t> free_handles;
  std::uint32_t next_handle = 0;
};

}  // namespace sarvel::core::detail
