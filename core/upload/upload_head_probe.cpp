// The HEAD probe of an interrupted upload: its identity headers and the
// reading of the bytes held.
#include "core/upload/upload_values.hpp"

#include "core/digest/delta_upload.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <limits>

namespace sarvel::core::detail {

// Asks the server with a HEAD how much of an interrupted upload it holds, then goes on with a PUT,
// tries again later or ends the task. send_upload_head sends the identity headers,
// on_upload_head_sent reads the head of the answer, and on_upload_head_response picks the outcome
// by status; only 200 and 404 can lead on to send_put_head. Whether the probe spoke of a delta
// body is settled once, when sending, and carried along, because the held bytes count in that
// body's terms. Both completions run through the strand, lock the mutex and ask continue_async
// before they touch the task.
void add_head_probe_headers(http::http_headers& headers, const md5_hash& md5, const sha256_hash& sha256,
                            std::uint64_t size, const upload_delta_base& base, bool delta_prepared) {
  // A delta probe names the base version in ETag and Size and the new content in Quorin-Diff. A
  // base without a prepared delta falls through to the headers of the whole file.
  if (base.is_set && delta_prepared) {
    headers.emplace("ETag", base.md5.to_hex());
    headers.emplace("Size", std::to_string(base.size));
    headers.emplace("Quorin-Diff", md5.to_hex());
    return;
  }
  headers.emplace("ETag", md5.to_hex());
  headers.emplace("Size", std::to_string(size));
  headers.emplace("Sha256", sha256.to_hex());
}

// Takes digits only: a sign, a blank or an empty text gives none, while leading zeros are allowed,
// so "007" is 7.
boost::optional<std::uint64_t> parse_held_bytes(const std::string& text) {
  if (text.empty()) return boost::none;
  std::uint64_t value = 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return boost::none;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, so the value never wraps. With 1844674407370955161 read so
    // far, a next digit 5 meets the bound exactly and gives the 64-bit maximum; a 6 lowers the
    // bound by one and the text is refused.
    if (value > (max - digit) / 10) return boost::none;
    value = value * 10 + digit;
  }
  return value;
}

// An offset counts only in the body form it was measured in: 5000 bytes held of a delta stream
// give a plain body no starting point, so it begins at 0.
std::uint64_t resume_offset_for(const upload_resume& found, bool delta_body) {
  return found.delta == delta_body ? found.offset : 0;
}

void core_impl::send_upload_head(const std::string& key, const boost::filesystem::path& path,
                                 const boost::shared_ptr<request_context>& request) {
  const auto task = find_upload_task(key);
  if (!task) {
    forget_request(request, key);
    return;
  }
  sarvel::core::http::http_headers headers;
  const bool delta = task->delta_base.is_set && find_digest_delta(task->delta_base.sha256, task->sha256);
  add_head_probe_headers(headers, task->md5, task->sha256, task->local_item.size(), task->delta_base, delta);
  add_request_headers(headers, false);
  auto stream = request->stream;
  stream->async_request("HEAD", request->url, headers,
                        strand.wrap(boost::bind(&core_impl::on_upload_head_sent, shared_from_this(),
                                                boost::placeholders::_1, key, path, request, delta)),
                        request_connection(), prepare_tls);
  // The canceller holds its own copy of the stream pointer, so it does not depend on the request
  // still having it when the 30 seconds run out.
  begin_async_with_timeout(key, [stream] { stream->cancel(); }, boost::posix_time::seconds(30));
  log << "HEAD " << quote(path) << std::endl;
}

void core_impl::on_upload_head_sent(const boost::system::error_code& error, const std::string& key,
                                    const boost::filesystem::path& path,
                                    const boost::shared_ptr<request_context>& request, bool delta) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    forget_request(request, key);
    log << "HEAD " << quote(path) << " cancelled" << std::endl;
    return;
  }
  // No pending entry has been queued by this probe yet, so the retry is not made to depend on one,
  // unlike a failure in on_upload_head_response.
  if (error) {
    forget_request(request, key);
    log << "HEAD " << quote(path) << " request" << error_log_text(error) << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  const auto response = boost::make_shared<sarvel::core::http::http_headers>();
  // The header map is bound as a shared pointer because the read fills it after this call has
  // returned. The pending entry is queued once the read has begun; the strand and the mutex held
  // here keep the completion from looking for it too early.
  request->stream->async_read_head(
      *response, strand.wrap(boost::bind(&core_impl::on_upload_head_response, shared_from_this(),
                                         boost::placeholders::_1, boost::placeholders::_2, key, path, response,
                                         request, delta)));
  // A lost answer leaves open whether the server made the file from held content.
  if (const auto task = find_upload_task(key)) queue_pending_task(path, key, pending_entry::content(task->sha256));
}

