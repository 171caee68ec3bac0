/*
 * Takes real engines through start, restart, stop and shutdown, and reads the outcome from their
 * core logs, their fields and the events they send. A stop blocks its caller until the steps
 * opened with add_async() are closed by end_async(), unless it is asked on an engine thread. Log
 * lines reach the file with a delay, so the tests wait for a late line before they read the whole
 * text. The fixture shuts down each engine from make_engine() at the end, so a failed test leaves
 * none running.
 */
#include "core/engine/tests/engine_lifecycle_fixture.hpp"

#include "core/logging/log_stream.hpp"
#include "core/util/core_event.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <thread>

namespace sarvel::core::detail {

using sarvel::test::count_of;
namespace {

class engine_lifecycle_test : public engine_lifecycle_fixture {};

TEST_F(engine_lifecycle_test, a_first_start_loads_the_state_and_a_restart_stops_the_run_first) {
  auto engine = make_engine();
  engine->post_start_at(root);
  // The start returns only once both state readers have answered.
  EXPECT_EQ(0, engine->pending_readers.load());
  EXPECT_TRUE(engine->requests_accepted);
  EXPECT_EQ(root, engine->sync_folder);
  EXPECT_TRUE(boost::filesystem::is_directory(root / L".sync" / L"abcd"));
  // Taken as the last line of the start: once it is in the file, the lines checked below must be
  // there too.
  ASSERT_TRUE(wait_for_log(root, "Use REST diffs: 0, deltas: 0\n"));
  std::string text = read_log(root);
  EXPECT_NE(std::string::npos, text.find("Starting (1.2.3)\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Process id: " + std::to_string(::GetCurrentProcessId()) + "\n"));
  EXPECT_NE(std::string::npos, text.find("Install id: abcd1234\n"));
  EXPECT_EQ(std::string::npos, text.find("Stopped")) << "a first start finds nothing to stop";

  // No stop is asked for here: starting a running engine has to end the old run by itself. Both
  // runs write to the same log, hence the count of two.
  engine->post_start_at(root);
  ASSERT_TRUE(wait_until([&] { return count_of(read_log(root), "Use REST diffs") == 2; }));
  text = read_log(root);
  // "Stopped", or "Stopped (background)" after the "Blocking " lines of steps still open.
  const auto stopped = text.find(" Stopped");
  ASSERT_NE(std::string::npos, stopped) << text;
  // The search from the front finds the first stop and the one from the back the second start, so
  // the stop must lie between the two runs.
  EXPECT_LT(stopped, text.rfind("Starting (1.2.3)\n")) << "the old run ends before the new one starts";
  EXPECT_EQ(1u, count_of(text, " Stopped"));
  EXPECT_EQ(std::string::npos, text.substr(0, stopped).find(" Blocking \"\"")) << "no empty key is open";

  engine->request_stop();
  EXPECT_TRUE(engine->sync_folder.empty());
  EXPECT_TRUE(engine->credentials.empty());
  // One stop came from the restart and one from the call above, whose line may reach the file
  // after the call has returned.
  EXPECT_TRUE(wait_until([&] { return count_of(read_log(root), " Stopped") == 2; }));
}

TEST_F(engine_lifecycle_test, a_stop_waits_for_its_open_steps_and_logs_each_once) {
  auto engine = make_engine();
  engine->post_start_at(root);
  locked(engine, [&] {
    engine->add_async("collect-garbage");
    engine->add_async("release-request");
  });
  // The stop blocks until both steps are closed, and this thread closes them, so the stop needs a
  // thread of its own. The flag is atomic because both threads use it.
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    engine->request_stop();
    returned = true;
  });
  ASSERT_TRUE(wait_for_log(root, "Blocking \"release-request\"\n"));
  std::string text = read_log(root);
  EXPECT_EQ(1u, count_of(text, "Blocking \"collect-garbage\"\n")) << text;
  EXPECT_EQ(1u, count_of(text, "Blocking \"release-request\"\n"));
  EXPECT_FALSE(returned.load()) << "two steps are still open";
  locked(engine, [&] { engine->end_async("collect-garbage"); });
  EXPECT_FALSE(returned.load()) << "one step is still open";
  locked(engine, [&] { engine->end_async("release-request"); });
  stopper.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(engine->sync_folder.empty());
  ASSERT_TRUE(wait_for_log(root, "Stopped (background)\n"));
  text = read_log(root);
  // The line break matters: a stop that had to wait writes "Stopped (background)", which this
  // search does not match, so only the plain form would fail here.
  EXPECT_EQ(std::string::npos, text.find("Stopped\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("Unexpected end_async()")) << text;
}

TEST_F(engine_lifecycle_test, the_start_lines_and_the_start_flags_follow_the_start_values) {
  const struct {
    const char* name;
    std::string version;
    std::string uid;
    std::string proxy;
    std::uint32_t flags;
    // Empty start values leave no trace in the line: without a version the uid follows "Starting"
    // directly, as in "Starting, uid: 4711".
    std::string first_line;
    // A single direction flag, 1 or 2, is stored as given; both together (3) are stored as 0, the
    // same as none.
    std::uint32_t stored_flags;
  } rows[] = {
      {"bare", "", "", "", 0, "Starting\n", 0},
      {"version", "2.0", "", "", 1, "Starting (2.0)\n", 1},
      {"everything", "2.0", "4711", "http", 2, "Starting (2.0), uid: 4711, proxy: http\n", 2},
      {"both flags", "", "4711", "", 3, "Starting, uid: 4711\n", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row has a sync folder and so a log of its own; lines of an earlier row cannot satisfy a
    // later one.
    const boost::filesystem::path sync_root = folder.path() / utf8_to_wide(r.name);
    boost::filesystem::create_directories(sync_root);
    auto engine = make_engine("abcd", r.version);
    engine->uid = r.uid;
    engine->proxy_kind = r.proxy;
    engine->credentials = "secret-token";
    engine->post_start(sync_root, boost::shared_ptr<core_impl::event_sink_function>(), r.flags);
    EXPECT_EQ(r.stored_flags, engine->direction_mask);
    ASSERT_TRUE(wait_for_log(sync_root, "Use REST diffs"));
    const std::string text = read_log(sync_root);
    // Each line follows the log's time prefix and a blank.
    EXPECT_NE(std::string::npos, text.find(" " + r.first_line)) << text;
    EXPECT_EQ(std::string::npos, text.find("secret-token")) << "the token never reaches the log";
    engine->request_stop();
  }
}

TEST_F(engine_lifecycle_test, the_event_sink_hears_the_start_and_the_stop_before_the_stop_returns) {
  auto engine = make_engine();
  auto events = boost::make_shared<std::vector<core_event>>();
  auto guard = boost::make_shared<boost::mutex>();
  // The sink holds shared pointers to the list and its mutex, so both live as long as the sink
  // does. The test takes the same mutex whenever it looks at the list.
  auto sink = boost::make_shared<core_impl::event_sink_function>([events, guard](const core_event_list& list) {
    boost::mutex::scoped_lock lock(*guard);
    EXPECT_EQ(1u, list.size()) << "events are never merged";
    events->insert(events->end(), list.begin(), list.end());
  });
  engine->post_start(root, sink, 0);
  ASSERT_TRUE(wait_until([&] {
    boost::mutex::scoped_lock lock(*guard);
    return !events->empty();
  }));
  engine->request_stop();
  // Locked only after the stop: the sink needs this mutex to record the stop event, and the stop
  // does not return before that, so holding it earlier would block both.
  boost::mutex::scoped_lock lock(*guard);
  ASSERT_EQ(2u, events->size()) << "the stop event came before the caller was released";
  // Event 0 is the start and carries the sync folder as a UTF-8 path; event 1 is the stop.
  EXPECT_EQ(0, (*events)[0].event);
  const auto start = boost::dynamic_pointer_cast<core_event::path_descriptor>((*events)[0].descriptor);
  ASSERT_TRUE(start);
  EXPECT_EQ(path_to_utf8(root), start->path.text);
  EXPECT_EQ(1, start->path.kind);
  EXPECT_EQ(1, (*events)[1].event);
  EXPECT_FALSE(engine->event_sink) << "a stopped engine holds no sink";
}

TEST_F(engine_lifecycle_test, the_data_folder_of_a_whole_install_id_is_renamed_at_start) {
  // The folder in use has the short name "abcd". The file inside shows that the start moves the
  // old content along instead of making an empty folder beside it.
  folder.write_file(L"root\\.sync\\abcd1234\\~state2", "");
  auto engine = make_engine("abcd1234");
  engine->post_start_at(root);
  EXPECT_TRUE(boost::filesystem::exists(root / L".sync" / L"abcd" / L"~state2"));
  EXPECT_FALSE(boost::filesystem::exists(root / L".sync" / L"abcd1234"));
  engine->request_stop();
}

TEST_F(engine_lifecycle_test, a_second_shutdown_returns_at_once_and_an_engine_thread_never_waits_for_itself) {
  auto engine = make_engine();
  engine->post_start_at(root);
  // Asked on the engine's own strand, a stop would wait for the very thread it runs on.
  std::atomic<bool> asked{false};
  engine->strand.post([engine, &asked] {
    engine->request_stop();
    // Set only after request_stop() has returned, so seeing it proves that the call did not block
    // the strand.
    asked = true;
  });
  ASSERT_TRUE(wait_until([&] { return asked.load(); }));
  EXPECT_FALSE(engine->sync_folder.empty()) << "the stop asked on an engine thread did not run";
  ASSERT_TRUE(wait_for_log(root, "Stop asked on an engine thread: not waited for\n"));
  // Asked from the test's own thread, the shutdown does end the run. The refused stop and the
  // second shutdown add no line, which leaves a single "Stopped" in the log.
  engine->shutdown();
  EXPECT_TRUE(engine->shut_down);
  EXPECT_TRUE(engine->sync_folder.empty());
  engine->shutdown();
  EXPECT_EQ(1u, count_of(read_log(root), " Stopped"));
}

}  // namespace
}  // namespace sarvel::core::detail
