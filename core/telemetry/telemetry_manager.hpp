#pragma once
// The core's telemetry: events counted by name, and reported events with
// their parameter. Sending them to the service comes later.
#include "core/protocol/telemetry_events.hpp"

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

  // How often the event was counted (reported ones included).
  std::uint64_t count_of(std::uint64_t event_id) const;
  std::vector<std::pair<std::uint64_t, std::string>> reports() const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
  std::vector<std::pair<std::uint64_t, std::string>> reports_;
};

}  // namespace sarvel::core::detail
