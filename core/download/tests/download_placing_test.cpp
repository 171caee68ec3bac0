// Placing verified content: the target changes only by the placing's renames,
// and a local change or a new local file is never overwritten.
#include "core/digest/md5.hpp"
#include "core/download/download_placing_hold.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/symlinks.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/test_support/wait_until.hpp"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <functional>


namespace sarvel::core::detail {

namespace {

using sarvel::test::temp_folder;

// Takes checked download content through the steps that put it on its target in the sync folder,
// and checks the files, the index, the log and the requested refreshes afterwards. A test
// describes the target with index(), queues a task with start(), writes the content under its
// verified or partial name, and lets finish() run the placing until the task is gone. Two tests
// call overwrite_target() directly to see single attempts. The last two park the pool's file calls
// in placing_calls_hold, so that a change or a monitor notice arrives at a chosen moment.
void placing_test_write(const boost::filesystem::path& file, const std::string& bytes) {
  boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The helpers depend on their order: old bytes on disk, then index(), start(), the checked
// content, and finish() last.
class download_placing_test : public engine_fixture {
protected:
  // tmp lies below the sync root, so this creates both. The tests write checked content straight
  // into tmp, and tmp_entries() could not list a folder that is missing.
  download_placing_test() {
    core->setup_trinity();
    boost::filesystem::create_directories(core->tmp_path());
  }

  // The index knows `old_bytes` as synced at the target (when given) and `new_bytes` in the cloud.
  void index(const std::wstring& name, const std::string* old_bytes, const std::string& new_bytes) {
    trinity_item item;
    // The synced identity and the cloud item share this key, so the index sees one cloud file with
    // changed content rather than two files. Narrowing the name character by character suits the
    // ASCII names used here.
    const md5_hash key = md5_of_string("key " + std::string(name.begin(), name.end()));
    if (old_bytes) {
      trinity_item::local_item local;
      // The record is taken from the file on disk, so the old bytes must be written before index()
      // is called. A later write then shows up as a difference from this record.
      local.record = file_record(core->local_path(name), true);
      local.digests.assign(content_digests{md5_of_string(*old_bytes), sha256_hash::of_data(*old_bytes)});
      remote_identity id;
      id.file_key = key;
      item.synced.reset(new trinity_item::synced_item(local, id));
      item.local.set_marker();
    }
    item.remote.assign(trinity_item::remote_item(
        key, "", 1, 0, "2", new_bytes.size(),
        digests_ptr(content_digests{md5_of_string(new_bytes), sha256_hash::of_data(new_bytes)})));
    core->trinity_index->insert_path(name, item);
  }
  // The recording start function only notes the key, so the task counts as started but stays alive
  // until the test finishes it. The base hash is given only when old content exists; without it
  // the task expects no file at the target.
  std::string start(const std::wstring& name, const std::string& new_bytes, const std::string* old_bytes) {
    boost::optional<sha256_hash> base;
    if (old_bytes) base = sha256_hash::of_data(*old_bytes);
    const std::string key = core->queue_task(boost::make_shared<core_impl::download_task>(
        recording_start(), core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name,
        new_bytes.size(), md5_of_string(new_bytes), sha256_hash::of_data(new_bytes), *core->download_progress, base));
    run();
    EXPECT_EQ(1u, std::count(started.begin(), started.end(), key));
    return key;
  }
  boost::filesystem::path verified_of(const std::string& bytes) const {
    return core->download_verified_path(sha256_hash::of_data(bytes));
  }
  void write_verified(const std::string& bytes) const {
    placing_test_write(verified_of(bytes), bytes);
  }
  // Passes a success code, as after a check that went well. The caller must work out `partial`
  // while the task still exists, because the path is derived from the task and the task is gone on
  // return.
  void finish(const std::string& key, const std::wstring& name, const std::string& bytes,
              const boost::filesystem::path& partial) {
    core->finish_checked_file(boost::system::error_code(), key, name, sha256_hash::of_data(bytes), partial);
    // The file calls run on the pool; their completions come back here.
    EXPECT_TRUE(pumped_until([&] { return !core->find_task(key); })) << "the task did not end";
  }
  // Each poll first runs the waiting handlers on this thread and then tests the condition.
  // Sleeping alone would never see the end of a step whose completion is posted back here.
  bool pumped_until(const std::function<bool()>& done) {
    return sarvel::test::wait_until(
        [&] {
          run();
          return done();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(1));
  }
  // Zero entries after a placing means that no partial file, verified file or moved-aside old
  // content was left behind.
  std::size_t tmp_entries() const {
    std::size_t n = 0;
    for (boost::filesystem::directory_iterator it(core->tmp_path()), end; it != end; ++it) ++n;
    return n;
  }
  std::string target_bytes(const std::wstring& name) const { return temp_folder::read_file(core->local_path(name)); }
};

TEST_F(download_placing_test, new_and_replaced_files_are_placed_and_recorded) {
  const std::string old_bytes = "old content", new_bytes = "new content!";
  struct row {
    const wchar_t* name;
    bool target_exists;
    bool through_partial;  // the checked content waits under the partial name
  } rows[] = {{L"new.txt", false, false}, {L"kept.txt", true, false}, {L"part.txt", true, true}};
  for (const auto& r : rows) {
    if (r.target_exists) folder.write_file(std::wstring(L"root\\") + r.name, old_bytes);
    index(r.name, r.target_exists ? &old_bytes : nullptr, new_bytes);
    const std::string key = start(r.name, new_bytes, r.target_exists ? &old_bytes : nullptr);
    // Asked for before finish(), which ends the task this path is derived from.
    const auto partial = core->download_partial_path(*core->find_download_task(key));
    // In the `part.txt` row nothing exists under the verified name yet, so finish_checked_file()
    // has to take the content from the partial name itself.
    if (r.through_partial)
      placing_test_write(partial, new_bytes);
    else
      write_verified(new_bytes);
    // Drops the lines logged so far, so that the renames counted below belong to the placing
    // alone.
    take_log();
    finish(key, r.name, new_bytes, partial);
    EXPECT_EQ(new_bytes, target_bytes(r.name)) << r.name;
    EXPECT_FALSE(core->find_task(key)) << r.name;
    EXPECT_EQ(0u, tmp_entries()) << r.name;
    const auto entry = core->trinity_index->store.find(boost::filesystem::path(r.name));
    ASSERT_NE(core->trinity_index->store.end(), entry);
    EXPECT_EQ(sha256_hash::of_data(new_bytes), entry->second.local_sha256()) << r.name;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(" OK")) << log_text;
    // An existing target is first moved aside and then replaced, which makes two logged renames; a
    // new file needs one. `part.txt` also expects two, so leaving the partial name is not logged
    // as a rename of this kind.
    const std::size_t renames = r.target_exists ? 2 : 1;
    std::size_t seen_renames = 0;
    for (std::size_t at = log_text.find(" renamed to "); at != std::string::npos;
         at = log_text.find(" renamed to ", at + 1))
      ++seen_renames;
    EXPECT_EQ(renames, seen_renames) << log_text;
  }
}

TEST_F(download_placing_test, local_changes_and_new_local_files_are_never_overwritten) {
  const std::string old_bytes = "synced bytes", new_bytes = "cloud bytes", user_bytes = "the user's edit";
  // Three ways for the user to get in between: an edit the index has not seen, an edit it has
  // already recorded, and a file that appears where none was known.
  enum change_kind { edited_unindexed, edited_indexed, created_meanwhile };
  struct row {
    const wchar_t* name;
    change_kind change;
    bool refreshes;
  } rows[] = {{L"a.txt", edited_unindexed, true}, {L"b.txt", edited_indexed, true}, {L"c.txt", created_meanwhile, false}};
  for (const auto& r : rows) {
    const std::wstring local = std::wstring(L"root\\") + r.name;
    if (r.change != created_meanwhile) folder.write_file(local, old_bytes);
    index(r.name, r.change != created_meanwhile ? &old_bytes : nullptr, new_bytes);
    const std::string key = start(r.name, new_bytes, r.change != created_meanwhile ? &old_bytes : nullptr);
    write_verified(new_bytes);
    // The change happens while the content is fetched.
    ::Sleep(20);
    // The 12 synced bytes become 15 and the write time moves on, so the file differs from its
    // record in both.
    folder.write_file(local, user_bytes);
    // Here the index already describes the edited file, so disk and record agree. Only the
    // recorded hashes, which are no longer those of the task's base, can reveal the edit.
    if (r.change == edited_indexed) {
      trinity_item::local_item seen;
      seen.record = file_record(core->local_path(r.name), true);
      seen.digests.assign(content_digests{md5_of_string(user_bytes), sha256_hash::of_data(user_bytes)});
      core->trinity_index->store.find(boost::filesystem::path(r.name))->second.local.assign(seen);
    }
    finish(key, r.name, new_bytes, core->download_partial_path(*core->find_download_task(key)));
    EXPECT_EQ(user_bytes, target_bytes(r.name)) << r.name;
    EXPECT_FALSE(core->find_task(key)) << r.name;
    // The comparison asks for exactly one refresh of this path in the first two rows, and for any
    // other count in the `c.txt` row.
    EXPECT_EQ(r.refreshes, local_refreshes_of(*core, boost::filesystem::path(r.name)) == 1) << r.name;
    // The checked content stays for a later task.
    EXPECT_EQ(new_bytes, temp_folder::read_file(verified_of(new_bytes))) << r.name;
    boost::filesystem::remove(verified_of(new_bytes));
  }
}

TEST_F(download_placing_test, cloud_no_longer_holding_the_content_keeps_the_verified_file) {
  const std::string new_bytes = "version two", newer = "version three";
  // The index names "version three" as the cloud content while the task below brings "version
  // two", as if the cloud moved on during the download.
  index(L"v.txt", nullptr, newer);
  core->trinity_index->store.find(boost::filesystem::path(L"v.txt"));
  const std::string key = start(L"v.txt", new_bytes, nullptr);
  write_verified(new_bytes);
  take_log();
  finish(key, L"v.txt", new_bytes, core->download_partial_path(*core->find_download_task(key)));
  EXPECT_NE(std::string::npos, take_log().find(" download overwrite cancelled or remote is missing"));
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"v.txt")));
  EXPECT_TRUE(boost::filesystem::exists(verified_of(new_bytes)));
}

