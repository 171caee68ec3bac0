// Start of the upload task: does the upload still stand, and does it go
// through the HEAD probe of an interrupted upload or straight to the PUT.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/upload/upload_values.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <windows.h>

namespace sarvel::core::detail {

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
  if (task && local_item_unchanged(error, *task)) return true;
  log << method << " " << quote(path) << what << " status" << (error ? error_log_text(error) : std::string(" changed"))
      << std::endl;
  return false;
}

bool core_impl::local_item_unchanged(boost::system::error_code& error, const upload_task& task) const {
  file_record fresh;
  if (!fresh.read(error, sync_folder / task.local_path, boost::none, 0) || error) return false;
  return fresh == task.local_item.record;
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

void core_impl::start_upload_step(const std::string& key) {
  auto task = find_upload_task(key);
  if (!task) return;
  const boost::filesystem::path path = task->path();
  if (precheck_task(key)) return;
  if (queue_fallback_task(key)) return;
  // The index records the agreed state when both sides already hold the content.
  if (trinity_index->commit(path, action_callback)) {
    end_task(key, 2);
    return;
  }
  if (defer_for_cloud_change(path, key, true)) return;
  if (is_sync_excluded(path)) {
    log << quote(path) << " upload skipped due to exclusion" << std::endl;
    end_task(key, 2);
    return;
  }
  task = find_upload_task(key);
  if (!task) return;

  const auto entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    const trinity_item& item = entry->second;
    if (item.status && !item.status->pending.empty() &&
        !item.last_pending().same_key(pending_entry::content(task->sha256))) {
      // An earlier request of other content may still land: its pending task settles it first.
      std::set<std::string> keys;
      find_tasks_under(keys, path, kind_set{pending_task::kind_tag()}, true);
      for (const std::string& other : keys) {
        const auto t = find_task(other);
        if (!t || t->path() != path) continue;
        add_dependency(key, other);
        return;
      }
    }
    bool expected = item.remote.is_null();
    if (task->delta_base.is_set) {
      const trinity_item::remote_item* cloud = item.remote.real();
      const bool has_data = cloud ? bool(cloud->digests) : item.remote.is_marker() && item.synced && item.synced->digests;
      expected = has_data && !item.remote_is_directory() && item.remote_sha256() == task->delta_base.sha256;
    }
    if (!expected) {
      log << "PUT " << quote(path) << " precondition is not met" << std::endl;
      end_task(key, 2);
      return;
    }
  }

  if (has_read_only_ancestor(path.parent_path())) {
    log << "PUT " << quote(path) << " parent read-only" << std::endl;
    end_task(key, 2);
    const auto found = trinity_index->store.find(path);
    if (found == trinity_index->store.end() || found->second.remote.is_null()) {
      set_sync_error(path, 5, false);
      return;
    }
    // Flag 8 on the cloud side (read through to the synced side): nothing more to do.
    if (found->second.remote_flags() & 0x100) return;
    resolve_conflict(path, true);
    return;
  }

  if (!upload_source_unchanged(task.get(), "PUT", path, "")) {
    end_task(key, 2);
    return;
  }

  const bool empty = is_null_digest(task->md5);
  const std::uint64_t size = empty ? 0 : task->local_item.size();
  if (!empty && !quota_queue.empty() && !is_quota_exempt(path)) {
    // The queue is ordered by size: its first entry is the smallest waiting.
    if (size >= quota_queue.begin()->first) {
      quota_queue.file(path, size);
      end_task(key, 2);
      set_sync_error(path, 8, false);
      return;
    }
  }

  const std::string url = request_url(path, true);
  if (url.empty()) {
    log << "HEAD " << quote(path) << " invalid UNICODE code point" << std::endl;
    end_task(key, 2);
    set_sync_error(path, 4, false);
    return;
  }
  const auto request = new_request(url);
  if (!request->stream) {
    forget_request(request, key);
    retry_later(key, boost::posix_time::seconds(5), false, 3);
    return;
  }
  if (empty || !upload_marker_exists(upload_marker_path(task->sha256))) {
    // send_put installs the canceller of the request with its time-out.
    send_put_head(key, path, upload_resume(), request, true);
    return;
  }
  send_upload_head(key, path, request);
}

}  // namespace sarvel::core::detail
