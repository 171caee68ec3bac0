/*
 * Checks how the recent list picks, refills, updates and announces its entries, with a small
 * in-memory index standing behind it. Items are planted in item_store and reach the list either by
 * rebuild, which walks the whole store, or by the fixture's add, which reports a single key.
 * Results are read back through export_items and through the times at which a listener was called.
 * The store does not tell the list about its changes, so each test alters the store first and then
 * calls the list.
 */
#include "core/state/recent_list.hpp"

#include "core/fs/tests/async_support.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace sarvel::core::detail {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using record = recent_items_source::record;
using side = recent_items_source::side;

// The argument counts minutes from midnight of one fixed day, so a larger number is a newer item:
// at(100) is 01:40 and at(600) is 10:00.
ptime at(int minute) { return ptime(boost::gregorian::date(2026, 4, 1), boost::posix_time::minutes(minute)); }

// One item as the index keeps it: its sides and its own records.
struct store_item {
  std::string cloud_path;
  ptime modified;
  bool folder = false;
  bool has_cloud = true;
  bool has_local = true;
  boost::optional<sha256_hash> cloud_digest;
  boost::optional<sha256_hash> local_digest;
  // Indexed by the record enumerator cast to int, as size is, so both arrays must keep the order
  // of that enum.
  bool own[3] = {true, true, true};  // local, cloud, synced
  std::int64_t size[3] = {0, 0, 0};
  bool synced = true;
  bool published = false;
};

// A small index of real items, walked by cloud time as the index walks its own.
class item_store : public recent_items_source {
public:
  store_item& add(const std::string& cloud_path, ptime modified, bool folder = false) {
    // A std::list does not move its elements, so the reference returned here and the pointers
    // handed out as item_ref stay valid while more items are added. Erasing the item ends them.
    items_.emplace_back();
    store_item& item = items_.back();
    item.cloud_path = cloud_path;
    item.modified = modified;
    item.folder = folder;
    item.size[0] = folder ? 0 : 100;
    return item;
  }
  void erase(const std::string& cloud_path) {
    items_.remove_if([&](const store_item& i) { return i.cloud_path == cloud_path; });
  }
  item_ref ref(const std::string& cloud_path) const {
    // The first match wins if a path was added twice. An unknown path gives null, which must not
    // be passed on to get or to the fixture's add, since both dereference it.
    for (const store_item& i : items_)
      if (i.cloud_path == cloud_path) return &i;
    return nullptr;
  }

  void walk_cloud_time_index(const visitor& visit) const override {
    std::vector<const store_item*> order;
    for (const store_item& i : items_) order.push_back(&i);
    std::stable_sort(order.begin(), order.end(), [](const store_item* a, const store_item* b) {
      return recent_list::newer_first()(a->modified, b->modified);
    });
    // Every item is offered, even one without a path, a date or a side, so the filtering has to
    // happen in the visitor. A false answer from the visitor ends the walk.
    for (const store_item* i : order)
      if (!visit(i, i->modified)) return;
  }
  std::string cloud_path_of(item_ref item) const override { return get(item).cloud_path; }
  std::string item_path(item_ref item) const override { return "local/" + get(item).cloud_path; }
  bool is_cloud_path_synced(item_ref item) const override { return get(item).synced; }
  bool published(item_ref item) const override { return get(item).published; }
  bool has_side(item_ref item, side which) const override {
    return which == side::cloud ? get(item).has_cloud : get(item).has_local;
  }
  bool side_is_directory(item_ref item, side which) const override {
    // A missing side is never a directory. With both sides gone, as for b/folder below, both calls
    // answer false and only the records can still tell that the item is a folder.
    return has_side(item, which) && get(item).folder;
  }
  boost::optional<sha256_hash> side_file_digest(item_ref item, side which) const override {
    return which == side::cloud ? get(item).cloud_digest : get(item).local_digest;
  }
  bool has_own_record(item_ref item, record which) const override { return get(item).own[static_cast<int>(which)]; }
  bool record_is_directory(item_ref item, record) const override { return get(item).folder; }
  std::int64_t record_size(item_ref item, record which) const override {
    return get(item).size[static_cast<int>(which)];
  }

private:
  static const store_item& get(item_ref item) { return *static_cast<const store_item*>(item); }
  std::list<store_item> items_;
};

