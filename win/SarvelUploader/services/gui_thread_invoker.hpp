#pragma once
// Stands for the service layer's invoker until that layer is built: work
// handed over from any thread runs later on the GUI thread, inside the
// message handling of a hidden window of the invoker's own.
#include <boost/function.hpp>

#include <string>

class GUIThreadInvoker {
public:
  // On the GUI thread, which from now on runs what is posted.
  GUIThreadInvoker();
  // On the GUI thread: what still waits is dropped unrun; posts are refused from now on.
  ~GUIThreadInvoker();
  GUIThreadInvoker(const GUIThreadInvoker&) = delete;
  GUIThreadInvoker& operator=(const GUIThreadInvoker&) = delete;

  // Queues the functor for the GUI thread; false when no invoker lives or its
  // window is gone. While a functor with the same non-empty key waits, this
  // one is dropped (false) and the waiting one stays.
  static bool Post(const boost::function<void()>& functor, const std::string& key);

  // The message that makes the GUI thread run a batch of the queue.
  static constexpr unsigned ProcessQueueMessage = 0x8001;

private:
  friend class GUIThreadInvokerWindow;
  static void ProcessQueue();
  static void Run(const boost::function<void()>& functor);
  static void Clear();
};
