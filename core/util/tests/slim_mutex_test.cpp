#include "core/util/slim_mutex.hpp"
#include "tools/test_support/bench_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

// Threads that change a plain value under the lock, each step long enough to
// be overtaken, never lose a change.
TEST(slim_mutex, excludes_the_other_threads) {
  slim_mutex mutex;
  long value = 0;
  constexpr int threads = 4, steps = 20000;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&] {
      for (int i = 0; i < steps; ++i) {
        std::lock_guard<slim_mutex> lock(mutex);
        const long seen = value;
        if (i % 64 == 0) std::this_thread::yield();
        value = seen + 1;
      }
    });
  for (auto& t : running) t.join();
  EXPECT_EQ(value, static_cast<long>(threads) * steps);
}

TEST(slim_mutex, try_lock_fails_while_another_thread_holds_it) {
  slim_mutex mutex;
  std::unique_lock<slim_mutex> held(mutex);
  bool taken = true;
  std::thread([&] { taken = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken);
  held.unlock();
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

// A thread that waits for the lock and is woken by its release makes none of
// the kernel-object calls that a contended std::mutex makes.
TEST(slim_mutex, a_wait_for_it_takes_no_kernel_object) {
  _putenv("SARVEL_TEST_SLIM_MUTEX_CALLS=1");
  ASSERT_TRUE(test::bench_calls::install("SARVEL_TEST_SLIM_MUTEX_CALLS"));
  slim_mutex mutex;
  std::atomic<bool> waiting{false}, done{false};
  std::unique_lock<slim_mutex> held(mutex);
  std::thread waiter([&] {
    waiting = true;
    std::lock_guard<slim_mutex> lock(mutex);
    done = true;
  });
  while (!waiting) std::this_thread::yield();
  test::bench_calls::start();
  // Long enough for the waiter to block on the lock.
  ::Sleep(100);
  held.unlock();
  while (!done) std::this_thread::yield();
  const auto kernel_calls = test::bench_calls::count("WaitForSingleObject") +
                            test::bench_calls::count("WaitForSingleObjectEx") +
                            test::bench_calls::count("WaitForMultipleObjects") + test::bench_calls::count("SetEvent") +
                            test::bench_calls::count("ReleaseSemaphore") + test::bench_calls::count("CreateEventA") +
                            test::bench_calls::count("CreateEventW");
  test::bench_calls::stop();
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(kernel_calls, 0u);
}

}  // namespace
}  // namespace sarvel::core::detail
