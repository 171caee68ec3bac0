/*
 * Serves watches on single paths with one monitor per parent directory and posts the matching
 * changes to the listener. Watches, ids, directory entries and timers are shared under lock_,
 * while batches and recoveries also run on a strand, one at a time. Each batch handler has to
 * request the next batch; when a monitor fails, it is replaced at once or after a growing pause. A
 * watched path that disappears loses a registration after a delay unless it comes back first.
 * Pending handlers hold weak pointers, so the object must live in a boost::shared_ptr but is not
 * kept alive by them.
 */
#include "core/monitor/fs_monitor_impl.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <functional>
#include <boost/asio/bind_executor.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

constexpr std::chrono::milliseconds fs_monitor_impl::first_recovery_pause;
constexpr std::chrono::milliseconds fs_monitor_impl::last_recovery_pause;
constexpr std::chrono::milliseconds fs_monitor_impl::stable_watch;

namespace {

using lock_type = boost::lock_guard<boost::recursive_mutex>;

std::chrono::milliseconds recovery_pause(unsigned failures) {
  // The first failure is recovered at once; the pause starts with the second.
  std::chrono::milliseconds pause = fs_monitor_impl::first_recovery_pause;
  // Two failures give the first pause, three give twice that, four give four times that. The loop
  // stops at the upper limit, so a high count cannot overflow the value, and std::min cuts back a
  // last doubling that went past it.
  for (unsigned i = 2; i < failures && pause < fs_monitor_impl::last_recovery_pause; ++i) pause *= 2;
  return std::min(pause, fs_monitor_impl::last_recovery_pause);
}

}  // namespace

fs_monitor_impl::fs_monitor_impl(thread_pool& pool, listener_type listener, std::uint64_t unwatch_delay_ms)
    : pool_(pool),
      io_service_(pool_.get_io_service()),
      strand_(io_service_),
      listener_(std::move(listener)),
      unwatch_delay_(unwatch_delay_ms) {}

fs_monitor_impl::~fs_monitor_impl() = default;

// The path's count holds its registrations, the directory's count the distinct paths in it. Two
// watches of one file and one of its neighbour leave the directory at 2, and the first file needs
// two unwatches.
std::uint64_t fs_monitor_impl::watch(const boost::filesystem::path& p) {
  lock_type lock(lock_);
  const auto known = watches_.find(p);
  if (known != watches_.end()) {
    ++known->second.count;
    return known->second.id;
  }

  const boost::filesystem::path directory = long_path_name_of(p.parent_path());
  directory_entry& entry = directories_[directory];
  // The entry is kept even without a monitor, so that its count matches the
  // watches in it; a later watch tries the directory again.
  if (!entry.monitor) {
    // Dropping the timer cancels a pending retry, as the directory is tried right now.
    entry.retry.reset();
    install_monitor(entry, directory);
  }
  ++entry.count;

  const std::uint64_t id = ++last_id_;
  watch_entry& added = watches_[p];
  added.id = id;
  added.count = 1;
  // Remembered so that unwatch lowers the count of this same entry without resolving the name
  // again, which may fail or differ once the directory is gone.
  added.directory = directory;
  ids_[id] = p;
  return id;
}

void fs_monitor_impl::unwatch(std::uint64_t id) {
  lock_type lock(lock_);
  const auto known = ids_.find(id);
  if (known == ids_.end()) return;
  const boost::filesystem::path p = known->second;

  boost::filesystem::path directory;
  const auto watched = watches_.find(p);
  if (watched != watches_.end()) {
    if (--watched->second.count > 0) return;
    directory = watched->second.directory;
  } else {
    directory = long_path_name_of(p.parent_path());
  }

  const auto entry = directories_.find(directory);
  // Erasing the entry drops its monitor, which closes the directory handle;
  // the pending request then completes into an expired weak pointer.
  if (entry != directories_.end() && --entry->second.count == 0) directories_.erase(entry);

  // A pending delayed unwatch must go with the watch. It looks its path up by name, so one left
  // behind could remove a registration from a later watch of the same path.
  timers_.erase(p);
  watches_.erase(p);
  ids_.erase(id);
}

