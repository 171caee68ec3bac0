// Checks before a move or delete starts, and the shared-folder questions.
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace sarvel::core::detail {
namespace {

// Each test fills the index and the task queue, then calls precheck_task with a key directly,
// without a scheduler pass. A true result means the task must not start now, whether it was ended,
// delayed or made to wait for another task. The tests therefore look the key up afterwards to tell
// these outcomes apart.
class precheck_test : public indexed_engine_fixture {
protected:
  std::string queue_local_delete(const std::wstring& name) {
    return queue<core_impl::local_delete_task>(boost::filesystem::path(name), 1);
  }
  std::string queue_remote_delete(const std::wstring& name) {
    return queue<core_impl::remote_delete_task>(boost::filesystem::path(name), 1);
  }
  // Looks the path up in the core's set of local status refreshes still to be made, through its
  // by-path index. A hit after a precheck shows that the refused path was noted for another look
  // at the disk.
  bool pending_refresh(const std::wstring& name) {
    const auto& by_path = core->pending_local_status->get<local_status_by_path>();
    return by_path.find(boost::filesystem::path(name)) != by_path.end();
  }
};

// Two kinds of work under the folder get opposite treatment: a queued upload is ended together
// with the delete, while a running order of delete after scan is set up through a dependency.
TEST_F(precheck_test, local_delete_yields_to_uploads_and_scans) {
  write(L"d\\f.txt", "x");
  add_synced(L"d", disk_record(L"d"));
  add_synced(L"d\\f.txt", disk_record(L"d\\f.txt"));
  const std::string del = queue_local_delete(L"d");
  const std::string up = queue<core_impl::upload_task>(boost::filesystem::path(L"d\\f.txt"), core_impl::task_local_item(),
                                                       md5_hash(), sha256_hash(), *core->upload_progress,
                                                       upload_delta_base());
  EXPECT_TRUE(core->precheck_task(del));
  // The waiting upload under the folder is ended; the file nobody changed keeps its synced
  // record, so that it follows the cloud's removal instead of going up again.
  EXPECT_FALSE(core->find_task(up));
  EXPECT_TRUE(entry(L"d\\f.txt")->second.synced) << "an unchanged file is not sent back to the cloud";

  // The resync ended the delete too; a new one waits for a scan under the folder.
  EXPECT_FALSE(core->find_task(del));
  // The first half ended the delete and touched the index, so the second half starts from fresh
  // synced entries and a new delete task.
  reset_index();
  add_synced(L"d", disk_record(L"d"));
  add_synced(L"d\\f.txt", disk_record(L"d\\f.txt"));
  const std::string again = queue_local_delete(L"d");
  const std::string scan = queue_digest(L"d\\f.txt", 1);
  EXPECT_TRUE(core->precheck_task(again));
  // The dependency runs from the delete to the scan, so the delete becomes free once the scan is
  // out of the way.
  EXPECT_TRUE(core->dependency_exists(again, scan));
  EXPECT_TRUE(core->find_task(scan)) << "a scan is waited for, not interrupted";
}

TEST_F(precheck_test, local_delete_of_held_back_items) {
  write(L"d\\f.txt", "x");
  add_synced(L"d", disk_record(L"d"));
  auto f = add_synced(L"d\\f.txt", disk_record(L"d\\f.txt"));
  // An own local record that is empty: the item could not be read, try again later.
  trinity_item::local_item unread;
  // Assigning an empty record differs from having no local record of its own: the entry now says
  // that the disk differs from the synced state but not how, so the delete can't be decided yet.
  f->second.local.assign(unread);
  const std::string del = queue_local_delete(L"d");
  EXPECT_TRUE(core->precheck_task(del));
  ASSERT_TRUE(core->find_task(del));
  EXPECT_TRUE(core->find_task(del)->is_delayed());
  ASSERT_TRUE(core->find_task(del)->wake_time());
  const auto wait = *core->find_task(del)->wake_time() - core_impl::now();
  // The wake time was set a moment before now() is read here, so the rest is at most the full 5
  // seconds. The lower bound of 4 leaves a slow machine one second between the two.
  EXPECT_GT(wait, boost::posix_time::seconds(4));
  EXPECT_LE(wait, boost::posix_time::seconds(5));
  // The prechecks are called by hand without waiting for the wake time, because the attempts are
  // counted per call. This second one keeps the task, the third ends it and leaves error 3 on both
  // the core and the file that blocked it.
  EXPECT_TRUE(core->precheck_task(del));
  EXPECT_TRUE(core->find_task(del));
  EXPECT_TRUE(core->precheck_task(del));
  EXPECT_FALSE(core->find_task(del)) << "the third attempt ends it";
  EXPECT_EQ(3, core->error_code);
  EXPECT_EQ(3, entry(L"d\\f.txt")->second.error_code());

  // A real local change: the policy decides.
  struct policy_case {
    std::uint32_t mask;
    bool blocked;
    std::uint32_t ready_left;  // the ready bits a resync leaves (3 without one)
    std::int32_t error;
  } cases[] = {
      {0, true, 0, 0},
      {1, true, 0, 17},
      {1 | 4, false, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // Without this the first row would see the 3 left by the unreadable item above, and the last
    // row the 17 from the row before it, though both expect 0.
    core->error_code = 0;
    reset_index();
    add_synced(L"d", disk_record(L"d"));
    auto changed = add_synced(L"d\\f.txt", disk_record(L"d\\f.txt"));
    trinity_item::local_item edited;
    edited.record = file_record(std::uint64_t(7));
    changed->second.local.assign(edited);
    core->direction_mask = c.mask;
    const std::string key = queue_local_delete(L"d");
    EXPECT_EQ(c.blocked, core->precheck_task(key));
    // The bits are read from the folder, not from the changed file: the conflict lies below, but
    // the resync reaches the item being deleted.
    EXPECT_EQ(c.ready_left, entry(L"d")->second.flags & 3);
    EXPECT_EQ(c.error, core->error_code);
    // The last row lets the delete through, which leaves it queued. It is ended here so that
    // nothing queued for this path outlives its round.
    core->end_task(key, 2);
  }
}

TEST_F(precheck_test, local_delete_rereads_the_disk) {
  core->trinity_index->local_tree_listed = true;
  // The index decided on the synced record; the disk may have moved on since.
  struct disk_case {
    const char* name;
    std::wstring synced_name;
    bool edit_after_sync;
    bool index_knows_edit;
    bool blocked;
  } cases[] = {
      {"unchanged", L"a.txt", false, false, false},
      {"edited since", L"b.txt", true, false, true},
      {"other letter case on disk", L"c.txt", false, false, true},
      // The losing local copy is deleted on purpose when the index knows its change.
      {"edit known, delete the loser", L"e.txt", true, true, false},
  };
  // This is the mask that let a delete pass over a known local change in the policy test above. A
  // refusal here therefore comes from comparing the disk, not from the policy.
  core->direction_mask = 1 | 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring disk_name = c.synced_name == L"c.txt" ? L"C.txt" : c.synced_name;
    write(disk_name, "1");
    // The synced record is taken before the edit. The file then grows from 1 to 5 bytes, so the
    // records differ in size even if both writes fall within the same timestamp.
    auto item = add_synced(c.synced_name, disk_record(disk_name));
    if (c.edit_after_sync) write(disk_name, "12345");
    // Reading the record again after the edit makes the index agree with the disk. The same file
    // contents that block the delete in the second row are then accepted.
    if (c.index_knows_edit) {
      trinity_item::local_item edited;
      edited.record = disk_record(disk_name);
      item->second.local.assign(edited);
    }
    const std::string key = queue_local_delete(c.synced_name);
    EXPECT_EQ(c.blocked, core->precheck_task(key));
    // A refused delete is dropped rather than delayed, and the path goes to the pending refreshes
    // instead, so the index can learn what the disk holds now.
    EXPECT_EQ(!c.blocked, static_cast<bool>(core->find_task(key)));
    EXPECT_EQ(c.blocked, pending_refresh(c.synced_name));
    if (core->find_task(key)) core->end_task(key, 2);
  }
}

// The counterpart of the local policy cases, with mask bit 2 in the place of bit 1. One result
// differs: under mask 0 the folder keeps ready bit 1 here, where the local delete left none.
TEST_F(precheck_test, remote_delete_of_a_folder_with_cloud_changes) {
  struct policy_case {
    std::uint32_t mask;
    bool blocked;
    std::uint32_t ready_left;  // the ready bits a resync leaves (3 without one)
    std::int32_t error;
  } cases[] = {
      // Modify beats delete: the cloud's change comes back to the disk.
      {0, true, 1, 0},
      {2, true, 0, 17},
      {2 | 4, false, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    core->error_code = 0;
    reset_index();
    add_synced(L"d", file_record(true));
    auto changed = add_synced(L"d\\f.txt", file_record(std::uint64_t(1)));
    // Replaces the remote side of one file with another version while its synced record stays.
    // This single difference below the folder is what the policy has to decide on.
    changed->second.remote.assign(trinity_item::remote_item(md5_hash(), "f.txt", 1, 0, "v2", 9));
    add_synced(L"d\\same.txt", file_record(std::uint64_t(2)));
    // An unchanged subfolder with a file inside shows that the resync picks out the changed item
    // and does not reset the whole tree.
    add_synced(L"d\\sub", file_record(true));
    add_synced(L"d\\sub\\deep.txt", file_record(std::uint64_t(3)));
    core->direction_mask = c.mask;
    const std::string key = queue_remote_delete(L"d");
    EXPECT_EQ(c.blocked, core->precheck_task(key));
    EXPECT_EQ(c.ready_left, entry(L"d")->second.flags & 3);
    EXPECT_EQ(c.error, core->error_code);
    // Only the changed item and its folder come back; what the cloud did not change keeps its
    // synced record and still follows the disk's removal.
    if (c.mask == 0) {
      EXPECT_FALSE(entry(L"d\\f.txt")->second.synced);
      EXPECT_FALSE(entry(L"d")->second.synced);
      EXPECT_TRUE(entry(L"d\\same.txt")->second.synced);
      EXPECT_TRUE(entry(L"d\\sub")->second.synced);
      EXPECT_TRUE(entry(L"d\\sub\\deep.txt")->second.synced);
    }
    core->end_task(key, 2);
  }
  // Nothing changed in the cloud: the delete goes ahead.
  reset_index();
  add_synced(L"e", file_record(true));
  add_synced(L"e\\g.txt", file_record(std::uint64_t(1)));
  // Mask 0 refused the delete in the first row above. Here it passes, since the mask matters only
  // when something under the folder has changed in the cloud.
  core->direction_mask = 0;
  EXPECT_FALSE(core->precheck_task(queue_remote_delete(L"e")));
}

TEST_F(precheck_test, moves_and_transfers_under_removed_folders) {
  const std::string gone = queue_local_delete(L"gone");
  // The target lies two levels below the removed folder, so the check has to look at more than the
  // direct parent. The move is held back and the local delete above it is ended.
  const std::string move = queue<core_impl::remote_move_task>(
      boost::filesystem::path(L"gone\\sub\\new.txt"), boost::filesystem::path(L"old.txt"), boost::optional<sha256_hash>(), 1);
  EXPECT_TRUE(core->precheck_task(move));
  EXPECT_FALSE(core->find_task(gone)) << "the local work under the removed folder is interrupted";
  // The move's precheck ended the first delete, so another is needed for the upload to run into.
  queue_local_delete(L"gone");
  const std::string upload = queue<core_impl::upload_task>(boost::filesystem::path(L"gone\\x.txt"),
                                                           core_impl::task_local_item(), md5_hash(), sha256_hash(),
                                                           *core->upload_progress, upload_delta_base());
  EXPECT_TRUE(core->precheck_task(upload));
  const std::string elsewhere = queue<core_impl::upload_task>(boost::filesystem::path(L"kept\\x.txt"),
                                                              core_impl::task_local_item(), md5_hash(), sha256_hash(),
                                                              *core->upload_progress, upload_delta_base());
  EXPECT_FALSE(core->precheck_task(elsewhere));
  // An unknown key gives the same false as a task that may start, so a caller has to know that the
  // task exists.
  EXPECT_FALSE(core->precheck_task("no such key"));
}

TEST_F(precheck_test, shared_folder_questions) {
  // Adds the folder as synced, then gives it a remote item carrying the flags, which is where the
  // three questions get their answer.
  auto flagged = [&](const std::wstring& name, std::uint32_t flags) {
    auto e = add_synced(name, file_record(true));
    e->second.remote.assign(trinity_item::remote_item(md5_hash(), "", 2, flags, "v"));
  };
  flagged(L"plain", 0);
  flagged(L"plain\\inner", 0);
  flagged(L"shared", 0x20);
  flagged(L"shared\\inner", 0);
  flagged(L"readonly", 0x20 | 0x40);
  // This one folder makes the answers for its parent differ: plain contains a shared folder but is
  // not inside one. Its sibling plain\inner gets false for both.
  flagged(L"plain\\deep", 0x80);
  // Being inside is inherited from above, so shared\inner answers true with flags of 0, while
  // containing looks at the folder itself and below, so shared\inner answers false. Adding 0x40 to
  // 0x20 takes away the right to write, and a path without an index entry gets false throughout.
  struct question_case {
    std::wstring path;
    bool inside, contains, writable;
  } cases[] = {
      {L"plain", false, true, false},        {L"plain\\inner", false, false, false},
      {L"shared", true, true, true},         {L"shared\\inner", true, false, true},
      {L"readonly", true, true, false},      {L"plain\\deep", true, true, true},
      {L"unknown\\x", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(boost::filesystem::path(c.path).string());
    EXPECT_EQ(c.inside, core->inside_shared_folder(c.path));
    EXPECT_EQ(c.contains, core->contains_shared_folder(c.path));
    EXPECT_EQ(c.writable, core->shared_folder_writable(c.path));
  }
}

// Three things must hold together: an index entry, the state bit on it, and a file on disk that
// still matches the record. Each refusal below breaks one of them.
TEST_F(precheck_test, local_file_unchanged_compares_the_disk) {
  write(L"a.txt", "1");
  auto a = add_synced(L"a.txt", disk_record(L"a.txt"));
  EXPECT_FALSE(core->local_file_unchanged(L"a.txt")) << "without state bit 0x10";
  a->second.flags |= trinity_item::adopt_local;
  EXPECT_TRUE(core->local_file_unchanged(L"a.txt"));
  // Two bytes in place of one change the size, so the mismatch does not hang on the clock's
  // resolution.
  write(L"a.txt", "22");
  EXPECT_FALSE(core->local_file_unchanged(L"a.txt"));
  EXPECT_FALSE(core->local_file_unchanged(L"none.txt"));
}

}  // namespace
}  // namespace sarvel::core::detail
