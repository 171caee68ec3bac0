// The engine's services behind the protocol layer's WebDAV steps: its strand,
// lock, log, headers and task calls, and the state of the user-information request.
#include "core/engine/engine_webdav_host.hpp"

#include "core/engine/core_impl.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

class engine_webdav_host : public webdav_task_host {
public:
  explicit engine_webdav_host(boost::shared_ptr<core_impl> core) : core_(std::move(core)) {}

  boost::asio::io_context& io_service() override { return core_->io; }
  boost::asio::io_context::strand& strand() override { return core_->strand; }
  boost::recursive_mutex& mutex() override { return core_->mutex; }
  void log_line(const std::string& line) override { core_->log << line << std::endl; }
  const sarvel::core::http::http_connection& connection() override { return connection_; }
  sarvel::core::http::prepare_tls_function prepare_tls() override { return core_->prepare_tls; }

  // The engine's own request layer: connections are lent, parked for reuse
  // and counted in flight like those of every other engine request.
  request_context new_request(const std::string& url) override {
    const auto request = core_->new_request(url);
    return request->stream ? request->stream->request() : request_context();
  }
  request_context take_request(const std::string& url) override { return core_->lend_connection(url); }
  void park_request(const request_context& request) override { core_->park_connection(request); }
  // These callers read their answers to the end before a release without
  // close; a connection left mid-answer is parked but never reused, since
  // the HTTP layer reuses only a socket whose last answer ended cleanly.
  void release_request(const request_context& request, bool close) override {
    if (close)
      core_->forget_connection(request);
    else
      core_->park_connection(request);
  }
  void forget_request(const request_context& request) override { core_->forget_connection(request); }
  std::string request_url(const boost::filesystem::path& path, bool special) override {
    return core_->request_url(path, special);
  }
  void add_request_headers(sarvel::core::http::http_headers& headers, bool suppress) override {
    core_->add_request_headers(headers, suppress);
  }
  void store_cookies(const boost::system::error_code& error, long status,
                     const sarvel::core::http::http_headers& headers) override {
    // Some callers come here before taking the lock; the engine's is recursive.
    boost::recursive_mutex::scoped_lock lock(core_->mutex);
    core_->store_cookies(error, static_cast<std::int32_t>(status), headers);
  }
  bool connection_close_requested(const sarvel::core::http::http_headers& headers) override {
    return core_impl::connection_close_requested(headers);
  }
  std::string http_status_text(long status) override {
    return core_->http_status_text(static_cast<std::int32_t>(status));
  }
  std::string quote(const boost::filesystem::path& path) override { return core_impl::quote(path); }

  bool queue_fallback_task(const std::string& key) override { return core_->queue_fallback_task(key); }
  void begin_async_with_timeout(const std::string& key, std::chrono::milliseconds timeout,
                                boost::function<void()> cancel) override {
    core_->begin_async_with_timeout(key, cancel, boost::posix_time::milliseconds(timeout.count()));
  }
  bool continue_async(const std::string& key) override { return core_->continue_async(key); }
  bool delay_task(const std::string& key, std::chrono::milliseconds pause, bool counted, unsigned limit) override {
    return core_->delay_task(key, boost::posix_time::milliseconds(pause.count()), counted, limit);
  }
  void end_task(const std::string& key, int ending) override { core_->end_task(key, ending); }
  void add_async(const std::string& key) override { core_->add_async(key); }
  void end_async(const std::string& key) override { core_->end_async(key); }

  std::string& stored_uid() override { return core_->uid; }
  concurrency_limits& limits() override { return core_->userinfo_limits(); }
  const boost::optional<concurrency_limits>& override_limits() override { return override_limits_; }
  void reapply_push_state() override {}
  const install_texts& installation() override { return installation_; }
  std::set<boost::shared_ptr<stream_request>>& pending_userinfo_requests() override {
    return core_->userinfo_requests;
  }
  boost::function<void()>& userinfo_stop_waiter() override { return core_->userinfo_stop_waiter; }

private:
  boost::shared_ptr<core_impl> core_;
  sarvel::core::http::http_connection connection_;
  boost::optional<concurrency_limits> override_limits_;
  install_texts installation_;
};

}  // namespace

boost::shared_ptr<webdav_task_host> make_engine_webdav_host(const boost::shared_ptr<core_impl>& core) {
  return boost::make_shared<engine_webdav_host>(core);
}

}  // namespace sarvel::core::detail
