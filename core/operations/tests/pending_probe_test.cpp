// PENDING probes: the walk of a probe's states, and the reduce step's reports
// that shorten or end the operation whose effect the index already shows.
#include "core/operations/tests/operations_fixture.hpp"

#include "core/digest/md5.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

class pending_probe_test : public operations_fixture {
protected:
  pending_probe_test() {
    core->action_callback = [](trinity::const_iterator, trinity::event) {};
    add_synced(L"p", file_record(std::uint64_t(1)));
  }
  // A probe filed the way a sent request files it, whose start the test calls itself.
  std::string file_probe(const pending_entry& expected, std::uint32_t state) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const std::string key = core->make_task_key(core_impl::pending_task::kind_tag(), boost::filesystem::path(L"p"));
    core->queue_task(boost::make_shared<core_impl::pending_task>(recording_start(false), key, L"p"));
    static_cast<core_impl::pending_task&>(*core->find_task(key)).word1 = state;
    core->trinity_index->add_pending_entry(L"p", expected);
    return key;
  }
};

TEST_F(pending_probe_test, each_state_does_one_thing_and_hands_over) {
  struct row {
    const char* what;
    bool expected;  // a record is expected for the path
    unsigned char record;
    std::uint32_t state;
    std::string line;
    bool ended;
    std::uint32_t next_state;
  };
  const row rows[] = {
      {"nothing expected any more", false, 1, 0, "", true, 0},
      {"new: a first wait", true, 1, 0, "", false, 1},
      {"waited: the index is asked", true, 1, 1, "PENDING \"p\" diff", false, 2},
      {"index asked: the item is asked", true, 1, 2, "PENDING \"p\" probing", false, 3},
      {"item asked: the reduce step decides", true, 1, 3, "", true, 0},
      // "Any change" keeps asking for the index, whatever the state.
      {"any change", true, 2, 3, "", false, 3},
  };
  for (const auto& r : rows) {
    take_log();
    const std::string key = file_probe(pending_entry::fixed(r.record), r.state);
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    if (!r.expected) core->trinity_index->clear_pending(L"p", false);
    core->start_pending_step(key);
    const std::string log_text = take_log();
    if (!r.line.empty()) EXPECT_NE(std::string::npos, log_text.find(r.line)) << r.what << "\n" << log_text;
    auto t = core->find_task(key);
    EXPECT_EQ(r.ended, !t) << r.what;
    if (!t) {
      // Ended after asking everything: nothing is expected any more.
      if (r.state == 3) EXPECT_FALSE(core->trinity_index->has_pending_entries(L"p")) << r.what;
      continue;
    }
    EXPECT_EQ(r.next_state, static_cast<core_impl::pending_task&>(*t).word1) << r.what;
    const bool waits = core->has_dependencies(key) || t->is_delayed();
    EXPECT_TRUE(waits) << r.what;
    if (r.state == 2) {
      const std::string propfind =
          core->make_task_key(core_impl::propfind_task::kind_tag(), boost::filesystem::path(L"p"));
      EXPECT_TRUE(core->find_task(propfind)) << r.what;
      EXPECT_TRUE(core->dependency_exists(key, propfind)) << r.what;
      core->end_task(propfind, 2);
    }
    core->end_task(key, 2);
    core->trinity_index->clear_pending(L"p", false);
  }
}

TEST_F(pending_probe_test, the_index_showing_the_effect_shortens_or_ends_the_operation) {
  struct row {
    const char* what;
    bool directory_in_cloud;
    bool running;
    std::string line;
    bool ended;
  };
  const row rows[] = {
      {"MKCOL still waiting for its answer", true, true, "PENDING \"p\" MKCOL slow response", false},
      {"MKCOL waiting to retry, folder seen", true, false, "PENDING \"p\" failed MKCOL verified", true},
      {"MKCOL waiting to retry, no folder", false, false, "", false},
  };
  // Real pauses here: the 30-second wait must be told from the 5-second one.
  core->pause_scale = 1.0;
  for (const auto& r : rows) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    take_log();
    const std::string key = core->queue_task(boost::make_shared<core_impl::mkcol_task>(
        recording_start(false), core->make_task_key(core_impl::mkcol_task::kind_tag(), boost::filesystem::path(L"p")),
        L"p"));
    if (r.running) core->begin_async_with_timeout(key, [] {}, boost::posix_time::seconds(30));
    auto e = entry(L"p");
    if (r.directory_in_cloud)
      e->second.remote.assign(
          trinity_item::remote_item(md5_hash(), "", item_kind_word::kind_directory, 0, "2"));
    else
      e->second.remote.set_marker();
    core->trinity_index->reindex_entry(e);
    core->verify_pending_operation(e);
    const std::string log_text = take_log();
    if (!r.line.empty()) EXPECT_NE(std::string::npos, log_text.find(r.line)) << r.what << "\n" << log_text;
    if (r.line.empty()) EXPECT_EQ(std::string::npos, log_text.find("PENDING")) << r.what;
    auto t = core->find_task(key);
    EXPECT_EQ(r.ended, !t) << r.what;
    if (t && r.running) {
      // The wait for the answer is now 5 seconds, not 30.
      ASSERT_TRUE(t->wake_time()) << r.what;
      EXPECT_LT(*t->wake_time(), core_impl::now() + boost::posix_time::seconds(10)) << r.what;
    }
    if (t) {
      core->end_task(key, 2);
      // The interrupted step completes: the task leaves the container.
      core->continue_async(key);
    }
  }
}

}  // namespace
}  // namespace sarvel::core::detail
