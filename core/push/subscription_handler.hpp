#pragma once
// The interfaces of the push channel: its consumers, the client the facade
// holds, and the proxy a connection goes through.
#include "core/push/push_event.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::websock {

class subscription_handler {
public:
  enum disconnect_reason : std::int32_t {
    client_unsubscribed = 0,
    network_problem = 1,
    closed_by_server = 2,
    not_connected_in_time = 3,
    unknown_error = 4,
  };

  virtual ~subscription_handler() = default;
  // The first text arrived on the connection.
  virtual void on_connected() = 0;
  // The last nonzero close code the server sent, 0 when it sent none.
  virtual void on_disconnected(disconnect_reason reason, int close_code) = 0;
  virtual void on_push(const boost::shared_ptr<event::push>& push) = 0;
  // The raw payload of one service message, before it is parsed.
  virtual void on_text(const std::string& text) = 0;
  // The server's ping interval in seconds, -1 when the ping has none.
  virtual void on_ping(int interval) = 0;
};

// "unknown error" for every value from 4 up.
const char* disconnect_reason_name(int reason);

class disk_pusher {
public:
  virtual ~disk_pusher() = default;
  virtual void stop() = 0;
  virtual void set_max_reconnect_delay(int seconds) = 0;
};

struct proxy_settings {
  std::string url;
  // Empty: no proxy authorization.
  std::string user;
  std::string password;
  // 0: the library's default.
  std::int32_t timeout_ms = 0;
};

}  // namespace sarvel::websock
