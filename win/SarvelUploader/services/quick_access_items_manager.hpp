#pragma once
// What the main windows read and change of the two quick-access lists: the
// items the user pinned and the items used recently. Reads answer the shown
// lists (only items whose cloud node is loaded); changes go to the core's
// quick-access manager, whose change callbacks refresh the shown lists.
#include "core/util/quick_access_item.hpp"

#include <list>
#include <string>

namespace Uploader {

using QuickAccessItemPtr = sarvel::core::detail::quick_access_item_ptr;
using QuickAccessItemList = sarvel::core::detail::quick_access_item_list;

// Told once per change of a shown list (changes that pile up before the GUI
// thread runs come as one call).
class IQuickAccessItemsListener {
public:
  virtual void OnPinnedItemsChanged() = 0;
  virtual void OnRecentItemsChanged() = 0;

protected:
  virtual ~IQuickAccessItemsListener() = default;
};

// GUI thread only. Without a core the reads answer the shown lists (empty
// before the first start), GetStoreFlag answers true and changes do nothing.
class IQuickAccessItemsManager {
public:
  // A listener added twice is told twice.
  virtual void AddListener(IQuickAccessItemsListener* listener) = 0;
  // Removes every entry of the listener.
  virtual void RemoveListener(IQuickAccessItemsListener* listener) = 0;
  // With true: only items with details (the recent list the windows show).
  virtual QuickAccessItemList GetRecentItems(bool only_with_details) = 0;
  virtual bool GetStoreFlag() = 0;
  virtual QuickAccessItemList GetPinnedItems() = 0;
  virtual void UpdateItems(const QuickAccessItemList& items) = 0;
  virtual void PinPath(const std::string& cloud_path) = 0;
  virtual void PinItem(const QuickAccessItemPtr& item) = 0;
  // Only folders already in the cloud tree are pinned.
  virtual void PinPaths(const std::list<std::string>& cloud_paths) = 0;
  virtual void UnpinPath(const std::string& cloud_path) = 0;
  virtual void UnpinItem(const QuickAccessItemPtr& item) = 0;
  virtual void UnpinPaths(const std::list<std::string>& cloud_paths) = 0;
  virtual bool IsPinned(const std::string& cloud_path) = 0;

protected:
  virtual ~IQuickAccessItemsManager() = default;
};

}  // namespace Uploader
