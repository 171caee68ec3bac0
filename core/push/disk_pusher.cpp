#include "core/push/disk_pusher.hpp"

#include "core/push/push_dispatcher.hpp"
#include "core/util/build_values.hpp"
#include "core/util/url_escape.hpp"

#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <openssl/ssl.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <atomic>
#include <cmath>
#include <mutex>

namespace sarvel::websock {

namespace {

typedef websocketpp::client<websocketpp::config::asio_tls_client> ws_client;
typedef websocketpp::lib::shared_ptr<boost::asio::ssl::context> tls_context_ptr;

// Silence after a text ends the connection; a ping's interval replaces it.
constexpr double watchdog_seconds = 120;

struct push_test_seams {
  std::mutex mutex;
  double scale = 1.0;
  boost::optional<std::uint32_t> seed;
};

push_test_seams& seams() {
  static push_test_seams value;
  return value;
}

// A one-shot signal that `start` waits for.
struct start_signal {
  boost::mutex mutex;
  boost::condition_variable done;
  bool set = false;
};

}  // namespace

std::string push_base_endpoint() {
  return "https://" + sarvel::util::build_values::push_host() + ":443/v2/subscribe/websocket";
}

std::string push_services() {
  const std::string pub = "app_.pub." + sarvel::util::build_values::oauth_client_id();
  return "disk-json,disk-notifier:desktop,datasync:app_.ext.notifier_notifications_disk,"
         "datasync:app_.ext.sarvel_common,datasync:app__sarvel_config_db_v1,datasync-broadcast:" +
         pub + "_test_sarvel_config_db_v1+" + pub + "__sarvel_config_db_v1+" + pub + "_staff_sarvel_config_db_v1";
}

void set_push_time_scale_for_test(double scale) {
  std::lock_guard<std::mutex> lock(seams().mutex);
  seams().scale = scale > 0 ? scale : 1.0;
}

double push_time_scale() {
  std::lock_guard<std::mutex> lock(seams().mutex);
  return seams().scale;
}

void set_push_seed_for_test(boost::optional<std::uint32_t> seed) {
  std::lock_guard<std::mutex> lock(seams().mutex);
  seams().seed = seed;
}

boost::optional<std::uint32_t> push_seed_for_test() {
  std::lock_guard<std::mutex> lock(seams().mutex);
  return seams().seed;
}

const char* disconnect_reason_name(int reason) {
  switch (reason) {
    case 0: return "client unsubscribed";
    case 1: return "network problem";
    case 2: return "closed by server";
    case 3: return "not connected in time";
    default: return "unknown error";
  }
}

struct disk_pusher_impl::websocket {
  ws_client endpoint;
  websocketpp::connection_hdl hdl;
};

disk_pusher_impl::disk_pusher_impl(const std::string& token_value, const boost::shared_ptr<subscription_handler>& h,
                                   const std::string& uid_value, const std::string& session_value,
                                   const verify_function& verify)
    : token(token_value), verify_callback(verify), handler(h), uid(uid_value), session(session_value) {}

disk_pusher_impl::~disk_pusher_impl() {
  stop();
  // The owner makes sure this never runs on the connection thread.
  if (thread.joinable()) {
    if (on_own_thread())
      thread.detach();
    else
      thread.join();
  }
}

bool disk_pusher_impl::on_own_thread() const { return thread.get_id() == boost::this_thread::get_id(); }

void disk_pusher_impl::set_proxy(const proxy_settings& settings) { proxy = settings; }

std::string disk_pusher_impl::subscription_url(const std::string& endpoint, const std::string& token,
                                               const std::string& uid, const std::string& session) {
  using sarvel::core::detail::url_escape_path;
  // The uid goes through the same escaping: numeric ids are unchanged by it,
  // anything else cannot add parameters to the query.
  return (endpoint.empty() ? push_base_endpoint() : endpoint) + "?oauth_token=" + url_escape_path(token) + "&client=disk_desktop_win" +
         "&uid=" + url_escape_path(uid) + "&session=" + url_escape_path(session) +
         "&service=" + url_escape_path(push_services());
}

void disk_pusher_impl::start() {
  const auto signal = boost::make_shared<start_signal>();
  const auto started = boost::make_shared<std::function<void()>>([signal] {
    boost::mutex::scoped_lock lock(signal->mutex);
    signal->set = true;
    signal->done.notify_all();
  });
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (client || stopping) return;
    if (!verify_callback) {
      // Without the pins nothing is connected; the attempt counts as failed.
      outcome_reported = true;
      stopping = true;
      report(network_problem);
      return;
    }
    close_code = 0;
    dispatcher = boost::make_shared<push_dispatcher_impl>(static_cast<subscription_handler*>(this));
    client = std::make_shared<websocket>();
    ws_client& c = client->endpoint;
    // The token travels in the URL: none of the library's logging may run.
    c.clear_access_channels(websocketpp::log::alevel::all);
    c.clear_error_channels(websocketpp::log::elevel::all);
    c.init_asio();
    const auto verify = verify_callback;
    c.set_tls_init_handler([verify](websocketpp::connection_hdl) -> tls_context_ptr {
      try {
        auto context = websocketpp::lib::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
        context->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                             boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::single_dh_use);
        if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) return tls_context_ptr();
        context->set_verify_mode(boost::asio::ssl::verify_peer);
        context->set_verify_callback(verify);
        return context;
      } catch (const std::exception&) {
        // A half-built context is never used: the attempt fails instead.
        return tls_context_ptr();
      }
    });
    c.set_open_handler([this](websocketpp::connection_hdl) { on_open(); });
    c.set_message_handler([this](websocketpp::connection_hdl, ws_client::message_ptr message) {
      on_message(message->get_payload(), message->get_opcode() == websocketpp::frame::opcode::text);
    });
    c.set_fail_handler([this](websocketpp::connection_hdl hdl) {
      boost::recursive_mutex::scoped_lock lock(mutex);
      if (client) client->hdl = hdl;
      on_fail();
    });
    c.set_close_handler([this](websocketpp::connection_hdl hdl) {
      boost::recursive_mutex::scoped_lock lock(mutex);
      if (client) client->hdl = hdl;
      on_close();
    });
    thread = boost::thread([this, t = token, u = uid, s = session, started] { run(t, u, s, started); });
  }
  boost::mutex::scoped_lock lock(signal->mutex);
  while (!signal->set) signal->done.wait(lock);
}

