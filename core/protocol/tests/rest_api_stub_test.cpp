/*
 * Checks how the REST stub turns an HTTP exchange into one result and one JSON tree, and when it
 * sends a request again. Each test builds a thread pool, an emulator and a client, starts a call
 * whose callback fills a promise, and waits on the future with a limit, so a call that never
 * completes fails the test instead of hanging it. Requests seen by the emulator are the second
 * source of evidence beside the result. The retry policy set by two of the tests is shared by the
 * whole process, so both put the default back when they finish.
 */
#include "core/protocol/rest_api_stub_impl.hpp"

#include "core/http/tests/loopback_port.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <future>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {
namespace {

// Goes from the plain outcomes (an answer, an HTTP error, no connection) to a cancelled call, and
// checks that the token sent in the header stays out of the HTTP log.
TEST(rest_api_stub_test, maps_transport_failures_and_http_answers) {
  // Declared first and so destroyed last, after the local references to the client and the
  // emulator are gone.
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  test::test_log http_log;
  auto client = http_client::create(pool, {}, {});
  client->set_log(http_log.stream());
  // A port with no listener, so connecting fails and there is no HTTP status to report; those rows
  // expect 0.
  const std::string closed = "https://127.0.0.1:" + std::to_string(test::closed_loopback_port());

  struct test_case {
    std::string base;
    std::string path;
    std::int32_t status;
    std::int32_t http_status;
    const char* target;  // as the emulator saw it; null when nothing arrived
  } cases[] = {
      {emulator.https_origin(), "", action_status::success, 200, "/"},
      {emulator.https_origin(), "/status/500", action_status::bad_http_status, 500, "/status/500"},
      {emulator.https_origin(), "/v1/disk/resources", action_status::bad_http_status, 404,
       "/v1/disk/resources?path=disk%3A/a%20b"},
      {closed, "", action_status::network_error, 0, nullptr},
  };
  emulator.put_file("/", "{\"root\":true}");
  for (const auto& c : cases) {
    // Forgets the previous row's requests, so the count checked below belongs to this row alone.
    emulator.clear_requests();
    // The base address is fixed when a stub is built, hence one stub for each row. The token is
    // supplied through a function, not as a string.
    auto stub = boost::make_shared<rest_api_stub_impl>(client, c.base, [] { return std::string("tok-123"); });
    generic_request_info::parameters query;
    // Given unescaped; the stub has to build the query. "disk:/a b" must arrive as
    // "disk%3A/a%20b", with the slash left alone.
    if (c.path == "/v1/disk/resources") query["path"] = "disk:/a b";
    std::promise<rest_api_result> promise;
    // The callback refers to the promise of this iteration, which is why the row waits for the
    // answer before it moves on.
    auto canceller = stub->async_call(
        c.path, "GET", query,
        [&promise](const rest_api_result& r, const boost::property_tree::ptree&) { promise.set_value(r); }, "TEST",
        5000, "", rest_retry_policy(true));
    ASSERT_TRUE(canceller);
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.base << c.path;
    auto result = future.get();
    EXPECT_EQ(c.status, result.status) << c.base << c.path;
    EXPECT_EQ(c.http_status, result.http_status) << c.base << c.path;
    // Only a 202 answer's link carries a method.
    EXPECT_EQ("", result.method);
    auto seen = emulator.requests_seen();
    // The closed port belongs to no emulator, so a request seen here would have gone to the wrong
    // place.
    if (!c.target) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(1u, seen.size()) << c.path;
    EXPECT_EQ(c.target, seen[0].target);
    EXPECT_EQ("OAuth tok-123", seen[0].header("Authorization"));
    // The stub adds this header by itself; the test sets no header of its own.
    EXPECT_EQ("gzip", seen[0].header("Accept-Encoding"));
  }
  EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {"tok-123"}));

  // A cancelled call still completes, as a network error.
  auto stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin());
  std::promise<rest_api_result> promise;
  auto canceller = stub->async_call(
      "", "GET", {}, [&promise](const rest_api_result& r, const boost::property_tree::ptree&) { promise.set_value(r); },
      "TEST", 0, "", rest_retry_policy(false));
  canceller->cancel();
  auto future = promise.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(action_status::network_error, future.get().status);
  // An empty count leaves the decision to the process-wide policy, while 0 forbids a repeat
  // whatever that policy says.
  EXPECT_FALSE(rest_retry_policy(true).retry_count);
  EXPECT_EQ(0, *rest_retry_policy(false).retry_count);
  client->cancel_all();
}

