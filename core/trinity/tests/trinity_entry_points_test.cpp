/*
 * Calls the index's operations one by one on small hand-made trees: nested suspension, committing
 * a path whose local and remote sides agree, pending entries, and lookups by cloud path, cloud
 * name or identity. Helpers fill digests and keys with a single repeated byte, so equal numbers
 * mean equal content. Outcomes are read from return values, from the local, remote and synced
 * parts of an entry, from the journal and from the collected events.
 */
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

using namespace sarvel::core::detail;

namespace {

content_digests entry_test_digests(unsigned char b) {
  content_digests d;
  std::memset(d.md5.data(), b, md5_hash::size());
  std::memset(d.sha256.data(), b, sha256_hash::size());
  return d;
}

md5_hash entry_test_key(unsigned char b) {
  md5_hash h;
  std::memset(h.data(), b, md5_hash::size());
  return h;
}

// The record and the remote identity are the same for each item, so the two digest numbers alone
// decide whether the sides agree: (1, 1) can be committed, (1, 2) cannot.
trinity_item entry_test_both(unsigned char local_digest, unsigned char remote_digest) {
  trinity_item::local_item l;
  l.record = file_record(std::uint64_t(3));
  l.digests.assign(entry_test_digests(local_digest));
  trinity_item item(l);
  digests_ptr d(entry_test_digests(remote_digest));
  item.remote.assign(trinity_item::remote_item(entry_test_key(9), "", 1, 0, "5", 3, d));
  return item;
}

struct entry_test_sink {
  std::vector<int> codes;
  // The returned function points back to this object, which must outlive its use.
  trinity::action_sink sink() {
    return [this](trinity::const_iterator, trinity::event code) { codes.push_back(code); };
  }
};

}  // namespace

TEST(TrinityEntryPoints, SuspensionNests) {
  trinity t;
  t.suspend();
  t.suspend();
  // resume returns true only when it ends the last open suspension: after two suspends the first
  // call gives false and the second true.
  EXPECT_FALSE(t.resume());
  EXPECT_TRUE(t.suspended());
  EXPECT_TRUE(t.resume());
  t.suspend();
  // A version passed while suspended is not taken over, so it is given again after resuming.
  t.set_index_version("5");
  EXPECT_TRUE(t.index_version.empty());
  t.resume();
  t.set_index_version("5");
  EXPECT_EQ(t.index_version, "5");
}

TEST(TrinityEntryPoints, CommitRecordsAgreeingSides) {
  trinity t;
  t.loaded = true;
  entry_test_sink events;
  auto f = t.insert_child(t.store.end(), L"f", entry_test_both(1, 1)).first;
  // The busy flag is set beforehand to show that commit clears it.
  t.update_state(f, trinity_item::busy, 0, events.sink());
  ASSERT_TRUE(t.commit(L"f", events.sink()));
  // After a commit both sides are mere markers, and the identity they agreed on, key 9, lives in
  // the synced part.
  EXPECT_TRUE(f->second.local.is_marker());
  EXPECT_TRUE(f->second.remote.is_marker());
  EXPECT_EQ(f->second.synced->identity.file_key, entry_test_key(9));
  EXPECT_EQ(f->second.flags & trinity_item::busy, 0u);
  EXPECT_EQ(events.codes.back(), trinity::share_notice);
  EXPECT_TRUE(t.journal.find(L"f") != t.journal.end());

  // Both already synced: true without a journal record.
  t.journal.clear();
  EXPECT_TRUE(t.commit(L"f", events.sink()));
  EXPECT_TRUE(t.journal.empty());

  // Disagreeing content or pending work: nothing changes.
  auto g = t.insert_child(t.store.end(), L"g", entry_test_both(1, 2)).first;
  EXPECT_FALSE(t.commit(L"g", events.sink()));
  EXPECT_TRUE(g->second.local.is_real());
  auto h = t.insert_child(t.store.end(), L"h", entry_test_both(3, 3)).first;
  t.add_pending_entry(L"h", pending_entry::fixed(1));
  EXPECT_TRUE(t.has_pending_entries(L"h"));
  EXPECT_TRUE(t.has_pending_key(L"h", pending_entry::fixed(1)));
  EXPECT_FALSE(t.commit(L"h", events.sink()));
  t.clear_pending(L"", true);
  EXPECT_FALSE(t.has_pending_entries(L"h"));
  // The same call failed above, so the pending entry was the only obstacle.
  EXPECT_TRUE(t.commit(L"h", events.sink()));
  EXPECT_FALSE(t.commit(L"missing", events.sink()));

  // Pending entries can be set on a path the index does not know yet.
  t.add_pending_entry(L"new\\deep", pending_entry::fixed(2));
  EXPECT_TRUE(t.has_pending_key(L"new\\deep", pending_entry::fixed(2)));
}

TEST(TrinityEntryPoints, CloudPathsNamesAndTwins) {
  trinity t;
  t.loaded = true;
  auto folder = t.insert_child(t.store.end(), L"Docs",
                               trinity_item(trinity_item::remote_item(entry_test_key(1), "", 2, 0, "")))
                    .first;
  auto aliased = t.insert_child(folder, L"B_x",
                                trinity_item(trinity_item::remote_item(entry_test_key(2), "B:x", 1, 0, "")))
                     .first;
  ASSERT_TRUE(folder->second.alias);  // mapped on insertion
  t.insert_child(folder, L"plain", trinity_item(trinity_item::remote_item(entry_test_key(3), "", 1, 0, "")));

  EXPECT_EQ(t.cloud_url(aliased), "Docs/B:x");
  EXPECT_TRUE(t.lookup_path("Docs/B:x") == aliased);
  // A leading slash and a doubled one are skipped instead of being read as empty names.
  EXPECT_TRUE(t.lookup_path("/Docs//plain") != t.store.end());
  EXPECT_TRUE(t.lookup_path("Docs/none") == t.store.end());
  EXPECT_TRUE(t.lookup_path("") == t.store.end());  // the root
  // lookup_path answers with the end both for the root and for an unknown path; known_in_cloud
  // tells the two apart.
  EXPECT_TRUE(t.known_in_cloud(""));
  EXPECT_TRUE(t.known_in_cloud("Docs/plain"));
  EXPECT_FALSE(t.known_in_cloud("Docs/other"));

  // Found whatever the letter case; an exact key is not needed.
  EXPECT_TRUE(t.find_by_cloud_name(t.store.end(), L"DOCS") == folder);
  EXPECT_TRUE(t.find_by_cloud_name(folder, L"Plain") != t.store.end());
  // The beginning of a name is not a match, even though "plain" would be the next name in order.
  EXPECT_TRUE(t.find_by_cloud_name(folder, L"plai") == t.store.end());

  // A moved-away synced item with the same cloud identity is a twin.
  trinity_item gone;
  gone.synced.reset(new trinity_item::synced_item());
  gone.synced->record = file_record(std::uint64_t(4));
  // Key 3 is also the key of "Docs\plain", which makes that entry's twin kind 1. "B_x" has key 2,
  // which nothing else holds, and gets 0.
  gone.synced->identity.file_key = entry_test_key(3);
  gone.local.set_marker();
  t.insert_child(t.store.end(), L"old", gone);
  EXPECT_EQ(t.twin_kind(L"Docs\\plain"), 1u);
  EXPECT_EQ(t.twin_kind(L"Docs\\B_x"), 0u);
  EXPECT_TRUE(t.has_remote_difference(L"Docs\\plain"));
}
