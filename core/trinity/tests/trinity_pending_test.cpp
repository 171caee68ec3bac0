/*
 * Checks how a trinity settles entries that wait for something: a pending operation, an active
 * move, a delayed alias, a mark for a later revision, or the index. Each test builds a small tree
 * by hand, with store.end() as the root, calls one or two methods and then compares the returned
 * value, the log text, the collected events and the state of the entries. The same small number
 * gives a test file its key and its digests, so a pending entry made from a file's digest matches
 * the cloud view made from that number.
 */
#include "core/state/sync_settings.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace sarvel::core::detail;

namespace {

md5_hash pending_test_key(unsigned char b) {
  md5_hash h;
  h.data()[0] = b;
  return h;
}

trinity_item::remote_item pending_test_file(unsigned char key) {
  content_digests d;
  d.md5.data()[0] = key;
  // The digest follows from the key number, so pending_entry::content built from file 4 matches
  // the remote view of file 4 and of no other number.
  d.sha256.data()[0] = key;
  return trinity_item::remote_item(pending_test_key(key), "", 1, 0, "10", 3, digests_ptr(d));
}

struct pending_test_exclusions : user_exclusion_source {
  std::string moving;
  void records_of(const std::string& cloud_path, std::vector<record>& out) const override {
    // Answers for one exact path only, so a test can have one entry in a move while its sibling is
    // free.
    if (cloud_path == moving) out.push_back(record{1, cloud_path});
  }
};

}  // namespace

// Each case puts one pending entry on "f" and runs the check once. A settled case gives one log
// line and one event and returns false. The unsettled one returns true and reports nothing,
// because the cloud file is present while its removal is expected.
TEST(TrinityPending, ChecksAgainstTheCloudView) {
  struct pending_case {
    const char* name;
    bool remote;
    bool synced;
    unsigned char key;  // 0, 1, 2 fixed; 9 the content of the cloud file
    // Null means that the log is not checked for this case.
    const char* line;
    // A value of -1 stands for no event at all.
    int code;
    bool still_pending;
  } cases[] = {
      {"any change", true, false, 2, " pending any", trinity::verify_operation, false},
      {"expected removal", false, true, 0, " pending remove", trinity::verify_delete, false},
      {"expected content", true, false, 9, " pending file", trinity::verify_operation, false},
      {"content not there yet", true, false, 0, nullptr, -1, true},
  };
  for (const pending_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream log;
    trinity t(&log);
    trinity_item item = c.remote ? trinity_item(pending_test_file(4)) : trinity_item();
    if (c.synced) {
      item.synced.reset(new trinity_item::synced_item());
      // This entry was in sync but has no cloud view any more, which is what the expected removal
      // waits for. The local marker depends on the synced record that the check is about to drop.
      item.local.set_marker();
    }
    trinity::iterator e = t.insert_child(t.store.end(), L"f", item).first;
    // 9 is a code of this table and never reaches pending_entry::fixed. It selects the digest of
    // file 4, the same file the remote view was built from.
    e->second.add_pending(c.key == 9 ? pending_entry::content(pending_test_file(4).digests.sha256())
                                     : pending_entry::fixed(c.key));
    std::vector<int> codes;
    auto sink = [&](trinity::const_iterator, trinity::event ev) { codes.push_back(ev); };
    // The return value is true while the entry still has to wait.
    EXPECT_EQ(t.pending_checks(e, sink), c.still_pending);
    if (c.line) EXPECT_NE(log.str().find(std::string("REDUCE \"f\"") + c.line), std::string::npos) << log.str();
    if (c.code >= 0) {
      ASSERT_EQ(codes.size(), 1u);
      EXPECT_EQ(codes[0], c.code);
    } else {
      EXPECT_TRUE(codes.empty());
    }
    if (c.code == trinity::verify_delete) {
      EXPECT_FALSE(e->second.synced);  // the synced record is forgotten
      // The marker had to become a real view before the record went, or the local side would have
      // nothing left to read from.
      EXPECT_TRUE(e->second.local.is_real());
    }
    if (c.code == trinity::verify_operation && c.key == 9) {
      // Once the content is confirmed, the cloud view supplies the new synced record, so its file
      // key is that of file 4.
      ASSERT_TRUE(e->second.synced);
      EXPECT_EQ(e->second.synced->identity.file_key, pending_test_key(4));
    }
  }
}

