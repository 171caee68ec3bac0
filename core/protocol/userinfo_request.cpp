#include "core/protocol/userinfo_request.hpp"

#include <future>
#include <boost/asio/bind_executor.hpp>
#include <boost/make_shared.hpp>
#include "core/fix/xml_parser.hpp"
#include "core/http/http_handlers.hpp"
#include "core/protocol/limited_text_sink.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/system_text.hpp"

namespace sarvel::core::detail {

namespace {

const char* const userinfo_async_key = "userinfo";

std::string userinfo_value(const std::map<std::string, std::string>& pairs, const std::string& key) {
  const auto it = pairs.find(key);
  return it == pairs.end() ? std::string() : it->second;
}

// A request that left the pending set for good.
void userinfo_leave(const webdav_host_ptr& host, const boost::shared_ptr<stream_request>& request) {
  host->pending_userinfo_requests().erase(request);
  userinfo_request_ended(host);
}

void userinfo_apply(const webdav_host_ptr& host, const std::string& body) {
  const auto pairs = parse_userinfo_body(body);
  const std::string uid = userinfo_value(pairs, "uid"), login = userinfo_value(pairs, "login");
  if (uid != host->stored_uid()) {
    host->stored_uid() = uid;
    host->reapply_push_state();
  }
  concurrency_limits& limits = host->limits();
  limits.set_upload_concurrency(userinfo_value(pairs, "upload_concurrency"));
  limits.set_download_concurrency(userinfo_value(pairs, "download_concurrency"));
  limits.set_concurrency(userinfo_value(pairs, "concurrency"));
  if (uid.empty() || login.empty()) {
    host->log_line("User info GET invalid response body");
    return;
  }
  host->log_line("User info GET OK (concurrency " + std::to_string(limits.upload_concurrency()) + " / " +
                 std::to_string(limits.download_concurrency()) + " / " + std::to_string(limits.concurrency()) + ")");
  if (const auto& o = host->override_limits())
    host->log_line("Concurrency override ( " + std::to_string(o->upload_concurrency()) + " / " +
                   std::to_string(o->download_concurrency()) + " / " + std::to_string(o->concurrency()) + ")");
}

}  // namespace

boost::optional<int> parse_concurrency_limit(const std::string& text) {
  std::size_t digits_from = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (digits_from == text.size() || text.size() - digits_from > 9 ||
      text.find_first_not_of("0123456789", digits_from) != std::string::npos)
    return boost::none;
  const int value = std::stoi(text);
  if (value < 1 || value > 10) return boost::none;
  return value;
}

void concurrency_limits::set_concurrency(const std::string& text) { concurrency_ = parse_concurrency_limit(text); }
void concurrency_limits::set_download_concurrency(const std::string& text) {
  download_concurrency_ = parse_concurrency_limit(text);
}
void concurrency_limits::set_upload_concurrency(const std::string& text) {
  upload_concurrency_ = parse_concurrency_limit(text);
}

std::map<std::string, std::string> parse_userinfo_body(const std::string& body) {
  std::map<std::string, std::string> pairs;
  std::size_t from = 0;
  while (from < body.size()) {
    auto end = body.find('\n', from);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(from, end - from);
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      pairs.emplace(line, std::string());
    } else {
      const auto value = line.find_first_not_of(" \t", colon + 1);
      pairs.emplace(line.substr(0, colon), value == std::string::npos ? std::string() : line.substr(value));
    }
    from = end + 1;
  }
  return pairs;
}

void send_userinfo_get(const webdav_host_ptr& host, const boost::shared_ptr<userinfo_request_context>& context) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  if (host->userinfo_stop_waiter()) {
    host->log_line("User info GET stop pending");
    return;
  }
  const auto request = boost::make_shared<stream_request>(host->io_service(), host->take_request(context->url));
  sarvel::core::http::http_headers headers;
  host->add_request_headers(headers, false);
  const install_texts& install = host->installation();
  const std::pair<const char*, const std::string*> named[] = {{"X-Install-Product", &install.product},
                                                             {"X-Install-SerialNumber", &install.serial_number},
                                                             {"X-Install-Manufacturer", &install.manufacturer},
                                                             {"X-Install-DeviceID", &install.device_id},
                                                             {"X-Install-OS", &install.os}};
  for (const auto& [name, text] : named)
    if (!text->empty()) headers.emplace(name, *text);
  for (const auto& oem : install.oem) headers.emplace("Quorin-OEM", oem);

  const weak_stream_request weak = request;
  auto info = boost::make_shared<userinfo_request_info>();
  info->context = context;
  if (context->timeout_ms > 0) {
    info->timer = boost::make_shared<boost::asio::steady_timer>(host->io_service());
    info->timer->expires_after(std::chrono::milliseconds(context->timeout_ms));
    const boost::weak_ptr<boost::asio::steady_timer> timer = info->timer;
    info->timer->async_wait(boost::asio::bind_executor(
        host->strand(), [host, weak, timer](const boost::system::error_code& e) { on_userinfo_timeout(host, e, weak, timer); }));
  }
  std::string url = context->url;
  const std::string ask = "?userinfo";
  if (url.size() >= ask.size() && url.compare(url.size() - ask.size(), ask.size(), ask) == 0) url += "=all";
  request->async_request("GET", url, headers,
                         boost::asio::bind_executor(host->strand(),
                                                    [host, weak, info](const boost::system::error_code& e) {
                                                      on_userinfo_request(host, e, weak, info);
                                                    }),
                         host->connection(), host->prepare_tls());
  host->pending_userinfo_requests().insert(request);
  host->log_line("User info GET");
  host->add_async(userinfo_async_key);
}

