#include "core/tasks/thread_pool.hpp"
#include "core/tasks/thread_pool_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

}  // namespace
}  // namespace sarvel::core::detail
