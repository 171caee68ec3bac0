#include "core/util/event_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace d = sarvel::core::detail;

namespace {

class text_source : public d::event_source_base<boost::function<void(const std::string&)>, const std::string&> {
public:
  using event_source_base::event_source_base;
};

}  // namespace

TEST(EventSource, IdsAreCountedFromOne) {
  boost::asio::io_service io;
  text_source source(io);
  EXPECT_EQ(source.add_listener({}), 0u);
  EXPECT_EQ(source.add_listener([](const std::string&) {}), 1u);
  EXPECT_EQ(source.add_listener([](const std::string&) {}), 2u);
  source.remove_listener(1);
  source.remove_listener(1);
  source.remove_listener(99);
  EXPECT_EQ(source.add_listener([](const std::string&) {}), 3u);
}

TEST(EventSource, NotifyPostsInOrderOutsideTheCall) {
  boost::asio::io_service io;
  text_source source(io);
  std::vector<std::string> calls;
  const auto first = source.add_listener([&](const std::string& v) { calls.push_back("1:" + v); });
  source.add_listener([&](const std::string& v) { calls.push_back("2:" + v); });

  std::string value = "a";
  source.notify(value);
  value = "b";  // each call got its own copy
  source.notify(value);
  EXPECT_TRUE(calls.empty());  // nothing runs inside notify

  source.remove_listener(first);  // already posted calls still arrive
  source.add_listener([&](const std::string& v) { calls.push_back("3:" + v); });
  io.run();
  EXPECT_EQ(calls, (std::vector<std::string>{"1:a", "2:a", "1:b", "2:b"}));
}

TEST(EventSource, ListenerMayChangeTheRegistry) {
  boost::asio::io_service io;
  text_source source(io);
  int calls = 0;
  std::uint64_t self = 0;
  self = source.add_listener([&](const std::string&) {
    ++calls;
    source.remove_listener(self);
    source.add_listener([&](const std::string&) { ++calls; });
  });
  source.notify("x");
  io.run();
  io.restart();
  source.notify("y");
  io.run();
  EXPECT_EQ(calls, 2);
  // No listeners: nothing is posted.
  text_source empty(io);
  empty.notify("z");
  io.restart();
  EXPECT_EQ(io.poll(), 0u);
}

TEST(RequestCanceller, HandlerRunsOnce) {
  int calls = 0;
  d::request_canceller canceller;
  canceller.set_handler([&] { ++calls; });
  EXPECT_FALSE(canceller.is_cancelled());
  canceller.cancel();
  canceller.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(canceller.is_cancelled());
  EXPECT_FALSE(canceller.take_handler_for_owner());
  EXPECT_FALSE(canceller.fired_by_owner());

  d::request_canceller owner_first;
  owner_first.set_handler([&] { ++calls; });
  auto handler = owner_first.take_handler_for_owner();
  ASSERT_TRUE(handler);
  handler();
  owner_first.cancel();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(owner_first.fired_by_owner());
}

TEST(RequestCanceller, CancelWithoutHandlerConsumesIt) {
  int calls = 0;
  d::request_canceller canceller;
  canceller.cancel();
  EXPECT_TRUE(canceller.is_cancelled());
  canceller.set_handler([&] { ++calls; });
  canceller.cancel();
  EXPECT_EQ(calls, 0);

  // The handler may cancel again from inside without deadlocking or re-running.
  d::request_canceller reentrant;
  reentrant.set_handler([&] {
    ++calls;
    reentrant.cancel();
  });
  reentrant.cancel();
  EXPECT_EQ(calls, 1);
}

TEST(RequestCanceller, TimeOutAndCancelReportWhoCameFirst) {
  const auto cancelled = boost::system::errc::make_error_code(boost::system::errc::operation_canceled);
  const auto timed_out = boost::system::errc::make_error_code(boost::system::errc::timed_out);
  struct test_case {
    bool timeout_first;
    boost::system::error_code expected;
  } cases[] = {{false, cancelled}, {true, timed_out}};
  for (const auto& c : cases) {
    d::request_canceller canceller;
    EXPECT_FALSE(canceller.cancel_error());
    int calls = 0;
    canceller.set_handler([&] { ++calls; });
    if (c.timeout_first) {
      canceller.cancel_on_timeout();
      canceller.cancel();
    } else {
      canceller.cancel();
      canceller.cancel_on_timeout();
    }
    EXPECT_EQ(1, calls);
    EXPECT_EQ(c.timeout_first, canceller.is_timed_out());
    EXPECT_EQ(c.expected, canceller.cancel_error());
    EXPECT_EQ(boost::system::generic_category(), canceller.cancel_error().category());
  }

  // A caller's cancel and the deadline meet: the side whose call ran the
  // cancel function decides the error, whichever thread that was.
  int mismatches = 0;
  for (int round = 0; round < 500; ++round) {
    d::request_canceller canceller;
    std::atomic<int> ready{0};
    std::atomic<bool> ran_by_timeout{false};
    thread_local bool on_timeout_thread = false;
    canceller.set_handler([&] { ran_by_timeout = on_timeout_thread; });
    std::thread deadline([&] {
      on_timeout_thread = true;
      ++ready;
      while (ready.load() < 2) {
      }
      canceller.cancel_on_timeout();
    });
    ++ready;
    while (ready.load() < 2) {
    }
    canceller.cancel();
    deadline.join();
    if (canceller.cancel_error() != (ran_by_timeout ? timed_out : cancelled)) ++mismatches;
    if (canceller.is_timed_out() != ran_by_timeout) ++mismatches;
  }
  EXPECT_EQ(0, mismatches);
}
