#pragma once
// Values and small tests that the push channel's share-event handler uses to
// collect file and folder changes and to decide how to notify them.
#include "core/util/text.hpp"

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <utility>

namespace sarvel::core::detail {

// What one push message said about one item (keyed by its file id).
struct resource_changes {
  enum : std::int32_t { change_new = 1, change_deleted = 2, change_changed = 4 };

  std::string old_path;
  std::string new_path;
  std::int32_t change_mask = 0;
  bool is_directory = false;

  resource_changes() = default;
};

boost::filesystem::path utf8_to_path(const std::string& text);
path to_core_path(const std::pair<std::string, bool>& collected);

bool is_one(std::int32_t value);
bool is_many(std::int32_t value);
bool is_none(std::int32_t value);
bool is_some(std::int32_t value);
// Share-event types 3 to 6: new, changed, moved and deleted items.
bool is_item_event(std::int32_t type);

}  // namespace sarvel::core::detail
