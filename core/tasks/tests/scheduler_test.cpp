/*
 * Queues tasks of several kinds, drives the core's loop with run() and then reads which ones the
 * scheduler started. The keys of started tasks collect in a shared list, and a started task keeps
 * its slot until it is ended, so the tests can count slots and ask for another pass with
 * schedule(). Besides the budgets per group of tasks, the tests cover the order among transfers,
 * waiting on equal content, a suspended index, and how the internal state and errors become
 * published status records and log lines.
 */
#include "core/protocol/webdav_task_host.hpp"
#include "core/tasks/thread_pool_rules.hpp"
#include "core/util/errors.hpp"
#include "core/tasks/tests/engine_fixture.hpp"

namespace sarvel::core::detail {
namespace {

class scheduler_test : public engine_fixture {
protected:
  // Compares only the first four characters of each key, so any key of the wanted kind will do as
  // the pattern. The callers build one with an empty path.
  std::size_t count_started_of(const std::string& prefix_key) const {
    std::size_t n = 0;
    for (const auto& key : started)
      if (key.compare(0, 4, prefix_key, 0, 4) == 0) ++n;
    return n;
  }
};

// One thread is left free, but the budget does not fall below one: 4 gives 3, while 2 and 1 both
// give 1. Hyper-threading lowers the count first, so 8 such processors give the same 3 as 4 plain
// ones.
TEST(scheduler_budget_test, digest_budget_from_processors) {
  struct {
    std::uint32_t processors;
    bool hyper_threading;
    std::uint32_t budget;
  } cases[] = {{4, false, 3}, {2, false, 1}, {8, true, 3}, {1, false, 1}, {1, true, 1}, {16, false, 15}};
  for (const auto& c : cases)
    EXPECT_EQ(c.budget, core_impl::digest_budget(pool_rules::budget_threads(c.processors, c.hyper_threading)))
        << c.processors << (c.hyper_threading ? " HTT" : "");
}

// More tasks are queued in each group than it may run, so the counts below show the limits and not
// the supply: 3 of 6 cloud folders, 2 of 4 local folders, 1 of 3 listings and 3 of 6 digests.
TEST_F(scheduler_test, budgets_of_the_groups) {
  core->userinfo_limits().set_concurrency("1");  // still three cloud-change tasks
  for (int i = 0; i < 6; ++i) queue<core_impl::mkcol_task>(L"c" + std::to_wstring(i));
  for (int i = 0; i < 4; ++i) queue<core_impl::local_mkdir_task>(L"l" + std::to_wstring(i));
  for (int i = 0; i < 3; ++i) queue<core_impl::trinity_listing_task>(L"t" + std::to_wstring(i), 1, 0);
  for (int i = 0; i < 6; ++i) queue_digest(L"d" + std::to_wstring(i), 100 + i);
  core->queue_activity_guard();
  run();
  const auto key_of = [](core_impl::kind_type kind) { return core_impl::make_task_key(kind, L""); };
  EXPECT_EQ(3u, count_started_of(key_of(core_impl::mkcol_task::kind_tag())));
  EXPECT_EQ(2u, count_started_of(key_of(core_impl::local_mkdir_task::kind_tag())));
  EXPECT_EQ(1u, count_started_of(key_of(core_impl::trinity_listing_task::kind_tag())));
  EXPECT_EQ(3u, count_started_of(key_of(core_impl::digest_task::kind_tag())));  // 4 threads: 3 digests
  EXPECT_EQ(0u, count_started_of(key_of(core_impl::activity_guard_task::kind_tag())));
  EXPECT_EQ(3, core->internal_state);
  // A second pass starts nothing more.
  const std::size_t before = started.size();
  // None of the started tasks has ended, so their slots are still taken and the tasks left over
  // must stay queued.
  core->schedule();
  run();
  EXPECT_EQ(before, started.size());
}

// A running task that was made to wait still holds its slot.
TEST_F(scheduler_test, running_tasks_made_to_wait_keep_their_budget) {
  // Two local folder tasks fill that group's budget of two, so any slot wrongly given back later
  // would let one of the w tasks start.
  const std::string a = queue<core_impl::local_mkdir_task>(L"a");
  const std::string b = queue<core_impl::local_mkdir_task>(L"b");
  run();
  ASSERT_TRUE(core->find_task(a)->is_running());
  ASSERT_TRUE(core->find_task(b)->is_running());
  const std::string blocker = queue<core_impl::mkcol_task>(L"blocker");
  const std::string sleeper = queue<core_impl::mkcol_task>(L"sleeper");
  core->mark_task_delayed(sleeper);  // a waiting task ahead of the running ones
  // Running task a becomes blocked by a dependency and b delayed. Both now look like waiting
  // tasks, though their work is still under way.
  core->add_dependency(a, blocker);
  core->mark_task_delayed(b);
  ASSERT_TRUE(core->find_task(a)->order_key().is_blocked());
  ASSERT_TRUE(core->find_task(b)->is_delayed());
  for (int i = 0; i < 3; ++i) queue<core_impl::local_mkdir_task>(L"w" + std::to_wstring(i));
  // Drops a and b from the list, so that the comparison below covers this pass alone. The blocker
  // is free to start, the sleeper is delayed, and the three w tasks find both local slots taken.
  started.clear();
  run();
  EXPECT_EQ(std::vector<std::string>{blocker}, started);
}

// A start routine that leaves its task waiting does not hold the pass.
TEST_F(scheduler_test, unbudgeted_tasks_start_once_per_pass) {
  int starts = 0;
  // The start function only counts and does not mark its task as running, so the task stays ready
  // to start. A pass that looked for ready tasks until none was left would not end.
  auto idle_start = boost::make_shared<core_impl::start_function>([&starts](const std::string&) { ++starts; });
  core->queue_task(boost::make_shared<core_impl::pending_task>(
      idle_start, core_impl::make_task_key(core_impl::pending_task::kind_tag(), L"p"), L"p"));
  core->queue_task(boost::make_shared<core_impl::trinity_reduce_task>(
      idle_start, core_impl::make_task_key(core_impl::trinity_reduce_task::kind_tag(), L"r"), L"r", 0));
  run();
  EXPECT_EQ(2, starts);
  core->schedule();
  run();
  // Two tasks started once in each of two passes.
  EXPECT_EQ(4, starts);
}

TEST_F(scheduler_test, same_content_downloads_wait_for_one_another) {
  const sha256_hash same = sha256_hash::of_data("same");
  // The first two downloads share a hash. The second is made to wait for the first instead of
  // fetching the same bytes alongside it.
  const std::string first = queue_download(L"one", 10, same);
  const std::string second = queue_download(L"two", 20, same);
  const std::string other = queue_download(L"three", 30, sha256_hash::of_data("other"));
  const std::string fourth = queue_download(L"four", 40, sha256_hash::of_data("fourth"));
  run();
  EXPECT_TRUE(core->find_task(first)->is_running());
  EXPECT_TRUE(core->dependency_exists(second, first));
  EXPECT_TRUE(core->find_task(other)->is_running());
  EXPECT_FALSE(core->find_task(fourth)->is_running());  // the waiting one used the third slot
}

TEST_F(scheduler_test, larger_file_first_when_several_run) {
  core->userinfo_limits().set_upload_concurrency("2");
  file_record small(std::uint64_t(10)), large(std::uint64_t(1000)), middle(std::uint64_t(500));
  // Each upload gets an md5 made from its own first letter, so the three do not look like the same
  // content.
  auto upload = [this](const wchar_t* name, const file_record& r) {
    return queue<core_impl::upload_task>(boost::filesystem::path(name), core_impl::task_local_item(r),
                                         md5_of_string(std::string(name, name + 1)), sha256_hash(),
                                         *core->upload_progress, upload_delta_base());
  };
  const std::string s = upload(L"s", small), l = upload(L"l", large), m = upload(L"m", middle);
  run();
  // The smallest starts; the next smallest is not smaller than it, so the largest goes next.
  EXPECT_TRUE(core->find_task(s)->is_running());
  EXPECT_TRUE(core->find_task(l)->is_running());
  EXPECT_FALSE(core->find_task(m)->is_running());
}

TEST_F(scheduler_test, suspended_index_starts_nothing_but_saves) {
  int saves = 0;
  core->save_state_hook = [&saves](bool) { ++saves; };
  core->trinity_index->suspend();
  // Leaves a save due, so that the pass has something to do besides the task it must not start.
  core->state_save_pending = true;
  queue<core_impl::mkcol_task>(L"x");
  run();
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(1, saves);
  EXPECT_EQ(1, core->internal_state);
}

// Follows one core through its states, so the order matters: each step builds on the status, error
// and log left by the one before.
TEST_F(scheduler_test, core_states_and_their_publication) {
  std::vector<core_impl::status_record> records;
  core->status_callback = [&records](const core_impl::status_record& r) { records.push_back(r); };
  core->queue_activity_guard();
  core->remote_index_received = true;
  core->quota_known = true;
  run();
  EXPECT_EQ(1, core->internal_state);  // the guard alone changes nothing
  EXPECT_TRUE(records.empty());
  core->end_activity_guard();
  run();
  EXPECT_EQ(1, core->internal_state);
  queue_digest(L"d", 5);
  run();
  EXPECT_EQ(2, core->internal_state);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(2, records[0].status);
  // Empties the log, so that the searches below can match only what the later calls write.
  take_log();
  core->error_code = 10;
  core->set_status(5);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(5, records[1].status);
  // Error 10 is written to the log but not handed to the callback, and the status goes out as 5.
  // With error 3 below, the same request is published as 4 and carries the code.
  EXPECT_FALSE(records[1].error);
  EXPECT_NE(std::string::npos, take_log().find("Core ERROR \a (\"Not authorized\")\n"));
  core->error_code = 3;
  core->error_path = L"a\\b";
  // Moves away from 5 first, so that the next request for 5 is a change of status and not a
  // repeat.
  core->set_status(2);
  core->set_status(5);
  EXPECT_EQ(4, records.back().status);
  EXPECT_EQ(make_core_error_code(3), records.back().error);
  EXPECT_NE(std::string::npos, take_log().find("Core ERROR \a (\"Access denied\") at \"a/b\"\n"));
  // With syncing off the requested 3 is published as 0 and logged as paused, even though error 3
  // is still set.
  core->sync_enabled_flag = false;
  core->set_status(3);
  EXPECT_EQ(0, records.back().status);
  EXPECT_NE(std::string::npos, take_log().find("Core PAUSED\n"));
}

}  // namespace
}  // namespace sarvel::core::detail
