#include "core/protocol/tests/webdav_test_host.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/make_shared.hpp>
#include "core/http/http_request.hpp"
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

namespace sarvel::core::detail {

namespace {

std::string webdav_host_origin(const std::string& url) {
  const auto scheme = url.find("://");
  const auto end = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return url.substr(0, end);
}

bool webdav_host_valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

webdav_test_host::webdav_test_host(std::string base_url, std::string token, double time_scale)
    : base_url_(std::move(base_url)), token_(std::move(token)), time_scale_(time_scale) {
  work_.emplace(boost::asio::make_work_guard(io_));
  thread_ = std::thread([this] { io_.run(); });
}

webdav_test_host::~webdav_test_host() {
  // The last owner may be a handler on the host's own thread.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    work_.reset();
    io_.stop();
    thread_.detach();
    return;
  }
  stop();
}

void webdav_test_host::stop() {
  if (!thread_.joinable()) return;
  {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    parked_.clear();
    tasks_.clear();
  }
  work_.reset();
  io_.stop();
  thread_.join();
}

void webdav_test_host::log_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  log_.push_back(line);
}

sarvel::core::http::prepare_tls_function webdav_test_host::prepare_tls() {
  const std::string ca_pem = test::fixtures::ca_cert_pem();
  return [ca_pem](sarvel::core::http::tls_stream* stream) {
    sarvel::test::fixtures::trust_authority(SSL_get_SSL_CTX(stream->native_handle()), ca_pem);
    stream->set_verify_mode(boost::asio::ssl::verify_peer);
  };
}

std::chrono::milliseconds webdav_test_host::scaled(std::chrono::milliseconds d) const {
  return std::chrono::milliseconds(static_cast<long long>(d.count() * time_scale_));
}

webdav_task_host::request_context webdav_test_host::new_request(const std::string& url) {
  if (offline) return request_context();
  return take_request(url);
}

webdav_task_host::request_context webdav_test_host::take_request(const std::string& url) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  const std::string origin = webdav_host_origin(url);
  request_context request;
  const auto it = parked_.find(origin);
  if (it != parked_.end()) {
    request = it->second.request;
    it->second.timer->cancel();
    parked_.erase(it);
  } else {
    request = boost::make_shared<sarvel::core::http::http_request>(io_);
  }
  targets_[request] = origin;
  return request;
}

std::string webdav_test_host::target_of(const request_context& request) {
  const auto it = targets_.find(request);
  return it == targets_.end() ? std::string() : it->second;
}

void webdav_test_host::park_request(const request_context& request) {
  if (!request) return;
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (offline) return forget_request(request);
  auto timer = std::make_shared<boost::asio::steady_timer>(io_);
  timer->expires_after(scaled(std::chrono::milliseconds(10000)));
  const auto at = parked_.emplace(target_of(request), parked_entry{request, timer});
  (void)at;
  const boost::weak_ptr<sarvel::core::http::http_request> weak = request;
  timer->async_wait([this, weak](const boost::system::error_code& e) {
    if (e) return;
    boost::recursive_mutex::scoped_lock inner(mutex_);
    const auto r = weak.lock();
    for (auto it = parked_.begin(); it != parked_.end(); ++it)
      if (it->second.request == r) {
        r->close();
        parked_.erase(it);
        break;
      }
  });
}

void webdav_test_host::release_request(const request_context& request, bool close) {
  if (close) return forget_request(request);
  park_request(request);
}

void webdav_test_host::forget_request(const request_context& request) {
  if (!request) return;
  boost::recursive_mutex::scoped_lock lock(mutex_);
  targets_.erase(request);
  request->close();
}

std::string webdav_test_host::request_url(const boost::filesystem::path& path, bool) {
  const std::string text = path.generic_string();
  if (!webdav_host_valid_utf8(text)) return std::string();
  return base_url_ + "/disk/" + url_escape_reserved(text);
}

void webdav_test_host::add_request_headers(sarvel::core::http::http_headers& headers, bool suppress) {
  if (!suppress && !token_.empty()) headers.emplace("Authorization", "OAuth " + token_);
  std::string cookie;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  }
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  headers.emplace("User-Agent", "Sarvel test host");
}

void webdav_test_host::store_cookies(const boost::system::error_code&, long,
                                     const sarvel::core::http::http_headers& headers) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  for (const auto& [name, value] : headers) {
    if (!boost::iequals(name, "Set-Cookie")) continue;
    const std::string pair = value.substr(0, value.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const std::string cookie = pair.substr(0, eq), text = pair.substr(eq + 1);
    if (text == "deleted")
      cookies_.erase(cookie);
    else
      cookies_[cookie] = text;
  }
}

bool webdav_test_host::connection_close_requested(const sarvel::core::http::http_headers& headers) {
  for (const auto& [name, value] : headers)
    if (boost::iequals(name, "Connection") && boost::iequals(value, "close")) return true;
  return false;
}

