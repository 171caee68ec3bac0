// MOVE and DELETE against the emulator: one request per change, nothing
// replaced or deleted that the index did not agree on, and the answers of a
// cloud that runs changes slowly, refuses them or loses its answer.
#include "core/download/tests/download_test_support.hpp"
#include "core/digest/md5.hpp"
#include "core/operations/tests/operations_fixture.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <chrono>
#include <functional>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

// The helpers fall into two groups: add_synced and add_local arrange what the index and the disk
// hold, while queue_move and queue_delete file a task and answer its key. A case passes that key
// to run_until_gone and then reads the emulator's tree, its recorded requests and the log. The
// emulator's tree is filled separately, so a case must put the same item there itself.
class remote_changes_test : public operations_fixture {
public:
  // The cases' arrange steps reach the core and the emulator through the fixture.
  using engine_fixture::core;
  using operations_fixture::emulator;

  // Retries come soon; time-outs shrink with them and stay long enough for a
  // busy machine. Nothing is timed.
  remote_changes_test() : operations_fixture(0.05) {
    // The probes are tested on their own; here the pending tasks are only looked at.
    core->start_pending = {};
    core->setup_local_effects();
    core->setup_remote_changes();
  }

  // The key is the MD5 of the given string. add_synced passes the entry's path, so the same path
  // gets the same identity again and no emulator state is needed to build it.
  static remote_identity identity_of(const std::string& file_id) {
    remote_identity id;
    id.file_key = md5_of_data(file_id.data(), file_id.size());
    return id;
  }
  // An entry in its synced state on both sides, or with its local side gone
  // (the item left this path on the disk).
  trinity::iterator add_synced(const std::wstring& name, bool directory, bool local_gone) {
    // The synced part holds the last agreed record and identity, and a marker on a side says that
    // side still matches it. With local_gone the local side gets no marker, which is how the entry
    // shows an item missing from the disk. Files get the digests of "abc", the bytes most cases
    // put in the cloud and add_local writes; folders get none. The returned iterator lets a case
    // alter the entry afterwards.
    trinity_item item;
    trinity_item::local_item local;
    local.record = directory ? file_record(true) : file_record(std::uint64_t(3));
    if (!directory) local.digests = digests_ptr(content_digests{md5_of_data("abc", 3), sha256_hash("abc")});
    item.synced.reset(new trinity_item::synced_item(local, identity_of(fs::path(name).string())));
    if (!local_gone) item.local.set_marker();
    item.remote.set_marker();
    item.flags = 0x3;
    return core->trinity_index->insert_path(fs::path(name), item);
  }
  // A new local item at the path, as the disk shows it.
  void add_local(const std::wstring& name, bool directory) {
    // The item is created on the disk first because the record is then read from the real file or
    // folder. A folder is created empty, and its children are not entered at the new path.
    const fs::path full = core->sync_folder / name;
    if (directory)
      fs::create_directories(full);
    else
      fs::ofstream(full, std::ios::binary) << "abc";
    trinity_item::local_item local;
    local.record = file_record(full, false);
    // Unlike add_synced, which inserts the entry directly, this goes through the index's own
    // update with the core's callback, so the index may act on the new item. Cases that must not
    // have that happen use insert_path or set the entry's sides by hand.
    core->trinity_index->update_local_item(fs::path(name), local, core->action_callback);
  }
  // Files the MOVE directly instead of waiting for the index to notice it. The task's key is made
  // from the source path, and the content expected at the source is taken from its entry; without
  // an entry it stays unset. The task takes the destination before the source: both are paths, so
  // swapping them would still compile.
  std::string queue_move(const std::wstring& from, const std::wstring& to) {
    // One lock covers the look-up and the queueing, so the entry cannot change between them. The
    // mutex is recursive, so a caller that already holds it can come through here.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const auto e = core->trinity_index->store.find(fs::path(from));
    boost::optional<sha256_hash> expected;
    if (e != core->trinity_index->store.end()) expected = core->expected_move_content(e);
    return core->queue_task(boost::make_shared<core_impl::remote_move_task>(
        boost::make_shared<core_impl::start_function>(core->start_remote_move),
        core_impl::make_task_key(core_impl::remote_move_task::kind_tag(), fs::path(from)), fs::path(to),
        fs::path(from), expected, 0));
  }
  // The delete goes through the core's own request function, so its refusals and waiting apply
  // here too.
  std::string queue_delete(const std::wstring& name) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->request_remote_delete(fs::path(name), false);
  }
  // True means only that the task is no longer there, not that the change succeeded: a refused or
  // locked change ends its task as well. Cases therefore check the cloud, the requests or the
  // recorded error afterwards.
  bool run_until_gone(const std::string& key, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return run_until([&] { return task_gone(key); }, limit);
  }
  // An empty key from the search means that no pending task exists for exactly this path.
  bool pending_at(const std::wstring& name) {
    return !core->find_task_key(fs::path(name), core_impl::pending_task::kind_tag()).empty();
  }
};

