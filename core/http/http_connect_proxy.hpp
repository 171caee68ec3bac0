#pragma once
// The tunnelling proxy: connects to the proxy, asks it with CONNECT for a
// tunnel to the target (answering one 407 with Basic credentials) and records
// which target the tunnel serves. Plain "http" requests need no tunnel.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include "core/http/http_authenticate.hpp"
#include "core/http/http_connection.hpp"
#include "core/http/http_socket.hpp"

namespace sarvel::core::http {

class http_connect_proxy_impl {
public:
  struct connection {
    explicit connection(boost::asio::ip::tcp::socket* s) : socket(s) {}
    boost::asio::ip::tcp::socket* socket;
    http_direct_impl direct;
  };

  class connection_handler : public http_direct_impl::connection_handler {
  public:
    connection_handler(boost::asio::io_context& io, const std::string& proxy_host, std::uint16_t proxy_port,
                       const std::string& target_host, std::uint16_t target_port, const std::string& scheme,
                       connect_function handler)
        : http_direct_impl::connection_handler(io, proxy_host, proxy_port, std::move(handler)),
          target_host(target_host), target_port(target_port), target_scheme(scheme) {}
    std::string target_host;
    std::uint16_t target_port;
    std::string target_scheme;
  };

  typedef std::list<std::pair<std::string, std::string>> response_headers;

  http_connect_proxy_impl() = default;
  http_connect_proxy_impl(const std::string& proxy_host, std::uint16_t proxy_port, bool use_authentication,
                          const std::string& user, const std::string& password);
  http_connect_proxy_impl(const http_connect_proxy_impl& other);
  http_connect_proxy_impl& operator=(const http_connect_proxy_impl&) = delete;
  ~http_connect_proxy_impl();

  void set_proxy(const std::string& proxy_host, std::uint16_t proxy_port, bool use_authentication,
                 const std::string& user, const std::string& password);

  void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                     const std::string& scheme, connect_function handler);

  bool same_proxy(const http_connect_proxy_impl& other) const {
    return proxy_host_ == other.proxy_host_ && proxy_port_ == other.proxy_port_;
  }
  bool serves_target(const std::string& host, std::uint16_t port, const std::string& scheme) const {
    return target_host_ == host && target_port_ == port && target_scheme_ == scheme;
  }
  // Names of the connection kind's operations.
  bool equals(const http_connect_proxy_impl& other) const { return same_proxy(other); }
  bool matches(const std::string& host, std::uint16_t port, const std::string& scheme) const {
    return serves_target(host, port, scheme);
  }

  const std::string& proxy_host() const { return proxy_host_; }
  std::uint16_t proxy_port() const { return proxy_port_; }

private:
  typedef boost::shared_ptr<connection_handler> handler_ptr;
  typedef boost::shared_ptr<plain_http_socket> socket_ptr;
  typedef boost::shared_ptr<http_authorization> authorization_ptr;

  static void on_connect(http_connect_proxy_impl* self, boost::weak_ptr<connection> weak,
                         handler_ptr handler, authorization_ptr authorization,
                         const boost::system::error_code& ec);
  static void on_request_written(http_connect_proxy_impl* self, boost::weak_ptr<connection> weak,
                                 handler_ptr handler, socket_ptr socket, authorization_ptr authorization,
                                 const boost::system::error_code& ec);
  static void on_response_head(http_connect_proxy_impl* self, boost::weak_ptr<connection> weak,
                               handler_ptr handler, socket_ptr socket,
                               boost::shared_ptr<response_headers> headers, authorization_ptr authorization,
                               const boost::system::error_code& ec, long status);
  // With the tunnel lock held: the live connection of a step that may go on,
  // or null after the step's ending has been posted.
  static boost::shared_ptr<connection> continue_step(http_connect_proxy_impl* self,
                                                     const boost::weak_ptr<connection>& weak,
                                                     const handler_ptr& handler,
                                                     const boost::system::error_code& ec);
  void release_connection(const boost::shared_ptr<connection>& c);
  void record_target(const connection_handler& handler);
  static void post_complete(const handler_ptr& handler, const boost::system::error_code& ec);

  boost::shared_ptr<connection> connection_;
  std::string proxy_host_;
  std::uint16_t proxy_port_ = 0;
  std::string user_;
  std::string password_;
  bool use_authentication_ = false;
  std::string target_host_;
  std::uint16_t target_port_ = 0;
  std::string target_scheme_;
};

// First pair with exactly this name (case-sensitive), else "".
std::string find_response_header(const http_connect_proxy_impl::response_headers& headers,
                                 const std::string& name);

typedef basic_http_proxy<http_connect_proxy_impl> http_tunnel_proxy;

}  // namespace sarvel::core::http
