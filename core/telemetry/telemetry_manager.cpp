#include "core/telemetry/telemetry_manager.hpp"

namespace sarvel::core::detail {

void telemetry_events_bridge::count_event_id(std::uint64_t event_id) {
  static_cast<telemetry_manager&>(*this).count_event_id(static_cast<std::int64_t>(event_id));
}

void telemetry_events_bridge::report_event_id_with_param(std::uint64_t event_id, const std::string& param) {
  static_cast<telemetry_manager&>(*this).count_event_with_params(static_cast<std::int64_t>(event_id), param);
}

void telemetry_manager::set_tree_hash_provider(const tree_hash_provider& provider) {
  std::lock_guard<std::mutex> lock(tree_hash_mutex_);
  provider_ = provider;
}

telemetry_manager::tree_hash_answer telemetry_manager::tree_hash_receiver() {
  return [this](const std::string& hash) {
    std::lock_guard<std::mutex> lock(tree_hash_mutex_);
    tree_hash_ = hash;
  };
}

void telemetry_manager::request_tree_hash() {
  tree_hash_provider provider;
  {
    std::lock_guard<std::mutex> lock(tree_hash_mutex_);
    provider = provider_;
  }
  // Outside the lock: the provider may answer at once.
  if (provider) provider(tree_hash_receiver());
}

std::string telemetry_manager::last_tree_hash() const {
  std::lock_guard<std::mutex> lock(tree_hash_mutex_);
  return tree_hash_;
}

bool telemetry_manager::has_tree_hash_provider() const {
  std::lock_guard<std::mutex> lock(tree_hash_mutex_);
  return !provider_.empty();
}

}  // namespace sarvel::core::detail
