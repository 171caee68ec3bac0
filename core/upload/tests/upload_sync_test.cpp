// The start step over real files and the emulator: the checks that end an
// upload before any request, and the road from the index's upload action to
// the cloud's copy of the file.
#include "core/upload/tests/upload_sync_fixture.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/record_read_gate.hpp"
#include "core/upload/upload_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace sarvel::core::detail {

TEST_F(upload_sync_fixture, checks_end_the_upload_before_any_request) {
  const struct {
    const char* name;
    std::function<void(core_impl&, const std::wstring&)> arrange;
    const char* line;  // empty: no line
    std::int32_t sync_error;
    bool delta = false;  // the task replaces the cloud version "abc"
  } cases[] = {
      {"excluded",
       [](core_impl& f, const std::wstring&) {
         f.settings = boost::make_shared<sync_settings>();
         f.settings->turn_on_url("", boost::filesystem::path(), md5_hash());
         f.settings->turn_off_url("excluded.bin", f.local_path(L"excluded.bin"), md5_hash());
       },
       "\"excluded.bin\" upload skipped due to exclusion\n", 0},
      {"cloud file appeared",
       [](core_impl& f, const std::wstring& name) {
         const auto entry = f.trinity_index->store.find(boost::filesystem::path(name));
         trinity_item::remote_item cloud(md5_of_data("k", 1), "", 1, 0, "2", 3,
                                         digests_ptr(content_digests{md5_of_data("abc", 3), sha256_hash("abc")}));
         entry->second.remote.assign(cloud);
       },
       "PUT \"cloud file appeared.bin\" precondition is not met\n", 0},
      {"cloud file replaced",
       [](core_impl& f, const std::wstring& name) {
         const auto entry = f.trinity_index->store.find(boost::filesystem::path(name));
         trinity_item::remote_item cloud(md5_of_data("k", 1), "", 1, 0, "3", 3,
                                         digests_ptr(content_digests{md5_of_data("abd", 3), sha256_hash("abd")}));
         entry->second.remote.assign(cloud);
       },
       "PUT \"cloud file replaced.bin\" precondition is not met\n", 0, true},
      {"ro/inside",
       [](core_impl& f, const std::wstring&) {
         // A read-only shared folder above the file.
         const auto entry = f.trinity_index->store.find(boost::filesystem::path(L"ro"));
         entry->second.remote.assign(trinity_item::remote_item(md5_of_data("ro", 2), "", 2, 0x20 | 0x40, "1"));
       },
       "PUT \"ro/inside.bin\" parent read-only\n", 5},
      {"changed",
       [](core_impl& f, const std::wstring& name) {
         std::ofstream((f.sync_folder / name).string(), std::ios::binary | std::ios::app) << "more";
       },
       "PUT \"changed.bin\" status changed\n", 0},
      {"gone",
       [](core_impl& f, const std::wstring& name) { boost::filesystem::remove(f.sync_folder / name); },
       "PUT \"gone.bin\" status", 0},
      {"quota",
       [](core_impl& f, const std::wstring&) { f.quota_queue.file(L"other.bin", 4000); },
       "", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + ".bin").wstring();
    const std::string bytes = upload_test_noise(4000, 7);
    index_file(name, bytes);
    upload_delta_base base;
    if (c.delta) {
      base.sha256 = sha256_hash("abc");
      base.md5 = md5_of_data("abc", 3);
      base.size = 3;
      base.is_set = true;
    }
    const std::string key = queue_upload(name, bytes, base);
    c.arrange(*core, name);
    emulator.clear_requests();
    take_log();
    EXPECT_TRUE(run_until_gone(key));
    const std::string text = take_log();
    if (*c.line) EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_FALSE(upload_success_logged(text)) << text;
    EXPECT_TRUE(emulator.requests_seen().empty());
    EXPECT_FALSE(emulator.tree().content(boost::filesystem::path(name).generic_string()));
    EXPECT_EQ(sync_error_at(name), c.sync_error);
    core->settings.reset();
    core->quota_queue.clear();
  }
}

