/*
 * Drives the reduce, which compares the local, cloud and synced records of an entry and reports
 * what to do as event codes. Most tests are tables: a row describes the state of one entry "f", a
 * helper builds a new index in that state, and the reduce runs on it with its codes and log
 * captured. Later tables put the same rows to action_obsolete and compare its answer with the
 * decision of a separate reduce. The two runs need separate indexes, since a reduce can change the
 * entry it decides.
 */
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace sarvel::core::detail;

namespace {

// Fills both hashes with one byte, so two digests are equal exactly when their bytes are: 0xA
// stands for content A, 0xB for B and 0xC for C.
digests_ptr reduce_test_digests(unsigned char b) {
  content_digests d;
  std::memset(d.md5.data(), b, md5_hash::size());
  std::memset(d.sha256.data(), b, sha256_hash::size());
  return digests_ptr(d);
}

// What one side of the entry holds. With none the side stays unset, and same sets the marker that
// stands for "as in the synced record", so same is used only in rows that have a synced record.
// The others build a real record.
enum reduce_view { none, same, file_a, file_b, file_c, unhashed, folder, unknown_kind };

trinity_item::local_item reduce_test_local(reduce_view v) {
  trinity_item::local_item l;
  // The argument type picks the constructor: a bool makes a directory record, a 64-bit number a
  // file record of that size.
  l.record = v == folder ? file_record(true) : file_record(std::uint64_t(4));
  // As a listing reads them: flag 1 on files, flag 2 on folders.
  const unsigned kind = v == folder ? 2 : 1;
  // A file gets assign(1, 2) and a folder assign(2, 4).
  l.record.kind_word.assign(kind, 1u << kind);
  // B differs from A in time and digest, C in digest alone. An unhashed file has the size and time
  // of A but no digest, so it can pass for the synced file without proving its content.
  l.record.write_time = v == file_b ? 2 : 1;
  if (v == file_a || v == file_b || v == file_c)
    l.digests = reduce_test_digests(v == file_a ? 0xA : (v == file_b ? 0xB : 0xC));
  return l;
}

trinity_item::remote_item reduce_test_remote(reduce_view v) {
  // Key and revision "9" are the same in every view, so cloud records differ only in kind, size
  // and digests.
  md5_hash key;
  std::memset(key.data(), 0x33, md5_hash::size());
  if (v == folder) return trinity_item::remote_item(key, "", 2, 0, "9");
  if (v == unknown_kind) return trinity_item::remote_item(key, "", 0, 0, "9", 4, reduce_test_digests(0xB));
  // Tells only A from the rest: any file view other than file_a comes out with the digests of B.
  return trinity_item::remote_item(key, "", 1, 0, "9", 4, reduce_test_digests(v == file_a ? 0xA : 0xB));
}

// One table row: the state to build, then the codes and log text to expect. In the decision table,
// mode 0 skips a cloud change, mode 1 skips a local change, and mode 2 lets both through.
struct reduce_case {
  const char* name;
  reduce_view local;
  reduce_view remote;
  bool synced;  // a synced record of content A
  int mode;
  bool pending;
  std::int32_t error;
  std::vector<int> codes;
  const char* log_has;
};

// The item is filled in only when the reduce returned true; otherwise it stays default-built.
struct reduce_run {
  std::vector<int> codes;
  std::string log;
  trinity_item item;
};

// One entry "f" in the case's state, ready on both sides.
trinity::iterator reduce_test_entry(trinity& t, const reduce_case& c) {
  t.loaded = true;
  t.initial_state_marked = true;
  // The store's end() is the root entry, and both readiness bits must be set there as well as on
  // the entry. With the cloud bit missing the reduce only reports busy, as
  // WaitsForReadinessAndParentsFirst shows.
  t.store.end()->second.flags = 0x3;
  trinity_item item;
  // The synced record is always content A on both sides, so file_a counts as untouched content
  // while file_b and file_c count as changes.
  if (c.synced) {
    remote_identity id = reduce_test_remote(file_a).identity;
    item.synced.reset(new trinity_item::synced_item(reduce_test_local(file_a), id));
  }
  if (c.local == same) item.local.set_marker();
  else if (c.local != none) item.local.assign(reduce_test_local(c.local));
  if (c.remote == same) item.remote.set_marker();
  else if (c.remote != none) item.remote.assign(reduce_test_remote(c.remote));
  item.flags = 0x3;
  auto entry = t.insert_child(t.store.end(), L"f", item).first;
  // Pending work and the error code are put on the stored entry, after the insert. An error of 0
  // in the row means none.
  if (c.pending) entry->second.add_pending(pending_entry::fixed(0));
  if (c.error) entry->second.set_error_code(c.error);
  return entry;
}

reduce_run reduce_test_run(const reduce_case& c, bool confirm_b = false) {
  std::ostringstream log;
  trinity t(&log);
  const auto entry = reduce_test_entry(t, c);
  // Records that content B was uploaded to this path from here, which has to happen before the
  // reduce to count in its decision.
  if (confirm_b) t.add_confirmed_upload(L"f", reduce_test_digests(0xB).sha256());
  reduce_run run;
  // The sink drops the overlay codes, which lie between overlay_synced and overlay_error, so the
  // tables list decisions alone.
  const bool keep = t.reduce(entry, [&](trinity::const_iterator, trinity::event e) {
    if (e < trinity::overlay_synced || e > trinity::overlay_error) run.codes.push_back(e);
  }, c.mode);
  // Nothing is read through the iterator after a false return, as the entry need not be in the
  // store any more.
  if (keep) run.item = entry->second;
  run.log = log.str();
  return run;
}

}  // namespace

