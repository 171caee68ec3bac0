#include "core/http/http_client.hpp"

#include "core/http/tests/collected.hpp"
#include "core/http/tests/loopback_port.hpp"
#include "core/http/tests/test_log.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <gtest/gtest.h>
#include <boost/optional.hpp>
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;

typedef std::future<boost::system::error_code> pending_request;

class internal_proxy_test : public ::testing::Test {
protected:
  internal_proxy_test() {
    for (int i = 0; i < 4; ++i) pool.add_thread();
  }
  ~internal_proxy_test() override {
    for (auto& client : clients) {
      client->cancel_all();
      client->set_log(nullptr);
    }
  }

  http_client_endpoints endpoints() {
    http_client_endpoints result;
    result.pin_service = emulator.https_origin();
    result.maker_probe = emulator.http_origin() + "/netcheck/generate_204";
    result.public_probe = emulator.http_origin() + "/generate_204";
    result.internal_proxy_host = "127.0.0.1";
    result.internal_proxy_port = emulator.proxy_port();
    result.check_url = emulator.https_origin() + "/check";
    return result;
  }

  boost::shared_ptr<http_client> make_client(const http_client_endpoints& values, bool handlers = true) {
    auto client = http_client::create(pool, {}, {}, values);
    client->set_log(log.stream());
    if (handlers)
      client->set_internal_proxy_handlers([this](const std::string& host) { switched_on.add(host); },
                                          [this](const std::string& url) { switched_off.add(url); });
    clients.push_back(client);
    return client;
  }

  static boost::shared_ptr<generic_request_info> get(const std::string& url, bool direct = false) {
    return boost::make_shared<generic_request_info>("GET", url, http_headers(), std::string(), direct,
                                                    boost::shared_ptr<transfer_filter>(), false);
  }

  // Starts a request; the future gives its error, "ok" standing for a 200.
  static pending_request start(const boost::shared_ptr<http_client>& client,
                               const boost::shared_ptr<generic_request_info>& request) {
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    client->async_request(
        request, {},
        [promise](const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response) {
          if (!error && (!response || response->status != 200))
            promise->set_value(boost::system::errc::make_error_code(boost::system::errc::protocol_error));
          else
            promise->set_value(error);
        },
        false);
    return promise->get_future();
  }
  static boost::system::error_code finish(pending_request& request) {
    EXPECT_EQ(std::future_status::ready, request.wait_for(std::chrono::seconds(30)));
    return request.get();
  }

  std::size_t seen(const std::string& listener, const std::string& target) {
    auto records = emulator.requests_seen();
    return std::count_if(records.begin(), records.end(), [&](const test::request_record& r) {
      return r.listener == listener && r.target == target;
    });
  }

  std::vector<std::string> test_lines() {
    std::vector<std::string> result;
    for (const auto& line : log.lines())
      if (line.compare(0, 6, "PROXY ") == 0 || line.compare(0, 5, "TEST ") == 0) result.push_back(line);
    return result;
  }