TEST_F(upload_sync_fixture, quota_refuses_sizes_from_the_smallest_refused_up) {
  core->quota_queue.file(L"big.bin", 5000);
  const struct {
    const wchar_t* name;
    std::size_t size;
    bool sent;
  } cases[] = {{L"below.bin", 4999, true}, {L"equal.bin", 5000, false}, {L"empty.bin", 0, true}};
  for (const auto& c : cases) {
    const std::string bytes = upload_test_noise(c.size, 9);
    index_file(c.name, bytes);
    emulator.clear_requests();
    const std::string key = queue_upload(c.name, bytes);
    EXPECT_TRUE(run_until_gone(key));
    const auto cloud = emulator.tree().content(boost::filesystem::path(c.name).generic_string());
    EXPECT_EQ(bool(cloud), c.sent) << boost::filesystem::path(c.name).string();
    if (cloud) EXPECT_EQ(*cloud, bytes);
    EXPECT_EQ(core->quota_queue.count(c.name), c.sent ? 0u : 1u);
  }
}

TEST_F(upload_sync_fixture, marker_sends_the_head_probe_first) {
  const std::string bytes = upload_test_noise(20000, 11);
  index_file(L"resumed.bin", bytes);
  boost::filesystem::ofstream(core->upload_marker_path(sha256_hash(bytes))).flush();
  const std::string key = queue_upload(L"resumed.bin", bytes);
  EXPECT_TRUE(run_until_gone(key));
  const auto seen = emulator.requests_seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen.back().method, "PUT");
  ASSERT_TRUE(emulator.tree().content("resumed.bin"));
  EXPECT_EQ(*emulator.tree().content("resumed.bin"), bytes);
}

TEST_F(upload_sync_fixture, upload_action_brings_the_local_tree_to_the_cloud) {
  const std::map<std::wstring, std::string> files = {
      {L"one.bin", upload_test_noise(300000, 1)}, {L"two.txt", "short text"}, {L"empty.txt", ""}};
  for (const auto& f : files) index_file(f.first, f.second);
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    for (const auto& f : files) core->on_upload_action(core->trinity_index->store.find(boost::filesystem::path(f.first)));
  }
  // Each success leaves its pending task for the cloud to confirm; the uploads are gone.
  auto uploads_left = [&] {
    for (const auto& f : files)
      if (!core->find_task_key(boost::filesystem::path(f.first), core_impl::upload_task::kind_tag()).empty()) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && uploads_left()) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(uploads_left());
  const std::string text = take_log();
  for (const auto& f : files) {
    const std::string name = boost::filesystem::path(f.first).generic_string();
    const auto cloud = emulator.tree().content(name);
    ASSERT_TRUE(cloud) << name << "\n" << text;
    std::ifstream in((core->sync_folder / f.first).string(), std::ios::binary);
    const std::string local((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*cloud, local) << name;
    EXPECT_NE(text.find("PUT \"" + name + "\" OK\n"), std::string::npos) << text;
  }
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

TEST_F(upload_sync_fixture, offline_upload_waits_for_the_network) {
  const std::string bytes = upload_test_noise(3000, 13);
  index_file(L"offline.bin", bytes);
  core->network_enabled = false;
  const std::string key = queue_upload(L"offline.bin", bytes);
  for (int i = 0; i < 40; ++i) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  const auto t = core->find_upload_task(key);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->is_running());
  EXPECT_TRUE(core->has_dependencies(key)) << "it waits for the fallback task";
  EXPECT_EQ(t->attempts(), 0u);
  EXPECT_TRUE(emulator.requests_seen().empty());
  EXPECT_FALSE(emulator.tree().content("offline.bin"));
}

TEST_F(upload_sync_fixture, earlier_request_of_other_content_is_settled_first) {
  const struct {
    const wchar_t* name;
    std::string pending_content;  // the last content identity an earlier request left
    bool waits;
  } cases[] = {{L"other.bin", "older content", true}, {L"same.bin", "", false}};
  for (const auto& c : cases) {
    const std::string bytes = upload_test_noise(3000, 17);
    index_file(c.name, bytes);
    const boost::filesystem::path path(c.name);
    core->trinity_index->store.find(path)->second.add_pending(
        pending_entry::content(sha256_hash(c.pending_content.empty() ? bytes : c.pending_content)));
    const std::string pending = core->queue_task(boost::make_shared<core_impl::pending_task>(
        recording_start(), core_impl::make_task_key(core_impl::pending_task::kind_tag(), path), path));
    emulator.clear_requests();
    const std::string key = queue_upload(c.name, bytes);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && core->find_task(key) && !core->dependency_exists(key, pending)) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(core->dependency_exists(key, pending), c.waits) << path.string();
    EXPECT_EQ(bool(emulator.tree().content(path.generic_string())), !c.waits) << path.string();
    if (c.waits) EXPECT_TRUE(emulator.requests_seen().empty());
  }
}

