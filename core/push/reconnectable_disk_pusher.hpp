#pragma once
// The push client the facade holds: keeps one connection alive, waiting a
// random number of seconds before each new attempt, and passes what the
// connection reports on to its consumer.
#include "core/push/disk_pusher.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::websock {

class reconnectable_disk_pusher_impl : public disk_pusher,
                                       public subscription_handler,
                                       public boost::enable_shared_from_this<reconnectable_disk_pusher_impl> {
public:
  reconnectable_disk_pusher_impl(boost::asio::io_service& io, const std::string& token,
                                 const boost::shared_ptr<subscription_handler>& handler, const std::string& uid,
                                 const std::string& session, const disk_pusher_impl::verify_function& verify,
                                 std::int32_t min_delay, std::int32_t max_delay);
  ~reconnectable_disk_pusher_impl() override;

  // Final: later reports schedule nothing and connect does nothing.
  void stop() override;
  void set_max_reconnect_delay(int seconds) override;
  void set_proxy(const proxy_settings& settings);
  // Before the first connect; empty: push_base_endpoint().
  void set_endpoint(const std::string& value);
  void connect();

  void on_connected() override;
  void on_disconnected(disconnect_reason reason, int close_code) override;
  void on_push(const boost::shared_ptr<event::push>& push) override;
  void on_text(const std::string& text) override;
  void on_ping(int) override {}

  std::int32_t min_reconnect_delay() const { return min_delay; }
  std::int32_t max_reconnect_delay() const { return max_delay; }
  // The bound of the next wait and the last wait drawn, in whole seconds (-1 before the first).
  std::int32_t current_bound() const;
  std::int32_t last_delay() const;

private:
  void schedule_reconnect();
  void on_reconnect_timer(const boost::system::error_code& error,
                          const boost::weak_ptr<boost::asio::deadline_timer>& armed);
  // A connection is never destroyed on its own thread.
  void release(boost::shared_ptr<disk_pusher_impl> connection);

  mutable boost::recursive_mutex mutex;
  boost::asio::io_service& io_service;
  std::string token;
  disk_pusher_impl::verify_function verify_callback;
  boost::weak_ptr<subscription_handler> handler;
  std::string uid;
  std::string session;
  boost::shared_ptr<disk_pusher_impl> current;
  boost::shared_ptr<boost::asio::deadline_timer> reconnect_timer;
  boost::posix_time::ptime connected_at;
  std::int32_t min_delay = 60;
  std::int32_t max_delay = 60;
  bool long_delay = false;
  boost::random::mt19937 random_engine;
  boost::optional<proxy_settings> proxy;
  bool stopped = false;
  std::string endpoint;
  std::int32_t last_drawn = -1;
};

// Raises the minimum to 60 and the maximum to the minimum; makes the first attempt at once.
boost::shared_ptr<disk_pusher> make_reconnectable_disk_pusher(
    boost::asio::io_service& io, const std::string& token, const boost::shared_ptr<subscription_handler>& handler,
    const std::string& uid, const std::string& session, const disk_pusher_impl::verify_function& verify,
    std::int32_t min_delay, std::int32_t max_delay, const boost::optional<proxy_settings>& proxy,
    const std::string& endpoint = std::string());

}  // namespace sarvel::websock
