#pragma once
// One subscription to the push service: a secure WebSocket on a thread of its
// own that hands every text to its dispatcher, watches for silence and
// reports how it ended. It never reconnects; the reconnecting client makes a
// new one for every attempt.
#include "core/push/subscription_handler.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sarvel::websock {

// "https://<push host>:443/v2/subscribe/websocket".
std::string push_base_endpoint();
// The services of the subscription, comma-separated.
std::string push_services();

// Test seams: a factor on every wait of the channel (watchdog and reconnect
// delays) and the seed of the next client's delays.
void set_push_time_scale_for_test(double scale);
double push_time_scale();
void set_push_seed_for_test(boost::optional<std::uint32_t> seed);
boost::optional<std::uint32_t> push_seed_for_test();

class disk_pusher_impl : public disk_pusher, public subscription_handler {
public:
  typedef std::function<bool(bool, boost::asio::ssl::verify_context&)> verify_function;

  disk_pusher_impl(const std::string& token, const boost::shared_ptr<subscription_handler>& handler,
                   const std::string& uid, const std::string& session, const verify_function& verify);
  ~disk_pusher_impl() override;
  disk_pusher_impl(const disk_pusher_impl&) = delete;
  disk_pusher_impl& operator=(const disk_pusher_impl&) = delete;

  // Only before start, on the owner's thread.
  void set_proxy(const proxy_settings& settings);
  // Where tests have the service; empty: push_base_endpoint().
  void set_endpoint(const std::string& value) { endpoint = value; }
  // Returns once the connection thread has issued the connect (or ended).
  void start();
  // Final: no close frame, no report; the thread leaves its loop.
  void stop() override;
  void set_max_reconnect_delay(int) override {}
  // Whether the caller runs on this connection's own thread, where it must never be destroyed.
  bool on_own_thread() const;

  // The subscription URL for these values, as the connection sends it.
  static std::string subscription_url(const std::string& endpoint, const std::string& token, const std::string& uid,
                                      const std::string& session);

  // The dispatcher's reports.
  void on_connected() override {}
  void on_disconnected(disconnect_reason, int) override {}
  void on_push(const boost::shared_ptr<event::push>& push) override;
  void on_text(const std::string& text) override;
  void on_ping(int interval) override;

  struct websocket;

private:
  void run(const std::string& token, const std::string& uid, const std::string& session,
           const boost::shared_ptr<std::function<void()>>& started);
  void finish_run(const boost::shared_ptr<std::function<void()>>& started);
  void on_open();
  void on_message(const std::string& payload, bool is_text);
  void on_fail();
  void on_close();
  void on_subscribed();
  int remote_close_code();
  void arm_watchdog(double seconds);
  void wait_watchdog();
  void on_watchdog(const boost::system::error_code& error, const boost::weak_ptr<boost::asio::deadline_timer>& armed);
  void report(disconnect_reason reason);

  mutable boost::recursive_mutex mutex;
  std::string token;
  verify_function verify_callback;
  boost::thread thread;
  boost::shared_ptr<event::push_dispatcher> dispatcher;
  boost::weak_ptr<subscription_handler> handler;
  std::string uid;
  std::string session;
  std::shared_ptr<websocket> client;
  boost::shared_ptr<boost::asio::deadline_timer> watchdog;
  // The silence ends the connection at this time; the timer may be set earlier.
  boost::posix_time::ptime watchdog_deadline;
  bool outcome_reported = false;
  bool awaiting_first_text = false;
  bool stopping = false;
  std::int32_t close_code = 0;
  boost::optional<proxy_settings> proxy;
  std::string endpoint;
};

}  // namespace sarvel::websock
