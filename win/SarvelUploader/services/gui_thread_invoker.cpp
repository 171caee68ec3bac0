#include "win/SarvelUploader/services/gui_thread_invoker.hpp"

#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

namespace {

struct CMessageData {
  boost::function<void()> function;
  std::string key;
};

// Once per process, as the GUI thread is.
struct InvokerState {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> gui_thread{0};
  std::atomic<bool> shutdown{false};
  std::atomic<bool> busy{false};
  std::mutex mutex;  // the queue and the keys; never held while a functor runs or a message goes out
  std::deque<boost::shared_ptr<CMessageData>> queue;
  std::set<std::string> keys;
  // Only wakes the support loop's sleeps early at shut-down.
  std::mutex sleep_mutex;
  std::condition_variable sleep_wake;
};

InvokerState& state() {
  static InvokerState s;
  return s;
}

boost::shared_ptr<CMessageData> PopNext() {
  InvokerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.queue.empty()) return nullptr;
  boost::shared_ptr<CMessageData> item = s.queue.front();
  s.queue.pop_front();
  // The key is free again before the item runs: a post made meanwhile is taken.
  if (!item->key.empty()) s.keys.erase(item->key);
  return item;
}

// Big queues drain in bounded batches, so that the GUI thread gets to its
// other messages between them.
std::size_t BatchSize(std::size_t length) {
  if (length <= 10) return length;
  if (length <= 100) return 10;
  if (length <= 1000) return 100;
  return 1000;
}

// Sleeps one period; false when shut-down came meanwhile.
bool SleepPeriod(std::chrono::milliseconds period) {
  InvokerState& s = state();
  std::unique_lock<std::mutex> lock(s.sleep_mutex);
  return !s.sleep_wake.wait_for(lock, period, [&] { return s.shutdown.load(); });
}

bool IsWindowAlive(HWND window) { return window && ::IsWindow(window); }

}  // namespace

void JoinHandlingSentMessages(boost::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == boost::this_thread::get_id()) {
    thread.detach();
    return;
  }
  const HANDLE handle = thread.native_handle();
  for (;;) {
    const DWORD woken = ::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
    if (woken != WAIT_OBJECT_0 + 1) break;  // ended, or the wait failed: the join below decides
    // Peeking delivers the messages sent to this thread's windows and removes nothing posted.
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  thread.join();
}

CAsioThreadPool::CAsioThreadPool(const boost::function<void()>& thread_start,
                                 const boost::function<void()>& thread_exit)
    : io_service_(new boost::asio::io_service(1)),
      work_(new boost::asio::io_service::work(*io_service_)),
      thread_start_(thread_start),
      thread_exit_(thread_exit) {
  for (int i = 0; i < thread_count_; ++i) threads_.emplace_back(new boost::thread([this] { WorkerLoop(); }));
}

CAsioThreadPool::~CAsioThreadPool() { Stop(); }

void CAsioThreadPool::WorkerLoop() {
  try {
    if (thread_start_) thread_start_();
    io_service_->run();
  } catch (...) {
    // A failing worker ends its service part only; the exit functor still runs.
  }
  if (thread_exit_) thread_exit_();
}

void CAsioThreadPool::Stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  for (const auto& thread : threads_) JoinHandlingSentMessages(*thread);
  io_service_->stop();
  threads_.clear();
  // The service itself stays until destruction: a late post to it is then harmless.
}

GUIThreadInvoker::GUIThreadInvoker(HWND frame_window) {
  InvokerState& s = state();
  s.gui_thread.exchange(::GetCurrentThreadId());
  s.window.exchange(frame_window);
  // A frame made again (tests, a restart inside the process) takes posts again.
  s.shutdown.exchange(false);
  pool_.reset(new CAsioThreadPool);
  pool_->GetIoService().post(&GUIThreadInvoker::SupportThreadLoop);
}

