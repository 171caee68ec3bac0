// The network state the detector reports and the facade's minute timer: what
// each report changes, the timer's decisions, the timer on the engine's
// scaled clock, and the network going off and on under a running sync.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/managers/feature_managers.hpp"
#include "core/push/disk_pusher.hpp"
#include "core/state/common_db_impl.hpp"
#include "core/state/sync_settings.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/pointer_cast.hpp>

#include <atomic>
#include <future>

namespace sarvel::core::detail {
namespace {

namespace pt = boost::posix_time;

pt::ptime utc_now() { return pt::microsec_clock::universal_time(); }

class facade_network_test : public facade_fixture {
protected:
  bool engine_network(const boost::shared_ptr<core_application>& facade) {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->network_enabled;
  }

  // Stops within a minute or fails, so that a timer chain that never ends cannot hang the test.
  void stop_within_a_minute(const boost::shared_ptr<core_application>& facade) {
    auto stopped = std::async(std::launch::async, [facade] { return facade->stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(60))) << "the stop hangs";
    EXPECT_EQ(1, stopped.get());
  }
};

// Awaiting the login only the configuration is read again; before the start
// nothing changes; started, only a change acts, and the engine hears every report.
TEST_F(facade_network_test, network_reports) {
  {
    auto waiting = make_facade();
    ClientInfo info = start_values();
    info.token.clear();
    waiting->configure(info);
    const auto database = boost::dynamic_pointer_cast<common_db_impl>(waiting->common_db());
    ASSERT_TRUE(database);
    ASSERT_TRUE(wait_until([&] { return !database->update_cycle_running(); }));
    // A cycle can end before the next line runs: count the cycles' ends.
    const auto cycles = boost::make_shared<std::atomic<int>>(0);
    database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
    waiting->on_network_state(connection_state_param(false, nullptr));
    EXPECT_FALSE(database->update_cycle_running());
    EXPECT_EQ(0, *cycles);
    waiting->on_network_state(connection_state_param(true, nullptr));
    EXPECT_TRUE(wait_until([&] { return *cycles == 1; })) << "the common database is read again";
    EXPECT_FALSE(waiting->network_up);
    waiting->reset();
  }

  auto facade = make_facade();
  facade->previews_timing.walk_period = std::chrono::milliseconds(20);
  facade->configure(start_values());
  ASSERT_TRUE(facade->previews->set_cache_folder(settings));
  // The preview cache's cleaner walks only while the network is up: a file
  // that puts the cache over its limit goes.
  const boost::filesystem::path stale = settings / L"preview_cache" / L"zz" / L"stale";
  const auto put_stale = [&] {
    boost::filesystem::create_directories(stale.parent_path());
    boost::filesystem::ofstream(stale).close();
    boost::filesystem::resize_file(stale, 100000001);
  };
  const auto cleaned = [&] { return wait_until([&] { return !boost::filesystem::exists(stale); }); };
  facade->on_network_state(connection_state_param(true, nullptr));
  EXPECT_FALSE(facade->network_up) << "not started: nothing changes";
  EXPECT_FALSE(facade->pusher);

  facade->start(false, false);
  EXPECT_TRUE(facade->network_up) << "the start applies the detector's state";
  ASSERT_TRUE(facade->pusher);
  put_stale();
  EXPECT_TRUE(cleaned()) << "the preview cache is kept small";
  EXPECT_TRUE(engine_network(facade));
  EXPECT_EQ(1u, recorded_telemetry(facade)->send_now_count());
  EXPECT_TRUE(facade->gallerix_refresh_pending) << "the photo copy is set up again by the timer";
  const auto first_pusher = facade->pusher;

  facade->on_network_state(connection_state_param(true, nullptr));
  EXPECT_EQ(first_pusher, facade->pusher) << "an unchanged state sets up no second channel";
  EXPECT_EQ(1u, recorded_telemetry(facade)->send_now_count());

  facade->on_network_state(connection_state_param(false, nullptr));
  EXPECT_FALSE(facade->network_up);
  EXPECT_FALSE(engine_network(facade));
  put_stale();
  EXPECT_EQ(first_pusher, facade->pusher) << "the channel reconnects by itself";
  facade->on_network_state(connection_state_param(false, nullptr));

  EXPECT_TRUE(boost::filesystem::exists(stale)) << "off-line the preview cache is left alone";
  facade->on_network_state(connection_state_param(true, nullptr));
  EXPECT_TRUE(engine_network(facade));
  EXPECT_TRUE(cleaned()) << "back on-line the cleaner walks again";
  EXPECT_NE(first_pusher, facade->pusher) << "a new channel after the network came back";
  EXPECT_EQ(2u, recorded_telemetry(facade)->send_now_count());
  facade->reset();

  const std::string text = core_log();
  expect_in_order(text, {"NETWORK enabled\n", "NETWORK disabled\n", "NETWORK enabled\n"});
  EXPECT_EQ(2u, count_of(text, "NETWORK enabled"));
  EXPECT_EQ(1u, count_of(text, "NETWORK disabled"));
}

// One tick's decisions, the time points set as if the timer had run for hours.
TEST_F(facade_network_test, check_timer_decisions) {
  auto facade = make_facade();
  facade->configure(start_values());
  facade->start(false, false);
  ASSERT_TRUE(facade->network_up);
  const pt::ptime unset;

  const struct {
    const char* name;
    bool network;
    boost::optional<pt::time_duration> refreshed_ago;  // none: never refreshed
    boost::optional<pt::time_duration> saved_ago;      // none: never saved
    bool refreshed;
    bool saved;
  } cases[] = {
      {"stale view", true, pt::minutes(40), pt::minutes(1), true, false},
      {"fresh view", true, pt::minutes(5), pt::minutes(1), false, false},
      {"just past 31 minutes", true, pt::minutes(31) + pt::seconds(30), pt::minutes(1), true, false},
      {"never refreshed", true, boost::none, pt::minutes(1), false, false},
      {"refreshed in the future", true, pt::minutes(-40), pt::minutes(1), false, false},
      {"network off", false, pt::minutes(40), pt::minutes(1), false, false},
      {"never saved", true, pt::minutes(5), boost::none, false, true},
      {"saved 16 minutes ago", true, pt::minutes(5), pt::minutes(16), false, true},
      {"saved 14 minutes ago", true, pt::minutes(5), pt::minutes(14), false, false},
      {"network off still saves", false, pt::minutes(5), boost::none, false, true},
  };
  // A cloud deletion the service keeps answering 503: it waits for the tick each time.
  emulator.tree().put_file("Kept/p.txt", "x");
  sarvel::test::fault busy;
  busy.kind = sarvel::test::fault::status;
  busy.status_code = 503;
  busy.method = "DELETE";
  busy.times = 0;
  emulator.script_fault("/v1/disk/resources", busy);
  facade->files_actions_manager()->delete_items("Kept/p.txt", {});
  std::size_t attempts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal is counted just before the deletion waits again.
    ASSERT_TRUE(wait_until([&] { return recorded_telemetry(facade)->count_of(5370) == attempts; }));
    facade->network_up = c.network;
    const pt::ptime now = utc_now();
    facade->contents_refreshed_at = c.refreshed_ago ? now - *c.refreshed_ago : unset;
    facade->snapshot_saved_at = c.saved_ago ? now - *c.saved_ago : unset;
    const pt::ptime refreshed_before = facade->contents_refreshed_at;
    const pt::ptime saved_before = facade->snapshot_saved_at;
    facade->check_timer_tick();
    if (c.refreshed) {
      EXPECT_GE(facade->contents_refreshed_at, now);
    } else {
      EXPECT_EQ(refreshed_before, facade->contents_refreshed_at);
    }
    if (c.saved) {
      EXPECT_GE(facade->snapshot_saved_at, now);
    } else {
      EXPECT_EQ(saved_before, facade->snapshot_saved_at);
    }
    // The tick sends the waiting deletion again at once, only while the network is on.
    if (c.network) ++attempts;
    EXPECT_EQ(attempts, count_of(core_log(), "USER: DELETE \"Kept/p.txt\"\n"))
        << "postponed file actions run again only while the network is on";
  }