TEST_F(download_placing_test, failed_second_rename_moves_the_old_content_back) {
  const std::string old_bytes = "old", new_bytes = "new";
  folder.write_file(L"root\\m.txt", old_bytes);
  index(L"m.txt", &old_bytes, new_bytes);
  const std::string key = start(L"m.txt", new_bytes, &old_bytes);
  // No verified file: the move of the checked content onto the target fails.
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The direct call skips finish_checked_file(), so the test holds the core's mutex itself. The
  // mutex is recursive, and code called on this thread can lock it again.
  symlink_resolution resolver;
  file_record record;
  EXPECT_FALSE(core->overwrite_target(resolver, record, key, L"m.txt", sha256_hash::of_data(new_bytes)));
  // The old content has already left the target when the second rename fails, so finding it here
  // shows that it was moved back.
  EXPECT_EQ(old_bytes, target_bytes(L"m.txt"));
  EXPECT_FALSE(boost::filesystem::exists(core->download_partial_path(*core->find_download_task(key))));
  EXPECT_EQ(0u, tmp_entries());
  // Delayed for another try, not ended.
  EXPECT_TRUE(core->find_task(key));
}

TEST_F(download_placing_test, target_held_open_is_left_alone_and_retried_three_times) {
  const std::string old_bytes = "held", new_bytes = "replacement";
  folder.write_file(L"root\\h.txt", old_bytes);
  index(L"h.txt", &old_bytes, new_bytes);
  const std::string key = start(L"h.txt", new_bytes, &old_bytes);
  write_verified(new_bytes);
  const auto target = core->local_path(L"h.txt");
  // Sharing leaves out FILE_SHARE_DELETE, so Windows refuses to rename the file while this handle
  // is open, although others may still read and write it.
  HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    symlink_resolution resolver;
    file_record record;
    EXPECT_FALSE(core->overwrite_target(resolver, record, key, L"h.txt", sha256_hash::of_data(new_bytes)));
    // The third counted delay is refused: the task ends with "Access denied".
    EXPECT_EQ(attempt < 3, bool(core->find_task(key))) << attempt;
  }
  ::CloseHandle(held);
  // Read after the handle is closed: the old content never left its place, and the checked content
  // is still there for a later task.
  EXPECT_EQ(old_bytes, target_bytes(L"h.txt"));
  EXPECT_EQ(new_bytes, temp_folder::read_file(verified_of(new_bytes)));
  EXPECT_EQ(3, core->error_code);
}

