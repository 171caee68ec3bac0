// The answers to an upload's PUT: the interim or early answer to the head,
// the final answer after the body.
#include "core/engine/core_impl.hpp"
#include "core/http/http_client.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/upload/upload_source_reads.hpp"
#include "core/upload/upload_values.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

bool core_impl::put_answer_arrived(const boost::system::error_code& error, long status, const std::string& key,
                                   const boost::filesystem::path& path,
                                   const boost::shared_ptr<request_context>& request,
                                   const sarvel::core::http::http_headers& response, bool final_answer) {
  store_cookies(error, static_cast<std::int32_t>(status), response);
  if (!continue_async(key)) {
    log << "PUT " << quote(path) << " response cancelled" << std::endl;
    forget_request(request, key);
    return false;
  }
  if (!error && status != 0) return true;
  const auto task = find_upload_task(key);
  if (error)
    log << "PUT " << quote(path) << " response" << error_log_text(error) << std::endl;
  else
    log << "PUT " << quote(path) << " no response" << std::endl;
  forget_request(request, key);
  // The pending task has settled the request meanwhile: nothing to repeat.
  if (!task || !trinity_index->has_pending_key(path, pending_entry::content(task->sha256))) {
    end_task(key, 0);
    return false;
  }
  if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
    end_task(key, 2);
    set_sync_error(path, 6, false);
  } else if (final_answer) {
    reset_task_progress(key);
  }
  return false;
}

namespace {

// The rest of the answer to the head, once the source was found unchanged.
void put_answer_goes_on(core_impl& core, long status, const std::string& key, const boost::filesystem::path& path,
                        const core_impl::upload_stream_params& params, const core_impl::shared_headers& headers,
                        const boost::shared_ptr<core_impl::request_context>& request,
                        const core_impl::shared_headers& response,
                        const boost::shared_ptr<put_body_ahead>& body_ahead) {
  // Only a body reads the shadow the probe made; a redirected PUT makes it again.
  if (status != 100) core.release_shadow(key);
  if (status == 100) return send_put_body_with(core, key, path, params, request, body_ahead);
  if (status == 201) {
    core.log << "PUT " << core_impl::quote(path) << " " << status << " Hardlink OK" << std::endl;
    core.release_request(request, connection_close_requested(*response));
    if (const auto task = core.find_upload_task(key)) task->release(task->done() + task->remaining(), 0);
    core.end_task(key, 0);
    core.drain_after_upload(path);
    return;
  }
  if (status == 302 || status == 303) {
    core.end_pending_tasks(path);
    const upload_redirect next = follow_upload_redirect(request->url, *response, *headers, params.redirects);
    if (!next.valid) {
      core.log << "PUT " << core_impl::quote(path) << " " << status << " Invalid redirection" << std::endl;
      core.release_request(request, connection_close_requested(*response));
      if (!core.delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        core.end_task(key, 2);
        core.set_sync_error(path, 6, false);
      }
      return;
    }
    // A redirect that asks to close its connection must not leave it parked for reuse.
    core.release_request(request, connection_close_requested(*response));
    if (core.queue_fallback_task(key)) return;
    core.log << "PUT " << core_impl::quote(path) << " " << status << " Redirected to \""
             << loggable_url(next.location) << "\"" << std::endl;
    const auto hop = core.new_request(next.location);
    if (!hop->stream) {
      core.forget_request(hop, key);
      core.end_task(key, 0);
      return;
    }
    core_impl::upload_stream_params followed = params;
    ++followed.redirects;
    return core.send_put(next.location, key, path, followed,
                         boost::make_shared<sarvel::core::http::http_headers>(next.headers), hop);
  }
  core.on_put_status(status, true, key, path, static_cast<bool>(params.patch), request, response);
}

void on_put_source_read(const boost::shared_ptr<core_impl>& core, long status, const std::string& key,
                        const boost::filesystem::path& path, const core_impl::upload_stream_params& params,
                        const core_impl::shared_headers& headers,
                        const boost::shared_ptr<core_impl::request_context>& request,
                        const core_impl::shared_headers& response, const boost::weak_ptr<core_impl::task>& filed,
                        bool unchanged, const boost::system::error_code& error,
                        const boost::shared_ptr<shadow_ahead>& ahead,
                        const boost::shared_ptr<put_body_ahead>& body_ahead) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The shadow's calls made ahead serve the body within this call.
  const shadow_ahead_scope ahead_scope(*core, ahead);
  if (!step_goes_on_after_pool(*core, key, filed)) {
    // As if the task had ended before its answer came; a shadow the key holds now is another task's.
    core->log << "PUT " << core_impl::quote(path) << " response cancelled" << std::endl;
    core->forget_request(request, key);
    const auto now_filed = core->find_task(key);
    if (!now_filed || now_filed == filed.lock()) core->release_shadow(key);
    return;
  }
  // A file changed while the head was out must not be stored; the change
  // reaches the core again through the file-system monitor.
  if (!log_source_changed(*core, unchanged, error, "PUT", path, " response")) {
    core->release_shadow(key);
    core->forget_request(request, key);
    core->end_task(key, 0);
    return;
  }
  put_answer_goes_on(*core, status, key, path, params, headers, request, response, body_ahead);
}

