#include "core/engine/tests/digest_task_fixture.hpp"

#include "core/digest/digest_match.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/tests/record_read_gate.hpp"
#include "tools/test_support/log_text.hpp"

#include <windows.h>

#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace sarvel::core::detail {

using sarvel::test::count_of;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

core_impl::digest_task* digest_of(core_impl& core, const std::string& key) {
  const auto t = core.find_task(key);
  return t && t->kind() == core_impl::digest_task::kind_tag() ? static_cast<core_impl::digest_task*>(t.get())
                                                               : nullptr;
}

}  // namespace

// A good digest reaches the index, the bank (by file record) and the upload
// that waits for it; the size limit is inclusive.
TEST_F(digest_task_fixture, full_route_stores_the_digest_everywhere_within_the_size_limit) {
  const struct {
    const wchar_t* name;
    std::size_t size;
    std::int64_t limit_offset;  // largest_file_size = size + offset
    bool stored;
  } cases[] = {
      {L"plain.bin", 300000, 10, true},
      {L"empty.bin", 0, 0, true},
      {L"at_limit.bin", 70000, 0, true},
      {L"over_limit.bin", 70000, -1, false},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(boost::filesystem::path(c.name).string());
    const std::string bytes = noise(c.size, seed++);
    write(c.name, bytes);
    const file_record record = disk_record(c.name);
    add_local(c.name, record);
    core->largest_file_size = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.size) + c.limit_offset);
    const boost::filesystem::path path(c.name);
    const std::string upload_key = core->queue_task(boost::make_shared<core_impl::upload_task>(
        recording_start(false), core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(record), md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes),
        *core->upload_progress, upload_delta_base()));
    const std::string key = request(c.name, record);
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->add_dependency(upload_key, key);
    }
    ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
    const std::string text = take_log();
    const std::string quoted = "DIGEST " + core_impl::quote(path);
    const auto item = entry(c.name);
    ASSERT_NE(item, core->trinity_index->store.end());
    const auto upload = core->find_task(upload_key);
    if (c.stored) {
      EXPECT_TRUE(contains(text, quoted + " OK\n")) << text;
      EXPECT_TRUE(item->second.local_sha256() == sha256_hash(bytes));
      EXPECT_TRUE(item->second.local_md5() == md5_of_data(bytes.data(), bytes.size()));
      EXPECT_TRUE(core->bank->find(record).sha256 == sha256_hash(bytes)) << "the bank knows the file record";
      ASSERT_TRUE(upload);
      const auto handed = static_cast<core_impl::upload_task&>(*upload).digest_value;
      ASSERT_TRUE(handed);
      EXPECT_TRUE(handed->sha256 == sha256_hash(bytes));
    } else {
      EXPECT_TRUE(contains(text, quoted + " file size exceeds the limit\n")) << text;
      EXPECT_FALSE(contains(text, quoted + " OK")) << text;
      EXPECT_EQ(item->second.error_code(), 2);
      EXPECT_TRUE(core->bank->find(record).empty());
    }
    EXPECT_FALSE(contains(text, "Unexpected end_async")) << text;
    if (upload) core->end_task(upload_key, 2);
  }
}

