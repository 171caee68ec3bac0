/*
 * Runs the listing of cloud operations in progress against an emulator owned by the fixture: one
 * PROPFIND to /operations, whose answer becomes delayed pending tasks for the paths those
 * operations touch. Each test scripts operations, odd answers or faults, queues the listing and
 * pumps the service until the task is gone, put off or blocked. Retry delays are not waited out;
 * the tests requeue the task by hand, so the order is run, check, requeue, run. The last test
 * hands XML straight to the parser, without an engine.
 */
#include "core/tasks/tests/engine_fixture.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <chrono>

namespace sarvel::core::detail {
namespace {

class operations_listing_test : public engine_fixture {
protected:
  operations_listing_test() {
    core->webdav_base = emulator.http_origin();
    core->uid = "u1";
    // Started pending tasks are only noted here, so they stay in the task table for the tests to
    // inspect.
    core->start_pending = [this](const std::string& key) { pending_started.push_back(key); };
    emulator.tree().require_token("token");
  }

  // Runs the core until the listing is removed, delayed or waiting (callers
  // put a delayed listing back first).
  void run_listing(const std::string& key) {
    // The steady clock keeps the limit right even if the system time is changed during the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();  // running out of work stops the service
      io.run_for(std::chrono::milliseconds(5));
      auto t = core->find_task(key);
      // A task that is queued but not yet started is neither delayed nor blocked, so the loop goes
      // on until it has really run.
      if (!t || (!t->is_running() && (t->is_delayed() || t->order_key().is_blocked()))) return;
    }
    ADD_FAILURE() << "listing did not finish";
  }
  // The key depends only on kind and path, so a test can name the task it expects without having
  // been given its key.
  std::string pending_key(const wchar_t* p) const {
    return core_impl::make_task_key(core_impl::pending_task::kind_tag(), boost::filesystem::path(p));
  }

  sarvel::test::cloud_emulator emulator;
  std::vector<std::string> pending_started;
};

TEST_F(operations_listing_test, holds_the_paths_of_operations_in_progress) {
  emulator.tree().add_operation("move", "/disk/a/b", "");
  // Both ends of a move are held. The prefix "u1:" matches the uid set in the fixture, so the
  // source becomes x, and the destination without an account becomes y\z.
  emulator.tree().add_operation("move", "u1:/disk/x", "/disk/y/z");
  emulator.tree().add_operation("delete", "u2:/disk/other", "");
  emulator.tree().add_operation("delete", "/photos/p", "");
  // Neither path may produce a task: the first climbs out of the disk area with "..", and the
  // second has a drive-like component.
  emulator.tree().add_operation("delete", "/disk/../outside", "/disk/c:/d");
  const std::string key = core->queue_operations_listing();
  // Queuing again while the listing exists returns the same key and adds no second task.
  EXPECT_EQ(key, core->queue_operations_listing());
  EXPECT_EQ(1u, core->tasks->size());
  run_listing(key);
  EXPECT_FALSE(core->find_task(key));
  for (const wchar_t* p : {L"a\\b", L"x", L"y\\z"}) {
    auto t = core->find_task(pending_key(p));
    ASSERT_TRUE(t) << boost::filesystem::path(p).string();
    EXPECT_TRUE(t->is_delayed());
    // Fifteen minutes, less the moment between the answer and this check, hence the tolerance of
    // two seconds.
    EXPECT_NEAR(15 * 60, (*t->wake_time() - core_impl::now()).total_seconds(), 2);
  }
  EXPECT_EQ(3u, core->tasks->size());  // nothing for another account, another area or a path leading out
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("PROPFIND /operations\n"));
  EXPECT_NE(std::string::npos, text.find("PROPFIND /operations OK\n"));
  EXPECT_NE(std::string::npos,
            text.find("PROPFIND /operations: move url='u1:/disk/x', dst_url='/disk/y/z', href='/operations/2'\n"));
  EXPECT_NE(std::string::npos, text.find("href='/operations/5'\n"));  // still logged
  const auto seen = emulator.requests_seen();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("PROPFIND", seen[0].method);
  EXPECT_EQ("/operations", seen[0].target);
  EXPECT_EQ("OAuth token", seen[0].header("Authorization"));
  // In WebDAV, depth 1 asks for the collection and its direct members, and a PROPFIND without a
  // body asks for all properties.
  EXPECT_EQ("1", seen[0].header("Depth"));
  EXPECT_EQ("0", seen[0].header("Content-Length"));
  EXPECT_EQ(0u, seen[0].body_size);
}

