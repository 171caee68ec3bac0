/*
 * Checks how the byte counts of running work are summed up, from the bare totals to the tasks of
 * an engine. A progress_totals hands out a numeric handle for each pair of done and remaining
 * bytes, and a progress_info registers itself under such a handle, passes its updates on and gives
 * the handle back when it is released or destroyed. The engine tests go through task keys instead,
 * so the core must first find the task and the totals it belongs to. Results are mostly read back
 * through view_of, which wraps one snapshot.
 */
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/tests/engine_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvel::core::detail {

namespace {

struct totals_view {
  std::uint64_t done = 0;
  std::uint64_t remaining = 0;
  std::size_t count = 0;
  std::vector<std::string> moving;
};

// All four values come from one snapshot call, so sums, count and keys can be compared with each
// other.
totals_view view_of(const core_impl::progress_totals& totals) {
  totals_view v;
  totals.snapshot(v.done, v.remaining, v.count, v.moving);
  return v;
}

}  // namespace

TEST(progress_totals, handles_are_reused_last_in_first_out) {
  core_impl::progress_totals totals;
  // Handles count up from 1 as long as none has been given back.
  EXPECT_EQ(1u, totals.add(0, 10));
  EXPECT_EQ(2u, totals.add(0, 20));
  EXPECT_EQ(3u, totals.add(0, 30));
  totals.remove(2);
  EXPECT_EQ(2u, totals.add(0, 5));
  // Handle 2 is in use again and none is free, so numbering goes on after 3.
  EXPECT_EQ(4u, totals.add(0, 5));
  totals.remove(1);
  totals.remove(4);
  // The handle given back last is used first.
  EXPECT_EQ(4u, totals.add(0, 1));
  EXPECT_EQ(1u, totals.add(0, 1));
}

// Each row starts from a single entry with 0 done and 100 remaining, then runs its steps on that
// handle.
TEST(progress_totals, sums_and_moving_keys) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the steps capture nothing and get the totals and
    // the handle as arguments.
    void (*steps)(core_impl::progress_totals&, std::uint32_t);
    std::uint64_t done;
    std::uint64_t remaining;
    std::size_t count;
    std::vector<std::string> moving;
  } cases[] = {
      {"released with final counts leaves its done count",
       [](core_impl::progress_totals& t, std::uint32_t h) { t.remove(h, 100, 0); }, 100, 0, 0, {}},
      {"removed without counts leaves nothing",
       [](core_impl::progress_totals& t, std::uint32_t h) { t.remove(h); }, 0, 0, 0, {}},
      {"the first key stays",
       [](core_impl::progress_totals& t, std::uint32_t h) {
         // The second keyed update replaces the counts, 10/90 by 20/80, but not the key, so "A" is
         // still the one listed.
         t.set_with_key(h, "A", 10, 90);
         t.set_with_key(h, "B", 20, 80);
       },
       20, 80, 1, {"A"}},
      {"an adjust drops the key, the next keyed update lists the new one",
       [](core_impl::progress_totals& t, std::uint32_t h) {
         t.set_with_key(h, "A", 10, 90);
         // An update without a key takes the entry off the moving list, which makes "B" the first
         // key again.
         t.set(h, 10, 90);
         t.set_with_key(h, "B", 30, 70);
       },
       30, 70, 1, {"B"}},
      {"set and remove of a handle without entry change nothing",
       [](core_impl::progress_totals& t, std::uint32_t h) {
         // The handle is 1 here, so 8 was never handed out. Even the final counts given to remove
         // must not reach the sums: the 100 remaining are those of the real entry.
         t.set(h + 7, 1000, 1000);
         t.set_with_key(h + 7, "X", 1000, 1000);
         t.remove(h + 7, 1000, 1000);
       },
       0, 100, 1, {}},
      {"a removed handle's key goes with it",
       [](core_impl::progress_totals& t, std::uint32_t h) {
         // The final counts replace the running ones, so the sum ends at 100 and not at 150.
         t.set_with_key(h, "A", 50, 50);
         t.remove(h, 100, 0);
       },
       100, 0, 0, {}},
  };
  for (const auto& c : cases) {
    core_impl::progress_totals totals;
    const std::uint32_t handle = totals.add(0, 100);
    c.steps(totals, handle);
    const totals_view v = view_of(totals);
    EXPECT_EQ(c.done, v.done) << c.name;
    EXPECT_EQ(c.remaining, v.remaining) << c.name;
    EXPECT_EQ(c.count, v.count) << c.name;
    EXPECT_EQ(c.moving, v.moving) << c.name;
  }
}

TEST(progress_totals, reset_clears_sums_and_keys_but_keeps_handles) {
  core_impl::progress_totals totals;
  totals.add(0, 10);
  const std::uint32_t second = totals.add(0, 20);
  totals.set_with_key(second, "k", 5, 15);
  // Leaves 20 in the done sum and puts handle 2 on the free list; the reset clears the first and
  // must keep the second.
  totals.remove(second, 20, 0);
  totals.reset();
  totals_view v = view_of(totals);
  EXPECT_EQ(0u, v.done);
  EXPECT_EQ(0u, v.remaining);
  EXPECT_TRUE(v.moving.empty());
  // The first entry stays registered although its 10 bytes are out of the remaining sum.
  EXPECT_EQ(1u, v.count);
  // A free list lost in the reset would give 3 here.
  EXPECT_EQ(second, totals.add(0, 1));
}

