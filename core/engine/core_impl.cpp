#include "core/engine/core_impl.hpp"

#include "core/digest/digest_bank.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/cpu_load_limiter.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {
// Answers older than this no longer count as recent for the back-off.
const boost::posix_time::time_duration core_impl_recent_answer_window = boost::posix_time::minutes(10);
const std::size_t core_impl_recent_answers_kept = 3;

void core_impl_note_answer(std::deque<core_impl::time_point>& times, const core_impl::time_point& at) {
  while (!times.empty() && (at - times.front() > core_impl_recent_answer_window ||
                            times.size() >= core_impl_recent_answers_kept))
    times.pop_front();
  times.push_back(at);
}
}  // namespace

core_impl::time_point core_impl::now() { return boost::posix_time::microsec_clock::universal_time(); }

boost::shared_ptr<core_impl::request_context> core_impl::new_request(const std::string& url) {
  auto request = boost::make_shared<request_context>();
  request->url = url;
  if (network_enabled)
    request->stream = boost::make_shared<stream_request>(io, boost::make_shared<sarvel::core::http::http_request>(io));
  requests_in_flight.insert(request);
  return request;
}

void core_impl::release_request(const boost::shared_ptr<request_context>& request, bool close) {
  if (close && request && request->stream) request->stream->close();
  requests_in_flight.erase(request);
}

void core_impl::park_request(const boost::shared_ptr<request_context>& request, const std::string& task_key) {
  requests_in_flight.erase(request);
  // Kept for reuse under its target for 10 seconds.
  auto drop = boost::make_shared<timer>(io, boost::posix_time::seconds(10));
  parked_requests.emplace_back(request, drop);
  boost::weak_ptr<core_impl> weak = shared_from_this();
  drop->async_wait(strand.wrap([weak, request](const boost::system::error_code& error) {
    auto self = weak.lock();
    if (error || !self) return;
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    auto& parked = self->parked_requests;
    for (auto it = parked.begin(); it != parked.end(); ++it) {
      if (it->first != request) continue;
      if (request->stream) request->stream->close();
      parked.erase(it);
      break;
    }
  }));
}

bool core_impl::connection_close_requested(const sarvel::core::http::http_headers& headers) {
  for (const auto& header : headers)
    if (boost::algorithm::iequals(header.first, "Connection") && boost::algorithm::iequals(header.second, "close"))
      return true;
  return false;
}

std::string core_impl::make_request_body(const std::string& text, sarvel::core::http::http_headers& headers) {
  bool has_length = false;
  for (const auto& header : headers)
    if (boost::algorithm::iequals(header.first, "Content-Length")) has_length = true;
  if (!has_length) headers.emplace("Content-Length", std::to_string(text.size()));
  return text;
}

void core_impl::forget_request(const boost::shared_ptr<request_context>& request, const std::string& task_key) {
  requests_in_flight.erase(request);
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
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (!boost::algorithm::iequals(it->first, "Set-cookie")) continue;
    const std::string pair = it->second.substr(0, it->second.find(';'));
    const auto equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = pair.substr(0, equals);
    const std::string value = pair.substr(equals + 1);
    if (value == "deleted")
      cookies.erase(name);
    else
      cookies[name] = value;
  }
  if (error) return;
  const time_point at = now();
  if (status == 401) core_impl_note_answer(unauthorized_times, at);
  if (status == 402) core_impl_note_answer(payment_required_times, at);
  if (status == 503) {
    core_impl_note_answer(service_unavailable_times, at);
    if (service_unavailable_times.size() >= 3) queue_backoff_fallback();
  }
}

std::string core_impl::http_status_text(std::int32_t status) const { return detail::http_status_text(status); }

std::string core_impl::duration_text(const duration& value) {
  if (value < boost::posix_time::seconds(10)) return std::to_string(value.total_milliseconds()) + " ms";
  if (value < boost::posix_time::minutes(10)) return std::to_string(value.total_seconds()) + " seconds";
  if (value < boost::posix_time::hours(10)) return std::to_string(value.total_seconds() / 60) + " minutes";
  return std::to_string(value.total_seconds() / 3600) + " hours";
}

std::string core_impl::quote(const boost::filesystem::path& path) { return "\"" + path_to_utf8(path) + "\""; }

std::string core_impl::quote(const std::string& text) { return "\"" + text + "\""; }

void core_impl::telemetry_event_id(std::uint32_t id, bool send) {
  if (send)
    telemetry_sent.push_back(id);
  else
    ++telemetry_counts[id];
}

void core_impl::tree_hash_activity(bool flag) {
  if (tree_hash_activity_handler) tree_hash_activity_handler(flag);
}

bool core_impl::is_excluded_file(const boost::filesystem::path& path) const {
  return exclusion_pattern && exclusion_pattern->matches(path, false);
}

bool core_impl::is_excluded_directory(const boost::filesystem::path& path) const {
  return exclusion_pattern && exclusion_pattern->matches(path, true);
}

core_impl::duration core_impl::scaled(const duration& pause) const {
  if (test_clock_scale == 1.0) return pause;
  return boost::posix_time::microseconds(
      static_cast<std::int64_t>(static_cast<double>(pause.total_microseconds()) * test_clock_scale));
}

void core_impl::collect_garbage_step(const boost::filesystem::path& name) { garbage_names.insert(name); }

void core_impl::unmark_garbage(const boost::filesystem::path& name) { garbage_names.erase(name); }

void core_impl::report_error_state(std::int32_t code) {
  if (code > 0) telemetry_event_id(5100u + static_cast<std::uint32_t>(code), true);
}

}  // namespace sarvel::core::detail
