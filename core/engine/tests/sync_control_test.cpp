// Syncing on and off and the network switch on a started engine whose requests go to the emulator.
#include "core/engine/tests/emulated_engine_fixture.hpp"

#include "core/engine/tests/kept_restore_uploads.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace sarvel::core::detail {
namespace {

// Starts an engine without enabling syncing, so that each test makes the switch itself. The
// statuses the engine publishes are collected for comparison.
class sync_control_test : public emulated_engine_fixture {
protected:
  sync_control_test() {
    engine = make_emulated_engine();
    // The callback holds its own shares of the list and its lock instead of the fixture's address.
    // The engine member is declared first and so destroyed last, after the fixture's own pointers
    // to both are gone.
    const auto seen = published;
    const auto guard = published_guard;
    engine->status_callback = [seen, guard](const core_impl::status_record& record) {
      boost::mutex::scoped_lock lock(*guard);
      seen->push_back(record.status);
    };
    engine->post_start_at(root);
  }
  std::vector<std::int32_t> states() {
    boost::mutex::scoped_lock lock(*published_guard);
    return *published;
  }
  static std::size_t count_lines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  std::int32_t internal_state() {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    return engine->internal_state;
  }
  // The target is compared whole, query included, so "/?userinfo=all" does not match a plain "/".
  std::vector<sarvel::test::request_record> requests_to(const std::string& method, const std::string& target) {
    std::vector<sarvel::test::request_record> found;
    for (const auto& r : emulator.requests_seen())
      if (r.method == method && r.target == target) found.push_back(r);
    return found;
  }

  boost::shared_ptr<core_impl> engine;
  const std::shared_ptr<std::vector<std::int32_t>> published = std::make_shared<std::vector<std::int32_t>>();
  const std::shared_ptr<boost::mutex> published_guard = std::make_shared<boost::mutex>();
};

TEST_F(sync_control_test, enabling_indexes_and_ends_idle_and_disabling_publishes_paused) {
  EXPECT_EQ(0, internal_state()) << "a started engine waits for syncing to be enabled";
  engine->enable_sync();
  ASSERT_TRUE(wait_for_log(root, " Syncing enabled\n"));
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  const std::string text = read_log(root);
  // INDEX is published as syncing is switched on, IDLE once the listing and the index are done.
  EXPECT_LT(text.find(" Core INDEX\n"), text.find(" Syncing enabled\n"));
  EXPECT_LT(text.find(" Syncing enabled\n"), text.find(" Core IDLE\n"));
  EXPECT_EQ(1, internal_state());
  EXPECT_EQ(1u, requests_to("GET", "/?userinfo=all").size()) << "the run start asked who the user is";
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    EXPECT_EQ("4711", engine->uid);
  }

  engine->disable_sync();
  ASSERT_TRUE(wait_for_log(root, " Syncing disabled\n"));
  EXPECT_TRUE(engine->syncing_enabled() == false);
  // Any later state change is published as PAUSED while syncing is off.
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    // The value goes two ways: the status callback must last have heard 0, while get_status below
    // must still give 3.
    engine->set_status(3);
  }
  const auto seen = states();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(0, seen.back());
  // Starts at a value that is not expected, so a call that leaves it untouched fails the test. The
  // outputs not wanted are passed as null.
  std::int32_t state = -1;
  engine->get_status(&state, nullptr, nullptr);
  EXPECT_EQ(3, state) << "the engine's own state stays readable";
}

