// The reporter's queue, seen through a real store file: parts as they are saved.
#include "core/util/app_tallyra/quorin_tallyra.hpp"
#include "core/util/app_tallyra/reporter_impl.hpp"
#include "core/util/app_tallyra/storage.hpp"

#include "core/util/app_tallyra/tests/clock_guard.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace app_tallyra {
namespace {

const char* const key = "01234567-89ab-cdef-0123-456789abcdef";

// Runs posted tasks when told to; keeps the one delayed task.
struct recording_dispatcher : thread_dispatcher {
  std::mutex mutex;
  std::vector<task> posted;
  task delayed;
  int delay = -1;
  void post(task t) override {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(std::move(t));
  }
  void post_delayed(task t, int seconds) override {
    std::lock_guard<std::mutex> lock(mutex);
    delayed = std::move(t);
    delay = seconds;
  }
  // Stays true once a task has been kept: nothing here runs or clears the delayed one, so with
  // this dispatcher a send check never fires by itself.
  bool has_delayed_task() override {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(delayed);
  }
  void run_posted() {
    std::vector<task> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Taken out under the lock and run outside it: a task that posts again would otherwise lock
      // the mutex twice, and what it posts waits for the next call.
      tasks.swap(posted);
    }
    for (auto& t : tasks) t();
  }
};

class app_tallyra_reporter : public ::testing::Test {
protected:
  app_tallyra_reporter() : clock(1700000000) {}

  environment_config environment(const std::string& build = "2489") {
    environment_config env;
    env.locale = "en-US";
    env.app_id = "1234567";
    env.app_build_number = build;
    env.storage_path = path();
    return env;
  }
  std::wstring path() const { return (folder / L"activity_at.dat").wstring(); }

  // Opens the file through a second store, which reads it once when made, so the result is what
  // has been written so far and not what the reporter still holds in memory.
  std::vector<tmx::ReportMessage> stored_parts() {
    storage s(path());
    report_storage::data d;
    s.get_data(d);
    std::vector<tmx::ReportMessage> parts;
    for (const auto& m : d.messages) {
      parts.emplace_back();
      parts.back().ParseFromArray(m->data.data(), static_cast<int>(m->data.size()));
    }
    return parts;
  }

  static std::vector<std::uint32_t> types(const tmx::ReportMessage& part) {
    std::vector<std::uint32_t> t;
    for (const auto& s : part.sessions())
      for (const auto& e : s.events()) t.push_back(e.type());
    return t;
  }

  // Members go in reverse order: the clock is put back first, then the folder is destroyed. An SDK
  // held by a test body is gone before either, so its last write still finds the folder and the
  // fixed time.
  sarvel::test::temp_folder folder;
  test::fixed_clock clock;
};

TEST_F(app_tallyra_reporter, first_run_opens_two_sessions_and_drop_writes_the_end) {
  {
    auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
    sdk->report_event("name", "  on ");
  }
  const auto parts = stored_parts();
  ASSERT_EQ(1u, parts.size());
  ASSERT_EQ(2, parts[0].sessions_size());
  // The first session holds only 2. The second has the first-launch events 13, 2, 1, then the
  // client event 4 at index 3, then 7, written when the block let go of the SDK.
  EXPECT_EQ((std::vector<std::uint32_t>{2, 13, 2, 1, 4, 7}), types(parts[0]));
  EXPECT_EQ("{\"on\":\"\"}", parts[0].sessions(1).events(3).value());
  EXPECT_EQ(parts[0].sessions(0).id(), parts[0].sessions(1).id());
}