// Follows the body into the tree: plain, compressed, malformed and deeply nested JSON, then the
// two failures that bring no usable body.
TEST(rest_api_stub_test, json_form_parses_the_answer_or_fails_to_parse) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  test::test_log http_log;
  auto client = http_client::create(pool, {}, {});
  client->set_log(http_log.stream());
  emulator.put_file("/json", "{\"name\":\"a\",\"items\":[{\"n\":1},{\"n\":2}]}");
  emulator.put_file("/text", "not json {");
  // Deeper than any answer of the service: refused before the reader recurses.
  emulator.put_file("/deep", std::string(200000, '[') + std::string(200000, ']'));
  // The object and 250 arrays make 251 levels, which must still parse. The innermost string holds
  // brackets and an escaped quote. These are text: a depth count has to skip them and must not
  // take the escaped quote for the end of the string.
  emulator.put_file("/nested", "{\"name\":\"n\",\"items\":[1,2],\"x\":" + std::string(250, '[') +
                                   "\"[[[[[[[[[[\\\"\"" + std::string(250, ']') + "}");
  emulator.put_file("/gzip", "{\"name\":\"g\",\"items\":[1,2]}");
  test::response_style gzip;
  // Compressed and chunked at once, so both layers have to be undone before the JSON is read.
  gzip.gzip = true;
  gzip.chunked = true;
  emulator.set_style("/gzip", gzip);
  const std::string closed = "https://127.0.0.1:" + std::to_string(test::closed_loopback_port());

  struct test_case {
    std::string base;
    std::string path;
    std::int32_t status;
    std::int32_t http_status;
    std::string name;  // "name" of the tree; empty when the tree is empty
  } cases[] = {
      {emulator.https_origin(), "/json", action_status::success, 200, "a"},
      {emulator.https_origin(), "/gzip", action_status::success, 200, "g"},
      {emulator.https_origin(), "/text", action_status::failed_to_parse, 200, ""},
      {emulator.https_origin(), "/deep", action_status::failed_to_parse, 200, ""},
      {emulator.https_origin(), "/nested", action_status::success, 200, "n"},
      {emulator.https_origin(), "/missing", action_status::bad_http_status, 404, ""},
      {closed, "/json", action_status::network_error, 0, ""},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    auto stub = boost::make_shared<rest_api_stub_impl>(client, c.base, [] { return std::string("tok-9"); });
    std::promise<std::pair<rest_api_result, boost::property_tree::ptree>> promise;
    int calls = 0;
    // The returned canceller is dropped on purpose of the check: the call has to complete even
    // though nobody keeps it.
    stub->async_call(
        c.path, "GET", {{"limit", "2"}},
        [&](const rest_api_result& r, const boost::property_tree::ptree& tree) {
          // A promise accepts one value and throws on a second, so a repeated callback is counted
          // but not stored.
          if (++calls == 1) promise.set_value({r, tree});
        },
        "JSON", 5000, "", rest_retry_policy(false));
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.path;
    const auto [result, tree] = future.get();
    EXPECT_EQ(c.status, result.status) << c.base << c.path;
    EXPECT_EQ(c.http_status, result.http_status) << c.path;
    EXPECT_EQ(c.name, tree.get("name", "")) << c.path;
    // On failure the tree must be empty, not half filled by what was read before the error. The
    // good bodies all hold two items.
    if (c.name.empty()) EXPECT_TRUE(tree.empty()) << c.path;
    else EXPECT_EQ(2u, tree.get_child("items").size());
    if (c.base == closed) continue;
    auto seen = emulator.requests_seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(c.path + "?limit=2", seen[0].target);
    EXPECT_EQ("OAuth tok-9", seen[0].header("Authorization"));
  }
  client->cancel_all();
  // Detaches the log from the client before its text is read.
  client->set_log(nullptr);
  EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {"tok-9"}));
}

