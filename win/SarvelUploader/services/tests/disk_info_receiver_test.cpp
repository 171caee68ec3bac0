/*
 * Runs DiskInfoReceiver against an emulated cloud server over a real HTTP client, with no user
 * interface but one message-only window. Emulated supplies the server, one account and the client;
 * Ask turns the asynchronous refresh into a blocking call and keeps the thread it completed on.
 * The first test compares an accepted with a refused token. The second destroys the receiver while
 * its completion is calling into the GUI thread, which in a test is the thread running the test
 * body.
 */
#include "win/SarvelUploader/services/disk_info_receiver.hpp"

#include "core/http/http_client.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using sarvel::core::detail::disk_info;

// The destructor body cancels the client's requests while the emulator and the pool still exist;
// the members then go in reverse order, the pool last, as the client was created on it.
struct Emulated {
  Emulated() {
    pool.add_thread();
    sarvel::test::cloud_account account;
    account.login = "ann";
    account.uid = "4001";
    account.token = "tok-d";
    emulator.tree().add_account(account);
    client = sarvel::core::detail::http_client::create(pool, {}, {});
  }
  ~Emulated() { client->cancel_all(); }

  sarvel::core::detail::thread_pool pool;
  sarvel::test::cloud_emulator emulator;
  boost::shared_ptr<sarvel::core::detail::http_client> client;
};

// A null info is how a refused token shows itself to the caller.
struct Answer {
  boost::shared_ptr<disk_info> info;
  DWORD thread = 0;
};

// The promise lives on this stack and the completion holds a reference to it. If the 30 seconds
// pass, the expectation fails but get() still waits, so the frame is not left before the
// completion has delivered.
Answer Ask(DiskInfoReceiver& receiver) {
  std::promise<Answer> promise;
  receiver.GetDiskInfo()->refresh(
      [&promise](boost::shared_ptr<disk_info> info) { promise.set_value({info, ::GetCurrentThreadId()}); }, true);
  auto future = promise.get_future();
  EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
  return future.get();
}

TEST(disk_info_receiver, the_stored_token_is_checked_on_the_receivers_thread) {
  Emulated emulated;
  const struct {
    const char* token;
    bool accepted;
  } cases[] = {{"tok-d", true}, {"tok-refused", false}};
  for (const auto& c : cases) {
    DiskInfoReceiver receiver(emulated.client, c.token, emulated.emulator.https_origin());
    ASSERT_TRUE(receiver.GetDiskInfo());
    const Answer answer = Ask(receiver);
    // Tells a completion on another thread from one run inside refresh() on the caller's thread.
    EXPECT_NE(::GetCurrentThreadId(), answer.thread) << c.token;
    ASSERT_EQ(c.accepted, bool(answer.info)) << c.token;
    if (c.accepted) EXPECT_EQ("ann", answer.info->login().value_or(""));
  }
  EXPECT_FALSE(DiskInfoReceiver({}, "tok-d").GetDiskInfo()) << "no HTTP client, no request object";
}

// A frame's window procedure: 0x8002 runs the functor sent to it.
LRESULT CALLBACK InvokerFrameProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Two threads wait for each other here: the completion sits in a sent message until this thread
// handles it, while this thread is destroying the receiver.
TEST(disk_info_receiver, destruction_while_its_completion_invokes_the_gui_thread) {
  Emulated emulated;
  const HWND frame = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(frame);
  // The frame's part: 0x8002 runs the sent functor.
  ::SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&InvokerFrameProcedure));
  {
    GUIThreadInvoker invoker(frame);
    std::atomic<bool> completing{false};
    bool invoked = false;
    std::unique_ptr<DiskInfoReceiver> receiver(
        new DiskInfoReceiver(emulated.client, "tok-d", emulated.emulator.https_origin()));
    receiver->GetDiskInfo()->refresh(
        [&](boost::shared_ptr<disk_info>) {
          // Set before Invoke, since Invoke does not return until this thread handles the message;
          // set after it, the wait loop below would run to its deadline.
          completing = true;
          GUIThreadInvoker::Invoke([&] { invoked = true; });
        },
        true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!completing && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(completing);
    receiver.reset();  // joins the thread that waits in SendMessageW for this one
    // The completion may run on a thread the receiver does not own: its sent
    // call is then handled here, after the destruction returned.
    const auto handled_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!invoked && std::chrono::steady_clock::now() < handled_by) {
      MSG message;
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      ::Sleep(1);
    }
    EXPECT_TRUE(invoked);
  }
  ::DestroyWindow(frame);
}

}  // namespace