TEST_F(app_tallyra_reporter, fiftieth_event_starts_a_part_continuing_the_session) {
  auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
  // Two sessions hold 4 events already.
  for (int i = 0; i < 46; ++i) sdk->report_event("e");
  auto parts = stored_parts();
  ASSERT_EQ(2u, parts.size());
  // The part is split when the fiftieth event goes in (4 + 46), not when the next one comes, so
  // the new part already exists with an open session and no events.
  EXPECT_EQ(0, parts[1].sessions(0).events_size());
  sdk->report_event("next");
  parts = stored_parts();
  ASSERT_EQ(2u, parts.size());
  const auto& continued = parts[1].sessions(0);
  EXPECT_EQ(parts[0].sessions(1).id(), continued.id());
  // The second session's start events took 0 to 2 and the 46 client events 3 to 48; the first
  // session's event is numbered apart, so the next is 49 and not 50.
  EXPECT_EQ(49u, continued.events(0).number()) << "numbers continue where the full part stopped";
}

TEST_F(app_tallyra_reporter, restart_closes_an_unfinished_session_and_drops_old_parts) {
  struct test_case {
    const char* name;
    std::int64_t later;
    const char* build;
    std::size_t parts;
  } cases[] = {
      {"same build", 60, "2489", 1},
      {"six days", 6 * 86400, "2489", 1},
      {"eight days", 8 * 86400, "2489", 1},
      {"new build", 60, "2490", 2},
  };
  for (const auto& c : cases) {
    clock.set(1700000000);
    // The SDK objects of the case before wrote the file again when they went, and a backup may lie
    // beside it; with both gone the case begins as a first launch.
    boost::filesystem::remove(folder / L"activity_at.dat");
    boost::filesystem::remove(folder / L"activity_at.dat.bak");
    auto first = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
    first->report_event("before");
    // The process ends without the facade's end: the file is what survives.
    const auto copy = folder / L"copy.dat";
    // The snapshot is taken before the reset, because letting go of the SDK writes the alive
    // event. Putting it back afterwards gives the next start a session that was broken off.
    boost::filesystem::copy_file(folder / L"activity_at.dat", copy, boost::filesystem::copy_options::overwrite_existing);
    first.reset();
    boost::filesystem::copy_file(copy, folder / L"activity_at.dat", boost::filesystem::copy_options::overwrite_existing);
    clock.set(1700000000 + c.later);
    auto second = make_quorin_tallyra(app_info(key, "3.0.8"), environment(c.build));
    const auto parts = stored_parts();
    ASSERT_EQ(c.parts, parts.size()) << c.name;
    const auto all = types(parts[0]);
    // Seven days are 604800 seconds: at six days (518400) the old part is kept, at eight (691200)
    // it is dropped with its events, and only the start events of the new run's two sessions
    // remain.
    if (c.later >= 7 * 86400) {
      EXPECT_EQ((std::vector<std::uint32_t>{2, 2}), all) << c.name << ": only the new sessions";
      continue;
    }
    ASSERT_GE(all.size(), 7u) << c.name;
    // The first run left 2, 13, 2, 1, 4 at indexes 0 to 4, so the events added by closing its
    // session come next, at 5 and 6. With a new build they still go into the old part, and the new
    // sessions into a second one.
    EXPECT_EQ(6u, all[5]) << c.name;
    EXPECT_EQ(7u, all[6]) << c.name;
    const auto& last_session = parts.back().sessions(parts.back().sessions_size() - 1);
    EXPECT_EQ(2u, last_session.events(0).type()) << c.name << ": no first-launch events on a restart";
    EXPECT_EQ(1, std::count(all.begin(), all.end(), 13u)) << c.name;
  }
}

TEST_F(app_tallyra_reporter, check_interval_and_period) {
  struct test_case {
    int period;
    int interval;
  } cases[] = {{90, 15}, {30, 5}, {600, 15}, {6, 1}, {5, 1}, {0, 1}, {-3, 15}};
  // The expected interval is a sixth of the period held between 1 and 15: 30 gives 5, 600 gives 15
  // instead of 100, and 5 gives 1 instead of 0. A negative period ends at 15, not at 1. A new
  // reporter for each case keeps the results independent.
  for (const auto& c : cases) {
    auto r = std::make_shared<reporter_impl>(app_info(key, "1"), environment_config(),
                                             reporter_internal_config(key, 90, 7, 50, {}), nullptr, false);
    r->set_dispatch_period(c.period);
    EXPECT_EQ(c.interval, r->send_check_interval()) << c.period;
  }
}

