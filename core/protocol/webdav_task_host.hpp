#pragma once
// What the WebDAV steps of the protocol layer (the PROPPATCH task, the user
// information request) ask of the core: its request helpers and the task
// engine's step calls, the stored uid and the concurrency limits. The core
// implements it; the tests use a small real one.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include "core/http/http_connection.hpp"
#include "core/http/http_message.hpp"
#include "core/http/tls_types.hpp"

namespace sarvel::core::http {
class http_request;
}

namespace sarvel::core::detail {

class stream_request;

// Three optional limits the answer of the user information request sets.
class concurrency_limits {
public:
  int concurrency() const { return concurrency_.value_or(1); }
  int download_concurrency() const { return download_concurrency_.value_or(1); }
  int upload_concurrency() const { return upload_concurrency_.value_or(1); }
  int download_slots() const { return download_concurrency_.value_or(3); }
  int upload_slots() const { return upload_concurrency_.value_or(3); }
  void set_concurrency(const std::string& text);
  void set_download_concurrency(const std::string& text);
  void set_upload_concurrency(const std::string& text);
  const boost::optional<int>& concurrency_value() const { return concurrency_; }

private:
  boost::optional<int> concurrency_, download_concurrency_, upload_concurrency_;
};

// Unset for an empty text, a text that is not wholly a decimal int, or a
// number outside 1..10.
boost::optional<int> parse_concurrency_limit(const std::string& text);

// The installation texts the user information request sends.
struct install_texts {
  std::string manufacturer, product, serial_number, device_id, os;
  std::set<std::string> oem;
};

class webdav_task_host {
public:
  typedef boost::shared_ptr<sarvel::core::http::http_request> request_context;

  virtual ~webdav_task_host() = default;

  // The core's services: every step runs in the strand under the mutex and
  // writes whole lines to the core log.
  virtual boost::asio::io_context& io_service() = 0;
  virtual boost::asio::io_context::strand& strand() = 0;
  virtual boost::recursive_mutex& mutex() = 0;
  virtual void log_line(const std::string& line) = 0;
  // How the core's requests connect (direct, proxy, tunnel) and check TLS.
  virtual const sarvel::core::http::http_connection& connection() = 0;
  virtual sarvel::core::http::prepare_tls_function prepare_tls() = 0;

  // Requests.
  virtual request_context new_request(const std::string& url) = 0;  // empty while offline
  virtual request_context take_request(const std::string& url) = 0;
  virtual void park_request(const request_context& request) = 0;
  virtual void release_request(const request_context& request, bool close) = 0;
  virtual void forget_request(const request_context& request) = 0;
  virtual std::string request_url(const boost::filesystem::path& path, bool special) = 0;
  virtual void add_request_headers(sarvel::core::http::http_headers& headers, bool suppress) = 0;
  virtual void store_cookies(const boost::system::error_code& error, long status,
                             const sarvel::core::http::http_headers& headers) = 0;
  virtual bool connection_close_requested(const sarvel::core::http::http_headers& headers) = 0;
  virtual std::string http_status_text(long status) = 0;
  // A sync-root path for a log line: quoted, UTF-8, '/' separators.
  virtual std::string quote(const boost::filesystem::path& path) = 0;

  // The task engine.
  virtual bool queue_fallback_task(const std::string& key) = 0;
  virtual void begin_async_with_timeout(const std::string& key, std::chrono::milliseconds timeout,
                                        boost::function<void()> cancel) = 0;
  virtual bool continue_async(const std::string& key) = 0;
  virtual bool delay_task(const std::string& key, std::chrono::milliseconds pause, bool counted, unsigned limit) = 0;
  virtual void end_task(const std::string& key, int ending) = 0;
  virtual void add_async(const std::string& key) = 0;
  virtual void end_async(const std::string& key) = 0;

  // State the user information request reads and changes.
  virtual std::string& stored_uid() = 0;
  virtual concurrency_limits& limits() = 0;
  virtual const boost::optional<concurrency_limits>& override_limits() = 0;
  virtual void reapply_push_state() = 0;
  virtual const install_texts& installation() = 0;
  virtual std::set<boost::shared_ptr<stream_request>>& pending_userinfo_requests() = 0;
  virtual boost::function<void()>& userinfo_stop_waiter() = 0;
};

}  // namespace sarvel::core::detail