// One answer of a call, delivered once.
struct stub_answer_box {
  std::promise<std::pair<rest_api_result, boost::property_tree::ptree>> promise;
  // Counts every delivery, not just the stored one. Tests can therefore tell one call from two, or
  // prove that there was none.
  std::atomic<int> calls{0};
  rest_caller::completion completion() {
    return [this](const rest_api_result& r, const boost::property_tree::ptree& tree) {
      if (++calls == 1) promise.set_value({r, tree});
    };
  }
};

// An empty body is left unset rather than set to empty text, which gives the table its answers
// without a body.
test::answer stub_test_answer(unsigned status, const std::string& body) {
  test::answer a;
  a.status = status;
  if (!body.empty()) a.set_body(body, "application/json");
  return a;
}

// The table fixes which part of an answer decides. An empty body is fine for 204 and 200 but not
// for 201 or 202, and a 202 also needs a link. An error status wins over the body: 500 with HTML
// is still bad_http_status, not failed_to_parse, and a JSON error body only adds its message,
// description and error.
TEST(rest_api_stub_test, reduces_answers_by_the_failure_table) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
  struct test_case {
    const char* path;
    unsigned status;
    std::string body;
    std::int32_t action;
    std::string href, method, message, description, error;
    // Whether the caller gets a filled tree. The 202 without a link has valid JSON, yet its tree
    // is withheld because the answer as a whole is refused.
    bool tree;
  } cases[] = {
      {"/t/204", 204, "", action_status::success, "", "", "", "", "", false},
      {"/t/200-empty", 200, "", action_status::success, "", "", "", "", "", false},
      {"/t/201-empty", 201, "", action_status::failed_to_parse, "", "", "", "", "", false},
      {"/t/202-empty", 202, "", action_status::failed_to_parse, "", "", "", "", "", false},
      {"/t/202", 202, "{\"href\":\"https://h/op/1\",\"method\":\"GET\",\"templated\":false}",
       action_status::success, "https://h/op/1", "GET", "", "", "", true},
      {"/t/202-href", 202, "{\"href\":\"https://h/op/2\"}", action_status::success, "https://h/op/2", "", "", "",
       "", true},
      {"/t/202-no-href", 202, "{\"method\":\"GET\"}", action_status::failed_to_parse, "", "", "", "", "", false},
      {"/t/404", 404, "{\"message\":\"m\",\"description\":\"d\",\"error\":\"DiskNotFoundError\"}",
       action_status::bad_http_status, "", "", "m", "d", "DiskNotFoundError", true},
      {"/t/500", 500, "<html>oops</html>", action_status::bad_http_status, "", "", "", "", "", false},
      {"/t/200-text", 200, "not json", action_status::failed_to_parse, "", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    const auto a = stub_test_answer(c.status, c.body);
    // The handler captures the answer by value, since it runs long after this iteration's variable
    // is gone.
    emulator.route("GET", c.path, [a](const test::request_record&, const std::string&, test::answer& out) { out = a; });
  }
  auto stub = make_rest_api_stub(client, "");
  ASSERT_TRUE(stub);
  // The factory chooses the built-in API host, so this stub is only inspected. The calls below go
  // through the other one, which points at the emulator.
  EXPECT_EQ("https://" + sarvel::util::build_values::api_host(), stub->base_url());
  // Without a client the factory returns an empty pointer, so its callers can test the result.
  EXPECT_FALSE(make_rest_api_stub(nullptr, "t"));
  // Built without a token function; the check for a missing Authorization header at the end
  // depends on this.
  auto local = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin());
  for (const auto& c : cases) {
    stub_answer_box box;
    local->async_call(c.path, "GET", {}, box.completion(), "TABLE", 5000, "", rest_retry_policy(false));
    auto future = box.promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.path;
    const auto [result, tree] = future.get();
    EXPECT_EQ(static_cast<std::int32_t>(c.status), result.http_status) << c.path;
    EXPECT_EQ(c.action, result.status) << c.path;
    EXPECT_EQ(c.href, result.operation_link()) << c.path;
    EXPECT_EQ(c.method, result.method) << c.path;
    EXPECT_EQ(c.message, result.message) << c.path;
    EXPECT_EQ(c.description, result.description) << c.path;
    EXPECT_EQ(c.error, result.error) << c.path;
    EXPECT_EQ(c.tree, !tree.empty()) << c.path;
    // Follows the HTTP status alone, so it is true even for a 202 that failed to parse.
    EXPECT_EQ(c.status == 202, result.is_accepted()) << c.path;
    // The cast succeeds only if the clone kept the full result type and not just a base part of
    // it.
    auto copy = boost::dynamic_pointer_cast<rest_api_result>(result.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(result.to_string(), copy->to_string());
    EXPECT_EQ(result.error, copy->error);
  }
  // Without a token no Authorization goes out.
  auto seen = emulator.requests_seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().has_header("Authorization"));
  client->cancel_all();
}

