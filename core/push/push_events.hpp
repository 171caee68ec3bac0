#pragma once
// What one batch of push messages asks the client to refresh.
#include <string>
#include <vector>

namespace sarvel::core::detail {

struct push_events {
  push_events() = default;
  // Everything a missed message could have changed on the service's side.
  explicit push_events(bool refresh)
      : disk_info_changed(refresh), operations_changed(refresh), contents_changed(refresh) {}

  bool reload_config = false;
  bool gallerix_changed = false;
  bool disk_info_changed = false;
  bool operations_changed = false;
  bool trash_cleaned = false;
  bool logs_requested = false;
  // One feed notification in JSON each.
  std::vector<std::string> feed_notifications;
  bool contents_changed = false;

  bool operator==(const push_events& other) const {
    return reload_config == other.reload_config && gallerix_changed == other.gallerix_changed &&
           disk_info_changed == other.disk_info_changed && operations_changed == other.operations_changed &&
           trash_cleaned == other.trash_cleaned && logs_requested == other.logs_requested &&
           feed_notifications == other.feed_notifications && contents_changed == other.contents_changed;
  }
  bool operator!=(const push_events& other) const { return !(*this == other); }
};

}  // namespace sarvel::core::detail
