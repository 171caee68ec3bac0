#include "win/SarvelUploader/services/gui_thread_invoker.hpp"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>

#include <windows.h>

namespace {

struct CMessageData {
  boost::function<void()> function;
  std::string key;
};

// Once per process, as the GUI thread is.
struct InvokerState {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> shutdown{false};
  std::mutex mutex;  // the queue and the keys; never held while a functor runs
  std::deque<boost::shared_ptr<CMessageData>> queue;
  std::set<std::string> keys;
};

InvokerState& state() {
  static InvokerState s;
  return s;
}

const wchar_t* const WindowClass = L"Sarvel.GUIThreadInvoker";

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

}  // namespace

class GUIThreadInvokerWindow {
public:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == GUIThreadInvoker::ProcessQueueMessage) {
      GUIThreadInvoker::ProcessQueue();
      return 1;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
};

GUIThreadInvoker::GUIThreadInvoker() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = GUIThreadInvokerWindow::Procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = WindowClass;
  ::RegisterClassW(&window_class);
  // A message-only window: never shown, never enumerated with the top-level ones.
  const HWND window = ::CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        window_class.hInstance, nullptr);
  InvokerState& s = state();
  s.shutdown = false;
  s.window = window;
}

GUIThreadInvoker::~GUIThreadInvoker() {
  InvokerState& s = state();
  s.shutdown = true;
  Clear();
  const HWND window = s.window.exchange(nullptr);
  if (window) ::DestroyWindow(window);
}

bool GUIThreadInvoker::Post(const boost::function<void()>& functor, const std::string& key) {
  InvokerState& s = state();
  if (s.shutdown) return false;
  const HWND window = s.window;
  if (!window || !::IsWindow(window)) return false;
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

void GUIThreadInvoker::ProcessQueue() {
  InvokerState& s = state();
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    length = s.queue.size();
  }
  // Big queues drain in bounded batches, so that the GUI thread gets to its
  // other messages between them.
  const std::size_t batch = length <= 10 ? length : length <= 100 ? 10 : length <= 1000 ? 100 : 1000;
  for (std::size_t i = 0; i < batch; ++i) {
    try {
      boost::shared_ptr<CMessageData> item = PopNext();
      if (!item) break;
      if (s.window) Run(item->function);
    } catch (...) {
      // A functor whose destruction throws ends only its own turn.
    }
  }
}

void GUIThreadInvoker::Run(const boost::function<void()>& functor) {
  if (state().shutdown) return;
  try {
    functor();
  } catch (...) {
    // The GUI thread goes on with the next functor.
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
