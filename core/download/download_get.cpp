// The whole-file GET of the download task: request, answer head and body into
// the partial file, with resumption, redirects and the body's size bound.
#include "core/digest/digest_match.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/download/download_pass.hpp"
#include "core/download/download_placing_hold.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_sink.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_message.hpp"
#include "core/http/url.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/errors.hpp"
#include "core/util/stream_buffers.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <ios>

namespace sarvel::core::detail {

// Empty unless someone sets it. When set, it is called on the pool thread just before the partial
// file is prepared, with the core mutex not held by that step.
boost::function<void()> get_answer_calls_hold;

// The state of one download attempt, shared by its handlers through a shared_ptr. It outlives
// redirects: the request, url and headers are replaced for each hop, while key, path, first_url
// and offset stay.
struct core_impl::get_exchange {
  std::string key;
  boost::filesystem::path path;
  boost::shared_ptr<request_context> request;
  // Filled by async_read_head while no handler runs, so it has to live in the exchange and not on
  // a stack.
  sarvel::core::http::http_headers response_headers;
  std::string first_url;
  std::string url;
  std::uint32_t redirects = 0;
  std::uint64_t offset = 0;  // the resume offset asked for; 0 without Range
  // Null until an answer is accepted. The body handlers test it before looking at its flags.
  boost::shared_ptr<download_pass> body;
};

namespace {

// The rest of the GET answer, with the mutex held and the partial file ready:
// the body goes into it through the chain.
void read_get_body(core_impl& core, const boost::shared_ptr<core_impl::get_exchange>& exchange,
                   const core_impl::download_task& t, std::uint64_t offset, const boost::filesystem::path& partial) {
  // References into the exchange are enough here, since the caller holds it for the whole call and
  // the body handler below keeps its own shared_ptr.
  const std::string& key = exchange->key;
  const boost::filesystem::path& path = exchange->path;
  const auto& headers = exchange->response_headers;
  // Made new for each body, so a refusal or write error left by an earlier one can't be taken for
  // this one's.
  exchange->body = boost::make_shared<core_impl::download_pass>();
  auto& chain = exchange->body->stream;
  download_get_guard guard;
  // The chain stores copies of the filters pushed into it. Sharing the flags through pointers lets
  // on_get_body see what a copy deep in the chain has set.
  guard.failed = exchange->body->refused;
  guard.error = exchange->body->write_error;
  // Every link passes large pieces on: the stream's default of 128 bytes per
  // filter made each body byte cross the chain in tiny pieces.
  const std::uint64_t total = t.size - offset;
  const std::streamsize link_buffer = chain_link_buffer(total, 0x10000);
  chain.push(guard, link_buffer);
  const auto encoding = headers.find("Content-Encoding");
  const bool gzip = encoding != headers.end() && boost::algorithm::iequals(encoding->second, "gzip");
  // Decompression comes before the progress and limit links, so both count bytes of the file
  // itself, not of the transfer. A small compressed answer that unpacks to more than the expected
  // size therefore still meets the limit.
  if (gzip) chain.push(boost::iostreams::gzip_decompressor(15, 4096), link_buffer);
  chain.push(progress_filter(core.strand.wrap(boost::bind(&core_impl::on_download_progress, core.shared_from_this(),
                                                          boost::placeholders::_1, total, offset, core_impl::now(),
                                                          path, gzip)),
                             boost::posix_time::milliseconds(300), core.worker_pool.get_io_service()),
             link_buffer);
  download_get_limit limit;
  // The remaining allowance is held by pointer for the same reason as the flags: the copy in the
  // chain and this object must share one count. It starts at the bytes still missing, for example
  // 600 for a 1000-byte file resumed at 400.
  limit.left = boost::make_shared<std::uint64_t>(total);
  limit.refused = exchange->body->refused;
  chain.push(limit, link_buffer);
  // The disk's free-space limit stops the write (core error 7), not the volume running full.
  chain.push(file_sink(partial, offset, core.worker_pool.get_io_service(), core.disk_space), link_buffer);
  // The chain is passed by reference and belongs to exchange->body. Binding the exchange into the
  // handler keeps it alive until the read has ended.
  exchange->request->stream->async_read_body(
      chain, core.strand.wrap(
                 boost::bind(&core_impl::on_get_body, core.shared_from_this(), boost::placeholders::_1, exchange)));
  // This covers the wait for the first bytes. After that on_download_progress sets the 30 seconds
  // anew at each report.
  core.arm_task_timeout(key, boost::posix_time::seconds(30));
}

// Second half of on_get_response, run on the strand once the pool has prepared the partial file.
// The mutex was free in between, so the task may have been stopped or replaced, and everything
// about it is looked up again here.
void on_get_partial_ready(const boost::shared_ptr<core_impl>& core,
                          const boost::shared_ptr<core_impl::get_exchange>& exchange,
                          const boost::weak_ptr<core_impl::task>& filed, std::uint64_t offset,
                          const boost::filesystem::path& partial) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  if (!step_goes_on_after_pool(*core, exchange->key, filed)) {
    // The body stays unread: the connection goes with it.
    core->release_request(exchange->request, true);
    core->log << "GET " << core_impl::quote(exchange->path) << " receive cancelled" << std::endl;
    return;
  }
  // The pointer found in on_get_response is not carried over the pool step, because the task could
  // be gone by now.
  const core_impl::download_task* t = core->find_download_task(exchange->key);
  if (!t) return;
  read_get_body(*core, exchange, *t, offset, partial);
}

}  // namespace

