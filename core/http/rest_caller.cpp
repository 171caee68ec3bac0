#include "core/http/rest_caller.hpp"

#include <mutex>

namespace sarvel::core::detail {

namespace {

std::mutex& process_policy_mutex() {
  static std::mutex m;
  return m;
}

rest_retry_policy& process_policy() {
  static rest_retry_policy p;
  return p;
}

}  // namespace

void set_rest_retry_policy(const rest_retry_policy& policy) {
  std::lock_guard<std::mutex> lock(process_policy_mutex());
  process_policy() = policy;
}

rest_retry_policy current_rest_retry_policy() {
  std::lock_guard<std::mutex> lock(process_policy_mutex());
  return process_policy();
}

}  // namespace sarvel::core::detail
