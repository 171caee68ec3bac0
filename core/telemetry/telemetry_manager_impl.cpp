// Recording events, the flush into click-counter requests, sending them one
// at a time with retries, and the queue kept on disk.
#include "core/telemetry/telemetry_manager_impl.hpp"

#include "core/telemetry/telemetry_counter_store.hpp"

#include "core/digest/md5.hpp"
#include "core/util/build_values.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/tss.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>

namespace sarvel::core::detail {

namespace {

std::atomic<double> time_scale{1.0};

// Three failures in a row wait for the next flush; the 41st gives it up.
constexpr std::uint32_t quick_retries = 2;
constexpr std::uint32_t last_attempt = 40;
constexpr double retry_seconds = 10;
constexpr double save_seconds = 15;
// With one request out at a time, an answer that never comes must not hold
// the queue for good: it fails after this and follows the retry rule.
constexpr std::int64_t request_timeout_ms = 60000;

// Every click-counter request carries it: the Windows client sent telemetry.
const char* const environment_event = "20000";

struct request_counter_row {
  std::string prefix;
  std::int64_t event;
};

const std::vector<request_counter_row>& request_counter_table() {
  static const std::vector<request_counter_row> table = {
      {"https://" + sarvel::util::build_values::webdav_host(), 5396},
      {"https://" + sarvel::util::build_values::api_host(), 5397},
  };
  return table;
}

std::string locale_of(const std::string& language) {
  const std::string lower = boost::algorithm::to_lower_copy(language);
  if (lower == "ru") return "ru-RU";
  if (lower == "uk") return "uk-UA";
  if (lower == "tr") return "tr-TR";
  return "en-US";
}

}  // namespace

// ---- the click path ----

telemetry_manager_impl::send_params::send_params(const std::string& uid, const std::string& version,
                                                 const std::string& iid, const std::string& iidsv2,
                                                 const core_utils::telemetry_chunk& counters) {
  // Not a thread_local object: one with a destructor makes the runtime delete
  // a thread key at exit, which can wait forever on a thread ending meanwhile.
  static boost::thread_specific_ptr<boost::uuids::random_generator> generators;
  if (!generators.get()) generators.reset(new boost::uuids::random_generator);
  url = "/tid=" + md5_to_base32(md5_of_string(boost::uuids::to_string((*generators)())));
  url += "/t=" + url_escape_reserved(std::to_string(static_cast<std::int32_t>(std::time(nullptr))));
  if (!uid.empty()) url += "/uid=" + url_escape_reserved(uid);
  if (!version.empty()) url += "/ver=" + url_escape_reserved(version);
  if (!iid.empty()) {
    url += "/iid=" + md5_to_base32(md5_of_string(iid));
    url += "/iid2=" + url_escape_reserved(iid);
  }
  if (!iidsv2.empty()) url += "/iidsv2=" + url_escape_reserved(iidsv2);
  for (const auto& [id, record] : counters) {
    if (!record) continue;
    url += '/';
    url += url_escape_reserved(id);
    url += '=';
    url += url_escape_reserved(record->value_text());
  }
  const md5_hash sum = md5_of_string(url);
  url += "/cs=" + to_hex(sum.data(), md5_hash::size());
  url += "/*";
}

const std::string& telemetry_manager_impl::click_counter_base_url() {
  static const std::string url = "https://" + sarvel::util::build_values::click_host() + "/click/dtype=sarvel3";
  return url;
}

// ---- life cycle ----

telemetry_manager_impl::telemetry_manager_impl() {
  // In the body: the client runs on the pool, which is declared after it.
  client_ = http_client::create(pool_, {}, {});
  pool_.work_started();
}

telemetry_manager_impl::~telemetry_manager_impl() {
  stop();
  pool_.work_finished();
}

void telemetry_manager_impl::set_time_scale_for_tests(double scale) { time_scale = scale; }

telemetry_manager_impl::timer_ptr telemetry_manager_impl::make_timer(double seconds) {
  auto timer = boost::make_shared<boost::asio::deadline_timer>(pool_.get_io_service());
  timer->expires_from_now(
      boost::posix_time::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0 * time_scale))));
  return timer;
}

