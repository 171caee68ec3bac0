#pragma once
// Message input and output over one stream: writes a request head, reads and
// parses a response head, moves body bytes. Used over a TCP socket and over a
// TLS stream on a TCP socket.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include "core/http/http_message.hpp"

namespace sarvel::core::http {

namespace http_socket_impl {

class request_handler {
public:
  virtual ~request_handler() = default;
  virtual void complete(const boost::system::error_code& ec) = 0;
};

class response_handler {
public:
  virtual ~response_handler() = default;
  virtual void header(const std::string& name, const std::string& value) = 0;
  virtual void complete(const boost::system::error_code& ec, long status) = 0;
};

class read_handler {
public:
  virtual ~read_handler() = default;
  virtual std::size_t condition(const boost::system::error_code& ec, std::size_t transferred) = 0;
  virtual void complete(const boost::system::error_code& ec, std::size_t transferred) = 0;
};

template <class F>
class basic_request_handler : public request_handler {
public:
  explicit basic_request_handler(F f) : f_(std::move(f)) {}
  void complete(const boost::system::error_code& ec) override { f_(ec); }

private:
  F f_;
};

// R: any container of (name, value) pairs; new pairs go to its end (for a
// multimap with headers_less, the end of the equal range).
template <class R, class F>
class basic_response_handler : public response_handler {
public:
  basic_response_handler(R* target, F f) : target_(target), f_(std::move(f)) {}
  void header(const std::string& name, const std::string& value) override {
    target_->insert(target_->end(), std::make_pair(name, value));
  }
  void complete(const boost::system::error_code& ec, long status) override { f_(ec, status); }

private:
  R* target_;
  F f_;
};

// Adds the bytes already served from the read buffer to every count.
template <class C, class F>
class basic_read_handler : public read_handler {
public:
  basic_read_handler(C c, F f, std::size_t offset) : c_(std::move(c)), f_(std::move(f)), offset_(offset) {}
  std::size_t condition(const boost::system::error_code& ec, std::size_t n) override {
    return c_(ec, n + offset_);
  }
  void complete(const boost::system::error_code& ec, std::size_t n) override { f_(ec, n + offset_); }

private:
  C c_;
  F f_;
  std::size_t offset_;
};

// A response head larger than this is refused: a peer that never ends its
// head must not grow our memory without bound.
constexpr std::size_t max_head_size = 64 * 1024;

// Room a head read starts with. A stream reads at most the free room of the
// buffer (512 bytes when it has none), so with room a small answer arrives
// whole in one read and its body needs no second one.
constexpr std::size_t head_read_room = 16 * 1024;

// Room of the TLS read stage: a TLS read hands out at most one record
// (16 KiB), so with this room every read can take a whole record even when
// the rest of the previous one is still held.
constexpr std::size_t tls_stage_size = 32 * 1024;

inline boost::shared_ptr<boost::asio::streambuf> make_head_buffer() {
  auto buffer = boost::make_shared<boost::asio::streambuf>(max_head_size);
  buffer->prepare(head_read_room);
  return buffer;
}

// Parses the status line ("HTTP/d.d code ..."); false when it is invalid.
bool parse_status_line(const std::string& line, long& status);

// Reads the buffered head line by line, reporting headers; the error is
// 10022 when the status line is invalid.
boost::system::error_code parse_head(std::istream& in, response_handler& handler, long& status);

// Completion of a head read: maps a full buffer to 10022, parses the head.
void complete_head(const boost::shared_ptr<boost::asio::streambuf>& buffer,
                   const boost::shared_ptr<response_handler>& handler, boost::system::error_code ec);

}  // namespace http_socket_impl

template <class Stream>
class http_socket {
public:
  typedef typename std::remove_reference<Stream>::type stream_type;

  explicit http_socket(stream_type& stream) : stream_(stream) {}
  ~http_socket() {
    boost::mutex::scoped_lock lock(mutex_);
    buffer_.reset();
  }
  http_socket(const http_socket&) = delete;
  http_socket& operator=(const http_socket&) = delete;