// io must stay declared before list, because members are built in declaration order and the list
// is constructed with io.io. The limits of 20 files and 6 folders are what the expected 26 entries
// rest on.
struct recent_fixture {
  recent_fixture() : list(boost::make_shared<recent_list>(20, 6, io.io)) {
    list->add_listener([this](const recent_list_event_info&) {
      std::lock_guard<std::mutex> lock(mutex);
      heard.push_back(std::chrono::steady_clock::now());
    });
  }
  std::size_t notifications() {
    // The drains come before the mutex is taken, because a listener running meanwhile needs that
    // same mutex.
    for (int i = 0; i < 3; ++i) io.drain();
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size();
  }
  void add(const std::string& key) {
    const auto item = store.ref(key);
    const store_item& s = *static_cast<const store_item*>(item);
    list->add_item(key, s.modified, "local/" + key, store, item, !s.synced);
  }
  recent_list::item_ptr exported(const std::string& key) {
    const auto items = list->export_items();
    const auto found = items->find(key);
    return found == items->end() ? recent_list::item_ptr() : found->second;
  }

  test::io_thread io;
  item_store store;
  boost::shared_ptr<recent_list> list;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> heard;
};

TEST(recent_list, keeps_the_newest_files_and_folders) {
  recent_fixture f;
  for (int i = 0; i < 25; ++i) f.store.add("docs/f" + std::to_string(i), at(100 + i));
  // Folders compete among themselves: all eight are newer than every f file, yet they get 6 places
  // and leave the files their 20.
  for (int i = 0; i < 8; ++i) f.store.add("dir" + std::to_string(i), at(200 + i), true);
  f.store.add("undated", ptime());
  f.store.add("", at(500));  // no cloud path: not counted
  f.store.add("local only", at(400)).has_cloud = false;
  // The newest time of all, so its absence from the list cannot come from its age.
  store_item& neither = f.store.add("neither", at(600));
  neither.has_cloud = false;
  neither.has_local = false;
  f.list->rebuild(f.store);
  EXPECT_EQ(f.notifications(), 1u);
  auto items = f.list->export_items();
  ASSERT_EQ(items->size(), 26u);
  // "local only" and f24 to f6 are the 20 newest files.
  EXPECT_EQ(items->count("docs/f5"), 0u);
  EXPECT_EQ(items->count("docs/f6"), 1u);
  EXPECT_EQ(items->count("local only"), 1u);  // a local side is enough
  EXPECT_EQ(items->count("dir1"), 0u);
  EXPECT_EQ(items->count("dir2"), 1u);
  EXPECT_EQ(items->count("neither"), 0u);
  EXPECT_EQ(items->count("undated"), 0u);

  // Too old to enter: no change, no notification.
  f.store.add("docs/old", at(1));
  f.add("docs/old");
  EXPECT_EQ(f.list->export_items()->count("docs/old"), 0u);
  // Newer than the oldest: enters, the oldest goes.
  f.store.add("docs/new", at(300));
  f.add("docs/new");
  items = f.list->export_items();
  EXPECT_EQ(items->count("docs/new"), 1u);
  EXPECT_EQ(items->count("docs/f6"), 0u);
  EXPECT_EQ(items->size(), 26u);
  // Never a time that is not a date.
  f.store.add("docs/nadt", ptime());
  f.add("docs/nadt");
  EXPECT_EQ(f.list->export_items()->count("docs/nadt"), 0u);

  // Removal refills from the index: the next newest file comes back.
  f.list->remove_item("not listed", f.store);
  const std::size_t before = f.list->export_items()->size();
  // Erased from the store before the list is told; otherwise the refill would meet docs/new again
  // and could bring it back.
  f.store.erase("docs/new");
  f.list->remove_item("docs/new", f.store);
  items = f.list->export_items();
  EXPECT_EQ(items->size(), before);
  EXPECT_EQ(items->count("docs/f6"), 1u);
  f.list->clear();
  EXPECT_TRUE(f.list->export_items()->empty());
}

