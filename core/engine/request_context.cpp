// Connections of the core's requests: handed out, parked for reuse, drained
// and closed; the common headers, cookies and the count of refusals.
#include "core/engine/core_impl.hpp"

#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/http/url.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/iostreams/device/null.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Refusals of one kind count together while no other answer came more than
// this long after the oldest of them.
const boost::posix_time::seconds refusal_window(15);

typedef boost::iostreams::stream<boost::iostreams::null_sink> discarding_stream;

// Appends the time; true when the list then holds exactly three refusals.
bool note_refusal(std::deque<core_impl::time_point>& times, const core_impl::time_point& at) {
  times.push_back(at);
  return times.size() == 3;
}

void prune_refusals(std::deque<core_impl::time_point>& times, const core_impl::time_point& at) {
  while (!times.empty() && at - times.front() > refusal_window) times.pop_front();
}

}  // namespace

core_impl::request_target_key core_impl::connection_key(const std::string& url_text) {
  const sarvel::core::http::url parsed(url_text);
  const std::uint16_t port = parsed.port() ? parsed.port() : sarvel::core::http::url::well_known_port(parsed.scheme());
  const std::string port_text = sarvel::core::http::port_to_string(port);
  const std::string joined = parsed.scheme() + parsed.host() + port_text;
  request_target_key key;
  key.digest = md5_of_data(joined.data(), joined.size());
  key.text = parsed.scheme() + "://" + parsed.host() + ":" + port_text;
  return key;
}

boost::shared_ptr<core_impl::request_context> core_impl::new_request(const std::string& url) {
  auto request = boost::make_shared<request_context>();
  request->url = url;
  if (!can_sync() || !network_enabled) return request;
  request->stream = boost::make_shared<stream_request>(io, lend_connection(url));
  watch_request_failures(*request->stream);
  return request;
}

void core_impl::set_request_failure_hook(const boost::function<void()>& hook) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  request_failure_hook = hook;
}

void core_impl::watch_request_failures(stream_request& stream) {
  // A copy: the observer runs outside the engine's lock.
  if (const boost::function<void()> hook = request_failure_hook)
    stream.set_failure_observer([hook](const boost::system::error_code&) { hook(); });
}

boost::shared_ptr<sarvel::core::http::http_request> core_impl::lend_connection(const std::string& url) {
  const auto connection = take_connection(url);
  connections_in_flight[connection] = connection_key(url);
  return connection;
}

boost::shared_ptr<sarvel::core::http::http_request> core_impl::take_connection(const std::string& url) {
  const auto found = parked_connections.find(connection_key(url));
  if (found == parked_connections.end()) return boost::make_shared<sarvel::core::http::http_request>(io);
  // The first parked under the key: equal keys keep the order they were parked in.
  const auto connection = found->second.connection;
  parked_connections.erase(found);
  return connection;
}

void core_impl::park_request(const boost::shared_ptr<request_context>& request, const std::string&) {
  if (request && request->stream) park_connection(request->stream->request());
}

void core_impl::park_connection(const boost::shared_ptr<sarvel::core::http::http_request>& connection) {
  if (!connection) return;
  if (!can_sync()) {
    forget_connection(connection);
    return;
  }
  // The answer read last asked to close: whoever parks it, it is not kept.
  if (connection->close_requested()) {
    forget_connection(connection);
    return;
  }
  const auto entry = connections_in_flight.find(connection);
  if (entry == connections_in_flight.end()) return;
  const request_target_key key = entry->second;
  auto expiry = boost::make_shared<timer>(io, scaled(boost::posix_time::seconds(10)));
  expiry->async_wait(strand.wrap(boost::bind(&core_impl::on_parked_request_timer, shared_from_this(),
                                             boost::placeholders::_1, boost::weak_ptr<timer>(expiry), key)));
  parked_connections.emplace(key, parked_connection{connection, expiry});
  connections_in_flight.erase(entry);
}

void core_impl::on_parked_request_timer(const boost::system::error_code&, const boost::weak_ptr<timer>& armed,
                                        const request_target_key& key) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto expired = armed.lock();
  if (!expired) return;
  const auto range = parked_connections.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.park_timer != expired) continue;
    log << "Releasing request to " << key.text << std::endl;
    parked_connections.erase(it);
    return;
  }
}