  template <class F>
  void async_write_message(const http_message& message, F handler) {
    auto h = boost::make_shared<http_socket_impl::basic_request_handler<F>>(std::move(handler));
    start_write_message(message, h);
  }

  template <class R, class F>
  void async_read_head(R& target, F handler) {
    auto h = boost::make_shared<http_socket_impl::basic_response_handler<R, F>>(&target, std::move(handler));
    start_read_head(h);
  }

  // Condition and handler follow the completion-condition contract of
  // boost::asio::async_read; the memory must stay valid until the handler.
  template <class C, class F>
  void async_read(void* data, std::size_t length, C condition, F handler) {
    boost::mutex::scoped_lock lock(mutex_);
    std::size_t n = take_buffered(data, length);
    if (n == length) {
      boost::asio::post(stream_.get_executor(),
                        [handler, n]() mutable { handler(boost::system::error_code(), n); });
      return;
    }
    if (staged || n > 0) {
      if (condition(boost::system::error_code(), n) == 0) {
        boost::asio::post(stream_.get_executor(),
                          [handler, n]() mutable { handler(boost::system::error_code(), n); });
        return;
      }
    }
    if (staged) {
      auto op = boost::make_shared<staged_read<C, F>>(static_cast<char*>(data), length, n, std::move(condition),
                                                      std::move(handler));
      read_stage(op);
      return;
    }
    if (n > 0) {
      auto h = boost::make_shared<http_socket_impl::basic_read_handler<C, F>>(std::move(condition),
                                                                              std::move(handler), n);
      boost::asio::async_read(
          stream_, boost::asio::buffer(static_cast<char*>(data) + n, length - n),
          [h](const boost::system::error_code& ec, std::size_t t) { return h->condition(ec, t); },
          [h](const boost::system::error_code& ec, std::size_t t) { h->complete(ec, t); });
      return;
    }
    boost::asio::async_read(stream_, boost::asio::buffer(data, length), std::move(condition), std::move(handler));
  }

  template <class F>
  void async_write(const void* data, std::size_t length, F handler) {
    boost::mutex::scoped_lock lock(mutex_);
    boost::asio::async_write(stream_, boost::asio::buffer(data, length), std::move(handler));
  }

  // The last head read began "HTTP/1.0": such a server closes the connection after its answer.
  bool answered_http10() const {
    boost::mutex::scoped_lock lock(mutex_);
    return http10_;
  }

  // Hands out up to length bytes already received, without reading the stream.
  std::size_t take_received(void* data, std::size_t length) {
    boost::mutex::scoped_lock lock(mutex_);
    return take_buffered(data, length);
  }

  // Bytes received after the last head and not yet handed out.
  std::size_t buffered() const {
    boost::mutex::scoped_lock lock(mutex_);
    return (buffer_ ? buffer_->size() : 0) + (stage_end_ - stage_begin_);
  }

private:
  // A TLS stream reads whole records into the stage and the caller's buffer
  // is filled from there. Reading straight into the caller's buffer splits
  // every record that straddles two buffers into two stream reads, the second
  // of which completes through the I/O queue: one more queue round trip per
  // buffer, which a large download pays thousands of times.
  static constexpr bool staged = !std::is_same<stream_type, boost::asio::ip::tcp::socket>::value;

  template <class C, class F>
  struct staged_read {
    staged_read(char* d, std::size_t l, std::size_t n, C c, F f)
        : data(d), length(l), done(n), condition(std::move(c)), handler(std::move(f)) {}
    char* data;
    std::size_t length;
    std::size_t done;
    C condition;
    F handler;
  };

  // Called with the lock held.
  template <class Op>
  void read_stage(const boost::shared_ptr<Op>& op) {
    if (stage_.empty()) stage_.resize(http_socket_impl::tls_stage_size);
    if (stage_begin_ > 0) {
      std::memmove(stage_.data(), stage_.data() + stage_begin_, stage_end_ - stage_begin_);
      stage_end_ -= stage_begin_;
      stage_begin_ = 0;
    }
    stream_.async_read_some(boost::asio::buffer(stage_.data() + stage_end_, stage_.size() - stage_end_),
                            [this, op](const boost::system::error_code& ec, std::size_t got) {
                              on_stage_read(op, ec, got);
                            });
  }