// A finished operation inside a turned-off folder leaves no synced record
// built from the cloud alone: the missing local copy would read as a local
// delete and the cloud file would go when the folder is turned on again.
TEST(TrinityPending, NoSyncedRecordFromTheCloudInATurnedOffFolder) {
  const struct {
    const wchar_t* folder;
    bool synced;
  } cases[] = {{L"on", true}, {L"off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.synced ? "synced folder" : "turned-off folder"));
    trinity t;
    t.settings = boost::make_shared<sync_settings>();
    // The root is turned on first and "off" is then taken out of it, so the two folders differ
    // only in this setting.
    t.settings->turn_on_url("", boost::filesystem::path(), md5_hash());
    t.settings->turn_off_url("off", boost::filesystem::path(L"off"), md5_hash());
    trinity::iterator folder = t.insert_child(t.store.end(), c.folder, trinity_item()).first;
    trinity::iterator e = t.insert_child(folder, L"f", trinity_item(pending_test_file(4))).first;
    e->second.add_pending(pending_entry::content(pending_test_file(4).digests.sha256()));
    std::vector<int> codes;
    auto sink = [&](trinity::const_iterator, trinity::event ev) { codes.push_back(ev); };
    // The operation counts as finished in both folders, with the same event. Only the synced
    // record below tells them apart.
    EXPECT_FALSE(t.pending_checks(e, sink));
    EXPECT_EQ(codes, std::vector<int>{trinity::verify_operation});
    EXPECT_EQ(bool(e->second.synced), c.synced);
  }
}

TEST(TrinityPending, ActiveMoveKeepsTheEntryPending) {
  std::ostringstream log;
  trinity t(&log);
  auto exclusions = std::make_shared<pending_test_exclusions>();
  exclusions->moving = "m";
  t.set_user_exclusions(exclusions);
  // Neither entry gets a pending entry of its own, so a true result for "m" can come only from the
  // exclusion record. "n" shows that the record does not hold back other paths.
  trinity::iterator e = t.insert_child(t.store.end(), L"m", trinity_item(pending_test_file(1))).first;
  trinity::iterator other = t.insert_child(t.store.end(), L"n", trinity_item(pending_test_file(2))).first;
  auto sink = [](trinity::const_iterator, trinity::event) {};
  EXPECT_TRUE(t.pending_checks(e, sink));
  EXPECT_NE(log.str().find("REDUCE \"m\" pending: active move operation"), std::string::npos);
  EXPECT_FALSE(t.pending_checks(other, sink));
}

TEST(TrinityPending, DelayedAliasWithoutCloudViewGivesUpCloudReadiness) {
  std::ostringstream log;
  trinity t(&log);
  t.store.end()->second.flags = 0x3;
  // The entry has a local view only, so there is no cloud name from which an alias could be worked
  // out.
  trinity::iterator e = t.insert_child(t.store.end(), L"d", trinity_item(trinity_item::local_item())).first;
  e->second.flags |= 0x3 | trinity_item::delayed_alias;
  t.delayed_alias(e, trinity::action_sink());
  EXPECT_NE(log.str().find("REDUCE \"d\" delayed alias\n"), std::string::npos);
  // Of the two low bits set above, 0x2 is cleared and 0x1 stays.
  EXPECT_EQ(e->second.flags & 0x3u, 0x1u);
}

TEST(TrinityPending, MarksWaitForTheirRevision) {
  trinity t;
  t.loaded = true;
  t.index_version = "11";
  t.insert_child(t.store.end(), L"a", trinity_item(pending_test_file(1)));
  t.insert_child(t.store.end(), L"local", trinity_item(trinity_item::local_item()));
  const boost::posix_time::ptime when(boost::gregorian::date(2022, 5, 6));
  // The index is at "11" and the mark belongs to "12", so the call returns false and the mark is
  // queued instead of being set on the entry.
  EXPECT_FALSE(t.mark_item("a", when, true, "12"));
  EXPECT_FALSE(t.store.find(L"a")->second.mark);
  // Reaching "11" is not enough: the mark for "12" stays in the queue and the entry is untouched.
  t.apply_pending_marks("11");
  EXPECT_FALSE(t.store.find(L"a")->second.mark);
  EXPECT_EQ(t.pending_marks.size(), 1u);
  // At "12" the queued mark is applied together with its time and leaves the queue, so it cannot
  // be applied a second time.
  t.apply_pending_marks("12");
  EXPECT_TRUE(t.store.find(L"a")->second.mark);
  EXPECT_EQ(t.store.find(L"a")->second.modified, when);
  EXPECT_TRUE(t.pending_marks.empty());
  // Revisions are numbers: "100" is past "99".
  t.index_version = "100";
  // As text, "100" sorts before "99", so a string comparison would queue this mark and return
  // false.
  EXPECT_TRUE(t.mark_item("a", when, false, "99"));
  EXPECT_FALSE(t.store.find(L"a")->second.mark);
  // No cloud view: nothing changes.
  EXPECT_TRUE(t.mark_item("local", when, true, "99"));
  EXPECT_FALSE(t.store.find(L"local")->second.mark);
}

TEST(TrinityPending, ObservationsByPathAndIndexRequests) {
  std::ostringstream log;
  trinity t(&log);
  t.loaded = true;
  std::vector<std::pair<std::wstring, int>> codes;
  auto sink = [&](trinity::const_iterator it, trinity::event e) {
    // Only these two codes are kept, so other events from the updates cannot upset the exact
    // counts below.
    if (e == trinity::index_request || e == trinity::remote_added)
      codes.emplace_back(t.store.path_of(it).native(), static_cast<int>(e));
  };
  trinity_item folder(trinity_item::remote_item(pending_test_key(7), "", 2, 0, "10"));
  trinity::iterator f = t.insert_child(t.store.end(), L"F", folder).first;
  trinity_item::remote_item aliased = pending_test_file(1);
  // The entry is called "a-b" in the tree but "a:b" in the cloud, so the cloud name cannot be
  // rebuilt from the local one and would be lost if an update overwrote it.
  aliased.identity.cloud_name = "a:b";
  t.insert_child(f, L"a-b", trinity_item(aliased));

  // A PROPFIND answer never creates an entry, and keeps the cloud name.
  t.set_remote_item(L"F\\new", pending_test_file(2), sink);
  EXPECT_TRUE(t.store.find(L"F\\new") == t.store.end());
  trinity_item::remote_item newer = pending_test_file(3);
  // The update carries a later tag, "11" after "10", and no cloud name. The entry must take the
  // new key and still keep "a:b".
  newer.identity.version_tag = "11";
  t.set_remote_item(L"F\\a-b", newer, sink);
  EXPECT_EQ(t.store.find(L"F\\a-b")->second.remote_cloud_name(), "a:b");
  EXPECT_EQ(t.store.find(L"F\\a-b")->second.remote_file_key(), pending_test_key(3));

  // Where the parent is unknown, the deepest known entry that waits asks for the index.
  codes.clear();
  // "F/x" has no entry, so the search for the parent of "y" ends at "F". The pending entry is what
  // makes "F" a waiting one.
  f->second.add_pending(pending_entry::fixed(1));
  t.set_remote_item(L"F\\x\\y", pending_test_file(4), sink);
  EXPECT_NE(log.str().find("REMOTE \"F/x/y\" parent not found"), std::string::npos) << log.str();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], std::make_pair(std::wstring(L"F"), static_cast<int>(trinity::index_request)));
  codes.clear();
  // A removal below an unknown parent asks for the index in the same way. This method takes a
  // cloud path with forward slashes, while set_remote_item takes a local one.
  t.remove_remote_url_item("F/x/y", "12", sink);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].second, static_cast<int>(trinity::index_request));
}

