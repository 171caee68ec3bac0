// The reporter's events and its sending: throttled by the dispatch period,
// driven by one delayed check on the host's dispatcher, one part per POST,
// a part released only after a 2xx answer.
#include "core/util/app_tallyra/reporter_impl.hpp"

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <zlib.h>

#include <stdexcept>

namespace app_tallyra {

namespace {

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string status_text(const std::string& lead, const response& answer) {
  return lead + std::to_string(answer.status) + (answer.body.empty() ? std::string() : "; Body: " + answer.body);
}

}  // namespace

std::string gzip_body(const std::string& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  char buffer[4096];
  std::size_t at = 0;
  int flush = Z_NO_FLUSH;
  do {
    if (stream.avail_in == 0 && flush != Z_FINISH) {
      const std::size_t n = std::min<std::size_t>(sizeof buffer, bytes.size() - at);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
      stream.avail_in = static_cast<uInt>(n);
      at += n;
      if (at == bytes.size()) flush = Z_FINISH;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int rc = deflate(&stream, flush);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&stream);
      return {};
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (rc == Z_STREAM_END) break;
  } while (true);
  deflateEnd(&stream);
  return out;
}

std::string prepare_event_value(const std::string& value) {
  const std::string trimmed = boost::algorithm::trim_copy(value);
  if (trimmed.empty() || trimmed.find('{') != std::string::npos) return trimmed;
  return "{\"" + json_escape(trimmed) + "\":\"\"}";
}

std::shared_ptr<reporter> make_reporter(const app_info& info, const environment_config& environment,
                                        const std::shared_ptr<report_storage>& storage, bool init_flag) {
  const reporter_internal_config config(info.api_key, 90, 7, 50, {});
  auto made = std::make_shared<reporter_impl>(info, environment, config, storage, init_flag);
  made->load_events();
  made->begin_session();
  made->save_events(true);
  return made;
}

reporter_impl::reporter_impl(const app_tallyra::app_info& info, const environment_config& environment,
                             const reporter_internal_config& config, const std::shared_ptr<report_storage>& storage,
                             bool init_flag)
    : app_info_(info), environment_(environment), config_(config), dispatch_period_(config.dispatch_period),
      init_flag_(init_flag), http_client_(environment.http_client), storage_(storage) {}

void reporter_impl::log(int level, const std::string& text) {
  if (const auto sink = std::atomic_load(&logger_)) sink->log(level, "Reporter." + text);
}

bool reporter_impl::logs() { return static_cast<bool>(std::atomic_load(&logger_)); }

std::shared_ptr<thread_dispatcher> reporter_impl::dispatcher() { return std::atomic_load(&dispatcher_); }

void reporter_impl::set_logger(const std::shared_ptr<logger>& sink) { std::atomic_store(&logger_, sink); }

void reporter_impl::set_thread_dispatcher(const std::shared_ptr<thread_dispatcher>& dispatcher) {
  std::atomic_store(&dispatcher_, dispatcher);
}

void reporter_impl::set_dispatch_period(int seconds) {
  // The period is unsigned: a negative value is a caller's slip, not a request.
  if (seconds < 0) return;
  dispatch_period_ = static_cast<std::uint32_t>(seconds);
}

int reporter_impl::send_check_interval() const {
  // A zero interval would make a throttled timer re-arm itself without pause.
  const auto interval = std::min<std::uint32_t>(15, dispatch_period_.load() / 6);
  return static_cast<int>(std::max<std::uint32_t>(1, interval));
}

void reporter_impl::begin_session() {
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    log(1, "New session. locale=" + environment_.locale +
               (init_flag_ ? "; EVENT_INIT is added" : "EVENT_INIT is not added"));
    current_message()->start_session(fresh_session_info(), init_flag_);
    init_flag_ = false;
  }
  save_events(true);
  send_events_buffer();
}

void reporter_impl::report_error(const std::string& text, const std::string& exception) {
  log(3, "Adding EVENT_ERROR. Text: " + in_quotes(text) + "; Exception: " + in_quotes(exception));
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    current_message()->add_error_event(text, exception);
  }
  after_event();
}

