#pragma once
// The connection-owning layer under every request: an I/O object that keeps
// at most one socket between requests and reuses it when the next request
// goes the same way (same scheme, an equal connection kind that accepts the
// host, port and scheme) and the previous exchange ended cleanly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include "core/http/http_connection.hpp"
#include "core/http/http_message.hpp"
#include "core/http/http_socket.hpp"
#include "core/http/tls_types.hpp"

namespace sarvel::core::http {

typedef boost::function<void(const boost::system::error_code&)> request_function;
typedef boost::function<void(const boost::system::error_code&, long)> response_function;
typedef boost::function<std::size_t(const boost::system::error_code&, std::size_t)> read_condition_function;
typedef boost::function<void(const boost::system::error_code&, std::size_t)> transfer_function;

class http_request_impl : public boost::enable_shared_from_this<http_request_impl> {
public:
  struct request_handler {
    request_function done;
    prepare_tls_function prepare_tls;
  };
  struct response_handler {
    http_headers* headers;
    response_function done;
  };
  struct read_handler {
    read_condition_function condition;
    transfer_function done;
  };
  struct write_handler {
    transfer_function done;
  };

  class socket : public boost::enable_shared_from_this<socket> {
  public:
    class connection {
    public:
      explicit connection(const void* tag) : tag(tag) {}
      virtual ~connection() = default;
      const void* const tag;
    };
    template <class Connection>
    class basic_connection : public connection {
    public:
      explicit basic_connection(const Connection& c) : connection(&kind_tag), value(c) {}
      Connection value;
      static const char kind_tag;
    };

    virtual ~socket() = default;
    virtual void async_write_request(const http_message& message, boost::shared_ptr<request_handler> handler) = 0;
    virtual void async_read_response(boost::shared_ptr<response_handler> handler) = 0;
    virtual void async_read(void* data, std::size_t size, boost::shared_ptr<read_handler> handler) = 0;
    virtual void async_write(const void* data, std::size_t size, boost::shared_ptr<write_handler> handler) = 0;
    virtual bool is_open() const = 0;
    // The last answer head began "HTTP/1.0".
    virtual bool answered_http10() const = 0;
    // Bytes received since the last request head was written and not yet handed out.
    virtual std::size_t buffered() const = 0;
    virtual std::size_t take_received(void* data, std::size_t size) = 0;
    // An idle kept socket whose peer has sent nothing and not closed: anything
    // that arrived between exchanges (a close, a stray byte) makes it unusable.
    virtual bool idle_and_open() = 0;
    // Open, clean and nothing buffered, without asking the socket.
    virtual bool ended_cleanly() const = 0;
    // Throws boost::system::system_error ("close") when the close fails.
    virtual void close() = 0;

    // The reuse test: open, same scheme text, an equal kind that accepts the
    // origin, and the previous exchange ended cleanly.
    bool can_reuse(const http_connection& c, const std::string& host, std::uint16_t port,
                   const std::string& scheme) const;
    bool matches(const http_connection& c, const std::string& host, std::uint16_t port,
                 const std::string& scheme) const {
      return can_reuse(c, host, port, scheme);
    }

    // Set once a response has been read to its end; cleared by every new
    // request and by every error, so a half-read answer never carries over.
    void set_clean(bool clean);
    bool clean() const;
    const std::string& scheme() const { return scheme_; }

  protected:
    void begin_connect(const http_connection& c, const std::string& scheme);
    void clear_connection();

    std::unique_ptr<connection> connection_;
    std::string scheme_;
    mutable boost::mutex mutex_;
    bool clean_ = false;
  };

  template <class T>
  class socket_base;
  class plain_socket;
  class ssl_socket;

  explicit http_request_impl(boost::asio::io_context& io) : io_(io) {}

  void async_request(const std::string& method, const std::string& url_text, const http_headers& headers,
                     request_function done, const http_connection& connection, prepare_tls_function prepare_tls);
  void async_read_response(http_headers& headers, response_function done);
  void async_read(void* data, std::size_t size, read_condition_function condition, transfer_function done);
  void async_write(const void* data, std::size_t size, transfer_function done);
  void close();
  void mark_reusable();
  // True when the next request for this origin would reuse the kept socket.
  bool would_reuse(const http_connection& connection, const std::string& url_text) const;
  bool close_requested() const;
  bool idle_and_open();
  bool ended_cleanly() const;
  bool answer_begun() const;
  std::size_t received() const;
  std::size_t take_received(void* data, std::size_t size);

  boost::asio::io_context& io() { return io_; }

private:
  boost::asio::io_context& io_;
  mutable boost::mutex mutex_;
  boost::shared_ptr<socket> socket_;
  // The last response head asked to close; cleared by every new request.
  bool close_requested_ = false;
};

template <class Connection>
const char http_request_impl::socket::basic_connection<Connection>::kind_tag = 0;

class http_request_service : public boost::asio::io_context::service {
public:
  static boost::asio::io_context::id id;
  typedef boost::shared_ptr<http_request_impl> implementation_type;

  explicit http_request_service(boost::asio::io_context& io) : boost::asio::io_context::service(io) {}
  ~http_request_service() override = default;

  implementation_type construct() { return boost::make_shared<http_request_impl>(get_io_context()); }
  void destroy(implementation_type& impl) { impl.reset(); }

private:
  void shutdown() override {}
};

// The request I/O object. Owners hold it by shared pointer across requests;
// no operation calls its completion before returning.
class http_request {
public:
  explicit http_request(boost::asio::io_context& io);
  ~http_request();
  http_request(const http_request&) = delete;
  http_request& operator=(const http_request&) = delete;

  // Completes when the head is written, or with the first error (10022 for
  // a scheme other than "http"/"https"). prepare_tls runs only on a newly
  // connected TLS socket, before the handshake: certificate checks go there.
  void async_request(const std::string& method, const std::string& url, const http_headers& headers,
                     request_function done, const http_connection& connection,
                     prepare_tls_function prepare_tls = prepare_tls_function());
  // 10057 when no request was made.
  void async_read_response(http_headers& headers, response_function done);
  void async_read(void* data, std::size_t size, read_condition_function condition, transfer_function done);
  void async_write(const void* data, std::size_t size, transfer_function done);
  // Pending operations end with 995; the next request opens a new socket.
  void close();
  // The response has been read to its end: the connection may carry the next
  // request. Until this is called the kept socket is never reused.
  void mark_reusable();
  bool would_reuse(const http_connection& connection, const std::string& url) const;
  // The last response head read over this object said "Connection: close",
  // or came from an HTTP/1.0 server: its owner must not keep the connection
  // for another request.
  bool close_requested() const;
  // The kept socket is clean and its peer has neither closed it nor sent
  // anything since the last exchange ended. Asks the socket without waiting.
  bool idle_and_open();
  // The last exchange read its answer to the end and the socket is open;
  // what the peer did since is not asked.
  bool ended_cleanly() const;
  // Bytes of an answer to the last request arrived, even when reading its head failed.
  bool answer_begun() const;
  // Bytes of the answer received past its head and not yet read, and their
  // taking, without any reading of the socket.
  std::size_t received() const;
  std::size_t take_received(void* data, std::size_t size);

  boost::asio::io_context& get_io_service() { return service_.get_io_context(); }

private:
  http_request_service& service_;
  http_request_service::implementation_type impl_;
};

}  // namespace sarvel::core::http
