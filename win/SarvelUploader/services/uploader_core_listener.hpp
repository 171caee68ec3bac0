#pragma once
// The user interface's side of the core's notifications. Called on core
// threads, it does no UI work itself: each notification becomes a functor
// posted to the GUI thread, some under a key so that a burst runs once.
// Task events are buffered per category until the GUI side collects them.
#include "core/engine/core_event_handler.hpp"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sarvel::core::detail {
class disk_info;
struct connection_state_param;
}  // namespace sarvel::core::detail

namespace Uploader {

// A share notification as the main frame shows it.
struct CSharedEventInfo {
  CSharedEventInfo(int notification_type, int action_type, const std::string& folder, const std::string& user,
                   const std::string& action_path, const std::string& action_url, const std::string& name);

  int notification_type;
  int action_type;
  std::wstring folder, user, action_path, action_url, name;
};

}  // namespace Uploader

class CUploaderCoreListener : public sarvel::core::detail::core_event_handler {
public:
  using task_ptr = boost::shared_ptr<sarvel::core::detail::task2>;
  using TaskEvents = std::unordered_map<std::int32_t, std::map<std::uint32_t, task_ptr>>;

  void on_task_event(std::int32_t kind, const task_ptr& task, bool value) override;
  void OnDiffEvent() override;
  void on_events_available() override;
  void OnConfigUpdated() override;
  void on_rivule_notification(const std::string& notification) override;
  void on_share_notification_event(const std::string& folder, sarvel::core::detail::share_notification_type type,
                                   const std::string& user, sarvel::core::detail::share_notification_action_type action,
                                   const std::string& action_path, const std::string& action_url,
                                   const std::string& name) override;
  void on_auth_denied() override;
  void on_trash_cleaned() override;
  void on_logs_requested() override;

  void on_connection_state(const sarvel::core::detail::connection_state_param& param);
  void on_disk_info(const boost::shared_ptr<sarvel::core::detail::disk_info>& info);

  // Set once at shut-down: task, diff, configuration and subscribed events post nothing after it.
  void SetStopped() { stopped_.exchange(true); }
  bool IsStopped() const { return stopped_; }

  // The task manager's collection: the buffered events and the last value, swapped out in one step.
  TaskEvents TakeTaskEvents(bool& last_value);
  std::list<task_ptr> TakeTasksRefusedAsExisting();

  // 0 gives 1, 3 gives 4, 8 gives 2, any other kind 3.
  static std::int32_t TaskEventCategory(std::int32_t kind);

private:
  std::atomic<bool> stopped_{false};
  TaskEvents pending_;
  bool last_value_ = false;
  std::list<task_ptr> refused_as_existing_;
  std::mutex mutex_;
};
