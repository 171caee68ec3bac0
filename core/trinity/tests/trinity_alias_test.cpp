/*
 * Feeds the index cloud names that cannot be used locally, or whose local name is taken, and
 * follows which local name each entry gets, keeps or gives back. Each test starts from a fixture
 * that joins an index with a log stream and a sink, then looks at the stored tree, the log text
 * and the reported events. The store's end is the root entry; it carries flags and an alias table
 * just as a folder does. Whether an insertion leads to further work depends on those root flags,
 * so several tests clear them first.
 */
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace sarvel::core::detail;

namespace {

// Byte 0 tells keys apart. Byte 15 is set here but not in the digests that alias_test_file fills
// from the same number.
md5_hash alias_test_key(unsigned char b) {
  md5_hash h;
  h.data()[0] = b;
  h.data()[15] = 0x5a;
  return h;
}

// Key and digests come from one number, so two files made with the same number share identity and
// content. The default tag equals the index version set by the fixture.
trinity_item::remote_item alias_test_file(unsigned char key, const std::string& tag = "10") {
  content_digests d;
  d.md5.data()[0] = key;
  d.sha256.data()[0] = key;
  return trinity_item::remote_item(alias_test_key(key), "", 1, 0, tag, 3, digests_ptr(d));
}

using alias_test_codes = std::vector<std::pair<std::wstring, int>>;

// Members are built in the order written and destroyed in reverse, so the stream outlives the
// index that holds its address. The sink captures this, so the object has to stay where it was
// built.
struct alias_test_index {
  std::ostringstream log;
  trinity t{&log};
  alias_test_codes codes;
  trinity::action_sink sink = [this](trinity::const_iterator it, trinity::event e) {
    // The path is turned into text during the event, because the entry may be renamed or erased
    // before the test looks at it.
    codes.emplace_back(t.store.path_of(it).native(), static_cast<int>(e));
  };
  alias_test_index() {
    // These values are set by hand, so that a test starts with an index that counts as loaded
    // without anything being read.
    t.loaded = true;
    t.store.end()->second.flags = 0x3;
    t.initial_state_marked = true;
    t.index_version = "10";
  }
  bool has_code(const std::wstring& path, int code) const {
    for (const auto& c : codes)
      if (c.first == path && c.second == code) return true;
    return false;
  }
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }
};

}  // namespace

TEST(TrinityAlias, CloudNameThatCannotBeLocalIsMappedAndUnmapped) {
  alias_test_index x;
  // A colon cannot stand in a Windows file name, so the entry is stored as "a-b.txt" and the item
  // keeps "a:b.txt" as its cloud name.
  x.t.set_remote_url_item("a:b.txt", alias_test_file(1), x.sink);
  trinity::const_iterator entry = x.t.store.find(L"a-b.txt");
  ASSERT_TRUE(entry != x.t.store.end()) << x.log.str();
  EXPECT_EQ(entry->second.remote_cloud_name(), "a:b.txt");
  ASSERT_TRUE(x.t.store.end()->second.alias);
  // The alias has to work both ways: from the cloud path to the entry, and from the entry back to
  // the cloud path.
  EXPECT_TRUE(x.t.lookup_path("a:b.txt") == entry);
  EXPECT_EQ(x.t.cloud_url(entry), "a:b.txt");
  EXPECT_TRUE(x.logged("ALIAS mapping \"a-b.txt\" to \"a:b.txt\""));
  // The plain local name is not the cloud's: it is unknown there.
  EXPECT_TRUE(x.t.lookup_path("a-b.txt") == x.t.store.end());

  x.t.remove_remote_url_item("a:b.txt", "11", x.sink);
  EXPECT_TRUE(x.t.store.find(L"a-b.txt") == x.t.store.end());
  // The table goes away together with its last mapping, not just the entry.
  EXPECT_FALSE(x.t.store.end()->second.alias);
  EXPECT_TRUE(x.logged("ALIAS unmapping \"a-b.txt\""));
}