// Returns null when the item cannot be read, is of another kind or the first request fails; the
// entry then stays without a monitor.
boost::shared_ptr<dir_monitor> fs_monitor_impl::create_monitor(const boost::filesystem::path& directory) {
  boost::system::error_code error;
  const file_record item(error, directory, true);
  if (error || (item.kind() != kind_directory && item.kind() != kind_none)) return {};

  auto holder = boost::make_shared<directory_monitor>(pool_, false);
  // The monitor part of the holder, sharing the holder's life.
  boost::shared_ptr<dir_monitor> monitor(holder, &holder->get());
  if (!request(monitor, directory)) return {};
  return monitor;
}

void fs_monitor_impl::install_monitor(directory_entry& entry, const boost::filesystem::path& directory) {
  entry.monitor = create_monitor(directory);
  // The start time against which recover_monitor measures whether the monitor lasted.
  entry.created = std::chrono::steady_clock::now();
}

// One request brings one handler call, so this is needed again after each batch. False means that
// no call will come and the monitor has to be replaced.
bool fs_monitor_impl::request(const boost::shared_ptr<dir_monitor>& monitor,
                              const boost::filesystem::path& directory) {
  try {
    monitor->async_monitor(directory, make_handler(monitor, directory));
    return true;
  } catch (const boost::system::system_error&) {
    // The handle could not join the completion port: no request runs.
    return false;
  }
}

// The handler holds the monitor weakly: a strong pointer in the pending request would keep the
// monitor alive and its directory open after the entry is erased.
dir_monitor_handler fs_monitor_impl::make_handler(const boost::weak_ptr<dir_monitor>& monitor,
                                                  const boost::filesystem::path& directory) {
  const boost::weak_ptr<fs_monitor_impl> weak_self = shared_from_this();
  return [weak_self, monitor, directory](const boost::system::error_code& error,
                                         const std::deque<dir_monitor_event>& batch) {
    const auto self = weak_self.lock();
    if (!self) return;
    // Error and batch are copied, because the references are good only during the call and the
    // strand may run this later.
    boost::asio::dispatch(self->strand_, [weak_self, monitor, directory, error, batch] {
      if (const auto self = weak_self.lock()) self->on_events(error, batch, monitor, directory);
    });
  };
}

void fs_monitor_impl::on_events(const boost::system::error_code& error, const std::deque<dir_monitor_event>& batch,
                                const boost::weak_ptr<dir_monitor>& monitor,
                                const boost::filesystem::path& directory) {
  lock_type lock(lock_);
  if (error) {
    post_recovery(monitor, directory);
    return;
  }

  for (const dir_monitor_event& event : batch) {
    // Events name items relative to the directory: "b.txt" in C:\a is looked up as C:\a\b.txt.
    // Changes to neighbours that nobody watches are passed over.
    const boost::filesystem::path changed = directory / event.path;
    const auto watched = watches_.find(changed);
    if (watched == watches_.end()) continue;
    switch (event.type) {
      case dir_monitor_event::event_create:
      case dir_monitor_event::event_rename_new:
        // The path is back, so its delayed unwatch is called off. A file that is deleted and
        // written anew within the delay keeps its watch and id.
        timers_.erase(changed);
        break;
      case dir_monitor_event::event_delete:
      case dir_monitor_event::event_rename_old:
        schedule_unwatch(changed);
        break;
      case dir_monitor_event::event_modify:
        break;
    }
    // Posted with copies, so the listener runs outside this call and may itself watch or unwatch.
    // An event already posted can therefore still arrive for an id that was just removed.
    boost::asio::post(io_service_, std::bind(listener_, changed, watched->second.id, event.type));
  }

  // An empty batch without error (the system's change buffer overflowed)
  // reports nothing and simply waits again.
  if (const auto live = monitor.lock()) {
    if (!request(live, directory)) post_recovery(monitor, directory);
  }
}

// Posted to the strand so that on_events has returned first. It may hold a strong pointer to the
// failed monitor, which would keep the old handle open while the new monitor is created.
void fs_monitor_impl::post_recovery(const boost::weak_ptr<dir_monitor>& monitor,
                                    const boost::filesystem::path& directory) {
  const boost::weak_ptr<fs_monitor_impl> weak_self = shared_from_this();
  boost::asio::post(strand_, [weak_self, monitor, directory] {
    if (const auto self = weak_self.lock()) self->recover_monitor(monitor, directory);
  });
}

