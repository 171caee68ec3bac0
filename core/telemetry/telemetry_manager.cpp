#include "core/telemetry/telemetry_manager.hpp"

namespace sarvel::core::detail {

void telemetry_manager::count_event_id(std::uint64_t event_id) { count_event(std::to_string(event_id)); }

void telemetry_manager::report_event_id_with_param(std::uint64_t event_id, const std::string& param) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.emplace_back(event_id, param);
  }
  count_event_id(event_id);
}

void telemetry_manager::count_event(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[name];
}

std::uint64_t telemetry_manager::count_of(std::uint64_t event_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(std::to_string(event_id));
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::pair<std::uint64_t, std::string>> telemetry_manager::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

}  // namespace sarvel::core::detail
