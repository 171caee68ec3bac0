// The local status refresh on real files: merging requests, the pass and
// what each kind of item on disk is reported as.
#include "core/logging/log_stream.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <windows.h>

namespace sarvel::core::detail {
namespace {

// Starts each test after the first local listing, the cloud indexing and the initial-state mark,
// so requests are queued and the pass may run. A test about an earlier stage clears the flag it
// needs.
class local_status_test : public indexed_engine_fixture {
protected:
  local_status_test() {
    core->trinity_index->local_tree_listed = true;
    core->trinity_index->cloud_tree_indexed = true;
    core->trinity_index->initial_state_marked = true;
  }
  // Paths come out in queue order, which the merge test relies on to see whether a request kept
  // its place or moved to the end.
  std::vector<std::wstring> pending_paths() const {
    std::vector<std::wstring> out;
    for (const auto& e : *core->pending_local_status) out.push_back(e.path.wstring());
    return out;
  }
  // The result of find is dereferenced unchecked, so the path must be pending; the returned
  // reference lasts only as long as that request stays queued.
  const core_impl::local_status_request& pending(const std::wstring& p) const {
    return core->pending_local_status->get<local_status_by_path>().find(boost::filesystem::path(p))->request;
  }
  // An entry can exist without a local side, for instance when the file has gone but its synced
  // record remains. Such an entry counts as unknown here.
  bool local_known(const std::wstring& name) {
    auto e = entry(name);
    return e != core->trinity_index->store.end() && !e->second.local.is_null();
  }
};

// The flags after the path are check_content, recursive, listing_option and use_parent, in that
// order, as the checks below show one by one.
TEST_F(local_status_test, requests_merge_per_path) {
  core->request_local_status(L"a", true, false, false, false, true);
  core->request_local_status(L"b", false, false, false, false, true);
  // A plain repeat for a queued path changes nothing: "a" keeps its place before "b", and the
  // listing_option asked for here is not merged in.
  core->request_local_status(L"a", false, false, true, false, false);
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), pending_paths());
  EXPECT_TRUE(pending(L"a").check_content) << "the first request's flags stay";
  EXPECT_FALSE(pending(L"a").listing_option);
  // A recursive request is not merged either but takes over completely: the entry goes to the end,
  // and the earlier check_content is lost because this request does not set it.
  core->request_local_status(L"a", false, true, false, false, false);
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"a"}), pending_paths()) << "a recursive request replaces and moves";
  EXPECT_TRUE(pending(L"a").recursive);
  EXPECT_FALSE(pending(L"a").check_content);
  core->request_local_status(L"d\\f.txt", false, false, false, true, true);
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"a", L"d"}), pending_paths()) << "use_parent queues the folder";
  EXPECT_TRUE(core->local_status_pass_posted);
}

TEST_F(local_status_test, requests_before_the_first_listing_wait_in_the_backlog) {
  core->trinity_index->local_tree_listed = false;
  write(L"new.txt", "n");
  write(L"same.txt", "s");
  // The index record is read from the disk, so at replay this file compares as unchanged, while
  // new.txt has no entry at all.
  auto same = add_synced(L"same.txt", disk_record(L"same.txt"));
  same->second.flags |= trinity_item::adopt_local;
  core->request_local_status(L"new.txt", true, false, true, false, true);
  core->request_local_status(L"same.txt", true, false, false, false, true);
  // Until the local tree has been listed, requests bypass the pending queue and are kept in the
  // backlog, where even the unchanged file takes a place.
  EXPECT_TRUE(core->pending_local_status->empty());
  ASSERT_EQ(2u, core->local_status_backlog.size());
  core->trinity_index->local_tree_listed = true;
  core->replay_local_status_backlog();
  EXPECT_TRUE(core->local_status_backlog.empty());
  EXPECT_EQ(std::vector<std::wstring>{L"new.txt"}, pending_paths()) << "an unchanged file is not asked again";
  // Replay builds the request anew instead of copying it: listing_option went in as true and comes
  // out false, while check_content survives.
  EXPECT_FALSE(pending(L"new.txt").settled);
  EXPECT_FALSE(pending(L"new.txt").listing_option);
  EXPECT_TRUE(pending(L"new.txt").check_content);
}

