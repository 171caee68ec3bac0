#pragma once
// The core's telemetry: events counted by name, and reported events with
// their parameter. Sending them to the service comes later.
#include "core/protocol/telemetry_events.hpp"

#include <boost/function.hpp>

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

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
  std::vector<std::pair<std::uint64_t, std::string>> reports_;
  std::vector<std::string> reported_;
  tree_hash_provider provider_;
  std::string tree_hash_;
};

}  // namespace sarvel::core::detail