// A plain 200 is accepted as well as the usual multistatus code, and a 404 counts as a final
// answer: the listing ends without a retry and leaves no task behind.
TEST_F(operations_listing_test, answers_that_end_the_listing) {
  struct {
    bool service;
    sarvel::test::operations_quirk quirk;
    const char* line;
  } cases[] = {
      {true, sarvel::test::operations_quirk::none, "PROPFIND /operations OK\n"},
      {true, sarvel::test::operations_quirk::status_200, "PROPFIND /operations OK\n"},
      {false, sarvel::test::operations_quirk::none, "PROPFIND /operations 404 - Not found\n"},
  };
  for (const auto& c : cases) {
    emulator.tree().set_operations_service(c.service);
    emulator.tree().script_operations(c.quirk);
    const std::string key = core->queue_operations_listing();
    run_listing(key);
    EXPECT_FALSE(core->find_task(key)) << c.line;
    EXPECT_NE(std::string::npos, take_log().find(c.line)) << c.line;
    EXPECT_TRUE(core->tasks->empty());
  }
}

// Each bad answer is asked again after 5 seconds; the third removes the listing.
TEST_F(operations_listing_test, bad_answers_are_retried_three_times) {
  struct {
    sarvel::test::operations_quirk quirk;
    // Adds a fault that cuts the body short, so the failure comes from the transfer and not from
    // the content of the answer.
    bool script_close;
    const char* line;
  } cases[] = {
      {sarvel::test::operations_quirk::no_collection, false, "PROPFIND /operations invalid response\n"},
      {sarvel::test::operations_quirk::malformed_xml, false, "PROPFIND /operations invalid response\n"},
      {sarvel::test::operations_quirk::none, true, "PROPFIND /operations receive"},
  };
  for (const auto& c : cases) {
    emulator.tree().script_operations(c.quirk);
    // Faults outlive a case, so they are cleared before the next one scripts its own.
    emulator.clear_faults();
    if (c.script_close) {
      sarvel::test::fault cut;
      cut.kind = sarvel::test::fault::short_body;
      // Zero keeps the fault in force: the loop expects the same failure on all three attempts.
      cut.times = 0;
      emulator.script_fault("/operations", cut);
    }
    const std::string key = core->queue_operations_listing();
    for (int attempt = 1; attempt <= 3; ++attempt) {
      run_listing(key);
      // The receive case gives only the beginning of the log line, because the error text that
      // follows depends on the platform.
      EXPECT_NE(std::string::npos, take_log().find(c.line)) << c.line << " " << attempt;
      if (attempt < 3) {
        auto t = core->find_task(key);
        ASSERT_TRUE(t && t->is_delayed()) << c.line << " " << attempt;
        // Dividing by 1000.0 keeps the fraction; whole seconds would turn 4.99 into 4 and miss the
        // tolerance.
        EXPECT_NEAR(5.0, (*t->wake_time() - core_impl::now()).total_milliseconds() / 1000.0, 0.5);
        core->requeue_delayed_task(key);  // as its timer would
      }
    }
    EXPECT_FALSE(core->find_task(key)) << c.line;
  }
}

// Here the third failure does not remove the listing as a bad answer would. It leaves the listing
// tied by a dependency to a fallback task, whose key has an empty path.
TEST_F(operations_listing_test, service_unavailable_three_times_starts_the_back_off) {
  sarvel::test::fault busy;
  busy.kind = sarvel::test::fault::status;
  busy.status_code = 503;
  busy.times = 0;
  emulator.script_fault("/operations", busy);
  const std::string key = core->queue_operations_listing();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    run_listing(key);
    EXPECT_NE(std::string::npos, take_log().find("PROPFIND /operations 503 - Service temporary unavailable\n"));
    if (attempt < 3) core->requeue_delayed_task(key);
  }
  const std::string fallback = core_impl::make_task_key(core_impl::fallback_task::kind_tag(), L"");
  ASSERT_TRUE(core->find_task(fallback));
  EXPECT_TRUE(core->dependency_exists(key, fallback));
}

