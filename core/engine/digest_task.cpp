// The digest task: the content digest of a local file, computed over a shadow
// copy and kept in the bank, the index and the upload that waits for it.
#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/engine/core_impl.hpp"
#include "core/engine/digest_stream.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/file_reader.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/cpu_load_limiter.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/errors.hpp"
#include "core/util/stream_buffers.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <vector>

namespace sarvel::core::detail {

using boost::placeholders::_1;

namespace {

const boost::posix_time::time_duration digest_retry_pause = boost::posix_time::seconds(5);
// The usual attempt limit when a read fails or the file's record has changed by the end;
// end_digest_read replaces it for two system errors on the full route.
const std::uint32_t digest_attempts = 12;

// Returns tasks of every kind filed under the path, so callers test the kind themselves. The
// result is a copy: callers end and requeue tasks while they walk it, which could invalidate
// iterators into the container. The index narrows the search and task_paths_equal has the last
// word.
std::vector<boost::shared_ptr<core_impl::task>> digest_tasks_at(const core_impl::task_container& tasks,
                                                                const boost::filesystem::path& path) {
  std::vector<boost::shared_ptr<core_impl::task>> found;
  const auto range = tasks.get<task_by_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if (task_paths_equal((*it)->path(), path)) found.push_back(*it);
  return found;
}

bool digest_is_system_error(const boost::system::error_code& error, int value) {
  return error.category() == boost::system::system_category() && error.value() == value;
}

}  // namespace

file_record digest_read_record(core_impl& core, boost::system::error_code& error, const boost::filesystem::path& p) {
  if (core.read_file_record) return core.read_file_record(error, p, true);
  return file_record(error, p, true);
}

// Closing can throw, and the exception must not escape into the completion handler that calls
// this. A chain that was never filled or is already closed is left alone.
boost::system::error_code digest_stream_close(core_impl::digest_stream& stream, bool& failed) {
  boost::system::error_code error;
  failed = false;
  // The file goes first: the shadow it reads is released next.
  stream.reader.reset();
  try {
    // Closing flushes the last block into the digest.
    if (!stream.chain.empty()) stream.chain.reset();
  } catch (const boost::system::system_error& thrown) {
    error = thrown.code();
  } catch (...) {
    failed = true;
  }
  return error;
}

void core_impl::setup_digests() {
  // The hooks are stored in the core itself, so a shared pointer in them would form a cycle and
  // keep the core alive for good. The core must already be owned by a shared pointer when this
  // runs, which rules out calling it from the constructor.
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  start_digest = [weak](const std::string& key) {
    auto self = weak.lock();
    if (!self) return;
    // digest_step takes the same mutex again on this thread, which works because the mutex is
    // recursive.
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    if (auto t = self->find_task(key)) self->digest_step(key, t->path());
  };
  request_digest_hook = [weak](const boost::filesystem::path& path, const file_record& record, const duration& delay) {
    if (auto self = weak.lock()) {
      boost::recursive_mutex::scoped_lock lock(self->mutex);
      self->request_digest(path, record, delay);
    }
  };
  // Unlike the two hooks above, this one does not take the core's mutex. When it answers false,
  // the output is left untouched.
  digest_bank_find_hook = [weak](const file_record& record, content_digests& out) {
    auto self = weak.lock();
    if (!self || !self->bank) return false;
    const digest_bucket::hash_pair known = self->bank->find(record);
    if (known.empty()) return false;
    out.md5 = known.md5;
    out.sha256 = known.sha256;
    return true;
  };
}

// For a task of another kind the size is left as the caller set it, so the return value has to be
// tested first.
bool core_impl::digest_task_size(const task& t, std::uint64_t& size) {
  if (t.kind() != digest_task::kind_tag()) return false;
  size = static_cast<const digest_task&>(t).local_item.size();
  return true;
}

// True for an upload that is waiting, has no digest yet and was filed for this same record.
// request_digest uses it to spare that upload, and digest_delta_base to choose the full route.
bool core_impl::upload_waits_for_digest(const task& t, const file_record& record) const {
  if (t.kind() != upload_task::kind_tag() || !t.is_waiting()) return false;
  const auto& upload = static_cast<const upload_task&>(t);
  return !upload.digest_value && same_file_record(upload.local_item.record, record);
}

// Returns the key of the task that will digest this record. A task already filed for the same
// record is reused; tasks for other content under the path are replaced by a new one. Cloud-side
// tasks that the new content overtakes are then ended.
std::string core_impl::request_digest(const boost::filesystem::path& path, const file_record& record,
                                      const duration& delay) {
  std::vector<std::string> obsolete;
  duration largest_delay = boost::posix_time::seconds(0);
  for (const auto& t : digest_tasks_at(*tasks, path)) {
    if (t->kind() != digest_task::kind_tag()) continue;
    const auto& filed = static_cast<const digest_task&>(*t);
    // An interrupted task is not reused even if its record matches; it is replaced like one for
    // older content.
    if (same_file_record(filed.local_item.record, record) && !t->is_interrupted()) {
      if (!t->is_running()) {
        const auto wake = t->wake_time();
        // A sleeping task is moved only if it would not wake before the requested time. With an
        // unscaled delay of 2 s, a task due in 1 s is left alone, while one due in 5 s is put off
        // for 2 s instead. A delay of zero requeues it.
        if (wake && !(*wake < now() + scaled(delay))) {
          if (delay > boost::posix_time::seconds(0))
            retry_later(t->key(), delay, false, 3);
          else
            requeue_delayed_task(t->key());
        }
      }
      return t->key();
    }
    obsolete.push_back(t->key());
    largest_delay = std::max(largest_delay, filed.delay);
  }

  // The old tasks are still filed at this point, so the plain key may be taken. Each pass of the
  // loop puts the taken key behind the path until a free one comes out.
  std::string key = make_task_key(digest_task::kind_tag(), path);
  while (find_task(key)) key = make_task_key(digest_task::kind_tag(), path_to_utf8(path) + "/" + key);

  duration wait = delay;
  if (!obsolete.empty()) {
    log << "DIGEST " << quote(path) << " rescheduling" << std::endl;
    // A file that keeps changing waits a little longer with each replacement, up to a ceiling. An
    // old delay of 2 s gives 3 s, and one of 5 s stays at 5 s. The caller's own delay is not used
    // in this case.
    wait = std::min<duration>(largest_delay + boost::posix_time::seconds(1), boost::posix_time::seconds(5));
  }
  const auto created = boost::make_shared<digest_task>(boost::make_shared<start_function>(start_digest), key, path,
                                                       task_local_item(record), *digest_progress, wait);
  if (wait > boost::posix_time::seconds(0)) {
    // Filed asleep: the scheduler must not start it before the wake-up.
    created->sleep_for(scaled(wait), io,
                       strand.wrap(boost::bind(&core_impl::on_task_wakeup, shared_from_this(), _1, key)));
    // Set before queue_task, so that the task is filed under the delayed key from the start.
    created->set_order_key(task_order_key::delayed_key());
  }
  queue_task(created);

  for (const std::string& old : obsolete) {
    // Done while both the old and the new task are filed, which is why the new one is queued first
    // and the old one ended last.
    add_path_dependencies(old, key, false);
    end_task(old, 2);
  }

  // The new content makes the cloud-side work filed under the path obsolete.
  std::vector<std::string> collected;
  const trinity::iterator entry = trinity_index->store.find(path);
  // The tasks are looked up afresh, as the steps above have added one and may have ended others.
  for (const auto& t : digest_tasks_at(*tasks, path)) {
    const kind_type kind = t->kind();
    if (kind == remote_delete_task::kind_tag() && t->is_waiting()) {
      if (entry == trinity_index->store.end()) continue;
      trinity_item& item = entry->second;
      // Settled means that the last pending entry, if there is one, does not have the same key as
      // fixed(0). An item without a status or without pending entries is settled too.
      const bool settled = !item.status || item.status->pending.empty() ||
                           !item.status->pending.back().same_key(pending_entry::fixed(0));
      const bool has_pending = item.status && !item.status->pending.empty();
      const trinity_item::remote_item* cloud = item.remote.real();
      // If the cloud side is not a real item, the last synced record decides whether this was a
      // file.
      const bool cloud_file = cloud ? cloud->kind.kind() == item_kind_word::kind_file
                                    : (item.synced && item.synced->record.kind() == kind_file);
      // A waiting remote delete is ended if the item is settled and either has pending entries or
      // was a file in the cloud. Otherwise it stays filed.
      if (settled && (has_pending || cloud_file)) {
        // Replaces the two lowest bits with 2 and keeps the rest: 0x13 becomes 0x12.
        item.flags = (item.flags & ~std::uint32_t(3)) | 2u;
        collected.push_back(t->key());
      }
      continue;
    }
    if (kind == remote_move_task::kind_tag()) continue;
    // The upload waiting for this very digest must survive, since deliver_digest looks for it
    // later.
    if (upload_waits_for_digest(*t, record)) continue;
    if (is_cloud_change_kind(kind)) collected.push_back(t->key());
  }
  for (const std::string& done : collected) end_task(done, 2);

  if (const auto share = find_share_task(path)) boost_path_task(path, digest_task::kind_tag(), share->key());
  return key;
}

namespace {

// What the digest step's file calls found on the pool.
struct digest_step_read {
  boost::system::error_code error;
  file_record found;
  bool exists = false;  // after an error: the file is still there
};

// The cloud version the delta route starts from; zero for the full route.
sha256_hash digest_delta_base(core_impl& core, const boost::filesystem::path& path, const file_record& wanted) {
  for (const auto& filed : digest_tasks_at(*core.tasks, path))
    if (filed->kind() == core_impl::upload_task::kind_tag()) {
      // An upload already waiting for this content gets the full route. The first upload found
      // under the path decides, and later ones are not looked at.
      if (core.upload_waits_for_digest(*filed, wanted)) return sha256_hash();
      break;
    }
  const trinity::const_iterator entry = core.trinity_index->store.find(path);
  // No entry, or an entry without a cloud side, leaves nothing to compare with, and the zero hash
  // says so.
  if (entry == core.trinity_index->store.end() || entry->second.remote.is_null()) return sha256_hash();
  return entry->second.remote_sha256();
}

// The checks of the step that read only the core's own state, then the route.
void digest_step_goes_on(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                         const file_record& wanted) {
  // Each way out of this function has to leave the task parked, ended or started on a route. Here
  // the guard has taken over the waiting, so nothing more is done with the task.
  if (core.wait_for_activity_guard(key)) return;
  if (!core.quota_known) {
    core.retry_later(key, digest_retry_pause, false, 0);
    return;
  }
  // A limit of zero means no limit, and a file of exactly the limit still passes.
  if (core.largest_file_size != 0 && wanted.size > core.largest_file_size) {
    core.log << "DIGEST " << core_impl::quote(path) << " file size exceeds the limit" << std::endl;
    core.end_task(key, 2);
    core.set_sync_error(path, 2, false);
    return;
  }
  const sha256_hash cloud = digest_delta_base(core, path, wanted);
  if (!cloud.is_zero()) {
    core.start_delta_digest(key, path, wanted, cloud);
    return;
  }
  core.compute_digest(key, path, wanted);
}

// The rest of the step, back under the mutex with what the pool found.
void on_digest_step_read(const boost::shared_ptr<core_impl>& core, const std::string& key,
                         const boost::filesystem::path& path, const boost::weak_ptr<core_impl::task>& filed,
                         const digest_step_read& read, const boost::shared_ptr<shadow_ahead>& ahead) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The shadow made ahead serves compute_digest within this call.
  const shadow_ahead_scope ahead_scope(*core, ahead);
  // The task is identified by its weak pointer as well as its key, because a key can be used again
  // after its task has ended.
  if (!step_goes_on_after_pool(*core, key, filed)) return;
  step_back_from_pool(*core, key);
  const auto t = core->find_task(key);
  if (!t || t->kind() != core_impl::digest_task::kind_tag()) return;
  const file_record wanted = static_cast<const core_impl::digest_task&>(*t).local_item.record;
  if (read.error) {
    core->log << "DIGEST " << core_impl::quote(path) << " status" << error_log_text(read.error) << std::endl;
    // A missing file just ends the task. An existing file that cannot be read is tried again
    // within the limit of 3 and then marked as denied.
    if (read.exists) {
      if (!core->retry_later(key, digest_retry_pause, true, 3)) {
        core->end_task(key, 2);
        core->set_access_denied(path);
      }
    } else {
      core->end_task(key, 2);
    }
    return;
  }
  // The file changed before its content was read. The index gets the new record without digests,
  // as none has been computed for it, and this task ends because its record is out of date.
  if (!same_file_record(read.found, wanted)) {
    trinity_item::local_item item;
    item.record = read.found;
    core->trinity_index->update_local_item(path, item, core->action_callback);
    core->end_task(key, 2);
    return;
  }
  // The index and the tasks may have changed meanwhile: the checks run now.
  digest_step_goes_on(*core, key, path, wanted);
}

}  // namespace

