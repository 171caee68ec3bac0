/*
 * Runs the holder twice over one store file and checks what the second run takes over from the
 * first: unsent parts, the startup answer, and whether the session was ended. Answering reports
 * with 503 keeps parts in the store for the next run. An ended process is imitated by writing back
 * reports copied before stop. The checks go by event type: 4 is a reported event, 6 the
 * unclean-end error, 7 the session's end and 13 the first launch. Saves and requests run on pool
 * threads, so a test waits for their effect before it goes on.
 */
#include "core/util/app_tallyra/host/tests/holder_fixture.hpp"

#include "core/util/app_tallyra/reporter_impl.hpp"
#include "core/util/app_tallyra/storage.hpp"

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class restart : public holder_fixture {
protected:
  // The reports the store holds, parsed by the generated classes.
  std::vector<tmx::ReportMessage> stored_parts() {
    app_tallyra::storage s(store_copy());
    app_tallyra::report_storage::data d;
    s.get_data(d);
    std::vector<tmx::ReportMessage> parts;
    for (const auto& m : d.messages) {
      parts.emplace_back();
      parts.back().ParseFromArray(m->data.data(), static_cast<int>(m->data.size()));
    }
    return parts;
  }
  // Every event type the emulator received, in order.
  std::vector<std::uint32_t> received_types() {
    // The list grows until the emulator is cleared, so a test that wants only the second run's
    // events clears it between the runs.
    std::vector<std::uint32_t> all;
    for (const auto& r : emulator.analytics().reports())
      for (const auto& s : r.body.sessions)
        for (const auto& e : s.events) all.push_back(e.type);
    return all;
  }
  // Forced sends until the type arrived: parts after the first wait for the period.
  bool received(std::uint32_t type, std::size_t times = 1) {
    return test::wait_until(
        [&] {
          // Without a holder this only polls what has already arrived.
          if (holder) holder->send_events();
          const auto all = received_types();
          return static_cast<std::size_t>(std::count(all.begin(), all.end(), type)) >= times;
        },
        std::chrono::seconds(60));
  }
  // A part leaves the store only once a 2xx was handled, so whatever is recorded while reports get
  // 503 is still there for the next run.
  test::fault down() {
    test::fault f;
    f.kind = test::fault::status;
    f.status_code = 503;
    f.method = "POST";
    f.times = 0;
    return f;
  }
};

TEST_F(restart, stop_writes_the_end_and_the_next_run_sends_without_asking_again) {
  auto& h = start();
  ASSERT_TRUE(wait_reports(1));
  // A first part still in the store would be sent again by the second run, and type 13 would then
  // be counted twice at the end.
  ASSERT_TRUE(wait_first_part_released());
  emulator.script_fault("/report", down());
  h.report_event("5038");
  h.stop();
  // Read with no wait after stop: the end event has to be in the file when stop returns.
  auto parts = stored_parts();
  ASSERT_FALSE(parts.empty());
  const auto& last_session = parts.back().sessions(parts.back().sessions_size() - 1);
  EXPECT_EQ(7u, last_session.events(last_session.events_size() - 1).type()) << "written at once by stop";

  emulator.clear_faults();
  advance(3600);
  // The new version makes the runs distinguishable: the 5038 event must still arrive with 3.0.8 in
  // its query.
  values.version_name = "3.0.9";
  // start replaces the fixture's holder and destroys the old one, so h must not be used from here
  // on.
  auto& again = start();
  // Parts after the first wait for the period or a forced send.
  ASSERT_TRUE(test::wait_until([&] {
    again.send_events();
    const auto all = received_types();
    return std::count(all.begin(), all.end(), 7u) > 0;
  }, std::chrono::seconds(60)));
  // The emulator was not cleared, so the one request counted is the first run's.
  EXPECT_EQ(1u, emulator.analytics().startup_requests().size()) << "the stored answer is still fresh";
  const auto reports = emulator.analytics().reports();
  // Starts false, so the check also fails when the 5038 event never arrives.
  bool old_version = false;
  for (const auto& r : reports)
    for (const auto& s : r.body.sessions)
      for (const auto& e : s.events)
        if (e.type == 4 && e.name == std::string("Ядро синхронизации")) old_version = value(r.query, "app_version_name") == "3.0.8";
  EXPECT_TRUE(old_version) << "a part goes with the version it was recorded under";
  const auto all = received_types();
  EXPECT_EQ(1, std::count(all.begin(), all.end(), 13u)) << "no first-launch events after a restart";
  EXPECT_EQ(0, std::count(all.begin(), all.end(), 6u)) << "the first run ended cleanly";
}

