/*
 * Compares, copies, validates and tidies favorites-list items. Throughout, kind_by_path items are
 * told apart by their path, while other kinds are meant to occur once and mostly go by kind alone.
 * The lists may contain null pointers, which the functions taking lists or item pointers tolerate.
 * Nothing here locks, so callers sharing a list between threads must do so.
 */
#include "core/util/quick_access_items.hpp"

#include <boost/make_shared.hpp>
#include <set>

namespace sarvel::core::detail {

bool items_equal(const quick_access_item_ptr& a, const quick_access_item_ptr& b, bool full) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (!full) {
    // Two items of one special kind match even if their paths differ. Items of different kinds
    // still match when their paths are the same.
    if (a->kind == b->kind && a->kind != quick_access_item::kind_by_path) return true;
    return a->path == b->path;
  }
  if (a->kind != b->kind || a->title != b->title || a->flag != b->flag || a->path != b->path) return false;
  // Entries are compared by value only when both exist and are separate objects; one missing entry
  // makes the items differ.
  if (a->info == b->info) return true;
  if (!a->info || !b->info) return false;
  const directory_contents_item& x = *a->info;
  const directory_contents_item& y = *b->info;
  return x.name == y.name && x.type == y.type && x.local_path == y.local_path && x.size == y.size &&
         x.modified == y.modified && x.not_synced == y.not_synced && x.published == y.published;
}

bool items_equal_deep(const quick_access_item_list& a, const quick_access_item_list& b, bool full) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!items_equal(*i, *j, full)) return false;
  }
  return true;
}

quick_access_item_list copy_item_list(const quick_access_item_list& list) {
  quick_access_item_list copy;
  for (const auto& item : list) {
    // Each item is duplicated, so editing the copy leaves the original's fields alone, but both
    // still share the info entry. Null items stay null to keep the positions.
    copy.push_back(item ? boost::make_shared<quick_access_item>(*item) : quick_access_item_ptr());
  }
  return copy;
}

bool is_valid_item(const quick_access_item& item, bool require_info) {
  if (item.kind == quick_access_item::kind_always_valid) return true;
  if (require_info && !item.info) return false;
  return !item.path.empty();
}

// A by-path item for "/docs" gives "1:/docs"; an item of kind 3 gives just "3", whatever its path.
std::string item_key(const quick_access_item& item) {
  std::string key = std::to_string(item.kind);
  if (item.kind == quick_access_item::kind_by_path) key += ":" + item.path;
  return key;
}

bool normalize_items(quick_access_item_list& list, const item_kind_paths& kind_paths,
                     const item_path_kinds& path_kinds) {
  bool changed = false;
  std::set<std::int32_t> seen_kinds;
  for (auto it = list.begin(); it != list.end();) {
    // This refers into the list node, so it must not be used once the node is erased.
    const quick_access_item_ptr& item = *it;
    if (!item || item->kind == quick_access_item::kind_always_valid) {
      ++it;
      continue;
    }
    if (item->kind != quick_access_item::kind_by_path) {
      // One item per special kind: later duplicates go.
      if (!seen_kinds.insert(item->kind).second) {
        it = list.erase(it);
        changed = true;
        continue;
      }
      const auto found = kind_paths.find(item->kind);
      if (found != kind_paths.end()) {
        // A kind mapped to no path clears the item's path; a kind missing from the map leaves it
        // alone.
        const std::string new_path = found->second ? *found->second : std::string();
        if (item->path != new_path) {
          item->path = new_path;
          changed = true;
        }
      }
    }
    // Runs after the path update, so the new path decides the kind. A special item whose path is
    // not in path_kinds turns into a by-path item; one with an empty path keeps its kind.
    if (!item->path.empty()) {
      const auto found = path_kinds.find(item->path);
      const std::int32_t new_kind = found == path_kinds.end() ? quick_access_item::kind_by_path : found->second;
      if (item->kind != new_kind) {
        item->kind = new_kind;
        changed = true;
      }
    }
    ++it;
  }
  return changed;
}

quick_access_item_ptr find_item_by_path(const quick_access_item_list& list, const quick_access_item_ptr& item) {
  if (!item) return {};
  for (const auto& entry : list) {
    if (entry && entry->path == item->path) return entry;
  }
  return {};
}

std::int32_t kind_of_path(const std::vector<std::pair<std::int32_t, std::string>>& entries, const std::string& p) {
  for (const auto& entry : entries) {
    if (entry.second == p) return entry.first;
  }
  return quick_access_item::kind_by_path;
}

bool item_newer_first(const quick_access_item_ptr& a, const quick_access_item_ptr& b) {
  if (!a || !b || !a->info || !b->info || a == b) return false;
  const auto& ta = a->info->modified;
  const auto& tb = b->info->modified;
  if (ta > tb) return true;
  // With equal times "/b" comes before "/a". Equal paths give false both ways, as a strict
  // ordering needs.
  if (ta == tb) return a->path > b->path;
  return false;
}

}  // namespace sarvel::core::detail
