#include "win/SarvelUploader/services/quick_access_item_lists.hpp"

#include "core/engine/core_application.hpp"
#include "core/managers/quick_access_item_manager.hpp"
#include "core/util/quick_access_items.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <map>

namespace {

using sarvel::core::detail::items_equal;
using sarvel::core::detail::items_equal_deep;

// The installer's build number of the version installed before; a build from
// 1400 on had the quick-access view already.
constexpr DWORD QuickAccessBuild = 1400;

bool ReadPrevVersion(HKEY root, DWORD& value) {
  return Util::ReadDwordValue(AppRegistry::InstallerKey, root, L"PrevVersion", value);
}

}  // namespace

QuickAccessItemLists::QuickAccessItemLists(Uploader::IUploader& uploader)
    : uploader_(uploader), self_(std::make_shared<QuickAccessItemLists*>(this)) {}

QuickAccessItemLists::~QuickAccessItemLists() = default;

Uploader::IDiskContent* QuickAccessItemLists::Tree() { return uploader_.GetDiskContent(); }

boost::shared_ptr<sarvel::core::detail::quick_access_item_manager> QuickAccessItemLists::GetQuickAccessManager() const {
  const auto core = uploader_.GetCore();
  if (!core) return nullptr;
  return core->quick_access_item_manager();
}

void QuickAccessItemLists::PostToLists(const std::weak_ptr<QuickAccessItemLists*>& lists,
                                       void (QuickAccessItemLists::*handler)(), const std::string& key) {
  GUIThreadInvoker::Post(
      [lists, handler] {
        if (const auto self = lists.lock()) ((*self)->*handler)();
      },
      key);
}

void QuickAccessItemLists::PostToSelf(void (QuickAccessItemLists::*handler)(), const std::string& key) {
  PostToLists(self_, handler, key);
}

void QuickAccessItemLists::Subscribe(
    const boost::shared_ptr<sarvel::core::detail::quick_access_item_manager>& manager) {
  if (!manager) return;
  // The manager may call back from its threads after we are gone: only the weak handle goes along.
  const std::weak_ptr<QuickAccessItemLists*> lists = self_;
  manager->set_listeners(
      [lists](QuickAccessItemList) {
        PostToLists(lists, &QuickAccessItemLists::onPinnedItemsChanged, "UploaderHolder_onPinnedItemsChanged");
      },
      [lists](QuickAccessItemList) {
        PostToLists(lists, &QuickAccessItemLists::onRecentItemsChanged, "UploaderHolder_onRecentItemsChanged");
      });
}

void QuickAccessItemLists::OnCorePinnedItemsChanged(const QuickAccessItemList&) {
  PostToSelf(&QuickAccessItemLists::onPinnedItemsChanged, "UploaderHolder_onPinnedItemsChanged");
}

void QuickAccessItemLists::OnCoreRecentItemsChanged(const QuickAccessItemList&) {
  PostToSelf(&QuickAccessItemLists::onRecentItemsChanged, "UploaderHolder_onRecentItemsChanged");
}

void QuickAccessItemLists::onPinnedItemsChanged() {
  const auto manager = GetQuickAccessManager();
  ApplyQuickAccessItems(true, manager ? manager->get_pinned_items() : QuickAccessItemList());
  RequestMissingItemFolders(true);
}

void QuickAccessItemLists::onRecentItemsChanged() {
  const auto manager = GetQuickAccessManager();
  // The core leaves out the recent items that are pinned.
  ApplyQuickAccessItems(false, manager ? manager->get_recent_items(true) : QuickAccessItemList());
  RequestMissingItemFolders(false);

  auto& general = Settings::SettingsManager::Instance().General;
  if (general.ForbidQuickAccessWarning.Get()) return;
  DWORD previous = 0;
  const bool known = ReadPrevVersion(HKEY_CURRENT_USER, previous) || ReadPrevVersion(HKEY_LOCAL_MACHINE, previous);
  if (known && previous >= QuickAccessBuild) return;
  if (!GetStoreFlag()) return;
  general.ForbidQuickAccessWarning.Assign(true);
  Settings::SettingsManager::Instance().Save();
}

bool QuickAccessItemLists::IsItemShowable(bool pinned, const QuickAccessItemPtr& item) {
  if (!item) return false;
  if (!pinned && !item->info) return false;
  Uploader::IDiskContent* tree = Tree();
  return tree && tree->FindNode(item->path) != nullptr;
}

void QuickAccessItemLists::ApplyQuickAccessItems(bool pinned, const QuickAccessItemList& items) {
  QuickAccessItemList& delivered = Delivered(pinned);
  if (&items != &delivered) delivered = items;
  QuickAccessItemList filtered;
  for (const auto& item : delivered)
    if (IsItemShowable(pinned, item)) filtered.push_back(item);
  QuickAccessItemList& shown = Shown(pinned);
  if (items_equal_deep(shown, filtered, true)) return;
  RequestChangedItemFolders(shown, filtered);
  shown = filtered;
  if (pinned) {
    PostToSelf(&QuickAccessItemLists::AnnouncePinnedItems, "notifyAboutPinnedItems");
    // The recent list leaves out pinned items: it is fetched again.
    PostToSelf(&QuickAccessItemLists::onRecentItemsChanged, "UploaderHolder_onRecentItemsChanged");
  } else {
    PostToSelf(&QuickAccessItemLists::AnnounceRecentItems, "notifyAboutRecentItems");
  }
}

void QuickAccessItemLists::RequestChangedItemFolders(const QuickAccessItemList& old_items,
                                                     const QuickAccessItemList& new_items) {
  std::map<std::string, QuickAccessItemPtr> old_by_path;
  for (const auto& item : old_items)
    if (item) old_by_path[item->path] = item;
  std::set<std::string> folders;
  for (const auto& item : new_items) {
    if (!item) continue;
    const auto old = old_by_path.find(item->path);
    if (old == old_by_path.end() || !items_equal(old->second, item, true))
      folders.insert(PathUtils::GetCloudParent(item->path));
  }
  Uploader::IDiskContent* tree = Tree();
  if (!tree) return;
  for (const auto& folder : folders) tree->RequestFolderContent(folder, false);
}

void QuickAccessItemLists::RequestMissingItemFolders(bool pinned) {
  Uploader::IDiskContent* tree = Tree();
  if (!tree) return;
  std::set<std::string> folders;
  for (const auto& item : Delivered(pinned))
    if (item && !item->path.empty() && !tree->FindNode(item->path))
      folders.insert(PathUtils::GetCloudParent(item->path));
  for (const auto& folder : folders) tree->RequestFolderContent(folder, false);
}

void QuickAccessItemLists::AnnouncePinnedItems() {
  // A listener may remove itself or another while it is told.
  const auto listeners = listeners_;
  for (auto* listener : listeners)
    if (IsListening(listener)) listener->OnPinnedItemsChanged();
}

void QuickAccessItemLists::AnnounceRecentItems() {
  const auto listeners = listeners_;
  for (auto* listener : listeners)
    if (IsListening(listener)) listener->OnRecentItemsChanged();
}

bool QuickAccessItemLists::IsListening(Uploader::IQuickAccessItemsListener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

bool QuickAccessItemLists::AnyItemUnderFolders(const QuickAccessItemList& items, const std::set<std::string>& folders) {
  for (const auto& item : items) {
    if (!item) continue;
    std::string path = item->path;
    while (true) {
      if (folders.count(path)) return true;
      if (path.empty()) break;
      path = PathUtils::GetCloudParent(path);
    }
  }
  return false;
}