// Requests for one file coalesce: the same record keeps its task (and may
// only make it run sooner); a new record replaces it with one more second of
// delay, at most five.
TEST_F(digest_task_fixture, requests_for_one_file_coalesce_into_one_task) {
  const auto s = [](int n) { return boost::posix_time::seconds(n); };
  const struct {
    const char* what;
    int first_delay;
    bool changed;
    int second_delay;
    bool same_key;
    bool wake_moved;    // the kept task wakes at the second delay
    int new_delay;      // of the replacing task
  } cases[] = {
      {"same record, same delay", 1, false, 1, true, false, 0},
      {"same record, shorter delay", 4, false, 1, true, true, 0},
      {"same record, no delay", 4, false, 0, true, true, 0},
      {"changed record", 1, true, 0, false, false, 2},
      {"changed record after a long delay", 4, true, 0, false, false, 5},
      {"changed record at the cap", 5, true, 3, false, false, 5},
  };
  core->test_clock_scale = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(L"c.bin", "one");
    const file_record first = disk_record(L"c.bin");
    file_record second = first;
    if (c.changed) second.size += 1;
    const std::string key = request(L"c.bin", first, s(c.first_delay));
    const auto before = core->find_task(key)->wake_time();
    ASSERT_TRUE(before);
    take_log();
    const std::string again = request(L"c.bin", second, s(c.second_delay));
    const std::string text = take_log();
    EXPECT_EQ(again == key, c.same_key);
    std::size_t digests = 0;
    for (const auto& t : *core->tasks) digests += t->kind() == core_impl::digest_task::kind_tag();
    EXPECT_EQ(digests, 1u);
    if (c.same_key) {
      EXPECT_FALSE(contains(text, "rescheduling")) << text;
      const auto wake = core->find_task(key)->wake_time();
      if (c.second_delay == 0 && c.wake_moved) {
        EXPECT_FALSE(wake) << "ready at once";
      } else {
        ASSERT_TRUE(wake);
        EXPECT_EQ(c.wake_moved, *wake < *before);
      }
    } else {
      EXPECT_TRUE(contains(text, "DIGEST \"c.bin\" rescheduling\n")) << text;
      EXPECT_FALSE(core->find_task(key));
      const auto* replacing = digest_of(*core, again);
      ASSERT_TRUE(replacing);
      EXPECT_EQ(replacing->delay, s(c.new_delay));
      EXPECT_TRUE(replacing->is_delayed());
    }
    core->cancel_tasks(true);
  }
}

// A new content makes the cloud-side work of the path obsolete, except the
// upload that waits for exactly this digest and a move; other kinds stay.
TEST_F(digest_task_fixture, request_ends_the_cloud_work_the_new_content_replaces) {
  write(L"w.bin", "content");
  const file_record record = disk_record(L"w.bin");
  file_record older = record;
  older.size += 5;
  const boost::filesystem::path path(L"w.bin");
  add_local(L"w.bin", record);
  core->start_digest = [](const std::string&) {};
  const auto upload = [&](const file_record& r, const std::string& text) {
    return core->queue_task(boost::make_shared<core_impl::upload_task>(
        recording_start(false), core_impl::make_task_key(core_impl::upload_task::kind_tag(), text), path,
        core_impl::task_local_item(r), md5_hash(), sha256_hash(), *core->upload_progress, upload_delta_base()));
  };
  const struct {
    const char* what;
    std::string key;
    bool stays;
  } cases[] = {
      {"upload waiting for this digest", upload(record, "waiting"), true},
      {"upload of an older content", upload(older, "older"), false},
      {"mkcol", queue<core_impl::mkcol_task>(path), false},
      {"remote move", core->queue_task(boost::make_shared<core_impl::remote_move_task>(
                          recording_start(false), core_impl::make_task_key(core_impl::remote_move_task::kind_tag(), path),
                          boost::filesystem::path(L"elsewhere.bin"), path, boost::optional<sha256_hash>(), 0)),
       true},
      {"download", queue_download(L"w.bin", 7, sha256_hash()), true},
  };
  request(L"w.bin", record, boost::posix_time::seconds(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<bool>(core->find_task(c.key)), c.stays);
  }
}