TEST(progress_totals, keys_listed_in_handle_order) {
  core_impl::progress_totals totals;
  const std::uint32_t a = totals.add(0, 1), b = totals.add(0, 1), c = totals.add(0, 1);
  // Set in the order c, a, b, so a list in order of arrival would fail.
  totals.set_with_key(c, "c", 0, 1);
  totals.set_with_key(a, "a", 0, 1);
  totals.set_with_key(b, "b", 0, 1);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), view_of(totals).moving);
}

TEST(progress_info, registers_until_released_or_destroyed) {
  core_impl::progress_totals totals;
  {
    core_impl::progress_info kept(totals, 0, 400);
    kept.update("k", 100, 300, boost::posix_time::seconds(2));
    EXPECT_EQ(boost::posix_time::seconds(2), kept.elapsed());
    // Adjust changes the sums, not what the mix-in holds.
    kept.adjust(0, 400);
    EXPECT_EQ(100u, kept.done());
    EXPECT_EQ(300u, kept.remaining());
    // The totals show the adjusted 0 while the object itself still answers 100 done and 300
    // remaining.
    EXPECT_EQ(0u, totals.done_sum());
    // The final counts stay in the done sum for good; the later calls and the destructor find
    // nothing registered and add nothing.
    kept.release(400, 0);
    EXPECT_FALSE(kept.registered());
    // A released one never counts again.
    kept.update("k", 1, 1);
    kept.release(9, 9);
  }
  EXPECT_EQ(400u, totals.done_sum());
  EXPECT_EQ(0u, totals.remaining_sum());
  {
    // Destroyed without a release, it takes its 25 done bytes with it, so the sum stays at the 400
    // of the released one.
    core_impl::progress_info dropped(totals, 0, 50);
    dropped.update("d", 25, 25);
  }
  EXPECT_EQ(400u, totals.done_sum());
  EXPECT_EQ(0u, totals.remaining_sum());
  EXPECT_EQ(0u, totals.size());
}

class task_progress_test : public engine_fixture {};

TEST_F(task_progress_test, finish_and_retry_by_task_key) {
  const std::string digest_key = queue_digest(L"d.bin", 1000);
  const std::string download_key = queue_download(L"g.bin", 600, sha256_hash("g"));
  // The cast relies on the key coming from queue_digest; the raw pointer is good only while the
  // core keeps the task.
  auto* digest = static_cast<core_impl::digest_task*>(core->find_task(digest_key).get());
  auto* download = static_cast<core_impl::download_task*>(core->find_task(download_key).get());
  digest->update(digest_key, 400, 600);
  download->update(download_key, 200, 400);

  // A digest retried starts again from zero, listed as moving.
  core->progress_on_retry(digest_key);
  totals_view hashing = view_of(*core->digest_progress);
  EXPECT_EQ(0u, hashing.done);
  EXPECT_EQ(1000u, hashing.remaining);
  EXPECT_EQ(std::vector<std::string>{digest_key}, hashing.moving);

  // A transfer retried keeps its counts and is no longer moving.
  core->progress_on_retry(download_key);
  totals_view downloads = view_of(*core->download_progress);
  EXPECT_EQ(200u, downloads.done);
  EXPECT_EQ(400u, downloads.remaining);
  EXPECT_TRUE(downloads.moving.empty());

  // The 400 bytes still open are dropped, the 200 already done stay in the sum and the entry is
  // gone.
  core->finish_task_progress(download_key);
  downloads = view_of(*core->download_progress);
  EXPECT_EQ(200u, downloads.done);
  EXPECT_EQ(0u, downloads.remaining);
  EXPECT_EQ(0u, downloads.count);

  // Unknown keys and other kinds change nothing.
  core->finish_task_progress("no such task");
  core->progress_on_retry("no such task");
  EXPECT_EQ(1u, view_of(*core->digest_progress).count);
}

TEST_F(task_progress_test, reset_moves_the_done_bytes_back_to_remaining) {
  const std::string digest_key = queue_digest(L"r.bin", 1000);
  const std::string download_key = queue_download(L"s.bin", 600, sha256_hash("s"));
  auto* digest = static_cast<core_impl::digest_task*>(core->find_task(digest_key).get());
  auto* download = static_cast<core_impl::download_task*>(core->find_task(download_key).get());
  digest->update(digest_key, 400, 600);
  download->update(download_key, 200, 400);
  const struct {
    const char* name;
    core_impl::progress_totals* totals;
    // Both task kinds convert to the mix-in, so one table serves them.
    core_impl::progress_info* task;
    std::string key;
    std::uint64_t whole;
  } cases[] = {
      {"digest", core->digest_progress.get(), digest, digest_key, 1000},
      {"download", core->download_progress.get(), download, download_key, 600},
  };
  for (const auto& c : cases) {
    // Unlike a retry, which keeps a transfer's counts and leaves a digest listed, a reset treats
    // both kinds alike: 200/400 becomes 0/600 and 400/600 becomes 0/1000.
    core->reset_task_progress(c.key);
    const totals_view v = view_of(*c.totals);
    EXPECT_EQ(0u, v.done) << c.name;
    EXPECT_EQ(c.whole, v.remaining) << c.name;
    EXPECT_TRUE(v.moving.empty()) << c.name << ": waiting, it does not move";
    // The counts held by the task are reset along with the sums, which an adjust alone would not
    // do.
    EXPECT_EQ(0u, c.task->done()) << c.name;
    EXPECT_EQ(c.whole, c.task->remaining()) << c.name;
  }
  // Unknown keys change nothing.
  core->reset_task_progress("no such task");
  EXPECT_EQ(1000u, view_of(*core->digest_progress).remaining);
}

}  // namespace sarvel::core::detail
