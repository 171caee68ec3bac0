// An upload outside the sync folder through the facade and its real upload
// manager: the requests the emulator sees, the log lines, the cloud file and
// the public link; then the same task after a cut body.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/path_rules.hpp"
#include "core/push/push_events.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/pattern_bytes.hpp"


namespace sarvel::core::detail {
namespace {

class facade_rest_upload_test : public facade_fixture {
protected:
  void SetUp() override {
    facade = make_facade();
    facade->upload_manager_for_test = {};  // the product's manager
    // The news of changed operations asks for a list, which the facade spaces
    // 5 s apart: a quarter second here, set before configure makes the tracker.
    facade->operations_timing.list_spacing = std::chrono::milliseconds(250);
    facade->configure(start_values());
    facade->set_event_handler(handler);
    ASSERT_EQ(2, facade->start(false, false));
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->network_up = true;
  }
  void TearDown() override {
    if (facade) facade->reset();
  }

  boost::shared_ptr<task2> task_of(std::uint32_t id) {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const auto found = facade->tasks.find(id);
    return found == facade->tasks.end() ? boost::shared_ptr<task2>() : found->second;
  }
  std::int32_t state_of(std::uint32_t id) {
    const auto task = task_of(id);
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return task ? task->state : -1;
  }

  // "METHOD path" of the requests, the link ids left out.
  std::vector<std::string> chain() const {
    std::vector<std::string> lines;
    for (const auto& r : emulator.requests_seen()) {
      if (r.path.compare(0, 15, "/upload-target/") != 0 && r.path.compare(0, 8, "/v1/disk") != 0) continue;
      lines.push_back(r.method + " " + (r.path.compare(0, 15, "/upload-target/") == 0 ? "<link>" : r.path));
    }
    return lines;
  }

  std::size_t count_of_requests(const std::string& method, const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen())
      n += r.method == method && r.path.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }
  // The push channel's news that operations changed: the facade asks for their list.
  void operations_changed() {
    push_events events;
    events.operations_changed = true;
    facade->on_push_events(events);
  }

  boost::shared_ptr<core_application> facade;
  boost::shared_ptr<quiet_event_handler> handler = boost::make_shared<quiet_event_handler>();
};

TEST_F(facade_rest_upload_test, a_published_upload_and_its_resume_after_a_cut_body) {
  const std::string bytes = sarvel::test::pattern_bytes(300000, 5);
  const auto file = folder.write_file(L"outside\\shot \x0436.png", bytes);
  emulator.clear_requests();
  const std::uint32_t id = facade->add_upload_task("Shots/shot.png", file, false, true, false, 0);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(wait_until([&] { return state_of(id) == 5; }, std::chrono::seconds(60))) << state_of(id);
  EXPECT_EQ((std::vector<std::string>{"PUT /v1/disk/resources/upload", "PUT /v1/disk/resources",
                                      "PUT /v1/disk/resources/upload", "PUT <link>", "GET /v1/disk/resources",
                                      "PUT /v1/disk/resources/publish", "GET /v1/disk/resources"}),
            chain());
  const auto stored = emulator.tree().content("Shots/shot.png");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == bytes) << "the cloud file equals the local one byte for byte";
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_NE(std::string::npos, task_of(id)->public_url.find("https://public.quorin.example/d/"));
  }
  const std::string quoted = " \"" + path_to_utf8(file) + "\"";
  expect_in_order(core_log(), {"upload_manager_impl.upload_file, calculate digest" + quoted,
                               "upload_manager_impl.on_hash_calculated" + quoted,
                               "upload_manager_impl.request_file_upload" + quoted,
                               "upload_manager_impl.on_file_uploaded" + quoted});
  EXPECT_TRUE(test::log_holds_no_secret(core_log(), {token})) << "no token in the log";

  // A second upload whose body is cut: the task keeps its link, and its next attempt goes on
  // from what the server holds.
  const std::string second = sarvel::test::pattern_bytes(400000, 6);
  const auto other = folder.write_file(L"outside\\clip.bin", second);
  test::fault cut;
  cut.kind = test::fault::drop_request_body;
  cut.bytes = 120000;
  cut.method = "PUT";
  cut.path_prefix = "/upload-target/";
  emulator.script_next_fault(cut);
  emulator.clear_requests();
  const std::uint32_t resumed = facade->add_upload_task("Shots/clip.bin", other, false, false, false, 0);
  // The facade queues the failed transfer again; its timer tick takes it up.
  ASSERT_TRUE(wait_until([&] { return core_log().find(") error, will retry") != std::string::npos; }));
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const auto task = task_of(resumed);
    EXPECT_TRUE(task->has_direct_link()) << "the link is kept";
    EXPECT_TRUE(task->has_resume_data()) << "and the task goes on beyond the running limit";
  }
  ASSERT_TRUE(wait_until([&] {
    facade->check_timer_tick();
    return state_of(resumed) == 5;
  })) << state_of(resumed);
  const auto seen = emulator.requests_seen();
  std::vector<std::string> links;
  std::string range;
  for (const auto& r : seen) {
    if (r.path.compare(0, 15, "/upload-target/") != 0) continue;
    links.push_back(r.method);
    if (r.method == "PUT") range = r.header("Content-Range");
  }
  EXPECT_EQ((std::vector<std::string>{"PUT", "HEAD", "PUT"}), links) << testing::PrintToString(chain());
  EXPECT_EQ("bytes 120000-399999/400000", range);
  const auto clip = emulator.tree().content("Shots/clip.bin");
  ASSERT_TRUE(clip);
  EXPECT_TRUE(*clip == second);
  // The retry line shows the failure and the link, without its query.
  EXPECT_NE(std::string::npos, core_log().find("uploader_impl.on_file_uploaded")) << core_log();
  EXPECT_EQ(std::string::npos, core_log().find("sign=")) << "no link query in the log";
}

