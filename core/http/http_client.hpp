#pragma once
// The core's HTTP client: one described request in, one completion out.
#include "core/http/http_message.hpp"
#include "core/http/tls_types.hpp"
#include "core/http/generic_request_info.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/event_source.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <ostream>
#include <string>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::http {
class http_connection_impl;
}

namespace sarvel::core::detail {

class space_monitors_manager;

struct generic_response_info {
  generic_response_info() = default;
  generic_response_info(std::int32_t status_value, sarvel::core::http::http_headers headers_value,
                        std::string body_value)
      : status(status_value), headers(std::move(headers_value)), body(std::move(body_value)) {}

  std::int32_t status = 0;
  sarvel::core::http::http_headers headers;
  std::string body;
};

// Hosts the client reaches by itself. The defaults come from the build; a
// test points them at a local server.
struct http_client_endpoints {
  http_client_endpoints();

  std::string pin_service;          // HTTPS origin of the pin list
  std::string maker_probe;          // plain-HTTP URL answered with 204
  std::string public_probe;         // plain-HTTP URL answered with 204
  std::string internal_proxy_host;  // tunnelling proxy on internal_proxy_port
  std::uint16_t internal_proxy_port = 443;
  std::string check_url;            // HTTPS origin of the REST API
  std::string excluded_fragment;    // URLs containing it never start a test
  // Failing requests start an internet test at most this often; while the
  // internal proxy is on, the test is repeated after this period.
  boost::posix_time::time_duration test_spacing = boost::posix_time::minutes(15);
  boost::posix_time::time_duration retest_period = boost::posix_time::minutes(30);
  // The UTC clock of the spacing rules; empty: the system clock.
  boost::function<boost::posix_time::ptime()> clock;
};

class http_client {
public:
  struct request_options {
    request_options() = default;
    request_options(bool read_body_value, std::string download_path_value, std::int32_t redirects_value,
                    std::int32_t redirect_authorization_value, std::int64_t timeout_value,
                    std::string upload_path_value)
        : read_body(read_body_value), download_path(std::move(download_path_value)),
          redirects_left(redirects_value), redirect_authorization(redirect_authorization_value),
          timeout_ms(timeout_value), upload_path(std::move(upload_path_value)) {}

    bool read_body = true;
    std::string download_path;  // UTF-8 local path
    std::int32_t redirects_left = 0;
    std::int32_t redirect_authorization = 1;
    std::int64_t timeout_ms = 0;
    std::string upload_path;  // UTF-8 local path
    std::uint64_t upload_offset = 0;
    bool watch_free_space = false;
    // The URL is a transfer link whose query carries signed credentials: log lines show it
    // without, as for a request with a body or response file (a HEAD probe has neither).
    bool transfer_link = false;
  };

  typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<generic_response_info>&)>
      completion;
  typedef boost::function<bool(bool, boost::asio::ssl::verify_context&)> verify_function;
  typedef boost::function<void(const std::string&)> text_function;

  static boost::shared_ptr<http_client> create(thread_pool pool,
                                               const boost::shared_ptr<space_monitors_manager>& monitors,
                                               text_function request_sent,
                                               const http_client_endpoints& endpoints = http_client_endpoints());

  virtual ~http_client() = default;
  virtual void set_proxy(const std::string& kind, const std::string& host, std::uint16_t port,
                         const boost::optional<std::string>& user, const boost::optional<std::string>& password) = 0;
  // The log stays the caller's; null detaches it.
  virtual void set_log(sarvel::core::logging::log_stream* log) = 0;
  virtual void set_unauthorized_handler(boost::function<void()> handler) = 0;
  virtual void set_user_agent(const std::string& agent) = 0;
  virtual void set_client_info(const std::string& version, const std::string& platform,
                               const std::string& os_description) = 0;
  virtual void set_internal_proxy_handlers(text_function on, text_function off) = 0;
  virtual verify_function verify_callback() = 0;
  virtual sarvel::core::http::prepare_tls_function tls_preparation() = 0;
  virtual boost::shared_ptr<request_canceller> async_request(const boost::shared_ptr<generic_request_info>& request,
                                                             const request_options& options, completion done,
                                                             bool retry) = 0;
  virtual void set_network_enabled(bool enabled) = 0;
  // A copy of the connection kind the client's proxy setting calls for, for
  // channels that make their own connections.
  virtual boost::shared_ptr<sarvel::core::http::http_connection_impl> connection_factory() = 0;
  virtual boost::asio::io_service& get_io_service() = 0;
  virtual void cancel_all() = 0;
  virtual std::string status_text(std::int32_t status) = 0;

  // The entry point an owner keeps for its requests; it holds the client
  // alive for as long as the owner keeps it.
  typedef boost::function<boost::shared_ptr<request_canceller>(const boost::shared_ptr<generic_request_info>&,
                                                               const request_options&, completion, bool)>
      request_function;
  static request_function request_entry(const boost::shared_ptr<http_client>& client) {
    return [client](const boost::shared_ptr<generic_request_info>& request, const request_options& options,
                    completion done, bool retry) { return client->async_request(request, options, done, retry); };
  }
};

// The decimal status, and " - " with its name when the status has one.
std::string http_status_text(std::int32_t status);

// The URL text a request is sent to.
std::string build_request_url(generic_request_info& request);
// A URL as log lines show it: a password in the authority and the values of
// query parameters that carry credentials are masked.
std::string loggable_url(const std::string& text);

}  // namespace sarvel::core::detail