// The folder whose 300 files have left the disk gets 160 seconds, 100 more than the 60 an unknown
// path gets, so about a third of a second per item. At that rate the 30 files still on the disk
// would add some ten seconds if they were counted.
TEST_F(remote_changes_test, operation_timeout_grows_with_the_items_still_to_move) {
  add_synced(L"big", true, true);
  for (int i = 0; i < 300; ++i) add_synced(L"big\\f" + std::to_wstring(i) + L".txt", false, true);
  add_synced(L"here", true, false);
  for (int i = 0; i < 30; ++i) add_synced(L"here\\f" + std::to_wstring(i) + L".txt", false, false);
  EXPECT_EQ(core->operation_timeout(L"big"), boost::posix_time::seconds(160));
  // Items still on disk are not moved by the cloud: their subtree counts nothing.
  EXPECT_EQ(core->operation_timeout(L"here"), boost::posix_time::seconds(60));
  EXPECT_EQ(core->operation_timeout(L"unknown"), boost::posix_time::seconds(60));
}

// Each row goes through the whole path from a synced source and a new local target to the request
// the cloud sees. The folder row shows that 300 children cost no requests of their own: the single
// MOVE of the folder carries them.
TEST_F(remote_changes_test, local_moves_arrive_as_one_move_each) {
  const struct {
    const char* name;
    std::wstring from, to;
    std::size_t children;
  } cases[] = {
      {"renamed file", L"a.txt", L"b.txt", 0},
      {"moved folder of 300 items", L"big", L"moved", 300},
  };
  for (const auto& c : cases) {
    // The index uses the disk's separators and the cloud uses forward slashes, so both spellings
    // are prepared once and each side is asked in its own.
    SCOPED_TRACE(c.name);
    const std::string from = fs::path(c.from).generic_string(), to = fs::path(c.to).generic_string();
    if (c.children == 0) {
      emulator.tree().put_file(from, "abc");
    } else {
      for (std::size_t i = 0; i < c.children; ++i) emulator.tree().put_file(from + "/f" + std::to_string(i), "abc");
    }
    // Read before the move so that it can be compared afterwards. The same id at the destination
    // shows the cloud moved the item; a delete followed by a fresh upload would leave another one.
    const std::string file_id = emulator.tree().find(from)->qfs_file_id;
    add_synced(c.from, c.children != 0, true);
    for (std::size_t i = 0; i < c.children; ++i) add_synced(c.from + L"\\f" + std::to_wstring(i), false, true);
    add_local(c.to, c.children != 0);
    // Requests and log are emptied after the arrange steps, so the counts below belong to this row
    // alone. The rows share one core and one emulator.
    emulator.clear_requests();
    take_log();
    EXPECT_TRUE(run_until_gone(queue_move(c.from, c.to)));
    const auto moves = requests("MOVE");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].header("Destination"), emulator.http_origin() + "/disk/" + to);
    // In WebDAV, Overwrite "F" makes the server refuse with 412 when something stands at the
    // destination. Without the header the default is to replace it.
    EXPECT_EQ(moves[0].header("Overwrite"), "F");
    // This counts requests of every method, so a listing before the move or a DELETE of the source
    // would fail here too.
    EXPECT_EQ(emulator.requests_seen().size(), 1u);
    ASSERT_TRUE(emulator.tree().find(to));
    EXPECT_EQ(emulator.tree().find(to)->qfs_file_id, file_id);
    EXPECT_FALSE(emulator.tree().find(from));
    EXPECT_NE(take_log().find("\"" + from + "\" MOVE to \"" + to + "\" OK\n"), std::string::npos);
    // Both paths wait for the cloud to confirm the move.
    EXPECT_TRUE(pending_at(c.to));
    EXPECT_TRUE(pending_at(c.from));
  }
}