// Splits the step in two: the file calls run on the pool without the mutex, and
// on_digest_step_read picks up the result on the strand. State read here can therefore be stale by
// the time the second half runs.
void core_impl::digest_step(const std::string& key, const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto t = find_task(key);
  if (!t || t->kind() != digest_task::kind_tag()) return;
  const file_record wanted = static_cast<const digest_task&>(*t).local_item.record;
  const boost::filesystem::path full = local_path(path);
  // The file calls run on the pool, off the mutex: the record read afresh
  // and, when the full route looks likely now, the shadow it reads.
  boost::shared_ptr<shadow_ahead> ahead;
  // These tests only decide whether a shadow is worth preparing early. The route itself is chosen
  // later in digest_step_goes_on, so a wrong forecast here does not lead to a wrong route.
  if (can_sync() && quota_known && (largest_file_size == 0 || wanted.size <= largest_file_size) &&
      digest_delta_base(*this, path, wanted).is_zero())
    ahead = plan_shadow_ahead(*this, full, key, wanted);
  // The cancel action is empty because the pool job cannot be stopped; the check in
  // on_digest_step_read drops its result instead.
  begin_async(key, [] {});
  // Held weakly, so that the job does not keep a task alive that has ended meanwhile.
  const boost::weak_ptr<task> filed = t;
  // Counted as pool work for as long as it runs, so that the pool adds a worker rather than queue it.
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  const auto self = shared_from_this();
  // The lambda holds a shared pointer to the core for as long as it runs, and is mutable because
  // it resets its own copy of the work scope.
  worker_pool.get_io_service().post([self, key, path, full, wanted, filed, ahead, work]() mutable {
    digest_step_read read;
    read.found = digest_read_record(*self, read.error, full);
    // Asked here, right after the failure and off the mutex, so that the second half needs no file
    // call to tell a missing file from an unreadable one.
    if (read.error) read.exists = path_exists(full);
    // A changed file gets no shadow.
    const bool shadow_wanted = ahead && !read.error && same_file_record(read.found, wanted);
    if (shadow_wanted) make_shadow_ahead(*self, *ahead);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post(boost::bind(&on_digest_step_read, self, key, path, filed, read,
                                  shadow_wanted ? ahead : boost::shared_ptr<shadow_ahead>()));
  });
}