TEST(recent_list, entries_change_only_when_their_item_does) {
  recent_fixture f;
  store_item& file = f.store.add("a/file.txt", at(10));
  file.cloud_digest = sha256_hash(std::string("cloud"));
  file.local_digest = sha256_hash(std::string("local"));
  file.size[0] = 11;  // local
  file.size[1] = 33;  // cloud
  file.size[2] = 22;  // synced
  f.add("a/file.txt");
  const auto first = f.exported("a/file.txt");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "file.txt");
  EXPECT_EQ(first->local_path, "local/a/file.txt");
  EXPECT_EQ(first->type, 0);
  // Both sides carry a digest and all three records a size; the cloud digest and the local size
  // win.
  EXPECT_EQ(first->sha256, sha256_hash(std::string("cloud")).to_hex());
  EXPECT_EQ(first->size, 11u);
  EXPECT_EQ(first->modified, at(10));
  EXPECT_EQ(first->not_synced, 0);

  f.add("a/file.txt");
  EXPECT_EQ(f.exported("a/file.txt"), first);  // same time and flags: untouched
  // The time stays the same, so the changed flag alone must lead to a new entry object. The
  // comparisons are of pointers, not contents.
  file.published = true;
  f.add("a/file.txt");
  const auto republished = f.exported("a/file.txt");
  EXPECT_NE(republished, first);
  EXPECT_EQ(republished->published, 1);
  EXPECT_EQ(first->published, 0);  // exports are never changed afterwards
  file.modified = at(20);
  f.add("a/file.txt");
  EXPECT_EQ(f.exported("a/file.txt")->modified, at(20));

  // Sizes and digests fall back from side to side and record to record.
  struct file_case {
    // The size is looked for in the local, then the synced, then the cloud record. With 11, 22 and
    // 33 planted, b/no-digest lacks the local one and gives 22, while b/cloud-size lacks both and
    // gives 33.
    const char* key;
    bool cloud_digest, local_digest;
    bool own_local, own_synced;
    std::string sha256;
    std::uint64_t size;
  } cases[] = {
      {"b/local-digest", false, true, true, true, sha256_hash(std::string("local")).to_hex(), 11},
      {"b/no-digest", false, false, false, true, "", 22},
      {"b/cloud-size", false, false, false, false, "", 33},
  };
  for (const auto& c : cases) {
    store_item& item = f.store.add(c.key, at(30));
    if (c.cloud_digest) item.cloud_digest = sha256_hash(std::string("cloud"));
    if (c.local_digest) item.local_digest = sha256_hash(std::string("local"));
    item.own[0] = c.own_local;
    item.own[2] = c.own_synced;
    item.size[0] = 11;
    item.size[1] = 33;
    item.size[2] = 22;
    f.add(c.key);
    const auto made = f.exported(c.key);
    ASSERT_TRUE(made) << c.key;
    EXPECT_EQ(made->sha256, c.sha256) << c.key;
    EXPECT_EQ(made->size, c.size) << c.key;
  }

  // A folder by its own local record's kind, with no size and no digest.
  store_item& folder = f.store.add("b/folder", at(40), true);
  folder.has_cloud = false;
  folder.has_local = false;  // neither side: the own records decide
  // Planted so that the expected size of 0 shows a folder's record size being ignored rather than
  // merely absent.
  folder.size[0] = 99;
  folder.synced = false;
  f.add("b/folder");
  const auto dir = f.exported("b/folder");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->type, 1);
  EXPECT_EQ(dir->size, 0u);
  EXPECT_TRUE(dir->sha256.empty());
  EXPECT_EQ(dir->not_synced, 1);
}

TEST(recent_list, notifies_at_most_every_two_seconds) {
  recent_fixture f;
  for (int i = 0; i < 4; ++i) f.store.add("n" + std::to_string(i), at(i));
  // Taken before the first add, so a gap of two seconds after the first notification puts the
  // second one at 2000 ms or slightly later on this clock.
  const auto start = std::chrono::steady_clock::now();
  f.add("n0");
  EXPECT_EQ(f.notifications(), 1u);  // the first change after a quiet time: at once
  f.add("n1");
  f.add("n2");
  f.add("n3");
  // Three more changes within the two seconds raise no notification yet; they share the one that
  // follows.
  EXPECT_EQ(f.notifications(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(f.notifications(), 2u);
  std::chrono::steady_clock::time_point second;
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    second = f.heard[1];
  }
  EXPECT_GE(second - start, std::chrono::milliseconds(1950));
  EXPECT_LE(second - start, std::chrono::milliseconds(2400));
  // Quiet for more than 2 seconds since the last one: at once again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The second notification came at most 2400 ms after start and the two sleeps add up to 4600 ms,
  // so at least 2200 ms have been quiet.
  f.store.add("n4", at(50));
  f.add("n4");
  EXPECT_EQ(f.notifications(), 3u);
  // A list that goes away with its timer armed notifies nobody.
  f.store.add("n5", at(60));
  // Comes right after the third notification, so this change has to wait for the timer.
  f.add("n5");
  f.list.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(f.notifications(), 3u);
}

}  // namespace
}  // namespace sarvel::core::detail
