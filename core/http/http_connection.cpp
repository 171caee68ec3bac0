#include "core/http/http_connection.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/mutex.hpp>
#include <optional>
#include <thread>
#include "core/http/http_connect_proxy.hpp"
#include "core/http/url.hpp"

namespace sarvel::core::http {

namespace {

// One lock per kind for all objects of that kind: the steps of all connects
// are serialised, and a step that finds its handles alive under the lock
// knows its connector is alive too. Order: a proxy kind's lock first.
boost::mutex direct_connections_mutex;
boost::mutex proxy_connections_mutex;

boost::mutex lookup_function_mutex;
host_lookup_function& lookup_function() {
  static host_lookup_function lookup;
  return lookup;
}

boost::asio::ip::tcp::resolver::results_type system_lookup(const std::string& host, const std::string& service,
                                                           boost::system::error_code& error) {
  boost::asio::io_context own;
  boost::asio::ip::tcp::resolver names(own);
  return names.resolve(host, service, boost::asio::ip::tcp::resolver::address_configured, error);
}

}  // namespace

void set_host_lookup(host_lookup_function lookup) {
  boost::mutex::scoped_lock lock(lookup_function_mutex);
  lookup_function() = std::move(lookup);
}

// --- direct ---------------------------------------------------------------

// A name lookup cannot be cancelled: the system's resolver returns when it
// returns, minutes later for a host that does not answer. It runs on a thread
// that nobody waits for; an abandoned connect ends at once and the late answer
// is dropped. While it runs it keeps the I/O service's run going, as a pending
// socket operation does.
struct http_direct_impl::host_lookup {
  typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard;

  host_lookup(boost::asio::io_context& io, boost::shared_ptr<connection_handler> handler)
      : work(io.get_executor()), handler(std::move(handler)) {}

  // Under the lock: whether the answer still has a taker.
  boost::mutex mutex;
  bool abandoned = false;
  std::optional<work_guard> work;
  boost::shared_ptr<connection_handler> handler;
};

http_direct_impl::http_direct_impl(const http_direct_impl& other)
    : connected_host_(other.connected_host_), connected_port_(other.connected_port_) {}

http_direct_impl::~http_direct_impl() {
  boost::mutex::scoped_lock lock(direct_connections_mutex);
  if (lookup_) {
    boost::mutex::scoped_lock abandon(lookup_->mutex);
    if (!lookup_->abandoned) {
      lookup_->abandoned = true;
      post_complete(lookup_->handler, boost::asio::error::operation_aborted);
      lookup_->handler.reset();
      lookup_->work.reset();
    }
  }
  lookup_.reset();
  socket_.reset();
}

bool http_direct_impl::is_connected_to(const std::string& host, std::uint16_t port) const {
  boost::mutex::scoped_lock lock(direct_connections_mutex);
  return connected_host_ == host && connected_port_ == port;
}

bool literal_host_address(const std::string& host, boost::asio::ip::address& address) {
  boost::system::error_code error;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(host, error);
  if (error) return false;
  address = parsed;
  return true;
}

void http_direct_impl::async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host,
                                     std::uint16_t port, const std::string&, connect_function handler) {
  auto& io = static_cast<boost::asio::io_context&>(socket.get_executor().context());
  auto h = boost::make_shared<connection_handler>(io, host, port, std::move(handler));
  host_lookup_function find;
  {
    boost::mutex::scoped_lock function_lock(lookup_function_mutex);
    find = lookup_function();
  }
  boost::mutex::scoped_lock lock(direct_connections_mutex);
  socket_ = boost::make_shared<socket_reference>(&socket);
  boost::asio::ip::address literal;
  if (!find && literal_host_address(host, literal)) {
    // An address needs no name service: under Wine the system's lookup of
    // one now and then never returned, and the request waited for good.
    lookup_.reset();
    auto endpoints = boost::make_shared<endpoint_set>();
    endpoints->insert(boost::asio::ip::tcp::endpoint(literal, port));
    connect_next(socket_, h, endpoints);
    return;
  }
  if (!find) find = host_lookup_function(&system_lookup);
  lookup_ = boost::make_shared<host_lookup>(io, h);
  boost::weak_ptr<host_lookup> weak_lookup = lookup_;
  boost::weak_ptr<socket_reference> weak_socket = socket_;
  http_direct_impl* self = this;
  // The thread holds nothing of the request but the lookup: an answer that comes after the
  // service is gone touches nothing of it.
  const auto lookup = lookup_;
  // Started outside the lock: a thread's start can wait (under Wine for as
  // long as another thread sits in the system's lookup), and every connect,
  // close and abandon of the process takes this lock.
  lock.unlock();
  try {
    std::thread([self, lookup, weak_lookup, weak_socket, find, host, service = port_to_string(port)] {
      boost::system::error_code ec;
      const resolver::results_type results = find(host, service, ec);
      boost::mutex::scoped_lock lock(lookup->mutex);
      if (lookup->abandoned) return;
      lookup->abandoned = true;
      const boost::shared_ptr<connection_handler> taker = std::move(lookup->handler);
      boost::asio::post(taker->io, [self, weak_lookup, weak_socket, taker, ec, results] {
        on_resolved(self, weak_lookup, weak_socket, taker, ec, results);
      });
      lookup->work.reset();
    }).detach();
  } catch (const std::system_error& e) {
    boost::mutex::scoped_lock relock(direct_connections_mutex);
    boost::mutex::scoped_lock abandon(lookup->mutex);
    // Abandoned meanwhile: the connect has had its answer, and its owner may be gone.
    if (lookup->abandoned) return;
    lookup->abandoned = true;
    lookup->handler.reset();
    lookup->work.reset();
    if (self->lookup_ == lookup) {
      self->lookup_.reset();
      self->socket_.reset();
    }
    post_complete(h, boost::system::error_code(e.code().value(), boost::system::system_category()));
  }
}

