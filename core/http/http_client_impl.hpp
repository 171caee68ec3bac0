#pragma once
// The one implementation of http_client: request pipeline, refused
// authorizations, redirects, pin refresh and the internet test.
#include "core/http/http_client.hpp"
#include "core/http/http_connection.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/ssl_support.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <atomic>
#include <list>
#include <map>
#include <vector>

namespace sarvel::core::http {
class url;
}

namespace sarvel::core::detail {

class http_connection_pool;

class http_client_impl : public http_client, public boost::enable_shared_from_this<http_client_impl> {
public:
  struct request_context;
  struct request_context_array {
    boost::mutex mutex;
    boost::condition_variable condition;
    std::map<const void*, boost::weak_ptr<request_context>> contexts;
  };

  struct pooled_stream_request;

  struct request_context : boost::enable_shared_from_this<request_context> {
    ~request_context();

    boost::shared_ptr<generic_request_info> request;
    request_options options;
    completion done;
    boost::shared_ptr<request_canceller> canceller;
    boost::shared_ptr<generic_response_info> response;
    boost::shared_ptr<boost::asio::deadline_timer> timer;
    bool retry_allowed = false;
    bool retry_available = true;
    bool waited_for_test = false;
    bool internal_proxy_at_send = false;
    // A kept connection failed this request before any answer: the next send opens a new one.
    bool fresh_connection = false;
    boost::weak_ptr<request_context_array> array;

    // State of the current exchange.
    boost::shared_ptr<pooled_stream_request> stream;
    boost::shared_ptr<boost::iostreams::filtering_istream> body_chain;
    boost::shared_ptr<boost::iostreams::filtering_ostream> response_chain;
    boost::shared_ptr<std::string> memory_body;
    std::uint64_t range_offset = 0;  // start of the Range this exchange asked for
    bool empty_body = false;  // nothing at all follows the head
  };
  typedef boost::shared_ptr<request_context> context_ptr;

  http_client_impl(thread_pool pool, boost::shared_ptr<space_monitors_manager> monitors, text_function request_sent,
                   const http_client_endpoints& endpoints);
  ~http_client_impl() override;

  void set_proxy(const std::string& kind, const std::string& host, std::uint16_t port,
                 const boost::optional<std::string>& user, const boost::optional<std::string>& password) override;
  void set_log(sarvel::core::logging::log_stream* log) override;
  void set_unauthorized_handler(boost::function<void()> handler) override;
  void set_user_agent(const std::string& agent) override;
  void set_client_info(const std::string& version, const std::string& platform,
                       const std::string& os_description) override;
  void set_internal_proxy_handlers(text_function on, text_function off) override;
  verify_function verify_callback() override;
  sarvel::core::http::prepare_tls_function tls_preparation() override;
  boost::shared_ptr<request_canceller> async_request(const boost::shared_ptr<generic_request_info>& request,
                                                     const request_options& options, completion done,
                                                     bool retry) override;
  void set_network_enabled(bool enabled) override;
  boost::shared_ptr<sarvel::core::http::http_connection_impl> connection_factory() override;
  boost::asio::io_service& get_io_service() override;
  void cancel_all() override;
  std::string status_text(std::int32_t status) override;

  // Exposed for tests of the 401 history: the clock is passed in.
  void record_auth_status(std::int32_t status, boost::posix_time::ptime now);
  bool authorization_refused() const { return auth_history_.size() >= 3; }
  std::size_t auth_history_size() const { return auth_history_.size(); }

  // For tests: the idle kept-alive connections.
  std::size_t idle_connections() const;
  // For tests: the kind that requests without the direct flag use.
  const sarvel::core::http::http_connection& configured_connection() const { return connection_; }

  bool check_certificate(bool preverified, boost::asio::ssl::verify_context& context);
  // For tests: the time left until the scheduled pin request; not-a-date-time
  // while no pin request is scheduled or running.
  boost::posix_time::time_duration pin_request_wait();

private:
  typedef boost::weak_ptr<http_client_impl> weak_self;
  struct internet_test_context;

  static void prepare_tls(weak_self self, std::string host, sarvel::core::http::tls_stream* stream);
  static bool check_certificate_weak(weak_self self, bool preverified, boost::asio::ssl::verify_context& context);

