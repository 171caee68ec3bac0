// One pass of the server's running operations before each cloud index read:
// the index task waits for the pass, which is retried a few times and never
// holds the index back for long.
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t update_passes = 3;

}  // namespace

std::string core_impl::queue_operations_update(const duration& delay, std::uint32_t attempt) {
  const std::string prefix = make_task_key(cloud_operation_task::kind_tag(), boost::filesystem::path());
  std::string key = prefix;
  while (find_task(key)) key = prefix + key;
  auto start = boost::make_shared<start_function>(
      [this, attempt](const std::string& k) { run_operations_update(k, attempt); });
  queue_task(boost::make_shared<cloud_operation_task>(start, key));
  if (delay > duration(0, 0, 0)) retry_later(key, delay, false, update_passes);
  return key;
}

void core_impl::run_operations_update(const std::string& key, std::uint32_t attempt) {
  if (queue_fallback_task(key)) return;
  if (!operations_service) {
    log << "CLOUD_OPERATIONS cloud_operations is empty" << std::endl;
    end_task(key, 2);
    return;
  }
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const std::string pass = operations_service->poll(
      [weak, key, attempt](bool success) { on_operations_update_done(weak, key, attempt, success); });
  if (pass.empty()) {
    retry_operations_update(key, attempt, "CLOUD_OPERATIONS can't queue update: retry after delay",
                            "CLOUD_OPERATIONS can't queue update");
    end_task(key, 2);
    return;
  }
  begin_async_with_timeout(key, [weak, pass, key] { cancel_operations_update(weak, pass, key); },
                           boost::posix_time::minutes(2));
}

void core_impl::retry_operations_update(const std::string& key, std::uint32_t attempt, const char* retry_line,
                                        const char* last_line) {
  const std::uint32_t next = attempt + 1;
  if (next < update_passes) {
    log << retry_line << std::endl;
    const std::string again = queue_operations_update(boost::posix_time::seconds(5), next);
    add_path_dependencies(key, again, false);
  } else {
    log << last_line << std::endl;
  }
}

void core_impl::on_operations_update_done(const boost::weak_ptr<core_impl>& weak, const std::string& key,
                                          std::uint32_t attempt, bool success) {
  const boost::shared_ptr<core_impl> self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex);
  if (!self->can_sync()) {
    self->end_async(key);
    return;
  }
  if (!self->find_task(key)) {
    self->log << "CLOUD_OPERATIONS unknown task finished: " << key << std::endl;
    self->end_async(key);
    return;
  }
  if (!success)
    self->retry_operations_update(key, attempt, "CLOUD_OPERATIONS task failed: retry after delay",
                                  "CLOUD_OPERATIONS task failed max count times");
  self->end_task(key, 0);
}

void core_impl::cancel_operations_update(const boost::weak_ptr<core_impl>& weak, const std::string& pass_id,
                                         const std::string& key) {
  (void)key;
  const boost::shared_ptr<core_impl> self = weak.lock();
  if (!self) return;
  self->log << "CLOUD_OPERATIONS cancel" << std::endl;
  if (self->operations_service) self->operations_service->cancel_update(pass_id);
}

void core_impl::set_cloud_operations(const boost::shared_ptr<cloud_operations>& service) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  operations_service = service;
  operations_pending.clear();
  if (!service) return;
  const boost::weak_ptr<cloud_operations> weak = service;
  operations_pending = [weak] {
    const auto live = weak.lock();
    return live && live->has_active_operations();
  };
}

}  // namespace sarvel::core::detail