TEST(TrinityPending, TransferOfASyncedSubtree) {
  trinity t;
  t.loaded = true;
  trinity_item from;
  from.synced.reset(new trinity_item::synced_item());
  from.synced->record = file_record(true);
  from.synced->identity.file_key = pending_test_key(1);
  // The parent holds a local marker and the child a remote one, so a single transfer shows that
  // both kinds of view become real when the record behind them moves away.
  from.local.set_marker();
  trinity::iterator f = t.insert_child(t.store.end(), L"old", from).first;
  trinity_item child;
  child.synced.reset(new trinity_item::synced_item());
  child.synced->identity.file_key = pending_test_key(2);
  child.remote.set_marker();
  t.insert_child(f, L"c.txt", child);

  // "new" does not exist beforehand. The transfer creates it and its child and moves both synced
  // records there, with keys 1 and 2.
  EXPECT_TRUE(t.transfer_synced(L"old", L"new"));
  trinity::const_iterator moved = t.store.find(L"new");
  ASSERT_TRUE(moved != t.store.end());
  ASSERT_TRUE(moved->second.synced);
  EXPECT_EQ(moved->second.synced->identity.file_key, pending_test_key(1));
  ASSERT_TRUE(t.store.find(L"new\\c.txt") != t.store.end());
  EXPECT_EQ(t.store.find(L"new\\c.txt")->second.synced->identity.file_key, pending_test_key(2));
  // The source keeps what it saw, as real views, but no synced state.
  trinity::const_iterator old = t.store.find(L"old");
  EXPECT_FALSE(old->second.synced);
  EXPECT_TRUE(old->second.local.is_real());
  EXPECT_TRUE(t.store.find(L"old\\c.txt")->second.remote.is_real());
  EXPECT_FALSE(t.store.find(L"old\\c.txt")->second.synced);
  // With no entry at the source path there is nothing to move, and the call returns false.
  EXPECT_FALSE(t.transfer_synced(L"none", L"new"));
}