TEST(TrinityAlias, FreedNameGoesBackToTheAliasedSibling) {
  alias_test_index x;
  // "x-y" holds the name that "x:y" would naturally take.
  x.t.set_remote_url_item("x-y", alias_test_file(1), x.sink);
  // The natural replacement "x-y" is taken, so a number is appended and the cloud name is mapped
  // to "x-y (2)".
  x.t.set_remote_url_item("x:y", alias_test_file(2), x.sink);
  trinity::const_iterator aliased = x.t.lookup_path("x:y");
  ASSERT_TRUE(aliased != x.t.store.end()) << x.log.str();
  EXPECT_EQ(aliased->first, L"x-y (2)");
  EXPECT_TRUE(x.logged("ALIAS add \"x-y (2)\" for \"x:y\""));

  // Insertion reported events too; without this clearing, an earlier remote_added for "x-y" could
  // satisfy the check below.
  x.codes.clear();
  x.t.remove_remote_url_item("x-y", "11", x.sink);
  // The removed entry is erased and its name handed on.
  trinity::const_iterator moved = x.t.lookup_path("x:y");
  ASSERT_TRUE(moved != x.t.store.end()) << x.log.str();
  EXPECT_EQ(moved->first, L"x-y");
  EXPECT_EQ(moved->second.remote_file_key(), alias_test_key(2));
  EXPECT_TRUE(x.t.store.find(L"x-y (2)") == x.t.store.end());
  EXPECT_TRUE(x.logged("ALIAS remove \"x-y\""));
  EXPECT_TRUE(x.logged("ALIAS \"x-y (2)\" move to \"x-y\""));
  EXPECT_TRUE(x.has_code(L"x-y", trinity::remote_added));
  // The name already belongs to the entry that moved in, so a delete_local for this path would hit
  // the wrong file.
  EXPECT_FALSE(x.has_code(L"x-y", trinity::delete_local));
  // One holder means that the old place "x-y (2)" has left the key index as well.
  EXPECT_EQ(x.t.items_by_cloud_md5(alias_test_key(2)).size(), 1u);
}

TEST(TrinityAlias, MoveAliasCases) {
  // A refused move leaves a delayed_alias flag for later: on the source if that has no cloud side,
  // on the occupant if the target name is taken.
  struct move_case {
    const char* name;
    bool cloud_view;
    bool target_taken;
    bool moved;
    bool delayed_on_source;
    bool delayed_on_target;
    // The event is expected under "new" after a move and under "old" otherwise; -1 means that no
    // event is checked.
    int code;
  } cases[] = {
      {"with cloud view", true, false, true, false, false, trinity::remote_added},
      {"local only", false, false, false, true, false, trinity::reduce_after_index},
      {"target taken", true, true, false, false, true, -1},
  };
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.name);
    alias_test_index x;
    x.t.store.end()->second.flags = 0;  // no readiness: nothing is reduced
    trinity_item item = c.cloud_view ? trinity_item(alias_test_file(1)) : trinity_item(trinity_item::local_item());
    trinity::iterator source = x.t.insert_child(x.t.store.end(), L"old", item).first;
    if (c.target_taken) x.t.insert_child(x.t.store.end(), L"new", trinity_item(alias_test_file(2)));
    EXPECT_EQ(x.t.move_alias(source, L"new", x.sink), c.moved);
    // In the taken case this finds the occupant, and in the local-only case it is the end, so it
    // is dereferenced only where the table promises an entry.
    trinity::const_iterator target = x.t.store.find(L"new");
    if (c.moved) {
      ASSERT_TRUE(target != x.t.store.end());
      EXPECT_EQ(target->second.remote_file_key(), alias_test_key(1));
      EXPECT_EQ(target->second.remote_cloud_name(), "old");  // the cloud name stays
      EXPECT_TRUE(x.has_code(L"old", trinity::remote_removed));
      EXPECT_TRUE(x.t.store.find(L"old") == x.t.store.end());
    }
    if (c.delayed_on_source) EXPECT_TRUE(x.t.store.find(L"old")->second.flags & trinity_item::delayed_alias);
    if (c.delayed_on_target) {
      EXPECT_TRUE(target->second.flags & trinity_item::delayed_alias);
      EXPECT_TRUE(x.logged("ALIAS \"new\" insert failed"));
    }
    if (c.code >= 0) EXPECT_TRUE(x.has_code(c.moved ? L"new" : L"old", c.code));
  }
}

