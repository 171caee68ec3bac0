// The core's own worker pool: declared work from construction, so blocking
// work posted to it runs at once on a worker.
#include "core/tasks/tests/engine_fixture.hpp"

#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <future>

namespace sarvel::core::detail {
namespace {

class core_pool_test : public engine_fixture {};

TEST_F(core_pool_test, blocking_work_runs_on_a_worker_of_the_core) {
  std::promise<bool> on_worker;
  std::future<bool> answer = on_worker.get_future();
  thread_pool& pool = core->worker_pool;
  boost::asio::post(pool.get_io_service(), [&on_worker, &pool] { on_worker.set_value(thread_pool::current() == pool); });
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(thread_pool::current()) << "the test thread is no worker";
}

}  // namespace
}  // namespace sarvel::core::detail
