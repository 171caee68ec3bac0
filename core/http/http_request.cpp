#include "core/http/http_request.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include "core/http/http_connect_proxy.hpp"
#include "core/http/url.hpp"

namespace sarvel::core::http {

namespace {

boost::system::error_code system_error_of(int code) {
  return boost::system::error_code(code, boost::system::system_category());
}

// A request written to a proxy itself, not through a tunnel, names its
// target in absolute form (RFC 9112 3.2.2): a forward proxy refuses the
// origin form. The tunnelling kind carries plain http without a tunnel.
bool goes_to_proxy(const http_connection& connection, const std::string& scheme) {
  const void* tag = connection.kind_tag();
  if (tag == &http_connection_impl::connection_type<http_plain_proxy>::tag) return true;
  return tag == &http_connection_impl::connection_type<http_tunnel_proxy>::tag && scheme == "http";
}

}  // namespace

// --- socket -----------------------------------------------------------------

bool http_request_impl::socket::can_reuse(const http_connection& c, const std::string& host, std::uint16_t port,
                                          const std::string& scheme) const {
  if (!is_open()) return false;
  boost::mutex::scoped_lock lock(mutex_);
  if (!clean_) return false;
  if (scheme_ != scheme) return false;
  if (!connection_ || connection_->tag != &basic_connection<http_connection>::kind_tag) return false;
  const auto& held = static_cast<const basic_connection<http_connection>&>(*connection_).value;
  return held.equals(c) && held.matches(host, port, scheme);
}

void http_request_impl::socket::set_clean(bool clean) {
  boost::mutex::scoped_lock lock(mutex_);
  clean_ = clean;
}

bool http_request_impl::socket::clean() const {
  boost::mutex::scoped_lock lock(mutex_);
  return clean_;
}

// The six operations over the concrete socket's codec and TCP socket.
template <class T>
class http_request_impl::socket_base : public http_request_impl::socket {
public:
  void async_write_request(const http_message& message, boost::shared_ptr<request_handler> handler) override {
    auto self = shared_from_this();
    boost::mutex::scoped_lock lock(mutex_);
    clean_ = false;
    derived().codec_.async_write_message(message, [self, handler](const boost::system::error_code& ec) {
      if (ec) failed(self);
      handler->done(ec);
    });
  }

  void async_read_response(boost::shared_ptr<response_handler> handler) override {
    auto self = shared_from_this();
    boost::mutex::scoped_lock lock(mutex_);
    derived().codec_.async_read_head(*handler->headers,
                                     [self, handler](const boost::system::error_code& ec, long status) {
                                       if (ec) failed(self);
                                       handler->done(ec, status);
                                     });
  }

  void async_read(void* data, std::size_t size, boost::shared_ptr<read_handler> handler) override {
    auto self = shared_from_this();
    boost::mutex::scoped_lock lock(mutex_);
    derived().codec_.async_read(
        data, size,
        [handler](const boost::system::error_code& ec, std::size_t n) { return handler->condition(ec, n); },
        [self, handler](const boost::system::error_code& ec, std::size_t n) {
          if (ec) failed(self);
          handler->done(ec, n);
        });
  }

  void async_write(const void* data, std::size_t size, boost::shared_ptr<write_handler> handler) override {
    auto self = shared_from_this();
    boost::mutex::scoped_lock lock(mutex_);
    derived().codec_.async_write(data, size, [self, handler](const boost::system::error_code& ec, std::size_t n) {
      if (ec) failed(self);
      handler->done(ec, n);
    });
  }

  bool is_open() const override { return derived().tcp_.is_open(); }

  bool answered_http10() const override { return derived().codec_.answered_http10(); }

  std::size_t buffered() const override { return derived().codec_.buffered(); }

  std::size_t take_received(void* data, std::size_t size) override {
    return derived().codec_.take_received(data, size);
  }

