#include "win/SarvelUploader/util/io_service_thread.hpp"

namespace Util {

namespace {

void ServeUntilStopped(boost::asio::io_service& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      // An escaping exception would end the process with the thread.
    }
  }
}

}  // namespace

boost::thread StartIoServiceThread(boost::asio::io_service& io) {
  return boost::thread([&io] { ServeUntilStopped(io); });
}

}  // namespace Util