// Decides from the partial file how much to ask for, then sends the request. For a 1000-byte file,
// a partial of 400 bytes resumes at 400, one of 1000 bytes needs no request at all, and one of
// 1200 bytes is removed and the fetch starts at 0.
void core_impl::start_plain_get(const std::string& key, const boost::filesystem::path& path,
                                const boost::shared_ptr<request_context>& request,
                                const boost::optional<std::uint64_t>& partial_size) {
  download_task* t = find_download_task(key);
  if (!t) return;
  const std::string url = request_url(path, false);
  // No retry is tried here, because the same path would give the same empty URL again. Nothing was
  // sent, so the request is parked rather than dropped.
  if (url.empty()) {
    park_request(request, key);
    log << "GET " << quote(path) << " invalid UNICODE code point" << std::endl;
    end_task(key, 3);
    set_sync_error(path, 4, false);
    return;
  }
  auto exchange = boost::make_shared<get_exchange>();
  exchange->key = key;
  exchange->path = path;
  exchange->request = request;
  exchange->first_url = url;
  if (t->resume()) {
    const auto partial = download_partial_path(*t);
    boost::system::error_code error;
    // A size the caller already knows saves the look at the disk. In that case error stays clear,
    // and the comparisons below treat the size as valid.
    const std::uint64_t size = partial_size ? *partial_size : boost::filesystem::file_size(partial, error);
    if (!error && size == t->size) {
      begin_async(key, [] {});
      // The complete partial file takes the same route as a finished body, with no digest and no
      // pass. It is posted, not called, so it runs as its own step on the strand.
      strand.post(boost::bind(&core_impl::on_download_received, shared_from_this(), boost::system::error_code(),
                              key, path, boost::shared_ptr<digest>(), boost::shared_ptr<download_pass>(), request,
                              0u));
      return;
    }
    // If the size could not be read, offset keeps its 0 and the whole file is fetched. The offset
    // is thus either 0 or below t->size, which keeps the subtraction in read_get_body from
    // wrapping.
    if (!error && size < t->size) exchange->offset = size;
    if (!error && size > t->size) boost::filesystem::remove(partial, error);
  }
  send_download_get(exchange, url);
  log << "GET " << quote(path) << std::endl;
}

// Sends the first request and each redirected one. The caller must have put a request with a live
// stream into the exchange first.
void core_impl::send_download_get(const boost::shared_ptr<get_exchange>& exchange, const std::string& url) {
  sarvel::core::http::http_headers headers = download_get_headers(*this, exchange->first_url, exchange->redirects, url);
  // An open-ended range: an offset of 400 gives "bytes=400-". With offset 0 there is no Range at
  // all, so a 206 answer to it is turned down in on_get_response.
  if (exchange->offset != 0) headers.emplace("Range", "bytes=" + std::to_string(exchange->offset) + "-");
  exchange->url = url;
  // Headers of a redirect answer would otherwise mix with those of the next one, and an old
  // Location or Content-Range could be read as current.
  exchange->response_headers.clear();
  // A copy of its own, taken because a redirect replaces exchange->request. The cancel function
  // below then still acts on the stream this request was sent on.
  auto stream = exchange->request->stream;
  const auto self = shared_from_this();
  // Once the head is out the answer's head is read at once, off the core and its
  // mutex: a turn on the core only to start that read cost every file a post and a
  // hold. A failure goes to the request step; a task stopped meanwhile is seen by
  // the response step, and the stop's close fails the read at once.
  stream->async_request("GET", url, headers,
                        [self, exchange, stream](const boost::system::error_code& error) {
                          if (error)
                            return self->strand.post(
                                boost::bind(&core_impl::on_get_request, self, error, exchange));
                          stream->async_read_head(
                              exchange->response_headers,
                              self->strand.wrap(boost::bind(&core_impl::on_get_response, self,
                                                            boost::placeholders::_1, boost::placeholders::_2,
                                                            exchange)));
                        },
                        request_connection(), prepare_tls);
  begin_async_with_timeout(
      exchange->key, [stream] { stream->cancel(); }, boost::posix_time::seconds(30));
}