// A file that changes while it is read is not stored; the task tries again
// after the pause (both routes), and the change alone reports no error.
TEST_F(digest_task_fixture, a_file_changed_during_the_computation_is_tried_again) {
  const struct {
    const wchar_t* name;
    bool delta;
    const char* line;
  } cases[] = {
      {L"full.bin", false, " status changed\n"},
      {L"delta.bin", true, " delta status changed\n"},
  };
  unsigned seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string old = noise(90000, seed++);
    std::string bytes = old;
    bytes[45000] ^= 0x5A;
    write(c.name, bytes);
    const file_record record = disk_record(c.name);
    if (c.delta) {
      bank_holds(old);
      add_with_cloud(c.name, record, old);
    } else {
      add_local(c.name, record);
    }
    const boost::filesystem::path full = core->sync_folder / c.name;
    // The third read of the record (after the start and the check before the
    // delta read) sees a changed file once; later reads see it unchanged.
    int reads = 0;
    const int changed_at = c.delta ? 3 : 2;
    core->read_file_record = [&](boost::system::error_code& error, const boost::filesystem::path& p, bool follow) {
      file_record found(error, p, follow);
      // The shadow code reads without following links; only the digest's own reads count.
      if (p == full && follow && ++reads == changed_at) found.write_time += 1;
      return found;
    };
    const std::string key = request(c.name, record);
    ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
    core->read_file_record.clear();
    const std::string text = take_log();
    const std::string quoted = "DIGEST " + core_impl::quote(boost::filesystem::path(c.name));
    EXPECT_TRUE(contains(text, quoted + c.line)) << text;
    EXPECT_TRUE(contains(text, quoted + (c.delta ? " delta OK\n" : " OK\n"))) << "the second attempt stores it\n" << text;
    EXPECT_EQ(entry(c.name)->second.error_code(), 0);
    EXPECT_TRUE(entry(c.name)->second.local_sha256() == sha256_hash(bytes));
  }
}

// The delta route keeps a delta only when it reuses part of the cloud
// version; without the cloud version's digest the full route runs.
TEST_F(digest_task_fixture, delta_route_keeps_only_a_partial_match) {
  const struct {
    const wchar_t* name;
    bool bank_has_cloud;
    bool change_middle;
    bool delta_kept;
    const char* route_line;
  } cases[] = {
      {L"middle.bin", true, true, true, " delta OK\n"},
      {L"same.bin", true, false, false, " delta OK\n"},
      {L"unknown.bin", false, true, false, " OK\n"},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(boost::filesystem::path(c.name).string());
    const std::string old = noise(3u << 20, seed++);
    std::string bytes = old;
    if (c.change_middle)
      for (std::size_t i = 0; i < 8192; ++i) bytes[(3u << 19) + i] ^= 0x33;
    if (c.bank_has_cloud) bank_holds(old);
    write(c.name, bytes);
    const file_record record = disk_record(c.name);
    add_with_cloud(c.name, record, old);
    core->digest_deltas.clear();
    const std::string key = request(c.name, record);
    ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
    const std::string text = take_log();
    const std::string quoted = "DIGEST " + core_impl::quote(boost::filesystem::path(c.name));
    EXPECT_TRUE(contains(text, quoted + c.route_line)) << text;
    EXPECT_EQ(contains(text, quoted + " read error"), !c.bank_has_cloud) << text;
    const auto* delta = core->find_digest_delta(sha256_hash(old), sha256_hash(bytes));
    EXPECT_EQ(delta != nullptr, c.delta_kept);
    EXPECT_EQ(core->digest_deltas.size(), c.delta_kept ? 1u : 0u);
    EXPECT_TRUE(entry(c.name)->second.local_sha256() == sha256_hash(bytes));
    if (!delta) continue;
    const std::string line = quoted + " delta from " + sha256_hash(old).to_hex().substr(0, 8) + " to " +
                             sha256_hash(bytes).to_hex().substr(0, 8) + "\n";
    EXPECT_TRUE(contains(text, line)) << text;
    // Copy runs around the literal one that holds the changed block.
    ASSERT_GE(delta->diff->runs.size(), 3u);
    EXPECT_FALSE(delta->diff->runs.front().is_literal());
    EXPECT_FALSE(delta->diff->runs.back().is_literal());
    std::uint64_t literal = 0;
    for (const auto& run : delta->diff->runs)
      if (run.is_literal()) literal += run.length;
    EXPECT_GE(literal, 8192u);
    EXPECT_LT(literal, 1u << 20);
  }
}

