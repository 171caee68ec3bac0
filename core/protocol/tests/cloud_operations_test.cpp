#include "core/protocol/cloud_operations.hpp"

#include "core/protocol/rest_api_stub_impl.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_text.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace sarvel::core::detail {
namespace {


struct operations_fixture {
  explicit operations_fixture(std::chrono::milliseconds spacing = std::chrono::milliseconds(600)) : log(&log_buffer) {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    emulator.tree().require_token("tok-op");
    client = http_client::create(pool, {}, {});
    client->set_log(http_log.stream());
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return "tok-op"; });
    cloud_operations_timing timing;
    timing.list_spacing = spacing;
    tracker = make_cloud_operations(pool.get_io_service(), client, stub, "tok-op", log, timing);
    tracker->add_listener([this](operation_info op) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(op);
    });
  }
  ~operations_fixture() {
    tracker->stop();
    client->cancel_all();
    client->set_log(nullptr);
    EXPECT_TRUE(test::log_holds_no_secret(log_buffer.text() + http_log.text(), {"tok-op"}));
  }
  bool poll_and_wait() {
    std::promise<bool> done;
    const std::string id = tracker->poll([&done](bool ok) { done.set_value(ok); });
    EXPECT_FALSE(id.empty());
    auto future = done.get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
    return future.get();
  }
  std::vector<operation_info> announced() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  // The next list answer is held for so long.
  void hold_list_answer(std::chrono::milliseconds how_long) {
    test::fault stall{test::fault::stall};
    stall.method = "GET";
    stall.duration = how_long;
    emulator.script_fault("/v1/disk/operations", stall);
  }
  std::size_t lists_asked() {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen()) n += r.path == "/v1/disk/operations" ? 1 : 0;
    return n;
  }
  template <class F>
  bool wait_for(F f) {
    for (int i = 0; i < 400 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return f();
  }

  thread_pool pool;
  test::cloud_emulator emulator;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  sarvel::test::locked_log_buffer log_buffer;
  std::ostream log;
  test::test_log http_log;
  boost::shared_ptr<cloud_operations> tracker;
  std::mutex mutex;
  std::vector<operation_info> seen;
};

TEST(cloud_operations_test, log_text_of_an_operation) {
  // As the facade registers an upload that waits for the service: not polled yet.
  operation_info waiting("https://h/op/9", "GET", 3, "", "", -2);
  EXPECT_TRUE(waiting.link == "https://h/op/9" && waiting.type.empty() && !waiting.updating && !waiting.type_known);
  struct {
    std::int32_t kind, status;
    const char* method;
    const char* source;
    bool updating;
    const char* text;
  } cases[] = {
      {3, -2, "GET", "", false, "op_upload, unknown_status, method=GET, id=\"L\""},
      {0, 3, "", "a b", true, "op_delete, 404, src=\"a b\", id=\"L\", updating"},
      {4, 1, "GET", "", false, "op_clean_trash, success, method=GET, id=\"L\""},
      {2, 2, "", "", false, "op_copy, failed, id=\"L\""},
      {7, -1, "", "", false, "op_unknown, request_failed, id=\"L\""},
      {-1, 0, "", "", false, "op_unknown, in-progress, id=\"L\""},
      {1, 5, "", "", false, "op_move, unknown_status, id=\"L\""},
  };
  for (const auto& c : cases) {
    operation_info op("L", c.method, c.kind, c.source, "", c.status);
    op.updating = c.updating;
    EXPECT_EQ(c.text, op.to_string());
  }
}