TEST(TrinityAlias, RelocationKeepsTheFolderTableAndPendingList) {
  alias_test_index x;
  x.t.store.end()->second.flags = 0;
  trinity_item folder_item(trinity_item::remote_item(alias_test_key(9), "", 2, 0, "10"));
  trinity::iterator folder = x.t.insert_child(x.t.store.end(), L"F", folder_item).first;
  trinity_item::remote_item aliased = alias_test_file(3);
  // The '?' makes the cloud name differ from the local "q_.txt", so inserting the child gives the
  // folder an alias table.
  aliased.identity.cloud_name = "q?.txt";
  x.t.insert_child(folder, L"q_.txt", trinity_item(aliased));
  folder->second.add_pending(pending_entry::fixed(1));
  ASSERT_TRUE(folder->second.alias);
  // The table and the pending list belong to the folder entry and must travel with it. The lookup
  // of "G/q?.txt" below can only succeed if the child's mapping came along.
  trinity::iterator moved = x.t.relocate(folder, L"G");
  EXPECT_TRUE(moved->second.alias);
  EXPECT_TRUE(moved->second.has_pending(pending_entry::fixed(1)));
  EXPECT_TRUE(x.t.lookup_path("G/q?.txt") != x.t.store.end());
}

TEST(TrinityAlias, PropertyLineOnlyOnceBothTreesAreKnown) {
  alias_test_index x;
  x.t.insert_child(x.t.store.end(), L"before", trinity_item(alias_test_file(1)));
  EXPECT_FALSE(x.logged("PROP"));
  x.t.set_start_flags(true, true, true);
  trinity::iterator e = x.t.insert_child(x.t.store.end(), L"after", trinity_item(alias_test_file(2))).first;
  // The line shows only the first four bytes of digest and key, so number 2 appears as 02000000
  // and byte 15 of the key is not visible.
  EXPECT_TRUE(x.logged("PROP \"after\" rh=02000000,id=02000000\n")) << x.log.str();
  // A new time alone writes no line.
  const std::size_t length = x.log.str().size();
  e->second.modified = boost::posix_time::ptime(boost::gregorian::date(2021, 3, 4));
  EXPECT_EQ(x.t.reindex_entry(e), 0x40u);
  EXPECT_EQ(x.log.str().size(), length);
  e->second.set_error_code(7);
  // Only the bit for the error code comes back. The new time was taken over by the previous call
  // and no longer counts as a change.
  EXPECT_EQ(x.t.reindex_entry(e), 0x4u);
  EXPECT_TRUE(x.logged("PROP \"after\" rh=02000000,id=02000000,e=7\n")) << x.log.str();
}