  bool idle_and_open() override {
    boost::mutex::scoped_lock lock(mutex_);
    auto& tcp = derived().tcp_;
    if (!clean_ || !tcp.is_open() || derived().codec_.buffered() != 0) return false;
    // One poll that does not wait: readable means bytes or the peer's close
    // came. Asking the count, switching to non-blocking and peeking cost
    // four calls into Wine's server, for every request taken.
    const SOCKET handle = tcp.native_handle();
    fd_set readable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(handle, &readable);
    FD_SET(handle, &failed);
    timeval no_wait{0, 0};
    return ::select(0, &readable, nullptr, &failed, &no_wait) == 0;
  }

  bool ended_cleanly() const override {
    boost::mutex::scoped_lock lock(mutex_);
    return clean_ && derived().tcp_.is_open() && derived().codec_.buffered() == 0;
  }

  void close() override {
    std::unique_ptr<connection> holder;
    boost::mutex::scoped_lock lock(mutex_);
    holder.swap(connection_);
    scheme_.clear();
    clean_ = false;
    // Windows ends a pending send at the close; Wine leaves a send that the
    // peer stopped reading pending for good, and with it the request.
    boost::system::error_code ignored;
    derived().tcp_.cancel(ignored);
    boost::system::error_code ec;
    derived().tcp_.close(ec);
    if (ec) throw boost::system::system_error(ec, "close");
  }

  void async_connect(const http_connection& c, const std::string& host, std::uint16_t port,
                     const std::string& scheme, const boost::shared_ptr<http_message>& message,
                     const boost::shared_ptr<request_handler>& handler) {
    auto self = boost::static_pointer_cast<T>(shared_from_this());
    boost::mutex::scoped_lock lock(mutex_);
    auto* holder = new basic_connection<http_connection>(c);
    connection_.reset(holder);
    scheme_ = scheme;
    clean_ = false;
    holder->value.async_connect(derived().tcp_, host, port, scheme_,
                                [self, message, handler](const boost::system::error_code& ec) {
                                  self->on_connected(ec, message, handler);
                                });
  }

protected:
  // A request is a head write followed by body writes, then a wait for the
  // answer: with Nagle's algorithm each small write after the head waits for
  // the peer's delayed acknowledgement. Best effort: a socket that refuses
  // the option still works.
  void disable_nagle() {
    boost::system::error_code ignored;
    derived().tcp_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  }

  // Whatever went wrong, the stream's state is unknown: never reuse it.
  static void failed(const boost::shared_ptr<socket>& s) {
    auto& self = static_cast<socket_base&>(*s);
    boost::mutex::scoped_lock lock(self.mutex_);
    self.clean_ = false;
    boost::system::error_code ignored;
    self.derived().tcp_.close(ignored);
  }

  T& derived() { return static_cast<T&>(*this); }
  const T& derived() const { return static_cast<const T&>(*this); }
};

class http_request_impl::plain_socket : public http_request_impl::socket_base<plain_socket> {
public:
  explicit plain_socket(boost::asio::io_context& io) : tcp_(io), codec_(tcp_) {}

  void on_connected(const boost::system::error_code& ec, const boost::shared_ptr<http_message>& message,
                    const boost::shared_ptr<request_handler>& handler) {
    if (ec) {
      failed(shared_from_this());
      handler->done(ec);
      return;
    }
    disable_nagle();
    async_write_request(*message, handler);
  }