// Reached through the hook that make_digest_hook gives to the sinks; without a load limiter it
// does nothing.
void core_impl::digest_write_hook() {
  if (load_limiter) load_limiter->yield();
}

// Creates the reader but does not start it. On false the stream has no reader, and the caller
// still has to end the task. The shadow is filed under the task's key, by which end_digest_read
// releases it.
bool core_impl::open_digest_read(const std::string& key, const boost::filesystem::path& path, const file_record& record,
                                 const boost::shared_ptr<digest_stream>& stream) {
  const boost::filesystem::path shadow = make_shadow(local_path(path), key, record);
  if (shadow.empty()) return false;
  stream->reader = boost::make_shared<file_reader>(worker_pool.get_io_service(), shadow, digest_stream::read_chunk);
  return true;
}

digest_hook core_impl::make_digest_hook() {
  // Held weakly, so that a sink that still has the hook does not keep the core alive.
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  return boost::make_shared<boost::function<void()>>([weak] {
    if (auto self = weak.lock()) self->digest_write_hook();
  });
}

// The full route: the file is read through a shadow into a new digest, without a reference.
// on_digest_computed takes over when the read is done.
void core_impl::compute_digest(const std::string& key, const boost::filesystem::path& path, const file_record& record) {
  const std::uint64_t size = record.size;
  const auto built = boost::make_shared<digest>(digest_block_size(size), size);
  const auto stream = boost::make_shared<digest_stream>();
  stream->chain.push(progress_filter(strand.wrap(boost::bind(&core_impl::on_digest_progress, shared_from_this(), _1,
                                                             size, path, key)),
                                     boost::posix_time::milliseconds(300), worker_pool.get_io_service()),
                     chain_link_buffer(size, digest_stream::link_buffer));
  stream->chain.push(digest_build_sink(built, make_digest_hook()), chain_link_buffer(size, digest_stream::link_buffer));
  if (!open_digest_read(key, path, record, stream)) {
    const auto t = find_task(key);
    // The condition covers the whole test before the question mark, so a task that can no longer
    // be found is ended with 2, as is one that is neither interrupted nor running.
    end_task(key, t && (t->is_interrupted() || t->is_running()) ? 0 : 2);
    return;
  }
  stream->reader->async_read(stream->chain, size, 0,
                             strand.wrap(boost::bind(&core_impl::on_digest_computed, shared_from_this(), _1, built,
                                                     path, key, record, stream)));
  // Registered after the read has started, which needs the caller to hold the mutex: the
  // completion must take it before it asks continue_async, so it cannot get there first.
  begin_async(key, [stream] {
    if (const auto reader = stream->reader) reader->close();
  });
  log << "DIGEST " << quote(path) << std::endl;
}

