#pragma once
// An I/O service run by its own thread, and a one-shot wait for completions,
// for tests of the blocking devices and the asynchronous file objects.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace sarvel::test {

class io_thread {
public:
  io_thread() : work_(io.get_executor()), thread_([this] { io.run(); }) {}
  ~io_thread() {
    work_.reset();
    thread_.join();
  }
  // Returns once everything posted before it has run.
  void drain() {
    std::promise<void> done;
    boost::asio::post(io, [&done] { done.set_value(); });
    done.get_future().wait();
  }

  boost::asio::io_context io;

private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Collects (error, count) completions and counts how often they came.
struct completion {
  struct state {
    std::promise<void> done;
    std::atomic<int> calls{0};
    boost::system::error_code error;
    std::uint64_t count = 0;
  };
  std::shared_ptr<state> s = std::make_shared<state>();

  auto handler() {
    auto st = s;
    return [st](const boost::system::error_code& e, std::uint64_t n) {
      if (st->calls++ == 0) {
        st->error = e;
        st->count = n;
        st->done.set_value();
      }
    };
  }
  auto error_handler() {
    auto st = s;
    return [st](const boost::system::error_code& e) {
      if (st->calls++ == 0) {
        st->error = e;
        st->done.set_value();
      }
    };
  }
  // False when no completion came within the time.
  bool wait() { return s->done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
  int calls() const { return s->calls.load(); }
  boost::system::error_code error() const { return s->error; }
  std::uint64_t count() const { return s->count; }
};

inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string bytes(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

// A sink for the file reader that accepts at most `limit` bytes a call, so the
// reader must offer the rest again.
struct string_target {
  std::string bytes;
  std::size_t limit = ~std::size_t(0);
  std::streamsize write(const char* s, std::streamsize n) {
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), limit);
    bytes.append(s, k);
    return static_cast<std::streamsize>(k);
  }
};

}  // namespace sarvel::test
