// The download task from its start by the engine to the placed file, against
// the emulator over real files.
#include "core/digest/md5.hpp"
#include "core/download/download_placing_hold.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/managers/restore_reporter.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/wait_until.hpp"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

// Runs download tasks on a real engine against a cloud emulator over plain HTTP, with real files
// in a temporary folder. queue() puts the same content into the emulator, the index entry and the
// task, and run_for() then turns the io loop until the task is gone. Handlers on that loop run
// only while a helper turns it, so a test can plant a partial file, script a fault or change the
// index between the two calls. The outcome is read from the placed file, the log and the requests
// the emulator saw.
class download_start_test : public engine_fixture {
protected:
  download_start_test() {
    core->setup_trinity();
    core->setup_download();
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->sync_folder);
  }
  // The cloud holds `bytes`; the index knows `old_bytes` (when given) as synced on disk.
  std::string queue(const std::wstring& name, const std::string& bytes, const std::string* old_bytes = nullptr) {
    // Narrows the name one character at a time, so names have to be plain ASCII.
    emulator.tree().put_file(std::string(name.begin(), name.end()), bytes);
    trinity_item item;
    // One fixed key serves both the synced and the remote side, so a differing cloud version reads
    // as new content of the same file and not as another file.
    const md5_hash key = md5_of_string("start key");
    boost::optional<sha256_hash> base;
    if (old_bytes) {
      trinity_item::local_item local;
      // The record is built from the path on disk, so tests write the old file before they queue
      // with old_bytes.
      local.record = file_record(core->local_path(name), true);
      local.digests.assign(content_digests{md5_of_string(*old_bytes), sha256_hash::of_data(*old_bytes)});
      remote_identity id;
      id.file_key = key;
      item.synced.reset(new trinity_item::synced_item(local, id));
      item.local.set_marker();
      base = sha256_hash::of_data(*old_bytes);
    }
    // Size and digests match those given to the task below. A test that wants index and task to
    // disagree changes the entry after queue() returns.
    item.remote.assign(trinity_item::remote_item(
        key, "", 1, 0, "5", bytes.size(),
        digests_ptr(content_digests{md5_of_string(bytes), sha256_hash::of_data(bytes)})));
    // The entry goes in before the task, because the start step checks the index and drops a
    // download it does not call for.
    core->trinity_index->insert_path(name, item);
    return core->queue_task(boost::make_shared<core_impl::download_task>(
        boost::make_shared<core_impl::start_function>(core->start_download),
        core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, bytes.size(), md5_of_string(bytes),
        sha256_hash::of_data(bytes), *core->download_progress, base));
  }
  // True means only that the task is gone, whether it succeeded, failed or was dropped; callers
  // check the result themselves. A limit shorter than the download turns this into a check that it
  // is still running.
  bool run_for(const std::string& key, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // An io_context that has run out of work stays stopped, and run_for would then return at
      // once without running new handlers.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (!core->find_task(key)) return true;
    }
    return false;
  }
  // The tmp folder has to exist already, since is_empty throws on a missing path.
  bool run_until_tmp_empty() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
      if (boost::filesystem::is_empty(core->tmp_path())) return true;
    }
    return false;
  }
  // Counts GETs for any path since the last clear_requests(), so a test with several rows clears
  // before each run.
  std::size_t gets() const {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen()) n += r.method == "GET";
    return n;
  }
  sarvel::test::cloud_emulator emulator;
};

// Four ways to a placed file, told apart by their GET count. The changed file takes two, one for
// the digest and one for the content; the empty file takes none and still has to appear on disk.
TEST_F(download_start_test, new_changed_empty_and_continued_files_arrive) {
  const std::string old_bytes = "the version on disk";
  folder.write_file(L"root\\changed.txt", old_bytes);
  struct row {
    const wchar_t* name;
    std::string bytes;
    bool synced_before;
    std::size_t partial;  // left by an earlier run of the core
    std::size_t requests;
  } rows[] = {{L"new.txt", std::string(30000, 'n'), false, 0, 1},
              // The digest first: nothing of the old version can be used, so the whole file follows.
              {L"changed.txt", "the version in the cloud", true, 0, 2},
              {L"empty.txt", "", false, 0, 0},
              {L"continued.txt", std::string(30000, 'c'), false, 12000, 1}};
  for (const auto& r : rows) {
    const std::string key = queue(r.name, r.bytes, r.synced_before ? &old_bytes : nullptr);
    // The partial file's path is derived from the task, so it can be written only after queue(),
    // and it must be there before the loop turns and the start step looks for it. Its bytes are a
    // true prefix of the content, so the joined file still matches the digests.
    if (r.partial) {
      boost::filesystem::create_directories(core->tmp_path());
      boost::filesystem::ofstream out(core->download_partial_path(*core->find_download_task(key)), std::ios::binary);
      out << r.bytes.substr(0, r.partial);
    }
    emulator.clear_requests();
    take_log();
    ASSERT_TRUE(run_for(key, std::chrono::seconds(20))) << r.name;
    EXPECT_EQ(r.bytes, temp_folder::read_file(core->local_path(r.name))) << r.name;
    EXPECT_TRUE(boost::filesystem::is_regular_file(core->local_path(r.name))) << r.name;
    EXPECT_EQ(r.requests, gets()) << r.name;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(" OK\n")) << log_text;
    if (r.partial) {
      EXPECT_NE(std::string::npos, log_text.find(" continuing unfinished download ")) << log_text;
      // The range starts at the length of the partial file: 12000 of 30000 bytes are on disk, and
      // the one GET asks for the other 18000.
      EXPECT_EQ("bytes=12000-", emulator.requests_seen().back().header("Range"));
    }
  }
  // The shadow of the changed file's old version goes on its own timer.
  EXPECT_TRUE(run_until_tmp_empty()) << take_log();
}