TEST_F(restart, an_unclean_end_is_reported_and_old_parts_are_dropped) {
  // later is how far the clock moves between the runs: 3600 is an hour, 8 * 86400 = 691200 seconds
  // is past a week. The moves add up, so the second case begins an hour after the clock's base.
  struct test_case {
    const char* name;
    std::int64_t later;
    bool error_expected;
  } cases[] = {
      {"next day", 3600, true},
      {"eight days later", 8 * 86400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old holder has to be gone and the pool drained before the folder is removed, or a late
    // save could write the file again.
    stop_holder();
    fs::remove_all(folder / L"settings");
    emulator.clear_faults();
    emulator.analytics().clear();
    auto& h = start();
    ASSERT_TRUE(wait_reports(1));
    ASSERT_TRUE(wait_first_part_released());
    emulator.script_fault("/report", down());
    h.report_event("42");
    // The copy taken before stop is what an ended process leaves: once the event's save is in it.
    app_tallyra::report_storage::data reports;
    // Each poll refills reports, so after success it holds the very snapshot in which the type 4
    // event was found.
    ASSERT_TRUE(test::wait_until(
        [&] {
          app_tallyra::storage snapshot(store_copy());
          snapshot.get_data(reports);
          for (const auto& m : reports.messages) {
            tmx::ReportMessage part;
            part.ParseFromArray(m->data.data(), static_cast<int>(m->data.size()));
            for (const auto& session : part.sessions())
              for (const auto& e : session.events())
                if (e.type() == 4) return true;
          }
          return false;
        },
        std::chrono::seconds(60)));
    // Stopping writes a proper session end. The snapshot is put back only afterwards, so that it
    // replaces this end and not the other way round.
    stop_holder();
    app_tallyra::storage restore(store());
    restore.set_data(reports);
    emulator.clear_faults();
    // Drops what the first run sent, so the checks below see the second run alone.
    emulator.analytics().clear();
    advance(c.later);
    start();
    if (c.error_expected) {
      ASSERT_TRUE(received(6));
      for (const auto& r : emulator.analytics().reports())
        for (const auto& s : r.body.sessions)
          for (std::size_t i = 0; i < s.events.size(); ++i)
            if (s.events[i].type == 6) {
              EXPECT_EQ("The session is not finished correctly", s.events[i].name.value_or(""));
              EXPECT_EQ("EVENT_ALIVE has not been sent", s.events[i].value.value_or(""));
              // Guards the index i + 1: the error must be followed by the end event in the same
              // session entry.
              ASSERT_LT(i + 1, s.events.size());
              EXPECT_EQ(7u, s.events[i + 1].type);
            }
    } else {
      ASSERT_TRUE(wait_startups(1)) << "the stored answer is outdated too";
      ASSERT_TRUE(wait_reports(1));
      const auto all = received_types();
      // The second run reports no event itself, so a type 4 could only come from the restored
      // part.
      EXPECT_EQ(0, std::count(all.begin(), all.end(), 4u)) << "the week-old part was dropped";
    }
  }
}

// With a readable backup the SDK still knows it ran before; only when store and backup are both
// unreadable does it report a first launch again.
TEST_F(restart, broken_stores_decide_the_first_launch) {
  struct test_case {
    const char* name;
    bool garble_store;
    bool garble_backup;
    bool first_launch;
  } cases[] = {
      {"garbled store, good backup", true, false, false},
      {"both garbled", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_holder();
    fs::remove_all(folder / L"settings");
    emulator.analytics().clear();
    start().report_event("42");
    // The start's own save runs on the pool: a stop before it lands would make the only one.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(store()); }, std::chrono::seconds(60))) << "the start's save";
    stop_holder();  // stop: the second save leaves the first as the backup
    ASSERT_TRUE(fs::exists(store() + L".bak"));
    if (c.garble_store) folder.write_file(L"settings/activity_at.dat", "22 serialization::archive 14 garbled");
    if (c.garble_backup) folder.write_file(L"settings/activity_at.dat.bak", "garbled");
    emulator.analytics().clear();
    // A session's id is its start second, so the move gives the second run an id of its own. In
    // the first case the runs start at offsets 0 and 60, in the second at 60 and 120.
    advance(60);
    start();
    // The session's first report may come before the one with the first-launch event.
    ASSERT_TRUE(test::wait_until(
        [&] {
          for (const auto& r : emulator.analytics().reports())
            for (const auto& s : r.body.sessions)
              if (s.id == static_cast<std::uint64_t>(clock_base + offset)) {
                // When no first launch is expected, any report of the new session ends the wait;
                // otherwise it goes on until type 13 is there.
                if (!c.first_launch) return true;
                for (const auto& e : s.events)
                  if (e.type == 13) return true;
              }
          return false;
        },
        std::chrono::seconds(60)));
    // Counts only the new session, since a part left from the first run may bring its own type 13
    // event.
    int first_launch_events = 0;
    for (const auto& r : emulator.analytics().reports())
      for (const auto& s : r.body.sessions)
        if (s.id == static_cast<std::uint64_t>(clock_base + offset))
          for (const auto& e : s.events) first_launch_events += e.type == 13;
    EXPECT_EQ(c.first_launch ? 1 : 0, first_launch_events);
  }
}

TEST_F(restart, non_ascii_settings_folder_keeps_the_store) {
  // The folder name is four Cyrillic letters, so the path has to stay wide all the way to the file
  // calls.
  const std::wstring path = (folder / L"\x0418\x0432\x0430\x043d" / L"activity_at.dat").wstring();
  // Activated by hand, because start always uses the fixture's own store path.
  holder = std::make_unique<app_tallyra_reporter_holder>();
  holder->activate(client, values, path, telemetry_pool.get_io_service());
  // A part whose answer was not handled before the stop is sent again by the next run.
  ASSERT_TRUE(received(13));
  ASSERT_TRUE(wait_first_part_released(path));
  stop_holder();
  EXPECT_TRUE(fs::exists(fs::path(path)));
  // Cleared after the first run has stopped, so the type 7 event and any startup request seen
  // below belong to the second run's traffic.
  emulator.analytics().clear();
  holder = std::make_unique<app_tallyra_reporter_holder>();
  holder->activate(client, values, path, telemetry_pool.get_io_service());
  ASSERT_TRUE(received(7)) << "the first run's end arrives after the restart";
  EXPECT_TRUE(emulator.analytics().startup_requests().empty()) << "the answer was read back";
  const auto all = received_types();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), 13u));
}

}  // namespace
}  // namespace sarvel::core::detail
