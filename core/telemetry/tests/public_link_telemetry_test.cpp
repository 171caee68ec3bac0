// The public link manager against the emulator, counted by the real
// telemetry manager.
#include "core/protocol/public_url_manager.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/telemetry/tests/recording_telemetry_manager.hpp"
#include "core/http/tests/loopback_port.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <future>
#include <sstream>

namespace sarvel::core::detail {
namespace {

struct publish_outcome {
  rest_api_result result;
  std::string text;
};

TEST(public_link_telemetry_test, publish_reads_the_url_back_and_counts_failures) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  emulator.tree().put_file("docs/a b.txt", "hello");
  emulator.tree().require_token("tok-p");
  auto client = http_client::create(pool, {}, {});
  auto stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return "tok-p"; });
  auto telemetry = boost::make_shared<recording_telemetry_manager>();
  std::ostringstream log;
  auto manager = make_public_url_manager(stub, telemetry, log);
  ASSERT_TRUE(manager);
  EXPECT_FALSE(make_public_url_manager(stub, nullptr, log));
  EXPECT_FALSE(make_public_url_manager(nullptr, telemetry, log));
  test::fault conflict;
  conflict.status_code = 409;

  struct test_case {
    std::string path;
    bool conflict;  // the publish answer is a scripted 409
    std::int32_t status, http_status;
    bool url;             // the text is the public URL
    std::string text;     // else this text
  } cases[] = {
      {"/docs/a b.txt", false, action_status::success, 200, true, ""},
      {"docs/a b.txt", false, action_status::success, 200, true, ""},
      {"docs/missing", false, action_status::bad_http_status, 404, false, "disk:/docs/missing"},
      {"docs/a b.txt", true, action_status::bad_http_status, 409, false, "disk:/docs/a b.txt"},
  };
  std::uint64_t failures = 0;
  for (const auto& c : cases) {
    emulator.clear_requests();
    if (c.conflict) emulator.script_fault("/v1/disk/resources/publish", conflict);
    std::promise<publish_outcome> promise;
    manager->publish(c.path, [&promise](const rest_api_result& r, const std::string& text) {
      promise.set_value({r, text});
    });
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.path;
    const auto outcome = future.get();
    EXPECT_EQ(c.status, outcome.result.status) << c.path;
    EXPECT_EQ(c.http_status, outcome.result.http_status) << c.path;
    const auto seen = emulator.requests_seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("/v1/disk/resources/publish?path=disk%3A/docs/" + std::string(c.path.find("missing") != std::string::npos
                                                                               ? "missing"
                                                                               : "a%20b.txt"),
              seen[0].target);
    if (c.url) {
      const auto item = emulator.tree().find("docs/a b.txt");
      ASSERT_TRUE(item);
      EXPECT_FALSE(item->public_url.empty());
      EXPECT_EQ(item->public_url, outcome.text);
      ASSERT_EQ(2u, seen.size());
      EXPECT_EQ("/v1/disk/resources?limit=0&path=disk%3A/docs/a%20b.txt", seen[1].target);
      EXPECT_NE(std::string::npos, log.str().find("PUBLISH \"disk:/docs/a b.txt\" " + item->public_url + "\n"));
    } else {
      ++failures;
      EXPECT_EQ(c.text, outcome.text);
      EXPECT_EQ(1u, seen.size());
      EXPECT_NE(std::string::npos, log.str().find("PUBLISH \"" + c.text + "\", ERROR: "));
    }
    EXPECT_NE(std::string::npos, log.str().find("USER: PUBLISH \"" + c.path + "\"\n"));
  }
  EXPECT_EQ(4u, telemetry->count_of(5343));
  EXPECT_EQ(failures, telemetry->count_of(5344));
  const auto reports = telemetry->reports();
  ASSERT_EQ(2u, reports.size());
  // 404 and 409 are bad statuses that may pass: retryable.
  EXPECT_EQ(5377u, reports[0].first);
  EXPECT_EQ("bad_http_status; status=404", reports[0].second);
  EXPECT_EQ(5377u, reports[1].first);

  // Unpublish clears the URL and needs no read back.
  std::promise<rest_api_result> unpublished;
  manager->unpublish("docs/a b.txt", [&unpublished](const rest_api_result& r) { unpublished.set_value(r); });
  auto future = unpublished.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(future.get().succeeded());
  EXPECT_TRUE(emulator.tree().find("docs/a b.txt")->public_url.empty());
  // The token never reaches the log.
  EXPECT_EQ(std::string::npos, log.str().find("tok-p"));
  client->cancel_all();
}

TEST(public_link_telemetry_test, a_network_failure_is_reported_as_final) {
  thread_pool pool;
  pool.add_thread();
  auto client = http_client::create(pool, {}, {});
  auto stub = boost::make_shared<rest_api_stub_impl>(client, "https://127.0.0.1:" + std::to_string(test::closed_loopback_port()));
  auto telemetry = boost::make_shared<recording_telemetry_manager>();
  std::ostringstream log;
  auto manager = make_public_url_manager(stub, telemetry, log);
  std::promise<publish_outcome> promise;
  manager->publish("x", [&promise](const rest_api_result& r, const std::string& text) { promise.set_value({r, text}); });
  auto future = promise.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(action_status::network_error, future.get().result.status);
  const auto reports = telemetry->reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(5387u, reports[0].first);
  EXPECT_EQ(1u, telemetry->count_of(5387));
  client->cancel_all();
}

}  // namespace
}  // namespace sarvel::core::detail
