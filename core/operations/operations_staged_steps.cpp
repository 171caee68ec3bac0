// The steps every WebDAV exchange of a core task shares: request, body,
// answer head and answer body, each checking for cancellation first, with the
// network-failure retry and the disposal of the connection.
#include "core/operations/staged_exchange.hpp"

#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/limited_text_sink.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

namespace {

// Carries one WebDAV exchange from request to answer as a chain of asynchronous steps. The request
// is followed by the body if there is one, then by the answer head, and the on_head handler
// decides whether the answer body is read or the connection released. Every completion runs on the
// strand, takes the mutex and asks continue_async before acting on the result. The exchange is
// held by the bound callbacks, so its headers, body and sink outlive the operations using them.
// Failures meet in staged_failure_step, which calls the task's own handler or retries.
const char* staged_stage_text(staged_stage stage, const core_impl::staged_exchange& x) {
  switch (stage) {
    case staged_stage::request: return " request";
    case staged_stage::body_send: return " body send";
    case staged_stage::response: return " response";
    case staged_stage::receive: return x.receive_text.c_str();
  }
  return "";
}

}  // namespace

// Returns null when there is no stream, so callers must check. Before sending, the caller has to
// set on_head, and on_body too if it will read the answer body: both are called unchecked, while
// on_sent, on_failure and on_exhausted may stay empty.
boost::shared_ptr<core_impl::staged_exchange> core_impl::new_staged_exchange(const std::string& key,
                                                                             const boost::filesystem::path& path,
                                                                             const std::string& line) {
  auto request = new_request(webdav_base);
  if (!request->stream) {
    // Offline or stopping: the task stays filed and runs again later.
    forget_request(request, key);
    return boost::shared_ptr<staged_exchange>();
  }
  auto x = boost::make_shared<staged_exchange>();
  x->key = key;
  x->path = path;
  x->line = line;
  x->request = request;
  add_request_headers(x->headers, false);
  return x;
}

// Call this before send_staged: the headers are handed to body_from_text and sent with the
// request, and the presence of x->body decides whether a body step follows.
void core_impl::set_staged_body(const boost::shared_ptr<staged_exchange>& x, const std::string& text) {
  const std::vector<char> body = body_from_text(text, x->headers);
  x->body = std::make_shared<std::istringstream>(std::string(body.begin(), body.end()));
}

void core_impl::send_staged(const boost::shared_ptr<staged_exchange>& x, const std::string& method,
                            const std::string& url, const duration& timeout) {
  auto stream = x->request->stream;
  stream->async_request(method, url, x->headers,
                        strand.wrap(boost::bind(&core_impl::on_staged_request, shared_from_this(),
                                                boost::placeholders::_1, x)),
                        request_connection(), prepare_tls);
  // The timeout callback keeps its own copy of the stream, so it does not depend on what
  // x->request holds by then.
  begin_async_with_timeout(
      x->key, [stream] { stream->cancel(); }, timeout);
}

void core_impl::on_staged_request(const boost::system::error_code& error, const boost::shared_ptr<staged_exchange>& x) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Cancellation is tested before the error. A cancelled stream may also report an error, and
  // treating that as a failure would schedule a retry for a task that is over.
  if (!continue_async(x->key)) {
    forget_request(x->request, x->key);
    log << x->line << " request cancelled" << std::endl;
    return;
  }
  if (error) return staged_failed(x, staged_stage::request, error);
  if (x->body) {
    x->request->stream->async_write_body(
        *x->body, strand.wrap(boost::bind(&core_impl::on_staged_body_sent, shared_from_this(),
                                          boost::placeholders::_1, x)));
  } else {
    read_staged_head(x);
  }
  // The next step has already been started, but its completion cannot overtake this call, since it
  // needs the same strand and mutex. For an exchange with a body, on_sent therefore runs while the
  // body is still being written.
  if (x->on_sent) (this->*(x->on_sent))(x);
}

void core_impl::on_staged_body_sent(const boost::system::error_code& error,
                                    const boost::shared_ptr<staged_exchange>& x) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(x->key)) {
    forget_request(x->request, x->key);
    log << x->line << " body send cancelled" << std::endl;
    return;
  }
  if (error) return staged_failed(x, staged_stage::body_send, error);
  read_staged_head(x);
}

void core_impl::read_staged_head(const boost::shared_ptr<staged_exchange>& x) {
  // Headers left from an earlier answer must not mix with the new ones, as they later decide
  // whether the connection is kept.
  x->response.clear();
  x->request->stream->async_read_head(
      x->response, strand.wrap(boost::bind(&core_impl::on_staged_response, shared_from_this(),
                                           boost::placeholders::_1, boost::placeholders::_2, x)));
}

