#pragma once
// The holder's mirror of the core's two quick-access lists: each list as the
// core delivered it and as it is shown (only items whose cloud node is in the
// tree), the folder requests that bring missing items in, the announcements
// to the windows, and the once-per-installation quick-access warning
// decision. Implements the windows' quick-access interface. GUI thread only,
// except the two core callbacks, which only post.
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"

#include <boost/shared_ptr.hpp>

#include <list>
#include <memory>
#include <set>
#include <string>

namespace sarvel::core::detail {
class quick_access_item_manager;
}

namespace Uploader {
class IUploader;
class IDiskContent;
}  // namespace Uploader

class QuickAccessItemLists : public Uploader::IQuickAccessItemsManager {
public:
  using QuickAccessItemPtr = Uploader::QuickAccessItemPtr;
  using QuickAccessItemList = Uploader::QuickAccessItemList;

  // The holder's interface: its core and its cloud tree.
  explicit QuickAccessItemLists(Uploader::IUploader& uploader);
  ~QuickAccessItemLists() override;
  QuickAccessItemLists(const QuickAccessItemLists&) = delete;
  QuickAccessItemLists& operator=(const QuickAccessItemLists&) = delete;

  // Uploader::IQuickAccessItemsManager.
  void AddListener(Uploader::IQuickAccessItemsListener* listener) override;
  void RemoveListener(Uploader::IQuickAccessItemsListener* listener) override;
  QuickAccessItemList GetRecentItems(bool only_with_details) override;
  bool GetStoreFlag() override;
  QuickAccessItemList GetPinnedItems() override;
  void UpdateItems(const QuickAccessItemList& items) override;
  void PinPath(const std::string& cloud_path) override;
  void PinItem(const QuickAccessItemPtr& item) override;
  void PinPaths(const std::list<std::string>& cloud_paths) override;
  void UnpinPath(const std::string& cloud_path) override;
  void UnpinItem(const QuickAccessItemPtr& item) override;
  void UnpinPaths(const std::list<std::string>& cloud_paths) override;
  bool IsPinned(const std::string& cloud_path) override;

  // StartCore's registration of the two change callbacks with the core's manager.
  void Subscribe(const boost::shared_ptr<sarvel::core::detail::quick_access_item_manager>& manager);
  // The core's callbacks (core thread): only a keyed post; the list is fetched again.
  void OnCorePinnedItemsChanged(const QuickAccessItemList& ignored);
  void OnCoreRecentItemsChanged(const QuickAccessItemList& ignored);

  void onPinnedItemsChanged();
  void onRecentItemsChanged();
  void ApplyQuickAccessItems(bool pinned, const QuickAccessItemList& items);
  bool IsItemShowable(bool pinned, const QuickAccessItemPtr& item);
  void RequestChangedItemFolders(const QuickAccessItemList& old_items, const QuickAccessItemList& new_items);
  void RequestMissingItemFolders(bool pinned);
  void AnnouncePinnedItems();
  void AnnounceRecentItems();
  // Empty without a core.
  boost::shared_ptr<sarvel::core::detail::quick_access_item_manager> GetQuickAccessManager() const;
  // Whether an item's path or one of its ancestors is one of the folders.
  static bool AnyItemUnderFolders(const QuickAccessItemList& items, const std::set<std::string>& folders);

  const QuickAccessItemList& GetDeliveredItems(bool pinned) const { return pinned ? delivered_pinned_ : delivered_recent_; }

private:
  Uploader::IDiskContent* Tree();
  bool IsListening(Uploader::IQuickAccessItemsListener* listener) const;
  QuickAccessItemList& Delivered(bool pinned) { return pinned ? delivered_pinned_ : delivered_recent_; }
  QuickAccessItemList& Shown(bool pinned) { return pinned ? shown_pinned_ : shown_recent_; }
  // Posts a call of one of ours; a call after we are gone does nothing.
  void PostToSelf(void (QuickAccessItemLists::*handler)(), const std::string& key);
  static void PostToLists(const std::weak_ptr<QuickAccessItemLists*>& lists,
                          void (QuickAccessItemLists::*handler)(), const std::string& key);

  Uploader::IUploader& uploader_;
  std::list<Uploader::IQuickAccessItemsListener*> listeners_;
  QuickAccessItemList delivered_pinned_;
  QuickAccessItemList shown_pinned_;
  QuickAccessItemList delivered_recent_;
  QuickAccessItemList shown_recent_;
  // Posted calls and the core's callbacks hold it weakly.
  std::shared_ptr<QuickAccessItemLists*> self_;
};