TEST_F(local_status_test, pass_reports_files_and_folders) {
  write(L"same.txt", "s");
  write(L"d\\x.txt", "x");
  add_synced(L"same.txt", disk_record(L"same.txt"));
  // With a no-op as the digest start, the queued task can be examined without anything hashing the
  // file.
  core->start_digest = [](const std::string&) {};
  core->request_local_status(L"same.txt", false, false, false, false, true);
  run();
  EXPECT_NE(std::string::npos, take_log().find("\"same.txt\" file / update"));
  EXPECT_TRUE(core->tasks->empty()) << "unchanged and no content check: nothing to do";

  // The same unchanged file, now with check_content: this flag alone makes the pass queue a digest
  // task.
  core->request_local_status(L"same.txt", true, false, false, false, true);
  run();
  const std::string digest = core_impl::make_task_key(core_impl::digest_task::kind_tag(), L"same.txt");
  ASSERT_TRUE(core->find_task(digest));
  ASSERT_TRUE(core->find_task(digest)->wake_time());
  // The wake time is absolute, so the remainder is one second less whatever the test has used up
  // since. The lower bound tells a one-second delay from a much shorter one.
  const auto wait = *core->find_task(digest)->wake_time() - core_impl::now();
  EXPECT_GT(wait, boost::posix_time::milliseconds(500));
  EXPECT_LE(wait, boost::posix_time::seconds(1));

  core->request_local_status(L"d", false, true, false, false, true);
  run();
  EXPECT_NE(std::string::npos, take_log().find("\"d\" directory / update (recursive)"));
  EXPECT_TRUE(local_known(L"d"));
  // A recursive listing of the folder, one second asleep.
  const auto listing = core->find_task(core_impl::make_task_key(core_impl::trinity_listing_task::kind_tag(), L"d"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(1, static_cast<const core_impl::trinity_listing_task&>(*listing).option1);
  ASSERT_TRUE(listing->wake_time());
  EXPECT_LE(*listing->wake_time() - core_impl::now(), boost::posix_time::seconds(1));
}

// The engine made the folder; the user put a file in its place. The file is the user's own change, not
// the engine's placement: it must not become the synced record (the folder would come back over it).
TEST_F(local_status_test, a_file_where_the_engine_placed_a_folder_is_not_adopted) {
  boost::filesystem::create_directories(core->sync_folder / L"s");
  // The record is taken while "s" is still a folder, which makes the synced side a directory;
  // adopt_local then marks the item as placed by the engine.
  auto placed = add_synced(L"s", disk_record(L"s"));
  placed->second.flags |= trinity_item::adopt_local;
  boost::filesystem::remove(core->sync_folder / L"s");
  write(L"s", "a disk file");
  core->start_digest = [](const std::string&) {};
  core->request_local_status(L"s", false, false, false, false, true);
  run();
  const auto e = entry(L"s");
  ASSERT_NE(e, core->trinity_index->store.end());
  // The pass drops the mark without copying the local side into the synced one. Synced stays a
  // directory and local becomes a file, so the two sides differ and the user's change remains
  // visible.
  EXPECT_FALSE(e->second.flags & trinity_item::adopt_local);
  ASSERT_TRUE(e->second.synced);
  EXPECT_EQ(kind_directory, e->second.synced->record.kind()) << take_log();
  ASSERT_TRUE(e->second.local.real());
  EXPECT_EQ(kind_file, e->second.local.real()->record.kind());
}

TEST_F(local_status_test, only_a_real_absence_is_missing) {
  write(L"gone.txt", "g");
  write(L"locked.txt", "l");
  write(L"a.txt", "a");
  // The records have to be read before anything is removed or replaced, so that the index knows
  // all three files as present.
  add_synced(L"gone.txt", disk_record(L"gone.txt"));
  add_synced(L"locked.txt", disk_record(L"locked.txt"));
  add_synced(L"a.txt", disk_record(L"a.txt"));
  boost::filesystem::remove(core->sync_folder / L"gone.txt");
  // Running as root, access cannot be denied through file modes: the read is failed here.
  core->read_file_record = [](boost::system::error_code& error, const boost::filesystem::path& p, bool follow) {
    if (p.filename() == L"locked.txt") {
      error = boost::system::error_code(ERROR_ACCESS_DENIED, boost::system::system_category());
      return file_record();
    }
    return file_record(error, p, follow);
  };
  // Wine reports a case-only MoveFileW as done but keeps the old name: the
  // new spelling is made by replacing the file.
  boost::filesystem::remove(core->sync_folder / L"a.txt");
  // On a file system that ignores letter case, opening "a.txt" now succeeds and finds "A.txt".
  // Reporting "a.txt" as missing therefore takes a comparison with the spelling on disk, not just
  // a successful read.
  write(L"A.txt", "a");

  core->request_local_status(L"gone.txt", false, false, false, false, true);
  core->request_local_status(L"locked.txt", false, false, false, false, true);
  core->request_local_status(L"a.txt", false, false, false, false, true);
  run();
  const std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find("\"gone.txt\" missing / update"));
  EXPECT_FALSE(local_known(L"gone.txt"));
  EXPECT_NE(std::string::npos, log_text.find("\"locked.txt\" status error"));
  EXPECT_TRUE(local_known(L"locked.txt")) << "a read failure leaves the item as it was";
  EXPECT_NE(std::string::npos, log_text.find("\"a.txt\" missing / update")) << "renamed in letter case" << log_text;
  EXPECT_FALSE(local_known(L"a.txt"));
  // Nobody asked for "A.txt": the pass for the old spelling also brought in the new one.
  EXPECT_TRUE(local_known(L"A.txt"));
}

TEST_F(local_status_test, a_vanished_sync_root_reports_nothing_missing) {
  write(L"f.txt", "f");
  add_synced(L"f.txt", disk_record(L"f.txt"));
  core->request_local_status(L"f.txt", false, false, false, false, true);
  run();
  take_log();
  const boost::filesystem::path moved = folder.path() / L"elsewhere";
  boost::filesystem::rename(core->sync_folder, moved);
  core->request_local_status(L"f.txt", false, false, false, false, true);
  run();
  // With the root moved away f.txt cannot be found either, but that says nothing about the file.
  // Taking it as missing would turn a moved sync folder into the deletion of everything in it, so
  // the engine changes its state and sets an error instead.
  EXPECT_TRUE(local_known(L"f.txt"));
  EXPECT_EQ(5, core->internal_state);
  EXPECT_EQ(13, core->error_code);

  // Replaced by another folder of the same name: the same.
  core->internal_state = 1;
  core->error_code = 0;
  // The path exists again but leads to a new, empty folder. A check for mere existence would pass
  // here and report f.txt as missing.
  boost::filesystem::create_directories(core->sync_folder);
  core->request_local_status(L"f.txt", false, false, false, false, true);
  run();
  EXPECT_TRUE(local_known(L"f.txt"));
  EXPECT_EQ(13, core->error_code);
  EXPECT_NE(std::string::npos, take_log().find(" replaced"));
}

TEST_F(local_status_test, names_are_not_decomposed) {
  // "café.txt" with a precomposed é: a decomposed key would match no entry.
  const std::wstring name = L"caf\u00e9.txt";
  write(name, "c");
  // The record claims 99 bytes while the file holds one. The size read back below thus shows
  // whether this very entry was updated.
  add_synced(name, file_record(std::uint64_t(99)));
  core->request_local_status(name, false, false, false, false, true);
  run();
  const std::string log_text = take_log();
  EXPECT_EQ(std::string::npos, log_text.find("updated as")) << log_text;

  ASSERT_TRUE(local_known(name));
  EXPECT_EQ(1u, entry(name)->second.local_record()->size) << "the entry of the precomposed name was updated";
}

TEST_F(local_status_test, pass_waits_for_the_cloud_index_and_marks_the_initial_state) {
  write(L"f.txt", "f");
  core->trinity_index->cloud_tree_indexed = false;
  core->trinity_index->initial_state_marked = false;
  core->request_local_status(L"f.txt", false, false, false, false, true);
  run();
  EXPECT_EQ(std::vector<std::wstring>{L"f.txt"}, pending_paths()) << "held back until the cloud tree is indexed";
  // The held-back pass clears its posted flag and keeps the requests. Whoever finishes the cloud
  // index has to post a new pass, as done next.
  EXPECT_FALSE(core->local_status_pass_posted);

  core->trinity_index->cloud_tree_indexed = true;
  core->post_local_status_pass();
  run();
  EXPECT_TRUE(pending_paths().empty());
  EXPECT_TRUE(local_known(L"f.txt"));
  EXPECT_TRUE(core->trinity_index->initial_state_marked);
  EXPECT_TRUE(core->initial_state_marked) << "the listing completion reads the engine's copy";
}

TEST_F(local_status_test, suspended_index_defers_the_update) {
  write(L"f.txt", "f");
  core->trinity_index->suspend();
  core->update_local_status(L"f.txt", false, false, false);
  EXPECT_FALSE(local_known(L"f.txt"));
  // While the index is suspended the update is stored as a deferred operation, and the index is
  // left untouched.
  ASSERT_EQ(1u, core->deferred_operations.size());
  core->trinity_index->resume();
  // Resume has to come first, since the operation was deferred precisely because the index was
  // suspended.
  core->run_deferred_operations();
  EXPECT_TRUE(local_known(L"f.txt"));
}

}  // namespace
}  // namespace sarvel::core::detail