// A body the service takes and finishes on its own (202): the task waits in state 9 while the
// operation named by the link answer runs, and ends as that operation ends.
TEST_F(facade_rest_upload_test, an_upload_the_service_finishes_later_ends_with_its_operation) {
  struct test_case {
    const char* name;
    bool success;
  } cases[] = {{"the operation succeeds", true}, {"the operation fails", false}};
  unsigned seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = sarvel::test::pattern_bytes(150000, ++seed);
    const std::string cloud = "Later/" + std::to_string(seed) + ".bin";
    emulator.tree().script_slow_change(cloud);
    const auto file = folder.write_file(L"outside\\later" + std::to_wstring(seed) + L".bin", bytes);
    emulator.clear_requests();
    const std::uint32_t id = facade->add_upload_task(cloud, file, false, false, false, 0);
    ASSERT_NE(0u, id);
    ASSERT_TRUE(wait_until([&] { return state_of(id) == 9; }, std::chrono::seconds(60))) << state_of(id);
    const std::string operation = emulator.tree().last_started_operation();
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      const auto task = task_of(id);
      EXPECT_EQ(emulator.operation_link(operation), task->operation_id) << "the operation of the link answer";
      EXPECT_FALSE(task->get_error().failed());
      // Without retries left, a failure is the task's end.
      if (!c.success) task->retry_count = 9;
    }
    EXPECT_FALSE(emulator.tree().content(cloud)) << "the disk holds the body until its operation ends";

    // The list shows the operation in progress: the task goes on waiting and sends nothing.
    const std::size_t waiting = count_of(core_log(), "OPERATIONS list: op_upload");
    const auto transfers = [this] {
      std::vector<std::string> lines;
      for (const auto& line : chain())
        if (line.find(" /v1/disk/operations") == std::string::npos) lines.push_back(line);
      return lines;
    };
    const std::vector<std::string> sent = transfers();
    operations_changed();
    ASSERT_TRUE(wait_until([&] { return count_of(core_log(), "OPERATIONS list: op_upload") > waiting; }));
    EXPECT_EQ(9, state_of(id));
    EXPECT_EQ(sent, transfers()) << "nothing sent while the operation runs";

    ASSERT_EQ(test::change_result::ok, emulator.tree().end_change(operation, c.success));
    operations_changed();
    const std::int32_t end_state = c.success ? 5 : 6;
    ASSERT_TRUE(wait_until([&] { return state_of(id) == end_state; }, std::chrono::seconds(60))) << state_of(id);
    EXPECT_EQ(1u, count_of_requests("PUT", "/upload-target/")) << "the body went once";
    const auto stored = emulator.tree().content(cloud);
    if (c.success) {
      ASSERT_TRUE(stored);
      EXPECT_TRUE(*stored == bytes) << "the cloud file equals the local one byte for byte";
      EXPECT_NE(std::string::npos, core_log().find("post upload complete"));
    } else {
      EXPECT_FALSE(stored);
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      EXPECT_TRUE(task_of(id)->get_error().is(21)) << "the server's processing failed";
      EXPECT_NE(std::string::npos, core_log().find("post upload failed"));
    }
    // The service forgets the ended operation: the next case's list holds its own only.
    emulator.tree().drop_operation(operation);
  }
  EXPECT_EQ(std::string::npos, core_log().find("sign=")) << "no link query in the log";
}

}  // namespace
}  // namespace sarvel::core::detail