TEST_F(app_tallyra_reporter, event_values_are_prepared) {
  struct test_case {
    const char* value;
    const char* stored;
  } cases[] = {
      {"  on ", "{\"on\":\"\"}"},
      {" {\"a\":1} ", "{\"a\":1}"},
      {"   ", ""},
      {"say \"x\"", "{\"say \\\"x\\\"\":\"\"}"},
  };
  // Outer blanks go first. A JSON object then passes unchanged, blank text becomes empty, and
  // other text becomes the key of an object, escaped so that its quotes cannot break the JSON.
  for (const auto& c : cases) EXPECT_EQ(c.stored, prepare_event_value(c.value)) << c.value;
  auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
  EXPECT_THROW(sdk->report_event(""), std::invalid_argument);
}

// Keeps the reporter's lines about added events.
struct event_lines : logger {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  void log(int level, const std::string& text) override {
    if (text.rfind("Reporter.Adding", 0) != 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(level, text);
  }
};

// The line of an added event is built only for a logger, and then as before:
// events reported while none is set leave no line behind for a later one.
TEST_F(app_tallyra_reporter, an_added_event_is_logged_only_while_a_logger_is_set) {
  auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
  // If this event left a line for later, the count below would be five instead of four.
  sdk->report_event("before", "unseen");
  auto sink = std::make_shared<event_lines>();
  sdk->set_logger(sink);
  struct test_case {
    const char* name;
    const char* value;  // nullptr: the call without a value
    // The line shows the value as it was passed, outer blanks included, and not the prepared form
    // that is stored.
    const char* line;
  } cases[] = {
      {"plain", " on ", "Reporter.Adding EVENT_CLIENT. Name: \"plain\"; value: \" on \""},
      {"json", "{\"a\":1}", "Reporter.Adding EVENT_CLIENT. Name: \"json\"; value: \"{\"a\":1}\""},
      {"empty", "", "Reporter.Adding EVENT_CLIENT. Name: \"empty\"; value: \"\""},
      {"bare", nullptr, "Reporter.Adding EVENT_CLIENT. Name: \"bare\""},
  };
  for (const auto& c : cases) {
    if (c.value)
      sdk->report_event(c.name, c.value);
    else
      sdk->report_event(c.name);
  }
  ASSERT_EQ(std::size(cases), sink->lines.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(3, sink->lines[i].first) << cases[i].name;
    EXPECT_EQ(cases[i].line, sink->lines[i].second) << cases[i].name;
  }
  sdk->set_logger(nullptr);
  sdk->report_event("after", "unseen");
  EXPECT_EQ(std::size(cases), sink->lines.size());
}

TEST_F(app_tallyra_reporter, long_user_id_is_cut_and_posted_saves_wait_for_the_dispatcher) {
  auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
  auto dispatcher = std::make_shared<recording_dispatcher>();
  // Without a dispatcher a report is written within the call, as the part-splitting test relies
  // on; with one, the write waits until run_posted.
  sdk->set_thread_dispatcher(dispatcher);
  sdk->set_user_id(std::string(250, 'u'));
  sdk->report_event("e");
  EXPECT_EQ(15, dispatcher->delay) << "a send check is armed after the event";
  EXPECT_EQ(4, static_cast<int>(types(stored_parts()[0]).size())) << "the event's save is still posted";
  dispatcher->run_posted();
  const auto parts = stored_parts();
  const auto& session = parts[0].sessions(1);
  const auto& event = session.events(session.events_size() - 1);
  EXPECT_EQ(4u, event.type());
  EXPECT_EQ(std::string(200, 'u'), event.account().id());
}

// Events coming faster than the saves: one write is posted for all of them and
// it saves every event, including those reported after it was posted; a
// session's end writes at once, and a posted write left behind changes nothing.
TEST_F(app_tallyra_reporter, one_posted_write_saves_every_event_reported_before_it_runs) {
  auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
  auto dispatcher = std::make_shared<recording_dispatcher>();
  sdk->set_thread_dispatcher(dispatcher);
  // The 4 events at the start, 30 from the loop, the last one and the alive event make 36, below
  // the 50 that would open a second part, so looking at part 0 is enough.
  const std::size_t before = types(stored_parts()[0]).size();
  for (int i = 0; i < 30; ++i) sdk->report_event("e" + std::to_string(i));
  {
    // Locked in a block of its own, so that the mutex is free again before run_posted takes it.
    std::lock_guard<std::mutex> lock(dispatcher->mutex);
    EXPECT_EQ(1u, dispatcher->posted.size()) << "one write waits for all thirty events";
  }
  EXPECT_EQ(before, types(stored_parts()[0]).size()) << "nothing written before the dispatcher runs";
  dispatcher->run_posted();
  EXPECT_EQ(before + 30, types(stored_parts()[0]).size());

  sdk->report_event("last");
  sdk.reset();
  const auto written = types(stored_parts()[0]);
  ASSERT_EQ(before + 32, written.size()) << "the event and the alive event written by the session's end";
  EXPECT_EQ(7u, written.back());
  // Runs the write posted for the last event after the SDK was let go; the task must cope with
  // that and leave the file as the end wrote it.
  dispatcher->run_posted();
  EXPECT_EQ(written, types(stored_parts()[0]));
}

// The end of the session is the store's last write: what another thread still
// runs on the SDK afterwards (an event, a send's answer saving the queue) leaves
// the file as the end wrote it, whoever lets go of the SDK last.
TEST_F(app_tallyra_reporter, nothing_writes_the_store_after_the_session_end) {
  const struct {
    const char* name;
    bool posted_before;  // a save still posted when the session ends
  } cases[] = {{"late event", false}, {"save posted before the end", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::remove(folder / L"activity_at.dat");
    boost::filesystem::remove(folder / L"activity_at.dat.bak");
    auto sdk = make_quorin_tallyra(app_info(key, "3.0.8"), environment());
    auto dispatcher = std::make_shared<recording_dispatcher>();
    sdk->set_thread_dispatcher(dispatcher);
    if (c.posted_before) sdk->report_event("before");
    // The thread that still holds the SDK, as a send's callback does.
    auto held = sdk;
    // Ends the session while held still keeps the object alive, so the final write cannot depend
    // on the destructor.
    sdk->finish();
    sdk.reset();
    const auto parts = stored_parts();
    ASSERT_EQ(1u, parts.size());
    const auto ended = types(parts[0]);
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(7u, ended.back()) << "the end is written at once";
    // The next start's business from here on: what the file holds is not the SDK's to change.
    const std::string garbled = "22 serialization::archive 14 garbled";
    // A save rewrites the whole file, so a late write would replace this text and the comparisons
    // below would show it.
    folder.write_file(L"activity_at.dat", garbled);
    held->report_event("late");
    held->finish();
    dispatcher->run_posted();
    EXPECT_EQ(garbled, sarvel::test::temp_folder::read_file(folder / L"activity_at.dat"));
    held.reset();
    dispatcher->run_posted();
    EXPECT_EQ(garbled, sarvel::test::temp_folder::read_file(folder / L"activity_at.dat"))
        << "the last reference let go later writes nothing either";
  }
}

TEST_F(app_tallyra_reporter, without_store_every_start_is_a_first_launch) {
  auto env = environment();
  env.storage_path.clear();
  for (int run = 0; run < 2; ++run) {
    // Made directly, not through make_quorin_tallyra, so the test sets the period and activates by
    // itself.
    auto sdk = std::make_shared<quorin_tallyra_impl>(app_info(key, "3.0.8"), env);
    sdk->set_dispatch_period(30);
    sdk->activate();
    EXPECT_FALSE(sdk->send_events_buffer()) << "no start-up answer without an HTTP client";
  }
  EXPECT_FALSE(boost::filesystem::exists(folder / L"activity_at.dat"));
}

}  // namespace
}  // namespace app_tallyra
