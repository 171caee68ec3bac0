#pragma once
// The push channel's client: one subscription for the account, reconnected
// after a pause that grows from the shortest to the longest delay. Least
// shape: it keeps what it is given and connects nowhere yet.
#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::http {
class http_connection_impl;
}

namespace sarvel::websock {

class push_dispatcher_impl;

struct push_proxy_settings {
  std::string host;
  std::string user;
  std::string password;
  std::int32_t timeout_ms = 0;
};

class disk_pusher {
public:
  virtual ~disk_pusher() = default;
  virtual void stop() = 0;
};

class reconnectable_disk_pusher : public disk_pusher {
public:
  reconnectable_disk_pusher(boost::asio::io_service& io, const std::string& token,
                            const boost::shared_ptr<push_dispatcher_impl>& dispatcher, const std::string& uid,
                            const std::string& session_id,
                            const boost::shared_ptr<sarvel::core::http::http_connection_impl>& connection_factory,
                            std::int32_t shortest_delay_s, std::int32_t longest_delay_s,
                            const push_proxy_settings& proxy);
  void stop() override;

  bool stopped() const { return stopped_; }
  const std::string& uid() const { return uid_; }
  const std::string& session_id() const { return session_id_; }
  bool holds_token(const std::string& token) const { return token_ == token; }
  std::int32_t shortest_delay() const { return shortest_delay_; }
  std::int32_t longest_delay() const { return longest_delay_; }
  const push_proxy_settings& proxy() const { return proxy_; }
  boost::shared_ptr<push_dispatcher_impl> dispatcher() const { return dispatcher_; }
  boost::shared_ptr<sarvel::core::http::http_connection_impl> connection_factory() const { return connection_factory_; }

private:
  boost::asio::io_service& io_;
  std::string token_;
  boost::shared_ptr<push_dispatcher_impl> dispatcher_;
  std::string uid_;
  std::string session_id_;
  boost::shared_ptr<sarvel::core::http::http_connection_impl> connection_factory_;
  std::int32_t shortest_delay_ = 0;
  std::int32_t longest_delay_ = 0;
  push_proxy_settings proxy_;
  bool stopped_ = false;
};

boost::shared_ptr<disk_pusher> make_reconnectable_disk_pusher(
    boost::asio::io_service& io, const std::string& token, const boost::shared_ptr<push_dispatcher_impl>& dispatcher,
    const std::string& uid, const std::string& session_id,
    const boost::shared_ptr<sarvel::core::http::http_connection_impl>& connection_factory,
    std::int32_t shortest_delay_s, std::int32_t longest_delay_s, const push_proxy_settings& proxy);

}  // namespace sarvel::websock