  bool wait_for_line(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto lines = test_lines();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void block_maker_probe(unsigned times) {
    test::fault refused;
    refused.status_code = 503;
    refused.times = times;
    emulator.script_fault("/netcheck/generate_204", refused);
  }

  thread_pool pool;
  test::test_log log;
  test::cloud_emulator emulator;
  // The texts handed to the internal-proxy handlers.
  test::collected<std::string> switched_on, switched_off;
  std::vector<boost::shared_ptr<http_client>> clients;
  // Nothing listens on 127.0.0.1:443, but the emulator's proxy tunnels port
  // 443 to its HTTPS listener: a service that only the internal proxy reaches.
  const std::string blocked_url = "https://127.0.0.1:443/echo";
  const std::string test_started = "PROXY request to " + blocked_url + " is triggered internet connection test";
  const std::string maker_refused = "TEST http inet q error \a 503 - Service temporary unavailable";
};

TEST_F(internal_proxy_test, blocked_service_goes_through_the_internal_proxy_until_the_maker_answers_again) {
  if (!test::loopback_port_refuses(443)) GTEST_SKIP() << "127.0.0.1:443 is taken; the blocked service needs it free";
  auto values = endpoints();
  values.retest_period = boost::posix_time::seconds(3);
  auto client = make_client(values);
  block_maker_probe(2);
  // The public probe answers late, so that both requests fail while the test runs.
  test::fault slow;
  slow.kind = test::fault::stall;
  slow.duration = std::chrono::milliseconds(400);
  emulator.script_fault("/generate_204", slow);

  auto first = start(client, get(blocked_url));
  auto second = start(client, get(blocked_url));
  EXPECT_FALSE(finish(first)) << "resent through the internal proxy";
  EXPECT_FALSE(finish(second));
  EXPECT_EQ(2u, seen("http", "/netcheck/generate_204")) << "the maker's probe is asked twice";
  EXPECT_EQ(1u, seen("http", "/generate_204"));
  EXPECT_EQ(1u, seen("proxy", "127.0.0.1:" + std::to_string(emulator.https_port()))) << "the check request";
  EXPECT_EQ(1u, seen("https", "/check"));
  EXPECT_EQ(2u, seen("proxy", "127.0.0.1:443"));
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, switched_on.wait_for(1));

  // The re-test finds the maker's host answering: back to direct connections.
  auto off = switched_off.wait_for(1);
  EXPECT_EQ(std::vector<std::string>{"https://127.0.0.1:" + std::to_string(emulator.proxy_port())}, off);

  // Within the spacing of tests a failure is final; after the network comes
  // back, the next failure tests again.
  auto again = start(client, get(blocked_url));
  EXPECT_EQ(boost::asio::error::connection_refused, finish(again));
  client->set_network_enabled(false);
  client->set_network_enabled(true);
  auto retested = start(client, get(blocked_url));
  EXPECT_EQ(boost::asio::error::connection_refused, finish(retested)) << "not blocked: the error stays";

  std::vector<std::string> expected = {
      test_started,
      "TEST http inet",
      maker_refused,
      maker_refused,
      "PROXY quorin is blocked: turn on internal proxy",
      "PROXY turn on internal proxy for checking",
      "PROXY turn on internal proxy succeeded",
      "TEST http inet",
      "PROXY quorin is NOT blocked: turn off internal proxy",
      "PROXY turn off internal proxy",
      test_started,
      "TEST http inet",
      "PROXY quorin is NOT blocked: turn off internal proxy",
      "PROXY turn off internal proxy: already off",
  };
  EXPECT_EQ(expected, test_lines());
  EXPECT_EQ(1u, switched_on.wait_for(1).size());
  EXPECT_EQ(1u, switched_off.wait_for(1).size());
}

TEST_F(internal_proxy_test, user_proxy_wins_over_the_internal_proxy_at_the_next_retest) {
  if (!test::loopback_port_refuses(443)) GTEST_SKIP() << "127.0.0.1:443 is taken; the blocked service needs it free";
  auto values = endpoints();
  values.retest_period = boost::posix_time::milliseconds(1500);
  auto client = make_client(values);
  block_maker_probe(0);
  auto first = start(client, get(blocked_url));
  EXPECT_FALSE(finish(first));
  ASSERT_EQ(1u, switched_on.wait_for(1).size());

  client->set_proxy("https", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
  ASSERT_TRUE(wait_for_line("PROXY turn on internal proxy: another proxy is on")) << log.text();
  // The timer is gone: no further test, no second check request.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  std::vector<std::string> expected = {
      test_started,
      "TEST http inet",
      maker_refused,
      maker_refused,
      "PROXY quorin is blocked: turn on internal proxy",
      "PROXY turn on internal proxy for checking",
      "PROXY turn on internal proxy succeeded",
      "TEST http inet",
      maker_refused,
      maker_refused,
      "PROXY quorin is blocked: turn on internal proxy",
      "PROXY turn on internal proxy: another proxy is on",
  };
  EXPECT_EQ(expected, test_lines());
  EXPECT_EQ(1u, seen("https", "/check"));
  EXPECT_TRUE(switched_off.wait_for(1, std::chrono::milliseconds(0)).empty());
}

