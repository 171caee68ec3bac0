/*
 * Feeds folder listings and single local reports to a trinity and checks the events, the log lines
 * and the entries that result. File records are read from real files in a temporary folder, so
 * they carry true file identities, which the rename detection depends on. The index is put in its
 * ready state by hand instead of being loaded. Events reach the tests through a sink that appends
 * path and code to one shared list, so a test clears that list before it checks a further step.
 */
#include "core/trinity/trinity.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace sarvel::core::detail;
namespace fs = boost::filesystem;

namespace {

using local_test_codes = std::vector<std::pair<std::wstring, int>>;

struct local_test_index {
  // Declared before the trinity that takes its address, so it is constructed first and destroyed
  // last.
  std::ostringstream log;
  trinity t{&log};
  local_test_codes codes;
  local_test_index() {
    t.loaded = true;
    // store.end() is more than an end mark: it carries the root's own item, and the tests pass it
    // as the parent of top-level entries.
    t.initial_state_marked = true;
    t.store.end()->second.flags = trinity_item::cloud_ready;
  }
  trinity::action_sink sink() {
    // The sink holds a pointer to this object, so it must not outlive it. Codes from
    // overlay_synced upwards and events_changed are dropped, which lets the tests compare exact
    // sequences of the remaining events.
    return [this](trinity::const_iterator it, trinity::event e) {
      if (e < trinity::overlay_synced && e != trinity::events_changed)
        codes.emplace_back(t.store.path_of(it).native(), static_cast<int>(e));
    };
  }
  // The listing a folder listing would give for the real items.
  trinity::local_listing list(const sarvel::test::temp_folder& root, const std::vector<std::wstring>& names) {
    trinity::local_listing out;
    for (const std::wstring& name : names) {
      trinity_item::local_item item;
      item.record = file_record(root / name, false);
      out.emplace(name, item);
    }
    return out;
  }
  // An entry in sync on both sides, as after an earlier run.
  void synced(const std::wstring& name, const file_record& record) {
    trinity_item item;
    item.synced.reset(new trinity_item::synced_item());
    item.synced->record = record;
    // Both views are markers, so they read from the synced record and the entry shows no
    // difference on either side until a listing brings one.
    item.local.set_marker();
    item.remote.set_marker();
    item.flags = 0x3;
    t.insert_child(t.store.end(), name, item);
  }
};

}  // namespace

TEST(TrinityLocal, RootListingOfRealFolders) {
  sarvel::test::temp_folder root;
  root.write_file(L"a.txt", "abc");
  fs::create_directory(root / L"d");
  local_test_index index;
  index.t.apply_local_listing(L"", root.path(), index.list(root, {L"a.txt", L"d"}), index.sink());
  local_test_codes expected = {{L"a.txt", trinity::local_added},
                               {L"a.txt", trinity::digest_needed},
                               {L"d", trinity::local_added},
                               {L"d", trinity::create_remote_directory}};
  // The folder enumeration fixes no order between entries, only each entry's own sequence.
  local_test_codes got = index.codes;
  // The sort must be stable and compare paths only: std::sort could swap the two events of
  // "a.txt", and comparing codes as well would hide a wrong order.
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(got, expected) << index.log.str();
  EXPECT_NE(index.t.store.end()->second.flags & trinity_item::local_ready, 0u);

  // The same listing again changes nothing.
  index.codes.clear();
  // The entries now hold the records this listing brings, so no event may follow. A repeated
  // listing must not ask for digests or create the remote folder again.
  index.t.apply_local_listing(L"", root.path(), index.list(root, {L"a.txt", L"d"}), index.sink());
  EXPECT_EQ(index.codes.size(), 0u) << index.log.str();

  // A file removed from the folder loses its local view.
  index.codes.clear();
  index.t.apply_local_listing(L"", root.path(), index.list(root, {L"d"}), index.sink());
  EXPECT_TRUE(index.t.store.find(L"a.txt") == index.t.store.end());  // nothing else knew it
  EXPECT_NE(index.log.str().find("LOCAL \"a.txt\" list missing"), std::string::npos);
}