TEST(cloud_operations_test, tracks_added_operations_by_path) {
  operations_fixture f;
  operation_info move("https://h/op/1", "GET", 1, "Docs/A", "Docs/B", 0);
  move.type_known = true;
  f.tracker->add(move);
  f.tracker->add(move);  // already tracked
  ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 1; }));
  EXPECT_EQ("file", f.announced()[0].type);
  struct test_case {
    const char* path;
    bool touched;
  } cases[] = {{"Docs/A", true}, {"/Docs/A/x.txt", true}, {"disk:/Docs/B", true}, {"Docs/AB", false},
               {"Docs", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(c.touched, f.tracker->has_operation_for_path(c.path)) << c.path;
  EXPECT_TRUE(f.tracker->has_active_operations());
  const std::string log = f.log_buffer.text();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_EQ("op_move, in-progress, method=GET, src=\"Docs/A\", dst=\"Docs/B\", id=\"https://h/op/1\"",
            f.announced()[0].to_string());
  f.tracker->on_operation_status(boost::system::error_code(), "https://h/op/1");
  ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 2; }));
  EXPECT_EQ(1, f.announced()[1].status);
  EXPECT_FALSE(f.tracker->has_operation_for_path("Docs/A"));
}

TEST(cloud_operations_test, polls_the_list_then_the_links_of_operations_that_left_it) {
  operations_fixture f;
  f.emulator.tree().make_folder("gone");
  const std::string del = f.emulator.tree().start_operation("delete", "disk:/gone");
  f.emulator.tree().start_operation("move", "disk:/b.txt", "disk:/a.txt");
  f.emulator.tree().put_file("b.txt", "moved");
  f.emulator.tree().start_operation("trash", "disk:/t");
  // Before the first list is asked: the next list comes at least the spacing later.
  const auto first_poll = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.poll_and_wait());
  ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 2; })) << f.log_buffer.text();
  std::map<std::int32_t, operation_info> by_kind;
  for (const auto& op : f.announced()) by_kind[op.kind] = op;
  EXPECT_EQ("dir", by_kind[0].type);
  EXPECT_EQ("gone", by_kind[0].source);
  // The source is gone: the destination tells the type.
  EXPECT_EQ("file", by_kind[1].type);
  EXPECT_EQ("a.txt", by_kind[1].source);
  EXPECT_TRUE(f.tracker->has_operation_for_path("gone/x"));

  // A poll 600 ms after the last list waits for the spacing.
  f.emulator.tree().drop_operation(del);
  f.emulator.clear_requests();
  EXPECT_TRUE(f.poll_and_wait());
  EXPECT_GE(std::chrono::steady_clock::now() - first_poll, std::chrono::milliseconds(600));
  // The delete left the list: its own link is asked, with the token (same origin), and 404 ends it.
  ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 3; })) << f.log_buffer.text();
  EXPECT_EQ(3, f.announced()[2].status);
  EXPECT_NE(std::string::npos, f.announced()[2].to_string().find(", 404"));
  bool asked = false;
  for (const auto& r : f.emulator.requests_seen()) {
    if (r.path != "/v1/disk/operations/" + del) continue;
    asked = true;
    EXPECT_EQ("OAuth tok-op", r.header("Authorization"));
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(std::string::npos, f.log_buffer.text().find("tok-op"));
  f.tracker->stop();
  EXPECT_EQ("", f.tracker->poll([](bool) {}));
}

// The spacing counts from the last list request, not from its answer: a poll
// made after a slow answer, once the spacing has passed since the request,
// asks at once.
TEST(cloud_operations_test, the_list_spacing_counts_from_the_last_list_request) {
  operations_fixture f(std::chrono::milliseconds(3000));
  f.hold_list_answer(std::chrono::milliseconds(3500));
  EXPECT_TRUE(f.poll_and_wait());
  const auto second = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.poll_and_wait());
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(2000))
      << "the second list waited for the spacing after the answer\n" << f.log_buffer.text();
  EXPECT_EQ(2u, f.lists_asked());
}