TEST(TrinityReduce, DecisionTable) {
  // Read with the log texts beside them, the codes are 0 remove local, 1 remove remote, 2
  // download, 3 upload, 6 create directory, 7 create collection, 13 nothing left to do and 20
  // conflict. An empty list means that no decision may be reported, as when pending work holds
  // back a local removal.
  const reduce_case cases[] = {
      {"both redundant", file_a, file_a, false, 2, false, 0, {13}, "both are redundant"},
      {"in sync", same, same, true, 2, false, 0, {13}, ""},
      {"not hashed", unhashed, none, false, 2, false, 0, {9}, ""},
      {"new local file", file_a, none, false, 2, false, 0, {3}, "upload file"},
      {"new local folder", folder, none, false, 2, false, 0, {7}, "create collection"},
      {"new cloud file", none, file_a, false, 2, false, 0, {2}, "download file"},
      {"new cloud folder", none, folder, false, 2, false, 0, {6}, "create directory"},
      {"folder on both sides", folder, folder, false, 2, false, 0, {13}, "both are redundant"},
      {"kind 0 repaired", none, unknown_kind, false, 2, false, 0, {2}, "download file"},
      {"local removed", none, same, true, 2, false, 0, {1}, "remove remote"},
      {"cloud removed", same, none, true, 2, false, 0, {0}, "remove local"},
      {"cloud removed, pending", same, none, true, 2, true, 0, {}, "remove local skipped"},
      {"cloud changed, upload side", same, file_b, true, 0, false, 0, {}, "remote skipped"},
      {"cloud changed", same, file_b, true, 2, false, 0, {2}, "download file"},
      {"local changed, download side", file_b, same, true, 1, false, 0, {}, "local skipped"},
      {"both changed", file_b, folder, true, 2, false, 0, {20}, " conflict"},
      {"local access error", file_b, same, true, 2, false, 22, {}, "local access error"},
  };
  for (const reduce_case& c : cases) {
    reduce_run run = reduce_test_run(c);
    EXPECT_EQ(run.codes, c.codes) << c.name << "\n" << run.log;
    EXPECT_NE(run.log.find(c.log_has), std::string::npos) << c.name << "\n" << run.log;
  }
  // The repaired kind goes in as a cloud update of its own.
  const reduce_run repaired = reduce_test_run(cases[8]);
  EXPECT_NE(repaired.log.find("REMOTE \"f\""), std::string::npos) << repaired.log;
  // In sync: no REDUCE line at all.
  EXPECT_EQ(reduce_test_run(cases[1]).log, "");
  // This row starts without a synced record and with content A on both sides. Afterwards the entry
  // must have a synced record, and both sides must have shrunk to markers that refer to it.
  reduce_run redundant = reduce_test_run(cases[0]);
  EXPECT_TRUE(redundant.item.local.is_marker());
  EXPECT_TRUE(redundant.item.remote.is_marker());
  EXPECT_TRUE(redundant.item.synced);
}