void http_direct_impl::on_resolved(http_direct_impl* self, boost::weak_ptr<host_lookup> weak_lookup,
                                   boost::weak_ptr<socket_reference> weak_socket,
                                   boost::shared_ptr<connection_handler> handler,
                                   const boost::system::error_code& ec, const resolver::results_type& results) {
  boost::mutex::scoped_lock lock(direct_connections_mutex);
  auto socket = weak_socket.lock();
  if (weak_lookup.expired() || !socket) {
    post_complete(handler, boost::asio::error::operation_aborted);
    return;
  }
  self->lookup_.reset();
  auto endpoints = boost::make_shared<endpoint_set>();
  if (!ec)
    for (const auto& entry : results) endpoints->insert(entry.endpoint());
  if (endpoints->empty()) {
    self->socket_.reset();
    post_complete(handler, ec ? ec : boost::system::error_code(boost::asio::error::host_not_found));
    return;
  }
  self->connect_next(socket, handler, endpoints);
}

void http_direct_impl::connect_next(const boost::shared_ptr<socket_reference>& socket,
                                    const boost::shared_ptr<connection_handler>& handler,
                                    const boost::shared_ptr<endpoint_set>& endpoints) {
  boost::asio::ip::tcp::socket& s = *socket->socket;
  boost::system::error_code ignored;
  if (s.is_open()) s.close(ignored);
  const boost::asio::ip::tcp::endpoint endpoint = *endpoints->begin();
  s.open(endpoint.protocol(), ignored);
  boost::weak_ptr<socket_reference> weak_socket = socket;
  http_direct_impl* self = this;
  try {
    s.async_connect(endpoint, [self, weak_socket, handler, endpoints](const boost::system::error_code& ec) {
      on_connected(self, weak_socket, handler, endpoints, ec);
    });
  } catch (const boost::system::system_error& e) {
    post_complete(handler, e.code());
  }
}