TEST_F(internal_proxy_test, failures_that_start_no_test_are_final_at_once) {
  const std::string refused_url = "https://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/x";
  struct test_case {
    const char* name;
    bool handlers;
    bool direct;
    bool no_test_flag;
    bool user_proxy;
    bool excluded;
  } cases[] = {
      {"no handlers", false, false, false, false, false},
      {"direct", true, true, false, false, false},
      {"no-internet-test flag", true, false, true, false, false},
      {"user proxy", true, false, false, true, false},
      {"excluded host", true, false, false, false, true},
  };
  for (const auto& c : cases) {
    auto values = endpoints();
    if (c.excluded) values.excluded_fragment = refused_url.substr(8, refused_url.size() - 10);
    auto client = make_client(values, c.handlers);
    if (c.user_proxy) client->set_proxy("https", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
    auto request = get(refused_url, c.direct);
    request->no_internet_test = c.no_test_flag;
    auto result = start(client, request);
    EXPECT_TRUE(finish(result)) << c.name;
  }
  EXPECT_EQ(std::vector<std::string>{}, test_lines());
  EXPECT_EQ(0u, seen("http", "/netcheck/generate_204"));
}

TEST_F(internal_proxy_test, tests_are_spaced_and_a_request_waits_for_one_test_only) {
  const std::string refused_url = "https://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/x";
  auto values = endpoints();
  values.test_spacing = boost::posix_time::seconds(1);
  auto client = make_client(values);
  auto started = [&] {
    auto lines = test_lines();
    return std::count(lines.begin(), lines.end(), "PROXY request to " + refused_url + " is triggered internet connection test");
  };
  // Not blocked: the request is sent once more after the test and then fails.
  auto first = start(client, get(refused_url));
  EXPECT_EQ(boost::asio::error::connection_refused, finish(first));
  EXPECT_EQ(1, started());
  EXPECT_EQ(1u, seen("http", "/netcheck/generate_204"));
  EXPECT_EQ(1u, seen("http", "/generate_204"));
  auto soon = start(client, get(refused_url));
  EXPECT_EQ(boost::asio::error::connection_refused, finish(soon));
  EXPECT_EQ(1, started());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto later = start(client, get(refused_url));
  EXPECT_EQ(boost::asio::error::connection_refused, finish(later));
  EXPECT_EQ(2, started());

  // Both probes failing is no internet at all, not a blocked service.
  test::fault down;
  down.status_code = 503;
  down.times = 0;
  emulator.script_fault("/netcheck/generate_204", down);
  emulator.script_fault("/generate_204", down);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto offline = start(client, get(refused_url));
  EXPECT_EQ(boost::asio::error::connection_refused, finish(offline));
  auto lines = test_lines();
  ASSERT_GE(lines.size(), 5u);
  std::vector<std::string> last(lines.end() - 5, lines.end());
  std::sort(last.begin() + 1, last.begin() + 3);  // the two probes answer in any order
  std::vector<std::string> expected = {
      "TEST http inet",
      "TEST http inet g error \a 503 - Service temporary unavailable",
      maker_refused,
      "PROXY quorin is NOT blocked: turn off internal proxy",
      "PROXY turn off internal proxy: already off",
  };
  EXPECT_EQ(expected, last);
  EXPECT_TRUE(switched_on.wait_for(1, std::chrono::milliseconds(0)).empty());
}

}  // namespace
}  // namespace sarvel::core::detail
