// The transfer summary the user interface polls: computed without waiting for
// the facade, and the queries over it and the engine's snapshot.
#include "core/engine/facade_transfer_summary.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/sync_status.hpp"
#include "core/engine/synchronization.hpp"
#include "core/tasks/task2.hpp"

#include <boost/make_shared.hpp>

#include <limits>

namespace sarvel::core::detail {

namespace {

// An unknown size (negative) adds nothing.
std::uint64_t counted(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

std::uint32_t transfer_percent(std::uint64_t done, std::uint64_t total, bool all_completed) {
  if (total == 0) return all_completed ? 100 : 0;
  if (done > total) done = total;
  if (done > std::numeric_limits<std::uint64_t>::max() / 100) {
    done /= 100;
    total /= 100;
  }
  return static_cast<std::uint32_t>(done * 100 / total);
}

std::uint64_t transfer_summary::download_speed(const transfer_status& status) {
  std::uint64_t speed = 0;
  if (status.summary) speed += status.summary->download_rate;
  if (status.engine) speed += status.engine->downloads.rate;
  return speed;
}

std::uint64_t transfer_summary::upload_speed(const transfer_status& status) {
  std::uint64_t speed = 0;
  if (status.summary) speed += status.summary->upload_rate;
  if (status.engine) speed += status.engine->uploads.rate;
  return speed;
}

std::uint64_t transfer_summary::active_count(const transfer_status& status) {
  std::uint64_t count = 0;
  if (status.summary) count += status.summary->active;
  if (status.engine) count += counted(status.engine->uploads.count) + counted(status.engine->downloads.count);
  return count;
}

bool transfer_summary::has_active(const transfer_status& status) { return active_count(status) > 0; }

std::uint32_t transfer_summary::progress(const transfer_status& status) {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  if (status.summary) {
    done += status.summary->done_bytes;
    total += status.summary->total_bytes;
  }
  if (const auto& engine = status.engine) {
    done += engine->uploads.done + engine->downloads.done;
    total += engine->uploads.done + engine->uploads.remaining + engine->downloads.done + engine->downloads.remaining;
  }
  return transfer_percent(done, total, total == 0 && status.summary && status.summary->all_completed);
}

bool transfer_summary::equals(const transfer_status& status, const transfer_status& other) {
  const auto& a = status.summary;
  const auto& b = other.summary;
  if (!a != !b) return false;
  if (a && b && a != b &&
      (a->download_rate != b->download_rate || a->upload_rate != b->upload_rate ||
       a->running_downloads != b->running_downloads || a->running_uploads != b->running_uploads ||
       a->percent != b->percent || a->active != b->active))
    return false;
  if (status.engine == other.engine) return true;
  if (!status.engine || !other.engine) return false;
  return *status.engine == *other.engine;
}

boost::shared_ptr<transfer_summary> core_application::compute_transfer_summary() {
  auto summary = boost::make_shared<detail::transfer_summary>();
  summary->download_rate = counted(progress_tracker::download_speed().value_or(0));
  summary->upload_rate = counted(progress_tracker::upload_speed().value_or(0));
  // The tray timer polls on the GUI thread: a busy facade answers with the last summary.
  boost::recursive_mutex::scoped_try_lock lock(mutex);
  if (!lock.owns_lock()) return boost::atomic_load(&last_summary);
  summary->running_downloads = static_cast<std::uint32_t>(running_downloads.size());
  summary->running_uploads = static_cast<std::uint32_t>(running_uploads.size());
  summary->active = static_cast<std::uint32_t>(queued_downloads.size() + running_downloads.size() +
                                               queued_uploads.size() + running_uploads.size());
  const task_map counted_tasks = progress_tasks;
  for (const auto& entry : counted_tasks) {
    const boost::shared_ptr<task2>& task = entry.second;
    if (!task || task->is_deleted()) continue;
    summary->total_bytes += counted(task->progress.total);
    summary->done_bytes += counted(task->progress.done);
    if (task->state != 5) summary->all_completed = false;
  }
  summary->percent = transfer_percent(summary->done_bytes, summary->total_bytes, summary->all_completed);
  // Read without the mutex by the callers that find it busy.
  boost::atomic_store(&last_summary, summary);
  return summary;
}

transfer_status core_application::transfer_summary() {
  transfer_status status;
  status.summary = compute_transfer_summary();
  if (sync_switch) status.engine = sync_switch->status();
  return status;
}

}  // namespace sarvel::core::detail
