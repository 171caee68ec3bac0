// The download task's start step: does the download still stand, which other
// downloads of the path survive, and which way the content is got.
#include "core/download/download_pass.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <fstream>

namespace sarvel::core::detail {

namespace {

bool download_start_regular(const boost::filesystem::path& p) {
  boost::system::error_code error;
  return boost::filesystem::is_regular_file(boost::filesystem::status(p, error));
}

}  // namespace

void core_impl::setup_download() {
  start_download = boost::bind(&core_impl::start_download_step, this, boost::placeholders::_1);
}

bool core_impl::local_file_changed(const boost::filesystem::path& path) const {
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return true;
  const file_record* recorded = entry->second.local_record();
  if (!recorded) return true;
  boost::system::error_code error;
  const file_record now(error, local_path(path), false);
  return error || !same_file_record(*recorded, now);
}

void core_impl::start_download_step(const std::string& key) {
  if (precheck_task(key)) return;
  if (queue_fallback_task(key)) return;
  download_task* t = find_download_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  // The index has moved on (the cloud file went, or both sides changed): what it needs now is queued instead.
  if (trinity_index->action_obsolete(path, trinity::download, action_callback)) {
    end_task(key, 2);
    return;
  }
  if (queue_local_delete_for(path, key, true)) return;
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || entry->second.remote.is_null() ||
      entry->second.remote_sha256() != t->sha256)
    return;
  const trinity_item& item = entry->second;

  // Other downloads of the path: the same content already in flight wins.
  std::set<std::string> keys;
  find_tasks_under(keys, path, kind_set{download_task::kind_tag()}, true);
  std::vector<std::string> idle;
  for (const auto& other_key : keys) {
    if (other_key == key) continue;
    download_task* other = find_download_task(other_key);
    if (!other || other->path() != path) continue;
    if (other->is_running() && other->sha256 == t->sha256) {
      end_task(key, 2);
      return;
    }
    if (other->is_running())
      other->interrupt();
    else
      idle.push_back(other_key);
  }
  for (const auto& other_key : idle) end_task(other_key, 2);
  t = find_download_task(key);
  if (!t) return;

  if (const auto* pending = item.local.real()) {
    if (pending->record.kind() == kind_directory || !pending->digests ||
        (t->base_sha256 && *t->base_sha256 != pending->digests.sha256())) {
      end_task(key, 2);
      return;
    }
  }

  const boost::filesystem::path partial = download_partial_path(*t);
  if (t->size == 0 && t->sha256 == sha256_hash::of_data(std::string())) {
    ensure_local_directory(partial.parent_path());
    begin_async(key, [] {});
    worker_pool.get_io_service().post([self = shared_from_this(), partial, key, path] {
      boost::system::error_code error;
      // By its wide name: a narrow one loses the letters of the sync folder's path that the code page lacks.
      { std::ofstream empty(partial.c_str(), std::ios::binary | std::ios::trunc); }
      if (!boost::filesystem::exists(partial, error) && !error) error = invalid_error();
      self->strand.post(boost::bind(&core_impl::on_empty_file_created, self, error, key, path));
    });
    log << "GET " << quote(path) << " empty file" << std::endl;
    return;
  }

  if (start_local_copy(key, path)) return;
  t = find_download_task(key);
  if (!t) return;

  const boost::filesystem::path verified = download_verified_path(t->sha256);
  if (download_start_regular(verified) && t->remote_digest()) {
    begin_async(key, [] {});
    // The verified file alone: a partial file next to it may be unfinished.
    strand.post(boost::bind(&core_impl::finish_checked_file, shared_from_this(), boost::system::error_code(), key,
                            path, t->sha256, boost::filesystem::path()));
    return;
  }
  const bool found = download_start_regular(partial);
  const bool target_is_file = download_start_regular(local_path(path));
  if (!found && !target_is_file) return start_download_get(key, path);
  // A cloud digest learnt by an earlier attempt: straight to the delta.
  if (const auto known = t->remote_digest()) return index_for_delta(key, path, known);
  if (found && !target_is_file) {
    t->set_resume(true);
    log << "GET " << quote(path) << " continuing unfinished download " << quote(partial) << std::endl;
    return start_download_get(key, path);
  }
  // An older version stands at the target: only what it lacks is fetched.
  get_cloud_digest(key, path);
}

void core_impl::start_download_get(const std::string& key, const boost::filesystem::path& path) {
  const auto request = new_request(webdav_base);
  if (!request->stream) {
    forget_request(request, key);
    retry_later(key, boost::posix_time::seconds(5), false, 3);
    return;
  }
  begin_async(key, [] {});
  start_plain_get(key, path, request);
}

void core_impl::on_empty_file_created(const boost::system::error_code&, const std::string& key,
                                      const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    log << "GET " << quote(path) << " download cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  const auto partial = download_partial_path(*t);
  boost::system::error_code error;
  const std::uint64_t size = boost::filesystem::file_size(partial, error);
  if (error) {
    log << "GET " << quote(path) << " -> " << quote(partial) << " empty file size read" << error_log_text(error)
        << std::endl;
    if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      progress_on_retry(key);
    } else {
      end_task(key, 2);
      set_access_denied(path);
    }
    return;
  }
  start_download_pass(key, path, boost::shared_ptr<digest>(), size);
}

}  // namespace sarvel::core::detail
