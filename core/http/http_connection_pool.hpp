#pragma once
// The HTTP client's idle kept-alive connections, each an http_request whose
// socket ended its last exchange cleanly, filed under the key of everything
// that decides a connection (scheme, host, port, connection kind, TLS check).
#include "core/http/http_request.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace sarvel::core::detail {

class http_connection_pool : public boost::enable_shared_from_this<http_connection_pool> {
public:
  typedef boost::shared_ptr<sarvel::core::http::http_request> request_ptr;

  struct limits {
    // As many per origin as a feature sends side by side (ten previews, ten
    // cloud actions): with fewer, every answer past the bound closed its
    // connection and the next request paid a new handshake. The total bounds
    // the sockets a client holds for origins it no longer talks to.
    std::size_t per_key = 10;
    std::size_t total = 32;
    // Below the idle times servers and proxies commonly close at, so that a
    // kept connection is seldom closed under a request.
    boost::posix_time::time_duration idle = boost::posix_time::seconds(30);
  };

  http_connection_pool(boost::asio::io_context& io, limits bounds);

  // The newest idle connection of the key that is still open; null when none.
  request_ptr take(const std::string& key);
  // Keeps a connection whose exchange ended cleanly, unless it was taken or
  // made before the last close_all, the pool is stopped, or the key is full;
  // what is not kept is closed.
  void give_back(const std::string& key, const request_ptr& request, std::uint64_t generation);
  // The generation a connection taken or made now belongs to.
  std::uint64_t generation() const;
  // Closes every idle connection; connections busy now are closed when they come back.
  void close_all();
  // close_all for good: nothing is kept after it.
  void stop();

  std::size_t idle_count() const;

private:
  struct entry {
    std::string key;
    request_ptr request;
    boost::posix_time::ptime since;
  };
  typedef std::list<entry> entry_list;

  static void close_quietly(const request_ptr& request);
  void arm_timer();
  void on_timer(const boost::system::error_code& error);
  // Takes the entries idle for longer than the limit out of the list.
  entry_list take_expired(boost::posix_time::ptime now);

  boost::asio::io_context& io_;
  const limits limits_;
  mutable boost::mutex mutex_;
  entry_list idle_;  // oldest first
  std::uint64_t generation_ = 0;
  bool stopped_ = false;
  boost::shared_ptr<boost::asio::deadline_timer> timer_;
};

}  // namespace sarvel::core::detail
