#include "core/tasks/thread_pool.hpp"
#include "core/tasks/thread_pool_rules.hpp"

#include "tools/test_support/process_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace sarvel::core::detail {
namespace {

TEST(thread_pool_rules, growth_decisions) {
  struct work_case {
    std::uint32_t threads, pending, blocked, processors;
    bool grows;
  };
  const work_case work_cases[] = {
      {0, 1, 0, 1, true},   // first unit on one processor starts a worker
      {1, 2, 0, 1, false},  // second unit waits while that worker is free
      {1, 2, 1, 1, true},   // every worker blocked: past the processor count
      {2, 2, 0, 8, false},  // enough workers
      {2, 3, 0, 8, true},   // below the processor count
      {8, 9, 0, 8, false},  // at the processor count, none blocked
  };
  for (const auto& c : work_cases) {
    EXPECT_EQ(c.grows, pool_rules::grow_on_work(c.threads, c.pending, c.blocked, c.processors))
        << c.threads << " " << c.pending << " " << c.blocked << " " << c.processors;
  }

  struct block_case {
    std::uint32_t threads, pending, blocked;
    bool grows;
  };
  const block_case block_cases[] = {
      {1, 0, 1, false},  // nothing pending: a blocked worker needs no stand-in
      {1, 1, 1, true},   // work pending and the only worker blocked
      {2, 3, 2, true},   // every other worker blocked too
      {3, 3, 2, false},  // one worker still free
  };
  for (const auto& c : block_cases) {
    EXPECT_EQ(c.grows, pool_rules::grow_on_block(c.threads, c.pending, c.blocked))
        << c.threads << " " << c.pending << " " << c.blocked;
  }

  EXPECT_EQ(1u, pool_rules::budget_threads(1, true));
  EXPECT_EQ(4u, pool_rules::budget_threads(8, true));
  EXPECT_EQ(8u, pool_rules::budget_threads(8, false));
  EXPECT_LE(1u, thread_pool::hardware_threads());
}

TEST(thread_pool, declared_work_starts_a_worker_that_knows_its_pool) {
  EXPECT_FALSE(thread_pool::current());
  thread_pool pool;
  std::promise<thread_pool> seen;
  pool.get_io_service().post([&seen] { seen.set_value(thread_pool::current()); });
  pool.work_started();
  auto future = seen.get_future();
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(future.get() == pool);
  pool.work_finished();
}

TEST(thread_pool, blocking_scope_lets_another_worker_serve_the_pool) {
  thread_pool pool;
  std::promise<void> second_ran;
  std::promise<bool> first_done;
  auto second = second_ran.get_future();
  pool.get_io_service().post([&] {
    thread_pool::blocking_scope blocking;
    // Without the scope the only worker would wait here for itself.
    first_done.set_value(second.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  });
  pool.get_io_service().post([&] { second_ran.set_value(); });
  pool.work_started();  // one unit: exactly one worker to begin with
  auto done = first_done.get_future();
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(done.get());
  pool.work_finished();
}

TEST(thread_pool, scopes_on_foreign_threads_change_nothing) {
  thread_pool pool;
  {
    thread_pool::work_scope none(pool, 0);
    thread_pool::blocking_scope outside;  // not a worker: no effect
  }
  // Nothing was declared, so a posted handler has no worker to run it.
  std::promise<void> ran;
  auto future = ran.get_future();
  pool.get_io_service().post([&ran] { ran.set_value(); });
  EXPECT_EQ(std::future_status::timeout, future.wait_for(std::chrono::milliseconds(100)));
  {
    thread_pool::work_scope two(pool, 2);
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
  }
}

// A pool lives as long as a handle to it: its workers finish what is queued and end with the
// last handle, joined when it goes on another thread and on their own when it goes on one of
// them; a blocked worker keeps no handle.
TEST(thread_pool, workers_end_with_the_last_handle) {
  using sarvel::test::process_thread_count;
  const struct {
    const char* name;
    bool dropped_on_worker;
  } cases[] = {{"dropped elsewhere", false}, {"dropped on a worker", true}};
  std::uint32_t before = 0;
  // The first pass starts what Wine keeps for the process after its first threads and waits.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) before = sarvel::test::settled_thread_count(process_thread_count() - 1, std::chrono::seconds(2));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::atomic<int> ran{0};
      const auto census_before = thread_pool::census();
      {
        auto pool = std::make_unique<thread_pool>();
        pool->add_thread();
        pool->add_thread();
        EXPECT_TRUE(sarvel::test::wait_until([&] {
          const auto now = thread_pool::census();
          return now.pools == census_before.pools + 1 && now.workers == census_before.workers + 2;
        }, std::chrono::seconds(10))) << "the census counts the pool once and each of its workers";
        for (int i = 0; i < 3; ++i) pool->work_started();
        // Queued before the last handle goes: still run.
        for (int i = 0; i < 20; ++i) pool->get_io_service().post([&ran] { ++ran; });
        if (c.dropped_on_worker) {
          std::promise<void> dropped;
          auto held = std::make_shared<std::unique_ptr<thread_pool>>(std::move(pool));
          (*held)->get_io_service().post([held, &dropped] {
            held->reset();
            EXPECT_FALSE(thread_pool::current()) << "no handle is left on its workers";
            dropped.set_value();
          });
          held.reset();
          ASSERT_EQ(std::future_status::ready, dropped.get_future().wait_for(std::chrono::seconds(10)));
        } else {
          pool.reset();
          // Joined: the workers are gone when the last handle's teardown returns.
          EXPECT_EQ(20, ran.load());
        }
      }
      EXPECT_TRUE(sarvel::test::wait_until([&] { return ran.load() == 20; }, std::chrono::seconds(10)));
      EXPECT_TRUE(sarvel::test::wait_until([&] {
        const auto now = thread_pool::census();
        return now.pools == census_before.pools && now.workers == census_before.workers;
      }, std::chrono::seconds(10))) << "an ended pool leaves the census";
      if (pass == 1) EXPECT_LE(sarvel::test::settled_thread_count(before), before);
    }
  }

  // A worker inside a blocking scope holds the pool, not a handle.
  std::promise<void> release;
  std::promise<void> entered;
  auto released = release.get_future().share();
  {
    thread_pool pool;
    pool.get_io_service().post([&entered, released] {
      thread_pool::blocking_scope blocking;
      entered.set_value();
      released.wait();
    });
    pool.work_started();
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(10)));
    std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.set_value();
    }).detach();
  }
  EXPECT_LE(sarvel::test::settled_thread_count(before), before);
}

}  // namespace
}  // namespace sarvel::core::detail
