#pragma once
// How a socket reaches its server: directly, through a plain HTTP proxy or
// through a CONNECT tunnel. Kinds are values; the socket keeps its own copy,
// which connects it and later says whether it can carry another request.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::http {

typedef boost::function<void(const boost::system::error_code&)> connect_function;

// The name lookup of direct connections (the system's); a test puts one in its
// place that does not return, as a name server that never answers.
typedef boost::function<boost::asio::ip::tcp::resolver::results_type(
    const std::string& host, const std::string& service, boost::system::error_code& error)>
    host_lookup_function;
// An empty function puts the system's lookup back.
void set_host_lookup(host_lookup_function lookup);

// The host is an IPv4 or IPv6 address as written, not a name: while no test
// lookup is set, a direct connection goes to it without any lookup.
bool literal_host_address(const std::string& host, boost::asio::ip::address& address);

// Connects a TCP socket to a host: IPv4 addresses first, each tried in turn.
// The handler is always posted to the socket's I/O service, exactly once.
class http_direct_impl {
public:
  struct socket_reference {
    explicit socket_reference(boost::asio::ip::tcp::socket* s) : socket(s) {}
    boost::asio::ip::tcp::socket* socket;
  };

  // IPv4 before IPv6; same family equivalent, so a multiset keeps the
  // resolver's order within each family.
  struct endpoint_compare {
    bool operator()(const boost::asio::ip::tcp::endpoint& a, const boost::asio::ip::tcp::endpoint& b) const {
      return a.address().is_v4() && b.address().is_v6();
    }
  };
  typedef std::multiset<boost::asio::ip::tcp::endpoint, endpoint_compare> endpoint_set;

  class connection_handler {
  public:
    connection_handler(boost::asio::io_context& io, const std::string& host, std::uint16_t port,
                       connect_function handler)
        : io(io), host(host), port(port), handler_(std::move(handler)) {}
    virtual ~connection_handler() = default;
    virtual void complete(const boost::system::error_code& ec) { handler_(ec); }

    boost::asio::io_context& io;
    std::string host;
    std::uint16_t port;

  private:
    connect_function handler_;
  };

  http_direct_impl() = default;
  http_direct_impl(const http_direct_impl& other);
  http_direct_impl& operator=(const http_direct_impl&) = delete;
  ~http_direct_impl();

  void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                     const std::string& scheme, connect_function handler);

  bool is_connected_to(const std::string& host, std::uint16_t port) const;

private:
  typedef boost::asio::ip::tcp::resolver resolver;
  struct host_lookup;

  static void on_resolved(http_direct_impl* self, boost::weak_ptr<host_lookup> weak_lookup,
                          boost::weak_ptr<socket_reference> weak_socket,
                          boost::shared_ptr<connection_handler> handler, const boost::system::error_code& ec,
                          const resolver::results_type& results);
  static void on_connected(http_direct_impl* self, boost::weak_ptr<socket_reference> weak_socket,
                           boost::shared_ptr<connection_handler> handler,
                           boost::shared_ptr<endpoint_set> endpoints, const boost::system::error_code& ec);
  void connect_next(const boost::shared_ptr<socket_reference>& socket,
                    const boost::shared_ptr<connection_handler>& handler,
                    const boost::shared_ptr<endpoint_set>& endpoints);
  static void post_complete(const boost::shared_ptr<connection_handler>& handler,
                            const boost::system::error_code& ec);

  boost::shared_ptr<host_lookup> lookup_;
  boost::shared_ptr<socket_reference> socket_;
  std::string connected_host_;
  std::uint16_t connected_port_ = 0;
};

// The plain proxy: connects to the proxy; the request then goes over it as
// on a direct connection.
class http_proxy_impl {
public:
  struct connection {
    explicit connection(boost::asio::ip::tcp::socket* s) : socket(s) {}
    boost::asio::ip::tcp::socket* socket;
    http_direct_impl direct;
  };

  http_proxy_impl(const std::string& host, std::uint16_t port) : proxy_host_(host), proxy_port_(port) {}
  http_proxy_impl(const http_proxy_impl& other);
  http_proxy_impl& operator=(const http_proxy_impl&) = delete;
  ~http_proxy_impl();

  void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                     const std::string& scheme, connect_function handler);

  bool equals(const http_proxy_impl& other) const {
    return proxy_host_ == other.proxy_host_ && proxy_port_ == other.proxy_port_;
  }
  bool matches(const std::string&, std::uint16_t, const std::string&) const { return true; }

  const std::string& proxy_host() const { return proxy_host_; }
  std::uint16_t proxy_port() const { return proxy_port_; }

