// The PUT body of an upload: the stream chain, its progress, the marker file
// of an interrupted upload, and the end of the body write.
#include "core/digest/delta_upload.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/digest/digest.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_source.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_message.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/upload/upload_body_source.hpp"
#include "core/upload/upload_gzip_compressor.hpp"
#include "core/upload/upload_source_reads.hpp"
#include "core/upload/upload_values.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/device/null.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <windows.h>

namespace sarvel::core::detail {

namespace {

typedef boost::iostreams::filtering_istream upload_body_stream;

HANDLE create_new_marker(const boost::filesystem::path& marker) {
  return CreateFileW(marker.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Created once and left empty; an existing marker stays as it is. The folders
// are made only when the marker's own creation finds one missing: asking for
// them first opened the folder for every marker, two calls into Wine's server.
void create_upload_marker_file(const boost::filesystem::path& marker) {
  HANDLE file = create_new_marker(marker);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    boost::system::error_code ignored;
    boost::filesystem::create_directories(marker.parent_path(), ignored);
    file = create_new_marker(marker);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

struct put_body_ahead {
  boost::filesystem::path file;  // the shadow the body reads
  boost::shared_ptr<const block_digest> digest;
  std::uint64_t offset = 0;
  boost::filesystem::path marker;  // empty: the body sends no bytes
  boost::shared_ptr<file_source> source;  // null: the file did not open
};

boost::shared_ptr<put_body_ahead> plan_put_body_ahead(core_impl& core, const core_impl::upload_task& task,
                                                      const core_impl::upload_stream_params& params) {
  // A patch and an empty body have no file of their own to open.
  if (params.patch || is_null_digest(task.md5) || task.local_item.size() == 0) return {};
  const auto ahead = boost::make_shared<put_body_ahead>();
  ahead->file = core.tmp_path(core_impl::shadow_name(task.local_item.record.id));
  ahead->digest = task.digest_value;
  ahead->offset = params.offset;
  if (params.offset < task.local_item.size()) ahead->marker = core.upload_marker_path(task.sha256);
  return ahead;
}

void make_put_body_ahead(core_impl& core, put_body_ahead& ahead) {
  try {
    ahead.source = boost::make_shared<file_source>(ahead.file, ahead.digest, ahead.offset,
                                                   core.worker_pool.get_io_service());
  } catch (const std::exception&) {
    return;  // the step opens it again and reports what it finds
  }
  // The marker goes down before the first bytes, as the step would make it.
  if (!ahead.marker.empty()) create_upload_marker_file(ahead.marker);
}

void core_impl::send_put_body(const std::string& key, const boost::filesystem::path& path,
                              const upload_stream_params& params, const boost::shared_ptr<request_context>& request) {
  send_put_body_with(*this, key, path, params, request, boost::shared_ptr<put_body_ahead>());
}

void send_put_body_with(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                        const core_impl::upload_stream_params& params,
                        const boost::shared_ptr<core_impl::request_context>& request,
                        const boost::shared_ptr<put_body_ahead>& ahead) {
  const auto task = core.find_upload_task(key);
  if (!task) {
    core.forget_request(request, key);
    core.end_task(key, 0);
    return;
  }
  // The body is read from the shadow copy, so a rename or replacement of the
  // local file during the upload keeps the content the digest describes.
  const boost::filesystem::path file = core.make_shadow(core.local_path(path), key, task->local_item.record);
  if (file.empty()) {
    core.release_shadow(key);
    core.forget_request(request, key);
    core.end_task(key, 0);
    return;
  }
  const core_impl::time_point start = core.now();
  const bool empty = is_null_digest(task->md5) || task->local_item.size() == 0;
  const std::uint64_t whole = params.patch ? patch_size(*params.patch) : (empty ? 0 : task->local_item.size());
  const std::uint64_t total = whole - std::min(whole, params.offset);
  // What was opened ahead serves when it is the file, the digest and the offset this body reads.
  const bool taken = ahead && ahead->source && !params.patch && !empty && ahead->file == file &&
                     ahead->digest == task->digest_value && ahead->offset == params.offset;
  auto body = boost::make_shared<upload_body_stream>();
  try {
    if (params.gzip) {
      body->push(sarvel::core::http::http_chunked_filter(16384));
      body->push(make_upload_gzip_compressor());
    }
    body->push(progress_filter(core.strand.wrap(boost::bind(&core_impl::on_put_progress, core.shared_from_this(),
                                                            boost::placeholders::_1, total, params.offset, start, key,
                                                            path)),
                               boost::posix_time::milliseconds(300), core.io));
    // Every block read is checked against the content's digest (42 when the
    // file no longer holds it). The reads complete on the worker pool while
    // the request pulls the body, one buffer ahead of it; the file is opened
    // with delete sharing, so renaming the local file does not fail meanwhile.
    boost::asio::io_context& reads = core.worker_pool.get_io_service();
    if (params.patch)
      body->push(
          guard_upload_length(patch_source(file, params.patch, task->digest_value, params.offset, reads), total));
    else if (empty)
      body->push(boost::iostreams::null_source());
    else if (taken)
      body->push(guard_upload_length(*ahead->source, total));
    else
      body->push(guard_upload_length(file_source(file, task->digest_value, params.offset, reads), total));
  } catch (const std::exception&) {
    // The file is gone or unreadable: the change reaches the core through monitoring.
    core.forget_request(request, key);
    core.release_shadow(key);
    core.log << "PUT " << core_impl::quote(path) << " body send" << error_log_text(upload_content_changed_error())
             << std::endl;
    core.end_task(key, 0);
    return;
  }
  // The marker goes down before the first bytes: a body cut before the first
  // progress report must still be resumable.
  if (total != 0 && !(taken && !ahead->marker.empty())) core.create_upload_marker(task->sha256);
  request->stream->async_write_body(
      *body, core.strand.wrap(boost::bind(&core_impl::on_put_body_sent, core.shared_from_this(),
                                          boost::placeholders::_1, key, path, static_cast<bool>(params.patch),
                                          boost::shared_ptr<std::istream>(body), request)));
  core.end_pending_tasks(path);
  task->flag1 = true;  // body in flight
}

void core_impl::on_put_progress(std::uint64_t read, std::uint64_t total, std::uint64_t offset, time_point start,
                                const std::string& key, const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto task = find_upload_task(key);
  // A report still queued when the attempt failed must not count bytes for the
  // next one, nor one queued when the final answer came (its progress is
  // released then) make the marker again.
  if (!task || task->is_delayed() || !task->registered()) return;
  const std::uint64_t position = read + offset;
  const duration elapsed = now() - start;
  if (task->done() < position) {
    std::uint64_t moved = position - task->done();
    if (task->done() == 0) {
      // Bytes the server held before this attempt did not move now.
      moved -= offset;
      if (moved != 0) create_upload_marker(task->sha256);
    }
    // A new attempt counts its time from its own start.
    record_transfer_bytes(upload_meter, moved, elapsed >= task->elapsed() ? elapsed - task->elapsed() : elapsed);
  }
  task->update(key, position, read < total ? total - read : 0, elapsed);
  task->reset_attempts();
  log << "PUT " << quote(path) << " " << read << " / " << total << std::endl;
  if (task->is_running() && task->current_timer()) arm_task_timeout(key, boost::posix_time::minutes(1));
  if (read == total) {
    task->flag2 = true;  // body complete
    // A cloud version with this content at the path is our own, whatever the answer.
    trinity_index->add_confirmed_upload(path, task->sha256);
  }
}

void core_impl::create_upload_marker(const sha256_hash& sha256) {
  create_upload_marker_file(upload_marker_path(sha256));
}

void core_impl::on_put_body_sent(const boost::system::error_code& error, const std::string& key,
                                 const boost::filesystem::path& path, bool delta,
                                 const boost::shared_ptr<std::istream>& body,
                                 const boost::shared_ptr<request_context>& request) {
  if (body) {
    try {
      static_cast<upload_body_stream&>(*body).reset();
    } catch (const boost::system::system_error& thrown) {
      return on_put_body_sent(thrown.code(), key, path, delta, boost::shared_ptr<std::istream>(), request);
    } catch (...) {
    }
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  release_shadow(key);
  if (!continue_async(key)) {
    forget_request(request, key);
    log << "PUT " << quote(path) << " body send cancelled" << std::endl;
    return;
  }
  if (error) {
    forget_request(request, key);
    log << "PUT " << quote(path) << " body send" << error_log_text(error) << std::endl;
    if (error == upload_content_changed_error()) {
      // The file changed under the upload: no attempt counted; its new state is read again.
      end_task(key, 0);
      update_local_status(path, true, false, false);
    } else if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    } else {
      reset_task_progress(key);
    }
    return;
  }
  const auto response = boost::make_shared<sarvel::core::http::http_headers>();
  request->stream->async_read_head(
      *response, strand.wrap(boost::bind(&core_impl::on_put_final_response, shared_from_this(), boost::placeholders::_1,
                                         boost::placeholders::_2, key, path, delta, request, response)));
  if (const auto task = find_upload_task(key)) {
    arm_task_timeout(key, boost::posix_time::seconds(static_cast<long>(upload_final_answer_seconds(task->local_item.size()))));
    queue_pending_task(path, key, pending_entry::content(task->sha256));
    task->flag1 = false;
  }
  log << "PUT " << quote(path) << " receiving response" << std::endl;
  schedule();
}

}  // namespace sarvel::core::detail