std::string webdav_test_host::http_status_text(long status) {
  static const std::map<long, const char*> names{{200, "OK"},           {207, "Multi-Status"},
                                                 {404, "Not Found"},    {500, "Internal Server Error"},
                                                 {503, "Service Unavailable"}, {423, "Locked"}};
  const auto it = names.find(status);
  return it == names.end() ? std::to_string(status) : std::to_string(status) + " - " + it->second;
}

bool webdav_test_host::queue_fallback_task(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!fallback_filed_) {
    if (!network_disabled) return false;
    fallback_filed_ = true;
    log_.push_back("Queueing fallback task until network enabled");
  }
  const auto it = tasks_.find(key);
  if (!key.empty() && it != tasks_.end()) {
    // A running task gives up its turn and waits.
    it->second.running = false;
    if (it->second.timeout) it->second.timeout->cancel();
    if (it->second.delay) it->second.delay->cancel();
    fallback_waiting_.insert(key);
  }
  changed_.notify_all();
  return true;
}

void webdav_test_host::set_network_enabled(bool enabled) {
  std::vector<boost::function<void()>> released;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    network_disabled = !enabled;
    if (!enabled || !fallback_filed_) return;
    fallback_filed_ = false;
    log_.push_back("Ending fallback task : 2");
    for (const auto& key : fallback_waiting_) {
      const auto it = tasks_.find(key);
      if (it != tasks_.end() && !it->second.ending && it->second.start) released.push_back(it->second.start);
    }
    fallback_waiting_.clear();
  }
  for (auto& start : released) boost::asio::post(strand_, start);
}

bool webdav_test_host::fallback_filed() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return fallback_filed_;
}

std::set<std::string> webdav_test_host::waiting_for_fallback() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return fallback_waiting_;
}

void webdav_test_host::file_task(const std::string& key, boost::function<void()> start) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  tasks_[key].start = std::move(start);
}

void webdav_test_host::begin_async_with_timeout(const std::string& key, std::chrono::milliseconds timeout,
                                                boost::function<void()> cancel) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  task_record& t = tasks_[key];
  t.running = true;
  t.timeout = std::make_shared<boost::asio::steady_timer>(io_);
  t.timeout->expires_after(scaled(timeout));
  const std::weak_ptr<boost::asio::steady_timer> timer = t.timeout;
  t.timeout->async_wait([this, key, cancel, timer](const boost::system::error_code& e) {
    if (e || !timer.lock()) return;
    boost::recursive_mutex::scoped_lock core(mutex_);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      const auto it = tasks_.find(key);
      if (it == tasks_.end() || !it->second.running) return;
      it->second.running = false;
      log_.push_back("Timeout hit in task " + key);
    }
    cancel();
  });
}

bool webdav_test_host::continue_async(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const auto it = tasks_.find(key);
  return it != tasks_.end() && it->second.running && !it->second.ending;
}

bool webdav_test_host::delay_task(const std::string& key, std::chrono::milliseconds pause, bool counted,
                                  unsigned limit) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  task_record& t = tasks_[key];
  t.running = false;
  if (t.timeout) t.timeout->cancel();
  if (counted) ++t.attempts;
  t.delay = std::make_shared<boost::asio::steady_timer>(io_);
  t.delay->expires_after(scaled(pause));
  const auto self = shared_from_this();
  t.delay->async_wait([self, key](const boost::system::error_code& e) {
    if (e) return;
    boost::function<void()> start;
    {
      std::lock_guard<std::mutex> inner(self->state_mutex_);
      const auto it = self->tasks_.find(key);
      if (it == self->tasks_.end() || it->second.ending) return;
      start = it->second.start;
    }
    if (start) start();
  });
  changed_.notify_all();
  return !counted || t.attempts < limit;
}

void webdav_test_host::end_task(const std::string& key, int ending) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  task_record& t = tasks_[key];
  t.running = false;
  t.ending = ending;
  if (t.timeout) t.timeout->cancel();
  if (t.delay) t.delay->cancel();
  log_.push_back("Ending " + key + " : " + std::to_string(ending));
  changed_.notify_all();
}

void webdav_test_host::add_async(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  open_async_.insert(key);
}

void webdav_test_host::end_async(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const auto it = open_async_.find(key);
  if (it == open_async_.end())
    log_.push_back("Unexpected end_async() for \"" + key + "\"");
  else
    open_async_.erase(it);
  changed_.notify_all();
}

std::optional<int> webdav_test_host::wait_for_end(const std::string& key, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  changed_.wait_for(lock, limit, [&] { return tasks_.count(key) && tasks_[key].ending.has_value(); });
  return tasks_.count(key) ? tasks_[key].ending : std::nullopt;
}

unsigned webdav_test_host::attempts(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return tasks_.count(key) ? tasks_[key].attempts : 0;
}

bool webdav_test_host::wait_async_closed(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  return changed_.wait_for(lock, limit, [&] { return open_async_.empty(); });
}

std::vector<std::string> webdav_test_host::log() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return log_;
}

std::size_t webdav_test_host::parked() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  return parked_.size();
}

std::map<std::string, std::string> webdav_test_host::cookies() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return cookies_;
}

}  // namespace sarvel::core::detail