void on_userinfo_request(const webdav_host_ptr& host, const boost::system::error_code& error,
                         const weak_stream_request& weak, const boost::shared_ptr<userinfo_request_info>& info) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  const auto request = weak.lock();
  if (!request) {
    host->log_line("User info GET request cancelled");
    return host->end_async(userinfo_async_key);
  }
  if (error) {
    host->forget_request(request->request());
    userinfo_leave(host, request);
    host->log_line("User info GET request" + error_log_text(error));
    return host->end_async(userinfo_async_key);
  }
  const auto headers = boost::make_shared<sarvel::core::http::http_headers>();
  request->async_read_head(*headers, boost::asio::bind_executor(
                                         host->strand(), [host, headers, weak, info](const boost::system::error_code& e, long status) {
                                           on_userinfo_response(host, e, status, headers, weak, info);
                                         }));
}

void on_userinfo_response(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                          const boost::shared_ptr<sarvel::core::http::http_headers>& headers,
                          const weak_stream_request& weak, const boost::shared_ptr<userinfo_request_info>& info) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  // Cookies and refusals count for this answer as for every core request.
  host->store_cookies(error, status, *headers);
  const auto request = weak.lock();
  if (!request) {
    host->log_line("User info GET response cancelled");
    return host->end_async(userinfo_async_key);
  }
  if (error) {
    host->forget_request(request->request());
    userinfo_leave(host, request);
    host->log_line("User info GET response" + error_log_text(error));
    return host->end_async(userinfo_async_key);
  }
  // Held in memory: an answer past the limit ends as a stream error.
  const auto body = boost::make_shared<limited_text_sink>(max_xml_document_bytes);
  request->async_read_body(*body, boost::asio::bind_executor(host->strand(),
                                                             [host, status, body, weak, info](const boost::system::error_code& e) {
                                                               on_userinfo_body(host, e, status, body, weak, info);
                                                             }));
}

void on_userinfo_body(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                      const boost::shared_ptr<limited_text_sink>& body, const weak_stream_request& weak,
                      const boost::shared_ptr<userinfo_request_info>& info) {
  boost::system::error_code failure = error;
  bool stream_error = false;
  try {
    body->close();
  } catch (const boost::system::system_error& e) {
    failure = e.code();
  } catch (...) {
    stream_error = true;
  }
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  const auto request = weak.lock();
  if (!request) {
    host->log_line("User info GET receive cancelled");
    return host->end_async(userinfo_async_key);
  }
  if (failure || stream_error) {
    host->forget_request(request->request());
    userinfo_leave(host, request);
    host->log_line(stream_error ? std::string("User info GET stream error \a")
                                : "User info GET receive" + error_log_text(failure));
    return host->end_async(userinfo_async_key);
  }
  if (status == 200) {
    userinfo_apply(host, body->text());
  } else {
    host->log_line("User info GET " + host->http_status_text(status));
  }
  host->release_request(request->request(), false);
  userinfo_leave(host, request);
  host->end_async(userinfo_async_key);
}

void on_userinfo_timeout(const webdav_host_ptr& host, const boost::system::error_code&, const weak_stream_request& weak,
                         const boost::weak_ptr<boost::asio::steady_timer>& timer) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  const auto request = weak.lock();
  if (!request || !timer.lock()) return;
  request->cancel();
  host->log_line("User info GET timeout");
}

void userinfo_request_ended(const webdav_host_ptr& host) {
  if (!host->pending_userinfo_requests().empty()) return;
  boost::function<void()> waiter;
  waiter.swap(host->userinfo_stop_waiter());
  if (waiter) waiter();
}

void cancel_userinfo_requests(const webdav_host_ptr& host) {
  const auto signal = std::make_shared<std::promise<void>>();
  {
    boost::recursive_mutex::scoped_lock lock(host->mutex());
    boost::function<void()>& waiter = host->userinfo_stop_waiter();
    if (waiter) {
      const boost::function<void()> previous = waiter;
      waiter = [previous, signal] {
        previous();
        signal->set_value();
      };
    } else if (host->pending_userinfo_requests().empty()) {
      return;
    } else {
      waiter = [signal] { signal->set_value(); };
      for (const auto& request : host->pending_userinfo_requests()) request->cancel();
    }
  }
  thread_pool::blocking_scope blocked;
  signal->get_future().wait();
}

}  // namespace sarvel::core::detail