void core_impl::on_digest_progress(std::uint64_t done, std::uint64_t total, const boost::filesystem::path& path,
                                   const std::string& key) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto t = find_task(key);
  // Progress runs through the strand and can arrive after the task has ended; it is then dropped.
  if (!t || t->kind() != digest_task::kind_tag()) return;
  // Capped so that the subtraction below cannot wrap. With 120 done of 100 it reports 100 read and
  // 0 left, not a huge unsigned number.
  const std::uint64_t read = std::min(done, total);
  static_cast<digest_task&>(*t).update(key, read, total - read);
  log << "DIGEST " << quote(path) << " " << done << " / " << total << std::endl;
}

void core_impl::on_digest_computed(const boost::system::error_code& read_error, const boost::shared_ptr<digest>& built,
                                   const boost::filesystem::path& path, const std::string& key,
                                   const file_record& record, const boost::shared_ptr<digest_stream>& stream) {
  boost::recursive_mutex::scoped_lock lock(mutex, boost::defer_lock);
  boost::system::error_code error = read_error;
  // When set, this hook can turn a successful read into a failed one, which then takes the same
  // retry path as a real error.
  if (!error && digest_read_error) error = digest_read_error(path);
  if (!end_digest_read(lock, error, stream, key, path, "", true)) return;
  const auto self = shared_from_this();
  // The bank and the index are written from the callback, after the file has proved unchanged.
  // Otherwise a digest of old content could be filed for a newer file.
  settle_digest_record(key, path, local_path(path), record, "",
                       [self, key, path, record, built](const file_record& now_record) {
                         self->log << "DIGEST " << quote(path) << " OK" << std::endl;
                         self->finish_task_progress(key);
                         self->write_digest(built, record);
                         self->tree_hash_remove(path, record);
                         self->tree_hash_add(path, now_record);
                         self->deliver_digest(key, path, now_record, built);
                       });
}