void core_impl::on_upload_head_response(const boost::system::error_code& error, long status, const std::string& key,
                                        const boost::filesystem::path& path, const shared_headers& response,
                                        const boost::shared_ptr<request_context>& request, bool delta) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Cookies and the close wish are taken before the cancel test, so even an answer to a cancelled
  // task updates the cookies and decides what becomes of its connection.
  store_cookies(error, static_cast<std::int32_t>(status), *response);
  const bool close = connection_close_requested(*response);
  if (!continue_async(key)) {
    release_request(request, error || status == 0 || close);
    log << "HEAD " << quote(path) << " cancelled" << std::endl;
    return;
  }
  if (error || status == 0) {
    forget_request(request, key);
    if (error)
      log << "HEAD " << quote(path) << " response" << error_log_text(error) << std::endl;
    else
      log << "HEAD " << quote(path) << " no response" << std::endl;
    const auto task = find_upload_task(key);
    // The entry queued in on_upload_head_sent is looked up by content hash. If it is gone, the
    // upload has been settled another way and the task ends without a retry.
    if (!task || !trinity_index->has_pending_key(path, pending_entry::content(task->sha256))) {
      end_task(key, 0);
      return;
    }
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  const auto task = find_upload_task(key);
  // The switch below dereferences the task without a test of its own, so it relies on this call
  // answering false for a null task.
  if (!upload_source_unchanged(task.get(), "HEAD", path, "")) {
    release_request(request, close);
    end_task(key, 0);
    return;
  }
  const std::string status_text = http_status_text(static_cast<std::int32_t>(status));
  // The offset is set only by a 200 with a usable length; a 404 or a 200 without one goes on with
  // the offset as constructed.
  upload_resume resume;
  resume.delta = delta;
  switch (status) {
    case 200: {
      const auto length = response->find("Content-Length");
      // A value that is not a plain 64-bit number counts as absent.
      const boost::optional<std::uint64_t> parsed =
          length == response->end() ? boost::none : parse_held_bytes(length->second);
      const bool found = parsed.has_value();
      const std::uint64_t held = parsed.value_or(0);
      // Bytes of the delta stream are measured against its own length, not the file's.
      std::uint64_t whole = task->local_item.size();
      if (delta) {
        const digest_delta* prepared = find_digest_delta(task->delta_base.sha256, task->sha256);
        // The delta may have gone since the request was sent. With no length to compare against,
        // the maximum keeps an ordinary count from looking complete.
        whole = prepared ? patch_size(*prepared->diff) : std::numeric_limits<std::uint64_t>::max();
      }
      // With 1000 of 1000 bytes held, a PUT would have nothing left to send and no valid range to
      // name, so the probe is repeated instead, under its own limit upload_stuck_attempts.
      if (found && held >= whole) {
        release_request(request, false);
        log << "HEAD " << quote(path) << " " << status << " Uploader stuck" << std::endl;
        if (!delay_task(key, boost::posix_time::seconds(5), true, upload_stuck_attempts)) {
          end_task(key, 2);
          set_sync_error(path, 6, false);
        }
        return;
      }
      if (found) {
        log << "HEAD " << quote(path) << " " << status << " " << held << " bytes found" << std::endl;
        resume.offset = held;
      }
      break;
    }
    case 201:
      release_request(request, close);
      log << "HEAD " << quote(path) << " " << status << " Hardlink OK" << std::endl;
      // No body went out to move the progress, so the remaining bytes are added to those done; a
      // PUT's final 200 or 201 passes done alone.
      task->release(task->done() + task->remaining(), 0);
      end_task(key, 0);
      drain_after_upload(path);
      return;
    case 403:
      release_request(request, close);
      log << "HEAD " << quote(path) << " " << status_text << std::endl;
      end_pending_tasks(path);
      // Ended first: the resolution's interrupt of a running upload would wait
      // for a completion that never comes.
      end_task(key, 3);
      // The index knows a cloud version at the path: the two versions are a conflict.
      if (const auto entry = trinity_index->store.find(path);
          entry != trinity_index->store.end() && !entry->second.remote.is_null()) {
        resolve_conflict(path, true);
        return;
      }
      set_sync_error(path, 5, false);
      report_fault(1);
      return;
    case 404: {
      log << "HEAD " << quote(path) << " " << status_text << std::endl;
      boost::system::error_code ignored;
      // Nothing is held for this content any more, so its local marker goes too. A marker that is
      // already missing is no error, and the upload goes on to the PUT.
      boost::filesystem::remove(upload_marker_path(task->sha256), ignored);
      break;
    }
    case 405:
      release_request(request, close);
      log << "HEAD " << quote(path) << " " << status_text << std::endl;
      end_pending_tasks(path);
      end_task(key, 0);
      report_fault(3);
      return;
    case 409:
    case 507:
      // The request is handed over unreleased: on_upload_error_body needs its connection for the
      // body and lets go of it afterwards.
      return read_upload_error_body("HEAD", status, key, path, request, status == 507 && close);
    case 413:
      release_request(request, close);
      log << "HEAD " << quote(path) << " " << status_text << std::endl;
      end_pending_tasks(path);
      end_task(key, 3);
      set_sync_error(path, 2, false);
      return;
    default:
      release_request(request, close);
      log << "HEAD " << quote(path) << " " << status_text << std::endl;
      end_pending_tasks(path);
      // The fallback is tried before the delay; once it takes the task, neither a retry nor a sync
      // error may follow.
      if (queue_fallback_task(key)) return;
      if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        end_task(key, 2);
        set_sync_error(path, 6, false);
      }
      return;
  }
  boost::shared_ptr<request_context> next = request;
  if (!close) {
    // A HEAD's answer ends with its head: the kept-alive connection is ready for the PUT.
    if (request->stream->request()) request->stream->request()->mark_reusable();
  } else {
    // The server wants this connection closed, so the PUT gets a new request to the same URL, and
    // the old one is dropped first.
    forget_request(request, key);
    next = new_request(request->url);
    // A request can come back without a stream; nothing can be sent on it, so the task waits 5
    // seconds instead of going on to the PUT.
    if (!next->stream) {
      forget_request(next, key);
      delay_task(key, boost::posix_time::seconds(5), false, 0);
      return;
    }
  }
  send_put_head(key, path, resume, next, true);
}

}  // namespace sarvel::core::detail
