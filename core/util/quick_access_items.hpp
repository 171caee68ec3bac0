#pragma once
// Comparisons, copies and clean-up of favorites-list items.
#include "core/util/quick_access_item.hpp"

#include <boost/optional.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

bool items_equal(const quick_access_item_ptr& a, const quick_access_item_ptr& b, bool full);
bool items_equal_deep(const quick_access_item_list& a, const quick_access_item_list& b, bool full);
quick_access_item_list copy_item_list(const quick_access_item_list& list);

bool is_valid_item(const quick_access_item& item, bool require_info);
std::string item_key(const quick_access_item& item);

// kind -> path for single items of that kind (an absent path clears it);
// path -> kind for every item with a path.
using item_kind_paths = std::map<std::int32_t, boost::optional<std::string>>;
using item_path_kinds = std::map<std::string, std::int32_t>;
// Returns whether anything changed.
bool normalize_items(quick_access_item_list& list, const item_kind_paths& kind_paths,
                     const item_path_kinds& path_kinds);

struct item_absent_or_invalid {
  bool require_info = false;
  bool operator()(const quick_access_item_ptr& item) const { return !item || !is_valid_item(*item, require_info); }
};
struct item_present_and_valid {
  bool require_info = false;
  bool operator()(const quick_access_item_ptr& item) const { return item && is_valid_item(*item, require_info); }
};

// Empty when no entry has the item's path.
quick_access_item_ptr find_item_by_path(const quick_access_item_list& list, const quick_access_item_ptr& item);
// 1 when no entry has the path.
std::int32_t kind_of_path(const std::vector<std::pair<std::int32_t, std::string>>& entries, const std::string& p);

// Sort order of the favorites list: newest first, then by path descending.
bool item_newer_first(const quick_access_item_ptr& a, const quick_access_item_ptr& b);

}  // namespace sarvel::core::detail
