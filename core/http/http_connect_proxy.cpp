#include "core/http/http_connect_proxy.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/mutex.hpp>
#include "core/http/url.hpp"

namespace sarvel::core::http {

namespace {

// Serialises the steps of all tunnel handshakes; taken before the direct
// connectors' lock, never after it.
boost::mutex tunnel_connections_mutex;

}  // namespace

http_connect_proxy_impl::http_connect_proxy_impl(const std::string& proxy_host, std::uint16_t proxy_port,
                                                 bool use_authentication, const std::string& user,
                                                 const std::string& password) {
  set_proxy(proxy_host, proxy_port, use_authentication, user, password);
}

http_connect_proxy_impl::http_connect_proxy_impl(const http_connect_proxy_impl& other)
    : proxy_host_(other.proxy_host_),
      proxy_port_(other.proxy_port_),
      user_(other.user_),
      password_(other.password_),
      use_authentication_(other.use_authentication_),
      target_host_(other.target_host_),
      target_port_(other.target_port_) {}

http_connect_proxy_impl::~http_connect_proxy_impl() {
  boost::mutex::scoped_lock lock(tunnel_connections_mutex);
  connection_.reset();
}

void http_connect_proxy_impl::set_proxy(const std::string& proxy_host, std::uint16_t proxy_port,
                                        bool use_authentication, const std::string& user,
                                        const std::string& password) {
  proxy_host_ = proxy_host;
  proxy_port_ = proxy_port;
  use_authentication_ = use_authentication;
  user_ = user;
  password_ = password;
}

void http_connect_proxy_impl::async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host,
                                            std::uint16_t port, const std::string& scheme,
                                            connect_function handler) {
  boost::mutex::scoped_lock lock(tunnel_connections_mutex);
  connection_ = boost::make_shared<connection>(&socket);
  auto& io = static_cast<boost::asio::io_context&>(socket.get_executor().context());
  auto h = boost::make_shared<connection_handler>(io, proxy_host_, proxy_port_, host, port, scheme,
                                                  std::move(handler));
  boost::weak_ptr<connection> weak = connection_;
  http_connect_proxy_impl* self = this;
  connection_->direct.async_connect(socket, proxy_host_, proxy_port_, scheme,
                                    [self, weak, h](const boost::system::error_code& ec) {
                                      on_connect(self, weak, h, authorization_ptr(), ec);
                                    });
}

void http_connect_proxy_impl::post_complete(const handler_ptr& handler, const boost::system::error_code& ec) {
  boost::asio::post(handler->io, [handler, ec]() { handler->complete(ec); });
}

void http_connect_proxy_impl::release_connection(const boost::shared_ptr<connection>& c) {
  if (connection_ == c) connection_.reset();
}

void http_connect_proxy_impl::record_target(const connection_handler& handler) {
  proxy_host_ = handler.host;
  proxy_port_ = handler.port;
  target_host_ = handler.target_host;
  target_port_ = handler.target_port;
  target_scheme_ = handler.target_scheme;
}

boost::shared_ptr<http_connect_proxy_impl::connection> http_connect_proxy_impl::continue_step(
    http_connect_proxy_impl* self, const boost::weak_ptr<connection>& weak, const handler_ptr& handler,
    const boost::system::error_code& ec) {
  auto c = weak.lock();
  if (!c) {
    post_complete(handler, boost::asio::error::operation_aborted);
    return nullptr;
  }
  if (ec) {
    self->release_connection(c);
    post_complete(handler, ec);
    return nullptr;
  }
  return c;
}

void http_connect_proxy_impl::on_connect(http_connect_proxy_impl* self, boost::weak_ptr<connection> weak,
                                         handler_ptr handler, authorization_ptr authorization,
                                         const boost::system::error_code& ec) {
  // Lock before the alive check: only the proxy object owns the connection,
  // so a live connection under the lock proves `self` is alive too.
  boost::mutex::scoped_lock lock(tunnel_connections_mutex);
  auto c = continue_step(self, weak, handler, ec);
  if (!c) return;
  if (handler->target_scheme == "http") {
    self->record_target(*handler);
    post_complete(handler, ec);
    return;
  }
  const std::string target = handler->target_host + ":" + port_to_string(handler->target_port);
  std::multimap<std::string, std::string> headers;
  if (authorization)
    headers.emplace("Proxy-Authorization",
                    authorization->make_header(self->user_, self->password_, "CONNECT", target, std::string()));
  const http_message message("CONNECT", target, target, headers);
  auto socket = boost::make_shared<plain_http_socket>(*c->socket);
  socket->async_write_message(message, [self, weak, handler, socket, authorization](const boost::system::error_code& e) {
    on_request_written(self, weak, handler, socket, authorization, e);
  });
}

void http_connect_proxy_impl::on_request_written(http_connect_proxy_impl* self, boost::weak_ptr<connection> weak,
                                                 handler_ptr handler, socket_ptr socket,
                                                 authorization_ptr authorization,
                                                 const boost::system::error_code& ec) {
  boost::mutex::scoped_lock lock(tunnel_connections_mutex);
  auto c = continue_step(self, weak, handler, ec);
  if (!c) return;
  auto headers = boost::make_shared<response_headers>();
  socket->async_read_head(*headers, [self, weak, handler, socket, headers, authorization](
                                        const boost::system::error_code& e, long status) {
    on_response_head(self, weak, handler, socket, headers, authorization, e, status);
  });
}

void http_connect_proxy_impl::on_response_head(http_connect_proxy_impl* self, boost::weak_ptr<connection> weak,
                                               handler_ptr handler, socket_ptr socket,
                                               boost::shared_ptr<response_headers> headers,
                                               authorization_ptr authorization,
                                               const boost::system::error_code& ec, long status) {
  boost::mutex::scoped_lock lock(tunnel_connections_mutex);
  auto c = weak.lock();
  if (!c) {
    post_complete(handler, boost::asio::error::operation_aborted);
    return;
  }
  bool release = true;
  if (ec) {
    post_complete(handler, ec);
  } else if (status == 407 && self->use_authentication_ && !authorization) {
    auto challenge = boost::make_shared<http_authenticate>(find_response_header(*headers, "Proxy-Authenticate"));
    if (!challenge->valid()) {
      post_complete(handler, boost::asio::error::not_connected);
    } else if (self->connection_ != c) {
      post_complete(handler, boost::asio::error::not_connected);
    } else {
      auto next = boost::make_shared<http_authorization>();
      next->set_challenge(challenge);
      boost::system::error_code ignored;
      c->socket->close(ignored);
      c->direct.async_connect(*c->socket, handler->host, handler->port, handler->target_scheme,
                              [self, weak, handler, next](const boost::system::error_code& e) {
                                on_connect(self, weak, handler, next, e);
                              });
      release = false;
    }
  } else if (status == 200) {
    self->record_target(*handler);
    post_complete(handler, ec);
  } else {
    post_complete(handler, boost::asio::error::not_connected);
  }
  if (release) self->release_connection(c);
}

std::string find_response_header(const http_connect_proxy_impl::response_headers& headers,
                                 const std::string& name) {
  for (const auto& h : headers)
    if (h.first == name) return h.second;
  return std::string();
}

}  // namespace sarvel::core::http