// One side gone while the other changed since the last sync: the change
// wins; nothing is deleted and the same path is not decided again.
TEST(TrinityReduce, ModifyBeatsDelete) {
  // Set against the decision table: an untouched local file with the cloud side gone gives 0, but
  // the same file edited to B gives 3. In the last row mode 0 skips the cloud change, so the
  // conflict is logged but no action follows.
  const reduce_case cases[] = {
      {"local removed, cloud changed", none, file_b, true, 2, false, 0, {2}, "download file"},
      {"cloud removed, local changed", file_b, none, true, 2, false, 0, {3}, "upload file"},
      {"cloud removed, local folder", folder, none, true, 2, false, 0, {7}, "create collection"},
      {"local removed, cloud changed, upload side", none, file_b, true, 0, false, 0, {}, "CONFLICT"},
  };
  for (const reduce_case& c : cases) {
    reduce_run run = reduce_test_run(c);
    EXPECT_EQ(run.codes, c.codes) << c.name << "\n" << run.log;
    EXPECT_NE(run.log.find("CONFLICT \"f\" Delete / modify"), std::string::npos) << c.name << "\n" << run.log;
    EXPECT_NE(run.log.find(c.log_has), std::string::npos) << c.name;
  }
}

TEST(TrinityReduce, ConfirmedUploadIsNoConflict) {
  // B was uploaded from here, the file has changed to C since, the synced record still says A.
  const reduce_case c = {"confirmed", file_c, file_b, true, 2, false, 0, {3}, "confirming upload"};
  // Cloud content B no longer matches the synced A, which would count as a cloud change. Because B
  // is a confirmed upload, the cloud side becomes a marker, and only the local change to C is left
  // to act on, hence code 3.
  reduce_run confirmed = reduce_test_run(c, true);
  EXPECT_EQ(confirmed.codes, c.codes) << confirmed.log;
  EXPECT_NE(confirmed.log.find("confirming upload and preventing conflict between 9 and "), std::string::npos)
      << confirmed.log;
  EXPECT_TRUE(confirmed.item.remote.is_marker());
  // The same state without the confirmation has two independent changes, B in the cloud and C on
  // the disk, and must end as conflict 20.
  reduce_run unconfirmed = reduce_test_run(c, false);
  EXPECT_EQ(unconfirmed.codes, std::vector<int>{20}) << unconfirmed.log;
}

TEST(TrinityReduce, WaitsForReadinessAndParentsFirst) {
  std::ostringstream log;
  trinity t(&log);
  t.initial_state_marked = true;
  t.store.end()->second.flags = 0x1;  // the cloud side not indexed yet
  auto f = t.insert_child(t.store.end(), L"f", trinity_item(reduce_test_remote(file_a))).first;
  std::vector<int> codes;
  auto sink = [&](trinity::const_iterator, trinity::event e) { codes.push_back(e); };
  // The entry is kept and marked busy, and the sink hears two busy notices and no download, since
  // an unindexed cloud side cannot be judged yet.
  EXPECT_TRUE(t.reduce(f, sink, 2));
  EXPECT_EQ(codes, std::vector<int>({trinity::overlay_busy, trinity::overlay_busy}));
  EXPECT_NE(f->second.flags & trinity_item::busy, 0u);

  // A walk of the whole store decides a folder before its children.
  trinity w(&log);
  w.initial_state_marked = true;
  auto d = w.insert_child(w.store.end(), L"d", trinity_item(reduce_test_remote(folder))).first;
  w.insert_child(d, L"x", trinity_item(reduce_test_remote(file_a)));
  std::vector<std::pair<std::wstring, int>> order;
  // No readiness bits were set on this index by hand; both are passed as 0x3 to the walk. The
  // order matters because the directory d must exist before d\x can be downloaded into it.
  w.reduce_all(0x3, [&](trinity::const_iterator it, trinity::event e) {
    if (e < trinity::overlay_synced) order.emplace_back(w.store.path_of(it).native(), e);
  });
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], std::make_pair(std::wstring(L"d"), int(trinity::create_local_directory)));
  EXPECT_EQ(order[1], std::make_pair(std::wstring(L"d\\x"), int(trinity::download)));
}

