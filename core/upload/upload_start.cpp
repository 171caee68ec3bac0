// Start of the upload task: does the upload still stand, and does it go
// through the HEAD probe of an interrupted upload or straight to the PUT.
#include "core/digest/digest_bank.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/upload/upload_source_reads.hpp"
#include "core/upload/upload_values.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <windows.h>

namespace sarvel::core::detail {

bool local_record_unchanged(const core_impl& core, boost::system::error_code& error,
                            const boost::filesystem::path& full, const file_record& expected) {
  if (core.read_file_record) {
    const file_record fresh = core.read_file_record(error, full, false);
    return !error && fresh == expected;
  }
  file_record fresh;
  if (!fresh.read(error, full, boost::none, 0) || error) return false;
  return fresh == expected;
}

bool log_source_changed(core_impl& core, bool unchanged, const boost::system::error_code& error, const char* method,
                        const boost::filesystem::path& path, const char* what) {
  if (unchanged) return true;
  core.log << method << " " << core_impl::quote(path) << what << " status"
           << (error ? error_log_text(error) : std::string(" changed")) << std::endl;
  return false;
}

namespace {

// What the start step's file calls found on the pool.
struct upload_source_read {
  boost::system::error_code error;
  bool unchanged = false;
  bool marker = false;
  // The content's digest from the bank, read after the file calls; empty when not asked for or not found.
  boost::shared_ptr<digest> stored;
  sha256_hash stored_for;
};

}  // namespace

std::string upload_marker_name(const sha256_hash& sha256) {
  const std::string text = sha256.to_base32() + "/upload";
  return "~" + md5_of_data(text.data(), text.size()).to_base32();
}

boost::filesystem::path core_impl::upload_marker_path(const sha256_hash& sha256) const {
  return tmp_path(upload_marker_name(sha256));
}

bool core_impl::upload_marker_exists(const boost::filesystem::path& marker) {
  // A marker held open by another process still counts.
  return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_SHARING_VIOLATION;
}

boost::shared_ptr<core_impl::upload_task> core_impl::find_upload_task(const std::string& key) const {
  const boost::shared_ptr<task> found = find_task(key);
  if (!found || found->kind() != upload_task::kind_tag()) return {};
  return boost::static_pointer_cast<upload_task>(found);
}

bool core_impl::upload_source_unchanged(const upload_task* task, const char* method,
                                        const boost::filesystem::path& path, const char* what) {
  boost::system::error_code error;
  const bool unchanged = task && local_item_unchanged(error, *task);
  return log_source_changed(*this, unchanged, error, method, path, what);
}

bool core_impl::local_item_unchanged(boost::system::error_code& error, const upload_task& task) const {
  return local_record_unchanged(*this, error, sync_folder / task.local_path, task.local_item.record);
}

void core_impl::setup_upload() {
  start_upload = boost::bind(&core_impl::start_upload_step, this, boost::placeholders::_1);
}

bool core_impl::defer_for_cloud_change(const boost::filesystem::path& path, const std::string& key, bool file) {
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || entry->second.remote.is_null()) return false;
  if (cloud_view_is_directory(entry->second) != file) return false;
  return queue_cloud_removal_for(path, key, true);
}

bool core_impl::has_read_only_ancestor(const boost::filesystem::path& path) const {
  return inside_shared_folder(path) && !shared_folder_writable(path);
}

bool core_impl::is_quota_exempt(const boost::filesystem::path& path) const {
  return shared_folder_writable(path);
}

