// The windows' reads and changes of the quick-access lists: reads answer the
// shown lists, changes go to the core's manager.
#include "win/SarvelUploader/services/quick_access_item_lists.hpp"

#include "core/managers/quick_access_item_manager.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"

#include <algorithm>

namespace {

using sarvel::core::detail::quick_access_item;

// An item made from a path: that path and nothing else.
Uploader::QuickAccessItemPtr ItemOfPath(const std::string& path) {
  return boost::make_shared<quick_access_item>(path, std::uint8_t(0), std::string(), 0,
                                               boost::shared_ptr<sarvel::core::detail::directory_contents_item>());
}

}  // namespace

void QuickAccessItemLists::AddListener(Uploader::IQuickAccessItemsListener* listener) { listeners_.push_back(listener); }

void QuickAccessItemLists::RemoveListener(Uploader::IQuickAccessItemsListener* listener) { listeners_.remove(listener); }

QuickAccessItemLists::QuickAccessItemList QuickAccessItemLists::GetRecentItems(bool only_with_details) {
  QuickAccessItemList items = shown_recent_;
  // The windows list folders only: a file's details have type 0.
  if (only_with_details)
    items.remove_if([](const QuickAccessItemPtr& item) { return !item || !item->info || item->info->type == 0; });
  return items;
}

bool QuickAccessItemLists::GetStoreFlag() {
  const auto manager = GetQuickAccessManager();
  return manager ? manager->recent_items_have_been_changed() : true;
}

QuickAccessItemLists::QuickAccessItemList QuickAccessItemLists::GetPinnedItems() { return shown_pinned_; }

void QuickAccessItemLists::UpdateItems(const QuickAccessItemList& items) {
  if (const auto manager = GetQuickAccessManager()) manager->set_pinned_items(items);
}

void QuickAccessItemLists::PinPath(const std::string& cloud_path) {
  if (cloud_path.empty()) return;
  PinItem(ItemOfPath(cloud_path));
}

void QuickAccessItemLists::PinItem(const QuickAccessItemPtr& item) {
  if (const auto manager = GetQuickAccessManager()) manager->add_pinned_items(QuickAccessItemList{item});
}

void QuickAccessItemLists::PinPaths(const std::list<std::string>& cloud_paths) {
  const auto manager = GetQuickAccessManager();
  Uploader::IDiskContent* tree = Tree();
  if (!manager || !tree) return;
  // Only folders the tree knows: a file or an unknown path is no quick-access place.
  QuickAccessItemList items;
  for (const auto& path : cloud_paths) {
    if (path.empty()) continue;
    const auto node = tree->FindNode(path);
    if (node && node->data.isDirectory) items.push_back(ItemOfPath(path));
  }
  if (!items.empty()) manager->add_pinned_items(items);
}

void QuickAccessItemLists::UnpinPath(const std::string& cloud_path) {
  if (cloud_path.empty()) return;
  UnpinItem(ItemOfPath(cloud_path));
}

void QuickAccessItemLists::UnpinItem(const QuickAccessItemPtr& item) {
  if (const auto manager = GetQuickAccessManager()) manager->remove_pinned_items(QuickAccessItemList{item});
}

void QuickAccessItemLists::UnpinPaths(const std::list<std::string>& cloud_paths) {
  const auto manager = GetQuickAccessManager();
  if (!manager) return;
  QuickAccessItemList items;
  for (const auto& path : cloud_paths)
    if (!path.empty()) items.push_back(ItemOfPath(path));
  manager->remove_pinned_items(items);
}

bool QuickAccessItemLists::IsPinned(const std::string& cloud_path) {
  if (cloud_path.empty()) return false;
  const auto manager = GetQuickAccessManager();
  if (!manager) return false;
  const auto pinned = manager->get_pinned_items();
  return std::any_of(pinned.begin(), pinned.end(),
                     [&](const QuickAccessItemPtr& item) { return item && item->path == cloud_path; });
}
