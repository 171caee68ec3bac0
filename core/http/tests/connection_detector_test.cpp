#include "core/http/connection_detector.hpp"

#include "core/http/tests/collected.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>
#include <boost/make_shared.hpp>
#include <future>

namespace sarvel::core::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// Holds every call until the test answers it: results arrive exactly when the
// test wants them, as the REST stub would deliver them, on the I/O service.
class scripted_stub : public rest_api_stub {
public:
  struct call {
    std::string path, method, tag;
    std::int64_t timeout_ms;
    bool default_policy;
    completion done;
    boost::shared_ptr<request_canceller> canceller;
  };

  explicit scripted_stub(boost::asio::io_service& io) : io_(io) {}

  boost::shared_ptr<request_canceller> async_call(const std::string& path, const std::string& method,
                                                  const generic_request_info::parameters&, completion done,
                                                  const std::string& tag, std::int64_t timeout_ms, const std::string&,
                                                  const rest_retry_policy& policy) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({path, method, tag, timeout_ms, !policy.retry_count, std::move(done),
                      boost::make_shared<request_canceller>()});
    return calls_.back().canceller;
  }
  std::string base_url() const override { return "https://scripted.invalid"; }

  // Answers call `index` with `status` (1: network error) and waits until the
  // detector has handled it.
  void answer(std::size_t index, std::int32_t status) {
    completion done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done = calls_.at(index).done;
    }
    std::promise<void> handled;
    boost::asio::post(io_, [&] {
      done(rest_api_result(status == action_status::network_error ? 0 : 200, status), boost::property_tree::ptree());
      handled.set_value();
    });
    handled.get_future().wait();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  call at(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.at(index);
  }

private:
  boost::asio::io_service& io_;
  std::mutex mutex_;
  std::vector<call> calls_;
};

class connection_detector_test : public ::testing::Test {
protected:
  connection_detector_test() {
    for (int i = 0; i < 2; ++i) pool.add_thread();
  }

  boost::shared_ptr<connection_detector_impl> make_detector(boost::shared_ptr<rest_api_stub> stub) {
    auto detector = boost::make_shared<connection_detector_impl>(pool.get_io_service(), stub);
    detector->add_listener([this](const connection_state_param& state) { states.add(state); });
    return detector;
  }

  // Lets posted listener calls run, for checks that nothing more arrived.
  void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

  thread_pool pool;
  // What the listeners were told, in order.
  test::collected<connection_state_param> states;
  const int owner = 0;  // stands for the facade as a requester
};

TEST_F(connection_detector_test, any_http_answer_is_connected_and_failures_retry_1_then_2_seconds_later) {
  test::cloud_emulator emulator;
  auto client = http_client::create(pool, {}, {});
  auto detector = make_detector(boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin()));

  test::fault server_error;
  server_error.status_code = 500;
  server_error.times = 1;
  emulator.script_fault("/", server_error);
  detector->test_connection(3000, &owner, true);
  auto seen = states.wait_for(1);
  ASSERT_EQ(1u, seen.size());
  EXPECT_TRUE(seen[0].connected);
  EXPECT_EQ(&owner, seen[0].requester);
  EXPECT_TRUE(detector->is_connected());
  EXPECT_FALSE(detector->retry_armed());
  ASSERT_EQ(1u, emulator.requests_seen().size());
  EXPECT_EQ("GET", emulator.requests_seen()[0].method);
  EXPECT_EQ("/", emulator.requests_seen()[0].target);

  // The connection drops before any answer: not connected, retried by itself.
  // The client sends a request lost on a kept connection once more at once;
  // each test here starts on a new one, so that every test is one request.
  emulator.set_offline(true);
  emulator.set_offline(false);
  emulator.clear_requests();
  test::fault drop;
  drop.kind = test::fault::close_after;
  drop.times = 0;
  emulator.script_fault("/", drop);
  detector->test_connection(3000, nullptr, true);
  seen = states.wait_for(2);
  ASSERT_EQ(2u, seen.size());
  EXPECT_FALSE(seen[1].connected);
  EXPECT_EQ(nullptr, seen[1].requester);

  std::vector<clock_type::time_point> arrivals;
  auto deadline = clock_type::now() + std::chrono::seconds(15);
  while (arrivals.size() < 3 && clock_type::now() < deadline) {
    if (emulator.requests_seen().size() > arrivals.size()) arrivals.push_back(clock_type::now());
    if (arrivals.size() == 2) emulator.clear_faults();  // the third test gets an answer
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(3u, arrivals.size());
  auto gap = [&](int i) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i + 1] - arrivals[i]).count();
  };
  EXPECT_NEAR(1000, gap(0), 500);
  EXPECT_NEAR(2000, gap(1), 500);
  // Only the retry that got an answer is published, without a requester.
  seen = states.wait_for(3);
  ASSERT_EQ(3u, seen.size());
  EXPECT_TRUE(seen[2].connected);
  EXPECT_EQ(nullptr, seen[2].requester);
  EXPECT_FALSE(detector->retry_armed());
  client->cancel_all();
}