void disk_pusher_impl::run(const std::string& token_value, const std::string& uid_value,
                           const std::string& session_value, const boost::shared_ptr<std::function<void()>>& started) {
  struct exit_step {
    disk_pusher_impl* self;
    boost::shared_ptr<std::function<void()>> started;
    ~exit_step() { self->finish_run(started); }
  } at_exit{this, started};
  try {
    std::shared_ptr<websocket> ws;
    {
      boost::recursive_mutex::scoped_lock lock(mutex);
      ws = client;
      if (!ws || stopping) return;
      websocketpp::lib::error_code error;
      const auto connection =
          ws->endpoint.get_connection(subscription_url(endpoint, token_value, uid_value, session_value), error);
      if (error || !connection) return;
      if (proxy) {
        connection->set_proxy(proxy->url);
        if (!proxy->user.empty()) connection->set_proxy_basic_auth(proxy->user, proxy->password);
        if (proxy->timeout_ms != 0) connection->set_proxy_timeout(static_cast<long>(proxy->timeout_ms));
      }
      ws->hdl = connection->get_handle();
      awaiting_first_text = true;
      ws->endpoint.connect(connection);
    }
    {
      boost::recursive_mutex::scoped_lock lock(mutex);
      if (*started) {
        (*started)();
        *started = nullptr;
      }
    }
    ws->endpoint.run();
  } catch (...) {
    // Whatever the library throws ends this attempt; the exit step reports it.
  }
}

