// The transfer status snapshot: built from the progress totals and speed
// meters without ever waiting for the core's lock.
#include "core/engine/sync_status.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace sarvel::core::detail {

namespace {

// Copies the totals, then adds an entry for each key that still names a task of the given kind.
// The count comes from the snapshot, so it can be higher than the number of entries.
void sync_status_fill_group(core_impl& core, core_impl::sync_status::group& group,
                            const core_impl::progress_totals& totals, core_impl::kind_type kind, bool timed) {
  std::vector<std::string> keys;
  std::size_t count = 0;
  totals.snapshot(group.done, group.remaining, count, keys);
  group.count = static_cast<std::int32_t>(count);
  for (const std::string& key : keys) {
    const auto t = core.find_task(key);
    if (!t || t->kind() != kind) continue;
    // The cast goes through the concrete task type to reach its progress_info base. Another kind
    // would leave this null, so callers pass only the upload, download or digest kind.
    const core_impl::progress_info* progress = nullptr;
    if (kind == core_impl::upload_task::kind_tag()) progress = static_cast<const core_impl::upload_task*>(t.get());
    if (kind == core_impl::download_task::kind_tag())
      progress = static_cast<const core_impl::download_task*>(t.get());
    if (kind == core_impl::digest_task::kind_tag()) progress = static_cast<const core_impl::digest_task*>(t.get());
    core_impl::sync_status::progress entry;
    entry.done = progress->done();
    entry.remaining = progress->remaining();
    entry.elapsed_ms = timed ? progress->elapsed().total_milliseconds() : 0;
    // The first entry of a path stays.
    group.tasks.emplace(t->path().native(), entry);
  }
}

}  // namespace

boost::shared_ptr<core_impl::sync_status> core_impl::sync_status_snapshot() {
  const auto status = boost::make_shared<sync_status>();
  fill_sync_status(*status);
  return status;
}

void core_impl::fill_sync_status(sync_status& status) {
  // When another thread holds the mutex, status becomes the last stored picture, or stays as the
  // caller passed it if none was stored yet. The mutex is recursive, so a thread that already
  // holds it gets a fresh picture.
  boost::recursive_mutex::scoped_try_lock lock(mutex);
  if (!lock.owns_lock()) {
    // The picture may be one refresh old; the user interface never waits behind the core.
    if (const auto last = boost::atomic_load(&last_sync_status)) status = *last;
    return;
  }
  const time_point at = now();
  sync_status_fill_group(*this, status.uploads, *upload_progress, upload_task::kind_tag(), true);
  status.uploads.rate = upload_meter.rate(at);
  sync_status_fill_group(*this, status.downloads, *download_progress, download_task::kind_tag(), true);
  status.downloads.rate = download_meter.rate(at);
  sync_status_fill_group(*this, status.hashing, *digest_progress, digest_task::kind_tag(), false);
  status.hashing.rate = 0;
  // A new object is stored each time, so a reader that loaded the previous pointer without the
  // lock keeps a picture that no longer changes.
  boost::atomic_store(&last_sync_status, boost::make_shared<sync_status>(status));
}

}  // namespace sarvel::core::detail