// Asks the cloud for the item at the path; once it has answered (a file, a folder or nothing),
// the path is reduced again with what the index holds then.
void reduce_after_cloud_answer(core_impl& core, const boost::filesystem::path& path) {
  if (!core.queue_propfind) return;
  const boost::weak_ptr<core_impl> weak = core.shared_from_this();
  core.queue_propfind(path, [weak, path] {
    const auto self = weak.lock();
    if (!self) return;
    trinity& index = *self->trinity_index;
    const auto entry = index.store.find(path);
    if (entry == index.store.end()) return;
    const std::uint32_t ready = trinity_item::local_ready | trinity_item::cloud_ready;
    index.clear_state(entry, ready);
    index.reduce_at(path, ready, self->action_callback, 2);
  });
}

// The end of a stored upload. The cloud holds the body already: a task
// cancelled while the marker went still ends as finished, as it would have
// before the wait; a task dropped meanwhile only settles this step's mark.
void put_stored(const boost::shared_ptr<core_impl>& core, const std::string& key, const boost::filesystem::path& path,
                bool waited, const boost::weak_ptr<core_impl::task>& filed) {
  core->log << "PUT " << core_impl::quote(path) << " OK" << std::endl;
  const auto found = core->find_task(key);
  if (!waited || (found && found == filed.lock())) {
    core->end_task(key, 0);
    core->drain_after_upload(path);
    return;
  }
  step_goes_on_after_pool(*core, key, filed);
}

}  // namespace

void core_impl::on_put_response(const boost::system::error_code& error, long status, const std::string& key,
                                const boost::filesystem::path& path, const upload_stream_params& params,
                                const shared_headers& headers, const boost::shared_ptr<request_context>& request,
                                const shared_headers& response) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const bool answered = put_answer_arrived(error, status, key, path, request, *response, false);
  if (!answered) return release_shadow(key);
  const auto task = find_upload_task(key);
  if (!task) {
    upload_source_unchanged(nullptr, "PUT", path, " response");
    release_shadow(key);
    forget_request(request, key);
    end_task(key, 0);
    return;
  }
  // The source's record is read afresh on the pool, off the mutex; the step
  // keeps its mark and its canceller meanwhile. A body asked for has its
  // file calls made there too: the shadow's, the open and the marker.
  const boost::filesystem::path full = sync_folder / task->local_path;
  const file_record expected = task->local_item.record;
  boost::shared_ptr<shadow_ahead> ahead;
  boost::shared_ptr<put_body_ahead> body_ahead;
  if (status == 100 && can_sync()) {
    body_ahead = plan_put_body_ahead(*this, *task, params);
    if (body_ahead) ahead = plan_shadow_ahead(*this, local_path(path), key, expected);
  }
  const boost::weak_ptr<core_impl::task> filed = task;
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  const auto self = shared_from_this();
  worker_pool.get_io_service().post([self, status, key, path, params, headers, request, response, filed, full,
                                     expected, ahead, body_ahead, work]() mutable {
    boost::system::error_code read_error;
    const bool unchanged = local_record_unchanged(*self, read_error, full, expected);
    // A changed file gets no body.
    const bool body_wanted = body_ahead && unchanged;
    if (body_wanted) {
      make_shadow_ahead(*self, *ahead);
      make_put_body_ahead(*self, *body_ahead);
    }
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post([self, status, key, path, params, headers, request, response, filed, unchanged, read_error,
                       body_wanted, ahead, body_ahead] {
      on_put_source_read(self, status, key, path, params, headers, request, response, filed, unchanged, read_error,
                         body_wanted ? ahead : boost::shared_ptr<shadow_ahead>(),
                         body_wanted ? body_ahead : boost::shared_ptr<put_body_ahead>());
    });
  });
}