void disk_pusher_impl::finish_run(const boost::shared_ptr<std::function<void()>>& started) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (*started) {
    (*started)();
    *started = nullptr;
  }
  if (!outcome_reported) {
    outcome_reported = true;
    report(unknown_error);
  }
}

void disk_pusher_impl::on_open() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // A connection that opens and then stays silent must end too.
  if (!stopping) arm_watchdog(watchdog_seconds);
}

void disk_pusher_impl::on_message(const std::string& payload, bool is_text) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (stopping) return;
  if (awaiting_first_text) on_subscribed();
  arm_watchdog(watchdog_seconds);
  if (!is_text) return;
  try {
    dispatcher->dispatch(payload);
  } catch (const std::exception&) {
    // One text the service should not have sent: drop it, keep the channel.
  }
}

void disk_pusher_impl::on_subscribed() {
  outcome_reported = true;
  awaiting_first_text = false;
  if (const auto h = handler.lock()) h->on_connected();
}

void disk_pusher_impl::on_fail() {
  outcome_reported = true;
  watchdog.reset();
  remote_close_code();
  report(network_problem);
}

void disk_pusher_impl::on_close() {
  watchdog.reset();
  remote_close_code();
  outcome_reported = outcome_reported || !awaiting_first_text;
  report(stopping ? client_unsubscribed : closed_by_server);
}

int disk_pusher_impl::remote_close_code() {
  if (client && !client->hdl.expired()) {
    try {
      const auto connection = client->endpoint.get_con_from_hdl(client->hdl);
      const int code = connection->get_remote_close_code();
      // 1005, 1006 and 1015 are what the library sets when no close frame came:
      // they never travel in one.
      if (code != 0 && code != 1005 && code != 1006 && code != 1015) close_code = code;
    } catch (const std::exception&) {
    }
  }
  return close_code;
}

void disk_pusher_impl::report(disconnect_reason reason) {
  if (const auto h = handler.lock()) h->on_disconnected(reason, close_code);
}

void disk_pusher_impl::arm_watchdog(double seconds) {
  if (!client) return;
  const double scaled = seconds * push_time_scale();
  const auto deadline = boost::asio::deadline_timer::traits_type::now() +
                        boost::posix_time::milliseconds(static_cast<std::int64_t>(std::llround(scaled * 1000)));
  watchdog_deadline = deadline;
  // Every text moves the deadline: a timer armed to fire no later looks at
  // it again when it fires, so a busy channel costs a clock read a text, not
  // a timer set and cancelled.
  if (watchdog && watchdog->expires_at() <= deadline) return;
  watchdog = boost::make_shared<boost::asio::deadline_timer>(client->endpoint.get_io_service());
  watchdog->expires_at(deadline);
  wait_watchdog();
}

void disk_pusher_impl::wait_watchdog() {
  const boost::weak_ptr<boost::asio::deadline_timer> armed = watchdog;
  watchdog->async_wait([this, armed](const boost::system::error_code& error) { on_watchdog(error, armed); });
}

void disk_pusher_impl::on_watchdog(const boost::system::error_code& error,
                                   const boost::weak_ptr<boost::asio::deadline_timer>& armed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto timer = armed.lock();
  if (error || !timer || timer != watchdog) return;
  if (boost::asio::deadline_timer::traits_type::now() < watchdog_deadline) {
    timer->expires_at(watchdog_deadline);
    wait_watchdog();
    return;
  }
  stop();
  outcome_reported = true;
  report(not_connected_in_time);
}

void disk_pusher_impl::stop() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  stopping = true;
  if (!client) return;
  watchdog.reset();
  client->endpoint.stop();
}

void disk_pusher_impl::on_push(const boost::shared_ptr<event::push>& push) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto h = handler.lock()) h->on_push(push);
}

void disk_pusher_impl::on_text(const std::string& text) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto h = handler.lock()) h->on_text(text);
}

void disk_pusher_impl::on_ping(int interval) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // A ping without a usable interval keeps the watchdog its text armed.
  if (interval > 0) arm_watchdog(2.0 * interval);
}

}  // namespace sarvel::websock