void core_impl::on_staged_response(const boost::system::error_code& error, long status,
                                   const boost::shared_ptr<staged_exchange>& x) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Cookies of an answer count even when its task is gone.
  store_cookies(error, static_cast<std::int32_t>(status), x->response);
  if (!continue_async(x->key)) {
    if (x->forget_when_cancelled)
      forget_request(x->request, x->key);
    else
      release_request(x->request, error || status <= 0 || connection_close_requested(x->response));
    log << x->line << " response cancelled" << std::endl;
    return;
  }
  if (error) return staged_failed(x, staged_stage::response, error);
  // With no_status_fails set, a status of 0 takes the failure path here; without it, on_head
  // receives the 0 and must deal with the request itself.
  if (status <= 0 && x->no_status_fails) {
    forget_request(x->request, x->key);
    log << x->line << " no response" << std::endl;
    return staged_failure_step(x, staged_stage::response);
  }
  (this->*(x->on_head))(x, status);
}

// For answers whose body is not read. The on_head handler calls either this or read_staged_body,
// not both.
void core_impl::release_staged_request(const boost::shared_ptr<staged_exchange>& x) {
  release_request(x->request, connection_close_requested(x->response));
}

void core_impl::read_staged_body(const boost::shared_ptr<staged_exchange>& x, long status) {
  x->sink = boost::make_shared<limited_text_sink>(staged_exchange::body_limit);
  x->request->stream->async_read_body(
      *x->sink, strand.wrap(boost::bind(&core_impl::on_staged_body, shared_from_this(), boost::placeholders::_1,
                                        status, x)));
}

// The error is taken by value because closing the sink may replace it, so that a failed close is
// handled like a failed read.
void core_impl::on_staged_body(boost::system::error_code error, long status,
                               const boost::shared_ptr<staged_exchange>& x) {
  // Closing the sink needs no lock; a cut body shows in its flag, not as a
  // stream failure.
  bool stream_failed = false;
  if (x->sink) {
    // The flag and the text are copied out first, because the sink is dropped below and the
    // handlers read only the copies.
    x->body_cut = x->sink->overflowed();
    x->body_text = x->sink->text();
    try {
      if (!x->body_cut) x->sink->close();
    } catch (const boost::system::system_error& e) {
      error = e.code();
    } catch (...) {
      stream_failed = true;
    }
    x->sink.reset();
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(x->key)) {
    if (x->forget_when_cancelled)
      forget_request(x->request, x->key);
    else
      release_request(x->request, error || stream_failed || x->body_cut);
    log << x->line << x->receive_text << " cancelled" << std::endl;
    return;
  }
  // Tested before the error, so a body over the limit still reaches on_body with the text the sink
  // kept, instead of being retried.
  if (x->body_cut) {
    // The rest is not read: the connection cannot carry another request.
    forget_request(x->request, x->key);
    x->request->stream->close();
    (this->*(x->on_body))(x, status);
    return;
  }
  if (error || stream_failed) {
    forget_request(x->request, x->key);
    if (stream_failed)
      log << x->line << " stream error \a" << std::endl;
    else if (x->receive_failure_plain)
      log << x->line << x->receive_text << " failure" << std::endl;
    else
      log << x->line << x->receive_text << error_log_text(error) << std::endl;
    // The request is forgotten and the failure logged by now; going through staged_failed would do
    // both a second time.
    return staged_failure_step(x, staged_stage::receive);
  }
  // A connection the server is about to close is never kept.
  if (connection_close_requested(x->response))
    release_request(x->request, true);
  else
    park_request(x->request, x->key);
  (this->*(x->on_body))(x, status);
}

// Common end for a stage that reported a stream error. A connection lost while waiting for the
// MKCOL answer, for example, is forgotten and logged with " response", then reaches
// on_mkcol_failure with that stage.
void core_impl::staged_failed(const boost::shared_ptr<staged_exchange>& x, staged_stage stage,
                              const boost::system::error_code& error) {
  forget_request(x->request, x->key);
  log << x->line << staged_stage_text(stage, *x) << error_log_text(error) << std::endl;
  staged_failure_step(x, stage);
}

void core_impl::staged_failure_step(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  if (x->on_failure)
    (this->*(x->on_failure))(x, stage);
  else
    staged_retry(x, stage);
}

// Puts the task off by five seconds. When delay_task refuses, on_exhausted gets the stage that
// failed; if none is set, nothing further happens here. A task's own on_failure may call this
// directly, as it does not lead back to on_failure.
void core_impl::staged_retry(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  if (!delay_task(x->key, boost::posix_time::seconds(5), true, 3) && x->on_exhausted)
    (this->*(x->on_exhausted))(x, stage);
}

}  // namespace sarvel::core::detail