// Shared by the plain and the delta GET, with step as the log prefix. It returns true only when
// the task goes on and the request went out; otherwise it has dealt with the request and the task,
// and the caller just returns.
bool core_impl::download_request_sent(const boost::system::error_code& error, const char* step,
                                      const std::string& key, const boost::filesystem::path& path,
                                      const boost::shared_ptr<request_context>& request) {
  // Tested before the error, because stopping a task cancels the stream and that can surface as an
  // error too. A stopped task must not be retried or given a sync error.
  if (!continue_async(key)) {
    forget_request(request, key);
    log << step << " " << quote(path) << " request cancelled" << std::endl;
    return false;
  }
  if (!error) return true;
  forget_request(request, key);
  log << step << " " << quote(path) << " request" << error_log_text(error) << std::endl;
  // The path gets its sync error only when no further attempt is granted.
  if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
    end_task(key, 2);
    set_sync_error(path, 6, false);
  }
  return false;
}

// Swaps the caller's request for one to the new location and calls resend. request and redirects
// are references into the exchange, so resend already sees the new values.
void core_impl::follow_download_redirect(const char* step, const std::string& key, const boost::filesystem::path& path,
                                         const sarvel::core::http::http_headers& headers, long status, bool close,
                                         boost::shared_ptr<request_context>& request, std::uint32_t& redirects,
                                         const boost::function<void(const std::string&)>& resend) {
  const auto found = headers.find("Location");
  const bool has_location = found != headers.end();
  // Copied out of the headers, since resend clears the map that found points into, and the
  // location is still needed for the log afterwards.
  const std::string location = has_location ? found->second : std::string();
  // The old request is released before a new one is made. Its connection is also given up when the
  // redirect names no location.
  release_request(request, !has_location || close);
  if (has_location && redirects < download_redirect_limit) {
    // When a fallback task has been queued for this key, the redirect is not followed.
    if (queue_fallback_task(key)) return;
    request = new_request(location);
    if (!request->stream) {
      delay_task(key, boost::posix_time::seconds(5), false, 3);
      return;
    }
    // Raised before resend, because the send functions pass the count to download_get_headers. The
    // limit is tested first, so a loop of redirects ends in the failure branch below.
    ++redirects;
    resend(location);
    log << step << " " << quote(path) << " " << status << " Redirected to \"" << download_get_masked(location) << "\""
        << std::endl;
    return;
  }
  log << step << " " << quote(path) << " " << status << " Invalid redirection" << std::endl;
  if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
    end_task(key, 2);
    set_sync_error(path, 6, false);
  }
}

// Where send_download_get posts a failed request, so that the failure is handled on the strand and
// under the mutex.
void core_impl::on_get_request(const boost::system::error_code& error, const boost::shared_ptr<get_exchange>& exchange) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!download_request_sent(error, "GET", exchange->key, exchange->path, exchange->request)) return;
  exchange->request->stream->async_read_head(
      exchange->response_headers,
      strand.wrap(boost::bind(&core_impl::on_get_response, shared_from_this(), boost::placeholders::_1,
                              boost::placeholders::_2, exchange)));
}