  // Forced REST diffs never compare the trees; without them, a getter that has no
  // tree yet gives no answer and the comparison is tried again next time.
  facade->diffs_force = true;
  facade->check_timer_tick();
  EXPECT_TRUE(facade->tree_compared_at.is_not_a_date_time());
  EXPECT_EQ(std::string::npos, engine_log().find("Comparing trees"));
  facade->diffs_force = false;
  facade->check_timer_tick();
  EXPECT_TRUE(facade->tree_compared_at.is_not_a_date_time());
  facade->reset();
}

// With the index idle and the REST view at its revision the comparison passes: the
// flag and its marker are set and the engine hears the switches; it runs again
// only after 12 hours.
TEST_F(facade_network_test, tree_comparison_on_the_timer) {
  emulator.tree().put_file("docs/a.txt", "alpha");
  emulator.tree().put_file("b.txt", "beta beta");
  auto facade = make_facade();
  facade->configure(start_values());
  facade->start(true, true);
  ASSERT_TRUE(wait_until([&] { return engine_log().find(" Core IDLE\n") != std::string::npos; },
                         std::chrono::seconds(60)))
      << engine_log();
  facade->refresh_cloud_contents();
  ASSERT_TRUE(wait_until([&] { return !facade->directory_contents_getter()->revision_text().empty(); },
                         std::chrono::seconds(60)))
      << core_log();
  ASSERT_FALSE(facade->index_match);

  ASSERT_TRUE(wait_until([&] {
    facade->check_timer_tick();
    return !facade->tree_compared_at.is_not_a_date_time();
  }, std::chrono::seconds(60))) << engine_log();
  // The engine's log is written out in blocks.
  EXPECT_TRUE(wait_until([&] { return engine_log().find(" OK\n") != std::string::npos; })) << engine_log();
  EXPECT_TRUE(facade->index_match);
  EXPECT_TRUE(boost::filesystem::exists(settings / L"~tree_compare"));

  const pt::ptime at = facade->tree_compared_at;
  facade->check_timer_tick();
  EXPECT_EQ(at, facade->tree_compared_at) << "not again within 12 hours";
  facade->tree_compared_at = utc_now() - pt::hours(12) - pt::minutes(1);
  facade->check_timer_tick();
  EXPECT_GT(facade->tree_compared_at, at);
  EXPECT_TRUE(wait_until([&] { return count_of(engine_log(), " OK\n") == 2; })) << engine_log();
  facade->reset();
}

// The 60-second period and the 15-minute rule follow the engine's test clock: the
// snapshot is saved at the first tick and again a scaled quarter of an hour later;
// the stop ends the chain.
TEST_F(facade_network_test, minute_timer_on_the_engine_clock) {
  auto facade = make_facade();
  facade->configure(start_values());
  facade->engine->test_clock_scale = 0.001;
  facade->start(false, false);
  ASSERT_TRUE(facade->check_timer);
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return !facade->snapshot_saved_at.is_not_a_date_time();
  }, std::chrono::seconds(60))) << "the first tick";
  pt::ptime first;
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    first = facade->snapshot_saved_at;
  }
  EXPECT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return facade->snapshot_saved_at > first;
  }, std::chrono::seconds(60))) << "saved again after a scaled quarter of an hour";
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_GE(facade->snapshot_saved_at - first, pt::milliseconds(900)) << "not at every tick";
  }
  stop_within_a_minute(facade);
  EXPECT_FALSE(facade->check_timer);
  EXPECT_FALSE(facade->io_thread.joinable());
  facade->reset();
}

