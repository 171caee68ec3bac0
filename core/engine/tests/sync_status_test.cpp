/*
 * Takes status snapshots with the core's lock busy before any picture exists, then free, then busy
 * again after one was built. A scoped helper owns the lock on a second thread, and the end of each
 * scope frees it for the next step.
 */
#include "core/engine/sync_status.hpp"
#include "core/tasks/tests/engine_fixture.hpp"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace sarvel::core::detail {

namespace {

// Holds the core's lock on another thread until released.
class lock_holder {
public:
  // The mutex is recursive, so a lock taken on the test's own thread would not hold up its
  // snapshot call. The constructor returns only after held_ is set, with the lock already taken.
  explicit lock_holder(core_impl& core) : thread_([this, &core] {
      boost::recursive_mutex::scoped_lock lock(core.mutex);
      held_ = true;
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~lock_holder() {
    // Must come before the join, since the thread loops until it sees this flag.
    release_ = true;
    thread_.join();
  }

private:
  // Both flags stay declared before thread_: members are initialized in this order, and the new
  // thread uses them at once.
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

}  // namespace

// The snapshot never waits for the lock: busy, it answers the last picture,
// or zeros before the first one.
TEST_F(engine_fixture, status_snapshot_answers_the_last_picture_while_the_lock_is_busy) {
  {
    lock_holder busy(*core);
    const auto first = core->sync_status_snapshot();
    EXPECT_TRUE(*first == core_impl::sync_status()) << "nothing built yet: all zero";
  }
  queue_digest(L"a.bin", 1000);
  queue_digest(L"b.bin", 500);
  const auto built = core->sync_status_snapshot();
  EXPECT_EQ(built->hashing.done, 0u);
  EXPECT_EQ(built->hashing.remaining, 1500u);
  EXPECT_EQ(built->hashing.count, 2);
  EXPECT_EQ(built->hashing.rate, 0u);
  EXPECT_EQ(built->uploads.count, 0);
  for (const auto& entry : built->hashing.tasks) EXPECT_EQ(entry.second.elapsed_ms, 0) << "hashing has no time";
  // Queued while the lock is free, so the busy snapshot below still shows 2 tasks with 1500
  // remaining, and the one after it counts 3.
  queue_digest(L"c.bin", 7);
  {
    lock_holder busy(*core);
    const auto again = core->sync_status_snapshot();
    EXPECT_TRUE(*again == *built) << "the previous picture, not the new task";
  }
  const auto fresh = core->sync_status_snapshot();
  EXPECT_EQ(fresh->hashing.count, 3);
  EXPECT_TRUE(*fresh != *built);
}

}  // namespace sarvel::core::detail