// The user's edit lands while the download is in flight. The task must end without putting the
// cloud's content over it.
TEST_F(download_start_test, a_local_edit_during_a_stalled_get_is_kept) {
  const std::string old_bytes = "synced text", cloud = std::string(40000, 'z'), edit = "edited while fetching";
  folder.write_file(L"root\\busy.txt", old_bytes);
  const std::string key = queue(L"busy.txt", cloud, &old_bytes);
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  stall.bytes = 600;
  stall.duration = std::chrono::milliseconds(600);
  // The digest answer first, then the content's.
  stall.times = 2;
  emulator.script_fault("/disk/busy.txt", stall);
  // The first answer stalls for 600 ms, so after 200 ms the task must still be there; otherwise
  // the edit below would come too late to test anything.
  EXPECT_FALSE(run_for(key, std::chrono::milliseconds(200)));
  ::Sleep(20);
  // The edit differs from the synced text in length too, 21 bytes against 11, so the change does
  // not show in the write time alone.
  folder.write_file(L"root\\busy.txt", edit);
  ASSERT_TRUE(run_for(key, std::chrono::seconds(20)));
  EXPECT_EQ(edit, temp_folder::read_file(core->local_path(L"busy.txt")));
  EXPECT_EQ(1u, local_refreshes_of(*core));
}

// Keeps just the reason of each report, in order of arrival, so a test can check the number of
// reports and their reasons in one comparison.
struct start_test_reporter : reporter {
  void report(const values& v) override { reasons.push_back(v.reason); }
  std::vector<std::int32_t> reasons;
};

TEST_F(download_start_test, content_the_cloud_keeps_answering_404_for_is_reported) {
  auto reports = boost::make_shared<start_test_reporter>();
  core->restore_reporter_value = reports;
  const std::string key = queue(L"gone.bin", "listed but not served");
  sarvel::test::fault missing;
  missing.kind = sarvel::test::fault::status;
  missing.status_code = 404;
  // With zero the fault is not used up, so all three attempts get the 404.
  missing.times = 0;
  emulator.script_fault("/disk/gone.bin", missing);
  // Two 5-second pauses between the three attempts, 0.1 s each here.
  core->test_clock_scale = 0.02;
  ASSERT_TRUE(run_for(key, std::chrono::seconds(30)));
  EXPECT_EQ(3u, gets());
  // One report for the whole download, not one for each failed attempt.
  EXPECT_EQ(std::vector<std::int32_t>{0}, reports->reasons);
  EXPECT_EQ(1u, telemetry->count_of(5060));
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"gone.bin")));
}

// The index moved on before the download started: the task goes without a
// request, and what the entry needs now is queued in its place.
TEST_F(download_start_test, a_download_the_index_no_longer_calls_for_ends_unsent) {
  auto& index = *core->trinity_index;
  index.set_start_flags(true, true, true);
  // This store holds a real entry at end(), unlike a standard container, so its flags can be set
  // through that iterator.
  index.store.end()->second.flags = 0x3;
  const std::string synced = "the synced text";
  const struct {
    const wchar_t* name;
    bool cloud_removed;  // else the cloud went back to the synced content
    bool local_delete_queued;
  } rows[] = {{L"removed.txt", true, true}, {L"restored.txt", false, false}};
  for (const auto& r : rows) {
    folder.write_file(std::wstring(L"root\\") + r.name, synced);
    const std::string key = queue(r.name, "a newer cloud text", &synced);
    auto entry = index.store.find(boost::filesystem::path(r.name));
    entry->second.flags = 0x3;
    // Without a remote side the synced local file is due for deletion. With the remote side equal
    // to the synced one, nothing is left to do.
    if (r.cloud_removed) {
      entry->second.remote.reset();
    } else {
      entry->second.remote.assign(trinity_item::remote_from_synced(*entry->second.synced));
    }
    // The entry was changed directly in the store, so the index has to be told to work out again
    // what it needs.
    index.reindex_entry(entry);
    emulator.clear_requests();
    ASSERT_TRUE(run_for(key, std::chrono::seconds(20))) << take_log();
    EXPECT_EQ(0u, gets());
    // The text is still on disk even in the removed row: run_for() stops once the download task is
    // gone, when the local delete is queued but has not run.
    EXPECT_EQ(synced, temp_folder::read_file(core->local_path(r.name)));
    EXPECT_EQ(r.local_delete_queued,
              !core->find_task_key(r.name, core_impl::local_delete_task::kind_tag()).empty());
    EXPECT_TRUE(core->find_task_key(r.name, core_impl::download_task::kind_tag()).empty());
  }
}

