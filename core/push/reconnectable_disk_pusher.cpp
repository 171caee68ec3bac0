/*
 * Runs the cycle of connecting, losing the connection, waiting and connecting again. connect
 * builds a disk_pusher_impl with this object as its handler; the connection reports back through
 * the on_ methods, and on_disconnected arms a timer whose handler calls connect once more. An
 * early loss raises the bound of the wait, the next confirmed connection lowers it. A recursive
 * mutex covers the state that the connection's thread, the io_service and the owner share. Reports
 * drop their own lock before calling the consumer, and an old connection is released outside it.
 */
#include "core/push/reconnectable_disk_pusher.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <chrono>
#include <cmath>
#include <random>

namespace sarvel::websock {

namespace {

// A connection that lived less than this earns the long bound.
constexpr long short_lived_seconds = 1680;
constexpr std::int32_t shortest_wait = 5;

// Each installation draws its own delays, so that after an outage of the
// service the clients do not all come back on the same seconds.
std::uint32_t first_seed() {
  if (const auto seed = push_seed_for_test()) return *seed;
  std::random_device device;
  const auto ticks = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  // std::random_device may be deterministic on some platforms, so both halves of the clock's 64
  // bits are mixed in as well.
  std::seed_seq sequence{device(), device(), static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
  std::uint32_t seed = 0;
  sequence.generate(&seed, &seed + 1);
  return seed;
}

boost::posix_time::ptime local_now() {
  const auto now = boost::posix_time::second_clock::local_time();
  return now;
}

}  // namespace

reconnectable_disk_pusher_impl::reconnectable_disk_pusher_impl(
    boost::asio::io_service& io, const std::string& token_value, const boost::shared_ptr<subscription_handler>& h,
    const std::string& uid_value, const std::string& session_value, const disk_pusher_impl::verify_function& verify,
    std::int32_t min_value, std::int32_t max_value)
    : io_service(io), token(token_value), verify_callback(verify), handler(h), uid(uid_value), session(session_value),
      min_delay(min_value), max_delay(max_value), random_engine(first_seed()) {}

reconnectable_disk_pusher_impl::~reconnectable_disk_pusher_impl() {
  reconnect_timer.reset();
  release(std::move(current));
}

// Takes the pointer by value, so callers move their member in and no longer refer to the
// connection while it is being stopped. Null, as after a second stop, is a no-op.
void reconnectable_disk_pusher_impl::release(boost::shared_ptr<disk_pusher_impl> connection) {
  if (!connection) return;
  if (connection->on_own_thread()) {
    // The last owner was a report's temporary on the connection thread.
    connection->stop();
    boost::asio::post(io_service, [connection] {});
    return;
  }
  connection->stop();
  connection.reset();
}

void reconnectable_disk_pusher_impl::stop() {
  boost::shared_ptr<disk_pusher_impl> connection;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    stopped = true;
    reconnect_timer.reset();
    connection = std::move(current);
  }
  release(std::move(connection));
}

void reconnectable_disk_pusher_impl::set_max_reconnect_delay(int seconds) {
  // A smaller value is ignored rather than clamped. A new one counts from the next draw; a wait
  // already armed keeps its length.
  if (seconds >= min_delay) max_delay = seconds;
}

void reconnectable_disk_pusher_impl::set_proxy(const proxy_settings& settings) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  proxy = settings;
}

void reconnectable_disk_pusher_impl::set_endpoint(const std::string& value) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  endpoint = value;
}

void reconnectable_disk_pusher_impl::connect() {
  boost::shared_ptr<disk_pusher_impl> previous;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (stopped) return;
    previous = std::move(current);
    try {
      current = boost::make_shared<disk_pusher_impl>(token, shared_from_this(), uid, session, verify_callback);
      if (proxy) current->set_proxy(*proxy);
      current->set_endpoint(endpoint);
      // start may report a failure before it returns. The mutex is recursive, so on_disconnected
      // can take it again on this thread and schedule the next attempt.
      current->start();
    } catch (...) {
      schedule_reconnect();
    }
  }
  // Its thread may be waiting for our mutex in a last report.
  release(std::move(previous));
}