// After a listing, a delta stays while the index refers to either version.
TEST_F(digest_task_fixture, pruning_drops_deltas_the_index_no_longer_refers_to) {
  const std::string old = noise(100000, 7);
  std::string bytes = old;
  bytes[50000] ^= 1;
  const auto add_delta = [&] {
    const auto diff = boost::make_shared<digest_diff>();
    diff->runs.push_back({40000, 0});
    diff->runs.push_back({20000, digest_diff::literal});
    diff->runs.push_back({40000, 60000});
    ASSERT_TRUE(core->compute_digest_delta(diff, build_digest(bytes), sha256_hash(old)));
  };
  const struct {
    const char* what;
    bool cloud_refers;
    bool local_refers;
    bool stays;
  } cases[] = {
      {"cloud still has the old version", true, false, true},
      {"a local item has the new content", false, true, true},
      {"neither", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_index();
    core->digest_deltas.clear();
    add_delta();
    write(L"p.bin", bytes);
    const file_record record = disk_record(L"p.bin");
    const auto at = c.cloud_refers ? add_with_cloud(L"p.bin", record, old) : add_local(L"p.bin", record);
    if (c.local_refers) {
      trinity_item::local_item local;
      local.record = record;
      local.digests.assign(content_digests{md5_hash(), sha256_hash(bytes)});
      at->second.local.assign(local);
      core->trinity_index->reindex_entry(at);
    }
    take_log();
    core->prune_digest_deltas();
    const std::string text = take_log();
    EXPECT_EQ(core->digest_deltas.size(), c.stays ? 1u : 0u);
    const std::string line = "DIGEST delta from " + sha256_hash(old).to_hex().substr(0, 8) + " to " +
                             sha256_hash(bytes).to_hex().substr(0, 8) + " removed\n";
    EXPECT_EQ(contains(text, line), !c.stays) << text;
  }
}

// Two writes of one content hold the same key at once; the stop waits for both.
TEST_F(digest_task_fixture, writes_of_one_content_each_hold_the_write_key) {
  const std::string bytes = noise(20000, 3);
  const auto d = build_digest(bytes);
  write(L"k.bin", bytes);
  const std::string key = "write-digest-" + sha256_hash(bytes).to_hex().substr(0, 8);
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->write_digest(d, disk_record(L"k.bin"));
    core->write_downloaded_digest(d);
    EXPECT_EQ(core->async_set.count(key), 2u);
  }
  ASSERT_TRUE(run_until([&] { return core->async_set.count(key) == 0; }));
  EXPECT_EQ(key.size(), std::string("write-digest-").size() + 8);
  EXPECT_FALSE(contains(take_log(), "Unexpected end_async")) << "each end took one hold";
}

// A read that fails with a sharing violation is tried again every pause,
// without limit, until the file is free; no error is recorded for it.
TEST_F(digest_task_fixture, a_locked_file_is_retried_until_it_is_free) {
  const std::string bytes = noise(50000, 9);
  const boost::filesystem::path full = write(L"locked.bin", bytes);
  const file_record record = disk_record(L"locked.bin");
  add_local(L"locked.bin", record);
  // Closed however the test ends, so that the folder can go.
  const auto close_file = [](HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  };
  std::unique_ptr<void, decltype(close_file)> held(
      CreateFileW(full.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr), close_file);
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
  const std::string key = request(L"locked.bin", record);
  // Far more attempts than the limit of other errors.
  std::size_t failures = 0;
  std::string text;
  ASSERT_TRUE(run_until([&] {
    text += take_log();
    failures = 0;
    for (std::size_t at = text.find("DIGEST \"locked.bin\" error"); at != std::string::npos;
         at = text.find("DIGEST \"locked.bin\" error", at + 1))
      ++failures;
    return failures > 14 || !core->find_task(key);
  }));
  held.reset();
  ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
  text += take_log();
  EXPECT_GT(failures, 14u) << text;
  EXPECT_TRUE(contains(text, "DIGEST \"locked.bin\" OK\n")) << text;
  EXPECT_EQ(entry(L"locked.bin")->second.error_code(), 0);
}

