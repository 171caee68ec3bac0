#include "core/tasks/cpu_load_limiter.hpp"
#include "core/tasks/timer_thread.hpp"

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace sarvel::core::detail {
namespace {

// The system's processor count is the host's under Wine, so the single
// processor case is given to the limiter.
TEST(cpu_load_limiter_test, phases_from_the_fraction) {
  struct {
    double fraction;
    std::uint32_t run, pause;
  } cases[] = {{0.25, 50, 150}, {1.5, 200, 0}, {0.0, 0, 200}, {0.333, 66, 134}, {-1.0, 0, 200}};
  timer_thread timers;
  for (const auto& c : cases) {
    cpu_load_limiter limiter(c.fraction, 1, timers);
    EXPECT_EQ(c.run, limiter.event().run_time()) << c.fraction;
    EXPECT_EQ(c.pause, limiter.event().pause_time()) << c.fraction;
    EXPECT_FALSE(limiter.event().is_disabled());
  }
}

TEST(cpu_load_limiter_test, two_processors_never_wait) {
  timer_thread timers;
  cpu_load_limiter limiter(0.25, 2, timers);
  EXPECT_TRUE(limiter.event().is_disabled());
  for (int i = 0; i < 1000; ++i) limiter.yield();
  EXPECT_FALSE(limiter.event().cycle_active());
}

TEST(cpu_load_limiter_test, one_checkpoint_gives_one_run_and_one_pause) {
  timer_thread timers;
  cpu_load_limiter limiter(0.25, 1, timers);
  limiter.yield();
  EXPECT_TRUE(limiter.event().cycle_active());
  bool saw_pause = false;
  const auto until = boost::chrono::steady_clock::now() + boost::chrono::seconds(3);
  while (limiter.event().cycle_active() && boost::chrono::steady_clock::now() < until) {
    saw_pause = saw_pause || limiter.event().is_paused();
    boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
  }
  EXPECT_TRUE(saw_pause);
  EXPECT_FALSE(limiter.event().cycle_active());  // ended after the run phase that followed the pause
}

TEST(cpu_load_limiter_test, destruction_releases_a_waiting_loop) {
  timer_thread timers;
  auto limiter = std::make_unique<cpu_load_limiter>(0.0, 1, timers);  // no run phase: 200 ms pauses
  std::atomic<bool> waiting{false}, done{false};
  cpu_load_limiter* shared = limiter.get();
  boost::thread worker([&] {
    for (int i = 0; i < 36; ++i) shared->yield();
    boost::this_thread::sleep_for(boost::chrono::milliseconds(30));  // the pause has begun
    waiting = true;
    shared->yield();  // the 37th checkpoint waits
    done = true;
  });
  while (!waiting) boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
  boost::this_thread::sleep_for(boost::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  const auto destroyed = boost::chrono::steady_clock::now();
  limiter.reset();
  EXPECT_TRUE(worker.try_join_for(boost::chrono::seconds(2)));
  // Released at once, not at the end of the pause.
  EXPECT_LT(boost::chrono::steady_clock::now() - destroyed, boost::chrono::milliseconds(120));
}

}  // namespace
}  // namespace sarvel::core::detail
