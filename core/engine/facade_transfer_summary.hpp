#pragma once
// What the tray icon, the status bar and the drop zone poll: the facade's own
// transfers summed up, and beside them the engine's picture of its transfers.
#include "core/engine/core_impl.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace sarvel::core::detail {

struct transfer_status;

struct transfer_summary {
  std::uint64_t download_rate = 0;  // bytes per second, all downloads of the process
  std::uint64_t upload_rate = 0;
  std::uint32_t running_downloads = 0;
  std::uint32_t running_uploads = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::uint32_t percent = 0;
  // Every counted task is completed; also when none is counted.
  bool all_completed = true;
  // Downloads and uploads queued or running.
  std::uint32_t active = 0;

  // Over both halves of a status; an empty half counts nothing.
  static std::uint64_t download_speed(const transfer_status& status);
  static std::uint64_t upload_speed(const transfer_status& status);
  static std::uint64_t active_count(const transfer_status& status);
  static bool has_active(const transfer_status& status);
  static std::uint32_t progress(const transfer_status& status);
  static bool equals(const transfer_status& status, const transfer_status& other);
};

// The facade's summary and the engine's snapshot; either may be empty.
struct transfer_status {
  boost::shared_ptr<transfer_summary> summary;
  boost::shared_ptr<core_impl::sync_status> engine;
};

// Whole percent of done in total: with no total, 100 when all is completed,
// else 0; done is capped at total, and both lose two digits when the
// multiplication by 100 would overflow.
std::uint32_t transfer_percent(std::uint64_t done, std::uint64_t total, bool all_completed);

}  // namespace sarvel::core::detail
