#pragma once
// Watches the network location awareness service on a thread of its own and
// posts 0x8007 to the main frame whenever the answer to "does any network
// report internet access" changes: wParam 1 yes, 2 no.
#include <boost/thread/thread.hpp>

#include <cstddef>

#include <windows.h>

namespace Network {

class NLANotifier {
public:
  static constexpr UINT StateMessage = 0x8007;

  // Starts the thread at once; the first answer is always posted.
  explicit NLANotifier(HWND window);
  // Wakes a pending wait and joins the thread.
  ~NLANotifier();
  NLANotifier(const NLANotifier&) = delete;
  NLANotifier& operator=(const NLANotifier&) = delete;

  // Whether the chain of NLA blobs in these bytes holds a connectivity blob
  // reporting internet access. The walk stays inside the bytes and stops at
  // an offset that does not move forward, whatever the service wrote.
  static bool BlobsReportInternet(const unsigned char* data, std::size_t size);

private:
  void Run();
  void QueryState();
  void WaitForChange();

  int state_ = 0;
  HANDLE event_ = nullptr;
  HWND window_ = nullptr;
  UINT message_ = StateMessage;
  boost::thread thread_;
};

}  // namespace Network