void core_impl::release_request(const boost::shared_ptr<request_context>& request, bool close) {
  if (!request || !request->stream) return;
  if (close) {
    forget_request(request);
    return;
  }
  auto sink = boost::make_shared<discarding_stream>(boost::iostreams::null_sink());
  auto drain = boost::make_shared<timer>(io, scaled(boost::posix_time::seconds(1)));
  // Set once the read has ended, so that a later run of the timer's handler
  // never closes a connection that has been parked meanwhile.
  auto settled = boost::make_shared<bool>(false);
  auto self = shared_from_this();
  const auto stream = request->stream;
  stream->async_read_body(*sink, strand.wrap([self, request, sink, drain, settled](const boost::system::error_code& error) {
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    *settled = true;
    if (error)
      self->forget_request(request);
    else
      self->park_request(request);
    self->end_async("release-request");
  }));
  const boost::weak_ptr<timer> weak_drain(drain);
  const boost::weak_ptr<request_context> weak_request(request);
  drain->async_wait(strand.wrap([self, weak_drain, weak_request, settled](const boost::system::error_code&) {
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    if (*settled) return;
    // The rest did not arrive in time: cut it off.
    if (const auto held = weak_request.lock()) self->forget_request(held);
  }));
  add_async("release-request");
}

void core_impl::forget_request(const boost::shared_ptr<request_context>& request, const std::string&) {
  if (request && request->stream) forget_connection(request->stream->request());
}

void core_impl::forget_connection(const boost::shared_ptr<sarvel::core::http::http_request>& connection) {
  if (!connection) return;
  try {
    connection->close();
  } catch (const boost::system::system_error&) {
  }
  connections_in_flight.erase(connection);
}

void core_impl::cancel_requests() {
  for (const auto& entry : connections_in_flight) {
    if (const auto connection = entry.first.lock()) {
      try {
        connection->close();
      } catch (const boost::system::system_error&) {
      }
    }
  }
  connections_in_flight.clear();
  parked_connections.clear();
}

void core_impl::add_request_headers(sarvel::core::http::http_headers& headers, bool suppress_authorization) const {
  if (!suppress_authorization && !credentials.empty()) headers.emplace("Authorization", "OAuth " + credentials);
  if (!cookies.empty()) {
    std::string text;
    for (const auto& cookie : cookies) {
      if (!text.empty()) text += "; ";
      text += cookie.first + "=" + cookie.second;
    }
    headers.emplace("Cookie", text);
  }
  if (!user_agent.empty()) headers.emplace("User-Agent", user_agent);
}

void core_impl::store_cookies(const boost::system::error_code& error, std::int32_t status,
                              const sarvel::core::http::http_headers& headers) {
  if (error || status == 0) return;
  const time_point at = now();
  if (can_sync()) {
    if (status == 401) {
      if (note_refusal(unauthorized_times, at)) set_core_error(10);
    } else if (status == 402) {
      if (note_refusal(payment_required_times, at)) set_core_error(11);
    } else if (status == 503) {
      if (note_refusal(service_unavailable_times, at)) queue_backoff_fallback();
    } else {
      prune_refusals(unauthorized_times, at);
      prune_refusals(payment_required_times, at);
      prune_refusals(service_unavailable_times, at);
    }
  }
  for (const auto& header : headers) {
    if (!boost::algorithm::iequals(header.first, "Set-cookie")) continue;
    const std::string& text = header.second;
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    const auto end = text.find(';', equals + 1);
    const std::string value = text.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
    if (value.empty() || boost::algorithm::iequals(value, "deleted")) {
      cookies.erase(name);
    } else if (!name.empty()) {
      // A name already stored keeps its value until it is removed.
      cookies.emplace(name, value);
    }
  }
}

bool core_impl::connection_close_requested(const sarvel::core::http::http_headers& headers) {
  return sarvel::core::http::connection_close_requested(headers);
}

bool core_impl::response_is_gzip(const sarvel::core::http::http_headers& headers) {
  for (const auto& header : headers)
    if (boost::algorithm::iequals(header.first, "Content-Encoding") && boost::algorithm::iequals(header.second, "gzip"))
      return true;
  return false;
}

}  // namespace sarvel::core::detail