TEST_F(download_placing_test, link_targets_must_stay_inside_the_sync_root) {
  boost::filesystem::create_directories(core->sync_folder);
  struct row {
    boost::filesystem::path path;
    bool inside;
  } rows[] = {{core->sync_folder / L"a" / L"b.txt", true},
              {core->sync_folder, false},
              {core->sync_folder / L".." / L"outside.txt", false},
              {folder.path() / L"rootless.txt", false},
              {boost::filesystem::path(core->sync_folder.wstring() + L"2") / L"x", false}};
  // The root itself does not count as inside, and `..` must be resolved before comparing. The last
  // row starts with the same characters as the root, as `root2\x` does beside `root`, so a plain
  // text prefix test would wrongly accept it.
  for (const auto& r : rows) EXPECT_EQ(r.inside, core->inside_sync_root(r.path)) << r.path;
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

// The checked-file step and the overwrite make their file calls on the pool;
// what changed meanwhile decides when the core takes the mutex again, as it
// would have decided in one locked step.
TEST_F(download_placing_test, changes_while_the_file_calls_run_on_the_pool) {
  // Tells when the change strikes: for checked_file after that step is handed over but before its
  // completion runs on this thread, for overwrite while the pool thread is parked just ahead of
  // its renames.
  enum held_step { checked_file, overwrite };
  // Whose bytes the target must hold at the end: the synced ones, the placed ones or the user's.
  enum bytes_kind { old_kept, new_placed, user_kept };
  const std::string old_bytes = "synced bytes", user_bytes = "the user's edit";
  const struct {
    const wchar_t* name;
    held_step step;
    std::function<void(const std::string&, const std::wstring&)> arrange;
    bytes_kind bytes;
    const char* line;  // what follows the quoted name; empty: none asked for
    bool refreshes;    // the index is to learn the target afresh
  } cases[] = {
      {L"nothing.txt", overwrite, [](const std::string&, const std::wstring&) {}, new_placed, " OK\n", false},
      {L"cancelled.txt", checked_file, [this](const std::string& key, const std::wstring&) { core->end_task(key, 2); },
       old_kept, " download overwrite cancelled\n", false},
      {L"moved on.txt", checked_file,
       [this](const std::string&, const std::wstring& name) {
         // Replaces the cloud side with other content, so the checked bytes are no longer what the
         // cloud holds when the completion looks.
         auto& remote = core->trinity_index->store.find(boost::filesystem::path(name))->second.remote;
         remote.assign(trinity_item::remote_item(
             md5_of_string("newer"), "", 1, 0, "3", 5,
             digests_ptr(content_digests{md5_of_string("newer"), sha256_hash::of_data("newer")})));
       },
       old_kept, " download overwrite cancelled or remote is missing\n", false},
      {L"edited.txt", checked_file,
       [this, &user_bytes](const std::string&, const std::wstring& name) {
         folder.write_file(L"root\\" + name, user_bytes);
       },
       user_kept, "", true},
      {L"edited and seen.txt", checked_file,
       [this, &user_bytes](const std::string&, const std::wstring& name) {
         folder.write_file(L"root\\" + name, user_bytes);
         trinity_item::local_item seen;
         seen.record = file_record(core->local_path(name), true);
         seen.digests.assign(content_digests{md5_of_string(user_bytes), sha256_hash::of_data(user_bytes)});
         // The index learns of the edit before the completion runs; the target must still be kept,
         // and a refresh is still expected.
         core->trinity_index->store.find(boost::filesystem::path(name))->second.local.assign(seen);
       },
       user_kept, "", true},
      {L"edited before the renames.txt", overwrite,
       [this, &user_bytes](const std::string&, const std::wstring& name) {
         // By now the checked-file step has approved the overwrite, so the edit has to be noticed
         // by the file calls themselves, right at the target.
         folder.write_file(L"root\\" + name, user_bytes);
       },
       user_kept, "", true},
      {L"cancelled before the renames.txt", overwrite,
       [this](const std::string& key, const std::wstring&) { core->end_task(key, 2); }, new_placed, " renamed to ",
       true},
  };
  for (const auto& c : cases) {
    const std::string label(c.name, c.name + std::wcslen(c.name));
    SCOPED_TRACE(label);
    // The label makes the content of each case different, and with it the verified name, so a file
    // left by one case cannot satisfy the check of the next.
    const std::string new_bytes = "cloud bytes of " + label;
    folder.write_file(std::wstring(L"root\\") + c.name, old_bytes);
    index(c.name, &old_bytes, new_bytes);
    const std::string key = start(c.name, new_bytes, &old_bytes);
    const auto partial = core->download_partial_path(*core->find_download_task(key));
    placing_test_write(partial, new_bytes);
    // A written file's time must differ from the recorded one to count as an edit.
    ::Sleep(20);
    // Atomic because the hold runs on a pool thread while this thread reads and sets the flags.
    std::atomic<bool> entered{false}, released{false};
    if (c.step == overwrite)
      placing_calls_hold = [&] {
        // Signals that the pool has arrived, then waits for the release. The limit of 60 seconds
        // keeps a failed test from blocking the pool thread for good.
        entered = true;
        sarvel::test::wait_until([&] { return released.load(); }, std::chrono::seconds(60),
                                 std::chrono::milliseconds(1));
      };
    take_log();
    core->finish_checked_file(boost::system::error_code(), key, c.name, sha256_hash::of_data(new_bytes), partial);
    // The checked-file step's completion waits for this thread; the overwrite's calls wait for the release.
    if (c.step == overwrite) {
      // Pumping is needed to get here: the checked-file step completes on this thread, and only
      // then are the overwrite's calls sent to the pool.
      EXPECT_TRUE(pumped_until([&] { return entered.load(); }));
    }
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      c.arrange(key, c.name);
    }
    // Set after the mutex is given back. It has no effect in the checked_file cases, where nothing
    // is held.
    released = true;
    EXPECT_TRUE(pumped_until([&] { return !core->find_task(key); }));
    // The hold refers to `entered` and `released`, which end with this pass of the loop, so it
    // must not outlive them.
    placing_calls_hold.clear();
    const std::string text = take_log();
    const std::string expected = c.bytes == old_kept ? old_bytes : c.bytes == user_kept ? user_bytes : new_bytes;
    EXPECT_EQ(expected, target_bytes(c.name)) << text;
    if (*c.line) {
      EXPECT_NE(std::string::npos, text.find("\"" + label + "\"" + c.line)) << text;
    }
    const bool recorded = text.find("\"" + label + "\" OK\n") != std::string::npos;
    // Only `nothing.txt` meets all three conditions. In the last case the task is cancelled when
    // the renames are already due: they still happen, but the result is not recorded and a refresh
    // is asked for instead.
    EXPECT_EQ(c.step == overwrite && c.bytes == new_placed && !c.refreshes, recorded) << text;
    const auto entry = core->trinity_index->store.find(boost::filesystem::path(c.name));
    ASSERT_NE(core->trinity_index->store.end(), entry);
    EXPECT_EQ(recorded, entry->second.local_sha256() == sha256_hash::of_data(new_bytes));
    EXPECT_EQ(c.refreshes, local_refreshes_of(*core, boost::filesystem::path(c.name)) != 0) << text;
    // Content that was not placed stays checked for a later task.
    if (c.bytes != new_placed) {
      // The content was written under the partial name, so finding it here shows that it took its
      // verified name even though the target was left alone.
      EXPECT_EQ(new_bytes, temp_folder::read_file(verified_of(new_bytes))) << text;
    }
  }
}

