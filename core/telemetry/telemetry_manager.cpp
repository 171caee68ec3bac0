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

void telemetry_manager::report_event(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  reported_.push_back(name);
  counts_.emplace(name, 0);
}

void telemetry_manager::report_event_id(std::uint64_t event_id) { report_event(std::to_string(event_id)); }

bool telemetry_manager::has_event(std::uint64_t event_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_.count(std::to_string(event_id)) != 0;
}

void telemetry_manager::set_tree_hash_provider(const tree_hash_provider& provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  provider_ = provider;
}

telemetry_manager::tree_hash_answer telemetry_manager::tree_hash_receiver() {
  return [this](const std::string& hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    tree_hash_ = hash;
  };
}

void telemetry_manager::request_tree_hash() {
  tree_hash_provider provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    provider = provider_;
  }
  // Outside the lock: the provider may answer at once.
  if (provider) provider(tree_hash_receiver());
}

std::string telemetry_manager::last_tree_hash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_hash_;
}

bool telemetry_manager::has_tree_hash_provider() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !provider_.empty();
}

std::vector<std::string> telemetry_manager::reported_events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reported_;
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