void core_impl::on_put_final_response(const boost::system::error_code& error, long status, const std::string& key,
                                      const boost::filesystem::path& path, bool delta,
                                      const boost::shared_ptr<request_context>& request,
                                      const shared_headers& response) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!put_answer_arrived(error, status, key, path, request, *response, true)) return;
  // Only a final 200 or 201 to a whole body is success.
  if (status == 200 || status == 201) {
    release_request(request, connection_close_requested(*response));
    const auto task = find_upload_task(key);
    if (!task) {
      put_stored(shared_from_this(), key, path, false, boost::weak_ptr<core_impl::task>());
      return;
    }
    task->release(task->done(), 0);
    // The marker of an interrupted upload goes on the pool, off the mutex;
    // the task ends once it is gone.
    const boost::filesystem::path marker = upload_marker_path(task->sha256);
    const boost::weak_ptr<core_impl::task> filed = task;
    auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
    const auto self = shared_from_this();
    worker_pool.get_io_service().post([self, key, path, marker, filed, work]() mutable {
      boost::system::error_code ignored;
      boost::filesystem::remove(marker, ignored);
      // Let go while the core is surely alive: the scope refers to its pool.
      work.reset();
      self->strand.post([self, key, path, filed] {
        boost::recursive_mutex::scoped_lock lock(self->mutex);
        put_stored(self, key, path, true, filed);
      });
    });
    return;
  }
  on_put_status(status, false, key, path, delta, request, response);
}

void core_impl::on_put_status(long status, bool head, const std::string& key, const boost::filesystem::path& path,
                              bool delta, const boost::shared_ptr<request_context>& request,
                              const shared_headers& response) {
  if (status == 409 || status == 507)
    return read_upload_error_body("PUT", status, key, path, request, status == 507);
  log << "PUT " << quote(path) << " " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
  forget_request(request, key);
  end_pending_tasks(path);
  switch (status) {
    case 403: {
      end_task(key, 3);
      // The index knows a cloud version at the path: the two versions are a conflict.
      const auto entry = trinity_index->store.find(path);
      if (entry != trinity_index->store.end() && !entry->second.remote.is_null()) {
        resolve_conflict(path, true);
        return;
      }
      set_sync_error(path, 5, false);
      report_fault(1);
      return;
    }
    case 404:
    case 412:
      if (status == 412 && (delta || !in_photostream_folder(path))) {
        // The cloud holds another version than the one the upload was to replace, and nothing was
        // stored: not a success. The reduce step decides again once the cloud has told what stands there.
        end_task(key, 3);
        reduce_after_cloud_answer(*this, path);
      } else if (delta) {
        end_task(key, 0);
      } else if (in_photostream_folder(path)) {
        // The folder went away under the upload: made again, then the upload repeats.
        end_task(key, 1);
        recreate_special_folder(path);
      } else {
        end_task(key, 3);
        set_sync_error(path, 6, false);
      }
      return;
    case 405:
      end_task(key, 0);
      report_fault(3);
      return;
    case 413:
      end_task(key, 3);
      set_sync_error(path, 2, false);
      return;
    case 423:
      if (queue_fallback_task(key)) return;
      if (!delay_task(key, boost::posix_time::seconds(head ? 15 : 30), true, head ? 4 : 10)) {
        end_task(key, 2);
        set_sync_error(path, 16, false);
      } else if (!head) {
        reset_task_progress(key);
      }
      return;
    default:
      if (queue_fallback_task(key)) return;
      if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        end_task(key, 2);
        set_sync_error(path, 6, false);
      } else if (!head) {
        reset_task_progress(key);
      }
      return;
  }
}

}  // namespace sarvel::core::detail