TEST(TrinityLocal, RenamesAndCaseVariants) {
  sarvel::test::temp_folder root;
  root.write_file(L"new.txt", "n");
  root.write_file(L"A.txt", "c");
  local_test_index index;
  index.t.store.end()->second.flags = 0x3;
  const file_record moved(root / L"new.txt", false);
  // "old.txt" is stored with the identity of the file now called "new.txt". That shared identity
  // is what lets the listing recognise a rename.
  index.synced(L"old.txt", moved);
  // Synced as "a.txt" with another identity: the disk now has "A.txt".
  file_record other(root / L"A.txt", false);
  // XOR with a non-zero value always changes the number, so the stored "a.txt" cannot match
  // "A.txt" by identity and is not taken for a rename.
  other.id.index_low ^= 0x5555;
  index.synced(L"a.txt", other);

  index.t.apply_local_listing(L"", root.path(), index.list(root, {L"new.txt", L"A.txt"}), index.sink());
  const std::string log = index.log.str();
  EXPECT_NE(log.find("LOCAL \"old.txt\" list renamed to \"new.txt\""), std::string::npos) << log;
  // The re-read finds "A.txt": a name of other letter case is not "a.txt".
  EXPECT_NE(log.find("LOCAL \"a.txt\" list missing"), std::string::npos) << log;
  auto count = [&](const std::wstring& p, int code) {
    int n = 0;
    for (const auto& c : index.codes) n += c.first == p && c.second == code;
    return n;
  };
  // A rename has no event of its own: it arrives as delete_remote for the old path and local_added
  // for the new one.
  EXPECT_EQ(count(L"old.txt", trinity::delete_remote), 1) << log;
  EXPECT_EQ(count(L"new.txt", trinity::local_added), 1);
  EXPECT_EQ(count(L"a.txt", trinity::delete_remote), 1);
  EXPECT_EQ(count(L"A.txt", trinity::local_added), 1);
  // "A.txt" is a real file on the disk, so the loss of "a.txt" must not lead to a local delete,
  // which on a file system that ignores case would hit that file.
  EXPECT_EQ(count(L"a.txt", trinity::delete_local), 0);
}

TEST(TrinityLocal, SingleReportsAndRemovals) {
  sarvel::test::temp_folder root;
  root.write_file(L"f.txt", "f");
  local_test_index index;
  index.t.store.end()->second.flags = 0x3;
  trinity_item::local_item item;
  item.record = file_record(root / L"f.txt", false);
  // A report does not create missing parents: with no entry for "missing", the call returns false
  // and logs the reason.
  EXPECT_FALSE(index.t.update_local_item(L"missing\\x", item, index.sink()));
  EXPECT_NE(index.log.str().find("parent not found"), std::string::npos);
  index.t.update_local_item(L"f.txt", item, index.sink());
  local_test_codes expected = {{L"f.txt", trinity::local_added}, {L"f.txt", trinity::digest_needed}};
  EXPECT_EQ(index.codes, expected);

  index.t.suspend();
  // While suspended, the call returns true but the entry stays in the store. The same call after
  // resume takes it out.
  EXPECT_TRUE(index.t.remove_local_item(L"f.txt", index.sink()));
  EXPECT_TRUE(index.t.store.find(L"f.txt") != index.t.store.end());
  index.t.resume();
  index.t.remove_local_item(L"f.txt", index.sink());
  EXPECT_TRUE(index.t.store.find(L"f.txt") == index.t.store.end());
  // Removing a path that has no entry is allowed and only leaves a log line.
  index.t.remove_local_item(L"f.txt", index.sink());
  EXPECT_NE(index.log.str().find("remove path not found"), std::string::npos);
}
