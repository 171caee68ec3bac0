// The facade's settings of the manager: kept, since nothing sends yet.
#include "core/telemetry/telemetry_manager.hpp"

namespace sarvel::core::detail {

telemetry_manager::request_hook_function telemetry_manager::request_hook() {
  return [](const std::string&) {};
}

void telemetry_manager::set_user_agent(const std::string& agent) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_agent_ = agent;
}

void telemetry_manager::set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                                  const boost::optional<std::string>& user,
                                  const boost::optional<std::string>& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxy_.kind = kind;
  proxy_.host = host;
  proxy_.port = port;
  proxy_.user = user;
  proxy_.password = password;
}

void telemetry_manager::set_dispatch_period(std::int32_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  dispatch_period_ = seconds;
}

void telemetry_manager::send_now() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++sends_now_;
}

void telemetry_manager::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stops_;
}

void telemetry_manager::report_event_with_text(std::uint64_t event_id, const std::string& text) {
  report_event_id_with_param(event_id, text);
}

std::string telemetry_manager::user_agent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_agent_;
}

telemetry_manager::proxy_values telemetry_manager::proxy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_;
}

boost::optional<std::int32_t> telemetry_manager::dispatch_period() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dispatch_period_;
}

std::uint32_t telemetry_manager::stop_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

std::uint32_t telemetry_manager::send_now_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sends_now_;
}

}  // namespace sarvel::core::detail
