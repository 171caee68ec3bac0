/*
 * Checks three behaviours of a trinity_item: what a copy keeps, how a marker view reads through
 * the synced record, and when the optional status record appears and goes. The helpers build
 * synced items, file keys and pending entries from one small number, so two values are equal
 * exactly when their numbers and other arguments are. The tests call the item directly, with no
 * index around it, and each step builds on the state the previous one left.
 */
#include "core/trinity/trinity_item.hpp"

#include <gtest/gtest.h>
#include <cstring>

using namespace sarvel::core::detail;

namespace {

md5_hash trinity_item_key(unsigned char b) {
  md5_hash h;
  std::memset(h.data(), b, md5_hash::size());
  return h;
}

trinity_item::synced_item trinity_item_synced(unsigned char key, const std::string& cloud_name, std::uint64_t size) {
  trinity_item::local_item local;
  local.record = file_record(size);
  content_digests d;
  std::memset(d.md5.data(), key, md5_hash::size());
  local.digests.assign(d);
  remote_identity id;
  id.file_key = trinity_item_key(key);
  id.cloud_name = cloud_name;
  id.version_tag = "7";
  return trinity_item::synced_item(local, id);
}

pending_entry trinity_item_pending(unsigned char b) { return pending_entry::fixed(b); }

}  // namespace

TEST(TrinityItem, CopyLeavesAliasMarkAndPendingBehind) {
  trinity_item item;
  item.alias.reset(new alias_record());
  item.mark = true;
  item.flags = 0x44;
  item.add_pending(trinity_item_pending(0));
  item.add_pending(trinity_item_pending(1));
  item.set_error_code(5);
  item.add_busy_count(1);
  item.modified = boost::posix_time::ptime(boost::gregorian::date(2020, 1, 2));
  item.synced.reset(new trinity_item::synced_item(trinity_item_synced(3, "", 10)));
  // Only the remote view is a marker here, so the key read from the copy further down has to come
  // through the copy's own synced record.
  item.remote.set_marker();

  trinity_item copy(item);
  EXPECT_FALSE(copy.alias);
  EXPECT_FALSE(copy.mark);
  ASSERT_TRUE(copy.status);
  EXPECT_TRUE(copy.status->pending.empty());
  EXPECT_EQ(copy.error_code(), 5);
  EXPECT_EQ(copy.busy_count(), 1);
  EXPECT_EQ(copy.flags, 0x44u);
  EXPECT_EQ(copy.modified, item.modified);
  EXPECT_TRUE(copy.remote.is_marker());
  EXPECT_EQ(copy.remote_file_key(), trinity_item_key(3));
  // The copy owns its own synced record.
  EXPECT_NE(copy.synced.get(), item.synced.get());
}

TEST(TrinityItem, MarkerReadsSyncedAndIsMaterialisedBeforeReplacement) {
  trinity_item item;
  item.synced.reset(new trinity_item::synced_item(trinity_item_synced(1, "B:x", 10)));
  item.remote.set_marker();
  item.local.set_marker();
  EXPECT_EQ(item.remote_cloud_name(), "B:x");
  EXPECT_EQ(item.remote_size(), 10u);
  EXPECT_EQ(item.remote_file_key(), trinity_item_key(1));

  // A record equal to the stored one changes nothing.
  EXPECT_FALSE(item.merge_synced(trinity_item_synced(1, "B:x", 10)));
  // Both markers still stand for key 1 and size 10 here. They must become real views before key 2
  // and size 20 replace the record, or they would silently start to read the new values.
  EXPECT_TRUE(item.merge_synced(trinity_item_synced(2, "", 20)));
  EXPECT_TRUE(item.remote.is_real());
  EXPECT_TRUE(item.local.is_real());
  EXPECT_EQ(item.remote_cloud_name(), "B:x");
  EXPECT_EQ(item.remote_file_key(), trinity_item_key(1));
  EXPECT_EQ(item.local_record()->size, 10u);

  // Merging the remote view that equals the synced record keeps the marker
  // and only carries over the version tag.
  trinity_item same;
  same.synced.reset(new trinity_item::synced_item(trinity_item_synced(4, "", 0)));
  same.remote.set_marker();
  trinity_item::remote_item r = trinity_item::remote_from_synced(*same.synced);
  // The stored tag is "7", so this is the only difference from the synced record. The merge
  // returns false, yet the new tag can be read afterwards.
  r.identity.version_tag = "8";
  EXPECT_FALSE(same.merge_remote(r));
  EXPECT_TRUE(same.remote.is_marker());
  EXPECT_EQ(same.remote_version_tag(), "8");
  r.identity.cloud_name = "other";
  EXPECT_TRUE(same.merge_remote(r));
  EXPECT_TRUE(same.remote.is_real());

  EXPECT_TRUE(same.forget_synced());
  EXPECT_FALSE(same.forget_synced());
}

TEST(TrinityItem, PendingListAndStatusLifetime) {
  trinity_item item;
  item.add_pending(trinity_item_pending(0));
  // Adding an equal entry again does not lengthen the list, so the size stays 1.
  item.add_pending(trinity_item_pending(0));
  ASSERT_TRUE(item.status);
  EXPECT_EQ(item.status->pending.size(), 1u);
  item.add_pending(trinity_item_pending(1));
  item.add_pending(trinity_item_pending(2));
  EXPECT_EQ(item.status->pending.size(), 3u);

  // Consuming an entry also drops those queued before it: from 0, 1, 2, matching 1 leaves only 2.
  EXPECT_TRUE(item.consume_pending(trinity_item_pending(1)));
  ASSERT_EQ(item.status->pending.size(), 1u);
  EXPECT_TRUE(item.last_pending().same_key(trinity_item_pending(2)));
  pending_entry unknown;
  EXPECT_FALSE(item.consume_pending(unknown));
  EXPECT_EQ(item.status->pending.size(), 1u);
  EXPECT_TRUE(item.consume_pending(trinity_item_pending(2)));
  // Nothing left in the record: it is gone.
  EXPECT_FALSE(item.status);
  EXPECT_EQ(item.error_code(), 0);

  item.add_error_count(-1);
  EXPECT_FALSE(item.status);
  item.add_error_count(2);
  // Going from 2 down by 5 leaves no status record at all, not one holding -3.
  item.add_error_count(-5);
  EXPECT_FALSE(item.status);
  // The return value tells whether the code changed, so setting 22 twice gives true, then false.
  // Going back to 0 empties the record, which is then dropped.
  EXPECT_TRUE(item.set_error_code(22));
  EXPECT_FALSE(item.set_error_code(22));
  EXPECT_TRUE(item.set_error_code(0));
  EXPECT_FALSE(item.status);
}
