// The REST reader of the cloud against the emulator, with the engine as its
// index: the snapshot reaches the index through one index task, and a REST
// view that differs from it is compared and reported.
#include "core/engine/core_index_hooks.hpp"
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

namespace sarvel::core::detail {

namespace {

// Drops both kinds of event. The report checked below is an HTTP request that the emulator
// records, so it does not pass through here.
class quiet_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t) override {}
  void report_event_id_with_param(std::uint64_t, const std::string&) override {}
};

}  // namespace

class rest_view_test : public indexed_engine_fixture {
protected:
  rest_view_test() {
    // The pool threads serve the HTTP client and the readers, while the engine's own io runs on
    // the test thread inside run_until.
    for (int i = 0; i < 2; ++i) pool.add_thread();
    // The lengths matter later: 10 bytes here and 3 bytes in e.txt are the sizes the test expects.
    emulator.tree().put_file("a/b.txt", "bytes of b");
    emulator.tree().put_file("e.txt", "eee");
    emulator.tree().require_token("token");
    client = http_client::create(pool, {}, {});
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return std::string("token"); });
    // The engine and the readers share one stub, so both talk to the same emulator with the same
    // token.
    core->rest_stub_value = stub;
    core->use_rest_diffs = true;
    core->queue_root_index_request_hook = {};
    hooks = boost::make_shared<core_index_hooks>(core);
  }
  // The body runs before the members are destroyed, so requests are cancelled while the emulator
  // and the pool still exist.
  ~rest_view_test() override { client->cancel_all(); }
  // Each call gives a fresh reader with its own tree but the same hooks, so successive readers are
  // compared with one index. The reader keeps a pointer to getter_log.
  boost::shared_ptr<directory_contents_getter_impl> make_getter() {
    return boost::make_shared<directory_contents_getter_impl>(pool.get_io_service(), stub,
                                                               boost::make_shared<quiet_telemetry>(), &getter_log, hooks);
  }
  // Runs the engine in slices of 10 ms and tests the condition after each one, for up to 30
  // seconds. The result is false on timeout, so callers assert it.
  bool run_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      // An io context that ran out of work stays stopped, and without the restart each later
      // run_for would return at once.
      io.restart();
      io.run_for(std::chrono::milliseconds(10));
      // Not under the engine lock: the reader takes its tree lock before the engine's.
      if (done()) return true;
    }
    return false;
  }
  bool getter_ready(directory_contents_getter_impl& getter) {
    // Both flags are read in one with_tree call, so they describe the same moment of the tree.
    return getter.with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); });
  }
  std::vector<test::request_record> reports() {
    std::vector<test::request_record> found;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET" && r.path == "/v1/case/disk/clients/desktop/monitoring") found.push_back(r);
    return found;
  }

  // Declared first and so destroyed last, after the client that was created on it.
  thread_pool pool;
  test::cloud_emulator emulator;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<core_index_hooks> hooks;
  std::ostringstream getter_log;
};

TEST_F(rest_view_test, snapshot_fills_the_index_and_a_divergent_view_is_reported) {
  // Taken before the cloud changes; the index stays at this revision to the end of the test.
  const std::string revision = std::to_string(emulator.tree().revision());
  auto first = make_getter();
  first->request_update();
  ASSERT_TRUE(run_until([&] {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const auto entry = core->trinity_index->lookup_path("a/b.txt");
    return core->current_revision == revision && entry != core->trinity_index->store.end() &&
           !entry->second.remote.is_null();
  })) << take_log();
  // The index may be filled before the reader has finished its own tree, so this is a separate
  // wait.
  ASSERT_TRUE(run_until([&] { return getter_ready(*first); })) << getter_log.str();
  {
    // Compared only while the engine is idle; the idle pass itself is not under test here.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    EXPECT_TRUE(core->tasks->empty()) << take_log();
    core->internal_state = 1;
  }
  std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find("Index on snapshot revision " + revision)) << log_text;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    EXPECT_EQ(10u, core->trinity_index->lookup_path("a/b.txt")->second.remote_size());
  }
  // The engine mutex is released by now: holding it here would reverse the lock order that
  // run_until describes.
  const tree_comparison same = first->compare_with_index();
  EXPECT_TRUE(same.done && same.passed);

  // A later REST view, no longer applied to the index, tells another size.
  core->use_rest_diffs = false;
  test::cloud_tree_model::rest_divergence bigger;
  bigger.size = 99;
  emulator.tree().diverge_rest_view("e.txt", bigger);
  auto second = make_getter();
  second->request_update();
  ASSERT_TRUE(run_until([&] { return getter_ready(*second); }));
  const tree_comparison differs = second->compare_with_index();
  EXPECT_TRUE(differs.done);
  EXPECT_FALSE(differs.passed);
  // The report goes out as a request of its own, so it may arrive after compare_with_index has
  // returned.
  ASSERT_TRUE(run_until([&] { return !reports().empty(); }));
  const std::string target = reports().front().target;
  EXPECT_NE(std::string::npos, target.find("comparing_tree_fail_reason=size_mismatch")) << target;
  EXPECT_NE(std::string::npos, target.find("comparing_tree_rest_size=99")) << target;
  EXPECT_NE(std::string::npos, target.find("comparing_tree_webdav_size=3")) << target;
  EXPECT_NE(std::string::npos, target.find("comparing_tree_revision=" + revision)) << target;

  // A REST view ahead of the index is only noted.
  emulator.tree().clear_rest_divergence();
  // The new file moves the cloud's revision past the index. Trees of different revisions are not
  // compared, so done stays false.
  emulator.tree().put_file("later.txt", "l");
  auto third = make_getter();
  third->request_update();
  ASSERT_TRUE(run_until([&] { return getter_ready(*third); }));
  take_log();
  const tree_comparison ahead = third->compare_with_index();
  EXPECT_FALSE(ahead.done);
  log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find("Comparing trees failed: different revisions " + revision + " / " +
                                             std::to_string(emulator.tree().revision())))
      << log_text;
  // Still the one report from the size mismatch: the revision difference reached the log only.
  EXPECT_EQ(1u, reports().size());
}

}  // namespace sarvel::core::detail
