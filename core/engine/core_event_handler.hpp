#pragma once
// What the user interface implements to hear from the core. The order of the
// operations is the order of the table of virtual functions; the interface has
// no base and is never deleted through.
#include "core/push/share_notification.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class task2;

class core_event_handler {
public:
  // `idle`: no transfer is queued or running.
  virtual void on_task_event(std::int32_t kind, const boost::shared_ptr<task2>& task, bool idle) = 0;
  virtual void OnDiffEvent() = 0;
  virtual void on_events_available() = 0;
  virtual void OnConfigUpdated() = 0;
  virtual void on_rivule_notification(const std::string& notification) = 0;
  virtual void on_share_notification_event(const std::string& folder, share_notification_type type,
                                           const std::string& user, share_notification_action_type action,
                                           const std::string& action_path, const std::string& action_url,
                                           const std::string& name) = 0;
  virtual void on_auth_denied() = 0;
  virtual void on_trash_cleaned() = 0;
  virtual void on_logs_requested() = 0;

protected:
  ~core_event_handler() = default;
};

}  // namespace sarvel::core::detail