// The network goes away under a running sync: a local change waits behind the
// fallback and nothing reaches the service until the network is back; then the
// upload arrives.
TEST_F(facade_network_test, network_off_and_on) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  // The user syncs the whole disk; a first run has no selective-sync file to say so.
  facade->engine->settings->turn_on_url("", boost::filesystem::path(), md5_hash());
  facade->start(true, true);
  ASSERT_TRUE(wait_until([&] { return engine_log().find(" Core IDLE\n") != std::string::npos; },
                         std::chrono::seconds(60)))
      << engine_log();

  emulator.set_offline(true);
  facade->connection_detector()->test_connection(3000, nullptr, true);
  ASSERT_TRUE(wait_until([&] { return core_log().find("NETWORK disabled\n") != std::string::npos; })) << core_log();
  ASSERT_TRUE(wait_until([&] { return engine_log().find(" Network disabled\n") != std::string::npos; }))
      << engine_log();

  const std::string bytes = "written while the network was away";
  folder.write_file(L"root \x0436\\offline.txt", bytes);
  ASSERT_TRUE(wait_until([&] {
    return engine_log().find("Queueing <fallback> until network enabled\n") != std::string::npos;
  }, std::chrono::seconds(60))) << engine_log();
  EXPECT_FALSE(emulator.tree().content("offline.txt")) << "nothing reached the service";

  emulator.set_offline(false);
  facade->connection_detector()->test_connection(3000, nullptr, true);
  ASSERT_TRUE(wait_until([&] { return count_of(core_log(), "NETWORK enabled\n") == 2; })) << core_log();
  ASSERT_TRUE(wait_until([&] { return engine_log().find(" Network enabled\n") != std::string::npos; }))
      << engine_log();
  ASSERT_TRUE(wait_until([&] { return engine_log().find("Ending <fallback> : removed\n") != std::string::npos; }))
      << engine_log();
  ASSERT_TRUE(wait_until([&] {
    const auto content = emulator.tree().content("offline.txt");
    return content && *content == bytes;
  }, std::chrono::seconds(60))) << engine_log();
  facade->reset();

  expect_in_order(core_log(), {"NETWORK enabled\n", "NETWORK disabled\n", "NETWORK enabled\n"});
  // The engine ends the fallback as the network comes back, then says so.
  expect_in_order(engine_log(), {" Network disabled\n", "Queueing <fallback> until network enabled\n",
                                 "Ending <fallback> : removed\n", " Network enabled\n"});
}

