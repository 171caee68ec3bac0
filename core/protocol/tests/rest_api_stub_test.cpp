#include "core/protocol/rest_api_stub_impl.hpp"

#include "core/http/tests/loopback_port.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <future>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {
namespace {

TEST(rest_api_stub_test, maps_transport_failures_and_http_answers) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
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
  emulator.put_file("/", "root");
  for (const auto& c : cases) {
    emulator.clear_requests();
    auto stub = boost::make_shared<rest_api_stub_impl>(client, c.base, [] { return std::string("tok-123"); });
    generic_request_info::parameters query;
    if (c.path == "/v1/disk/resources") query["path"] = "disk:/a b";
    std::promise<rest_api_result> promise;
    auto canceller = stub->async_call(
        c.path, "GET", query, [&promise](const rest_api_result& r) { promise.set_value(r); }, "TEST", 5000, "",
        rest_retry_policy(true));
    ASSERT_TRUE(canceller);
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.base << c.path;
    auto result = future.get();
    EXPECT_EQ(c.status, result.status) << c.base << c.path;
    EXPECT_EQ(c.http_status, result.http_status) << c.base << c.path;
    EXPECT_EQ("GET", result.method);
    auto seen = emulator.requests_seen();
    if (!c.target) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(1u, seen.size()) << c.path;
    EXPECT_EQ(c.target, seen[0].target);
    EXPECT_EQ("OAuth tok-123", seen[0].header("Authorization"));
  }

  // A cancelled call still completes, as a network error.
  auto stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin());
  std::promise<rest_api_result> promise;
  auto canceller = stub->async_call("", "GET", {}, [&promise](const rest_api_result& r) { promise.set_value(r); },
                                    "TEST", 0, "", rest_retry_policy(false));
  canceller->cancel();
  auto future = promise.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(action_status::network_error, future.get().status);
  EXPECT_FALSE(rest_retry_policy(true).retry_count);
  EXPECT_EQ(0, *rest_retry_policy(false).retry_count);
  client->cancel_all();
}

TEST(rest_api_stub_test, json_form_parses_the_answer_or_fails_to_parse) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
  emulator.put_file("/json", "{\"name\":\"a\",\"items\":[{\"n\":1},{\"n\":2}]}");
  emulator.put_file("/text", "not json {");
  // Deeper than any answer of the service: refused before the reader recurses.
  emulator.put_file("/deep", std::string(200000, '[') + std::string(200000, ']'));
  emulator.put_file("/nested", "{\"name\":\"n\",\"items\":[1,2],\"x\":" + std::string(250, '[') +
                                   "\"[[[[[[[[[[\\\"\"" + std::string(250, ']') + "}");
  emulator.put_file("/gzip", "{\"name\":\"g\",\"items\":[1,2]}");
  test::response_style gzip;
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
    stub->async_json_call(
        c.path, "GET", {{"limit", "2"}},
        [&](const rest_api_result& r, const boost::property_tree::ptree& tree) {
          if (++calls == 1) promise.set_value({r, tree});
        },
        "JSON", 5000, "", rest_retry_policy(false));
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.path;
    const auto [result, tree] = future.get();
    EXPECT_EQ(c.status, result.status) << c.base << c.path;
    EXPECT_EQ(c.http_status, result.http_status) << c.path;
    EXPECT_EQ(c.name, tree.get("name", "")) << c.path;
    if (c.name.empty()) EXPECT_TRUE(tree.empty()) << c.path;
    else EXPECT_EQ(2u, tree.get_child("items").size());
    if (c.base == closed) continue;
    auto seen = emulator.requests_seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(c.path + "?limit=2", seen[0].target);
    EXPECT_EQ("OAuth tok-9", seen[0].header("Authorization"));
  }
  client->cancel_all();
}

}  // namespace
}  // namespace sarvel::core::detail