// The updater thread is held inside set_state by the filter, and enable_sync on a second thread
// must not return until the filter lets go.
TEST_F(sync_control_test, enabling_waits_for_an_overlay_update_in_progress) {
  // A watch filter asked under the cache's lock holds an update open until released.
  struct holding_filter : overlay_watch_filter {
    std::atomic<bool> asked{false};
    std::promise<void> entered;
    std::shared_future<void> release;
    bool is_watched(const std::string&, std::int32_t) override {
      // The exchange lets only the first question set the promise, since setting it twice would
      // throw. Once released, the shared future stays ready, so later questions pass straight
      // through.
      if (!asked.exchange(true)) entered.set_value();
      release.wait();
      return false;
    }
  };
  ASSERT_TRUE(engine->overlay_states);
  std::promise<void> released;
  const auto filter = boost::make_shared<holding_filter>();
  filter->release = released.get_future().share();
  std::future<void> entered = filter->entered.get_future();
  engine->overlay_states->set_watch_filter(filter);
  engine->overlay_states->insert_key(1);
  std::thread updater([&] { engine->overlay_states->set_state("held.txt", 2); });
  // The enabler starts only when the update is known to be inside the filter; otherwise enabling
  // could finish first and prove nothing.
  entered.wait();
  std::atomic<bool> enabled{false};
  std::thread enabler([&] {
    engine->enable_sync();
    enabled = true;
  });
  // Gives enabling time to go wrong. An engine that waits properly passes on a slow machine too,
  // because the update stays open until the release below.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(enabled) << "enabling went on while an overlay update was sending";
  // Must come before the joins: both threads are waiting for it, directly or through the update.
  released.set_value();
  updater.join();
  enabler.join();
  EXPECT_TRUE(enabled);
  ASSERT_TRUE(wait_for_log(root, " Syncing enabled\n"));
}

TEST_F(sync_control_test, enabling_writes_the_rules_a_switch_left_for_later) {
  ASSERT_TRUE(engine->settings);
  engine->settings->turn_on_url("kept/here", L"kept\\here", md5_hash());
  // With syncing still off, this save only leaves a pending mark, which the next line confirms.
  engine->settings->save(false, sync_settings::save_callback_type());
  ASSERT_TRUE(engine->settings->has_pending_save());
  engine->enable_sync();
  // The mark must be gone as soon as enable_sync returns, while the file itself may appear later
  // and is polled for.
  EXPECT_FALSE(engine->settings->has_pending_save()) << "the deferred write waits no more";
  EXPECT_TRUE(wait_until([&] { return boost::filesystem::exists(engine->settings->file_name()); }))
      << read_log(root);
}

// Going offline puts a fallback task in front of new work: a listing queued now depends on it and
// stays queued. Going online removes the fallback, which lets the listing run. Both switches also
// reach the restore uploads.
TEST_F(sync_control_test, offline_work_waits_behind_the_fallback_until_the_network_returns) {
  engine->enable_sync();
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  const auto uploader = boost::make_shared<kept_restore_uploads>();
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    // Put in place under the engine's lock, so that the stop and resume calls can be counted.
    engine->restore_uploader_value = uploader;
  }
  engine->set_network_enabled(false);
  ASSERT_TRUE(wait_for_log(root, " Network disabled\n"));
  EXPECT_EQ(1, uploader->stops) << "the restore uploads wait for the network";
  EXPECT_EQ(0, uploader->resumes);
  // Repeats the current state on purpose. The stop count must remain 1 and the log must hold a
  // single "Network disabled" line, both checked at the end.
  engine->set_network_enabled(false);
  std::string key;
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    key = engine->queue_operations_listing();
  }
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(wait_for_log(root, "Queueing <fallback> until network enabled\n")) << read_log(root);
  // Built from the fallback's kind and an empty path, this key finds the task in the engine and
  // names it as the listing's dependency.
  const std::string fallback = core_impl::make_task_key(core_impl::fallback_task::kind_tag(), boost::filesystem::path());
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    EXPECT_TRUE(engine->find_task(fallback));
    EXPECT_TRUE(engine->dependency_exists(key, fallback));
  }
  // Counts every request seen so far, taken while still offline, so that a rise can only come from
  // what was sent afterwards.
  const auto listings_before = emulator.requests_seen().size();
  engine->set_network_enabled(true);
  ASSERT_TRUE(wait_for_log(root, " Network enabled\n"));
  EXPECT_EQ(1, uploader->resumes) << "the restore uploads go on with the network";
  EXPECT_EQ(1, uploader->stops);
  EXPECT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    return !engine->find_task(fallback) && !engine->find_task(key);
  })) << "the fallback was removed and the listing ran";
  EXPECT_GT(emulator.requests_seen().size(), listings_before) << "the listing went out once online";
  const std::string text = read_log(root);
  EXPECT_EQ(1u, [&] {
    std::size_t n = 0;
    for (auto at = text.find(" Network disabled\n"); at != std::string::npos; at = text.find(" Network disabled\n", at + 1))
      ++n;
    return n;
  }()) << "an unchanged network state logs nothing";
}

