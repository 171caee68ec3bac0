#pragma once
// A telemetry manager that only records what it is told, for tests of the
// core that read which events went out; the real one sends them.
#include "core/telemetry/telemetry_manager.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class recording_telemetry_manager : public telemetry_manager {
public:
  struct proxy_values {
    std::string kind;
    std::string host;
    std::int32_t port = 0;
    boost::optional<std::string> user;
    boost::optional<std::string> password;
  };

  void start(const telemetry_start_params&) override {}
  void set_client_info(const std::string&, const std::string&, const std::string&, const boost::filesystem::path&,
                       const std::string& user_agent, const std::string&, const std::string&) override {
    set_user_agent(user_agent);
  }
  void set_user_agent(const std::string& agent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    user_agent_ = agent;
  }
  void set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                 const boost::optional<std::string>& user, const boost::optional<std::string>& password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_ = {kind, host, port, user, password};
  }
  void set_user_id(const std::string&) override {}
  bool set_dispatch_period(std::int32_t seconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatch_period_ = seconds;
    return true;
  }
  void add_event_file(const boost::filesystem::path&) override {}
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops_;
  }
  void report_event_id(std::int64_t id) override { report_event(std::to_string(id)); }
  // Reported events are remembered, not counted.
  void report_event(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.push_back(id);
    counts_.emplace(id, 0);
  }
  void report_event_count(const std::string& id, std::uint32_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_[id] = n;
  }
  void count_event_id(std::int64_t id) override { count_event(std::to_string(id)); }
  void count_event(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[id];
  }
  void report_event_with_params(const std::string& id, const std::string&) override { report_event(id); }
  void report_crash(const std::string&) override {}
  void count_event_with_params(std::int64_t id, const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(static_cast<std::uint64_t>(id), text);
    }
    count_event_id(id);
  }
  bool has_event_id(std::int64_t id) override { return has_event(std::to_string(id)); }
  bool has_event(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_.count(id) != 0;
  }
  using telemetry_manager::has_event;
  void send_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sends_now_;
  }
  void set_dispatcher(const dispatcher_function&) override {}
  void set_log_path(const boost::filesystem::path&) override {}
  request_counter_function request_counter() override {
    return [](const std::string&) {};
  }

  // How often the event was counted (reported ones included, at 0).
  std::uint64_t count_of(std::uint64_t event_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counts_.find(std::to_string(event_id));
    return it == counts_.end() ? 0 : it->second;
  }
  // The events reported with a text, in order.
  std::vector<std::pair<std::uint64_t, std::string>> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<std::string> reported_events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
  }
  std::string user_agent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_agent_;
  }
  proxy_values proxy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return proxy_;
  }
  boost::optional<std::int32_t> dispatch_period() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dispatch_period_;
  }
  std::uint32_t stop_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }
  std::uint32_t send_now_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_now_;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
  std::vector<std::pair<std::uint64_t, std::string>> reports_;
  std::vector<std::string> reported_;
  std::string user_agent_;
  proxy_values proxy_;
  boost::optional<std::int32_t> dispatch_period_;
  std::uint32_t stops_ = 0;
  std::uint32_t sends_now_ = 0;
};

}  // namespace sarvel::core::detail
