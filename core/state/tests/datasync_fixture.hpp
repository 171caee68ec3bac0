#pragma once
// The DataSync clients' test bench: the emulator over HTTPS, the real HTTP
// client and REST stub with the test token, a core log, and a queue of the
// events the code under test published.
#include "core/http/http_client.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sarvel::test {

template <class T>
class event_queue {
public:
  void push(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(std::move(value));
    ready_.notify_all();
  }
  // The next event; empty when none came within the time.
  std::optional<T> next(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, wait, [this] { return !values_.empty(); })) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> values_;
};

struct datasync_bench {
  static constexpr const char* token = "tok-datasync";

  datasync_bench() {
    for (int i = 0; i < 3; ++i) pool.add_thread();
    http = core::detail::http_client::create(pool, {}, {});
    http->set_log(http_log.stream());
    stub = boost::make_shared<core::detail::rest_api_stub_impl>(http, emulator.https_origin(),
                                                                 [] { return std::string(token); });
  }
  ~datasync_bench() {
    http->cancel_all();
    http->set_log(nullptr);
    EXPECT_TRUE(log_holds_no_secret(log.text() + http_log.text(), {token}));
  }

  boost::asio::io_service& io() { return pool.get_io_service(); }
  datasync_model& model() { return emulator.datasync(); }

  // "METHOD target" of every request to the DataSync endpoints, checking the
  // token each carried.
  std::vector<std::string> datasync_requests() {
    std::vector<std::string> out;
    for (const auto& r : emulator.requests_seen()) {
      if (r.path.compare(0, 23, "/v1/data/app/databases/") != 0) continue;
      out.push_back(r.method + " " + r.target);
      if (r.header("Authorization") != std::string("OAuth ") + token) out.back() += " (token missing)";
    }
    return out;
  }
  std::vector<std::string> log_lines() { return log.lines_starting("REST_DB "); }

  core::detail::thread_pool pool;
  cloud_emulator emulator;
  test_log log;
  test_log http_log;  // the transport's own lines, kept apart from the DataSync ones
  boost::shared_ptr<core::detail::http_client> http;
  boost::shared_ptr<core::detail::rest_api_stub_impl> stub;
};

inline const std::string pub_snapshot = "GET /v1/data/app/databases/.pub.sarvel%40common/snapshot/";
inline const std::string ext_snapshot = "GET /v1/data/app/databases/.ext.sarvel%40common/snapshot/";
inline std::string pub_deltas(std::int64_t base) {
  return "GET /v1/data/app/databases/.pub.sarvel%40common/deltas/?base_revision=" + std::to_string(base);
}
inline std::string ext_deltas(std::int64_t base) {
  return "GET /v1/data/app/databases/.ext.sarvel%40common/deltas/?base_revision=" + std::to_string(base);
}

}  // namespace sarvel::test