void reporter_impl::report_crash(const std::string& description) {
  log(3, "Adding EVENT_CRASH. Description: " + in_quotes(description));
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    current_message()->add_crash_event(description);
  }
  after_event();
}

void reporter_impl::report_event(const std::string& event_name, const std::string& value) {
  // Without a logger the line is not built: every event paid for its texts.
  if (logs()) log(3, "Adding EVENT_CLIENT. Name: " + in_quotes(event_name) + "; value: " + in_quotes(value));
  if (event_name.empty())
    throw std::invalid_argument("Invalid argument: event_name is empty in reporter_impl::report_event");
  std::string prepared = prepare_event_value(value);
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    current_message()->add_client_event(event_name, std::move(prepared));
  }
  after_event();
}

void reporter_impl::report_event(const std::string& event_name) {
  if (logs()) log(3, "Adding EVENT_CLIENT. Name: " + in_quotes(event_name));
  if (event_name.empty())
    throw std::invalid_argument("Invalid argument: event_name is empty in reporter_impl::report_event");
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    current_message()->add_client_event(event_name, std::string());
  }
  after_event();
}

void reporter_impl::set_user_id(const std::string& user_id) {
  log(1, "User id: " + in_quotes(user_id));
  std::string id = user_id;
  if (id.size() > 200) {
    id.resize(200);
    log(1, "User id is too long. So it has been truncated to " + in_quotes(id));
  }
  std::lock_guard<std::mutex> lock(messages_mutex_);
  user_id_ = id;
  current_message()->set_account_id(id);
}

void reporter_impl::finish_session() {
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    // The host's stop and the SDK's end both finish it: one end event.
    if (finished_) return;
    finished_ = true;
    current_message()->add_alive_event();
  }
  log(1, "Session is finished");
  save_events(false);
}

void reporter_impl::on_startup_result(const std::string& uuid, const std::list<std::string>& report_urls) {
  log(1, "Startup information. UUID: " + uuid);
  {
    std::lock_guard<std::mutex> lock(startup_mutex_);
    uuid_ = uuid;
    report_urls_ = report_urls;
  }
  send_events(true);
}

bool reporter_impl::send_events_buffer() {
  log(2, "Forced sending AppTalyrra events");
  return send_events(false);
}

void reporter_impl::after_event() {
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    rotate_if_full();
  }
  if (const auto posted = dispatcher()) {
    if (!posted->has_delayed_task()) arm_send_timer();
  } else {
    send_events(true);
  }
  save_events(true);
}

void reporter_impl::arm_send_timer() {
  const auto posted = dispatcher();
  if (!posted) return;
  std::weak_ptr<reporter> weak = shared_from_this();
  posted->post_delayed(
      [weak]() {
        if (const auto self = weak.lock()) static_cast<reporter_impl&>(*self).on_send_timer();
      },
      send_check_interval());
}

void reporter_impl::on_send_timer() {
  bool retry_later = false;
  if (send_events(true, &retry_later)) {
    bool more;
    {
      std::lock_guard<std::mutex> lock(messages_mutex_);
      more = messages_.size() >= 2 ||
             (messages_.size() == 1 && messages_.front() && messages_.front()->event_count() > 0);
    }
    if (more) arm_send_timer();
  } else if (retry_later) {
    arm_send_timer();
  }
}

bool reporter_impl::is_dispatch_due() {
  std::lock_guard<std::mutex> lock(dispatch_mutex_);
  const std::int64_t now = now_seconds();
  if (last_due_ != 0 && seconds_between(now, last_due_) <= static_cast<std::int64_t>(dispatch_period_.load())) return false;
  last_due_ = now;
  return true;
}

