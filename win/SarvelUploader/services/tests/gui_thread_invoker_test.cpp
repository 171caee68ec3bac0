#include "win/SarvelUploader/services/gui_thread_invoker.hpp"

#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using sarvel::test::ui::pump_until;
using sarvel::test::ui::pump_pending;

HWND invoker_window() { return ::FindWindowExW(HWND_MESSAGE, nullptr, L"Sarvel.GUIThreadInvoker", nullptr); }

TEST(gui_thread_invoker, posts_run_in_order_on_the_gui_thread) {
  EXPECT_FALSE(GUIThreadInvoker::Post([] {}, "")) << "no invoker yet";
  const GUIThreadInvoker invoker;
  std::vector<int> ran;
  std::vector<DWORD> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(GUIThreadInvoker::Post(
          [&ran, &threads, i] {
            ran.push_back(i);
            threads.push_back(::GetCurrentThreadId());
          },
          ""));
  });
  worker.join();
  EXPECT_TRUE(pump_until([&] { return ran.size() == 3; }));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), ran);
  for (const DWORD thread : threads) EXPECT_EQ(::GetCurrentThreadId(), thread);
}

TEST(gui_thread_invoker, a_waiting_key_takes_no_second_functor) {
  const GUIThreadInvoker invoker;
  std::vector<std::string> ran;
  EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran.push_back("first"); }, "OnDiffEvent"));
  EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran.push_back("second"); }, "OnDiffEvent"));
  EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran.push_back("other key"); }, "OnTaskEvent"));
  EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran.push_back("no key"); }, ""));
  EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran.push_back("no key again"); }, ""));
  // Once its functor has left the queue the key is free, also while it runs.
  bool posted_while_running = false;
  EXPECT_TRUE(GUIThreadInvoker::Post(
      [&] {
        ran.push_back("poster");
        posted_while_running = GUIThreadInvoker::Post([&] { ran.push_back("posted by the poster"); }, "poster");
      },
      "poster"));
  EXPECT_TRUE(pump_until([&] { return ran.size() == 6; }));
  EXPECT_TRUE(posted_while_running);
  EXPECT_EQ((std::vector<std::string>{"first", "other key", "no key", "no key again", "poster",
                                      "posted by the poster"}),
            ran);
}

TEST(gui_thread_invoker, a_throwing_functor_ends_only_itself) {
  const GUIThreadInvoker invoker;
  bool after = false;
  EXPECT_TRUE(GUIThreadInvoker::Post([] { throw std::runtime_error("thrown"); }, ""));
  EXPECT_TRUE(GUIThreadInvoker::Post(boost::function<void()>(), ""));
  EXPECT_TRUE(GUIThreadInvoker::Post([&] { after = true; }, ""));
  EXPECT_TRUE(pump_until([&] { return after; }));
}

TEST(gui_thread_invoker, nothing_is_taken_or_run_after_shut_down) {
  bool ran = false;
  {
    const GUIThreadInvoker invoker;
    EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran = true; }, "waiting"));
  }
  pump_pending();
  EXPECT_FALSE(ran) << "dropped unrun";
  EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran = true; }, ""));
  EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran = true; }, "waiting"));

  const GUIThreadInvoker invoker;
  const HWND window = invoker_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(::DestroyWindow(window));
  EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran = true; }, "")) << "window gone";
  pump_pending();
  EXPECT_FALSE(ran);
}

}  // namespace