TEST_F(upload_sync_fixture, name_without_a_cloud_form_is_refused) {
  // A lone surrogate has no UTF-8 form.
  const std::wstring name = std::wstring(L"bad") + wchar_t(0xD800) + L".bin";
  const std::string bytes = upload_test_noise(2000, 19);
  index_file(name, bytes);
  if (!boost::filesystem::exists(core->sync_folder / name)) {
    // Windows keeps such names; Wine's Unix file names cannot hold them, so the file is never made.
    ASSERT_TRUE(sarvel::test::running_under_wine());
    GTEST_SKIP() << "Wine cannot create a file whose name holds a lone surrogate";
  }
  const std::string key = queue_upload(name, bytes);
  EXPECT_TRUE(run_until_gone(key));
  const std::string text = take_log();
  EXPECT_NE(text.find("\" invalid UNICODE code point\n"), std::string::npos) << text;
  EXPECT_EQ(sync_error_at(name), 4);
  EXPECT_TRUE(emulator.requests_seen().empty());
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

// The start step's file calls run on the pool; what happened to the task or
// the index meanwhile decides, when the core takes the mutex again, as the
// step would have decided it then.
TEST_F(upload_sync_fixture, changes_while_the_start_step_reads_on_the_pool) {
  const struct {
    const char* name;
    std::function<void(const std::string&, const std::wstring&, const std::string&)> arrange;
    const char* line;  // empty: no line
    bool stored;       // a later task of the key still uploads the file
  } cases[] = {
      {"cancelled",
       [this](const std::string& key, const std::wstring&, const std::string&) {
         core->end_task(key, 2);
       },
       "", false},
      {"excluded meanwhile",
       [this](const std::string&, const std::wstring&, const std::string&) {
         core->settings = boost::make_shared<sync_settings>();
         core->settings->turn_on_url("", boost::filesystem::path(), md5_hash());
         core->settings->turn_off_url("excluded meanwhile.bin", core->local_path(L"excluded meanwhile.bin"),
                                      md5_hash());
       },
       "\"excluded meanwhile.bin\" upload skipped due to exclusion\n", false},
      {"cloud file appeared meanwhile",
       [this](const std::string&, const std::wstring& name, const std::string&) {
         const auto entry = core->trinity_index->store.find(boost::filesystem::path(name));
         entry->second.remote.assign(trinity_item::remote_item(
             md5_of_data("k", 1), "", 1, 0, "2", 3,
             digests_ptr(content_digests{md5_of_data("abc", 3), sha256_hash("abc")})));
       },
       "PUT \"cloud file appeared meanwhile.bin\" precondition is not met\n", false},
      {"dropped and filed again",
       [this](const std::string&, const std::wstring& name, const std::string& bytes) {
         core->cancel_tasks(false);
         queue_upload(name, bytes);
       },
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + ".bin").wstring();
    const std::string bytes = upload_test_noise(4000, 23);
    index_file(name, bytes);
    emulator.clear_requests();
    const std::string key = queue_upload(name, bytes);
    // Up to the start step: its pool call is out, its completion not yet run.
    ASSERT_TRUE(poll_until_running(key));
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      c.arrange(key, name, bytes);
    }
    take_log();
    EXPECT_TRUE(run_until_gone(key));
    const std::string text = take_log();
    if (*c.line) EXPECT_NE(text.find(c.line), std::string::npos) << text;
    const auto cloud = emulator.tree().content(boost::filesystem::path(name).generic_string());
    EXPECT_EQ(bool(cloud), c.stored) << text;
    if (cloud) EXPECT_EQ(*cloud, bytes);
    std::size_t puts = 0;
    for (const auto& seen : emulator.requests_seen()) puts += seen.method == "PUT";
    EXPECT_EQ(puts, c.stored ? 1u : 0u) << text;
    if (!c.stored) {
      // The shadow made ahead for the PUT head is held by nobody: it waits for its release timer.
      const file_record record(core->sync_folder / name, false);
      const auto& by_identity = core->shadows->get<shadow_by_identity>();
      const auto entry = by_identity.find(record.id);
      ASSERT_NE(entry, by_identity.end());
      EXPECT_TRUE(entry->holder_key.empty());
      EXPECT_TRUE(entry->release_timer);
      EXPECT_TRUE(boost::filesystem::exists(core->tmp_path(core_impl::shadow_name(record.id))));
    }
    core->settings.reset();
  }
}

