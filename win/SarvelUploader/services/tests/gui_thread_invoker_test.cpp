/*
 * Exercises GUIThreadInvoker, which carries functors from other threads to the GUI thread, and the
 * CAsioThreadPool whose workers use it. The thread running each test plays the GUI thread: Invoked
 * gives it a frame window and an invoker, and queued functors run when the test pumps messages or
 * calls ProcessQueue itself. Post queues and returns, with a key that can hold back duplicates;
 * Invoke waits until the functor has run. The invoker is reached through static calls, so each
 * test creates its own and lets it go at the end of its scope.
 */
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/tests/invoker_frame_window.hpp"

#include "win/SarvelUploader/util/gui_log.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;

struct FrameWindow : InvokerFrameWindow {
  FrameWindow() : InvokerFrameWindow(L"SarvelInvokerTestFrame") {}
};

// Member order matters: the frame is created first because the invoker takes its handle, and
// destroyed last, so the invoker shuts down while its window still exists.
struct Invoked {
  FrameWindow frame;
  std::unique_ptr<GUIThreadInvoker> invoker{new GUIThreadInvoker(frame.get())};
};

std::vector<std::string> lines_of(const boost::filesystem::path& file) {
  std::ifstream in(file.string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(gui_thread_invoker, posts_run_in_order_on_the_gui_thread) {
  EXPECT_FALSE(GUIThreadInvoker::Post([] {}, "")) << "no invoker yet";
  EXPECT_FALSE(GUIThreadInvoker::Invoke([] {})) << "no invoker yet";
  const Invoked invoked;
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
  // Joining before any pumping shows that Post does not wait for the GUI thread; if it did, this
  // join would never return.
  worker.join();
  EXPECT_TRUE(pump_until([&] { return ran.size() == 3; }));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), ran);
  // The functors run on this thread, so the two vectors need no lock.
  for (const DWORD thread : threads) EXPECT_EQ(::GetCurrentThreadId(), thread);
}

TEST(gui_thread_invoker, a_waiting_key_takes_no_second_functor) {
  const Invoked invoked;
  std::vector<std::string> ran;
  EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran.push_back("first"); }, "OnDiffEvent"));
  // Refused rather than replacing the first: the functor already waiting under the key is the one
  // that runs.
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
  // Of the seven posts one is refused, which leaves six to run, counting the one made from inside
  // "poster".
  EXPECT_TRUE(pump_until([&] { return ran.size() == 6; }));
  EXPECT_TRUE(posted_while_running);
  EXPECT_EQ((std::vector<std::string>{"first", "other key", "no key", "no key again", "poster",
                                      "posted by the poster"}),
            ran);
}

// The batch grows with the queue: up to 100 waiting items run at most 10, up to 1000 run 100, and
// 1001 run 1000. The pairs 100/101 and 1000/1001 pin the limits: 100 queued leave 90 behind, 101
// queued leave 1.
TEST(gui_thread_invoker, one_message_runs_a_bounded_batch) {
  const struct {
    std::size_t queued;
    std::size_t batch;
  } cases[] = {{1, 1}, {10, 10}, {11, 10}, {100, 10}, {101, 100}, {1000, 100}, {1001, 1000}};
  for (const auto& c : cases) {
    const Invoked invoked;
    std::size_t ran = 0;
    // Nothing is dispatched here, so only the one direct call below runs items.
    for (std::size_t i = 0; i < c.queued; ++i) ASSERT_TRUE(GUIThreadInvoker::Post([&] { ++ran; }, ""));
    GUIThreadInvoker::ProcessQueue();
    EXPECT_EQ(c.batch, ran) << c.queued << " queued";
  }
}

TEST(gui_thread_invoker, a_throwing_functor_is_logged_and_ends_only_itself) {
  const sarvel::test::temp_folder folder;
  // Opened before the invoker exists and closed after it is gone, so the file is complete when it
  // is read; the temporary folder outlives both.
  Logging::OpenGuiLog(folder.path().wstring());
  {
    const Invoked invoked;
    bool after = false;
    EXPECT_TRUE(GUIThreadInvoker::Post([] { throw std::runtime_error("thrown"); }, ""));
    // Calling an empty boost::function throws bad_function_call, so this is the second logged
    // exception.
    EXPECT_TRUE(GUIThreadInvoker::Post(boost::function<void()>(), ""));
    EXPECT_TRUE(GUIThreadInvoker::Post([&] { after = true; }, ""));
    EXPECT_TRUE(pump_until([&] { return after; }));
  }
  Logging::CloseGuiLog();
  // Lines carry a time stamp in front.
  const std::string text = "GUI_THREAD >> Called function has thrown exception!";
  int logged = 0;
  for (std::string line : lines_of(folder.path() / L"gui.log")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Compares the end of the line, whatever stamp precedes it; the length test comes first
    // because the subtraction would wrap round on a shorter line.
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) ++logged;
  }
  EXPECT_EQ(2, logged);
}