TEST_F(sync_control_test, enabling_again_resets_saves_and_reads_the_saved_state_whole) {
  engine->enable_sync();
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  // A change the index took shortly before syncing is enabled again.
  folder.write_file(L"root\\late.txt", "late");
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    engine->request_local_status(L"late.txt", true, false, false, false, true);
  }
  // The index must hold the file before syncing is enabled again, or its survival below would say
  // nothing about saving.
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    return engine->trinity_index->store.find(L"late.txt") != engine->trinity_index->store.end();
  })) << read_log(root);
  engine->enable_sync();
  ASSERT_TRUE(wait_until([&] {
    const std::string text = read_log(root);
    // The first and last "Syncing enabled" differ only when there are at least two, and the last
    // IDLE must follow the last of them; the IDLE of the first run is thus not taken for the
    // second.
    return text.find(" Syncing enabled\n") != text.rfind(" Syncing enabled\n") &&
           text.rfind(" Core IDLE\n") > text.rfind(" Syncing enabled\n");
  })) << read_log(root);
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    EXPECT_NE(engine->trinity_index->store.end(), engine->trinity_index->store.find(L"late.txt"));
  }
  // After a restart the saved state is read whole, the change with it.
  engine->request_stop();
  engine->credentials = "the-token";
  engine->post_start_at(root);
  engine->enable_sync();
  // One IDLE comes from each of the two enablings before the stop and the third from the restarted
  // engine, all in the same log.
  ASSERT_TRUE(wait_until([&] { return count_lines(read_log(root), " Core IDLE\n") == 3; })) << read_log(root);
  const std::string text = read_log(root);
  EXPECT_EQ(std::string::npos, text.find("STATE read stream error")) << text;
  // Searched from the last "Starting" on, because a first start has no saved state to find and may
  // say so.
  EXPECT_EQ(std::string::npos, text.find("STATE readFile not found", text.rfind("Starting"))) << text;
  boost::recursive_mutex::scoped_lock lock(engine->mutex);
  EXPECT_NE(engine->trinity_index->store.end(), engine->trinity_index->store.find(L"late.txt"));
}

TEST_F(sync_control_test, the_facade_hears_of_the_loaded_state_and_of_new_events_off_the_engine_threads) {
  // Each record: whether the callback ran on a worker of the engine's pool.
  struct heard {
    boost::mutex guard;
    std::vector<bool> loaded, events;
  };
  const auto seen = std::make_shared<heard>();
  // Held weakly: the engine keeps these callbacks, so a strong pointer inside them would keep it
  // alive in a cycle. The answer is false when the engine is gone or the thread belongs to another
  // pool or none.
  const auto on_pool = [engine = boost::weak_ptr<core_impl>(engine)] {
    auto self = engine.lock();
    return self && thread_pool::current() == self->worker_pool;
  };
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    engine->init_index_hooks([seen, on_pool] {
      boost::mutex::scoped_lock guard(seen->guard);
      seen->loaded.push_back(on_pool());
    });
  }
  engine->set_event_handler([seen, on_pool] {
    boost::mutex::scoped_lock guard(seen->guard);
    seen->events.push_back(on_pool());
  });
  folder.write_file(L"root\\local.txt", "local");
  engine->enable_sync();
  ASSERT_TRUE(wait_until([&] {
    boost::mutex::scoped_lock guard(seen->guard);
    return !seen->loaded.empty() && !seen->events.empty();
  })) << read_log(root);
  // Held during the comparisons, as further events may still arrive on other threads.
  boost::mutex::scoped_lock guard(seen->guard);
  // Exactly one call, not on a pool worker: a second call would give two entries, and a call on a
  // worker would give true. Events may come more than once, so just the first is checked.
  EXPECT_EQ(std::vector<bool>{false}, seen->loaded);
  EXPECT_FALSE(seen->events.front());
}

}  // namespace
}  // namespace sarvel::core::detail