// A download asks before it starts; its answer must agree with what the reduce
// would decide for the entry now, and when the download no longer stands the
// sink hears the reduce's new decision.
TEST(TrinityReduce, ObsoleteDownloadAgreesWithTheReduce) {
  // The code lists stay empty here because the expectation is not written down: each row is
  // reduced first, and action_obsolete has to agree with that result.
  const reduce_case cases[] = {
      {"new cloud file", none, file_b, false, 2, false, 0, {}, ""},
      {"cloud changed", same, file_b, true, 2, false, 0, {}, ""},
      {"local removed, cloud changed", none, file_b, true, 2, false, 0, {}, ""},
      {"local removed, cloud changed, pending", none, file_b, true, 2, true, 0, {}, ""},
      {"local touched, same content", file_a, file_b, true, 2, false, 0, {}, ""},
      {"local not hashed, as synced", unhashed, file_b, true, 2, false, 0, {}, ""},
      {"local not hashed, new", unhashed, file_b, false, 2, false, 0, {}, ""},
      {"same content on both sides", file_b, file_b, false, 2, false, 0, {}, ""},
      {"both changed", file_c, file_b, true, 2, false, 0, {}, ""},
      {"local file where a cloud one appears", file_c, file_b, false, 2, false, 0, {}, ""},
      {"cloud now a folder", none, folder, false, 2, false, 0, {}, ""},
      {"cloud back to the synced content", same, file_a, true, 2, false, 0, {}, ""},
      {"cloud removed", same, none, true, 2, false, 0, {}, ""},
      {"in sync", same, same, true, 2, false, 0, {}, ""},
      {"kind left out", none, unknown_kind, false, 2, false, 0, {}, ""},
  };
  for (const reduce_case& c : cases) {
    const reduce_run decided = reduce_test_run(c);
    const bool downloads =
        std::find(decided.codes.begin(), decided.codes.end(), int(trinity::download)) != decided.codes.end();
    std::ostringstream log;
    trinity t(&log);
    // Rebuilds the row in a new index, because the reduce above may have rewritten its own entry.
    reduce_test_entry(t, c);
    std::vector<int> heard;
    const bool obsolete = t.action_obsolete(L"f", trinity::download, [&](trinity::const_iterator, trinity::event e) {
      if (e < trinity::overlay_synced || e > trinity::overlay_error) heard.push_back(e);
    });
    EXPECT_EQ(obsolete, !downloads) << c.name << "\n" << decided.log;
    // A download that still stands is silent. When it is obsolete, the sink must hear exactly the
    // codes of the reduce: for a cloud item that is now a folder, it hears 6 in place of the
    // download.
    EXPECT_EQ(heard, obsolete ? decided.codes : std::vector<int>()) << c.name;
  }
}

// A cloud DELETE asks before it leaves: it stands only while the reduce
// would still remove the cloud item, never once the item is back on the disk.
TEST(TrinityReduce, ObsoleteCloudRemovalAgreesWithTheReduce) {
  // With the local file gone and the cloud untouched, the reduce gives 1 and the removal stands.
  // If the cloud changed as well, the reduce gives 2, so the removal is obsolete and the sink
  // hears the download.
  const reduce_case cases[] = {
      {"local removed", none, same, true, 2, false, 0, {}, ""},
      {"local removed, pending", none, same, true, 2, true, 0, {}, ""},
      {"local removed, cloud changed, pending", none, file_b, true, 2, true, 0, {}, ""},
      {"local removed, cloud changed", none, file_b, true, 2, false, 0, {}, ""},
      {"local put back", same, same, true, 2, false, 0, {}, ""},
      {"local put back edited", file_b, same, true, 2, false, 0, {}, ""},
      {"local put back, not hashed", unhashed, same, true, 2, false, 0, {}, ""},
      {"local folder in its place", folder, same, true, 2, false, 0, {}, ""},
      {"both removed", none, none, true, 2, false, 0, {}, ""},
      {"new cloud file, pending", none, file_b, false, 2, true, 0, {}, ""},
      {"local access error", none, same, true, 2, false, 22, {}, ""},
  };
  for (const reduce_case& c : cases) {
    const reduce_run decided = reduce_test_run(c);
    const bool deletes =
        std::find(decided.codes.begin(), decided.codes.end(), int(trinity::delete_remote)) != decided.codes.end();
    std::ostringstream log;
    trinity t(&log);
    reduce_test_entry(t, c);
    std::vector<int> heard;
    const bool obsolete =
        t.action_obsolete(L"f", trinity::delete_remote, [&](trinity::const_iterator, trinity::event e) {
          if (e < trinity::overlay_synced || e > trinity::overlay_error) heard.push_back(e);
        });
    EXPECT_EQ(obsolete, !deletes) << c.name << "\n" << decided.log;
    // Putting the file back unchanged leaves the entry in sync, so the removal is obsolete and the
    // sink hears 13 rather than silence.
    EXPECT_EQ(heard, obsolete ? decided.codes : std::vector<int>()) << c.name;
  }
}