// Polls made within the spacing are answered by the one list that follows it,
// whoever made them and in whichever order: a poll that only wants the news
// (no callback) and a pass that waits for the list each end within the
// spacing, never a spacing later.
TEST(cloud_operations_test, polls_within_the_spacing_are_answered_by_the_next_list) {
  const struct {
    const char* name;
    bool news_poll_first;
  } cases[] = {{"the news poll first", true}, {"the waiting pass first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    operations_fixture f(std::chrono::milliseconds(1500));
    EXPECT_TRUE(f.poll_and_wait());
    if (c.news_poll_first) f.tracker->poll(cloud_operations::update_callback());
    std::promise<bool> done;
    const auto asked = std::chrono::steady_clock::now();
    const std::string id = f.tracker->poll([&done](bool ok) { done.set_value(ok); });
    if (!c.news_poll_first) f.tracker->poll(cloud_operations::update_callback());
    ASSERT_FALSE(id.empty()) << "the pass was refused\n" << f.log_buffer.text();
    auto future = done.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << f.log_buffer.text();
    EXPECT_TRUE(future.get());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500))
        << "the pass waited past the spacing\n" << f.log_buffer.text();
    EXPECT_EQ(2u, f.lists_asked()) << f.log_buffer.text();
  }
}

// A poll while a list request is in flight starts nothing and returns no id;
// a stop ends the pending update with false.
TEST(cloud_operations_test, a_poll_during_a_list_starts_nothing_and_a_stop_ends_the_pending_update) {
  operations_fixture f;
  f.hold_list_answer(std::chrono::milliseconds(5000));
  std::promise<bool> first;
  ASSERT_FALSE(f.tracker->poll([&first](bool ok) { first.set_value(ok); }).empty());
  ASSERT_TRUE(f.wait_for([&] { return f.lists_asked() == 1; })) << f.log_buffer.text();
  bool second_called = false;
  EXPECT_EQ("", f.tracker->poll([&second_called](bool) { second_called = true; }));
  f.tracker->stop();
  auto future = first.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
  EXPECT_FALSE(future.get()) << "the pending update ends with false";
  EXPECT_FALSE(second_called);
  EXPECT_EQ(1u, f.lists_asked());
  EXPECT_EQ("", f.tracker->poll([](bool) {}));
}

TEST(cloud_operations_test, a_failed_list_fails_the_update_and_a_cancelled_one_ends_once) {
  {
    operations_fixture f;
    f.emulator.tree().make_folder("gone");
    const std::string del = f.emulator.tree().start_operation("delete", "disk:/gone");
    EXPECT_TRUE(f.poll_and_wait());
    ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 1; })) << f.log_buffer.text();
    // The list fails; the tracked delete is still asked by its own link, and answers.
    test::fault broken;
    broken.status_code = 500;
    broken.method = "GET";
    f.emulator.script_fault("/v1/disk/operations", broken);
    f.emulator.clear_requests();
    EXPECT_FALSE(f.poll_and_wait()) << f.log_buffer.text();
    bool asked = false;
    for (const auto& r : f.emulator.requests_seen()) asked |= r.path == "/v1/disk/operations/" + del;
    EXPECT_TRUE(asked) << "the status request answered, and the update still failed";
  }
  {
    operations_fixture f;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    const std::string id = f.tracker->poll([&](bool ok) {
      ++calls;
      failures += !ok;
    });
    ASSERT_FALSE(id.empty());
    f.tracker->cancel_update(id);
    // The cancelled list request still answers; its answer must not call again.
    ASSERT_TRUE(f.wait_for([&] {
      return f.log_buffer.text().find("OPERATIONS on_request_operations") != std::string::npos && calls.load() > 0;
    })) << f.log_buffer.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(1, failures.load());
  }
}

