/*
 * Checks the bookkeeping an index does around its entries: state counts, inherited flags, local
 * names and flag queries. State changes on a file travel up through its folders, and a sink
 * records each overlay code that is reported on the way. Clearing an inherited bit travels down
 * instead. The name tests cover how cloud names that clash or that the disk refuses are turned
 * into local ones.
 */
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace sarvel::core::detail;

namespace {

struct state_test_events {
  // Must be set before the sink is called, since the sink resolves paths through it. The sink also
  // captures this object, which has to outlive it.
  const trinity* index = nullptr;
  std::vector<std::pair<std::wstring, int>> seen;
  trinity::action_sink sink() {
    return [this](trinity::const_iterator it, trinity::event code) {
      seen.emplace_back(index->store.path_of(it).native(), static_cast<int>(code));
    };
  }
};

trinity_item state_test_remote(unsigned char key, std::uint32_t kind = 1) {
  md5_hash h;
  std::memset(h.data(), key, md5_hash::size());
  return trinity_item(trinity_item::remote_item(h, "", kind, 0, "", 1));
}

}  // namespace

TEST(TrinityState, CountsAndOverlayCodes) {
  trinity t;
  state_test_events events;
  events.index = &t;
  // Creates d on the way and returns the last part, d\e, so the three files below go into the
  // inner folder.
  auto d = t.insert_path(L"d\\e", trinity_item());
  auto e = d;
  auto f1 = t.insert_child(e, L"f1", trinity_item()).first;
  auto f2 = t.insert_child(e, L"f2", trinity_item()).first;
  auto f3 = t.insert_child(e, L"f3", trinity_item()).first;

  // The arguments are the bits to set and then the bits to clear. The first error changes the
  // overlay of every folder up to the root, so four events arrive; the second finds the folders
  // already at 24 and reports the file alone.
  t.update_state(f1, trinity_item::error, 0, events.sink());
  std::vector<std::pair<std::wstring, int>> expected = {{L"d\\e\\f1", 24}, {L"d\\e", 24}, {L"d", 24}, {L"", 24}};
  EXPECT_EQ(events.seen, expected);
  events.seen.clear();
  t.update_state(f2, trinity_item::error, 0, events.sink());
  expected = {{L"d\\e\\f2", 24}};
  EXPECT_EQ(events.seen, expected);
  t.update_state(f3, trinity_item::error, 0, events.sink());
  EXPECT_EQ(f1->second.error_count(), 1);
  EXPECT_EQ(e->second.error_count(), 3);  // its three files, none of its own
  // Folders count failing direct children, not files: d\e has three, while the root has just d.
  EXPECT_EQ(t.store.end()->second.error_count(), 1);

  // A busy file keeps the folder busy once its errors are gone.
  t.update_state(f3, trinity_item::busy, trinity_item::error, events.sink());
  t.update_state(f1, 0, trinity_item::error, events.sink());
  events.seen.clear();
  // Clears the last error, so the file falls back to 22, but d\e goes to 23 because f3 is still
  // busy. The events after these two are cut off before the comparison.
  t.update_state(f2, 0, trinity_item::error, events.sink());
  expected = {{L"d\\e\\f2", 22}, {L"d\\e", 23}};
  ASSERT_GE(events.seen.size(), 2u);
  events.seen.resize(2);
  EXPECT_EQ(events.seen, expected);
  EXPECT_EQ(e->second.error_count(), 0);
  EXPECT_EQ(t.store.end()->second.error_count(), 0);
  EXPECT_GT(t.store.end()->second.busy_count(), 0);
  t.update_state(f3, 0, trinity_item::busy, events.sink());
  EXPECT_EQ(t.store.end()->second.busy_count(), 0);
  EXPECT_FALSE(e->second.status);

  // Error codes drive the same counts.
  t.set_error(f1, 5, events.sink());
  EXPECT_TRUE(t.first_failing_entry() == f1);
  t.set_error(f2, 10, events.sink());
  EXPECT_TRUE(t.first_failing_entry() == f2);  // 10 ranks first
  t.clear_error(f2, events.sink());
  t.clear_error(f1, events.sink());
  EXPECT_TRUE(t.first_failing_entry() == t.store.end());
  EXPECT_EQ(t.store.end()->second.error_count(), 0);
}