// Shared end of both routes. The lock must come in unlocked and is held on return, whatever the
// result. On false the task has already been ended or delayed, or was cancelled, so the caller
// just returns.
bool core_impl::end_digest_read(boost::recursive_mutex::scoped_lock& lock, const boost::system::error_code& read_error,
                                const boost::shared_ptr<digest_stream>& stream, const std::string& key,
                                const boost::filesystem::path& path, const char* route, bool limits_by_error) {
  bool stream_failed = false;
  boost::system::error_code error = read_error;
  if (stream) {
    const boost::system::error_code closing = digest_stream_close(*stream, stream_failed);
    // An error from closing replaces that of the read. It counts even after a good read, because
    // the last block may not have reached the digest.
    if (closing) error = closing;
  }
  lock.lock();
  // Comes before the cancel check, so that a cancelled task gives up its shadow as well. The
  // reader has already been dropped above.
  release_shadow(key);
  if (!continue_async(key)) {
    log << "DIGEST " << quote(path) << route << " cancelled" << std::endl;
    return false;
  }
  // A chain that failed without an error code still counts as a failure.
  if (!error && !stream_failed) return true;
  if (stream_failed)
    log << "DIGEST " << quote(path) << route << " stream error \a" << std::endl;
  else
    log << "DIGEST " << quote(path) << route << error_log_text(error) << std::endl;
  std::uint32_t limit = digest_attempts;
  // On the full route error 32 is retried practically without end, error 5 gets a limit of 1 and
  // other errors keep 12. A stream failure keeps 12 too, whatever the code says.
  const bool shared_away = limits_by_error && !stream_failed && digest_is_system_error(error, 32);
  if (shared_away) limit = 4294967295u;
  if (limits_by_error && !stream_failed && digest_is_system_error(error, 5)) limit = 1;
  // A file that has disappeared is not worth another attempt and leaves no denied mark on the
  // path.
  if (!path_exists(local_path(path))) {
    end_task(key, 0);
  } else if (delay_task(key, digest_retry_pause, true, limit)) {
    progress_on_retry(key);
  } else {
    // A file another program keeps open is no denied file.
    if (!shared_away) set_access_denied(path);
    end_task(key, 2);
  }
  return false;
}

