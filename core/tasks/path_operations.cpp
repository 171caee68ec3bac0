// Path-scoped task operations: pending tasks that hold a path back.
#include "core/fs/path_rules.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

std::string core_impl::queue_pending_task(const boost::filesystem::path& path, const std::string& waiter_key,
                                          std::int32_t record_kind) {
  const std::string key = make_task_key(pending_task::kind_tag(), path);
  if (auto filed = find_task(key)) {
    static_cast<pending_task&>(*filed).word1 = 0;
  } else {
    queue_task(boost::make_shared<pending_task>(boost::make_shared<start_function>(start_pending), key, path));
  }
  if (add_pending_entry) add_pending_entry(path, record_kind);
  if (!waiter_key.empty()) add_dependency(key, waiter_key);
  return key;
}

bool core_impl::ensure_pending_task(const boost::filesystem::path& path, const std::string& waiter_key) {
  const std::string key = make_task_key(pending_task::kind_tag(), path);
  if (!find_task(key)) {
    if (queue_pending_task(path, waiter_key, 2).empty()) return false;
  } else if (has_pending_entry && !has_pending_entry(path, 2) && add_pending_entry) {
    add_pending_entry(path, 2);
  }
  retry_later(key, boost::posix_time::minutes(15), false, 3);
  add_path_dependencies(waiter_key, key, true);
  return true;
}

bool core_impl::ensure_pending_tasks(const boost::filesystem::path& first, const boost::filesystem::path& second,
                                     const std::string& waiter_key) {
  const bool a = ensure_pending_task(first, waiter_key);
  const bool b = ensure_pending_task(second, waiter_key);
  return a || b;
}

}  // namespace sarvel::core::detail