// A record that cannot be read at the start is tried three times while the
// file is there, then reported as denied; a file that is gone ends the task
// at the first failure, with no error.
TEST_F(digest_task_fixture, an_unreadable_record_at_the_start_is_tried_three_times) {
  const struct {
    const wchar_t* name;
    bool present;
    std::size_t attempts;
    std::int32_t error;
  } cases[] = {
      {L"present.bin", true, 3, 3},
      {L"gone.bin", false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present ? "present" : "gone");
    const boost::filesystem::path full = write(c.name, noise(20000, 31));
    const file_record record = disk_record(c.name);
    add_local(c.name, record);
    if (!c.present) boost::filesystem::remove(full);
    core->read_file_record = [&](boost::system::error_code& error, const boost::filesystem::path& p, bool follow) {
      file_record found(error, p, follow);
      if (p == full && follow) error.assign(ERROR_ACCESS_DENIED, boost::system::system_category());
      return found;
    };
    const std::string key = request(c.name, record);
    ASSERT_TRUE(run_until([&] { return !core->find_task(key); }));
    core->read_file_record.clear();
    const std::string text = take_log();
    const std::string quoted = "DIGEST " + core_impl::quote(boost::filesystem::path(c.name));
    EXPECT_EQ(count_of(text, quoted + " status"), c.attempts) << text;
    EXPECT_FALSE(contains(text, quoted + " OK\n")) << text;
    EXPECT_EQ(entry(c.name)->second.error_code(), c.error);
  }
}

// Until the quota is known nothing is read; the task keeps coming back and
// computes the digest on its own once the quota is there.
TEST_F(digest_task_fixture, a_digest_waits_while_the_quota_is_unknown) {
  const std::string bytes = noise(30000, 32);
  write(L"quota.bin", bytes);
  const file_record record = disk_record(L"quota.bin");
  add_local(L"quota.bin", record);
  core->quota_known = false;
  const std::string key = request(L"quota.bin", record);
  // Twenty pauses of the scaled 5 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  run_until([&] { return std::chrono::steady_clock::now() > until; }, 5);
  std::string text = take_log();
  EXPECT_FALSE(contains(text, "DIGEST \"quota.bin\"\n")) << "no read before the quota\n" << text;
  ASSERT_TRUE(core->find_task(key)) << "the task ended while the quota was unknown";
  core->quota_known = true;
  ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
  text = take_log();
  EXPECT_TRUE(contains(text, "DIGEST \"quota.bin\" OK\n")) << text;
  EXPECT_TRUE(entry(L"quota.bin")->second.local_sha256() == sha256_hash(bytes));
}

// A file that changes during every computation is given up after the
// twelfth attempt and reported as denied.
TEST_F(digest_task_fixture, a_file_that_keeps_changing_is_given_up_after_twelve_attempts) {
  const boost::filesystem::path full = write(L"restless.bin", noise(40000, 33));
  const file_record record = disk_record(L"restless.bin");
  add_local(L"restless.bin", record);
  // The step's own read sees the record unchanged, the read after the computation a new one.
  int reads = 0;
  core->read_file_record = [&](boost::system::error_code& error, const boost::filesystem::path& p, bool follow) {
    file_record found(error, p, follow);
    if (p == full && follow && ++reads % 2 == 0) found.write_time += 1;
    return found;
  };
  const std::string key = request(L"restless.bin", record);
  ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
  core->read_file_record.clear();
  const std::string text = take_log();
  EXPECT_EQ(count_of(text, "DIGEST \"restless.bin\" status changed\n"), 12u) << text;
  EXPECT_FALSE(contains(text, "DIGEST \"restless.bin\" OK\n")) << text;
  EXPECT_EQ(entry(L"restless.bin")->second.error_code(), 3);
}