namespace {

// The index still knows the record read; otherwise the task ends.
bool digest_record_known(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                         const file_record& record) {
  const trinity::const_iterator entry = core.trinity_index->store.find(path);
  // A missing entry, an entry without a local record and one with a different record are treated
  // alike: the digest would describe content the index no longer holds.
  const file_record* known = entry == core.trinity_index->store.end() ? nullptr : entry->second.local_record();
  if (known && same_file_record(*known, record)) return true;
  core.end_task(key, 0);
  return false;
}

void on_digest_record_settled(const boost::shared_ptr<core_impl>& core, const std::string& key,
                              const boost::filesystem::path& path, const file_record& record, const char* route,
                              const boost::weak_ptr<core_impl::task>& filed, const boost::system::error_code& status,
                              const file_record& now_record, const core_impl::digest_settled& then) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  if (!step_goes_on_after_pool(*core, key, filed)) return;
  // The index may have changed meanwhile: its check runs again.
  if (!digest_record_known(*core, key, path, record)) return;
  // The status is tested first, because the record means nothing after an error. The callback runs
  // with the mutex held and is responsible for ending the task.
  if (!status && same_file_record(now_record, record)) return then(now_record);
  if (status)
    core->log << "DIGEST " << core_impl::quote(path) << route << " status" << error_log_text(status) << std::endl;
  else
    core->log << "DIGEST " << core_impl::quote(path) << route << " status changed" << std::endl;
  if (core->delay_task(key, digest_retry_pause, true, digest_attempts)) {
    // Sets the progress back to nothing done, since the next attempt reads the file from the
    // start.
    core->progress_on_retry(key);
  } else {
    core->end_task(key, 2);
    core->set_access_denied(path);
  }
}

}  // namespace

