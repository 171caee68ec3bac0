// The index's side of sync errors: marking items, retrying them, and the
// error state taken from the first failing item.
#include "core/fs/space_monitor.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/make_shared.hpp>

#include <limits>

#include <memory>
#include <vector>

namespace sarvel::core::detail {
namespace {

class sync_error_items_test : public indexed_engine_fixture {
protected:
  sync_error_items_test() {
    for (const wchar_t* name : {L"d", L"d\\a", L"d\\a\\x", L"d\\b", L"e"}) add_synced(name, file_record(true));
    // The list outlives the fixture: events posted before its end may run
    // while the engine fixture drains the I/O service.
    const auto seen = events_seen;
    core->event_sink = boost::make_shared<core_impl::event_sink_function>([seen](const core_event_list& list) {
      for (const auto& e : list) seen->push_back(e);
    });
  }
  std::int32_t code_of(const wchar_t* name) { return entry(name)->second.error_code(); }
  const std::shared_ptr<std::vector<core_event>> events_seen = std::make_shared<std::vector<core_event>>();
  std::vector<core_event>& events = *events_seen;
};

TEST_F(sync_error_items_test, marks_the_item_or_its_subtree) {
  core->set_sync_error(L"d\\a", 19, false);
  EXPECT_EQ(19, code_of(L"d\\a"));
  EXPECT_EQ(0, code_of(L"d\\a\\x"));
  EXPECT_EQ(0u, entry(L"d\\a")->second.flags & 0x3) << "its sides leave the sync";
  core->set_sync_error(L"d", 3, true);
  for (const wchar_t* name : {L"d", L"d\\a", L"d\\a\\x", L"d\\b"}) EXPECT_EQ(3, code_of(name));
  EXPECT_EQ(0, code_of(L"e"));
  EXPECT_EQ(3, core->error_code);
  EXPECT_EQ(L"d", core->error_path.wstring());
  run();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(14, events[1].event);

  core->set_sync_error(L"unknown", 10, false);
  EXPECT_EQ(10, core->error_code) << "an unknown path still becomes the core's error";
}

TEST_F(sync_error_items_test, clear_error_retries_what_may_have_gone) {
  int armed = 0;
  core->arm_disk_space_recheck = [&armed] { ++armed; };
  core->set_sync_error(L"d\\a", 7, true);
  core->set_sync_error(L"e", 3, false);
  const std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
  core->disk_space = boost::make_shared<space_monitor>(core->sync_folder, never, never);
  core->clear_error();
  EXPECT_EQ(0, core->error_code);
  EXPECT_TRUE(core->error_path.empty());
  EXPECT_EQ(1, armed) << "space is still short";
  core->disk_space = boost::make_shared<space_monitor>(core->sync_folder, 0, 0);
  core->clear_error();
  EXPECT_EQ(1, armed);
}

TEST_F(sync_error_items_test, local_and_share_rechecks) {
  core->trinity_index->local_tree_listed = true;
  core->set_sync_error(L"d\\a", 22, true);
  core->set_sync_error(L"d\\b", 5, false);
  core->set_sync_error(L"e", 19, false);
  core->recheck_local_errors();
  EXPECT_EQ(0, code_of(L"d\\a"));
  EXPECT_EQ(22, code_of(L"d\\a\\x")) << "the subtree is refreshed from its top";
  EXPECT_EQ(0, code_of(L"e"));
  EXPECT_EQ(5, code_of(L"d\\b"));
  ASSERT_EQ(2u, core->pending_local_status->size());
  for (const auto& p : *core->pending_local_status) {
    EXPECT_TRUE(p.request.check_content && p.request.recursive && p.request.listing_option && p.request.settled);
  }

  EXPECT_FALSE(core->recheck_read_only_shares(entry(L"e")));
  core->error_code = 5;
  EXPECT_TRUE(core->recheck_read_only_shares(entry(L"d")));
  EXPECT_EQ(0, code_of(L"d\\b"));
  EXPECT_EQ(0, core->error_code);
}

TEST_F(sync_error_items_test, index_applied_is_told_once_the_cloud_tree_is_indexed) {
  core->notify_index_applied();
  core->trinity_index->cloud_tree_indexed = true;
  core->notify_index_applied();
  run();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(25, events[0].event);
}

TEST_F(sync_error_items_test, idle_core_takes_the_first_failing_item) {
  core->set_sync_error(L"d\\b", 19, false);
  core->set_sync_error(L"e", 3, false);
  core->error_code = 0;
  // The idle pass decides only once the local tree is listed and the cloud tree indexed.
  core->trinity_index->local_tree_listed = true;
  core->cloud_tree_indexed = true;
  core->on_idle(true);
  EXPECT_EQ(5, core->internal_state);
  EXPECT_EQ(3, core->error_code);
  EXPECT_EQ(L"e", core->error_path.wstring());
  // The error's event is counted, not sent.
  EXPECT_EQ(1u, telemetry->count_of(5103));
  EXPECT_TRUE(telemetry->reported_events().empty());
}

}  // namespace
}  // namespace sarvel::core::detail