TEST_F(connection_detector_test, retry_pauses_grow_to_a_minute) {
  auto stub = boost::make_shared<scripted_stub>(pool.get_io_service());
  auto detector = make_detector(stub);

  struct test_case {
    bool immediate;
    std::int32_t first_pause;
  } cases[] = {{true, 1}, {false, 60}};
  for (const auto& c : cases) {
    std::size_t first = stub->count();
    std::size_t published = states.size();
    detector->test_connection(3000, &owner, c.immediate);
    stub->answer(first, action_status::network_error);
    EXPECT_EQ(c.first_pause, detector->retry_interval());
    EXPECT_TRUE(detector->retry_armed());
    for (std::int32_t retry = 1; retry <= 62; ++retry) {
      ASSERT_TRUE(detector->fire_retry_now());
      auto call = stub->at(first + retry);
      EXPECT_EQ(5000, call.timeout_ms);
      stub->answer(first + retry, action_status::network_error);
      EXPECT_EQ(std::min(c.first_pause + retry, 60), detector->retry_interval()) << "retry " << retry;
    }
    settle();
    // Failed retries publish nothing; only the outside request got an answer.
    EXPECT_EQ(published + 1, states.size());
    ASSERT_TRUE(detector->fire_retry_now());
    stub->answer(stub->count() - 1, action_status::success);
    auto seen = states.wait_for(published + 2);
    ASSERT_EQ(published + 2, seen.size());
    EXPECT_TRUE(seen.back().connected);
    EXPECT_EQ(nullptr, seen.back().requester);
    EXPECT_FALSE(detector->retry_armed());
  }
  auto call = stub->at(0);
  EXPECT_EQ("", call.path);
  EXPECT_EQ("GET", call.method);
  EXPECT_EQ("TEST CONNECTION", call.tag);
  EXPECT_EQ(3000, call.timeout_ms);
  EXPECT_TRUE(call.default_policy);
}

TEST_F(connection_detector_test, outside_request_replaces_retries_and_stop_ends_them) {
  auto stub = boost::make_shared<scripted_stub>(pool.get_io_service());
  auto detector = make_detector(stub);
  detector->test_connection(3000, &owner, true);
  stub->answer(0, action_status::network_error);
  ASSERT_TRUE(detector->fire_retry_now());
  stub->answer(1, action_status::network_error);
  ASSERT_TRUE(detector->fire_retry_now());  // call 2 is in flight, interval 2
  EXPECT_EQ(2, detector->retry_interval());

  // A new outside request cancels the retry test in flight and starts over.
  detector->test_connection(3000, &owner, true);
  EXPECT_TRUE(stub->at(2).canceller->is_cancelled());
  EXPECT_FALSE(detector->retry_armed());
  EXPECT_EQ(0, detector->retry_interval());
  // The replaced retry's late result changes nothing.
  stub->answer(2, action_status::network_error);
  EXPECT_FALSE(detector->retry_armed());
  EXPECT_EQ(0, detector->retry_interval());
  stub->answer(3, action_status::network_error);
  EXPECT_EQ(1, detector->retry_interval());
  EXPECT_TRUE(detector->retry_armed());

  // Stop: nothing more is tried, listeners hear "not connected".
  ASSERT_TRUE(detector->fire_retry_now());
  detector->stop();
  EXPECT_TRUE(stub->at(4).canceller->is_cancelled());
  EXPECT_FALSE(detector->retry_armed());
  EXPECT_FALSE(detector->is_connected());
  stub->answer(4, action_status::success);  // a late answer of the stopped retry
  auto seen = states.wait_for(3);
  settle();
  seen = states.wait_for(3);
  ASSERT_EQ(3u, seen.size());  // (false, owner) twice, then the stop's (false, null)
  EXPECT_FALSE(seen[2].connected);
  EXPECT_EQ(nullptr, seen[2].requester);
  EXPECT_FALSE(detector->retry_armed());
  EXPECT_FALSE(detector->is_connected());

  // An outside test answered after a stop is published as not connected.
  detector->test_connection(3000, &owner, true);
  detector->stop();
  stub->answer(5, action_status::success);
  seen = states.wait_for(5);
  ASSERT_EQ(5u, seen.size());
  EXPECT_FALSE(seen[4].connected);
  EXPECT_EQ(&owner, seen[4].requester);
  EXPECT_FALSE(detector->retry_armed());
}

// Whether a result is still to come: a test out or a retry armed. Whoever
// would ask for a test then waits for that result instead of cancelling it.
TEST_F(connection_detector_test, testing_while_a_test_is_out_or_a_retry_armed) {
  auto stub = boost::make_shared<scripted_stub>(pool.get_io_service());
  auto detector = make_detector(stub);
  EXPECT_FALSE(detector->testing()) << "a new detector tests nothing";
  detector->test_connection(3000, &owner, true);
  EXPECT_TRUE(detector->testing()) << "the test is out";
  stub->answer(0, action_status::success);
  EXPECT_FALSE(detector->testing()) << "answered: connected, no retry";

  detector->test_connection(3000, &owner, true);
  stub->answer(1, action_status::network_error);
  EXPECT_TRUE(detector->retry_armed());
  EXPECT_TRUE(detector->testing()) << "a retry is armed";
  ASSERT_TRUE(detector->fire_retry_now());
  EXPECT_TRUE(detector->testing()) << "the retry's test is out";
  stub->answer(2, action_status::success);
  EXPECT_FALSE(detector->testing());

  detector->test_connection(3000, &owner, true);
  detector->stop();
  EXPECT_FALSE(detector->testing()) << "a stop cancels the test";
  stub->answer(3, action_status::network_error);
  EXPECT_FALSE(detector->testing()) << "a stopped detector does not retry";
}

}  // namespace
}  // namespace sarvel::core::detail