void reconnectable_disk_pusher_impl::schedule_reconnect() {
  if (stopped) return;
  reconnect_timer = boost::make_shared<boost::asio::deadline_timer>(io_service);
  const auto now = local_now();
  // A loss within 28 minutes of connecting raises the bound, say from 60 to 300, and it stays
  // raised through failed attempts until on_connected clears it. Before the first connection
  // connected_at is not a date, so the short bound applies.
  if (!long_delay && !connected_at.is_not_a_date_time() && (now - connected_at).total_seconds() < short_lived_seconds)
    long_delay = true;
  const std::int32_t bound = long_delay ? max_delay : min_delay;
  // Both ends are included, and the bound must be at least 5; the factory's floor of 60 sees to
  // that.
  boost::random::uniform_int_distribution<std::int32_t> draw(shortest_wait, bound);
  last_drawn = draw(random_engine);
  // A draw of 40 at a scale of 0.005 waits 200 ms, while last_delay still reports 40.
  const double scaled_ms = last_drawn * 1000.0 * push_time_scale();
  reconnect_timer->expires_from_now(boost::posix_time::milliseconds(static_cast<std::int64_t>(std::llround(scaled_ms))));
  const boost::weak_ptr<reconnectable_disk_pusher_impl> weak = shared_from_this();
  // Identifies this timer. A handler already queued when another report replaced its timer arrives
  // without an error, and on_reconnect_timer tells it apart by this pointer.
  const boost::weak_ptr<boost::asio::deadline_timer> armed = reconnect_timer;
  reconnect_timer->async_wait([weak, armed](const boost::system::error_code& error) {
    if (const auto self = weak.lock()) self->on_reconnect_timer(error, armed);
  });
}

void reconnectable_disk_pusher_impl::on_reconnect_timer(const boost::system::error_code& error,
                                                        const boost::weak_ptr<boost::asio::deadline_timer>& armed) {
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    const auto timer = armed.lock();
    if (error || !timer || timer != reconnect_timer) return;
    reconnect_timer.reset();
  }
  // Called after the lock is gone: the mutex is recursive, so an outer lock would still be held
  // while connect releases the old connection.
  connect();
}

std::int32_t reconnectable_disk_pusher_impl::current_bound() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return long_delay ? max_delay : min_delay;
}

std::int32_t reconnectable_disk_pusher_impl::last_delay() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return last_drawn;
}

void reconnectable_disk_pusher_impl::on_connected() {
  boost::shared_ptr<subscription_handler> h;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    connected_at = local_now();
    long_delay = false;
    h = handler.lock();
  }
  if (h) h->on_connected();
}

void reconnectable_disk_pusher_impl::on_disconnected(disconnect_reason reason, int close_code) {
  boost::shared_ptr<subscription_handler> h;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    // Armed before the consumer hears of the loss, so a consumer that calls stop from its report
    // cancels this wait too.
    if (reason != client_unsubscribed) schedule_reconnect();
    h = handler.lock();
  }
  if (h) h->on_disconnected(reason, close_code);
}

void reconnectable_disk_pusher_impl::on_push(const boost::shared_ptr<event::push>& push) {
  boost::shared_ptr<subscription_handler> h;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    h = handler.lock();
  }
  if (h) h->on_push(push);
}

void reconnectable_disk_pusher_impl::on_text(const std::string& text) {
  boost::shared_ptr<subscription_handler> h;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    h = handler.lock();
  }
  if (h) h->on_text(text);
}

boost::shared_ptr<disk_pusher> make_reconnectable_disk_pusher(
    boost::asio::io_service& io, const std::string& token, const boost::shared_ptr<subscription_handler>& handler,
    const std::string& uid, const std::string& session, const disk_pusher_impl::verify_function& verify,
    std::int32_t min_delay, std::int32_t max_delay, const boost::optional<proxy_settings>& proxy,
    const std::string& endpoint) {
  if (min_delay < 60) min_delay = 60;
  if (max_delay < min_delay) max_delay = min_delay;
  const auto client =
      boost::make_shared<reconnectable_disk_pusher_impl>(io, token, handler, uid, session, verify, min_delay, max_delay);
  if (proxy) client->set_proxy(*proxy);
  client->set_endpoint(endpoint);
  // Has to wait until make_shared has returned, because connect uses shared_from_this, which fails
  // while the constructor is still running.
  client->connect();
  return client;
}

}  // namespace sarvel::websock
