// The download task's start step: does the download still stand, which other
// downloads of the path survive, and which way the content is got.
#include "core/download/download_pass.hpp"
#include "core/download/download_placing_hold.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_steps.hpp"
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

boost::function<void()> start_calls_hold;

namespace {

bool download_start_regular(const boost::filesystem::path& p) {
  boost::system::error_code error;
  return boost::filesystem::is_regular_file(boost::filesystem::status(p, error));
}

// What the start step's status reads found on the pool.
struct download_start_read {
  bool verified = false;
  bool partial = false;
  bool target = false;
  // Made empty this way: a plain empty optional draws a false "maybe uninitialized".
  boost::optional<std::uint64_t> partial_size = boost::make_optional(false, std::uint64_t());
};

// The checks of the start step that read only the core's own state; false
// when one of them ended the task or left it to another.
bool download_start_checks(core_impl& core, const std::string& key) {
  if (core.precheck_task(key)) return false;
  if (core.queue_fallback_task(key)) return false;
  core_impl::download_task* t = core.find_download_task(key);
  if (!t) return false;
  const boost::filesystem::path path = t->path();
  // The index has moved on (the cloud file went, or both sides changed): what it needs now is queued instead.
  if (core.trinity_index->action_obsolete(path, trinity::download, core.action_callback)) {
    core.end_task(key, 2);
    return false;
  }
  if (core.queue_local_delete_for(path, key, true)) return false;
  const auto entry = core.trinity_index->store.find(path);
  if (entry == core.trinity_index->store.end() || entry->second.remote.is_null() ||
      entry->second.remote_sha256() != t->sha256)
    return false;
  const trinity_item& item = entry->second;

  // Other downloads of the path: the same content already in flight wins.
  std::set<std::string> keys;
  core.find_tasks_under(keys, path, core_impl::kind_set{core_impl::download_task::kind_tag()}, true);
  std::vector<std::string> idle;
  for (const auto& other_key : keys) {
    if (other_key == key) continue;
    core_impl::download_task* other = core.find_download_task(other_key);
    if (!other || other->path() != path) continue;
    if (other->is_running() && other->sha256 == t->sha256) {
      core.end_task(key, 2);
      return false;
    }
    if (other->is_running())
      other->interrupt();
    else
      idle.push_back(other_key);
  }
  for (const auto& other_key : idle) core.end_task(other_key, 2);
  t = core.find_download_task(key);
  if (!t) return false;

  if (const auto* pending = item.local.real()) {
    if (pending->record.kind() == kind_directory || !pending->digests ||
        (t->base_sha256 && *t->base_sha256 != pending->digests.sha256())) {
      core.end_task(key, 2);
      return false;
    }
  }
  return true;
}

// The rest of the start step with what the status reads found: which way the content is got.
void finish_download_start(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                           const download_start_read& read) {
  core_impl::download_task* t = core.find_download_task(key);
  if (!t) return;
  if (read.verified && t->remote_digest()) {
    core.begin_async(key, [] {});
    // The verified file alone: a partial file next to it may be unfinished.
    core.strand.post(boost::bind(&core_impl::finish_checked_file, core.shared_from_this(),
                                 boost::system::error_code(), key, path, t->sha256, boost::filesystem::path()));
    return;
  }
  if (!read.partial && !read.target) return core.start_download_get(key, path, read.partial_size);
  // A cloud digest learnt by an earlier attempt: straight to the delta.
  if (const auto known = t->remote_digest()) return core.index_for_delta(key, path, known);
  if (read.partial && !read.target) {
    t->set_resume(true);
    core.log << "GET " << core_impl::quote(path) << " continuing unfinished download "
             << core_impl::quote(core.download_partial_path(*t)) << std::endl;
    return core.start_download_get(key, path, read.partial_size);
  }
  // An older version stands at the target: only what it lacks is fetched.
  core.get_cloud_digest(key, path);
}

void on_download_start_read(const boost::shared_ptr<core_impl>& core, const std::string& key,
                            const boost::weak_ptr<core_impl::task>& filed, const download_start_read& read) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  if (!step_goes_on_after_pool(*core, key, filed)) return;
  step_back_from_pool(*core, key);
  // The index may have changed meanwhile: the checks run again before the reads are used.
  if (!download_start_checks(*core, key)) return;
  const boost::filesystem::path path = core->find_download_task(key)->path();
  // Content to copy may have become known meanwhile.
  if (core->start_local_copy(key, path)) return;
  finish_download_start(*core, key, path, read);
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
  if (!download_start_checks(*this, key)) return;
  download_task* t = find_download_task(key);
  const boost::filesystem::path path = t->path();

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

  // The status reads run on the pool, off the mutex: the verified file, the
  // partial file (its size for a resume) and the target.
  const boost::filesystem::path verified = download_verified_path(t->sha256);
  const boost::filesystem::path target = local_path(path);
  begin_async(key, [] {});
  const boost::weak_ptr<task> filed = find_task(key);
  // Counted as pool work for as long as it runs, so that the pool adds a worker rather than queue it.
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  const boost::function<void()> hold = start_calls_hold;
  const auto self = shared_from_this();
  worker_pool.get_io_service().post([self, key, filed, verified, partial, target, work, hold]() mutable {
    if (hold) hold();
    download_start_read read;
    read.verified = download_start_regular(verified);
    read.partial = download_start_regular(partial);
    read.target = download_start_regular(target);
    if (read.partial) {
      boost::system::error_code error;
      const std::uint64_t size = boost::filesystem::file_size(partial, error);
      if (!error) read.partial_size = size;
    }
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post(boost::bind(&on_download_start_read, self, key, filed, read));
  });
}

void core_impl::start_download_get(const std::string& key, const boost::filesystem::path& path,
                                   const boost::optional<std::uint64_t>& partial_size) {
  const auto request = new_request(webdav_base);
  if (!request->stream) {
    forget_request(request, key);
    retry_later(key, boost::posix_time::seconds(5), false, 3);
    return;
  }
  begin_async(key, [] {});
  start_plain_get(key, path, request, partial_size);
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
