/*
 * Defines the records that favorites lists are built from. A list holds its items through shared
 * pointers, so copying the list alone leaves both copies pointing at the same items, and a change
 * made through one shows in the other.
 */
#pragma once
// A favorites-list item and the small entry record of the quick-access manager.
#include "core/util/directory_contents_item.hpp"

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <utility>

namespace sarvel::core::detail {

// The kind decides what identifies an item: with kind_by_path it is the path, with other kinds the
// comparisons and keys can go by the kind alone.
struct quick_access_item {
  static constexpr std::int32_t kind_by_path = 1;
  static constexpr std::int32_t kind_always_valid = 5;

  std::int32_t kind = 0;
  std::uint8_t flag = 0;
  std::string title;
  std::string path;
  // May be null. Copying an item copies only this pointer, so both items then share one entry.
  boost::shared_ptr<directory_contents_item> info;

  quick_access_item(std::string path_value, std::uint8_t flag_value, std::string title_value,
                    std::int32_t kind_value, boost::shared_ptr<directory_contents_item> info_value)
      : kind(kind_value), flag(flag_value), title(std::move(title_value)), path(std::move(path_value)),
        info(std::move(info_value)) {}
  quick_access_item(std::int32_t kind_value, std::string path_value, std::uint8_t flag_value)
      : kind(kind_value), flag(flag_value), path(std::move(path_value)) {}
  quick_access_item(const quick_access_item&) = default;
  quick_access_item& operator=(const quick_access_item&) = default;

  // Keeps kind and flag, so a cleared item of kind_always_valid still counts as valid.
  void clear() {
    title.clear();
    path.clear();
    info.reset();
  }
};

using quick_access_item_ptr = boost::shared_ptr<quick_access_item>;
using quick_access_item_list = std::list<quick_access_item_ptr>;

struct quick_access_entry {
  std::string name;
  std::int32_t value = 0;
  std::string text;

  quick_access_entry() = default;
  quick_access_entry(std::string name_value, std::int32_t value_value, std::string text_value)
      : name(std::move(name_value)), value(value_value), text(std::move(text_value)) {}
};

inline bool operator==(const quick_access_entry& a, const quick_access_entry& b) {
  return a.name == b.name && a.value == b.value && a.text == b.text;
}
inline bool operator!=(const quick_access_entry& a, const quick_access_entry& b) { return !(a == b); }

}  // namespace sarvel::core::detail
