// What a start takes, a reset and a stop give back, the facade's index hooks,
// the tree hash following the index, and the status snapshot of running
// tasks, on a started engine whose requests go to the emulator.
#include "core/engine/engine_run_hooks.hpp"
#include "core/engine/sync_status.hpp"
#include "core/engine/tests/emulated_engine_fixture.hpp"

#include "core/digest/file_tree_hash.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/index_stream.hpp"

#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>

namespace sarvel::core::detail {
namespace {

class engine_run_state_test : public emulated_engine_fixture {
protected:
  engine_run_state_test() {
    engine = make_emulated_engine();
  }
  void start_and_sync() {
    engine->post_start_at(root);
    engine->enable_sync();
    ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  }
  template <typename F>
  auto under_lock(F step) {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    return step();
  }
  // The index takes a local change of one path (the watcher may or may not have seen it yet).
  void tell_index(const std::wstring& path) {
    under_lock([&] {
      engine->request_local_status(path, true, false, false, false, true);
      return 0;
    });
  }

  boost::shared_ptr<core_impl> engine;
};

TEST_F(engine_run_state_test, a_start_keeps_the_request_entry_and_a_stop_gives_back_what_the_run_held) {
  engine->post_start_at(root);
  const auto kept = under_lock([&] { return engine->request_entry; });
  ASSERT_TRUE(kept) << "the start took the client's request entry";
  EXPECT_TRUE(kept->run);
  EXPECT_EQ(engine->http_client_value, kept->client);

  engine->enable_sync();
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  EXPECT_EQ(root, engine->disk_space->path()) << "the run start watches the sync folder's volume";

  under_lock([&] {
    // What a run leaves behind: a held tree hash, progress of a transfer still registered.
    engine->tree_hash.reset(new file_tree_hash);
    engine->tree_hash_loaded = true;
    const auto handle = engine->upload_progress->add(5, 10);
    engine->upload_progress->set_with_key(handle, "an upload", 6, 9);
    engine->download_progress->add(1, 2);
    engine->digest_progress->add(3, 4);
    return 0;
  });
  engine->request_stop();
  under_lock([&] {
    EXPECT_TRUE(engine->disk_space->path().empty()) << "the reset clears the watched path";
    EXPECT_FALSE(engine->tree_hash) << "the next start reads the tree tag again";
    EXPECT_FALSE(engine->tree_hash_loaded);
    EXPECT_FALSE(engine->sync_root_normal_form);
    const struct {
      const char* name;
      const core_impl::progress_totals& totals;
    } groups[] = {{"uploads", *engine->upload_progress},
                  {"downloads", *engine->download_progress},
                  {"hashing", *engine->digest_progress}};
    for (const auto& g : groups) {
      SCOPED_TRACE(g.name);
      std::uint64_t done = 1, remaining = 1;
      std::size_t count = 0;
      std::vector<std::string> keys;
      g.totals.snapshot(done, remaining, count, keys);
      EXPECT_EQ(0u, done);
      EXPECT_EQ(0u, remaining);
      EXPECT_TRUE(keys.empty());
    }
    // A transfer still registered reports again from zero: the sums never go below it.
    std::uint64_t done = 0, remaining = 0;
    std::size_t count = 0;
    std::vector<std::string> keys;
    engine->upload_progress->set(1, 2, 3);
    engine->upload_progress->snapshot(done, remaining, count, keys);
    EXPECT_EQ(2u, done);
    EXPECT_EQ(3u, remaining);
    engine->upload_progress->remove(1);
    engine->upload_progress->snapshot(done, remaining, count, keys);
    EXPECT_EQ(0u, done);
    EXPECT_EQ(0u, remaining);
    return 0;
  });

  // A second start takes the entry afresh.
  engine->credentials = "the-token";
  engine->post_start_at(root);
  EXPECT_NE(kept, under_lock([&] { return engine->request_entry; }));
  engine->request_stop();
}

TEST_F(engine_run_state_test, syncing_started_from_paused_forgets_the_refused_answers) {
  engine->post_start_at(root);
  under_lock([&] {
    const auto at = engine->now();
    engine->unauthorized_times.assign(2, at);
    engine->payment_required_times.assign(1, at);
    engine->service_unavailable_times.assign(3, at);
    return 0;
  });
  engine->enable_sync();
  under_lock([&] {
    EXPECT_TRUE(engine->unauthorized_times.empty());
    EXPECT_TRUE(engine->payment_required_times.empty());
    EXPECT_TRUE(engine->service_unavailable_times.empty());
    return 0;
  });
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  engine->request_stop();
}

TEST_F(engine_run_state_test, the_index_request_asks_the_facade_requester_and_tells_its_listener) {
  const struct {
    const char* name;
    bool rest_diffs;
    bool requester;
  } rows[] = {
      {"REST diffs through the requester", true, true},
      {"REST diffs without a requester", true, false},
      {"WebDAV index heard by the listener", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const boost::filesystem::path sync_root = folder.path() / utf8_to_wide(r.name);
    boost::filesystem::create_directories(sync_root);
    auto e = make_emulated_engine();
    e->set_rest_switches(r.rest_diffs, false);
    struct heard_values {
      boost::mutex guard;
      std::vector<std::int64_t> asked;
      std::vector<std::string> revisions;
    };
    const auto heard = std::make_shared<heard_values>();
    if (r.requester)
      e->set_index_requester([heard](std::int64_t number) {
        boost::mutex::scoped_lock lock(heard->guard);
        heard->asked.push_back(number);
      });
    e->set_index_listener([heard](const std::string& revision) {
      boost::mutex::scoped_lock lock(heard->guard);
      heard->revisions.push_back(revision);
    });
    e->post_start_at(sync_root);
    e->enable_sync();
    if (r.rest_diffs && r.requester) {
      EXPECT_TRUE(wait_until([&] {
        boost::mutex::scoped_lock lock(heard->guard);
        return !heard->asked.empty();
      })) << read_log(sync_root);
      boost::mutex::scoped_lock lock(heard->guard);
      EXPECT_EQ(0, heard->asked.front()) << "no revision known yet: the whole tree";
      EXPECT_EQ(std::string::npos, read_log(sync_root).find("Index GET empty requester"));
    } else if (r.rest_diffs) {
      EXPECT_TRUE(wait_for_log(sync_root, " Index GET empty requester\n")) << read_log(sync_root);
    } else {
      EXPECT_TRUE(wait_until([&] {
        boost::mutex::scoped_lock lock(heard->guard);
        return !heard->revisions.empty();
      })) << read_log(sync_root);
      boost::mutex::scoped_lock lock(heard->guard);
      EXPECT_FALSE(heard->revisions.front().empty()) << "the received revision";
    }
    e->request_stop();
  }
}

TEST_F(engine_run_state_test, the_index_handlers_hear_moves_and_diff_changes_off_the_engine_lock) {
  start_and_sync();
  struct heard_values {
    boost::mutex guard;
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::string> changes;
    bool under_engine_lock = false;
  };
  const auto heard = std::make_shared<heard_values>();
  const boost::weak_ptr<core_impl> weak = engine;
  // The engine's own threads run its steps under its lock; the facade must not be called there.
  const auto engine_locked = [weak] {
    const auto e = weak.lock();
    const thread_pool current = thread_pool::current();
    return e && current && current == e->worker_pool;
  };
  core_impl::index_handlers handlers;
  handlers.cloud_moved = [heard, engine_locked](const std::string& from, const std::string& to) {
    const bool held = engine_locked();
    boost::mutex::scoped_lock lock(heard->guard);
    heard->moves.emplace_back(from, to);
    heard->under_engine_lock = heard->under_engine_lock || held;
  };
  handlers.item_changed = [heard](const std::string& path) {
    boost::mutex::scoped_lock lock(heard->guard);
    heard->changes.push_back(path);
  };
  engine->set_index_handlers(handlers);
  under_lock([&] {
    // A diff of two changes; a whole-index listing is no change of a diff.
    index_entry_queue diff;
    diff.add_removal("gone.txt", "11");
    trinity_item::remote_item item;
    diff.add_item("new.txt", item);
    engine->feed_index_entries(diff, "11");
    index_entry_queue whole;
    whole.ensure_listing("", "12");
    engine->feed_index_entries(whole, "12");
    engine->follow_cloud_move("a/old.txt", "a/new.txt", md5_hash());
    return 0;
  });
  ASSERT_TRUE(wait_until([&] {
    boost::mutex::scoped_lock lock(heard->guard);
    return heard->changes.size() >= 2 && !heard->moves.empty();
  }));
  boost::mutex::scoped_lock lock(heard->guard);
  EXPECT_EQ((std::vector<std::string>{"gone.txt", "new.txt"}), heard->changes);
  ASSERT_EQ(1u, heard->moves.size());
  EXPECT_EQ("a/old.txt", heard->moves[0].first);
  EXPECT_EQ("a/new.txt", heard->moves[0].second);
  EXPECT_FALSE(heard->under_engine_lock) << "the facade hears on the event thread";
}

TEST_F(engine_run_state_test, the_held_tree_hash_follows_files_the_index_adds_and_removes) {
  start_and_sync();
  folder.write_file(L"root\\before.txt", "before");
  tell_index(L"before.txt");
  ASSERT_TRUE(wait_until([&] {
    return under_lock([&] { return engine->trinity_index->store.find(L"before.txt") != engine->trinity_index->store.end(); });
  })) << read_log(root);
  // The hash of the tree as it is now.
  under_lock([&] {
    engine->tree_hash_activity(true);
    return 0;
  });
  ASSERT_TRUE(wait_until([&] {
    return under_lock([&] {
      return engine->tree_hash && !engine->async_set.count("activity-create-tree-hash") &&
             !engine->async_set.count("activity-read-tree-hash");
    });
  }, std::chrono::seconds(60))) << read_log(root);
  const file_tree_hash created = under_lock([&] { return *engine->tree_hash; });

  folder.write_file(L"root\\added.txt", "added content");
  boost::system::error_code error;
  const file_record on_disk(error, root / L"added.txt", false);
  ASSERT_FALSE(error);
  file_tree_hash expected = created;
  expected.add_file(L"added.txt", on_disk);
  tell_index(L"added.txt");
  EXPECT_TRUE(wait_until([&] {
    return under_lock([&] { return !engine->tree_hash->content_differs(expected); });
  })) << "the new file is in the held hash\n"
      << read_log(root);

  boost::filesystem::remove(root / L"added.txt");
  tell_index(L"added.txt");
  EXPECT_TRUE(wait_until([&] {
    return under_lock([&] { return !engine->tree_hash->content_differs(created); });
  })) << "the removed file has left it\n"
      << read_log(root);
  engine->request_stop();
}

TEST_F(engine_run_state_test, the_status_snapshot_shows_a_running_digest_under_its_path) {
  start_and_sync();
  folder.write_file(L"root\\big.bin", std::string(96 << 20, 'b'));
  tell_index(L"big.bin");
  ASSERT_TRUE(wait_until([&] {
    return under_lock([&] { return engine->trinity_index->store.find(L"big.bin") != engine->trinity_index->store.end(); });
  })) << read_log(root);
  std::string key;
  under_lock([&] {
    boost::system::error_code error;
    key = engine->request_digest(L"big.bin", file_record(error, root / L"big.bin", false), boost::posix_time::seconds(0));
    return 0;
  });
  ASSERT_FALSE(key.empty());
  // The hashing group shows the task's progress while it reads.
  boost::shared_ptr<core_impl::sync_status> seen;
  ASSERT_TRUE(wait_until([&] {
    const auto status = engine->sync_status_snapshot();
    const auto found = status->hashing.tasks.find(L"big.bin");
    if (found == status->hashing.tasks.end() || found->second.done == 0) return false;
    seen = status;
    return true;
  })) << read_log(root);
  const auto& entry = seen->hashing.tasks.at(L"big.bin");
  EXPECT_EQ(std::uint64_t(96 << 20), entry.done + entry.remaining);
  EXPECT_EQ(0, entry.elapsed_ms) << "hashing has no time";
  EXPECT_EQ(0u, seen->hashing.rate);
  EXPECT_GE(seen->hashing.count, 1);

  // A key whose task has left the container counts in the totals but shows no entry.
  under_lock([&] {
    const auto handle = engine->upload_progress->add(0, 100);
    engine->upload_progress->set_with_key(
        handle, core_impl::make_task_key(core_impl::upload_task::kind_tag(), boost::filesystem::path(L"left.bin")), 1,
        99);
    return 0;
  });
  const auto after = engine->sync_status_snapshot();
  EXPECT_EQ(0u, after->uploads.tasks.count(L"left.bin"));
  EXPECT_GE(after->uploads.done, 1u);
  EXPECT_GE(after->uploads.remaining, 99u);
  EXPECT_TRUE(wait_for_log(root, "DIGEST \"big.bin\" OK\n")) << read_log(root);
  engine->request_stop();
}

TEST_F(engine_run_state_test, a_dequeued_unknown_task_key_is_logged_readably) {
  engine->post_start_at(root);
  const std::string key =
      core_impl::make_task_key(core_impl::download_task::kind_tag(), boost::filesystem::path(L"d\u00e9j\u00e0.txt"));
  under_lock([&] { return engine->end_task(key, 2); });
  ASSERT_TRUE(wait_for_log(root, "Dequeueing unknown \"")) << read_log(root);
  const std::string text = read_log(root);
  const std::size_t at = text.find("Dequeueing unknown \"");
  const std::string line = text.substr(at, text.find('\n', at) - at);
  for (const char c : line)
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "no raw control byte in: " << line;
  EXPECT_NE(std::string::npos, line.find("d\xc3\xa9j\xc3\xa0.txt\"")) << "the path stays as it is: " << line;
  EXPECT_EQ(line, "Dequeueing unknown \"" + core_impl::printable_task_key(key) + "\"");

  const struct {
    std::string key;
    std::string shown;
  } rows[] = {
      {"plain", "plain"},
      {std::string("\x01\x7f", 2) + "a", "\\x01\\x7fa"},
      {std::string("\xff\xc3", 2) + "b", "\\xff\\xc3b"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\0\0", 2), "\\x00\\x00"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.shown, core_impl::printable_task_key(r.key)) << r.shown;
  engine->request_stop();
}

// A stop run on its own thread; a stop that does not come back within a minute fails the test: the
// open steps are named, then ended by hand so that the stop returns and the test goes on.
class watched_stop {
public:
  explicit watched_stop(const boost::shared_ptr<core_impl>& engine)
      : engine_(engine), stopped_(std::async(std::launch::async, [engine] { engine->request_stop(); })) {}
  bool done() { return stopped_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool returned(std::string& open_steps) {
    if (stopped_.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
    {
      boost::recursive_mutex::scoped_lock lock(engine_->mutex);
      std::ostringstream names;
      for (const auto& key : engine_->async_set) names << " \"" << core_impl::printable_task_key(key) << "\"";
      open_steps = names.str();
      const std::multiset<std::string> open = engine_->async_set;
      for (const auto& key : open) engine_->end_async(key);
    }
    stopped_.wait();
    return false;
  }

private:
  boost::shared_ptr<core_impl> engine_;
  std::future<void> stopped_;
};

// The saved-state read of a run without syncing still open when the stop comes (the file is held by
// another program until the stop waits), after a synced run; then a synced run again. Nothing of a run
// may go on after its stop, and every stop returns.
TEST_F(engine_run_state_test, a_state_read_still_open_at_the_stop_ends_with_the_run) {
  const boost::filesystem::path state_file = root / L".sync" / L"abcd" / L"~state2";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool enable = round % 2 == 0;
    engine->credentials = "the-token";
    engine->post_start_at(root);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (enable) {
      engine->enable_sync();
      ASSERT_TRUE(wait_for_log(root, "Syncing enabled\n")) << read_log(root);
    } else {
      held = ::CreateFileW(state_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, held) << ::GetLastError();
      locked(engine, [&] {
        engine->state_read_retries = 100000;
        engine->state_read_retry_pause = boost::posix_time::milliseconds(20);
      });
      const std::size_t retries_before = count_of(read_log(root), ", retrying\n");
      engine->request_userinfo_locked();
      EXPECT_TRUE(wait_until([&] { return count_of(read_log(root), ", retrying\n") > retries_before; }))
          << read_log(root);
    }
    const std::size_t blocking_before = count_of(read_log(root), "Blocking \"read-state\"\n");
    watched_stop stop(engine);
    if (!enable) {
      // The read ends with the run, or (as it did) waits for the file through the stop.
      wait_until([&] { return stop.done() || count_of(read_log(root), "Blocking \"read-state\"\n") > blocking_before; },
                 std::chrono::seconds(60));
      ::CloseHandle(held);
    }
    std::string open_steps;
    ASSERT_TRUE(stop.returned(open_steps)) << "the stop waits on" << open_steps << "\n" << read_log(root);
    EXPECT_TRUE(engine->sync_folder.empty());
  }
  EXPECT_TRUE(wait_until([&] { return count_of(read_log(root), " Stopped") == 4; })) << read_log(root);
  const std::string text = read_log(root);
  EXPECT_EQ(std::string::npos, text.find("Unexpected end_async()")) << text;
  EXPECT_EQ(std::string::npos, text.find("Sync folder \"\"")) << text;
  // Between a stop and the next start nothing is queued.
  for (auto at = text.find(" Stopped"); at != std::string::npos; at = text.find(" Stopped", at + 1)) {
    const std::string after = text.substr(at, text.find("Starting", at) - at);
    EXPECT_EQ(std::string::npos, after.find("Queueing ")) << after;
  }
}

}  // namespace
}  // namespace sarvel::core::detail