// A read the system denies (error 5) is given up after one attempt and the
// file reported as denied; another read error gets the twelve attempts.
TEST_F(digest_task_fixture, a_denied_read_is_given_up_at_once) {
  const struct {
    const wchar_t* name;
    int error;
    std::size_t attempts;
  } cases[] = {
      {L"denied.bin", ERROR_ACCESS_DENIED, 1},
      {L"broken.bin", ERROR_CRC, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    write(c.name, noise(30000, 41));
    const file_record record = disk_record(c.name);
    add_local(c.name, record);
    const boost::filesystem::path failing(c.name);
    core->digest_read_error = [&](const boost::filesystem::path& p) {
      return p == failing ? boost::system::error_code(c.error, boost::system::system_category())
                          : boost::system::error_code();
    };
    const std::string key = request(c.name, record);
    ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
    core->digest_read_error.clear();
    const std::string text = take_log();
    const std::string quoted = "DIGEST " + core_impl::quote(failing);
    EXPECT_EQ(count_of(text, quoted + " error"), c.attempts) << text;
    EXPECT_FALSE(contains(text, quoted + " OK\n")) << text;
    EXPECT_EQ(entry(c.name)->second.error_code(), 3);
  }
}

// The step reads the file's record, and links the shadow, on the pool; once
// back it goes on from what holds then, as it would have had the change come
// before the step.
TEST_F(digest_task_fixture, changes_while_the_step_reads_on_the_pool) {
  enum outcome { digested, ended, index_updated, waits_for_quota };
  const struct {
    const wchar_t* name;
    std::function<void(core_impl&, const std::string&, const boost::filesystem::path&)> arrange;
    outcome then;
  } cases[] = {
      {L"left alone.bin", [](core_impl&, const std::string&, const boost::filesystem::path&) {}, digested},
      {L"cancelled.bin", [](core_impl& core, const std::string& key,
                            const boost::filesystem::path&) { core.end_task(key, 2); },
       ended},
      {L"stopping.bin",
       [](core_impl& core, const std::string&, const boost::filesystem::path&) {
         core_impl::lifecycle_step stop;
         stop.kind = 2;
         core.lifecycle.push_back(stop);
       },
       ended},
      {L"changed.bin",
       [](core_impl&, const std::string&, const boost::filesystem::path& full) {
         std::ofstream(full.string(), std::ios::binary | std::ios::app) << "more";
       },
       index_updated},
      {L"quota unknown.bin", [](core_impl& core, const std::string&,
                                const boost::filesystem::path&) { core.quota_known = false; },
       waits_for_quota},
  };
  record_read_gate gate(*core);
  unsigned seed = 50;
  for (const auto& c : cases) {
    const std::string quoted = "DIGEST " + core_impl::quote(boost::filesystem::path(c.name));
    SCOPED_TRACE(quoted);
    const std::string bytes = noise(30000, seed++);
    const boost::filesystem::path full = write(c.name, bytes);
    const file_record record = disk_record(c.name);
    add_local(c.name, record);
    gate.arm(full, false, true);
    const std::string key = request(c.name, record);
    ASSERT_TRUE(run_until([&] { return gate.entered(); }));
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      c.arrange(*core, key, full);
    }
    take_log();
    gate.open();
    if (c.then == waits_for_quota) {
      ASSERT_TRUE(run_until([&] {
        const auto t = core->find_task(key);
        return t && t->is_delayed();
      }));
      EXPECT_FALSE(contains(take_log(), quoted + "\n")) << "no read before the quota";
      core->quota_known = true;
    }
    // One handler at a time: what the step's completion left is seen before any later task runs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && core->find_task(key) && c.then != digested &&
           c.then != waits_for_quota) {
      io.restart();
      io.poll_one();
    }
    if (c.then == digested || c.then == waits_for_quota)
      ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
    ASSERT_FALSE(core->find_task(key));
    const std::string text = take_log();
    const bool computed = c.then == digested || c.then == waits_for_quota;
    EXPECT_EQ(contains(text, quoted + "\n"), computed) << text;
    EXPECT_EQ(contains(text, quoted + " OK\n"), computed) << text;
    const file_record* known = entry(c.name)->second.local_record();
    ASSERT_TRUE(known);
    EXPECT_TRUE(same_file_record(*known, c.then == index_updated ? disk_record(c.name) : record));
    if (computed) EXPECT_TRUE(entry(c.name)->second.local_sha256() == sha256_hash(bytes));
    if (c.then == ended) {
      // The shadow linked meanwhile is held by nobody: it waits for its release timer.
      const auto& by_identity = core->shadows->get<shadow_by_identity>();
      const auto shadow = by_identity.find(record.id);
      ASSERT_NE(shadow, by_identity.end()) << text;
      EXPECT_TRUE(shadow->holder_key.empty());
      EXPECT_TRUE(shadow->release_timer);
    }
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->lifecycle.clear();
      core->cancel_tasks(false);
    }
    ASSERT_TRUE(run_until([&] { return core->async_set.empty(); }));
  }
}