GUIThreadInvoker::~GUIThreadInvoker() {
  InvokerState& s = state();
  s.shutdown.exchange(true);
  Clear();
  {
    std::lock_guard<std::mutex> lock(s.sleep_mutex);
  }
  s.sleep_wake.notify_all();
  pool_->Stop();
  s.window.exchange(nullptr);
  pool_.reset();
}

bool GUIThreadInvoker::Post(const boost::function<void()>& functor, const std::string& key) {
  InvokerState& s = state();
  if (s.shutdown) return false;
  const HWND window = s.window;
  if (!IsWindowAlive(window)) return false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!key.empty() && !s.keys.insert(key).second) return false;
    auto item = boost::make_shared<CMessageData>();
    item->function = functor;
    item->key = key;
    s.queue.push_back(item);
  }
  // A shut-down that raced with this post leaves nothing behind.
  if (s.shutdown) {
    Clear();
    return false;
  }
  return ::PostMessageW(window, ProcessQueueMessage, 0, 0) != FALSE;
}

bool GUIThreadInvoker::Invoke(const boost::function<void()>& functor) {
  InvokerState& s = state();
  const HWND window = s.window;
  if (!IsWindowAlive(window)) return false;
  if (::GetCurrentThreadId() == s.gui_thread) {
    Run(functor);
    return true;
  }
  boost::function<void()> copy(functor);
  ::SendMessageW(window, RunMessage, reinterpret_cast<WPARAM>(&copy), 0);
  return true;
}

void GUIThreadInvoker::SetBusy(bool busy) { state().busy.exchange(busy); }

bool GUIThreadInvoker::IsBusy() { return state().busy.load(); }

void GUIThreadInvoker::ProcessQueue() {
  InvokerState& s = state();
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    length = s.queue.size();
  }
  const std::size_t batch = BatchSize(length);
  for (std::size_t i = 0; i < batch; ++i) {
    try {
      boost::shared_ptr<CMessageData> item = PopNext();
      if (!item) break;
      if (s.window) Run(item->function);
    } catch (...) {
      // Only the destruction of a functor can throw here: it ends its own turn.
      Logging::WriteGuiLogLine("GUI_THREAD >> Function destructor has thrown exception!");
    }
  }
}

void GUIThreadInvoker::Run(const boost::function<void()>& functor) {
  if (state().shutdown) return;
  try {
    functor();
  } catch (...) {
    // An empty functor lands here too; the GUI thread goes on with the next one.
    Logging::WriteGuiLogLine("GUI_THREAD >> Called function has thrown exception!");
  }
}

bool GUIThreadInvoker::HandleFrameMessage(UINT message, WPARAM wparam, LRESULT& result) {
  if (message == ProcessQueueMessage) {
    ProcessQueue();
  } else if (message == RunMessage) {
    if (wparam) Run(*reinterpret_cast<const boost::function<void()>*>(wparam));
  } else {
    return false;
  }
  result = 1;
  return true;
}

void GUIThreadInvoker::SupportThreadLoop() {
  Util::SetThreadName("Disk.GUI.InvokerSupport Thread");
  InvokerState& s = state();
  // Queued work runs even when a 0x8001 got lost or a modal loop starved the queue.
  while (!s.shutdown) {
    const std::chrono::milliseconds period(s.busy ? 50 : 500);
    if (!SleepPeriod(period)) break;
    if (!SleepPeriod(period)) break;
    bool empty = true;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      empty = s.queue.empty();
    }
    if (empty) continue;
    const HWND window = s.window;
    if (!window || s.shutdown) break;
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, ProcessQueueMessage, 0, 0, SMTO_BLOCK, 500, &answer);
  }
}

void GUIThreadInvoker::Clear() {
  InvokerState& s = state();
  std::deque<boost::shared_ptr<CMessageData>> dropped;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    dropped.swap(s.queue);
    s.keys.clear();
  }
  // The functors are destroyed outside the lock: one may post again.
}