void fs_monitor_impl::recover_monitor(const boost::weak_ptr<dir_monitor>& monitor,
                                      const boost::filesystem::path& directory) {
  lock_type lock(lock_);
  auto failed = monitor.lock();
  // Gone: unwatch or an earlier recovery has dropped it.
  if (!failed) return;
  const auto found = directories_.find(directory);
  // The entry may already hold a newer monitor for the same directory, which a late recovery of
  // the old one must leave alone.
  if (found == directories_.end() || found->second.monitor != failed) return;

  directory_entry& entry = found->second;
  const auto now = std::chrono::steady_clock::now();
  // A monitor that ran for at least stable_watch starts the count afresh, so only failures in
  // quick succession lengthen the pause.
  if (now - entry.created >= stable_watch) entry.failures = 0;
  ++entry.failures;
  // Dropping the failed monitor closes its handle before a new one is opened.
  entry.monitor.reset();
  // This local pointer keeps the monitor alive as well; both have to go before install_monitor
  // opens the directory again.
  failed.reset();
  if (entry.failures <= 1) {
    install_monitor(entry, directory);
    return;
  }

  auto timer = boost::make_shared<boost::asio::deadline_timer>(
      io_service_, boost::posix_time::milliseconds(recovery_pause(entry.failures).count()));
  const boost::weak_ptr<fs_monitor_impl> weak_self = shared_from_this();
  // The wait holds its timer weakly; entry.retry owns it, so resetting or erasing the entry
  // destroys the timer and cancels the wait.
  const boost::weak_ptr<boost::asio::deadline_timer> weak_timer = timer;
  timer->async_wait(boost::asio::bind_executor(
      strand_, [weak_self, directory, weak_timer](const boost::system::error_code& wait_error) {
        if (const auto self = weak_self.lock()) self->on_retry_timer(wait_error, directory, weak_timer);
      }));
  entry.retry = timer;
}

void fs_monitor_impl::on_retry_timer(const boost::system::error_code& error, const boost::filesystem::path& directory,
                                     const boost::weak_ptr<boost::asio::deadline_timer>& timer) {
  if (error) return;
  lock_type lock(lock_);
  const auto current = timer.lock();
  const auto found = directories_.find(directory);
  // A wait that had already expired when its timer was dropped still arrives without an error.
  // Comparing the timer with the entry's current one weeds out such late calls.
  if (!current || found == directories_.end() || found->second.retry != current) return;
  found->second.retry.reset();
  if (!found->second.monitor) install_monitor(found->second, directory);
}

// Called with lock_ held, since it changes timers_. The wait is not bound to the strand;
// on_unwatch_timer relies on the lock alone.
void fs_monitor_impl::schedule_unwatch(const boost::filesystem::path& p) {
  auto timer = boost::make_shared<boost::asio::deadline_timer>(
      io_service_, boost::posix_time::milliseconds(static_cast<std::int64_t>(unwatch_delay_)));
  const boost::weak_ptr<fs_monitor_impl> weak_self = shared_from_this();
  const boost::weak_ptr<boost::asio::deadline_timer> weak_timer = timer;
  timer->async_wait([weak_self, p, weak_timer](const boost::system::error_code& error) {
    if (const auto self = weak_self.lock()) self->on_unwatch_timer(error, p, weak_timer);
  });
  // A timer already pending for the path is destroyed here, which cancels
  // its wait: every new scheduling restarts the full delay.
  timers_[p] = timer;
}

void fs_monitor_impl::on_unwatch_timer(const boost::system::error_code& error, const boost::filesystem::path& p,
                                       const boost::weak_ptr<boost::asio::deadline_timer>& timer) {
  if (error) return;
  lock_type lock(lock_);
  const auto current = timer.lock();
  // The timer is gone when the path came back, was unwatched or was scheduled anew in the
  // meantime, so this call no longer counts.
  if (!current) return;
  const auto pending = timers_.find(p);
  if (pending != timers_.end() && pending->second == current) timers_.erase(pending);
  const auto watched = watches_.find(p);
  // Removes one registration, as a caller's unwatch would. A path that is no longer watched gives
  // 0, an id watch does not hand out, so nothing happens. unwatch takes lock_ again, which the
  // recursive mutex allows.
  unwatch(watched == watches_.end() ? 0 : watched->second.id);
}

}  // namespace sarvel::core::detail