// The answer to the head has the file's record read afresh on the pool, and
// the body's file opened there; a task cancelled, a file changed or a run
// ending while that read runs gets no body.
TEST_F(upload_sync_fixture, changes_while_the_answer_to_the_head_is_checked_on_the_pool) {
  const struct {
    const char* name;
    bool cancel;
    bool change;
    bool stop;
    const char* line;  // empty: no line
    bool stored;
  } cases[] = {
      {"left alone", false, false, false, "", true},
      {"cancelled", true, false, false, " response cancelled\n", false},
      {"changed", false, true, false, " response status changed\n", false},
      {"stopping", false, false, true, " response cancelled\n", false},
  };
  record_read_gate gate(*core);
  unsigned seed = 29;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + " head.bin").wstring();
    const std::string cloud_path = boost::filesystem::path(name).generic_string();
    const boost::filesystem::path full = core->sync_folder / name;
    const std::string bytes = upload_test_noise(4000, seed++);
    index_file(name, bytes);
    emulator.clear_requests();
    const std::string key = queue_upload(name, bytes);
    // One handler at a time up to the head's send: the answer's read is the next one of the file.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const pending_entry content = pending_entry::content(sha256_hash(bytes));
    while (std::chrono::steady_clock::now() < until &&
           !core->trinity_index->has_pending_key(boost::filesystem::path(name), content)) {
      io.restart();
      io.poll_one();
    }
    ASSERT_TRUE(core->trinity_index->has_pending_key(boost::filesystem::path(name), content));
    gate.arm(full);
    while (std::chrono::steady_clock::now() < until && !gate.entered()) {
      io.restart();
      io.poll_one();
    }
    ASSERT_TRUE(gate.entered());
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      if (c.cancel) core->end_task(key, 2);
      if (c.change) std::ofstream(full.string(), std::ios::binary | std::ios::app) << "more";
      if (c.stop) {
        core_impl::lifecycle_step stop;
        stop.kind = 2;
        core->lifecycle.push_back(stop);
      }
    }
    take_log();
    gate.open();
    EXPECT_TRUE(run_until_gone(key));
    const std::string text = take_log();
    if (*c.line) EXPECT_NE(text.find("PUT \"" + cloud_path + "\"" + c.line), std::string::npos) << text;
    EXPECT_EQ(upload_success_logged(text), c.stored) << text;
    const auto cloud = emulator.tree().content(cloud_path);
    EXPECT_EQ(bool(cloud), c.stored) << text;
    if (cloud) EXPECT_EQ(*cloud, bytes);
    for (const auto& seen : emulator.requests_seen())
      if (seen.method == "PUT") EXPECT_EQ(seen.body_size, c.stored ? bytes.size() : 0u) << text;
    EXPECT_EQ(core->async_set.count(key), 0u) << "the step's mark is settled";
    // No shadow is left held by the ended task.
    EXPECT_EQ(core->shadows->get<shadow_by_holder>().count(key), 0u) << text;
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->lifecycle.clear();
  }
}

// The cloud has stored the body when the marker of an interrupted upload goes
// on the pool: a cancel or a stop meanwhile still ends the upload as stored.
TEST_F(upload_sync_fixture, upload_stored_while_its_marker_goes_on_the_pool) {
  const struct {
    const char* name;
    bool stop;  // else cancelled
    const char* ending;  // empty: the task is gone before the ending
  } cases[] = {
      {"cancelled", false, " : finished and removed\n"},
      {"stopped", true, ""},
  };
  unsigned seed = 41;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + " stored.bin").wstring();
    const std::string cloud_path = boost::filesystem::path(name).generic_string();
    const std::string bytes = upload_test_noise(4000, seed++);
    index_file(name, bytes);
    const boost::filesystem::path marker = core->upload_marker_path(sha256_hash(bytes));
    const std::string key = queue_upload(name, bytes);
    // One handler at a time up to the final answer, which releases the task's
    // progress and sends the marker's removal to the pool.
    bool marked = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto answered = [&] {
      const auto task = core->find_upload_task(key);
      return !task || !task->registered();
    };
    while (std::chrono::steady_clock::now() < until && !answered()) {
      io.restart();
      io.poll_one();
      marked = marked || core_impl::upload_marker_exists(marker);
    }
    ASSERT_TRUE(marked) << "the body made the marker";
    ASSERT_TRUE(core->find_task(key)) << "the step's completion has not run yet";
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      if (c.stop)
        core->cancel_tasks(false);
      else
        core->end_task(key, 2);
    }
    take_log();
    // A stop drops the task at once; its step's completion settles the mark.
    while (std::chrono::steady_clock::now() < until && (core->find_task(key) || core->async_set.count(key))) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    const std::string text = take_log();
    EXPECT_FALSE(core->find_task(key)) << text;
    EXPECT_TRUE(upload_success_logged(text)) << text;
    if (*c.ending) EXPECT_NE(text.find(c.ending), std::string::npos) << text;
    EXPECT_FALSE(core_impl::upload_marker_exists(marker)) << text;
    const auto cloud = emulator.tree().content(cloud_path);
    ASSERT_TRUE(cloud) << text;
    EXPECT_EQ(*cloud, bytes);
    EXPECT_EQ(core->async_set.count(key), 0u) << "the step's mark is settled";
  }
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