// A disk deletion for a cloud removal asks before each start: it stands only while the
// cloud view is still gone; once the cloud holds the name again (a rename chain handing a
// freed name on), the reduce decides anew and nothing there is deleted.
TEST(TrinityReduce, ObsoleteDiskRemovalOnceTheCloudHoldsTheNameAgain) {
  // Here the expected answer is written by hand, because it depends on the cloud view being gone
  // and not on the reduce choosing a removal. A disk file edited to B with the cloud gone reduces
  // to upload 3, yet the removal already under way still stands.
  struct removal_case {
    reduce_case state;
    bool stands;
  };
  const removal_case cases[] = {
      {{"cloud removed", same, none, true, 2, false, 0, {}, ""}, true},
      {{"cloud removed, pending", same, none, true, 2, true, 0, {}, ""}, true},
      {{"cloud removed, disk edited", file_b, none, true, 2, false, 0, {}, ""}, true},
      {{"cloud removed, disk folder", folder, none, true, 2, false, 0, {}, ""}, true},
      {{"cloud back as it was", same, same, true, 2, false, 0, {}, ""}, false},
      {{"another cloud file under the name", same, file_b, true, 2, false, 0, {}, ""}, false},
      {{"a cloud folder under the name", folder, folder, true, 2, false, 0, {}, ""}, false},
      {{"a cloud folder where a file was", same, folder, true, 2, false, 0, {}, ""}, false},
      {{"a new cloud file, nothing synced", file_a, file_b, false, 2, false, 0, {}, ""}, false},
  };
  for (const removal_case& c : cases) {
    const reduce_run decided = reduce_test_run(c.state);
    const bool deletes =
        std::find(decided.codes.begin(), decided.codes.end(), int(trinity::delete_local)) != decided.codes.end();
    // Checked in one direction only: a removal that no longer stands must not be what the reduce
    // wants. The reverse does not hold, as with pending work, where the removal stands although
    // the reduce skips it.
    if (!c.stands) EXPECT_FALSE(deletes) << c.state.name << "\n" << decided.log;
    std::ostringstream log;
    trinity t(&log);
    reduce_test_entry(t, c.state);
    std::vector<int> heard;
    const bool obsolete =
        t.action_obsolete(L"f", trinity::delete_local, [&](trinity::const_iterator, trinity::event e) {
          if (e < trinity::overlay_synced || e > trinity::overlay_error) heard.push_back(e);
        });
    EXPECT_EQ(obsolete, !c.stands) << c.state.name << "\n" << decided.log;
    EXPECT_EQ(heard, obsolete ? decided.codes : std::vector<int>()) << c.state.name;
    // Whatever the sink hears, it must not be another local removal, or the name the cloud now
    // holds would be deleted after all.
    EXPECT_EQ(std::find(heard.begin(), heard.end(), int(trinity::delete_local)), heard.end()) << c.state.name;
  }
}

TEST(TrinityReduce, ObsoleteAnswersFalseWhileSuspendedOrUnknown) {
  const reduce_case gone = {"cloud removed", same, none, true, 2, false, 0, {}, ""};
  std::ostringstream log;
  trinity t(&log);
  reduce_test_entry(t, gone);
  std::vector<int> heard;
  // This sink keeps overlay codes too, so an empty list below proves that the refused calls
  // reported nothing at all.
  const auto sink = [&](trinity::const_iterator, trinity::event e) { heard.push_back(e); };
  // False means "not known to be obsolete": a path missing from the index, or a suspended index,
  // gives no ground to cancel an action.
  EXPECT_FALSE(t.action_obsolete(L"other", trinity::download, sink));
  t.suspend();
  EXPECT_FALSE(t.action_obsolete(L"f", trinity::download, sink));
  EXPECT_TRUE(heard.empty());
  t.resume();
  // Nothing but the suspension has changed, and now the same question cancels the download. The
  // final check searches the list instead of comparing it, since overlay codes may stand next to
  // the removal.
  EXPECT_TRUE(t.action_obsolete(L"f", trinity::download, sink));
  EXPECT_NE(std::find(heard.begin(), heard.end(), int(trinity::delete_local)), heard.end());
}
