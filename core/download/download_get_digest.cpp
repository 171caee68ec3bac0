// The GET "?digest" exchange of the download task: request, answer head and the
// body read into a digest, checked for its frame count and its MD5.
#include "core/digest/digest.hpp"
#include "core/download/download_pass.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_message.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstring>

namespace sarvel::core::detail {

namespace {

// A digest of the right shape has one frame per block, the last one possibly short.
bool digest_get_frames_fit(const digest& d, std::uint64_t size) {
  if (size == 0) return d.frame_count() <= 1;
  if (d.block_size == 0) return false;
  return d.frame_count() == (size + d.block_size - 1) / d.block_size;
}

}  // namespace

struct core_impl::digest_exchange {
  std::string key;
  boost::filesystem::path path;
  boost::shared_ptr<request_context> request;
  sarvel::core::http::http_headers response_headers;
  std::string first_url;
  std::uint32_t redirects = 0;
  boost::shared_ptr<digest> received;
  boost::shared_ptr<download_pass> body;
};

void core_impl::start_get_digest(const std::string& key, const boost::filesystem::path& path,
                                 const boost::shared_ptr<request_context>& request) {
  if (!find_download_task(key)) return;
  const std::string url = request_url(path, false);
  if (url.empty()) {
    park_request(request, key);
    log << "GET digest " << quote(path) << " invalid UNICODE code point" << std::endl;
    end_task(key, 2);
    set_sync_error(path, 4, false);
    return;
  }
  if (!request || !request->stream) {
    retry_later(key, boost::posix_time::seconds(5), false, 3);
    return;
  }
  auto exchange = boost::make_shared<digest_exchange>();
  exchange->key = key;
  exchange->path = path;
  exchange->request = request;
  exchange->first_url = url + "?digest";
  send_digest_get(exchange, exchange->first_url);
  log << "GET digest " << quote(path) << std::endl;
}

void core_impl::send_digest_get(const boost::shared_ptr<digest_exchange>& exchange, const std::string& url) {
  sarvel::core::http::http_headers headers = download_get_headers(*this, exchange->first_url, exchange->redirects, url);
  exchange->response_headers.clear();
  auto stream = exchange->request->stream;
  stream->async_request("GET", url, headers,
                        strand.wrap(boost::bind(&core_impl::on_get_digest_request, shared_from_this(),
                                                boost::placeholders::_1, exchange)),
                        sarvel::core::http::http_connection(), prepare_tls);
  begin_async_with_timeout(
      exchange->key, [stream] { stream->cancel(); }, boost::posix_time::seconds(30));
}

void core_impl::on_get_digest_request(const boost::system::error_code& error,
                                      const boost::shared_ptr<digest_exchange>& exchange) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!download_request_sent(error, "GET digest", exchange->key, exchange->path, exchange->request)) return;
  exchange->request->stream->async_read_head(
      exchange->response_headers,
      strand.wrap(boost::bind(&core_impl::on_get_digest_response, shared_from_this(), boost::placeholders::_1,
                              boost::placeholders::_2, exchange)));
}

void core_impl::on_get_digest_response(const boost::system::error_code& error, long status,
                                       const boost::shared_ptr<digest_exchange>& exchange) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const std::string& key = exchange->key;
  const boost::filesystem::path& path = exchange->path;
  const auto& headers = exchange->response_headers;
  store_cookies(error, static_cast<std::int32_t>(status), headers);
  const bool close = error || status == 0 || connection_close_requested(headers);
  if (!continue_async(key)) {
    release_request(exchange->request, close);
    log << "GET digest " << quote(path) << " response cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (status == 302 || status == 303) {
    follow_download_redirect("GET digest", key, path, headers, status, close, exchange->request, exchange->redirects,
                             [this, exchange](const std::string& location) { send_digest_get(exchange, location); });
    return;
  }
  if (error || status != 200) {
    release_request(exchange->request, close);
    if (status == 404) {
      if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        log << "GET digest " << quote(path) << " " << http_status_text(404) << std::endl;
      } else {
        report_download_problem(1, path, *t, boost::shared_ptr<digest>());
        end_task(key, 0);
        log << "GET digest " << quote(path) << " " << http_status_text(404) << std::endl;
      }
      return;
    }
    if (status > 0)
      log << "GET digest " << quote(path) << " " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
    else if (error)
      log << "GET digest " << quote(path) << " response" << error_log_text(error) << std::endl;
    else
      log << "GET digest " << quote(path) << " no response" << std::endl;
    if (queue_fallback_task(key)) return;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  exchange->received = boost::make_shared<digest>(t->sha256, t->size);
  exchange->body = boost::make_shared<download_pass>();
  auto& chain = exchange->body->stream;
  download_get_guard guard;
  guard.failed = exchange->body->refused;
  chain.push(guard);
  const auto encoding = headers.find("Content-Encoding");
  if (encoding != headers.end() && boost::algorithm::iequals(encoding->second, "gzip"))
    chain.push(boost::iostreams::gzip_decompressor(15, 4096));
  // The serialized digest of this size, and not a byte more (also bounds a gzip bomb).
  download_get_limit limit;
  limit.left = boost::make_shared<std::uint64_t>(digest_serialized_size(t->size));
  limit.refused = exchange->body->refused;
  chain.push(limit);
  chain.push(digest_stream_sink(exchange->received));
  exchange->request->stream->async_read_body(
      chain, strand.wrap(boost::bind(&core_impl::on_get_digest_body, shared_from_this(), boost::placeholders::_1,
                                     exchange)));
  arm_task_timeout(key, boost::posix_time::seconds(30));
}

void core_impl::on_get_digest_body(const boost::system::error_code& error,
                                   const boost::shared_ptr<digest_exchange>& exchange) {
  on_digest_received(error, exchange->key, exchange->path, exchange->received, exchange->body, exchange->request);
}

void core_impl::on_digest_received(const boost::system::error_code& error, const std::string& key,
                                   const boost::filesystem::path& path, const boost::shared_ptr<digest>& received,
                                   const boost::shared_ptr<download_pass>& body,
                                   const boost::shared_ptr<request_context>& request) {
  bool stream_failed = false;
  if (body) {
    const auto close_error = body->close(stream_failed);
    if (close_error)
      return on_digest_received(close_error, key, path, received, boost::shared_ptr<download_pass>(), request);
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    release_request(request, error || stream_failed);
    log << "GET digest " << quote(path) << " receive cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) {
    release_request(request, error || stream_failed);
    return;
  }
  // Cut short, extra frames or garbage: the frames must cover the content exactly.
  if (!error && !stream_failed && (!received || !digest_get_frames_fit(*received, t->size))) stream_failed = true;
  if (error || stream_failed) {
    forget_request(request, key);
    if (error)
      log << "GET digest " << quote(path) << " receive" << error_log_text(error) << std::endl;
    else
      log << "GET digest " << quote(path) << " stream error \a" << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  park_request(request, key);
  if (std::memcmp(received->md5.data(), t->md5.data(), 16) != 0) {
    log << "GET digest " << quote(path) << " MD5 mismatch" << std::endl;
    end_task(key, 3);
    set_sync_error(path, 6, false);
    return;
  }
  write_downloaded_digest(received);
  t->set_remote_digest(received);
  on_cloud_digest_checked(key, path, received);
}

void core_impl::on_cloud_digest_checked(const std::string& key, const boost::filesystem::path& path,
                                        const boost::shared_ptr<digest>& checked) {
  index_for_delta(key, path, checked);
}

}  // namespace sarvel::core::detail