TEST(TrinityAlias, ListingKeepsTheNamesItsIdentitiesHold) {
  alias_test_index x;
  x.t.store.end()->second.flags = trinity_item::local_ready;
  auto listing_of = [](std::vector<std::pair<std::string, unsigned char>> names, const std::string& tag) {
    // A std::map orders the names by byte value, so "A.txt" comes before "a.txt".
    std::map<std::string, trinity_item::remote_item> listing;
    for (const auto& n : names) listing.emplace(n.first, alias_test_file(n.second, tag));
    return listing;
  };
  // The two names differ only in letter case and cannot both be kept locally. "A.txt" holds its
  // name, and the other gets its number before the extension: "a (2).txt".
  x.t.apply_remote_listing("", listing_of({{"A.txt", 1}, {"a.txt", 2}}, "10"), "10", x.sink);
  ASSERT_TRUE(x.t.store.find(L"A.txt") != x.t.store.end()) << x.log.str();
  trinity::const_iterator numbered = x.t.store.find(L"a (2).txt");
  ASSERT_TRUE(numbered != x.t.store.end()) << x.log.str();
  EXPECT_EQ(numbered->second.remote_cloud_name(), "a.txt");
  EXPECT_TRUE(x.t.lookup_path("a.txt") == numbered);

  // The same names again: the holder keeps its name, nothing is renamed.
  x.codes.clear();
  x.t.apply_remote_listing("", listing_of({{"A.txt", 1}, {"a.txt", 2}}, "11"), "11", x.sink);
  EXPECT_FALSE(x.has_code(L"a (2).txt", trinity::remote_added));
  EXPECT_FALSE(x.has_code(L"a (2).txt", trinity::remote_removed));
  EXPECT_EQ(x.t.store.size(), 2);

  // Without "A.txt" the freed name goes back to the aliased item, once.
  x.t.apply_remote_listing("", listing_of({{"a.txt", 2}}, "12"), "12", x.sink);
  EXPECT_TRUE(x.logged("REMOTE \"A.txt\" list missing"));
  trinity::const_iterator home = x.t.lookup_path("a.txt");
  ASSERT_TRUE(home != x.t.store.end()) << x.log.str();
  EXPECT_EQ(home->first, L"a.txt");
  EXPECT_EQ(home->second.remote_file_key(), alias_test_key(2));
  // A size of 1 rules out a leftover "a (2).txt" beside the renamed entry.
  EXPECT_EQ(x.t.store.size(), 1) << x.log.str();
  EXPECT_EQ(x.t.items_by_cloud_md5(alias_test_key(2)).size(), 1u);
}

// Two entries share one key. When "one" leaves, the remaining holder is looked at again if it was
// waiting, and inside a folder only a ready folder lets it be reduced. At the top no such bit is
// asked for: the first case is reduced although the root's flags are 0.
TEST(TrinityAlias, TwinReduceLooksAgainAtTheLastHolderOfAKey) {
  struct twin_case {
    const char* name;
    bool waiting;        // the holder carries 0x100
    bool in_folder;      // the holder sits in a folder
    bool folder_ready;   // that folder has bit 2
    bool reduced;
  } cases[] = {
      {"waiting at the top", true, false, false, true},
      {"not waiting", false, false, false, false},
      {"waiting in a ready folder", true, true, true, true},
      {"waiting in a folder not ready", true, true, false, false},
  };
  for (const twin_case& c : cases) {
    SCOPED_TRACE(c.name);
    alias_test_index x;
    x.t.store.end()->second.flags = 0;  // nothing is reduced on insertion
    trinity::iterator parent = x.t.store.end();
    std::wstring prefix;
    if (c.in_folder) {
      parent = x.t.insert_child(x.t.store.end(), L"dir",
                                trinity_item(trinity_item::remote_item(alias_test_key(9), "", 2, 0, "10"))).first;
      parent->second.flags = c.folder_ready ? 0x3u : 0x1u;
      x.t.index_entry(parent);
      prefix = L"dir\\";
    }
    trinity::iterator leaving = x.t.insert_child(x.t.store.end(), L"one", trinity_item(alias_test_file(1))).first;
    x.t.index_entry(leaving);
    trinity::iterator holder = x.t.insert_child(parent, L"two", trinity_item(alias_test_file(1))).first;
    x.t.index_entry(holder);
    // The flag is set only after both entries are in place, so the removal below is the step that
    // has to react to it.
    if (c.waiting) holder->second.flags |= trinity_item::flag_100;
    x.t.remove_remote_url_item("one", "11", x.sink);
    // The flag must be gone in every case, also where the folder is not ready and nothing gets
    // reduced.
    EXPECT_FALSE(holder->second.flags & trinity_item::flag_100);
    const std::wstring path = prefix + L"two";
    EXPECT_EQ(c.reduced, x.logged("TWIN id ")) << x.log.str();
    EXPECT_EQ(c.reduced, x.has_code(path, trinity::reduce_after_index));
  }
}