// Sorts the answer into redirect, accepted body or failure. An accepted one continues in
// on_get_partial_ready after a step on the pool.
void core_impl::on_get_response(const boost::system::error_code& error, long status,
                                const boost::shared_ptr<get_exchange>& exchange) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const std::string& key = exchange->key;
  const boost::filesystem::path& path = exchange->path;
  const auto& headers = exchange->response_headers;
  // Done before the cancel test, so cookies of an answer to a stopped task are passed on as well.
  store_cookies(error, static_cast<std::int32_t>(status), headers);
  // A connection that failed, gave no status or was asked to close must not be used for another
  // request.
  const bool close = error || status == 0 || connection_close_requested(headers);
  if (!continue_async(key)) {
    release_request(exchange->request, close);
    log << "GET " << quote(path) << " response cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (status == 302 || status == 303) {
    // Capturing this without ownership is enough, since the function is called before
    // follow_download_redirect returns and is not kept.
    follow_download_redirect("GET", key, path, headers, status, close, exchange->request, exchange->redirects,
                             [this, exchange](const std::string& location) { send_download_get(exchange, location); });
    return;
  }
  bool accepted = !error && (status == 200 || status == 206);
  if (accepted && status == 206) {
    // Appended only where it continues the partial file, for this very content.
    const auto range = first_content_range(headers);
    // For a resume at 400 of a 1000-byte file only "bytes 400-999/1000" passes. Another start
    // would leave a gap or overlap, another total means other content, and an earlier end would
    // leave the file short.
    accepted = exchange->offset != 0 && range && range->first == exchange->offset && range->total == t->size &&
               range->last + 1 == t->size;
    if (!accepted) log << "GET " << quote(path) << " 206 with another range" << std::endl;
  }
  if (!accepted) {
    // A turned-down 206 still has its body on the wire, so that connection is closed instead of
    // being handed to the next request.
    release_request(exchange->request, close || status == 206);
    if (status == 404) {
      // A 404 is retried like other failures. The problem is reported, and the task ended with 0,
      // only after delay_task has refused.
      if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        log << "GET " << quote(path) << " " << http_status_text(404) << std::endl;
      } else {
        report_download_problem(0, path, *t, boost::shared_ptr<digest>());
        end_task(key, 0);
      }
      return;
    }
    if (status > 0 && status != 206)
      log << "GET " << quote(path) << " " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
    else if (error)
      log << "GET " << quote(path) << " response" << error_log_text(error) << std::endl;
    else if (status == 0)
      log << "GET " << quote(path) << " no response" << std::endl;
    // A 206 with the wrong range skips the fallback and goes straight to the delayed retry.
    if (status != 206 && queue_fallback_task(key)) return;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  // A 200 carries the whole file: the partial file starts again from 0.
  const std::uint64_t offset = status == 206 ? exchange->offset : 0;
  // Taken from the task while the mutex is held, as t must not be used in the pool step.
  const auto partial = download_partial_path(*t);
  // The partial file's folder and its emptying run on the pool, off the mutex;
  // the body is read once they are done.
  const boost::weak_ptr<task> filed = find_task(key);
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  // Copied here so that the pool step works on its own copy of the hook.
  const boost::function<void()> hold = get_answer_calls_hold;
  const auto self = shared_from_this();
  // Everything the pool step needs is captured by value, sync_folder included, because it runs
  // without the mutex. The lambda is mutable so that it can reset work.
  worker_pool.get_io_service().post([self, exchange, filed, offset, partial, root = sync_folder, work, hold]() mutable {
    if (hold) hold();
    ensure_local_directory(partial.parent_path(), root);
    boost::system::error_code ignored;
    // The file is cut to 0 only for a body that starts at 0, so no tail of a longer old partial
    // survives behind the new data. On a resume the held bytes stay. The existence test skips the
    // call for a first download.
    if (offset == 0 && boost::filesystem::exists(partial, ignored)) boost::filesystem::resize_file(partial, 0, ignored);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post(boost::bind(&on_get_partial_ready, self, exchange, filed, offset, partial));
  });
}