void telemetry_manager_impl::start(const telemetry_start_params& params) {
  set_client_info(params.application_version, params.ui_id, params.second_ui_id, params.activity_file,
                  params.client_information, params.platform, params.os_description);
  telemetry_sdk_settings settings;
  settings.device_id = params.device_id.empty() ? params.ui_id : params.device_id;
  settings.os_description = params.os_description;
  settings.locale = locale_of(params.ui_language);
  const auto dot = params.application_version.rfind('.');
  if (dot == std::string::npos) {
    settings.build_number = params.application_version;
  } else {
    settings.version_name = params.application_version.substr(0, dot);
    settings.build_number = params.application_version.substr(dot + 1);
  }
  settings.screen_width = params.screen_width;
  settings.screen_height = params.screen_height;
  settings.test_mode = params.test_mode;
  holder_.activate(client_, settings, params.second_activity_file.wstring(), pool_.get_io_service());
  boost::recursive_mutex::scoped_lock lock(mutex_);
  activated_ = true;
}

void telemetry_manager_impl::set_client_info(const std::string& version, const std::string& iid,
                                             const std::string& iidsv2, const boost::filesystem::path& queue_file,
                                             const std::string& user_agent, const std::string& platform,
                                             const std::string& os_description) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  version_ = version;
  iid_ = iid;
  iidsv2_ = iidsv2;
  queue_file_ = queue_file;
  client_->set_user_agent(user_agent);
  client_->set_client_info(version, platform, os_description);
  load_queue();
  send_next();
}

void telemetry_manager_impl::stop() {
  holder_.stop();
  bool first_stop = false;
  {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    first_stop = !stopped_;
    stopped_ = true;
    in_flight_ = false;
  }
  // Outside the lock: the client's cancel waits for the completions of its
  // requests, and a completion takes the lock (and then finds it stopped).
  cancel_requests();
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // Cancelled, not only let go: a pending wait keeps the pool's workers
  // busy, and the pool's teardown would wait for it (15 s for the save).
  boost::system::error_code ignored;
  if (retry_timer_) retry_timer_->cancel(ignored);
  if (save_timer_) save_timer_->cancel(ignored);
  retry_timer_.reset();
  save_timer_.reset();
  flush();
  // Written now whatever the timers had pending: after stop the file holds
  // the whole queue with the failures counted so far. Only once: a later
  // stop (the destructor's) must not write over a newer manager's file.
  if (first_stop) save_queue();
}

void telemetry_manager_impl::cancel_requests() {
  if (thread_pool::current() == pool_) {
    boost::asio::post(pool_.get_io_service(), [client = client_] { client->cancel_all(); });
    return;
  }
  client_->cancel_all();
}

// ---- recording ----

void telemetry_manager_impl::report_event_id(std::int64_t id) { report_event(std::to_string(id)); }

void telemetry_manager_impl::report_event(const std::string& id) {
  holder_.report_event(id);
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  auto& entry = counters_[id];
  if (!entry) entry = std::make_shared<core_utils::activity_item>(id);
}

void telemetry_manager_impl::report_event_count(const std::string& id, std::uint32_t n) {
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(n, 20); ++i) holder_.report_event(id);
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  counters_[id] = std::make_shared<core_utils::activity_item>(id, n);
}

void telemetry_manager_impl::count_event_id(std::int64_t id) { count_event(std::to_string(id)); }

void telemetry_manager_impl::count_event(const std::string& id) {
  holder_.report_event(id);
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  auto found = counters_.find(id);
  if (found == counters_.end())
    found = counters_.emplace(id, std::make_shared<core_utils::activity_item>(id, 0u)).first;
  else if (!found->second)
    found->second = std::make_shared<core_utils::activity_item>(id, 0u);
  ++found->second->count;
}