// The start step reads the content's digest from the bank along with its file
// calls. A task dropped meanwhile and filed again for other bytes must go out
// with the digest of its own content, whose blocks the body is checked against;
// a content the bank does not hold still waits for its digest task.
TEST_F(upload_sync_fixture, the_digest_read_with_the_start_step_serves_only_its_own_task) {
  const struct {
    const char* name;
    bool refiled;       // dropped and filed again for other bytes while the start step reads
    bool digest_known;  // the bank holds the digest of what goes up
  } cases[] = {
      {"same task", false, true},
      {"filed again for other bytes", true, true},
      {"digest not in the bank", false, false},
  };
  unsigned seed = 31;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + ".bin").wstring();
    // Contents of their own: one the cloud already holds would be linked, not sent.
    const std::string first = upload_test_noise(20000, seed++);
    const std::string second = upload_test_noise(24000, seed++);
    // The bank always holds the other content's digest, so that it is open.
    index_file(name, c.digest_known ? first : upload_test_noise(100, seed++));
    if (!c.digest_known) {
      boost::filesystem::ofstream(core->sync_folder / name, std::ios::binary | std::ios::trunc) << first;
      trinity_item::local_item local;
      local.record = file_record(core->sync_folder / name, false);
      local.digests = digests_ptr(content_digests{md5_of_data(first.data(), first.size()), sha256_hash(first)});
      core->trinity_index->store.find(boost::filesystem::path(name))->second.local.assign(local);
    }
    emulator.clear_requests();
    const std::string key = queue_upload(name, first);
    // The digest task hands its digest to the waiting upload, as the digest subsystem does.
    std::vector<std::string> digests_asked;
    core->start_digest = [this, key, first, &digests_asked](const std::string& digest_key) {
      digests_asked.push_back(digest_key);
      if (const auto upload = core->find_upload_task(key)) upload->set_digest(test::build(first));
      core->end_task(digest_key, 0);
    };
    ASSERT_TRUE(poll_until_running(key));
    const std::string& sent = c.refiled ? second : first;
    if (c.refiled) {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->cancel_tasks(false);
      index_file(name, second);
      queue_upload(name, second);
    }
    const bool gone = run_until_gone(key);
    const std::string text = take_log();
    std::size_t puts = 0;
    for (const auto& seen : emulator.requests_seen()) puts += seen.method == "PUT";
    const auto cloud = emulator.tree().content(boost::filesystem::path(name).generic_string());
    if (c.digest_known) {
      EXPECT_TRUE(gone) << text;
      ASSERT_TRUE(cloud) << text;
      EXPECT_TRUE(*cloud == sent) << text;
      EXPECT_EQ(puts, 1u) << text;
      EXPECT_TRUE(digests_asked.empty()) << text;
      EXPECT_EQ(text.find("digest read"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(gone) << text;
      ASSERT_TRUE(cloud) << text;
      EXPECT_TRUE(*cloud == first) << text;
      EXPECT_EQ(puts, 1u) << "one request, once the digest is at hand\n" << text;
      EXPECT_EQ(digests_asked.size(), 1u) << text;
      EXPECT_NE(text.find("PUT \"digest not in the bank.bin\" digest read error"), std::string::npos) << text;
    }
    core->cancel_tasks(false);
  }
}

}  // namespace sarvel::core::detail