// In both rows the cloud holds "theirs" at the destination while the disk has moved "abc" there.
// They differ in whether the index already shows the cloud's item, and the outcome must be the
// same: a 412, both cloud files untouched and error 16 for the destination.
TEST_F(remote_changes_test, move_never_replaces_what_stands_at_the_destination) {
  const struct {
    const char* name;
    bool index_knows_the_change;  // else the cloud item appeared after the last listing
  } cases[] = {{"unknown to the index", false}, {"changed in the cloud since the sync", true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row works on its own pair, a0 and b0, then a1 and b1, because entries and cloud files
    // of the previous row are still there.
    const std::wstring from = L"a" + std::to_wstring(round), to = L"b" + std::to_wstring(round);
    ++round;
    const std::string cloud_from = fs::path(from).string(), cloud_to = fs::path(to).string();
    emulator.tree().put_file(cloud_from, "abc");
    emulator.tree().put_file(cloud_to, "theirs");
    add_synced(from, false, true);
    if (c.index_knows_the_change) {
      // Set directly: the index's own reduce of this conflict is not what is tested here.
      auto e = add_synced(to, false, false);
      // A real remote item replaces the marker, so the cloud side no longer counts as unchanged
      // since the sync.
      e->second.remote.assign(trinity_item::remote_item(md5_of_data("t", 1), "", 1, 0, "v2", 6));
      fs::ofstream(core->sync_folder / to, std::ios::binary) << "abc";
      trinity_item::local_item moved;
      moved.record = file_record(core->sync_folder / to, false);
      e->second.local.assign(moved);
      // The entry's sides were replaced in place through the iterator, so the index has to be told
      // to file the entry anew.
      core->trinity_index->reindex_entry(e);
    } else {
      add_local(to, false);
    }
    emulator.clear_requests();
    take_log();
    EXPECT_TRUE(run_until_gone(queue_move(from, to)));
    EXPECT_EQ(*emulator.tree().content(cloud_to), "theirs");
    EXPECT_EQ(*emulator.tree().content(cloud_from), "abc");
    const std::string text = take_log();
    EXPECT_NE(text.find("\"" + cloud_from + "\" MOVE to \"" + cloud_to + "\" 412"), std::string::npos) << text;
    // Error 16 may already be re-requested by a busy pass (items with it are retried): the UI heard of it.
    EXPECT_TRUE(item_error(to) == 16 || error_posted(cloud_to, 16)) << item_error(to);
    // Freeing the destination would delete a cloud change nobody has seen: no DELETE, and no cycle of them.
    EXPECT_TRUE(requests("DELETE").empty());
    // A refusal is final for this task: the same MOVE would meet the same item again, so a second
    // one would show a pointless retry.
    EXPECT_EQ(requests("MOVE").size(), 1u);
  }
}

// The cloud accepts the MOVE but finishes it later. The task ends at the acceptance, and from then
// on pending tasks at both paths stand for the open change, whichever way it ends.
TEST_F(remote_changes_test, slow_moves_keep_both_paths_until_the_cloud_ends_them) {
  const struct {
    const char* name;
    bool success;
  } cases[] = {{"operation fails", false}, {"operation succeeds", true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring from = L"s" + std::to_wstring(round), to = L"t" + std::to_wstring(round);
    ++round;
    const std::string cloud_from = fs::path(from).string(), cloud_to = fs::path(to).string();
    emulator.tree().put_file(cloud_from, "abc");
    // The change on this path stays open in the emulator until end_change decides it, which lets
    // the case look at the state in between.
    emulator.tree().script_slow_change(cloud_from);
    add_synced(from, false, true);
    add_local(to, false);
    emulator.clear_requests();
    EXPECT_TRUE(run_until_gone(queue_move(from, to)));
    ASSERT_EQ(requests("MOVE").size(), 1u);
    EXPECT_TRUE(pending_at(from));
    EXPECT_TRUE(pending_at(to));
    // Taken while the change is still open, so any growth afterwards comes from its end. A failed
    // change must leave the revision as it was and the item at its source.
    const std::uint64_t revision = emulator.tree().revision();
    emulator.tree().end_change(emulator.tree().last_started_operation(), c.success);
    EXPECT_EQ(bool(emulator.tree().find(cloud_to)), c.success);
    EXPECT_EQ(bool(emulator.tree().find(cloud_from)), !c.success);
    EXPECT_EQ(emulator.tree().revision() > revision, c.success);
    // The index still shows the item at its source until the cloud's listing says otherwise.
    const auto source = core->trinity_index->store.find(fs::path(from));
    ASSERT_NE(source, core->trinity_index->store.end());
    EXPECT_TRUE(source->second.synced);
    EXPECT_TRUE(fs::exists(core->sync_folder / to)) << "nothing is removed locally";
    run_until_gone("no such task", std::chrono::seconds(1));
    EXPECT_EQ(requests("MOVE").size(), 1u) << "no second MOVE";
  }
}

// A 423 ends the task instead of repeating the request. The path is left pending, the cloud is
// asked which operations are running, and the same change can be queued again once the lock is
// gone.
TEST_F(remote_changes_test, locked_paths_wait_behind_the_operations_listing) {
  // The lock lies on cloud_path, the item the request names. For a MOVE the pending path checked
  // is the destination, so n.txt waits although m.txt is locked; for a DELETE both are the same
  // path.
  const struct {
    const char* name;
    std::function<std::string(remote_changes_test&)> queue;
    std::wstring pending_path;
    const char* cloud_path;
  } cases[] = {
      {"MOVE", [](remote_changes_test& f) { return f.queue_move(L"m.txt", L"n.txt"); }, L"n.txt", "m.txt"},
      {"DELETE", [](remote_changes_test& f) { return f.queue_delete(L"d.txt"); }, L"d.txt", "d.txt"},
  };
  emulator.tree().put_file("m.txt", "abc");
  emulator.tree().put_file("d.txt", "abc");
  add_synced(L"m.txt", false, true);
  add_local(L"n.txt", false);
  add_synced(L"d.txt", false, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.tree().lock(c.cloud_path);
    emulator.clear_requests();
    take_log();
    EXPECT_TRUE(run_until_gone(c.queue(*this)));
    EXPECT_NE(take_log().find(" 423 - Locked\n"), std::string::npos);
    EXPECT_TRUE(pending_at(c.pending_path)) << "the path stays pending";
    // The operations in progress are asked for next.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The listing comes from the engine's own follow-up, not from a task whose key is known, so
    // the loop is run in short slices until the request shows up. An io_context that ran out of
    // work stays stopped, and without restart() the next run_for would return at once.
    while (requests("PROPFIND").empty() && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    const auto listings = requests("PROPFIND");
    ASSERT_FALSE(listings.empty());
    EXPECT_EQ(listings[0].target, "/operations");
    // Once the lock ends, the change goes through.
    emulator.tree().unlock(c.cloud_path);
    {
      // The constructor left start_pending empty, so no probe will end the wait in this fixture.
      // The case ends it by hand before queueing the change again.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->end_pending_tasks(fs::path(c.pending_path));
    }
    EXPECT_TRUE(run_until_gone(c.queue(*this)));
    // Holds for both rows: m.txt has been moved away and d.txt has been deleted.
    EXPECT_FALSE(emulator.tree().find(c.cloud_path));
  }
  EXPECT_TRUE(emulator.tree().find("n.txt"));
}

TEST_F(remote_changes_test, quota_answers_retry_then_record_which_quota) {
  // A full disk is tried again after a minute: 0.6 s here, two waits a row.
  core->test_clock_scale = 0.01;
  // The body of the 507 picks the outcome. Code 234 is logged as the owner's quota and recorded as
  // error 9, code 21 as the own quota with error 8. A body that is not JSON must not break the
  // handling and falls back to the own quota.
  const struct {
    const char* name;
    std::string body;
    const char* line;
    std::int32_t error;
  } cases[] = {
      {"owner's quota", "{\"code\":234}", " 507 - Quota exceeded on owner\n", 9},
      {"own quota", "{\"code\":21}", " 507 - Quota exceeded\n", 8},
      {"not JSON", "<html>full</html>", " 507 - Quota exceeded\n", 8},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring from = L"q" + std::to_wstring(round), to = L"r" + std::to_wstring(round);
    ++round;
    emulator.tree().put_file(fs::path(from).string(), "abc");
    sarvel::test::fault full;
    full.kind = sarvel::test::fault::status;
    full.status_code = 507;
    full.body = c.body;
    // The fault has to last through the retries: all three attempts of a row must meet the 507,
    // until clear_faults lifts it at the end of the row.
    full.times = 0;
    full.method = "MOVE";
    emulator.script_fault("/disk/" + fs::path(from).string(), full);
    add_synced(from, false, true);
    add_local(to, false);
    emulator.clear_requests();
    take_log();
    EXPECT_TRUE(run_until_gone(queue_move(from, to)));
    const std::string text = take_log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // The first attempt and one after each of the two waits; then the task gives up and the error
    // is recorded.
    EXPECT_EQ(requests("MOVE").size(), 3u);
    // The error belongs to the destination, where the item now stands on the disk, and not to the
    // source path it left.
    EXPECT_EQ(item_error(to), c.error);
    emulator.clear_faults();
  }
}

TEST_F(remote_changes_test, deletes_of_one_folder_leave_together) {
  emulator.tree().make_folder("d");
  std::vector<std::string> keys;
  // All five are queued before the loop runs, so none can leave early and each still has its wake
  // time when the delay is checked below.
  for (int i = 0; i < 5; ++i) {
    const std::wstring name = L"d\\f" + std::to_wstring(i);
    emulator.tree().put_file("d/f" + std::to_string(i), "abc");
    add_synced(name, false, true);
    keys.push_back(queue_delete(name));
  }
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // The first delete to wake waits for the last of its folder's.
    const auto last_wake = *core->find_task(keys.back())->wake_time();
    // True says the delete was put off. Its wake time becomes that of the folder's last delete, so
    // the whole group wakes together instead of one by one.
    EXPECT_TRUE(core->delay_remote_delete(keys.front(), L"d\\f0"));
    EXPECT_EQ(*core->find_task(keys.front())->wake_time(), last_wake);
  }
  for (const auto& key : keys) EXPECT_TRUE(run_until_gone(key));
  // Leaving together does not mean being merged: each file still gets its own DELETE, and the
  // folder itself stays in the cloud.
  EXPECT_EQ(requests("DELETE").size(), 5u) << take_log();
  EXPECT_TRUE(emulator.tree().children("d").empty());
}

TEST_F(remote_changes_test, delete_retries_a_full_disk_after_five_minutes) {
  // At full scale the wait can be compared with 300 seconds directly. The case reads the wake time
  // and ends without sitting through the wait.
  core->test_clock_scale = 1.0;
  emulator.tree().put_file("full.txt", "abc");
  add_synced(L"full.txt", false, true);
  sarvel::test::fault full;
  full.kind = sarvel::test::fault::status;
  full.status_code = 507;
  full.method = "DELETE";
  emulator.script_fault("/disk/full.txt", full);
  const std::string key = queue_delete(L"full.txt");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (requests("DELETE").empty() && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  // The request has been seen by now, but its answer may still be on the way. Only a task that is
  // delayed and no longer running has handled the 507, so its wake time is the retry's. The lock
  // is taken after each slice of the loop and released before the next.
  while (std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const auto t = core->find_task(key);
    if (t && t->is_delayed() && !t->is_running()) break;
  }
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  const auto t = core->find_task(key);
  ASSERT_TRUE(t && t->wake_time());
  // Some seconds may pass between setting the wake time and reading it here, hence the tolerance
  // of five.
  EXPECT_NEAR(300, (*t->wake_time() - core_impl::now()).total_seconds(), 5);
  EXPECT_EQ(item_error(L"full.txt"), 0) << "a delete records no sync error";
}

// Each row has its own reason for holding the DELETE back: a cloud item the index knows has
// changed, a file found on the disk again, or the root itself as the target. The task must still
// end, so that nothing is left to send the DELETE later.
TEST_F(remote_changes_test, deletes_that_are_never_sent) {
  const struct {
    const char* name;
    std::function<std::string(remote_changes_test&)> arrange;  // answers the key
    const char* line;
  } cases[] = {
      {"cloud item changed since the sync",
       [](remote_changes_test& f) {
         // The index is given a real remote item in place of the marker, so it knows that the
         // cloud's content is no longer what was synced.
         f.emulator.tree().put_file("changed.txt", "new cloud content");
         auto e = f.add_synced(L"changed.txt", false, true);
         e->second.remote.assign(trinity_item::remote_item(md5_of_data("k", 1), "", 1, 0, "v2", 17));
         f.core->trinity_index->reindex_entry(e);
         return f.queue_delete(L"changed.txt");
       },
       ""},
      {"the item is back on disk",
       [](remote_changes_test& f) {
         f.emulator.tree().put_file("saved.txt", "abc");
         f.add_synced(L"saved.txt", false, true);
         // A safe-save put the file back; the index has not seen it yet.
         fs::ofstream(f.core->sync_folder / L"saved.txt") << "abc";
         return f.queue_delete(L"saved.txt");
       },
       "\"saved.txt\" DELETE skipped: the item is on disk\n"},
      {"the sync root",
       [](remote_changes_test& f) { return f.queue_delete(L""); },
       "\"\" DELETE refused for the sync root\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    take_log();
    const std::string key = c.arrange(*this);
    EXPECT_TRUE(run_until_gone(key));
    if (*c.line) {
      EXPECT_NE(take_log().find(c.line), std::string::npos);
    }
    EXPECT_TRUE(requests("DELETE").empty());
  }
  EXPECT_TRUE(emulator.tree().find("changed.txt"));
  EXPECT_TRUE(emulator.tree().find("saved.txt"));
  // Skipping the DELETE is not enough: the file was written behind the index's back, so the entry
  // must have taken it up as a real local item.
  const auto saved = core->trinity_index->store.find(fs::path(L"saved.txt"));
  ASSERT_NE(saved, core->trinity_index->store.end());
  EXPECT_TRUE(saved->second.local.is_real());
}

// The disk folds letter case: the name held there in another case is another item (a download of
// the cloud's own spelling, say), not this one put back. The DELETE goes out, and the other's file
// is left on the disk and off this entry.
TEST_F(remote_changes_test, a_case_variant_on_the_disk_is_not_the_deleted_item_back) {
  const struct {
    const char* name;
    std::wstring path;
    std::wstring on_disk;
    bool directory;
  } cases[] = {{"file", L"report.txt", L"Report.txt", false},
               {"folder", L"notes", L"NOTES", true},
               {"file, the disk's spelling lower case", L"PLAN.txt", L"plan.txt", false}};
  // The third row turns the spellings round, so a check that merely looks for capitals on the disk
  // would not pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cloud = fs::path(c.path).generic_string();
    if (c.directory)
      emulator.tree().put_file(cloud + "/inner.txt", "abc");
    else
      emulator.tree().put_file(cloud, "abc");
    add_synced(c.path, c.directory, true);
    // Where the disk folds case, a plain existence check for report.txt finds Report.txt and would
    // take it for the deleted item. The spelling the disk really holds has to be compared. The
    // index is not told of this item.
    const fs::path other = core->sync_folder / c.on_disk;
    if (c.directory)
      fs::create_directories(other);
    else
      fs::ofstream(other, std::ios::binary) << "the other item";
    emulator.clear_requests();
    take_log();
    const std::string key = queue_delete(c.path);
    ASSERT_TRUE(run_until_gone(key));
    const std::string log = take_log();
    EXPECT_EQ(log.find("DELETE skipped"), std::string::npos) << log;
    EXPECT_EQ(requests("DELETE").size(), 1u) << log;
    EXPECT_FALSE(emulator.tree().find(cloud)) << log;
    EXPECT_TRUE(c.directory ? fs::is_directory(other) : fs::is_regular_file(other));
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const auto entry = core->trinity_index->store.find(fs::path(c.path));
    // Either outcome is right: the entry has gone with its item, or it remains without a real
    // local side. A real one here would mean Report.txt was recorded under report.txt.
    EXPECT_TRUE(entry == core->trinity_index->store.end() || !entry->second.local.is_real())
        << "the entry took the other spelling's item\n" << log;
  }
}

// Undo or the recycle bin puts the item back while its DELETE still waits
// for its second: the index's removal is gone, so is the DELETE.
TEST_F(remote_changes_test, an_item_put_back_before_its_delete_leaves_stays_on_both_sides) {
  // Here the index itself files the DELETE when the local item is removed, so its start state and
  // the flags of the store's own item are set first. This store's end() refers to an item that can
  // be used, unlike that of a standard container.
  core->trinity_index->initial_state_marked = true;
  core->trinity_index->store.end()->second.flags = 0x3;
  const struct {
    const char* name;
    std::wstring path;
    bool directory;
  } cases[] = {{"file", L"kept.txt", false}, {"folder", L"kept", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cloud = fs::path(c.path).generic_string();
    if (c.directory)
      emulator.tree().put_file(cloud + "/inner.txt", "abc");
    else
      emulator.tree().put_file(cloud, "abc");
    add_synced(c.path, c.directory, true);
    emulator.clear_requests();
    std::string key;
    {
      // The removal and the search for its task share one lock, so the DELETE cannot start or end
      // before its key is known.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->trinity_index->remove_local_item(fs::path(c.path), core->action_callback);
      key = core->find_task_key(fs::path(c.path), core_impl::remote_delete_task::kind_tag());
    }
    ASSERT_FALSE(key.empty()) << "the removal files its DELETE\n" << take_log();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      // Goes through the index's update, since it is the index that has to withdraw the DELETE.
      // The io loop has not run since the removal, so the request cannot have left yet.
      add_local(c.path, c.directory);
    }
    EXPECT_TRUE(run_until_gone(key));
    EXPECT_TRUE(requests("DELETE").empty()) << take_log();
    EXPECT_TRUE(emulator.tree().find(cloud));
    EXPECT_TRUE(fs::exists(core->sync_folder / c.path));
    const auto kept = entry(c.path);
    ASSERT_NE(kept, core->trinity_index->store.end());
    EXPECT_FALSE(kept->second.local.is_null());
  }
}

// The cloud edited the file after the last listing: the disk's removal asks
// the cloud first, keeps the edit and the index learns it.
TEST_F(remote_changes_test, a_removal_never_deletes_a_cloud_edit_the_index_has_not_seen) {
  core->trinity_index->initial_state_marked = true;
  core->trinity_index->store.end()->second.flags = 0x3;
  emulator.tree().put_file("edited.txt", "edited in the cloud");
  // Entered as present on both sides, because the removal below has to be the change the index
  // sees. The remote marker still claims the synced content although the cloud already holds the
  // edit.
  add_synced(L"edited.txt", false, false);
  emulator.clear_requests();
  std::string key;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->trinity_index->remove_local_item(fs::path(L"edited.txt"), core->action_callback);
    key = core->find_task_key(fs::path(L"edited.txt"), core_impl::remote_delete_task::kind_tag());
  }
  ASSERT_FALSE(key.empty()) << take_log();
  EXPECT_TRUE(run_until_gone(key));
  // One question to the cloud comes before the decision, and its answer is what stops the DELETE.
  EXPECT_EQ(requests("PROPFIND").size(), 1u);
  EXPECT_TRUE(requests("DELETE").empty()) << take_log();
  const auto kept = emulator.tree().content("edited.txt");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "edited in the cloud");
  const auto seen = entry(L"edited.txt");
  ASSERT_NE(seen, core->trinity_index->store.end());
  // The marker from add_synced has been replaced by the item the cloud reported, so the index now
  // knows of the edit.
  EXPECT_TRUE(seen->second.remote.is_real());
}

// A rename may reach the engine as a removal of old.txt and a new item at new.txt. The delete has
// to recognise its item by the file's identity and wait, or the cloud's copy would be gone before
// it could be moved.
TEST_F(remote_changes_test, a_removal_that_is_half_of_a_local_move_waits_for_it) {
  emulator.tree().put_file("old.txt", "abc");
  const fs::path old_full = core->sync_folder / L"old.txt";
  fs::ofstream(old_full, std::ios::binary) << "abc";
  // Built by hand because the synced record must carry the identity of the real file, which
  // add_synced does not read. The local side stays unset: the item has left this path.
  trinity_item item;
  trinity_item::local_item local;
  local.record = file_record(old_full, false);
  item.synced.reset(new trinity_item::synced_item(local, identity_of("old.txt")));
  item.remote.set_marker();
  item.flags = 0x3;
  core->trinity_index->insert_path(fs::path(L"old.txt"), item);
  // GetFileInformationByHandle keeps the file's identity across a rename on
  // Windows; Wine 8 on Z: does too (the index of the Unix inode).
  fs::rename(old_full, core->sync_folder / L"new.txt");
  trinity_item::local_item moved;
  moved.record = file_record(core->sync_folder / L"new.txt", false);
  // The rest depends on the identity surviving the rename. On a file system where it does not, the
  // case stops here instead of failing later for an unclear reason.
  ASSERT_EQ(moved.record.id, local.record.id);
  // Entered without the index's reduce, which would file the MOVE itself.
  core->trinity_index->insert_path(fs::path(L"new.txt"), trinity_item(moved));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->queue_pending_task(fs::path(L"new.txt"), std::string(), pending_entry::fixed(2));
  }
  take_log();
  const std::string key = queue_delete(L"old.txt");
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // take_log hands over what has gathered since the last call, so the pieces are joined; a line
  // must not be lost because it came in an earlier slice.
  while (text.find(" expected\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
    text += take_log();
  }
  EXPECT_NE(text.find("\"old.txt\" move to \"new.txt\" expected\n"), std::string::npos) << text;
  EXPECT_TRUE(requests("DELETE").empty());
  // The delete is held back, not dropped: its task is still there in case the move does not come.
  EXPECT_TRUE(core->find_task(key));
  EXPECT_TRUE(emulator.tree().find("old.txt"));
}

// With the whole folder away, each item in it looks deleted. Acting on that would empty the cloud,
// so neither the DELETE nor the MOVE may leave.
TEST_F(remote_changes_test, nothing_is_sent_while_the_sync_root_is_missing) {
  emulator.tree().put_file("gone.txt", "abc");
  emulator.tree().put_file("from.txt", "abc");
  add_synced(L"gone.txt", false, true);
  add_synced(L"from.txt", false, true);
  add_local(L"to.txt", false);
  {
    // The root's identity has to be noted while the folder is still in place, before the rename
    // below takes it away.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->note_sync_root_identity();
  }
  // The volume is unplugged: the whole folder is away.
  fs::rename(core->sync_folder, folder.path() / L"unplugged");
  const std::string del = queue_delete(L"gone.txt");
  const std::string move = queue_move(L"from.txt", L"to.txt");
  // The results are ignored on purpose: whether the tasks end or keep waiting is left open. The
  // calls give the engine up to three seconds and one second in which a request could go out.
  run_until_gone(del, std::chrono::seconds(3));
  run_until_gone(move, std::chrono::seconds(1));
  EXPECT_TRUE(emulator.requests_seen().empty());
  EXPECT_TRUE(emulator.tree().find("gone.txt"));
  EXPECT_TRUE(emulator.tree().find("from.txt"));
}

TEST_F(remote_changes_test, lost_move_answer_leaves_one_item) {
  emulator.tree().put_file("lost.txt", "abc");
  add_synced(L"lost.txt", false, true);
  add_local(L"found.txt", false);
  sarvel::test::fault cut;
  // The connection is closed with zero bytes of the answer sent, after the cloud has carried out
  // the change. To the engine this looks like a request that may or may not have worked.
  cut.kind = sarvel::test::fault::close_after;
  cut.bytes = 0;
  cut.method = "MOVE";
  emulator.script_fault("/disk/lost.txt", cut);
  take_log();
  EXPECT_TRUE(run_until_gone(queue_move(L"lost.txt", L"found.txt")));
  // The cloud made the move before the answer was cut; the retry finds the source gone.
  EXPECT_EQ(requests("MOVE").size(), 2u);
  EXPECT_TRUE(emulator.tree().find("found.txt"));
  EXPECT_FALSE(emulator.tree().find("lost.txt"));
  EXPECT_NE(take_log().find("\"lost.txt\" MOVE to \"found.txt\" 404"), std::string::npos);
  // The 404 of the second attempt is not recorded as a sync error, since the item already stands
  // at the destination.
  EXPECT_EQ(item_error(L"found.txt"), 0);
}

}  // namespace
}  // namespace sarvel::core::detail