// The monitor may tell of a placed file before the placing's completion has recorded it: the
// news waits for the completion, and the known-change test then finds the engine's own file
// instead of having its whole folder listed again.
TEST_F(download_placing_test, news_of_a_placed_file_before_its_completion_lists_no_folder) {
  const std::string new_bytes = "new content!";
  boost::filesystem::create_directories(core->sync_folder);
  // The sync root watched as the engine watches it, its first listing done.
  core->watched_roots.add(boost::filesystem::path(), core->sync_folder, boost::shared_ptr<core_dir_monitor>(), false);
  core->trinity_index->local_tree_listed = true;
  const struct {
    const wchar_t* name;
    bool create;  // the news: a new name, else a change of content
  } rows[] = {{L"told as created.txt", true}, {L"told as modified.txt", false}};
  for (const auto& r : rows) {
    const std::string label(r.name, r.name + std::wcslen(r.name));
    SCOPED_TRACE(label);
    index(r.name, nullptr, new_bytes);
    const std::string key = start(r.name, new_bytes, nullptr);
    const auto partial = core->download_partial_path(*core->find_download_task(key));
    write_verified(new_bytes);
    std::atomic<bool> entered{false}, released{false};
    placing_calls_hold = [&] {
      entered = true;
      sarvel::test::wait_until([&] { return released.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(1));
    };
    take_log();
    core->finish_checked_file(boost::system::error_code(), key, r.name, sha256_hash::of_data(new_bytes), partial);
    // Waits until the pool is about to rename, so everything this thread had to run for the
    // placing has been run by then.
    ASSERT_TRUE(pumped_until([&] { return entered.load(); }));
    released = true;
    // The renames are made on the pool; their completion waits for this thread to run the core's passes.
    ASSERT_TRUE(sarvel::test::wait_until(
        [&] {
          boost::system::error_code error;
          // This wait deliberately does not call run(): the file must be visible on disk while its
          // completion is still waiting for this thread.
          return boost::filesystem::exists(core->local_path(r.name), error) && target_bytes(r.name) == new_bytes;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(1)));
    // The notice comes while the task is still alive and the index does not yet know the new file,
    // which is the moment when it could be taken for a user's change.
    if (r.create)
      core->on_monitor_create(core->sync_folder, r.name);
    else
      core->on_monitor_modify(core->sync_folder, r.name);
    EXPECT_TRUE(pumped_until([&] { return !core->find_task(key); }));
    placing_calls_hold.clear();
    // One more pass handles whatever the completion has queued, so a listing or refresh asked for
    // late would still reach the log checked below.
    run();
    const std::string text = take_log();
    EXPECT_NE(std::string::npos, text.find("\"" + label + "\" OK\n")) << text;
    EXPECT_EQ(0u, local_refreshes_of(*core)) << text;
    EXPECT_EQ(std::string::npos, text.find(" directory / update")) << text;
    EXPECT_EQ(std::string::npos, text.find("Queueing <local directory listing")) << text;
    // The waiting notice has been dealt with and removed, not merely left unanswered.
    EXPECT_TRUE(core->placing_notices.empty());
  }
}

}  // namespace
}  // namespace sarvel::core::detail
