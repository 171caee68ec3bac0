/*
 * One thread accepts connections and gives each a thread of its own, which reads requests, records
 * their heads and bodies and sends replies from a single queue. Connections share that queue, so
 * replies go out in the order in which requests are taken up, whichever connection they arrive on.
 * A reply has to be pushed before its request comes in, because a request that finds the queue
 * empty ends its serving thread. One mutex guards the queue, the records, the socket and thread
 * lists and the stop flag. The destructor wakes the blocked threads before it joins them.
 */
#pragma once
// A scripted HTTP peer on 127.0.0.1 for transport tests: it answers each
// request head it reads with the next scripted byte string, exactly as
// given, so tests can send malformed answers and count connections.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <boost/asio.hpp>

namespace sarvel::test {

class raw_server {
public:
  // If both flags are set, hold wins: the socket then stays open until the server stops.
  struct reply {
    std::string bytes;
    bool close = false;  // close the connection after sending
    bool hold = false;   // send the bytes, then nothing more until the server stops
  };

  // Port 0 lets the system choose a free port. The acceptor already listens when the constructor
  // returns, so a client may connect at once.
  raw_server() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_thread_ = std::thread([this] { accept_loop(); });
  }

  ~raw_server() {
    // Read first, because the accept loop closes the acceptor when it stops and the address could
    // not be asked for afterwards.
    const auto endpoint = acceptor_.local_endpoint();
    {
      // With the flag set under the lock, a new connection is either already in sockets_ and shut
      // down here, or its accept sees the stop.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      boost::system::error_code ignored;
      for (auto& s : sockets_) {
        s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        s->close(ignored);
      }
    }
    held_.notify_all();
    {
      // Wakes the blocking accept, which then sees the stop.
      boost::asio::ip::tcp::socket wake(io_);
      boost::system::error_code ignored;
      wake.connect(endpoint, ignored);
      acceptor_thread_.join();
    }
    // Joined without the mutex, which serving threads may still need. The accept thread has ended,
    // so the list no longer grows.
    for (auto& t : threads_) t.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

  void push(std::string bytes, bool close = false, bool hold = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back({std::move(bytes), close, hold});
  }
  // The destructor's own wake-up connection is not counted, as the stop is checked first.
  int accepts() const { return accepts_.load(); }
  // Returns a copy made under the lock. Heads and bodies are appended together, so equal indices
  // belong to one request.
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }
  std::vector<std::string> bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

private:
  void accept_loop() {
    for (;;) {
      auto s = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*s, ec);
      // Locked after the blocking accept, so waiting for a client does not hold up the others.
      std::lock_guard<std::mutex> lock(mutex_);
      if (ec || stopping_) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        return;
      }
      ++accepts_;
      sockets_.push_back(s);
      threads_.emplace_back([this, s] { serve(s); });
    }
  }

  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> s) {
    // Lives as long as the connection: read_until may take in bytes past the blank line, and these
    // belong to the body or the next request.
    boost::asio::streambuf in;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = boost::asio::read_until(*s, in, "\r\n\r\n", ec);
      if (ec) return;
      std::string head(boost::asio::buffers_begin(in.data()), boost::asio::buffers_begin(in.data()) + n);
      in.consume(n);
      std::string body = read_body(*s, in, head, ec);
      reply r;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head);
        bodies_.push_back(body);
        // The socket stays open in sockets_, so the peer gets silence and not a close.
        if (replies_.empty()) return;
        r = replies_.front();
        replies_.pop_front();
      }
      boost::asio::write(*s, boost::asio::buffer(r.bytes), ec);
      if (r.hold) {
        std::unique_lock<std::mutex> lock(mutex_);
        held_.wait(lock, [this] { return stopping_; });
        return;
      }
      if (r.close || ec) {
        s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        s->close(ec);
        return;
      }
    }
  }

  // Matches the header in any letter case; 17 is the length of the searched text with its line
  // break and colon. Given "Content-Length: 5" and 2 bytes already buffered, 3 more are read.
  // Without the header the body is empty.
  static std::string read_body(boost::asio::ip::tcp::socket& s, boost::asio::streambuf& in, const std::string& head,
                               boost::system::error_code& ec) {
    std::size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(lower.substr(at + 17));
    if (in.size() < length) boost::asio::read(s, in, boost::asio::transfer_exactly(length - in.size()), ec);
    // If the read failed early, the minimum limits the body to what arrived.
    std::string body(boost::asio::buffers_begin(in.data()),
                     boost::asio::buffers_begin(in.data()) + std::min(length, in.size()));
    in.consume(body.size());
    return body;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable held_;
  bool stopping_ = false;
  std::deque<reply> replies_;
  std::vector<std::string> heads_;
  std::vector<std::string> bodies_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
  std::atomic<int> accepts_{0};
};

}  // namespace sarvel::test