bool reporter_impl::send_events(bool throttled, bool* retry_later) {
  std::string uuid;
  std::list<std::string> urls;
  {
    std::lock_guard<std::mutex> lock(startup_mutex_);
    uuid = uuid_;
    urls = report_urls_;
  }
  if (retry_later) *retry_later = false;
  if (uuid.empty() || urls.empty()) return false;
  {
    // A part sent after the end could no longer be marked sent in the store,
    // and the next start would send it again.
    std::lock_guard<std::mutex> lock(messages_mutex_);
    if (finished_) return false;
  }
  log(2, "Sending events");
  if (!http_client_) {
    log(1, "Sending events. Tallyra can not be sent: there is no HTTP client");
    return false;
  }
  if (throttled && !is_dispatch_due()) {
    log(1, "Sending events. A message can't be sent because the previous message was sent recently");
    if (retry_later) *retry_later = true;
    return false;
  }
  log(2, "Sending events. Finding an available message");
  const auto part = take_message_for_sending();
  if (!part) {
    log(0, "Sending events. There is no available message");
    return false;
  }
  log(2, "Sending events. Creating a request");
  const auto context = create_request(uuid, urls, part, http_client_->compresses_body());
  if (!context) {
    log(0, "Sending events. Protobuf can't be built!");
    release_sent_message();
    return false;
  }
  log(2, "Sending events. Events are being sending...");
  std::weak_ptr<reporter> weak = shared_from_this();
  http_client_->send(context->request, [weak, context](const std::shared_ptr<response>& answer) {
    if (const auto self = weak.lock()) static_cast<reporter_impl&>(*self).on_response(context, answer);
  });
  return true;
}

std::shared_ptr<reporter_impl::report_context> reporter_impl::create_request(
    const std::string& uuid, const std::list<std::string>& urls, const std::shared_ptr<report_message>& part,
    bool compresses) {
  if (urls.empty() || !part || uuid.empty()) return nullptr;
  auto context = std::make_shared<report_context>();
  {
    // Every call on a part is made under the messages mutex.
    std::lock_guard<std::mutex> lock(messages_mutex_);
    context->message = part->stored_message();
  }
  context->uuid = uuid;
  context->fallback_urls.assign(std::next(urls.begin()), urls.end());
  auto req = std::make_shared<request>();
  req->method = "POST";
  req->url = boost::algorithm::replace_all_copy(urls.front() + build_report_query(uuid, *context->message), " ", "%20");
  req->headers["Content-Encoding"] = "gzip";
  req->headers["Send-Timestamp"] = std::to_string(now_seconds());
  const std::string plain(context->message->data.begin(), context->message->data.end());
  req->body = compresses ? plain : gzip_body(plain);
  context->request = req;
  return context;
}

std::string reporter_impl::build_report_query(const std::string& uuid, const report_storage::message& part) const {
  const environment_config& env = environment_;
  std::string query;
  add_required_param(query, "analytics_sdk_version_name", "0.1.0");
  add_required_param(query, "analytics_sdk_build_type", "cpp_source");
  add_optional_param(query, "deviceid", env.device_id);
  add_required_param(query, "device_type", "desktop");
  add_required_param(query, "app_platform", "windows");
  add_required_param(query, "uuid", uuid);
  add_optional_param(query, "app_version_name", part.app_version_name);
  add_optional_param(query, "app_build_number", part.app_build_number);
  add_required_param(query, "api_key_128", config_.api_key);
  add_required_param(query, "app_id", env.app_id);
  add_optional_param(query, "manufacturer", env.manufacturer);
  add_optional_param(query, "model", env.model);
  add_optional_param(query, "os_version", env.os_version);
  add_param_with_default(query, "screen_height", env.screen_height, "0");
  add_param_with_default(query, "screen_width", env.screen_width, "0");
  add_optional_param(query, "locale", env.locale);
  add_required_param(query, "ver", "1");
  return query;
}

void reporter_impl::on_response(const std::shared_ptr<report_context>& context,
                                const std::shared_ptr<response>& answer) {
  log(2, "Response has been received");
  if (!answer) {
    log(0, "Received response is empty!");
    clear_sending();
    return;
  }
  if (!context->message) {
    log(2, "Message is null!");
    clear_sending();
    return;
  }
  if (answer->status >= 200 && answer->status <= 299) {
    log(1, status_text("Events have been sent. Response. HTTP status: ", *answer));
    release_sent_message();
    send_events(true);
    return;
  }
  log(0, status_text("Response error. HTTP status: ", *answer));
  clear_sending();
}

}  // namespace app_tallyra