// The start step's status reads run on the pool; what changes while they run
// decides as it would have before the step: a task ended or dropped sends
// nothing, an index that moved on ends the download, and a partial file the
// reads find is continued.
TEST_F(download_start_test, changes_while_the_start_reads_run_on_the_pool) {
  auto& index = *core->trinity_index;
  index.set_start_flags(true, true, true);
  index.store.end()->second.flags = 0x3;
  const std::string synced = "the synced text";
  // Content of its own per case, so that no case copies another's placed file.
  std::string cloud;
  const struct {
    const char* name;
    // Called with the core's mutex held, while the start step is stopped on the pool thread.
    std::function<void(const std::string& key, const boost::filesystem::path& path)> arrange;
    bool synced_before;  // else the path is new on this side
    std::size_t requests;
    // Text the log must contain; an empty string skips that check and the Range check.
    const char* line;
  } cases[] = {
      {"cancelled.txt",
       [this](const std::string& key, const boost::filesystem::path&) { core->end_task(key, 2); }, true, 0, ""},
      {"moved on.txt",
       [&index](const std::string&, const boost::filesystem::path& path) {
         auto entry = index.store.find(path);
         entry->second.flags = 0x3;
         entry->second.remote.reset();
         index.reindex_entry(entry);
       },
       true, 0, ""},
      {"partial found.txt",
       [this, &cloud](const std::string& key, const boost::filesystem::path&) {
         boost::filesystem::create_directories(core->tmp_path());
         // Written while the step is held ahead of its reads, so the file is absent when the task
         // is queued and present when the reads look for it.
         boost::filesystem::ofstream out(core->download_partial_path(*core->find_download_task(key)),
                                         std::ios::binary);
         out << cloud.substr(0, 12000);
       },
       false, 1, " continuing unfinished download "},
      // A reset drops every task at once: last.
      {"reset.txt", [this](const std::string&, const boost::filesystem::path&) { core->cancel_tasks(false); }, true, 0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::filesystem::path path(c.name);
    // The arrange step captures this string by reference, so it is set before the case runs. For
    // the partial case it is 30017 bytes, of which 12000 are planted.
    cloud = std::string(30000, 'p') + c.name;
    if (c.synced_before) folder.write_file(L"root\\" + path.wstring(), synced);
    // Set on one thread and read on the other, hence atomic: the pool thread reports that it has
    // arrived, and the test thread lets it go on.
    std::atomic<bool> entered{false}, released{false};
    // Installed before queue(), so that the start step cannot slip past it. The wait ends by
    // itself after 60 seconds, so a failed test does not block the pool thread for good.
    start_calls_hold = [&] {
      entered = true;
      sarvel::test::wait_until([&] { return released.load(); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(1));
    };
    const std::string key = queue(path.wstring(), cloud, c.synced_before ? &synced : nullptr);
    emulator.clear_requests();
    take_log();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop has to turn for the task to start and hand its reads to the pool.
    while (std::chrono::steady_clock::now() < until && !entered) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(entered) << take_log();
    {
      // The change touches tasks and index from the test thread, so it needs the core's mutex. The
      // scope ends before the hold is lifted, leaving the mutex free for the step's completion.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      c.arrange(key, path);
    }
    // Lifted only after the change is complete, which places the change between the start of the
    // step and its reads.
    released = true;
    EXPECT_TRUE(run_for(key, std::chrono::seconds(20)));
    // The step's completion settles its mark even when the task went meanwhile.
    while (std::chrono::steady_clock::now() < until && core->async_set.count(key)) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    // The hold refers to this iteration's local flags, so it is removed before they go out of
    // scope.
    start_calls_hold.clear();
    const std::string text = take_log();
    EXPECT_EQ(0u, core->async_set.count(key)) << text;
    EXPECT_EQ(c.requests, gets()) << text;
    // Only the partial case sends a request and ends with the cloud's content; the others began
    // with a synced file, which must be unchanged.
    if (c.requests) {
      EXPECT_EQ(cloud, temp_folder::read_file(core->local_path(path.wstring()))) << text;
    } else {
      EXPECT_EQ(synced, temp_folder::read_file(core->local_path(path.wstring()))) << text;
    }
    if (*c.line) {
      EXPECT_NE(std::string::npos, text.find(c.line)) << text;
      EXPECT_EQ("bytes=12000-", emulator.requests_seen().back().header("Range"));
    }
  }
}

}  // namespace
}  // namespace sarvel::core::detail
