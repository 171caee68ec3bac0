#pragma once
// The only road from other threads to the GUI thread. Work handed over from
// any thread runs later on the GUI thread, inside the main frame's handling of
// 0x8001 (a batch of the queue) and 0x8002 (one functor sent synchronously).
#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

// One I/O service served by one worker thread. Stop joins the worker while it
// still handles sent messages, so a worker blocked in SendMessageW to this
// thread (GUIThreadInvoker::Invoke) can finish instead of hanging both.
class CAsioThreadPool {
public:
  explicit CAsioThreadPool(const boost::function<void()>& thread_start = boost::function<void()>(),
                           const boost::function<void()>& thread_exit = boost::function<void()>());
  virtual ~CAsioThreadPool();
  CAsioThreadPool(const CAsioThreadPool&) = delete;
  CAsioThreadPool& operator=(const CAsioThreadPool&) = delete;

  boost::asio::io_service& GetIoService() { return *io_service_; }
  // Lets the handlers still queued finish, joins the worker, stops the service.
  void Stop();

private:
  void WorkerLoop();

  int thread_count_ = 1;
  std::unique_ptr<boost::asio::io_service> io_service_;
  std::unique_ptr<boost::asio::io_service::work> work_;
  // Its own list rather than a thread group: each worker is joined on its own handle.
  std::vector<std::unique_ptr<boost::thread>> threads_;
  bool stopped_ = false;
  boost::function<void()> thread_start_;
  boost::function<void()> thread_exit_;
};

// Waits for the thread to end while this thread keeps handling the messages
// other threads send to its windows.
void JoinHandlingSentMessages(boost::thread& thread);

class GUIThreadInvoker {
public:
  // On the GUI thread, with the main frame's window, which from now on
  // receives 0x8001 and 0x8002 and hands them to HandleFrameMessage.
  explicit GUIThreadInvoker(HWND frame_window);
  // What still waits is dropped unrun; posts are refused from now on.
  ~GUIThreadInvoker();
  GUIThreadInvoker(const GUIThreadInvoker&) = delete;
  GUIThreadInvoker& operator=(const GUIThreadInvoker&) = delete;

  // Queues the functor for the GUI thread; false when no invoker lives or its
  // window is gone. While a functor with the same non-empty key waits, this
  // one is dropped (false) and the waiting one stays.
  static bool Post(const boost::function<void()>& functor, const std::string& key);
  // Runs the functor on the GUI thread and returns after it ran.
  static bool Invoke(const boost::function<void()>& functor);
  // The file views set it while the user scrolls: the support loop nudges more often.
  static void SetBusy(bool busy);
  // The flag as the support loop reads it.
  static bool IsBusy();

  // The frame's handlers of 0x8001 and 0x8002 (both answered with 1).
  static void ProcessQueue();
  static void Run(const boost::function<void()>& functor);
  // For the frame's message map: true (result 1) when the message was one of the two.
  static bool HandleFrameMessage(UINT message, WPARAM wparam, LRESULT& result);

  static constexpr UINT ProcessQueueMessage = 0x8001;
  static constexpr UINT RunMessage = 0x8002;

private:
  static void SupportThreadLoop();
  static void Clear();

  std::unique_ptr<CAsioThreadPool> pool_;
};
