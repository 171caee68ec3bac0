#pragma once
// The kinds of share notices the push channel reports to the interface.
#include <cstdint>

namespace sarvel::core::detail {

enum class share_notification_type : std::int32_t {
  invite = 0,
  invite_read_only = 1,
  access_lost = 2,
  access_full = 3,
  access_read_only = 4,
  file_created = 5,
  file_changed = 6,
  file_moved = 7,
  file_deleted = 8,
  file_renamed = 9,
  folder_created = 10,
  folder_changed = 11,
  folder_moved = 12,
  folder_deleted = 13,
  folder_renamed = 14,
  many_changes = 15,
};

// What the notice's action path names.
enum class share_notification_action_type : std::int32_t {
  none = 0,
  invitation = 1,
  item = 2,
  folder = 3,
};

// What a share event reports, as the core's events carry it.
enum class share_event_type : std::int32_t {
  invite_full = 0,
  invite_read_only = 1,
  access_lost = 2,
  item_created = 3,
  item_changed = 4,
  item_moved = 5,
  item_deleted = 6,
  access_full = 7,
  access_read_only = 8,
};

}  // namespace sarvel::core::detail