  void start_request(const context_ptr& context);
  void on_timeout(const context_ptr& context, const boost::system::error_code& error);
  void send_request(const context_ptr& context);
  void on_request_sent(const context_ptr& context, const boost::system::error_code& error);
  bool finish_with_error(const context_ptr& context, const boost::system::error_code& error);
  void on_body_sent(const context_ptr& context, const boost::system::error_code& error);
  void on_response_head(const context_ptr& context, boost::shared_ptr<sarvel::core::http::http_headers> headers,
                        const boost::system::error_code& error, long status);
  void on_body_read(const context_ptr& context, const boost::system::error_code& error);
  void post_completion(const context_ptr& context, const boost::system::error_code& error,
                       const boost::shared_ptr<generic_response_info>& response);
  void close_connection(const context_ptr& context);
  void release_connection(const context_ptr& context);
  bool retry_on_new_connection(const context_ptr& context, const boost::system::error_code& error);
  static std::string connection_key(const sarvel::core::http::url& target, bool bypass);
  boost::system::error_code cancel_error(const context_ptr& context) const;
  void log_result(const context_ptr& context, const boost::system::error_code& error, long status);
  void follow_redirect(const context_ptr& context);
  void apply_proxy(const std::string& kind, const std::string& host, std::uint16_t port,
                   const boost::optional<std::string>& user, const boost::optional<std::string>& password);
  void write_log(const std::string& line);
  boost::posix_time::ptime now() const;

  // Pin refresh.
  void schedule_pin_request(const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint, bool forced);
  void on_pin_timer(const boost::weak_ptr<boost::asio::deadline_timer>& timer,
                    const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint,
                    const boost::system::error_code& error);
  void request_pins(const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint);
  void on_pins(const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint,
               const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response);
  void wait_for_pins(const context_ptr& context);
  static void resume_request(weak_self self, const context_ptr& context);

  // Internet test and internal proxy.
  bool check_internet_test(const boost::system::error_code& error, const context_ptr& context);
  bool may_start_internet_test(const context_ptr& context) const;
  void start_internet_test(boost::function<void()> continuation);
  void send_probe(const boost::shared_ptr<internet_test_context>& test, const std::string& probe_url);
  void on_probe(const boost::shared_ptr<internet_test_context>& test, const std::string& probe_url,
                const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response);
  void on_internet_test(bool blocked, boost::function<void()> continuation);
  void on_internal_proxy_check(boost::function<void()> continuation, const boost::system::error_code& error,
                               const boost::shared_ptr<generic_response_info>& response);
  void on_test_done();
  bool turn_on_internal_proxy();
  void turn_off_internal_proxy();
  void on_retest_timer(const boost::system::error_code& error);

  std::list<boost::posix_time::ptime> auth_history_;
  mutable boost::mutex mutex_;
  thread_pool pool_;
  sarvel::core::http::prepare_tls_function tls_preparation_;
  boost::function<void()> unauthorized_handler_;
  sarvel::core::http::http_connection connection_;
  boost::shared_ptr<sarvel::core::http::http_connection> bypass_connection_;
  std::string user_agent_;
  std::string app_version_, app_platform_, os_description_;
  bool stopped_ = false;
  boost::shared_ptr<request_context_array> contexts_;
  boost::shared_ptr<http_connection_pool> connections_;
  boost::function<ssl_support::pin_check_result(bool, boost::asio::ssl::verify_context&)> certificate_check_;

  boost::mutex pin_mutex_;
  boost::shared_ptr<boost::asio::deadline_timer> pin_timer_;
  boost::posix_time::ptime last_pin_request_;
  std::vector<boost::function<void()>> pin_waiting_;

  std::string proxy_kind_, proxy_host_, proxy_user_, proxy_password_;
  std::uint16_t proxy_port_ = 0;
  bool internal_proxy_on_ = false;
  bool internal_proxy_reported_ = false;
  text_function internal_proxy_on_handler_, internal_proxy_off_handler_;
  boost::posix_time::ptime last_test_start_;
  bool test_in_progress_ = false;
  std::vector<boost::function<void()>> test_waiting_;
  boost::shared_ptr<boost::asio::deadline_timer> retest_timer_;
  bool network_enabled_ = true;
  std::atomic<sarvel::core::logging::log_stream*> log_{nullptr};
  boost::shared_ptr<space_monitors_manager> monitors_;
  text_function request_sent_;
  http_client_endpoints endpoints_;
};

}  // namespace sarvel::core::detail