// After the computation the record is read again on the pool; what changed
// meanwhile is checked once it is back, and only an unchanged file stores
// the digest.
TEST_F(digest_task_fixture, changes_while_the_record_after_the_computation_is_read_on_the_pool) {
  const struct {
    const wchar_t* name;
    std::function<void(core_impl&, const std::string&, const boost::filesystem::path&)> arrange;
    const char* line;  // empty: no line
    bool stored;
  } cases[] = {
      {L"left alone.bin", [](core_impl&, const std::string&, const boost::filesystem::path&) {}, " OK\n", true},
      {L"cancelled.bin", [](core_impl& core, const std::string& key,
                            const boost::filesystem::path&) { core.end_task(key, 2); },
       "", false},
      {L"index changed.bin",
       [](core_impl& core, const std::string&, const boost::filesystem::path& full) {
         // Another record in the index, with nothing filed for it yet.
         trinity_item::local_item item;
         item.record = file_record(full, false);
         item.record.write_time += 1;
         core.trinity_index->store.find(full.filename())->second.local.assign(item);
       },
       "", false},
      {L"file changed.bin",
       [](core_impl&, const std::string&, const boost::filesystem::path& full) {
         std::ofstream(full.string(), std::ios::binary | std::ios::app) << "more";
       },
       " status changed\n", false},
  };
  record_read_gate gate(*core);
  unsigned seed = 60;
  for (const auto& c : cases) {
    const std::string quoted = "DIGEST " + core_impl::quote(boost::filesystem::path(c.name));
    SCOPED_TRACE(quoted);
    const std::string bytes = noise(30000, seed++);
    const boost::filesystem::path full = write(c.name, bytes);
    const file_record record = disk_record(c.name);
    add_local(c.name, record);
    const std::string key = request(c.name, record);
    // One handler at a time up to the computation's start: the next read of
    // the record that follows links is the one after the computation.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto computing = [&] { return core->shadows->get<shadow_by_holder>().count(key) != 0; };
    while (std::chrono::steady_clock::now() < until && !computing()) {
      io.restart();
      io.poll_one();
    }
    ASSERT_TRUE(computing());
    gate.arm(full, false, true);
    ASSERT_TRUE(run_until([&] { return gate.entered(); }));
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      c.arrange(*core, key, full);
    }
    take_log();
    gate.open();
    while (std::chrono::steady_clock::now() < until && core->find_task(key) && !c.stored) {
      io.restart();
      io.poll_one();
    }
    if (c.stored) ASSERT_TRUE(run_until([&] { return !core->find_task(key) && core->async_set.empty(); }));
    const std::string text = take_log();
    if (*c.line) EXPECT_TRUE(contains(text, quoted + c.line)) << text;
    if (!c.stored) {
      EXPECT_FALSE(contains(text, quoted + " OK\n")) << text;
      EXPECT_TRUE(entry(c.name)->second.local_sha256().is_zero());
    } else {
      EXPECT_TRUE(entry(c.name)->second.local_sha256() == sha256_hash(bytes));
    }
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->cancel_tasks(false);
    }
    ASSERT_TRUE(run_until([&] { return core->async_set.empty(); }));
  }
}

}  // namespace sarvel::core::detail