  // The same end rules as boost::asio::async_read: the buffer is full, a
  // read brought nothing, or the condition asks for no more.
  template <class Op>
  void on_stage_read(const boost::shared_ptr<Op>& op, const boost::system::error_code& ec, std::size_t got) {
    boost::mutex::scoped_lock lock(mutex_);
    stage_end_ += got;
    op->done += take_stage(op->data + op->done, op->length - op->done);
    if (op->done < op->length && (ec || got > 0) && op->condition(ec, op->done) != 0) {
      read_stage(op);
      return;
    }
    lock.unlock();
    op->handler(ec, op->done);
  }

  std::size_t take_stage(char* data, std::size_t length) {
    const std::size_t n = std::min(length, stage_end_ - stage_begin_);
    if (n > 0) std::memcpy(data, stage_.data() + stage_begin_, n);
    stage_begin_ += n;
    if (stage_begin_ == stage_end_) stage_begin_ = stage_end_ = 0;
    return n;
  }

  // Bytes staged past the end of a body belong to what follows it.
  void move_stage_to_head() {
    const std::size_t n = stage_end_ - stage_begin_;
    if (n == 0) return;
    auto room = buffer_->prepare(n);
    std::memcpy(room.data(), stage_.data() + stage_begin_, n);
    buffer_->commit(n);
    stage_begin_ = stage_end_ = 0;
  }

  void start_write_message(const http_message& message,
                           const boost::shared_ptr<http_socket_impl::request_handler>& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    buffer_ = http_socket_impl::make_head_buffer();
    stage_begin_ = stage_end_ = 0;
    auto copy = boost::make_shared<http_message>(message);
    boost::asio::async_write(stream_, boost::asio::buffer(copy->data(), copy->size()),
                             [copy, handler](const boost::system::error_code& ec, std::size_t) {
                               handler->complete(ec);
                             });
  }

  void start_read_head(const boost::shared_ptr<http_socket_impl::response_handler>& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (!buffer_) buffer_ = http_socket_impl::make_head_buffer();
    move_stage_to_head();
    auto buffer = buffer_;
    // The handler holds the socket that owns this codec until it has run.
    boost::asio::async_read_until(stream_, *buffer, "\r\n\r\n",
                                  [this, buffer, handler](const boost::system::error_code& ec, std::size_t) {
                                    if (!ec) note_version(*buffer);
                                    http_socket_impl::complete_head(buffer, handler, ec);
                                  });
  }

  // The rest of the head read first, then the stage.
  std::size_t take_buffered(void* data, std::size_t length) {
    std::size_t n = 0;
    if (buffer_) {
      n = std::min(length, buffer_->size());
      if (n > 0) {
        boost::asio::buffer_copy(boost::asio::buffer(data, n), buffer_->data());
        buffer_->consume(n);
      }
      if (buffer_->size() == 0) buffer_.reset();
    }
    return n + take_stage(static_cast<char*>(data) + n, length - n);
  }

  void note_version(const boost::asio::streambuf& buffer) {
    static const char prefix[] = "HTTP/1.0";
    const std::size_t n = sizeof prefix - 1;
    const auto begin = boost::asio::buffers_begin(buffer.data());
    const bool http10 = buffer.size() >= n && std::equal(prefix, prefix + n, begin);
    boost::mutex::scoped_lock lock(mutex_);
    http10_ = http10;
  }

  stream_type& stream_;
  bool http10_ = false;
  mutable boost::mutex mutex_;
  boost::shared_ptr<boost::asio::streambuf> buffer_;
  std::vector<char> stage_;
  std::size_t stage_begin_ = 0;
  std::size_t stage_end_ = 0;
};

typedef http_socket<boost::asio::ip::tcp::socket&> plain_http_socket;
typedef http_socket<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>&> tls_http_socket;

}  // namespace sarvel::core::http