// The service goes out of reach with no word from the system: the sync's own
// failing request has the detector test, the network goes off instead of the
// change ending in a sync error, the detector keeps testing, and the change goes
// up within seconds of the service's return, not at the error retry minutes later.
TEST_F(facade_network_test, an_unreachable_service_turns_the_network_off_until_it_answers_again) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  facade->engine->settings->turn_on_url("", boost::filesystem::path(), md5_hash());
  facade->start(true, true);
  ASSERT_TRUE(wait_until([&] { return engine_log().find(" Core IDLE\n") != std::string::npos; },
                         std::chrono::seconds(60)))
      << engine_log();
  ASSERT_TRUE(facade->network_up);
  const auto detector = boost::dynamic_pointer_cast<connection_detector_impl>(facade->connection_detector());
  ASSERT_TRUE(detector);

  emulator.set_offline(true);
  const std::string bytes = "written while the service was away";
  folder.write_file(L"root \x0436\\offline-note.txt", bytes);
  ASSERT_TRUE(wait_until([&] { return core_log().find("NETWORK disabled\n") != std::string::npos; },
                         std::chrono::seconds(30)))
      << "the refused requests never turned the network off\n"
      << core_log() << engine_log();
  EXPECT_FALSE(engine_network(facade));
  ASSERT_TRUE(wait_until([&] {
    return engine_log().find("Queueing <fallback> until network enabled\n") != std::string::npos;
  }, std::chrono::seconds(60))) << engine_log();
  EXPECT_TRUE(detector->retry_armed()) << "while off-line the detector tests again by itself";
  EXPECT_EQ(std::string::npos, engine_log().find("Server failure")) << engine_log();
  EXPECT_FALSE(emulator.tree().content("offline-note.txt"));

  emulator.set_offline(false);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] {
    const auto content = emulator.tree().content("offline-note.txt");
    return content && *content == bytes;
  }, std::chrono::seconds(60))) << core_log() << engine_log();
  const auto took = std::chrono::steady_clock::now() - back;
  // The detector's pause after about ten seconds off-line is a few seconds.
  EXPECT_LT(took, std::chrono::seconds(20))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the service came back";
  EXPECT_TRUE(facade->network_up);
  facade->reset();
  expect_in_order(core_log(), {"NETWORK enabled\n", "NETWORK disabled\n", "NETWORK enabled\n"});
}

class facade_network_tasks_test : public started_facade_fixture {};

// The network going away stops the running transfers; the minute timer leaves them
// while it is away; its return starts them again.
TEST_F(facade_network_tasks_test, transfers_follow_the_network) {
  const std::uint32_t id = facade->add_upload_task("Outside", local_file(L"net.txt", "12345"), false, false, false, 0);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(wait_for(id, 2, 1));

  facade->on_network_state(connection_state_param(false, nullptr));
  ASSERT_TRUE(wait_for(id, 7, 2)) << state_of(id);
  EXPECT_EQ(0u, held_uploads->requests.size());
  facade->check_timer_tick();
  settle();
  EXPECT_EQ(7, state_of(id)) << "nothing resumes while the network is away";
  EXPECT_EQ(0u, held_uploads->requests.size());

  handler->clear();
  facade->on_network_state(connection_state_param(true, nullptr));
  EXPECT_TRUE(wait_for(id, 2, 1));
  EXPECT_EQ(1u, held_uploads->requests.size());
}

}  // namespace
}  // namespace sarvel::core::detail