// Runs on the strand for each report of the progress filter. count covers this answer only, and
// base is the resume offset, so their sum is the position in the file.
void core_impl::on_download_progress(std::uint64_t count, std::uint64_t total, std::uint64_t base, time_point start,
                                     const boost::filesystem::path& path, bool gzip) {
  const duration elapsed = now() - start;
  const std::uint64_t done = count + base;
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Looked up by path at each report, because the task may have ended since the chain was built.
  // Then only the log line is written.
  const std::string key = find_task_key(path, download_task::kind_tag());
  if (download_task* t = key.empty() ? nullptr : find_download_task(key)) {
    // A new attempt that starts below what was already recorded adds nothing to the meter until it
    // passes that point, so the same bytes are not metered twice.
    if (t->done() < done) {
      // For a resume at 400, the first report of 50 gives done 450 and a delta of 450. The 400
      // held bytes are then taken off, leaving 50. A later report of 80 against a recorded 450
      // gives 30.
      std::uint64_t delta = done - t->done();
      // Bytes the partial file already held do not count as transferred.
      if (t->done() == 0) delta = delta > base ? delta - base : 0;
      // A new attempt counts its time from its own start.
      record_transfer_bytes(download_meter, delta, elapsed >= t->elapsed() ? elapsed - t->elapsed() : elapsed);
    }
    // The progress link sits before the limit, so count can pass total when the body is too long.
    // The test keeps the unsigned remainder at 0 instead of wrapping.
    t->update(key, done, count < total ? total - count : 0, elapsed);
    // A download that keeps making progress does not time out, and failures count anew.
    if (t->is_running() && t->current_timer()) arm_task_timeout(key, boost::posix_time::seconds(30));
    // Three failures spread over a long download that moves forward between them are therefore not
    // added together.
    t->reset_attempts();
  }
  log << "GET " << quote(path) << " " << count << " / " << total << (gzip && count == 0 ? " (gzip)" : "")
      << std::endl;
}

// The read itself can succeed while a link of the chain refused the data, so the shared flags and
// the stream's state are checked as well. A stored write error is preferred to invalid_error, as
// it tells the later step the actual cause, such as the free-space limit.
void core_impl::on_get_body(const boost::system::error_code& error, const boost::shared_ptr<get_exchange>& exchange) {
  boost::system::error_code result = error;
  // A body the chain refused (too long, not gzip) is a failed fetch, never a complete one.
  if (!result && exchange->body && (*exchange->body->refused || !exchange->body->stream))
    result = *exchange->body->write_error ? *exchange->body->write_error : invalid_error();
  on_download_received(result, exchange->key, exchange->path, boost::shared_ptr<digest>(), exchange->body,
                       exchange->request, 0);
}

}  // namespace sarvel::core::detail

// ---- The ranged GET of a delta: the same exchange, asking only for the pieces
// the local data lacks.

namespace sarvel::core::detail {

// Derives from get_exchange so that on_get_response can take over the same object when the service
// answers with the whole file.
struct core_impl::delta_exchange : core_impl::get_exchange {
  boost::shared_ptr<digest> cloud;
  boost::shared_ptr<digest_patch> plan;
  // Filled while the body is read and compared with plan at the end, to learn whether each piece
  // asked for arrived.
  boost::shared_ptr<delta_delivery> delivered;
};

// Called by send_delta_get once the plan is known to lack something and its Range value fits. The
// exchange's offset is left at 0, so a whole-file answer is written from the start.
void core_impl::start_delta_get(const std::string& key, const boost::filesystem::path& path,
                                const boost::shared_ptr<digest>& cloud, const boost::shared_ptr<digest_patch>& plan,
                                const boost::shared_ptr<request_context>& request) {
  const std::string url = request_url(path, false);
  if (url.empty()) {
    park_request(request, key);
    log << "GET delta " << quote(path) << " invalid UNICODE code point" << std::endl;
    end_task(key, 3);
    set_sync_error(path, 4, false);
    return;
  }
  auto exchange = boost::make_shared<delta_exchange>();
  exchange->key = key;
  exchange->path = path;
  exchange->request = request;
  exchange->first_url = url;
  exchange->cloud = cloud;
  exchange->plan = plan;
  send_delta_request(exchange, url);
  log << "GET delta " << quote(path) << std::endl;
}

void core_impl::send_delta_request(const boost::shared_ptr<delta_exchange>& exchange, const std::string& url) {
  sarvel::core::http::http_headers headers = download_get_headers(*this, exchange->first_url, exchange->redirects, url);
  // Built again from the unchanged plan at each send, so a redirected request asks for the same
  // pieces.
  headers.emplace("Range", delta_range_header(*exchange->plan));
  exchange->url = url;
  exchange->response_headers.clear();
  auto stream = exchange->request->stream;
  // Unlike the plain GET, the completion comes back over the strand, and on_get_delta_request
  // starts reading the head.
  stream->async_request("GET", url, headers,
                        strand.wrap(boost::bind(&core_impl::on_get_delta_request, shared_from_this(),
                                                boost::placeholders::_1, exchange)),
                        request_connection(), prepare_tls);
  begin_async_with_timeout(
      exchange->key, [stream] { stream->cancel(); }, boost::posix_time::seconds(30));
}

void core_impl::on_get_delta_request(const boost::system::error_code& error,
                                     const boost::shared_ptr<delta_exchange>& exchange) {
  // The mutex is recursive, which lets on_get_response lock it again when a 200 is handed over.
  // That hand-over comes before the cookies and continue_async because on_get_response does both
  // itself, and they must not run twice.
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!download_request_sent(error, "GET delta", exchange->key, exchange->path, exchange->request)) return;
  exchange->request->stream->async_read_head(
      exchange->response_headers,
      strand.wrap(boost::bind(&core_impl::on_get_delta_response, shared_from_this(), boost::placeholders::_1,
                              boost::placeholders::_2, exchange)));
}

