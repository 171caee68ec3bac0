// The idle pass over a loaded index, driven step by step on the test's I/O service.
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <chrono>

namespace sarvel::core::detail {
namespace {

class idle_pass_test : public indexed_engine_fixture {
protected:
  idle_pass_test() {
    for (const wchar_t* name : {L"d", L"d\\a", L"e"}) add_synced(name, file_record(true));
    core->trinity_index->local_tree_listed = true;
    core->cloud_tree_indexed = true;
    core->internal_state = 2;
    take_log();
  }
  // A pass that reaches IDLE starts the garbage sweep on the pool; its end is
  // posted to this fixture's service, which must outlive it.
  ~idle_pass_test() override {
    run_until([&] {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      return !core->garbage_remover;
    });
  }
  std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  bool run_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(10));
      if (done()) return true;
    }
    return false;
  }
};

TEST_F(idle_pass_test, an_error_item_makes_the_state_error_and_only_some_errors_retry) {
  const struct {
    std::int32_t code;
    bool retried;
  } rows[] = {{8, false}, {19, true}, {3, true}, {16, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    core->internal_state = 2;
    core->error_retry_timer.reset();
    core->set_sync_error(L"d\\a", r.code, false);
    core->on_idle(true);
    EXPECT_EQ(5, core->internal_state);
    EXPECT_EQ(r.code, core->error_code);
    EXPECT_EQ(L"d\\a", core->error_path.wstring());
    EXPECT_EQ(r.retried, static_cast<bool>(core->error_retry_timer));
    EXPECT_EQ(1u, count(take_log(), "Core ERROR"));
    // Already in ERROR: nothing is published or armed again.
    const auto armed = core->error_retry_timer;
    core->on_idle(true);
    EXPECT_EQ(armed, core->error_retry_timer);
    EXPECT_EQ(0u, count(take_log(), "Core ERROR"));
    core->trinity_index->clear_error(core->trinity_index->store.find(L"d\\a"), core->action_callback);
  }
}

TEST_F(idle_pass_test, a_waiting_owner_quota_asks_the_quota_first_and_its_answer_runs_the_pass) {
  core->quota_known = true;
  core->quota_queue.file(L"e", 1);
  core->on_idle(true);
  EXPECT_FALSE(core->quota_known) << "the quota is asked afresh";
  EXPECT_EQ(2, core->internal_state) << "no state is decided before the answer";
  run();
  // The fixture has no disk information to ask: the answer is given here.
  core->set_quota(0, 0, 0, 0);
  run();
  EXPECT_TRUE(core->quota_known);
  EXPECT_EQ(1, core->internal_state) << "the answer ran the pass without the quota flag";
  EXPECT_TRUE(core->quota_queue.empty()) << "an idle engine keeps no pending paths";
  EXPECT_NE(std::string::npos, take_log().find("Core IDLE\n"));
}

TEST_F(idle_pass_test, a_root_refresh_comes_first_and_the_next_pass_sets_idle) {
  folder.write_file(L"root\\new.txt", "fresh");
  core->rescan_on_idle = true;
  core->on_idle(true);
  EXPECT_FALSE(core->rescan_on_idle);
  EXPECT_EQ(2, core->internal_state);
  EXPECT_TRUE(run_until([&] { return entry(L"new.txt") != core->trinity_index->store.end(); }))
      << "the root was refreshed from the disk";
  core->pending_local_status->clear();
  core->on_idle(true);
  EXPECT_EQ(1, core->internal_state);

  // Nothing is decided before the first listing and the index, or while a refresh is pending.
  core->internal_state = 2;
  core->cloud_tree_indexed = false;
  core->on_idle(true);
  EXPECT_EQ(2, core->internal_state);
}

TEST_F(idle_pass_test, both_results_reset_the_three_progress_totals) {
  const struct {
    const char* name;
    std::int32_t error;
    int state;
  } rows[] = {{"idle", 0, 1}, {"error", 8, 5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    core->internal_state = 2;
    if (r.error != 0) core->set_sync_error(L"d\\a", r.error, false);
    for (auto* totals : {core->upload_progress.get(), core->download_progress.get(), core->digest_progress.get()})
      totals->add(100, 300);
    core->on_idle(true);
    EXPECT_EQ(r.state, core->internal_state);
    for (auto* totals : {core->upload_progress.get(), core->download_progress.get(), core->digest_progress.get()}) {
      std::uint64_t done = 1, remaining = 1;
      std::size_t count = 0;
      std::vector<std::string> moving;
      totals->snapshot(done, remaining, count, moving);
      EXPECT_EQ(0u, done);
      EXPECT_EQ(0u, remaining);
    }
    if (r.error != 0) core->trinity_index->clear_error(core->trinity_index->store.find(L"d\\a"), core->action_callback);
  }
}

TEST_F(idle_pass_test, the_error_retry_asks_the_failed_items_again) {
  core->test_clock_scale = 0.001;
  core->set_sync_error(L"e", 6, false);
  core->on_idle(true);
  ASSERT_TRUE(core->error_retry_timer);
  // Only the retry clears the record: the state stays ERROR until the items are done again.
  EXPECT_TRUE(run_until([&] { return core->error_code == 0; })) << "the retry did not run";
}

TEST_F(idle_pass_test, folder_tests_and_full_path_refreshes) {
  EXPECT_TRUE(core->is_directory(boost::filesystem::path())) << "the root, with no entry of its own";
  EXPECT_TRUE(core->is_directory(L"d"));
  folder.write_file(L"root\\f.txt", "x");
  EXPECT_FALSE(core->is_directory(L"f.txt"));
  boost::filesystem::create_directories(core->sync_folder / L"g");
  EXPECT_TRUE(core->is_directory(L"g")) << "read from the disk when the index does not know it";

  folder.write_file(L"elsewhere\\x.txt", "x");
  core->refresh_full_path(folder.path() / L"elsewhere" / L"x.txt", true, true);
  EXPECT_TRUE(core->pending_local_status->empty());
  EXPECT_EQ("", take_log());
  core->refresh_full_path(core->sync_folder / L"f.txt", true, true);
  EXPECT_FALSE(core->pending_local_status->empty());
}

}  // namespace
}  // namespace sarvel::core::detail