TEST(TrinityState, InheritedBits) {
  trinity t;
  t.store.end()->second.flags = trinity_item::cloud_ready;
  auto a = t.insert_child(t.store.end(), L"a", trinity_item()).first;
  // A readiness bit is accepted only if the parent has it: the root lacks local_ready, so that bit
  // is dropped. The alias bit does not depend on the parent and stays.
  t.set_state(a, trinity_item::local_ready | trinity_item::cloud_ready | trinity_item::delayed_alias);
  EXPECT_EQ(a->second.flags, std::uint32_t(trinity_item::cloud_ready | trinity_item::delayed_alias));
  auto b = t.insert_child(a, L"b", trinity_item()).first;
  auto c = t.insert_child(b, L"c", trinity_item()).first;
  // Set from the top down, as c can take the bit only after b has it.
  t.set_state(b, trinity_item::cloud_ready);
  t.set_state(c, trinity_item::cloud_ready);
  // Clearing the bit on a also takes it from b and c, so no child claims a readiness its parent
  // has lost.
  EXPECT_EQ(t.clear_state(a, trinity_item::cloud_ready), std::uint32_t(trinity_item::cloud_ready));
  EXPECT_EQ(c->second.flags, 0u);
  EXPECT_EQ(a->second.flags, std::uint32_t(trinity_item::delayed_alias));
}

TEST(TrinityState, CaseVariantsAndLocalNames) {
  trinity t;
  auto upper = t.insert_child(t.store.end(), L"A.txt", state_test_remote(1)).first;
  auto lower = t.insert_child(t.store.end(), L"a.txt", state_test_remote(2)).first;
  t.insert_child(t.store.end(), L"a.txt2", state_test_remote(3));
  t.insert_child(t.store.end(), L"B", state_test_remote(4));
  // Matching ignores case but needs the whole name, so a.txt2 is not a variant.
  EXPECT_EQ(t.case_variants(t.store.end(), L"a.TXT").size(), 2u);
  EXPECT_EQ(t.case_variants(t.store.end(), L"b").size(), 1u);
  EXPECT_TRUE(t.case_variants(t.store.end(), L"c").empty());
  EXPECT_TRUE(t.find_name_collision(t.store.end(), L"A.TXT", md5_hash()) == upper);

  // The name that sorts first keeps it, the other is numbered.
  EXPECT_EQ(t.free_local_name(upper, "A.txt"), L"A.txt");
  EXPECT_EQ(t.free_local_name(lower, "a.txt"), L"a (2).txt");

  // Names the disk refuses never name another path.
  struct case_row {
    const char* cloud;
  } rows[] = {{".."}, {"."}, {"a:b"}, {"a\\b"}, {"a/b"}, {"x. "}, {"CON"}};
  for (const case_row& row : rows) {
    std::wstring name = t.natural_local_name(row.cloud, false, 0, false);
    EXPECT_EQ(name.find_first_of(L"\\/:"), std::wstring::npos) << row.cloud;
    EXPECT_NE(name, L"..") << row.cloud;
    EXPECT_NE(name, L".") << row.cloud;
  }

  // Reserved top-level names move aside; below the top they stay.
  t.set_ignore_pattern("[.]SYNC");
  // The pattern is written in capitals and still has to match .sync. The last argument says
  // whether the name is at the top level.
  EXPECT_NE(t.natural_local_name(".sync", true, 0, true), L".sync");
  EXPECT_EQ(t.natural_local_name(".sync", true, 0, false), L".sync");
}

TEST(TrinityState, FlagSevenQueries) {
  trinity t;
  md5_hash h;
  trinity_item::remote_item shared(h, "", 2, 1u << 7, "");
  auto a = t.insert_child(t.store.end(), L"a", trinity_item(shared)).first;
  t.insert_child(a, L"b", state_test_remote(1));
  t.insert_child(t.store.end(), L"c", state_test_remote(2));
  // This query looks upwards: b has no flag of its own but lies below a, which does. The subtree
  // query looks downwards, so it is true for a and false for b.
  EXPECT_TRUE(t.has_flag7_on_path(L"a\\b"));
  EXPECT_FALSE(t.has_flag7_on_path(L"c"));
  EXPECT_TRUE(t.has_flag7_in_subtree(L"a"));
  EXPECT_FALSE(t.has_flag7_in_subtree(L"a\\b"));
  EXPECT_EQ(trinity::short_hex(md5_hash()), "0");
}
