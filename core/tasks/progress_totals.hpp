#pragma once
// The summed progress of one group of tasks (digests, uploads or downloads),
// and which of them moved since their last adjustment. The caller holds the
// engine lock.
#include "core/engine/core_impl.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class core_impl::progress_totals {
public:
  // A handle never 0: the last one given back, else the number of entries plus 1.
  std::uint32_t add(std::uint64_t done, std::uint64_t remaining);
  // A finished transfer leaves its final counts in the sums.
  void remove(std::uint32_t handle, std::uint64_t final_done = 0, std::uint64_t final_remaining = 0);
  // Drops the handle's key: the task is not moving.
  void set(std::uint32_t handle, std::uint64_t done, std::uint64_t remaining);
  // Lists the key unless the handle has one already (the first stays).
  void set_with_key(std::uint32_t handle, const std::string& key, std::uint64_t done, std::uint64_t remaining);
  void snapshot(std::uint64_t& done, std::uint64_t& remaining, std::size_t& count,
                std::vector<std::string>& moving) const;
  // Only while nothing is registered (idle or stopped): entries and free handles stay.
  void reset();

  std::uint64_t done_sum() const { return done_sum_; }
  std::uint64_t remaining_sum() const { return remaining_sum_; }
  std::size_t size() const { return entries_.size(); }

private:
  std::uint64_t done_sum_ = 0;
  std::uint64_t remaining_sum_ = 0;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> entries_;
  std::vector<std::uint32_t> free_handles_;
  std::map<std::uint32_t, std::string> keys_;
};

}  // namespace sarvel::core::detail
