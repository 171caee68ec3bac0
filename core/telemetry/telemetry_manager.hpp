#pragma once
// The core's telemetry: events counted by name, and reported events with
// their parameter. Sending them to the service comes later.
#include "core/protocol/telemetry_events.hpp"

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class telemetry_manager : public telemetry_events {
public:
  void count_event_id(std::uint64_t event_id) override;
  void report_event_id_with_param(std::uint64_t event_id, const std::string& param) override;
  void count_event(const std::string& name);
  // Reported events go to the service; the id is remembered, not counted.
  void report_event(const std::string& name);
  void report_event_id(std::uint64_t event_id);
  bool has_event(std::uint64_t event_id) const;

  // The engine answers the manager's questions for the tree hash through the
  // provider; the answer goes to the receiver.
  typedef boost::function<void(const std::string&)> tree_hash_answer;
  typedef boost::function<void(const tree_hash_answer&)> tree_hash_provider;
  void set_tree_hash_provider(const tree_hash_provider& provider);
  tree_hash_answer tree_hash_receiver();
  // Asks the provider, when one is set; the answer reaches the receiver.
  void request_tree_hash();
  std::string last_tree_hash() const;
  bool has_tree_hash_provider() const;

  // How often the event was counted (reported ones included).
  std::uint64_t count_of(std::uint64_t event_id) const;
  std::vector<std::pair<std::uint64_t, std::string>> reports() const;
  std::vector<std::string> reported_events() const;

  // ---- what the facade hands the manager (telemetry_settings.cpp) ----
  // Called by the HTTP client for its requests; records nothing yet.
  typedef boost::function<void(const std::string&)> request_hook_function;
  request_hook_function request_hook();
  // Meant for the manager's own sender, which comes later: kept for now.
  void set_user_agent(const std::string& agent);
  void set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                 const boost::optional<std::string>& user, const boost::optional<std::string>& password);
  void set_dispatch_period(std::int32_t seconds);
  void send_now();
  void stop();
  void report_event_with_text(std::uint64_t event_id, const std::string& text);

  struct proxy_values {
    std::string kind;
    std::string host;
    std::int32_t port = 0;
    boost::optional<std::string> user;
    boost::optional<std::string> password;
  };
  std::string user_agent() const;
  proxy_values proxy() const;
  boost::optional<std::int32_t> dispatch_period() const;
  std::uint32_t stop_count() const;
  std::uint32_t send_now_count() const;

private:
  std::string user_agent_;
  proxy_values proxy_;
  boost::optional<std::int32_t> dispatch_period_;
  std::uint32_t stops_ = 0;
  std::uint32_t sends_now_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
  std::vector<std::pair<std::uint64_t, std::string>> reports_;
  std::vector<std::string> reported_;
  tree_hash_provider provider_;
  std::string tree_hash_;
};

// The manager the facade builds; the sending one of its subsystem replaces it.
class telemetry_manager_impl : public telemetry_manager {};

}  // namespace sarvel::core::detail