// Serves 429 to the first `busy` requests of `path`, then 200.
void route_busy(test::cloud_emulator& emulator, const std::string& path, int busy) {
  // The route outlives this function, so the counter is shared with the handler instead of living
  // on the stack.
  auto count = std::make_shared<std::atomic<int>>(0);
  emulator.route("GET", path, [count, busy](const test::request_record&, const std::string&, test::answer& a) {
    // With busy = 2 the count reads 1 and 2 for two 429 answers, then 3 for the good one. Clearing
    // the emulator's requests does not reset it, so a path with a small count serves only one row.
    if (++*count <= busy) {
      a.status = 429;
      a.set_body("{\"error\":\"TooManyRequestsError\"}", "application/json");
    } else {
      a.set_body("{\"ok\":true}", "application/json");
    }
  });
}

std::size_t stub_requests_to(const test::cloud_emulator& emulator, const std::string& path) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1; matching on the path keeps other requests out of the count.
  for (const auto& r : emulator.requests_seen()) n += r.path == path;
  return n;
}

// Checks the number of requests and the time spent together: the count shows when the stub gives
// up, the time shows that it really paused between attempts.
TEST(rest_api_stub_test, pauses_and_resends_after_429_within_the_policy) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
  auto stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin());
  // Far more refusals than any row can use up, so this path never recovers during the test.
  route_busy(emulator, "/busy", 1000);
  route_busy(emulator, "/twice", 2);

  struct test_case {
    const char* path;
    // The process-wide policy for the row. Its count is the total of attempts, not of repeats: 3
    // gives three requests with two pauses, 100 + 200 = 300 ms.
    rest_retry_policy process;
    // Passed to the policy of the call itself: true defers to the process-wide one, false
    // overrides it with no retry.
    bool call_default;
    std::size_t requests;
    std::int32_t http_status;
    // Only a lower bound, as a loaded machine may take longer but must not take less.
    std::chrono::milliseconds at_least;
  } cases[] = {
      // A call built with the flag clear hands the first 429 over.
      {"/busy", rest_retry_policy(), false, 1, 429, std::chrono::milliseconds(0)},
      // Three attempts: pauses of 100 (the floor over 50) and 200 ms.
      {"/busy", [] { rest_retry_policy p; p.retry_count = 3; p.min_pause_ms = 50; p.max_pause_ms = 10000; return p; }(),
       true, 3, 429, std::chrono::milliseconds(300)},
      // A negative count is no retry at all.
      {"/busy", [] { rest_retry_policy p; p.retry_count = -1; p.min_pause_ms = 1; p.max_pause_ms = 1; return p; }(),
       true, 1, 429, std::chrono::milliseconds(0)},
      // Two 429 answers, then the answer itself: 200 and 400 ms of pause.
      {"/twice", rest_retry_policy(), true, 3, 200, std::chrono::milliseconds(600)},
  };
  for (const auto& c : cases) {
    // Has to precede the call, which is to run under this row's policy.
    set_rest_retry_policy(c.process);
    emulator.clear_requests();
    stub_answer_box box;
    // Taken before the call starts, so every pause falls inside the measured span.
    const auto start = std::chrono::steady_clock::now();
    stub->async_call(c.path, "GET", {}, box.completion(), "BUSY", 0, "", rest_retry_policy(c.call_default));
    auto future = box.promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30))) << c.path;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto [result, tree] = future.get();
    EXPECT_EQ(c.http_status, result.http_status) << c.path;
    EXPECT_EQ(c.http_status == 200 ? action_status::success : action_status::bad_http_status, result.status);
    EXPECT_EQ(c.requests, stub_requests_to(emulator, c.path)) << c.path;
    EXPECT_GE(elapsed, c.at_least) << c.path;
    // The 429 answers that led to a repeat must not reach the callback; only the last answer does.
    EXPECT_EQ(1, box.calls.load());
  }
  // Without this, later tests in the same process would inherit the last row's policy.
  set_rest_retry_policy(rest_retry_policy());
  client->cancel_all();
}