void telemetry_manager_impl::report_event_with_params(const std::string& id, const std::string& text) {
  holder_.report_event_with_params(id, {text});
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  counters_[id] = std::make_shared<core_utils::activity_item>(id, text);
}

void telemetry_manager_impl::count_event_with_params(std::int64_t id, const std::string& text) {
  const std::string key = std::to_string(id);
  holder_.report_event_with_params(key, {text});
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  auto& entry = counters_[key];
  if (!entry) entry = std::make_shared<core_utils::activity_item>(key, 0u);
  ++entry->count;
}

void telemetry_manager_impl::report_crash(const std::string& description) { holder_.report_crash(description); }

bool telemetry_manager_impl::has_event_id(std::int64_t id) { return has_event(std::to_string(id)); }

bool telemetry_manager_impl::has_event(const std::string& id) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  return counters_.count(id) != 0;
}

void telemetry_manager_impl::add_event_file(const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  event_files_.push_back(path);
}

void telemetry_manager_impl::set_log_path(const boost::filesystem::path&) {}

// ---- user id, send now, the request counter ----

void telemetry_manager_impl::set_user_id(const std::string& uid) {
  holder_.set_user_id(uid);
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (uid == uid_) return;
  // The counters so far leave with the previous account.
  flush();
  uid_ = uid;
}

void telemetry_manager_impl::send_now() {
  holder_.send_events();
  dispatcher_function dispatcher;
  {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    if (dispatcher_.empty()) {
      run_send_now(weak_from_this());
      return;
    }
    dispatcher = dispatcher_;
  }
  const boost::weak_ptr<telemetry_manager_impl> weak = weak_from_this();
  dispatcher([weak] { run_send_now(weak); });
}

void telemetry_manager_impl::run_send_now(const boost::weak_ptr<telemetry_manager_impl>& weak) {
  const auto self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex_);
  self->flush();
  self->send_next();
}

void telemetry_manager_impl::set_dispatcher(const dispatcher_function& dispatcher) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  dispatcher_ = dispatcher;
}

telemetry_manager::request_counter_function telemetry_manager_impl::request_counter() {
  const boost::weak_ptr<telemetry_manager_impl> weak = weak_from_this();
  // Runs on the threads of the core's HTTP clients: no lock there, the count is posted.
  return [weak](const std::string& url) { count_request(weak, url); };
}

void telemetry_manager_impl::count_request(const boost::weak_ptr<telemetry_manager_impl>& weak,
                                           const std::string& url) {
  const auto self = weak.lock();
  if (!self) return;
  for (const auto& row : request_counter_table()) {
    if (url.compare(0, row.prefix.size(), row.prefix) != 0) continue;
    const std::int64_t event = row.event;
    boost::asio::post(self->pool_.get_io_service(), [weak, event] {
      if (const auto again = weak.lock()) again->count_event_id(event);
    });
    return;
  }
}

// ---- flush ----

void telemetry_manager_impl::flush() {
  merge_event_files();
  if (counters_.empty()) return;
  add_environment_event();
  queue_.push_back(boost::make_shared<send_params>(uid_, version_, iid_, iidsv2_, counters_));
  counters_.clear();
  arm_save_timer();
}

void telemetry_manager_impl::merge_event_files() {
  for (const auto& file : event_files_) {
    const core_utils::telemetry_chunk loaded = core_utils::load_event_counters(file, true);
    core_utils::merge_event_counters(counters_, loaded);
  }
}

void telemetry_manager_impl::add_environment_event() {
  counters_[environment_event] = std::make_shared<core_utils::activity_item>(environment_event);
}

// ---- sending ----

void telemetry_manager_impl::send_next() {
  if (stopped_ || queue_.empty() || in_flight_) return;
  send(queue_.front());
}