// Returns before the outcome is known, so the callback must own what it uses. The route text is
// passed on as a bare pointer and has to outlive the call, as a string literal does.
void core_impl::settle_digest_record(const std::string& key, const boost::filesystem::path& path,
                                     const boost::filesystem::path& full, const file_record& record, const char* route,
                                     const digest_settled& then) {
  // This first check spares the pool a file call when the index has already dropped the record.
  if (!digest_record_known(*this, key, path, record)) return;
  // The record is read again on the pool, off the mutex; the step keeps its mark meanwhile.
  const boost::weak_ptr<task> filed = find_task(key);
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  const auto self = shared_from_this();
  worker_pool.get_io_service().post([self, key, path, full, record, route, filed, then, work]() mutable {
    boost::system::error_code status;
    const file_record now_record = digest_read_record(*self, status, full);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post([self, key, path, record, route, filed, status, now_record, then] {
      on_digest_record_settled(self, key, path, record, route, filed, status, now_record, then);
    });
  });
}

void core_impl::deliver_digest(const std::string& key, const boost::filesystem::path& path, const file_record& record,
                               const boost::shared_ptr<digest>& built) {
  end_task(key, 0);
  trinity_item::local_item item;
  item.record = record;
  item.digests.assign(content_digests{built->md5, built->sha256});
  trinity_index->update_local_item(path, item, action_callback);
  save_state(false);
  // The list is taken after the index update, so it shows the tasks as that update left them.
  for (const auto& t : digest_tasks_at(*tasks, path)) {
    if (t->kind() != upload_task::kind_tag()) continue;
    auto& upload = static_cast<upload_task&>(*t);
    // Uploads that already have a digest or were filed for other content are passed over. The
    // first match gets the digest and the search stops.
    if (upload.digest_value || !same_file_record(upload.local_item.record, record)) continue;
    upload.set_digest(built);
    break;
  }
}

// A hash beginning with ab12cd34 gives write-digest-ab12cd34. Start and end of a bank write must
// both build the key here, or end_async would not find what add_async registered.
std::string core_impl::digest_write_key(const sha256_hash& sha256) {
  return "write-digest-" + sha256.to_hex().substr(0, 8);
}

void core_impl::write_digest(const boost::shared_ptr<digest>& value, const file_record& record) {
  if (!bank || !value) return;
  const sha256_hash sha256 = value->sha256;
  // Registered before the write starts, so that its completion cannot come ahead of the
  // registration.
  add_async(digest_write_key(sha256));
  bank->async_add(record, value,
                  strand.wrap(boost::bind(&core_impl::on_digest_written, shared_from_this(), _1, sha256)));
}

void core_impl::write_downloaded_digest(const boost::shared_ptr<digest>& value) {
  // A digest without frames says nothing the listing does not.
  if (!bank || !value || value->frame_count() == 0) return;
  const sha256_hash sha256 = value->sha256;
  add_async(digest_write_key(sha256));
  bank->async_add_content(value,
                          strand.wrap(boost::bind(&core_impl::on_digest_written, shared_from_this(), _1, sha256)));
}

// For callers that have the content's hash but no digest object: the bank is given the record and
// the hash alone.
void core_impl::write_digest_by_hash(const sha256_hash& sha256, const file_record& record) {
  if (!bank) return;
  add_async(digest_write_key(sha256));
  bank->async_add_by_hash(record, sha256,
                          strand.wrap(boost::bind(&core_impl::on_digest_written, shared_from_this(), _1, sha256)));
}

void core_impl::on_digest_written(const boost::system::error_code&, const sha256_hash& sha256) {
  // The bank's errors go no further: a missing digest is computed again when needed.
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Runs whether or not the write succeeded; otherwise a failed write would stay registered as
  // under way.
  end_async(digest_write_key(sha256));
}

}  // namespace sarvel::core::detail