// Contrasts two ways to stop a waiting call: cancelling it reports an error, destroying its stub
// reports nothing. In both cases the repeat must not go out.
TEST(rest_api_stub_test, cancel_or_destruction_during_a_pause_sends_nothing_more) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
  route_busy(emulator, "/busy", 1000);
  rest_retry_policy slow;
  // Equal bounds pin the pause to 1.5 s, so the sleeps below can be placed safely inside and after
  // it.
  slow.min_pause_ms = 1500;
  slow.max_pause_ms = 1500;
  set_rest_retry_policy(slow);

  // Cancelled in the pause: a network error of status 0.
  auto stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin());
  stub_answer_box box;
  auto canceller = stub->async_call("/busy", "GET", {}, box.completion(), "BUSY", 0, "", rest_retry_policy(true));
  ASSERT_TRUE(canceller);
  // Polls for up to 200 times 10 ms, about 2 s, until the first request has arrived.
  for (int i = 0; i < 200 && stub_requests_to(emulator, "/busy") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Gives the 429 time to travel back and the pause to begin. 300 ms is well short of 1500, so the
  // cancel lands within the pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  canceller->cancel();
  auto future = box.promise.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
  const auto [result, tree] = future.get();
  EXPECT_EQ(action_status::network_error, result.status);
  EXPECT_EQ(0, result.http_status);
  // Longer than the whole pause, so a repeat that survived the cancel would have shown up by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(1u, stub_requests_to(emulator, "/busy"));

  // A stub destroyed in the pause ends its call silently.
  emulator.clear_requests();
  // A new box, because the promise of the first one is already used.
  stub_answer_box silent;
  stub->async_call("/busy", "GET", {}, silent.completion(), "BUSY", 0, "", rest_retry_policy(true));
  for (int i = 0; i < 200 && stub_requests_to(emulator, "/busy") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This destroys the stub only if the waiting call does not own it; a pause that kept it alive
  // would go on to resend and be counted below.
  stub.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  // Unlike a cancel, destruction must leave the callback uncalled.
  EXPECT_EQ(0, silent.calls.load());
  EXPECT_EQ(1u, stub_requests_to(emulator, "/busy"));
  set_rest_retry_policy(rest_retry_policy());
  client->cancel_all();
}

TEST(rest_api_stub_test, emulator_compresses_rest_answers_only_when_asked) {
  thread_pool pool;
  pool.add_thread();
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
  for (const bool asked : {true, false}) {
    sarvel::core::http::http_headers headers;
    if (asked) headers.emplace("Accept-Encoding", "gzip");
    // Goes to the client directly, since the stub always asks for gzip and could not produce the
    // other case.
    auto request = boost::make_shared<generic_request_info>("GET", emulator.https_origin() + "/v1/disk", headers,
                                                            std::string(), false, nullptr, false);
    std::promise<boost::shared_ptr<generic_response_info>> promise;
    client->async_request(
        request, http_client::request_options(true, std::string(), 0, 1, 5000, std::string()),
        [&promise](const boost::system::error_code&, const boost::shared_ptr<generic_response_info>& response) {
          promise.set_value(response);
        },
        false);
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
    const auto response = future.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(200, response->status);
    const auto encoding = response->headers.find("Content-Encoding");
    // The header must say gzip exactly when the request asked for it.
    EXPECT_EQ(asked, encoding != response->headers.end() && encoding->second == "gzip") << asked;
    // The body starts with a brace either way, so the client has already unpacked it although the
    // Content-Encoding header is still there. An empty body compares as a space and fails.
    EXPECT_EQ('{', response->body.empty() ? ' ' : response->body[0]) << asked;
  }
  client->cancel_all();
}

}  // namespace
}  // namespace sarvel::core::detail
