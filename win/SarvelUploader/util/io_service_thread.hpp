#pragma once
// A thread that serves one I/O service until it is stopped.
#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>

namespace Util {

// Throws boost::thread_resource_error when no thread can be started. A
// handler that throws does not end the thread: it goes on serving.
boost::thread StartIoServiceThread(boost::asio::io_service& io);

}  // namespace Util
