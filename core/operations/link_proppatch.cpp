// The "link" property of a local link's cloud item, set through the protocol
// layer's PROPPATCH task on the core's own services, and the probe it leaves.
#include "core/engine/core_impl.hpp"

#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/proppatch_task.hpp"
#include "core/protocol/webdav_task_host.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// The core seen by the PROPPATCH task: its strand, mutex, log, headers and
// engine calls. What only the user information request asks is not reached.
class link_proppatch_host : public webdav_task_host {
public:
  explicit link_proppatch_host(boost::shared_ptr<core_impl> core) : core_(std::move(core)) {}

  boost::asio::io_context& io_service() override { return core_->io; }
  boost::asio::io_context::strand& strand() override { return core_->strand; }
  boost::recursive_mutex& mutex() override { return core_->mutex; }
  void log_line(const std::string& line) override { core_->log << line << std::endl; }
  const sarvel::core::http::http_connection& connection() override { return connection_; }
  sarvel::core::http::prepare_tls_function prepare_tls() override { return core_->prepare_tls; }

  request_context new_request(const std::string& url) override {
    if (!core_->network_enabled) return request_context();
    return take_request(url);
  }
  request_context take_request(const std::string&) override {
    return boost::make_shared<sarvel::core::http::http_request>(core_->io);
  }
  // Connections of these requests are not kept: each exchange opens its own.
  void park_request(const request_context&) override {}
  void release_request(const request_context& request, bool close) override {
    if (close && request) request->close();
  }
  void forget_request(const request_context& request) override {
    if (request) request->close();
  }
  std::string request_url(const boost::filesystem::path& path, bool special) override {
    return core_->request_url(path, special);
  }
  void add_request_headers(sarvel::core::http::http_headers& headers, bool suppress) override {
    core_->add_request_headers(headers, suppress);
  }
  void store_cookies(const boost::system::error_code& error, long status,
                     const sarvel::core::http::http_headers& headers) override {
    core_->store_cookies(error, static_cast<std::int32_t>(status), headers);
  }
  bool connection_close_requested(const sarvel::core::http::http_headers& headers) override {
    return core_impl::connection_close_requested(headers);
  }
  std::string http_status_text(long status) override {
    return core_->http_status_text(static_cast<std::int32_t>(status));
  }
  std::string quote(const std::string& text) override { return core_impl::quote(text); }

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
  concurrency_limits& limits() override { return limits_; }
  const boost::optional<concurrency_limits>& override_limits() override { return override_limits_; }
  void reapply_push_state() override {}
  const install_texts& installation() override { return installation_; }
  std::set<boost::shared_ptr<stream_request>>& pending_userinfo_requests() override { return userinfo_requests_; }
  boost::function<void()>& userinfo_stop_waiter() override { return userinfo_stop_waiter_; }

private:
  boost::shared_ptr<core_impl> core_;
  sarvel::core::http::http_connection connection_;
  concurrency_limits limits_;
  boost::optional<concurrency_limits> override_limits_;
  install_texts installation_;
  std::set<boost::shared_ptr<stream_request>> userinfo_requests_;
  boost::function<void()> userinfo_stop_waiter_;
};

}  // namespace

std::string core_impl::start_link_proppatch(const boost::filesystem::path& path, const std::string& value,
                                            const sha256_hash& digest) {
  const boost::weak_ptr<core_impl> weak(shared_from_this());
  const auto patch = boost::make_shared<proppatch_value>(
      "link", value, path, [weak, digest](const proppatch_value_ptr& done, bool success, int code) {
        if (auto self = weak.lock()) self->on_link_proppatch_sent(done, success, code, digest);
      });
  const webdav_host_ptr host = boost::make_shared<link_proppatch_host>(shared_from_this());
  const std::string key = unique_task_key(path, link_proppatch_task::kind_tag(), path_to_utf8_strict(path));
  return queue_task(boost::make_shared<link_proppatch_task>(
      boost::make_shared<start_function>([host, patch](const std::string& k) { start_proppatch(host, k, patch); }),
      key, path));
}

void core_impl::on_link_proppatch_sent(const boost::shared_ptr<proppatch_value>& value, bool success,
                                       std::int32_t code, const sha256_hash& digest) {
  // The task reports once: confirmed, or given up after its attempts (the
  // request went out, its effect is unknown), or never sent (code 4). The
  // first two may have changed the cloud, so the probe checks for the link.
  if (value->name != "link" || (!success && code == 4)) return;
  queue_pending_task(value->path, std::string(), pending_entry::content(digest));
}

}  // namespace sarvel::core::detail