// An upload the service finishes on its own, tracked as the facade registers it: while the
// list shows it running nothing is announced; once the list shows it ended, it ends with that.
TEST(cloud_operations_test, a_tracked_operation_ends_as_the_list_shows_it_ended) {
  struct test_case {
    const char* status;
    std::int32_t announced;
  } cases[] = {{"success", 1}, {"failed", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    operations_fixture f;
    f.emulator.tree().script_operation_status("upload-1", std::string("in-progress"), "disk:/up.bin");
    const std::string link = f.emulator.operation_link("upload-1");
    f.tracker->add(operation_info(link, "GET", 3, "", "", -2));
    ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 1; })) << f.log_buffer.text();
    EXPECT_TRUE(f.poll_and_wait());
    EXPECT_EQ(1u, f.announced().size()) << "still running";
    f.emulator.tree().script_operation_status("upload-1", std::string(c.status));
    EXPECT_TRUE(f.poll_and_wait());
    ASSERT_TRUE(f.wait_for([&] { return f.announced().size() == 2; })) << f.log_buffer.text();
    EXPECT_EQ(c.announced, f.announced()[1].status);
    EXPECT_EQ(link, f.announced()[1].link);
    EXPECT_EQ(3, f.announced()[1].kind);
    EXPECT_NE(std::string::npos, f.log_buffer.text().find("OPERATIONS on_operation_status: op_upload, " +
                                                          std::string(c.status)));
    for (const auto& r : f.emulator.requests_seen())
      EXPECT_NE("/v1/disk/operations/upload-1", r.path) << "the list told it";
  }
}

TEST(cloud_operations_test, links_off_the_rest_origin_get_no_token) {
  operations_fixture f;
  // The same emulator, but over plain HTTP and its other port: not the REST origin.
  for (const std::string& link : {f.emulator.http_origin() + "/v1/disk/operations/op-x",
                                 "https://localhost:" + std::to_string(f.emulator.https_port()) +
                                     "/v1/disk/operations/op-y"}) {
    operation_info op(link, "GET", 0, "x", "", 0);
    op.type = "dir";
    f.tracker->add(op);
  }
  f.emulator.clear_requests();
  EXPECT_TRUE(f.poll_and_wait());
  // Without the token the emulator refuses them (401): they stay tracked as failed requests.
  ASSERT_TRUE(f.wait_for([&] { return f.log_buffer.text().find(", request_failed") != std::string::npos; }))
      << f.log_buffer.text();
  EXPECT_EQ(2u, f.announced().size());
  std::size_t asked = 0;
  for (const auto& r : f.emulator.requests_seen()) {
    if (r.path.find("/v1/disk/operations/op-") != 0) continue;
    ++asked;
    EXPECT_FALSE(r.has_header("Authorization")) << r.path;
  }
  EXPECT_EQ(2u, asked);
}

}  // namespace
// An update cancelled while its status answers come in on the service's two
// threads: each answer takes its request out of the update as the cancel goes
// through them. Staggered, so that the cancels fall before, among and after
// the answers.
TEST(cloud_operations_test, an_update_cancelled_while_its_answers_come_in) {
  operations_fixture f(std::chrono::milliseconds(0));
  for (int i = 0; i < 40; ++i) {
    const std::string id = "op-" + std::to_string(i);
    f.emulator.tree().script_operation_status(id, std::string("in-progress"), "disk:/x" + std::to_string(i));
    f.tracker->add(operation_info(f.emulator.operation_link(id), "GET", 3, "", "", -2));
  }
  int cancelled = 0;
  for (int round = 0; round < 150; ++round) {
    auto done = std::make_shared<std::promise<void>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::string id;
    // Refused while the last list is still out.
    for (int tries = 0; tries < 400 && id.empty(); ++tries) {
      id = f.tracker->poll([done, calls](bool) {
        if (++*calls == 1) done->set_value();
      });
      if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_FALSE(id.empty()) << "no poll could start in round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(round % 30 * 200));
    f.tracker->cancel_update(id);
    ++cancelled;
    ASSERT_EQ(std::future_status::ready, done->get_future().wait_for(std::chrono::seconds(20))) << round;
    EXPECT_EQ(1, calls->load()) << round;
  }
  EXPECT_EQ(150, cancelled);
}

}  // namespace sarvel::core::detail