void telemetry_manager_impl::send(const boost::shared_ptr<send_params>& entry) {
  const std::string url = click_counter_base_url() + entry->url;
  auto request = boost::make_shared<generic_request_info>("GET", url, sarvel::core::http::http_headers(),
                                                          std::string(), false, boost::shared_ptr<transfer_filter>(),
                                                          false);
  // Sent as it stands: the path is escaped already and its checksum covers it.
  request->full_url = url;
  const http_client::request_options options(true, std::string(), 0, 1, request_timeout_ms, std::string());
  in_flight_ = true;
  // Weak: a completion the pool still holds after stop must not keep the
  // manager, or its last owner could go on the pool's own worker, which
  // cannot join itself.
  const boost::weak_ptr<telemetry_manager_impl> weak = weak_from_this();
  client_->async_request(
      request, options,
      [weak, entry](const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& answer) {
        if (const auto self = weak.lock()) self->on_sent(entry, error, answer);
      },
      false);
}

void telemetry_manager_impl::on_sent(const boost::shared_ptr<send_params>& entry,
                                     const boost::system::error_code& error,
                                     const boost::shared_ptr<generic_response_info>& answer) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  in_flight_ = false;
  // The service counted the entry only when it said so: a failure status is
  // a failed attempt, not a delivery.
  const bool delivered = !error && answer && answer->status >= 200 && answer->status <= 299;
  if (!delivered) {
    on_send_failed(entry);
    return;
  }
  queue_.remove(entry);
  arm_save_timer();
  send_next();
}

void telemetry_manager_impl::on_send_failed(const boost::shared_ptr<send_params>& entry) {
  if (stopped_) return;
  ++entry->retry_count;
  if (entry->retry_count <= quick_retries) {
    retry_timer_ = make_timer(retry_seconds);
    const boost::weak_ptr<telemetry_manager_impl> weak = weak_from_this();
    const timer_ptr timer = retry_timer_;
    retry_timer_->async_wait([weak, timer](const boost::system::error_code& error) {
      // Cancelled by stop: not even a moment's hold on the manager there.
      if (error == boost::asio::error::operation_aborted) return;
      if (const auto self = weak.lock()) self->on_retry_timer(timer);
    });
    return;
  }
  if (entry->retry_count <= last_attempt) {
    if (queue_.size() > 1) {
      queue_.remove(entry);
      queue_.push_back(entry);
      arm_save_timer();
    }
    return;
  }
  queue_.remove(entry);
  arm_save_timer();
}

void telemetry_manager_impl::on_retry_timer(const timer_ptr& timer) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // A timer replaced by a later failure's leaves the new one alone.
  if (timer != retry_timer_) return;
  retry_timer_.reset();
  send_next();
}

// ---- the queue file ----

void telemetry_manager_impl::arm_save_timer() {
  if (stopped_) {
    save_queue();
    return;
  }
  if (save_timer_ || version_.empty()) return;
  save_timer_ = make_timer(save_seconds);
  const boost::weak_ptr<telemetry_manager_impl> weak = weak_from_this();
  const timer_ptr timer = save_timer_;
  save_timer_->async_wait([weak, timer](const boost::system::error_code& error) {
    if (error != boost::asio::error::operation_aborted) on_save_timer(weak, timer);
  });
}

void telemetry_manager_impl::on_save_timer(const boost::weak_ptr<telemetry_manager_impl>& weak, const timer_ptr& timer) {
  const auto self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex_);
  // A timer that stop or a save released has had its save written already.
  if (timer != self->save_timer_) return;
  self->save_queue();
}

void telemetry_manager_impl::load_queue() {
  if (queue_file_.empty()) return;
  try {
    std::ifstream file(queue_file_.wstring().c_str(), std::ios::in | std::ios::binary);
    if (!file) return;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    queue_type loaded;
    if (!read_queue_archive(bytes, loaded)) loaded.clear();
    queue_.swap(loaded);
  } catch (...) {
    queue_.clear();
  }
}

void telemetry_manager_impl::save_queue() {
  save_timer_.reset();
  if (queue_file_.empty()) return;
  try {
    std::ofstream file(queue_file_.wstring().c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) return;
    write_queue_archive(file, queue_);
  } catch (...) {
  }
}

}  // namespace sarvel::core::detail