namespace {

// The checks of the start step that read only the core's own state; false
// when one of them ended or deferred the task.
bool upload_start_checks(core_impl& core, const std::string& key) {
  auto task = core.find_upload_task(key);
  if (!task) return false;
  const boost::filesystem::path path = task->path();
  if (core.precheck_task(key)) return false;
  if (core.queue_fallback_task(key)) return false;
  // The index records the agreed state when both sides already hold the content.
  if (core.trinity_index->commit(path, core.action_callback)) {
    core.end_task(key, 2);
    return false;
  }
  if (core.defer_for_cloud_change(path, key, true)) return false;
  if (core.is_sync_excluded(path)) {
    core.log << core_impl::quote(path) << " upload skipped due to exclusion" << std::endl;
    core.end_task(key, 2);
    return false;
  }
  task = core.find_upload_task(key);
  if (!task) return false;

  const auto entry = core.trinity_index->store.find(path);
  if (entry != core.trinity_index->store.end()) {
    const trinity_item& item = entry->second;
    if (item.status && !item.status->pending.empty() &&
        !item.last_pending().same_key(pending_entry::content(task->sha256))) {
      // An earlier request of other content may still land: its pending task settles it first.
      std::set<std::string> keys;
      core.find_tasks_under(keys, path, core_impl::kind_set{core_impl::pending_task::kind_tag()}, true);
      for (const std::string& other : keys) {
        const auto t = core.find_task(other);
        if (!t || t->path() != path) continue;
        core.add_dependency(key, other);
        return false;
      }
    }
    bool expected = item.remote.is_null();
    if (task->delta_base.is_set) {
      const trinity_item::remote_item* cloud = item.remote.real();
      const bool has_data = cloud ? bool(cloud->digests) : item.remote.is_marker() && item.synced && item.synced->digests;
      expected = has_data && !item.remote_is_directory() && item.remote_sha256() == task->delta_base.sha256;
    }
    if (!expected) {
      core.log << "PUT " << core_impl::quote(path) << " precondition is not met" << std::endl;
      core.end_task(key, 2);
      return false;
    }
  }

  if (core.has_read_only_ancestor(path.parent_path())) {
    core.log << "PUT " << core_impl::quote(path) << " parent read-only" << std::endl;
    core.end_task(key, 2);
    const auto found = core.trinity_index->store.find(path);
    if (found == core.trinity_index->store.end() || found->second.remote.is_null()) {
      core.set_sync_error(path, 5, false);
      return false;
    }
    // Flag 8 on the cloud side (read through to the synced side): nothing more to do.
    if (found->second.remote_flags() & 0x100) return false;
    core.resolve_conflict(path, true);
    return false;
  }
  return true;
}

// The rest of the start step, back on the core thread with what the pool found.
void finish_upload_start(core_impl& core, const std::string& key, const upload_source_read& read) {
  const auto task = core.find_upload_task(key);
  if (!task) return;
  const boost::filesystem::path path = task->path();
  if (!log_source_changed(core, read.unchanged, read.error, "PUT", path, "")) {
    core.end_task(key, 2);
    return;
  }

  const bool empty = is_null_digest(task->md5);
  const std::uint64_t size = empty ? 0 : task->local_item.size();
  if (!empty && !core.quota_queue.empty() && !core.is_quota_exempt(path)) {
    // The queue is ordered by size: its first entry is the smallest waiting.
    if (size >= core.quota_queue.begin()->first) {
      core.quota_queue.file(path, size);
      core.end_task(key, 2);
      core.set_sync_error(path, 8, false);
      return;
    }
  }

  const std::string url = core.request_url(path, true);
  if (url.empty()) {
    core.log << "HEAD " << core_impl::quote(path) << " invalid UNICODE code point" << std::endl;
    core.end_task(key, 2);
    core.set_sync_error(path, 4, false);
    return;
  }
  const auto request = core.new_request(url);
  if (!request->stream) {
    core.forget_request(request, key);
    core.retry_later(key, boost::posix_time::seconds(5), false, 3);
    return;
  }
  if (empty || !read.marker) {
    // send_put installs the canceller of the request with its time-out.
    core.send_put_head(key, path, upload_resume(), request, true);
    return;
  }
  core.send_upload_head(key, path, request);
}

void on_upload_source_read(const boost::shared_ptr<core_impl>& core, const std::string& key,
                           const boost::weak_ptr<core_impl::task>& filed, const upload_source_read& read,
                           const boost::shared_ptr<shadow_ahead>& ahead) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The shadow made ahead serves the PUT head within this call.
  const shadow_ahead_scope ahead_scope(*core, ahead);
  if (!step_goes_on_after_pool(*core, key, filed)) return;
  step_back_from_pool(*core, key);
  // The index may have changed meanwhile: the checks run again before the reads are used.
  if (!upload_start_checks(*core, key)) return;
  // The PUT would read the same digest from the bank on a turn of its own.
  const auto task = core->find_upload_task(key);
  if (task && read.stored && !task->digest_value && task->sha256 == read.stored_for) task->set_digest(read.stored);
  finish_upload_start(*core, key, read);
}

}  // namespace

void core_impl::start_upload_step(const std::string& key) {
  if (!upload_start_checks(*this, key)) return;
  const auto task = find_upload_task(key);
  // The file calls run on the pool, off the mutex: the record read afresh, the
  // marker probe and, for a body the cloud does not hold yet, the shadow the
  // PUT head reads.
  const bool empty = is_null_digest(task->md5);
  const boost::filesystem::path full = sync_folder / task->local_path;
  const boost::filesystem::path marker = empty ? boost::filesystem::path() : upload_marker_path(task->sha256);
  const file_record expected = task->local_item.record;
  boost::shared_ptr<shadow_ahead> ahead;
  if (!empty && can_sync() && trinity_index->items_by_remote_sha256(task->sha256).empty())
    ahead = plan_shadow_ahead(*this, local_path(task->path()), key, expected);
  begin_async(key, [] {});
  const boost::weak_ptr<core_impl::task> filed = task;
  // Counted as pool work for as long as it runs, so that the pool adds a worker rather than queue it.
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  const auto self = shared_from_this();
  // A body is checked block by block against the content's digest: the bank's read comes
  // with the file calls rather than as a turn of its own on the core after them.
  const bool digest_wanted = !empty && !task->digest_value && bank;
  const sha256_hash sha256 = task->sha256;
  worker_pool.get_io_service().post([self, key, full, marker, expected, filed, ahead, work, digest_wanted,
                                     sha256]() mutable {
    upload_source_read read;
    read.unchanged = local_record_unchanged(*self, read.error, full, expected);
    read.marker = read.unchanged && !marker.empty() && upload_marker_exists(marker);
    // A marker sends the HEAD probe first; a changed file gets no shadow.
    const bool shadow_wanted = ahead && read.unchanged && !read.marker;
    if (shadow_wanted) make_shadow_ahead(*self, *ahead);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    const auto back = [self, key, filed, shadow_wanted, ahead](const upload_source_read& found) {
      self->strand.post(boost::bind(&on_upload_source_read, self, key, filed, found,
                                    shadow_wanted ? ahead : boost::shared_ptr<shadow_ahead>()));
    };
    // A changed file gets no PUT: its digest is not needed. A failed read leaves the PUT its own.
    if (!digest_wanted || !read.unchanged) return back(read);
    self->bank->async_read(sha256, [back, read, sha256](const boost::system::error_code& error,
                                                        const boost::shared_ptr<digest>& found) mutable {
      if (!error && found) {
        read.stored = found;
        read.stored_for = sha256;
      }
      back(read);
    });
  });
}

}  // namespace sarvel::core::detail
