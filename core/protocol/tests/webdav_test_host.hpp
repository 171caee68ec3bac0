#pragma once
// A small real host for the WebDAV steps: its own I/O thread and strand,
// connections parked 10 s per target, a cookie store, task records with an
// attempt counter and a delay timer. Timer lengths are scaled so that tests
// do not wait seconds.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>
#include <boost/asio/steady_timer.hpp>
#include "core/protocol/webdav_task_host.hpp"

namespace sarvel::core::detail {

class webdav_test_host : public webdav_task_host, public boost::enable_shared_from_this<webdav_test_host> {
public:
  webdav_test_host(std::string base_url, std::string token, double time_scale);
  ~webdav_test_host() override;
  void stop();

  boost::asio::io_context& io_service() override { return io_; }
  boost::asio::io_context::strand& strand() override { return strand_; }
  boost::recursive_mutex& mutex() override { return mutex_; }
  void log_line(const std::string& line) override;
  const sarvel::core::http::http_connection& connection() override { return connection_; }
  sarvel::core::http::prepare_tls_function prepare_tls() override;

  request_context new_request(const std::string& url) override;
  request_context take_request(const std::string& url) override;
  void park_request(const request_context& request) override;
  void release_request(const request_context& request, bool close) override;
  void forget_request(const request_context& request) override;
  std::string request_url(const boost::filesystem::path& path, bool special) override;
  void add_request_headers(sarvel::core::http::http_headers& headers, bool suppress) override;
  void store_cookies(const boost::system::error_code& error, long status,
                     const sarvel::core::http::http_headers& headers) override;
  bool connection_close_requested(const sarvel::core::http::http_headers& headers) override;
  std::string http_status_text(long status) override;
  // The tests name their paths in narrow text and read them back the same way.
  std::string quote(const boost::filesystem::path& path) override { return "\"" + path.generic_string() + "\""; }

  // Offline, the first caller files the fallback task; every task asking
  // then waits for it and starts again once the network is back.
  bool queue_fallback_task(const std::string& key) override;
  void begin_async_with_timeout(const std::string& key, std::chrono::milliseconds timeout,
                                boost::function<void()> cancel) override;
  bool continue_async(const std::string& key) override;
  bool delay_task(const std::string& key, std::chrono::milliseconds pause, bool counted, unsigned limit) override;
  void end_task(const std::string& key, int ending) override;
  void add_async(const std::string& key) override;
  void end_async(const std::string& key) override;

  std::string& stored_uid() override { return uid_; }
  concurrency_limits& limits() override { return limits_; }
  const boost::optional<concurrency_limits>& override_limits() override { return override_limits_; }
  void reapply_push_state() override { ++push_reapplied; }
  const install_texts& installation() override { return install; }
  std::set<boost::shared_ptr<stream_request>>& pending_userinfo_requests() override { return pending_; }
  boost::function<void()>& userinfo_stop_waiter() override { return waiter_; }

  // Files a task whose start step the delay timer runs again.
  void file_task(const std::string& key, boost::function<void()> start);
  // The task's ending code once it ended, waiting up to `limit`.
  std::optional<int> wait_for_end(const std::string& key, std::chrono::milliseconds limit);
  unsigned attempts(const std::string& key);
  // Waits until no "userinfo" step is open.
  bool wait_async_closed(std::chrono::milliseconds limit);
  std::vector<std::string> log();
  std::size_t parked();
  std::map<std::string, std::string> cookies();
  // Back online: the fallback task ends and the tasks waiting for it start.
  void set_network_enabled(bool enabled);
  bool fallback_filed();
  std::set<std::string> waiting_for_fallback();

  bool offline = false;
  bool network_disabled = false;  // set through set_network_enabled once tasks run
  install_texts install;
  int push_reapplied = 0;
  boost::optional<concurrency_limits> override_limits_;

private:
  struct task_record {
    boost::function<void()> start;
    bool running = false;
    unsigned attempts = 0;
    std::optional<int> ending;
    std::shared_ptr<boost::asio::steady_timer> timeout, delay;
  };
  std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;
  std::string target_of(const request_context& request);

  boost::asio::io_context io_;
  boost::asio::io_context::strand strand_{io_};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  boost::recursive_mutex mutex_;
  std::string base_url_, token_;
  double time_scale_;
  sarvel::core::http::http_connection connection_;

  std::mutex state_mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::map<std::string, task_record> tasks_;
  std::multiset<std::string> open_async_;
  std::map<std::string, std::string> cookies_;
  std::map<request_context, std::string> targets_;
  struct parked_entry {
    request_context request;
    std::shared_ptr<boost::asio::steady_timer> timer;
  };
  std::multimap<std::string, parked_entry> parked_;
  bool fallback_filed_ = false;
  std::set<std::string> fallback_waiting_;

  std::string uid_;
  concurrency_limits limits_;
  std::set<boost::shared_ptr<stream_request>> pending_;
  boost::function<void()> waiter_;
};

}  // namespace sarvel::core::detail