// "c" is taken by another file, and "c (1)" and "c (2)" both wait with the delayed flag. Resolving
// "c (2)" also looks at its waiting sibling. With cloud name "b:x" the sibling's own name is
// "b-x", which sorts before the entry's, so it is moved there. With "d:x" the name sorts later and
// the sibling keeps waiting.
TEST(TrinityPending, DelayedAliasResumesTheSiblingsWhoseNameSortsFirst) {
  struct resume_case {
    const char* sibling_cloud;  // cloud name of the waiting sibling at "c (1)"
    const wchar_t* resumed_at;  // where it ends up; null: not resumed
  } cases[] = {
      {"b:x", L"b-x"},  // its name sorts before the entry's: it goes first
      {"d:x", nullptr},  // after it: the walk ends there
  };
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.sibling_cloud);
    std::ostringstream log;
    trinity t(&log);
    t.store.end()->second.flags = 0x3;
    t.insert_child(t.store.end(), L"c", trinity_item(pending_test_file(1)));
    trinity_item::remote_item waiting = pending_test_file(2);
    waiting.identity.cloud_name = std::string(c.sibling_cloud);
    trinity::iterator sibling = t.insert_child(t.store.end(), L"c (1)", trinity_item(waiting)).first;
    sibling->second.flags |= 0x3 | trinity_item::delayed_alias;
    trinity_item::remote_item own = pending_test_file(3);
    own.identity.cloud_name = std::string("c");
    trinity::iterator e = t.insert_child(t.store.end(), L"c (2)", trinity_item(own)).first;
    e->second.flags |= 0x3 | trinity_item::delayed_alias;
    std::vector<std::pair<std::wstring, int>> codes;
    auto sink = [&](trinity::const_iterator it, trinity::event ev) {
      codes.emplace_back(t.store.path_of(it).native(), static_cast<int>(ev));
    };
    t.delayed_alias(e, sink);
    // The entry the call was made for loses its flag in both cases, whatever happens to the
    // sibling.
    EXPECT_FALSE(e->second.flags & trinity_item::delayed_alias);
    if (c.resumed_at) {
      // A resumed sibling is looked up by its new path, because "c (1)" is no longer in the store
      // and the old iterator should not be used. The key shows that it is the same file.
      trinity::iterator moved = t.store.find(c.resumed_at);
      ASSERT_TRUE(moved != t.store.end()) << log.str();
      EXPECT_EQ(moved->second.remote_file_key(), pending_test_key(2));
      EXPECT_FALSE(moved->second.flags & trinity_item::delayed_alias);
      EXPECT_TRUE(t.store.find(L"c (1)") == t.store.end());
      EXPECT_NE(log.str().find("REDUCE \"b-x\" delayed alias resume\n"), std::string::npos) << log.str();
      // The resumed sibling gets exactly one event, under its new path, and "c (2)" gets none.
      EXPECT_EQ(codes, (std::vector<std::pair<std::wstring, int>>{{L"b-x", trinity::reduce_after_index}}));
    } else {
      // The sibling was not moved here, so its iterator still refers to the entry at "c (1)".
      EXPECT_TRUE(sibling->second.flags & trinity_item::delayed_alias);
      EXPECT_TRUE(codes.empty());
      EXPECT_EQ(log.str().find("resume"), std::string::npos) << log.str();
    }
  }
}