void http_direct_impl::on_connected(http_direct_impl* self, boost::weak_ptr<socket_reference> weak_socket,
                                    boost::shared_ptr<connection_handler> handler,
                                    boost::shared_ptr<endpoint_set> endpoints, const boost::system::error_code& ec) {
  boost::mutex::scoped_lock lock(direct_connections_mutex);
  auto socket = weak_socket.lock();
  if (!socket) {
    post_complete(handler, boost::asio::error::operation_aborted);
    return;
  }
  if (!ec) {
    self->socket_.reset();
    self->connected_host_ = handler->host;
    self->connected_port_ = handler->port;
    post_complete(handler, ec);
    return;
  }
  endpoints->erase(endpoints->begin());
  if (endpoints->empty()) {
    self->socket_.reset();
    post_complete(handler, ec);
    return;
  }
  self->connect_next(socket, handler, endpoints);
}

void http_direct_impl::post_complete(const boost::shared_ptr<connection_handler>& handler,
                                     const boost::system::error_code& ec) {
  boost::asio::post(handler->io, [handler, ec]() { handler->complete(ec); });
}

// --- plain proxy ------------------------------------------------------------

http_proxy_impl::http_proxy_impl(const http_proxy_impl& other)
    : proxy_host_(other.proxy_host_), proxy_port_(other.proxy_port_) {}

http_proxy_impl::~http_proxy_impl() {
  boost::mutex::scoped_lock lock(proxy_connections_mutex);
  connection_.reset();
}

void http_proxy_impl::async_connect(boost::asio::ip::tcp::socket& socket, const std::string&, std::uint16_t,
                                    const std::string& scheme, connect_function handler) {
  boost::mutex::scoped_lock lock(proxy_connections_mutex);
  connection_ = boost::make_shared<connection>(&socket);
  auto& io = static_cast<boost::asio::io_context&>(socket.get_executor().context());
  auto h = boost::make_shared<http_direct_impl::connection_handler>(io, proxy_host_, proxy_port_,
                                                                    std::move(handler));
  boost::weak_ptr<connection> weak = connection_;
  http_proxy_impl* self = this;
  connection_->direct.async_connect(socket, proxy_host_, proxy_port_, scheme,
                                    [self, weak, h](const boost::system::error_code& ec) {
                                      on_connected(self, weak, h, ec);
                                    });
}

void http_proxy_impl::on_connected(http_proxy_impl* self, boost::weak_ptr<connection> weak_connection,
                                   boost::shared_ptr<http_direct_impl::connection_handler> handler,
                                   const boost::system::error_code& ec) {
  boost::system::error_code result = ec;
  {
    boost::mutex::scoped_lock lock(proxy_connections_mutex);
    auto c = weak_connection.lock();
    if (!c) {
      result = boost::asio::error::operation_aborted;
    } else if (self->connection_ == c) {
      self->connection_.reset();
    }
  }
  boost::asio::post(handler->io, [handler, result]() { handler->complete(result); });
}

// --- holder -----------------------------------------------------------------

http_connection_impl::http_connection_impl() : object_(new connection_type<http_direct_connection>({})) {}

http_connection make_http_connection(const std::string& proxy_scheme, const std::string& proxy_host,
                                     std::uint16_t proxy_port, const std::string& user,
                                     const std::string& password) {
  if (boost::algorithm::iequals(proxy_scheme, "http"))
    return http_connection(http_plain_proxy(http_proxy_impl(proxy_host, proxy_port)));
  if (boost::algorithm::iequals(proxy_scheme, "connect") || boost::algorithm::iequals(proxy_scheme, "https")) {
    const bool credentials = !user.empty() && !password.empty();
    return http_connection(
        http_tunnel_proxy(http_connect_proxy_impl(proxy_host, proxy_port, credentials, user, password)));
  }
  return http_connection();
}

}  // namespace sarvel::core::http