TEST_F(operations_listing_test, offline_waits_for_the_network_and_a_stall_times_out) {
  core->network_enabled = false;
  const std::string key = core->queue_operations_listing();
  run();
  EXPECT_TRUE(core->find_task(key)->order_key().is_blocked());
  // Offline, the task is blocked before it sends anything; it is not counted as a failed attempt
  // or put off by a timer.
  EXPECT_TRUE(emulator.requests_seen().empty());
  core->set_network_enabled(true);

  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  // Longer than the ten seconds allowed below, so the answer is still outstanding when the timeout
  // is delivered.
  stall.duration = std::chrono::milliseconds(60000);
  emulator.script_fault("/operations", stall);
  io.restart();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Pumps until the emulator has seen the request, so that the timeout hits one in flight and not
  // a task that has yet to start.
  while (emulator.requests_seen().empty() && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(core->find_task(key)->is_running());
  // The default error code means success, which is how an asio timer reports expiry; a cancelled
  // timer would pass operation_aborted.
  core->on_task_timeout(boost::system::error_code(), key);  // as the 30-second timer would
  run_listing(key);
  // A timeout is handled like a failed attempt: the listing stays and sleeps until its next try.
  EXPECT_TRUE(core->find_task(key)->is_delayed());
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Timeout hit in task <operations listing>\n"));
  EXPECT_NE(std::string::npos, text.find("PROPFIND /operations response"));
  emulator.clear_faults();
}

TEST(operations_listing_parse_test, what_makes_an_answer_valid) {
  // The entry for /operations/ itself. An answer without it is rejected even if it lists a good
  // operation, as the third case shows.
  const std::string collection =
      "<d:response><d:href>/operations/</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop>"
      "<d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>";
  // Besides the plain fields, each entry has a child from a foreign namespace, which must be
  // passed over, and two path elements.
  auto operation = [](const std::string& href, const std::string& status) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:status>" + status +
           "</d:status><d:prop><method>move</method><path>/disk/a</path><x:other xmlns:x=\"X\">1</x:other>"
           "<path>/disk/b</path></d:prop></d:propstat></d:response>";
  };
  auto multistatus = [](const std::string& inner) {
    return "<d:multistatus xmlns:d=\"DAV:\">" + inner + "</d:multistatus>";
  };
  // One flaw is enough to reject the whole answer: a missing collection, an operation with a
  // status other than 200, a repeated href, an unknown element, broken or empty text. The last
  // body is well formed but padded with 17 << 20 = 17,825,792 spaces, so it fails by size alone.
  struct {
    std::string body;
    bool valid;
    std::size_t entries;
  } cases[] = {
      {multistatus(collection), true, 0},
      {multistatus(collection + operation("/operations/1", "HTTP/1.1 200 OK")), true, 1},
      {multistatus(operation("/operations/1", "HTTP/1.1 200 OK")), false, 0},
      {multistatus(collection + operation("/operations/1", "HTTP/1.1 404 Not Found")), false, 0},
      {multistatus(collection + operation("/operations/1", "HTTP/1.1 200 OK") +
                   operation("/operations/1", "HTTP/1.1 200 OK")),
       false, 0},
      {multistatus(collection + "<d:surprise/>"), false, 0},
      {"<d:multistatus", false, 0},
      {"", false, 0},
      {multistatus(collection + std::string(17u << 20, ' ')), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<core_impl::operations_listing_entry> entries;
    EXPECT_EQ(c.valid, core_impl::parse_operations_listing(c.body, entries)) << c.body.substr(0, 200);
    // A rejected answer yields no entries at all, not even those read before the flaw: the
    // repeated href gives 0, not 1.
    EXPECT_EQ(c.entries, entries.size()) << c.body.substr(0, 200);
  }
  std::vector<core_impl::operations_listing_entry> entries;
  core_impl::parse_operations_listing(multistatus(collection + operation("/operations/7", "HTTP/1.1 200 OK")),
                                      entries);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("/operations/7", entries[0].href);
  EXPECT_EQ("/disk/b", entries[0].path);  // a later child overwrites
  EXPECT_EQ("move", entries[0].method);
  EXPECT_TRUE(entries[0].destination.empty());
}

}  // namespace
}  // namespace sarvel::core::detail
