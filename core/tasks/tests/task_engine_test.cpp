#include "core/tasks/tests/engine_fixture.hpp"

namespace sarvel::core::detail {
namespace {

using task_engine_test = engine_fixture;

TEST_F(task_engine_test, queue_start_and_end_a_task) {
  const std::string key = queue<core_impl::mkcol_task>(L"a/b");
  EXPECT_EQ(key, queue<core_impl::mkcol_task>(L"a/b"));  // a filed key is not queued again
  EXPECT_EQ(1u, core->tasks->size());
  run();
  ASSERT_EQ(1u, started.size());
  EXPECT_TRUE(core->find_task(key)->is_running());
  EXPECT_TRUE(core->continue_async(key));
  core->end_task(key, 0);
  EXPECT_FALSE(core->find_task(key));
  EXPECT_TRUE(core->async_set.empty());
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Queueing <creation of remote directory \"a/b\">\n")) << text;
  EXPECT_EQ(text.find("Queueing "), text.rfind("Queueing "));
  EXPECT_NE(std::string::npos, text.find("Ending <creation of remote directory \"a/b\"> : finished and removed\n"));
}

}  // namespace
}  // namespace sarvel::core::detail
