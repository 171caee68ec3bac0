// The pass of the server's operations before each index read, against the
// emulator's operations list: a chain of at most three passes, retried after
// failed or unstarted passes, and completions that find no task.
#include "core/tasks/tests/engine_fixture.hpp"

#include "core/http/http_client.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace sarvel::core::detail {

using sarvel::test::count_of;
namespace {

// Wires a real HTTP client and operations service against the emulator into the core. Client and
// service work on the pool's thread, while the core's own handlers run on io only when run_until
// drives it.
class operations_update_test : public engine_fixture {
protected:
  operations_update_test() {
    pool.add_thread();
    emulator.tree().require_token("token");
    client = http_client::create(pool, {}, {});
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return "token"; });
    cloud_operations_timing timing;
    timing.list_spacing = std::chrono::milliseconds(1);
    service = make_cloud_operations(pool.get_io_service(), client, stub, "token", service_log, timing);
    core->operations_service = service;
    core->test_clock_scale = 0.01;
  }
  // The core holds a second reference to the service, so letting go of the member alone would not
  // end it. After passes_that_cannot_start this is its second stop.
  ~operations_update_test() override {
    service->stop();
    client->cancel_all();
  }
  // Drives io on the test's thread in slices of 5 ms and evaluates done under the core mutex,
  // which is free again during the next slice so that handlers can take it. An io_context that ran
  // out of work stays stopped, so without restart the later slices would return at once. Answers
  // false after 60 s.
  bool run_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      if (done()) return true;
    }
    return false;
  }
  // Reads the core without locking, so the caller must hold the mutex, as run_until does. An empty
  // task index alone is not enough: an asynchronous call may still hold its mark in async_set.
  bool no_update_task() const {
    return core->tasks->get<task_by_kind>().count(core_impl::cloud_operation_task::kind_tag()) == 0 &&
           core->async_set.empty();
  }
  // Counts since the last clear_requests, which is why the table test clears before each case.
  std::size_t list_requests() const {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET" && r.path == "/v1/disk/operations") ++n;
    return n;
  }

  // Members are destroyed in reverse order, so the pool and the emulator outlive the client and
  // the service's log outlives this reference to the service.
  thread_pool pool;
  sarvel::test::cloud_emulator emulator;
  std::ostringstream service_log;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<cloud_operations> service;
};

TEST_F(operations_update_test, a_chain_runs_at_most_three_passes) {
  struct case_t {
    const char* name;
    unsigned failed_passes;  // answered 400 by the list
    std::size_t lists;
    std::size_t retry_lines;
    bool gives_up;
  };
  // A chain lists once per pass and logs a retry between two passes. One failed pass gives two
  // lists and one retry line; three failures give three lists, two retry lines and the line that
  // gives up.
  const case_t cases[] = {
      {"passes", 0, 1, 0, false},
      {"fails once", 1, 2, 1, false},
      {"fails always", 3, 3, 2, true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    if (c.failed_passes) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::status;
      f.status_code = 400;
      f.times = c.failed_passes;
      f.method = "GET";
      emulator.script_fault("/v1/disk/operations", f);
    }
    // Drops what earlier cases logged, as the counts below cover the whole text.
    take_log();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->queue_operations_update(core_impl::duration(0, 0, 0), 0);
    }
    ASSERT_TRUE(run_until([&] { return no_update_task(); }));
    const std::string text = take_log();
    EXPECT_EQ(c.lists, list_requests()) << text;
    EXPECT_EQ(c.retry_lines, count_of(text, "CLOUD_OPERATIONS task failed: retry after delay\n")) << text;
    EXPECT_EQ(c.gives_up, text.find("CLOUD_OPERATIONS task failed max count times\n") != std::string::npos) << text;
    EXPECT_EQ(std::string::npos, text.find("Unexpected end_async")) << text;
  }
}

TEST_F(operations_update_test, passes_that_cannot_start) {
  // A stopped service starts no pass: two more tries, then the chain ends.
  service->stop();
  take_log();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->queue_operations_update(core_impl::duration(0, 0, 0), 0);
  }
  ASSERT_TRUE(run_until([&] { return no_update_task(); }));
  std::string text = take_log();
  // Two retries and one final line make three tries, the same limit as for passes that fail.
  EXPECT_EQ(2u, count_of(text, "CLOUD_OPERATIONS can't queue update: retry after delay\n")) << text;
  EXPECT_EQ(1u, count_of(text, "CLOUD_OPERATIONS can't queue update\n")) << text;
  EXPECT_EQ(0u, list_requests());

  // No service at all: no retry.
  core->operations_service.reset();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->queue_operations_update(core_impl::duration(0, 0, 0), 0);
  }
  ASSERT_TRUE(run_until([&] { return no_update_task(); }));
  text = take_log();
  EXPECT_EQ(1u, count_of(text, "CLOUD_OPERATIONS cloud_operations is empty\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("retry")) << text;

  // A completion whose task is gone only releases its mark.
  core_impl::on_operations_update_done(core, "gone-key", 0, true);
  // No io has to run here: the line is logged by the time the call returns.
  EXPECT_NE(std::string::npos, take_log().find("CLOUD_OPERATIONS unknown task finished: gone-key\n"));
}

}  // namespace
}  // namespace sarvel::core::detail
