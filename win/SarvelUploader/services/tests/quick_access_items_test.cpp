#include "win/SarvelUploader/services/quick_access_item_lists.hpp"

#include "core/managers/quick_access_item_manager.hpp"
#include "core/util/directory_contents_item.hpp"
#include "win/SarvelUploader/services/tests/quick_test_support.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

using quick_test::pump_until;
using sarvel::core::detail::directory_contents_item;
using sarvel::core::detail::quick_access_item;
using Uploader::QuickAccessItemList;
using Uploader::QuickAccessItemPtr;

class CountingListener : public Uploader::IQuickAccessItemsListener {
public:
  void OnPinnedItemsChanged() override { ++pinned; }
  void OnRecentItemsChanged() override { ++recent; }
  int pinned = 0;
  int recent = 0;
};

std::vector<std::string> PathsOf(const QuickAccessItemList& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item ? item->path : "<null>");
  return paths;
}

bool Holds(const QuickAccessItemList& items, const std::string& path) {
  const auto paths = PathsOf(items);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

QuickAccessItemPtr Item(const std::string& path, int details_type = -1) {
  boost::shared_ptr<directory_contents_item> details;
  if (details_type >= 0) {
    details = boost::make_shared<directory_contents_item>();
    details->type = details_type;
  }
  return boost::make_shared<quick_access_item>(path, std::uint8_t(0), std::string(), 1, details);
}

class QuickAccessTest : public quick_test::StartedCore {
protected:
  void SetUp() override {
    StartedCore::SetUp();
    auto& cloud = emulator.tree();
    cloud.make_folder("Docs");
    cloud.make_folder("Docs/Sub");
    cloud.make_folder("Deep");
    cloud.make_folder("Deep/Inner");
    cloud.put_file("a.txt", "12345");
    StartFacade();
    ASSERT_TRUE(List(""));
    lists.reset(new QuickAccessItemLists(parts));
  }
  void TearDown() override {
    lists.reset();
    StartedCore::TearDown();
  }

  std::unique_ptr<QuickAccessItemLists> lists;
};

TEST_F(QuickAccessTest, changes_go_to_the_core_and_come_back_as_the_shown_lists) {
  const auto manager = lists->GetQuickAccessManager();
  ASSERT_TRUE(manager);
  CountingListener twice;
  lists->AddListener(&twice);
  lists->AddListener(&twice);
  // The two callbacks as StartCore registers them, counted on their core thread.
  std::atomic<int> pinned_calls{0};
  QuickAccessItemLists* const target = lists.get();
  manager->set_listeners(
      [&pinned_calls, target](QuickAccessItemList items) {
        ++pinned_calls;
        target->OnCorePinnedItemsChanged(items);
      },
      [target](QuickAccessItemList items) { target->OnCoreRecentItemsChanged(items); });
  // The core's first load installs the stored list; a pin before it would be overwritten.
  ASSERT_TRUE(pump_until([&] { return pinned_calls >= 1; }, std::chrono::seconds(30)));

  lists->PinPath("Docs");
  ASSERT_TRUE(pump_until([&] { return Holds(lists->GetPinnedItems(), "Docs"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(lists->IsPinned("Docs"));
  EXPECT_FALSE(lists->IsPinned(""));
  EXPECT_FALSE(lists->IsPinned("Doc"));
  // Added twice, told twice; the pinned change also fetched the recent list again.
  ASSERT_TRUE(pump_until([&] { return twice.pinned >= 2; }));
  EXPECT_EQ(0, twice.pinned % 2);

  // Only folders the tree knows are pinned: a file, an unknown path and an empty one are not.
  ASSERT_TRUE(List("Docs"));
  lists->PinPaths({"a.txt", "Nope", "", "Docs/Sub"});
  ASSERT_TRUE(pump_until([&] { return Holds(lists->GetPinnedItems(), "Docs/Sub"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(Holds(manager->get_pinned_items(), "a.txt"));
  EXPECT_FALSE(Holds(manager->get_pinned_items(), "Nope"));
  const auto before = manager->get_pinned_items();
  lists->PinPaths({"a.txt", "Nope"});
  EXPECT_EQ(PathsOf(before), PathsOf(manager->get_pinned_items())) << "nothing went to the core";
  lists->PinPath("");
  EXPECT_EQ(PathsOf(before), PathsOf(manager->get_pinned_items()));

  // A pinned folder whose parent is not listed yet is held back, and its parent is asked for.
  lists->PinItem(Item("Deep/Inner"));
  ASSERT_TRUE(pump_until([&] { return Holds(lists->GetDeliveredItems(true), "Deep/Inner"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(Holds(lists->GetPinnedItems(), "Deep/Inner"));
  ASSERT_TRUE(pump_until([&] { return tree->FindNode("Deep/Inner") != nullptr; }, std::chrono::seconds(60)))
      << "the missing item's folder was requested";
  // The holder's folder-change hook applies the delivered list again.
  const int told = twice.pinned;
  lists->ApplyQuickAccessItems(true, lists->GetDeliveredItems(true));
  EXPECT_TRUE(Holds(lists->GetPinnedItems(), "Deep/Inner"));
  ASSERT_TRUE(pump_until([&] { return twice.pinned == told + 2; }));
  // The same list again announces nothing.
  lists->ApplyQuickAccessItems(true, lists->GetDeliveredItems(true));
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(told + 2, twice.pinned);

  lists->UnpinPaths({"Docs", "", "Deep/Inner"});
  ASSERT_TRUE(pump_until([&] { return !Holds(lists->GetPinnedItems(), "Docs"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(lists->IsPinned("Deep/Inner"));
  EXPECT_TRUE(lists->IsPinned("Docs/Sub"));
  lists->UnpinPath("Docs/Sub");
  ASSERT_TRUE(pump_until([&] { return !lists->IsPinned("Docs/Sub"); }, std::chrono::seconds(30)));

  // StartCore's own registration carries the changes as well.
  lists->Subscribe(manager);
  lists->RemoveListener(&twice);
  const int last = twice.pinned;
  lists->PinPath("Docs");
  ASSERT_TRUE(pump_until([&] { return Holds(lists->GetPinnedItems(), "Docs"); }, std::chrono::seconds(30)));
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(last, twice.pinned) << "removed: every entry";
}

TEST_F(QuickAccessTest, the_recent_list_shows_items_with_details_whose_node_is_loaded) {
  CountingListener listener;
  lists->AddListener(&listener);
  const QuickAccessItemList delivered = {
      Item("Docs", 1),        // shown
      Item("a.txt", 0),       // shown, but a file: left out of the filtered read
      Item("Docs/Sub"),       // no details: never shown
      Item("Nope", 1),        // no node
      QuickAccessItemPtr(),   // null
  };
  lists->ApplyQuickAccessItems(false, delivered);
  EXPECT_EQ((std::vector<std::string>{"Docs", "a.txt"}), PathsOf(lists->GetRecentItems(false)));
  EXPECT_EQ((std::vector<std::string>{"Docs"}), PathsOf(lists->GetRecentItems(true)));
  ASSERT_TRUE(pump_until([&] { return listener.recent == 1; }));
  EXPECT_EQ(0, listener.pinned);

  // A pinned item needs no details. A change of the pinned list fetches the
  // recent list again: the fresh core's is empty.
  lists->ApplyQuickAccessItems(true, {Item("Docs"), Item("Nope")});
  EXPECT_EQ((std::vector<std::string>{"Docs"}), PathsOf(lists->GetPinnedItems()));
  ASSERT_TRUE(pump_until([&] { return listener.pinned == 1 && listener.recent == 2; }));
  EXPECT_TRUE(lists->GetRecentItems(false).empty());

  // No core: both fetches give empty lists, the store flag answers true, changes do nothing.
  parts.core.reset();
  EXPECT_TRUE(lists->GetStoreFlag());
  lists->PinPath("Docs");
  lists->UnpinPaths({"Docs"});
  EXPECT_FALSE(lists->IsPinned("Docs"));
  lists->onPinnedItemsChanged();
  EXPECT_TRUE(lists->GetPinnedItems().empty());
  ASSERT_TRUE(pump_until([&] { return listener.pinned == 2; })) << "the shown list was not empty";
  lists->RemoveListener(&listener);
}

TEST_F(QuickAccessTest, the_quick_access_warning_is_decided_from_the_previous_version) {
  struct Row {
    const char* name;
    DWORD user_version;     // 0: none
    DWORD machine_version;  // 0: none
    bool with_core;         // the fresh core's store flag is false; without a core it is true
    bool forbidden;
  } rows[] = {
      {"1400 for the user", 1400, 1399, false, false},
      {"1399 for the machine only", 0, 1399, false, true},
      {"no previous version", 0, 0, false, true},
      {"the core's store flag false", 0, 1399, true, false},
  };
  auto& general = Settings::SettingsManager::Instance().General;
  const auto core = parts.core;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, AppRegistry::InstallerKey);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, AppRegistry::InstallerKey);
    const auto write = [](HKEY root, DWORD value) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(root, AppRegistry::InstallerKey, 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, &key, nullptr));
      ::RegSetValueExW(key, L"PrevVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
      ::RegCloseKey(key);
    };
    if (row.user_version) write(HKEY_CURRENT_USER, row.user_version);
    if (row.machine_version) write(HKEY_LOCAL_MACHINE, row.machine_version);
    general.ForbidQuickAccessWarning.Assign(false);
    parts.core = row.with_core ? core : nullptr;
    lists->onRecentItemsChanged();
    EXPECT_EQ(row.forbidden, general.ForbidQuickAccessWarning.Get());
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, AppRegistry::InstallerKey);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, AppRegistry::InstallerKey);
  general.ForbidQuickAccessWarning.Assign(false);
}

TEST(quick_access_items, an_item_under_folders_is_found_by_its_path_or_an_ancestor) {
  const struct {
    const char* path;
    std::set<std::string> folders;
    bool under;
  } cases[] = {
      {"A/B/c.txt", {"A/B"}, true}, {"A/B/c.txt", {"A"}, true},     {"A/B", {"A/B"}, true},
      {"A/B", {""}, true},          {"A/Bc", {"A/B"}, false},       {"A/B", {"A/B/c"}, false},
      {"a/b", {"A/B"}, false},      {"A/B", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.under, QuickAccessItemLists::AnyItemUnderFolders({Item(c.path)}, c.folders)) << c.path;
  EXPECT_FALSE(QuickAccessItemLists::AnyItemUnderFolders({QuickAccessItemPtr()}, {""}));
}

}  // namespace