private:
  static void on_connected(http_proxy_impl* self, boost::weak_ptr<connection> weak_connection,
                           boost::shared_ptr<http_direct_impl::connection_handler> handler,
                           const boost::system::error_code& ec);

  boost::shared_ptr<connection> connection_;
  std::string proxy_host_;
  std::uint16_t proxy_port_ = 0;
  std::string user_;
  std::string password_;
  bool use_credentials_ = false;
};

// Kind values over the connectors.
template <class Impl>
class basic_http_connection {
public:
  basic_http_connection() = default;
  bool equals(const basic_http_connection&) const { return true; }
  bool matches(const std::string& host, std::uint16_t port, const std::string&) const {
    return impl_.is_connected_to(host, port);
  }
  void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                     const std::string& scheme, connect_function handler) {
    impl_.async_connect(socket, host, port, scheme, std::move(handler));
  }
  Impl& impl() { return impl_; }

private:
  Impl impl_;
};

template <class Impl>
class basic_http_proxy {
public:
  explicit basic_http_proxy(const Impl& impl) : impl_(impl) {}
  bool equals(const basic_http_proxy& other) const { return impl_.equals(other.impl_); }
  bool matches(const std::string& host, std::uint16_t port, const std::string& scheme) const {
    return impl_.matches(host, port, scheme);
  }
  void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                     const std::string& scheme, connect_function handler) {
    impl_.async_connect(socket, host, port, scheme, std::move(handler));
  }
  Impl& impl() { return impl_; }

private:
  Impl impl_;
};

typedef basic_http_connection<http_direct_impl> http_direct_connection;
typedef basic_http_proxy<http_proxy_impl> http_plain_proxy;

// The polymorphic holder of one kind value; copying clones it.
class http_connection_impl {
public:
  class connection_base {
  public:
    explicit connection_base(const void* tag) : connection_kind_tag(tag) {}
    virtual ~connection_base() = default;
    virtual connection_base* clone() const = 0;
    virtual bool equals(const connection_base& other) const = 0;
    virtual bool matches(const std::string& host, std::uint16_t port, const std::string& scheme) const = 0;
    virtual void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host,
                               std::uint16_t port, const std::string& scheme,
                               const boost::shared_ptr<connect_function>& handler) = 0;

    const void* const connection_kind_tag;
  };

  template <class Kind>
  class connection_type : public connection_base {
  public:
    explicit connection_type(const Kind& kind) : connection_base(&tag), kind_(kind) {}
    connection_base* clone() const override { return new connection_type(kind_); }
    bool equals(const connection_base& other) const override {
      return other.connection_kind_tag == &tag && kind_.equals(static_cast<const connection_type&>(other).kind_);
    }
    bool matches(const std::string& host, std::uint16_t port, const std::string& scheme) const override {
      return kind_.matches(host, port, scheme);
    }
    void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                       const std::string& scheme, const boost::shared_ptr<connect_function>& handler) override {
      kind_.async_connect(socket, host, port, scheme,
                          [handler](const boost::system::error_code& ec) { (*handler)(ec); });
    }
    Kind& kind() { return kind_; }

    static const char tag;

  private:
    Kind kind_;
  };

  // A direct connection.
  http_connection_impl();
  template <class Kind>
  explicit http_connection_impl(const Kind& kind) : object_(new connection_type<Kind>(kind)) {}
  http_connection_impl(const http_connection_impl& other) : object_(other.object_->clone()) {}
  http_connection_impl& operator=(const http_connection_impl& other) {
    if (this != &other) object_.reset(other.object_->clone());
    return *this;
  }

  bool equals(const http_connection_impl& other) const { return object_->equals(*other.object_); }
  bool matches(const std::string& host, std::uint16_t port, const std::string& scheme) const {
    return object_->matches(host, port, scheme);
  }
  void async_connect(boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port,
                     const std::string& scheme, connect_function handler) {
    object_->async_connect(socket, host, port, scheme, boost::make_shared<connect_function>(std::move(handler)));
  }

  connection_base& object() { return *object_; }
  const connection_base& object() const { return *object_; }
  const void* kind_tag() const { return object_->connection_kind_tag; }

private:
  std::unique_ptr<connection_base> object_;
};

template <class Kind>
const char http_connection_impl::connection_type<Kind>::tag = 0;

typedef http_connection_impl http_connection;

// The kind a proxy setting calls for: "http" a plain proxy; "connect" or
// "https" (any case) a tunnel, with credentials when a user and a password
// are both given; anything else direct.
http_connection make_http_connection(const std::string& proxy_scheme, const std::string& proxy_host,
                                     std::uint16_t proxy_port, const std::string& user,
                                     const std::string& password);

}  // namespace sarvel::core::http
