// The transfer summary the user interface polls: its percentage, the queries
// over the facade's and the engine's halves, and the summary of a real facade.
#include "core/engine/facade_transfer_summary.hpp"

#include "core/engine/sync_status.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include <boost/make_shared.hpp>

#include <future>
#include <limits>

namespace sarvel::core::detail {
namespace {

constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

TEST(facade_transfer_summary_test, percentages) {
  const struct {
    const char* name;
    std::uint64_t done, total;
    bool all_completed;
    std::uint32_t percent;
  } cases[] = {
      {"nothing counted", 0, 0, false, 0},
      // With nothing to transfer and every counted task completed (also
      // when none is counted) the rule gives 100.
      {"no totals, all completed", 0, 0, true, 100},
      {"done without a total", 5, 0, false, 0},
      {"half", 50, 100, false, 50},
      {"rounded down", 2, 3, false, 66},
      {"done past the total (a grown file)", 150, 100, false, 100},
      {"all done", 100, 100, false, 100},
      {"at the largest product", most / 100, most / 100 * 2, false, 50},
      // done * 100 would overflow: both lose two digits first.
      {"past the largest product", most / 3, most, false, 33},
      {"both at the largest value", most, most, false, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(c.percent, transfer_percent(c.done, c.total, c.all_completed)) << c.name;
}

boost::shared_ptr<transfer_summary> summary_of(std::uint64_t down, std::uint64_t up, std::uint32_t active,
                                               std::uint64_t done, std::uint64_t total, bool all_completed) {
  auto summary = boost::make_shared<transfer_summary>();
  summary->download_rate = down;
  summary->upload_rate = up;
  summary->active = active;
  summary->done_bytes = done;
  summary->total_bytes = total;
  summary->all_completed = all_completed;
  summary->percent = transfer_percent(done, total, all_completed);
  return summary;
}

boost::shared_ptr<core_impl::sync_status> engine_of(std::uint64_t down_rate, std::uint64_t up_rate,
                                                    std::int32_t downloads, std::int32_t uploads,
                                                    std::uint64_t done, std::uint64_t remaining) {
  auto status = boost::make_shared<core_impl::sync_status>();
  status->downloads.rate = down_rate;
  status->uploads.rate = up_rate;
  status->downloads.count = downloads;
  status->uploads.count = uploads;
  status->downloads.done = done;
  status->downloads.remaining = remaining;
  status->uploads.done = done;
  status->uploads.remaining = remaining;
  return status;
}

TEST(facade_transfer_summary_test, queries_over_both_halves) {
  const struct {
    const char* name;
    transfer_status status;
    std::uint64_t down, up, active;
    std::uint32_t progress;
  } cases[] = {
      {"nothing", {}, 0, 0, 0, 0},
      {"the summary alone", {summary_of(10, 20, 3, 25, 100, false), nullptr}, 10, 20, 3, 25},
      {"the engine alone", {nullptr, engine_of(1, 2, 4, 5, 30, 70)}, 1, 2, 9, 30},
      {"both", {summary_of(10, 20, 3, 40, 100, false), engine_of(1, 2, 4, 5, 30, 70)}, 11, 22, 12, 33},
      {"nothing to do, all completed", {summary_of(0, 0, 0, 0, 0, true), engine_of(0, 0, 0, 0, 0, 0)}, 0, 0, 0, 100},
      {"nothing to do, not completed", {summary_of(0, 0, 0, 0, 0, false), nullptr}, 0, 0, 0, 0},
      {"engine totals outweigh the completed flag", {summary_of(0, 0, 0, 0, 0, true), engine_of(0, 0, 1, 0, 0, 50)}, 0,
       0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.down, transfer_summary::download_speed(c.status));
    EXPECT_EQ(c.up, transfer_summary::upload_speed(c.status));
    EXPECT_EQ(c.active, transfer_summary::active_count(c.status));
    EXPECT_EQ(c.active > 0, transfer_summary::has_active(c.status));
    EXPECT_EQ(c.progress, transfer_summary::progress(c.status));
  }
}

TEST(facade_transfer_summary_test, equality) {
  const auto summary = summary_of(10, 20, 3, 40, 100, false);
  const auto engine = engine_of(1, 2, 4, 5, 30, 70);
  const auto other_bytes = summary_of(10, 20, 3, 80, 200, false);  // same percent, other bytes
  auto other_task = engine_of(1, 2, 4, 5, 30, 70);
  other_task->uploads.tasks[L"C:\\a.txt"] = core_impl::sync_status::progress{1, 2, 3};
  const struct {
    const char* name;
    transfer_status a, b;
    bool equal;
  } cases[] = {
      {"both empty", {}, {}, true},
      {"one summary missing", {summary, nullptr}, {}, false},
      {"the same objects", {summary, engine}, {summary, engine}, true},
      {"copies", {summary, engine},
       {boost::make_shared<transfer_summary>(*summary), boost::make_shared<core_impl::sync_status>(*engine)}, true},
      {"bytes alone do not count", {other_bytes, engine}, {summary, engine}, true},
      {"another speed", {summary_of(11, 20, 3, 40, 100, false), nullptr}, {summary, nullptr}, false},
      {"another percent", {summary_of(10, 20, 3, 60, 100, false), nullptr}, {summary, nullptr}, false},
      {"another active count", {summary_of(10, 20, 4, 40, 100, false), nullptr}, {summary, nullptr}, false},
      {"one engine missing", {summary, engine}, {summary, nullptr}, false},
      {"another engine task", {summary, engine}, {summary, other_task}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.equal, transfer_summary::equals(c.a, c.b)) << c.name;
    EXPECT_EQ(c.equal, transfer_summary::equals(c.b, c.a)) << c.name;
  }
}

class facade_transfer_summary_facade_test : public facade_fixture {};

TEST_F(facade_transfer_summary_facade_test, summary_of_the_registries) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto task = [&](std::int32_t type, std::int32_t state, std::int64_t done, std::int64_t total) {
    auto made = boost::make_shared<task2>(type, facade->next_task_id());
    made->state = state;
    made->progress.done = done;
    made->progress.total = total;
    return made;
  };

  // Nobody holds the facade, nothing computed yet: a busy facade has nothing to give.
  std::promise<void> held, release;
  std::thread holder([&] {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_FALSE(facade->compute_transfer_summary()) << "no summary before the first one";
  release.set_value();
  holder.join();

  const auto first = facade->compute_transfer_summary();
  ASSERT_TRUE(first);
  EXPECT_EQ(0u, first->active);
  EXPECT_TRUE(first->all_completed);
  EXPECT_EQ(100u, first->percent) << "no transfers: every counted task (none) is completed";

  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const auto running_down = task(2, 2, 30, 100);
    const auto queued_down = task(2, 7, 0, 100);
    const auto running_up = task(4, 2, 50, 100);
    const auto completed = task(4, 5, 100, 100);
    auto deleted = task(4, 2, 0, 1000);
    deleted->deleted = true;
    const auto unknown_size = task(2, 7, 0, -1);
    facade->running_downloads[running_down->id] = running_down;
    facade->queued_downloads[queued_down->id] = queued_down;
    facade->queued_downloads[unknown_size->id] = unknown_size;
    facade->running_uploads[running_up->id] = running_up;
    for (const auto& t : {running_down, queued_down, running_up, completed, deleted, unknown_size})
      facade->progress_tasks[t->id] = t;
    facade->progress_tasks[facade->next_task_id()] = nullptr;
  }
  const auto summary = facade->compute_transfer_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(1u, summary->running_downloads);
  EXPECT_EQ(1u, summary->running_uploads);
  EXPECT_EQ(4u, summary->active);
  // The deleted task counts nothing; an unknown size adds nothing.
  EXPECT_EQ(400u, summary->total_bytes);
  EXPECT_EQ(180u, summary->done_bytes);
  EXPECT_FALSE(summary->all_completed);
  EXPECT_EQ(45u, summary->percent);

  // While another thread holds the facade, the last summary comes back.
  std::promise<void> held_again, release_again;
  std::thread busy([&] {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    held_again.set_value();
    release_again.get_future().wait();
  });
  held_again.get_future().wait();
  EXPECT_EQ(summary, facade->compute_transfer_summary());
  release_again.set_value();
  busy.join();
  EXPECT_NE(summary, facade->compute_transfer_summary()) << "a free facade computes anew";

  // The combined status: the facade's summary beside the engine's snapshot
  // (no engine transfers here), through the synchronization switch.
  const transfer_status status = facade->transfer_summary();
  ASSERT_TRUE(status.summary);
  EXPECT_TRUE(status.engine);
  EXPECT_EQ(4u, transfer_summary::active_count(status));
  EXPECT_EQ(45u, transfer_summary::progress(status));
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
