/*
 * Checks what the recent-items source answers about a small index filled by hand. The one test
 * inserts a folder, two cloud files and a local-only item, gives the files times an hour apart,
 * and wraps the index in the source. It then walks the cloud items by time and asks about their
 * sides and records. The item refs are plain addresses of index entries, so the entries must stay
 * in place while the refs are used.
 */
#include "core/trinity/trinity.hpp"
#include "core/trinity/trinity_recent_items.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace sarvel::core::detail;

TEST(TrinityRecentItems, WalksNewestFirstAndAnswersPerSide) {
  trinity t;
  auto folder = t.insert_child(t.store.end(), L"Docs",
                               trinity_item(trinity_item::remote_item(md5_hash(), "", 2, 0, "")))
                    .first;
  content_digests d;
  std::memset(d.sha256.data(), 7, sha256_hash::size());
  // The cloud name A:b.txt differs from the local name a.txt, so the checks can tell the local
  // path Docs\a.txt from the cloud path Docs/A:b.txt.
  auto older = t.insert_child(folder, L"a.txt",
                              trinity_item(trinity_item::remote_item(md5_hash(), "A:b.txt", 1, 0, "", 12,
                                                                     digests_ptr(d))))
                   .first;
  auto newer = t.insert_child(folder, L"b.txt", trinity_item(trinity_item::remote_item(md5_hash(), "", 1, 0, "", 5)))
                   .first;
  trinity_item::local_item l;
  l.record = file_record(std::uint64_t(3));
  t.insert_child(folder, L"local-only", trinity_item(l));
  const boost::posix_time::ptime base(boost::gregorian::date(2024, 5, 1));
  t.set_modified(older, base);
  t.set_modified(newer, base + boost::posix_time::hours(1));

  trinity_recent_items source(t);
  std::vector<std::string> order;
  source.walk_cloud_time_index([&](recent_items_source::item_ref ref, const boost::posix_time::ptime&) {
    order.push_back(source.item_path(ref));
    return true;
  });
  // The folder's time is unknown: it comes last; the local-only item has no cloud side.
  std::vector<std::string> expected = {"Docs\\b.txt", "Docs\\a.txt", "Docs"};
  EXPECT_EQ(order, expected);

  recent_items_source::item_ref a = &*older;
  EXPECT_EQ(source.cloud_path_of(a), "Docs/A:b.txt");
  EXPECT_TRUE(source.has_side(a, recent_items_source::side::cloud));
  EXPECT_FALSE(source.has_side(a, recent_items_source::side::local));
  // ASSERT ends the test here when there is no digest, because the next line dereferences the
  // answer.
  ASSERT_TRUE(source.side_file_digest(a, recent_items_source::side::cloud));
  EXPECT_EQ(*source.side_file_digest(a, recent_items_source::side::cloud), d.sha256);
  // The newer item was built without digests, so the answer must be empty although the item has a
  // cloud side.
  EXPECT_FALSE(source.side_file_digest(&*newer, recent_items_source::side::cloud));
  EXPECT_EQ(source.record_size(a, recent_items_source::record::cloud), 12);
  EXPECT_TRUE(source.record_is_directory(&*folder, recent_items_source::record::cloud));
  EXPECT_FALSE(source.has_own_record(a, recent_items_source::record::synced));
  EXPECT_TRUE(source.side_is_directory(&*folder, recent_items_source::side::cloud));
  EXPECT_EQ(source.item_path(nullptr), "");

  // A stop from the visitor ends the walk.
  int visits = 0;
  source.walk_cloud_time_index([&](recent_items_source::item_ref, const boost::posix_time::ptime&) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}