void core_impl::on_get_delta_response(const boost::system::error_code& error, long status,
                                      const boost::shared_ptr<delta_exchange>& exchange) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Range ignored: the whole file came, and is taken as the whole-file GET takes it.
  if (!error && status == 200) return on_get_response(error, status, exchange);
  const std::string& key = exchange->key;
  const boost::filesystem::path& path = exchange->path;
  const auto& headers = exchange->response_headers;
  store_cookies(error, static_cast<std::int32_t>(status), headers);
  const bool close = error || status == 0 || connection_close_requested(headers);
  if (!continue_async(key)) {
    release_request(exchange->request, close);
    log << "GET delta " << quote(path) << " response cancelled " << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (status == 302 || status == 303) {
    // As in the plain GET, but resending through send_delta_request keeps the Range on the new
    // request.
    follow_download_redirect("GET delta", key, path, headers, status, close, exchange->request, exchange->redirects,
                             [this, exchange](const std::string& location) { send_delta_request(exchange, location); });
    return;
  }
  // Only a 206 is left as a usable answer here, since 200 and the redirects have already returned.
  // Unlike the plain GET, no fallback task is queued.
  if (error || status != 206) {
    release_request(exchange->request, close);
    if (status == 404) {
      if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        log << "GET delta " << quote(path) << " " << http_status_text(404) << std::endl;
      } else {
        log << "GET delta " << quote(path) << " " << http_status_text(404) << std::endl;
        report_download_problem(0, path, *t, boost::shared_ptr<digest>());
        end_task(key, 0);
      }
      return;
    }
    if (status > 0)
      log << "GET delta " << quote(path) << " " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
    else
      log << "GET delta " << quote(path) << " response" << error_log_text(error) << std::endl;
    // The next attempt can start from whatever is in the partial file by then.
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  // Created only now, so body is null on all the failure paths above.
  exchange->body = boost::make_shared<core_impl::download_pass>();
  exchange->delivered = boost::make_shared<delta_delivery>();
  // The answer's headers are needed to build the chain, so this has to follow the head and come
  // before the body is read.
  push_delta_body(*exchange->body, headers, *t, exchange->delivered);
  exchange->request->stream->async_read_body(
      exchange->body->stream,
      strand.wrap(boost::bind(&core_impl::on_get_delta_body, shared_from_this(), boost::placeholders::_1, exchange)));
  arm_task_timeout(key, boost::posix_time::seconds(30));
}

void core_impl::on_get_delta_body(const boost::system::error_code& error,
                                  const boost::shared_ptr<delta_exchange>& exchange) {
  boost::system::error_code result = error;
  // The same test as in on_get_body: a clean read does not prove that the chain took the data.
  if (!result && exchange->body && (*exchange->body->refused || !exchange->body->stream)) result = invalid_error();
  if (!result && exchange->body) {
    // The sinks have written all they took once the chain is closed.
    bool failed = false;
    // Closing flushes what the links still hold, so the delivered record is complete only after
    // it. Both the returned error and the failed flag have to be clear.
    result = exchange->body->close(failed);
    if (!result && failed) result = invalid_error();
    // An answer that left pieces out is a failed fetch, not other content: the
    // next attempt indexes the partial file and asks only for what is missing.
    if (!result && !delta_delivered_all(*exchange->delivered, *exchange->plan)) {
      // Locked just for the log line; the mutex is free again before on_download_received is
      // called.
      boost::recursive_mutex::scoped_lock lock(mutex);
      log << "GET delta " << quote(exchange->path) << " answer without every range asked" << std::endl;
      result = invalid_error();
    }
  }
  // Success and failure both end here. The cloud digest goes along, where the plain GET passes an
  // empty one.
  on_download_received(result, exchange->key, exchange->path, exchange->cloud, exchange->body, exchange->request, 0);
}

}  // namespace sarvel::core::detail
