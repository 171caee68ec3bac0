// The pool's bounds on real connections to the emulator: per key, in all, and in idle time.
#include "core/http/http_connection_pool.hpp"

#include "core/http/http_handlers.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace sarvel::core::detail {
namespace {

class http_connection_pool_test : public ::testing::Test {
protected:
  http_connection_pool_test() : work(boost::asio::make_work_guard(io)), runner([this] { io.run(); }) {}
  ~http_connection_pool_test() override {
    work.reset();
    io.stop();
    runner.join();
  }

  // A request object that has made one whole exchange over plain HTTP, its connection kept.
  http_connection_pool::request_ptr exchanged() {
    auto request = boost::make_shared<sarvel::core::http::http_request>(io);
    stream_request stream(io, request);
    auto headers = boost::make_shared<sarvel::core::http::http_headers>();
    auto body = std::make_shared<std::ostringstream>();
    auto ended = std::make_shared<std::promise<boost::system::error_code>>();
    stream.async_request(
        "GET", emulator.http_origin() + "/echo", {{"Content-Length", "0"}},
        [&stream, headers, body, ended](const boost::system::error_code& error) {
          if (error) return ended->set_value(error);
          stream.async_read_response(*headers, [&stream, body, ended](const boost::system::error_code& e, long) {
            if (e) return ended->set_value(e);
            stream.async_read_body(*body, [ended](const boost::system::error_code& b) { ended->set_value(b); });
          });
        },
        sarvel::core::http::http_connection());
    auto future = ended->get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
    EXPECT_FALSE(future.get());
    EXPECT_TRUE(request->idle_and_open());
    return request;
  }

  static bool comes_true(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread runner;
  test::cloud_emulator emulator;
};

TEST_F(http_connection_pool_test, keeps_a_few_per_key_a_bounded_total_and_none_past_the_idle_time) {
  http_connection_pool::limits bounds;
  bounds.per_key = 2;
  bounds.total = 3;
  bounds.idle = boost::posix_time::milliseconds(300);
  auto pool = boost::make_shared<http_connection_pool>(io, bounds);
  const auto generation = pool->generation();

  std::vector<http_connection_pool::request_ptr> a;
  for (int i = 0; i < 3; ++i) a.push_back(exchanged());
  for (const auto& r : a) pool->give_back("a", r, generation);
  EXPECT_EQ(2u, pool->idle_count()) << "two per key";
  EXPECT_FALSE(a[2]->idle_and_open()) << "the one past the bound is closed";

  const auto b = exchanged(), c = exchanged();
  pool->give_back("b", b, generation);
  pool->give_back("c", c, generation);
  EXPECT_EQ(3u, pool->idle_count()) << "three in all: the oldest made room";
  EXPECT_FALSE(a[0]->idle_and_open());
  EXPECT_EQ(a[1], pool->take("a"));
  EXPECT_FALSE(pool->take("a"));
  EXPECT_EQ(c, pool->take("c"));

  // Taken and made before a close_all: closed when it comes back.
  pool->close_all();
  EXPECT_EQ(0u, pool->idle_count());
  EXPECT_FALSE(b->idle_and_open());
  pool->give_back("c", c, generation);
  EXPECT_EQ(0u, pool->idle_count());

  const auto d = exchanged();
  pool->give_back("d", d, pool->generation());
  EXPECT_EQ(1u, pool->idle_count());
  ASSERT_TRUE(comes_true([&] { return pool->idle_count() == 0; })) << "closed after its idle time";
  EXPECT_FALSE(d->idle_and_open());

  pool->stop();
  const auto e = exchanged();
  pool->give_back("e", e, pool->generation());
  EXPECT_EQ(0u, pool->idle_count()) << "a stopped pool keeps nothing";
}

}  // namespace
}  // namespace sarvel::core::detail