  boost::asio::ip::tcp::socket tcp_;
  plain_http_socket codec_;
};

class http_request_impl::ssl_socket : public http_request_impl::socket_base<ssl_socket> {
public:
  explicit ssl_socket(boost::asio::io_context& io)
      : tcp_(io), context_(boost::asio::ssl::context::sslv23), stream_(tcp_, context_), codec_(stream_) {
    // The stream asks OpenSSL to free its record buffers whenever they run
    // empty, so every record read or written took a new 17 KiB heap block,
    // dearer as the heap grows; the connection keeps its two for its life.
    SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  void on_connected(const boost::system::error_code& ec, const boost::shared_ptr<http_message>& message,
                    const boost::shared_ptr<request_handler>& handler) {
    if (ec) {
      failed(shared_from_this());
      handler->done(ec);
      return;
    }
    disable_nagle();
    try {
      if (handler->prepare_tls) handler->prepare_tls(&stream_);
    } catch (const boost::system::system_error& e) {
      failed(shared_from_this());
      handler->done(e.code());
      return;
    }
    auto self = boost::static_pointer_cast<ssl_socket>(shared_from_this());
    boost::mutex::scoped_lock lock(mutex_);
    stream_.async_handshake(boost::asio::ssl::stream_base::client,
                            [self, message, handler](const boost::system::error_code& e) {
                              if (e) {
                                failed(self);
                                handler->done(e);
                                return;
                              }
                              self->async_write_request(*message, handler);
                            });
  }

  boost::asio::ip::tcp::socket tcp_;
  boost::asio::ssl::context context_;
  tls_stream stream_;
  tls_http_socket codec_;
};

// --- implementation ---------------------------------------------------------

void http_request_impl::async_request(const std::string& method, const std::string& url_text,
                                      const http_headers& headers, request_function done,
                                      const http_connection& connection, prepare_tls_function prepare_tls) {
  const url u(url_text);
  const std::string target =
      goes_to_proxy(connection, u.scheme()) ? u.scheme() + "://" + u.authority() + u.request_uri() : u.request_uri();
  auto message = boost::make_shared<http_message>(method, target, u.authority(), headers);
  auto handler = boost::make_shared<request_handler>();
  handler->done = std::move(done);
  handler->prepare_tls = std::move(prepare_tls);

  boost::mutex::scoped_lock lock(mutex_);
  close_requested_ = false;
  if (socket_ && socket_->can_reuse(connection, u.host(), u.port(), u.scheme())) {
    socket_->async_write_request(*message, handler);
    return;
  }
  if (u.scheme() == "https") {
    auto s = boost::make_shared<ssl_socket>(io_);
    socket_ = s;
    s->async_connect(connection, u.host(), u.port(), u.scheme(), message, handler);
  } else if (u.scheme() == "http") {
    auto s = boost::make_shared<plain_socket>(io_);
    socket_ = s;
    s->async_connect(connection, u.host(), u.port(), u.scheme(), message, handler);
  } else {
    boost::asio::post(io_, [handler]() { handler->done(system_error_of(WSAEINVAL)); });
  }
}

void http_request_impl::async_read_response(http_headers& headers, response_function done) {
  boost::mutex::scoped_lock lock(mutex_);
  if (!socket_) {
    boost::asio::post(io_, [done]() { done(system_error_of(WSAENOTCONN), 0); });
    return;
  }
  auto handler = boost::make_shared<response_handler>();
  handler->headers = &headers;
  // The completion may outlive this object: it holds the flag's owner weakly.
  const boost::weak_ptr<http_request_impl> owner = shared_from_this();
  http_headers* read_into = &headers;
  // Shared, not held by value: the function objects copy what they hold.
  auto held = boost::make_shared<response_function>(std::move(done));
  handler->done = [owner, read_into, held](const boost::system::error_code& ec, long status) {
    if (!ec) {
      if (const auto self = owner.lock()) {
        boost::mutex::scoped_lock guard(self->mutex_);
        self->close_requested_ =
            connection_close_requested(*read_into) || (self->socket_ && self->socket_->answered_http10());
      }
    }
    (*held)(ec, status);
  };
  socket_->async_read_response(handler);
}

void http_request_impl::async_read(void* data, std::size_t size, read_condition_function condition,
                                   transfer_function done) {
  boost::mutex::scoped_lock lock(mutex_);
  if (!socket_) {
    boost::asio::post(io_, [done]() { done(system_error_of(WSAENOTCONN), 0); });
    return;
  }
  auto handler = boost::make_shared<read_handler>();
  handler->condition = std::move(condition);
  handler->done = std::move(done);
  socket_->async_read(data, size, handler);
}

void http_request_impl::async_write(const void* data, std::size_t size, transfer_function done) {
  boost::mutex::scoped_lock lock(mutex_);
  if (!socket_) {
    boost::asio::post(io_, [done]() { done(system_error_of(WSAENOTCONN), 0); });
    return;
  }
  auto handler = boost::make_shared<write_handler>();
  handler->done = std::move(done);
  socket_->async_write(data, size, handler);
}

void http_request_impl::close() {
  boost::mutex::scoped_lock lock(mutex_);
  if (socket_) socket_->close();
}

void http_request_impl::mark_reusable() {
  boost::mutex::scoped_lock lock(mutex_);
  if (socket_) socket_->set_clean(true);
}

bool http_request_impl::close_requested() const {
  boost::mutex::scoped_lock lock(mutex_);
  return close_requested_;
}

bool http_request_impl::answer_begun() const {
  boost::mutex::scoped_lock lock(mutex_);
  return socket_ && socket_->buffered() != 0;
}

bool http_request_impl::idle_and_open() {
  boost::mutex::scoped_lock lock(mutex_);
  return socket_ && socket_->idle_and_open();
}

std::size_t http_request_impl::received() const {
  boost::mutex::scoped_lock lock(mutex_);
  return socket_ ? socket_->buffered() : 0;
}

std::size_t http_request_impl::take_received(void* data, std::size_t size) {
  boost::mutex::scoped_lock lock(mutex_);
  return socket_ ? socket_->take_received(data, size) : 0;
}

bool http_request_impl::ended_cleanly() const {
  boost::mutex::scoped_lock lock(mutex_);
  return socket_ && socket_->ended_cleanly();
}

bool http_request_impl::would_reuse(const http_connection& connection, const std::string& url_text) const {
  const url u(url_text);
  boost::mutex::scoped_lock lock(mutex_);
  return socket_ && socket_->can_reuse(connection, u.host(), u.port(), u.scheme());
}

// --- service and I/O object --------------------------------------------------

boost::asio::io_context::id http_request_service::id;

http_request::http_request(boost::asio::io_context& io)
    : service_(boost::asio::use_service<http_request_service>(io)), impl_(service_.construct()) {}

http_request::~http_request() { service_.destroy(impl_); }

void http_request::async_request(const std::string& method, const std::string& url, const http_headers& headers,
                                 request_function done, const http_connection& connection,
                                 prepare_tls_function prepare_tls) {
  impl_->async_request(method, url, headers, std::move(done), connection, std::move(prepare_tls));
}

void http_request::async_read_response(http_headers& headers, response_function done) {
  impl_->async_read_response(headers, std::move(done));
}

void http_request::async_read(void* data, std::size_t size, read_condition_function condition,
                              transfer_function done) {
  impl_->async_read(data, size, std::move(condition), std::move(done));
}

void http_request::async_write(const void* data, std::size_t size, transfer_function done) {
  impl_->async_write(data, size, std::move(done));
}

void http_request::close() { impl_->close(); }

void http_request::mark_reusable() { impl_->mark_reusable(); }

bool http_request::would_reuse(const http_connection& connection, const std::string& url) const {
  return impl_->would_reuse(connection, url);
}

bool http_request::close_requested() const { return impl_->close_requested(); }

bool http_request::idle_and_open() { return impl_->idle_and_open(); }

bool http_request::ended_cleanly() const { return impl_->ended_cleanly(); }

std::size_t http_request::received() const { return impl_->received(); }

std::size_t http_request::take_received(void* data, std::size_t size) { return impl_->take_received(data, size); }

bool http_request::answer_begun() const { return impl_->answer_begun(); }

}  // namespace sarvel::core::http