TEST(gui_thread_invoker, invoke_runs_on_the_gui_thread_and_waits) {
  const Invoked invoked;
  // On the GUI thread at once, without a message.
  bool ran_here = false;
  EXPECT_TRUE(GUIThreadInvoker::Invoke([&] { ran_here = true; }));
  EXPECT_TRUE(ran_here);

  std::atomic<DWORD> ran_on{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> ran_before_return{false};
  std::thread worker([&] {
    EXPECT_TRUE(GUIThreadInvoker::Invoke([&] { ran_on = ::GetCurrentThreadId(); }));
    // A thread id is never 0, so a value here proves that the functor ran before Invoke returned.
    ran_before_return = ran_on != 0;
    returned = true;
  });
  // Pumping has to come before the join: the worker is blocked in Invoke until this thread handles
  // its message.
  EXPECT_TRUE(pump_until([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(::GetCurrentThreadId(), ran_on);
  EXPECT_TRUE(ran_before_return);
}

// Stop must go on handling sent messages while it joins; a plain join would leave the worker
// waiting for this thread and this thread for the worker.
TEST(gui_thread_invoker, stopping_a_pool_whose_worker_invokes_does_not_hang) {
  const Invoked invoked;
  std::atomic<bool> in_worker{false};
  bool invoked_ran = false;
  CAsioThreadPool pool;
  pool.GetIoService().post([&] {
    in_worker = true;
    // Blocks in SendMessageW until the GUI thread handles it: that thread is
    // meanwhile inside Stop, joining this worker.
    GUIThreadInvoker::Invoke([&] { invoked_ran = true; });
  });
  while (!in_worker) std::this_thread::yield();
  pool.Stop();
  EXPECT_TRUE(invoked_ran);
}

TEST(gui_thread_invoker, pool_runs_its_thread_functors_around_the_service) {
  std::vector<std::string> seen;
  std::mutex mutex;
  // Called on the pool's thread, hence the lock; the list is read below without it because the
  // pool has been destroyed by then.
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what);
  };
  {
    CAsioThreadPool pool([&] { note("start"); }, [&] { note("exit"); });
    pool.GetIoService().post([&] { note("work"); });
    // The exception ends the worker's service loop, so the work posted next is not run, yet the
    // exit functor still is. One "start" and one "exit" also show a single worker.
    pool.GetIoService().post([] { throw std::runtime_error("ends the service part"); });
    pool.GetIoService().post([&] { note("after the throw"); });
  }
  EXPECT_EQ((std::vector<std::string>{"start", "work", "exit"}), seen);
}

TEST(gui_thread_invoker, the_support_loop_delivers_a_lost_nudge) {
  const Invoked invoked;
  // Both busy settings must deliver; the flag may affect when the support loop acts, not whether
  // it does.
  for (const bool busy : {false, true}) {
    GUIThreadInvoker::SetBusy(busy);
    bool ran = false;
    ASSERT_TRUE(GUIThreadInvoker::Post([&] { ran = true; }, ""));
    // The posted 0x8001 is lost: only the support loop's sent one can run it.
    MSG message;
    while (::PeekMessageW(&message, invoked.frame.get(), GUIThreadInvoker::ProcessQueueMessage,
                          GUIThreadInvoker::ProcessQueueMessage, PM_REMOVE | PM_NOYIELD)) {
    }
    const DWORD deadline = ::GetTickCount() + 20000;
    // Handles sent messages without dispatching posted ones, so a posted message cannot be what
    // runs the functor. The wait wakes at least every 100 ms to look at the deadline.
    while (!ran && ::GetTickCount() < deadline) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_SENDMESSAGE);
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    EXPECT_TRUE(ran) << "busy " << busy;
  }
  // The flag is set through a static call, so it is put back for the tests that follow.
  GUIThreadInvoker::SetBusy(false);
}

TEST(gui_thread_invoker, nothing_is_taken_or_run_after_shut_down) {
  bool ran = false;
  {
    Invoked invoked;
    // The first round shows that the key and the window work, so the later refusals can be put
    // down to the shut-down. The second post under the same key is left waiting when the invoker
    // goes.
    EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran = true; }, "waiting"));
    pump_pending();
    EXPECT_TRUE(ran);
    ran = false;
    EXPECT_TRUE(GUIThreadInvoker::Post([&] { ran = true; }, "waiting"));
    // A 0x8002 still queued after shut-down finds Run refusing.
    const boost::function<void()> late = [&] { ran = true; };
    ::PostMessageW(invoked.frame.get(), GUIThreadInvoker::RunMessage, reinterpret_cast<WPARAM>(&late), 0);
    invoked.invoker.reset();
    // Must run inside this block: the queued message carries the address of the local functor,
    // which has to be alive if the message is handled.
    pump_pending();
    EXPECT_FALSE(ran) << "dropped unrun";
    EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran = true; }, ""));
    EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran = true; }, "waiting"));
    EXPECT_FALSE(GUIThreadInvoker::Invoke([&] { ran = true; }));
  }

  Invoked invoked;
  // Here the invoker lives on and its window is gone, so Post must report failure instead of
  // queueing for a window that cannot be notified. The frame's destructor checks IsWindow, so
  // destroying the window early is allowed.
  ASSERT_TRUE(::DestroyWindow(invoked.frame.get()));
  EXPECT_FALSE(GUIThreadInvoker::Post([&] { ran = true; }, "")) << "window gone";
  pump_pending();
  EXPECT_FALSE(ran);
}

}  // namespace
