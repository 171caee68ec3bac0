/*
 * Connects the program to the analytics SDK: it creates the SDK, turns event ids into names and
 * nested JSON values, and lends it the core's HTTP client and an io_service for its tasks.
 * activate must come before any report, since earlier ones are dropped. Calls reach the SDK
 * through sdk_use, which counts the callers inside it. stop takes the SDK away from new callers,
 * waits for that count to reach zero and then ends the session, so no counted call overlaps the
 * end.
 */
#include "core/util/app_tallyra/host/app_tallyra_reporter_holder.hpp"

#include "core/telemetry/catalog/telemetry_event_catalog.hpp"
#include "core/util/build_values.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cmath>
#include <string_view>
#include <thread>

namespace sarvel::core::detail {

namespace {

// The crash-with-a-dump event of the previous run also reports a crash.
const char* const crash_dump_event = "20439";

// Shared by all dispatchers and read when a timer is set, so a change leaves waits already running
// as they are.
std::atomic<double> time_scale{1.0};

}  // namespace

// Shapes a text into the 8-4-4-4-12 form: longer texts are cut at 32 characters and shorter ones
// filled with zeros, so "ab12" gives "ab120000-0000-0000-0000-000000000000". The characters
// themselves are not checked here.
std::string to_uuid_form(const std::string& text) {
  std::string digits = text.substr(0, 32);
  digits.resize(32, '0');
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

// "Windows 10.0.19045" becomes "10.0.19045"; a text without digits or dots becomes empty.
std::string keep_digits_and_dots(const std::string& text) {
  std::string kept;
  for (const char c : text)
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  return kept;
}

// Parameter texts come from the registry and from companion files, so every
// text is escaped; the catalogue's own texts need none.
std::string build_nested_json(const std::vector<std::string>& texts) {
  // No texts give an empty string, not "{}". Texts "a" and "b" give {"a":{"b":""}}: each text is
  // the one member of the object before it, and the innermost value is empty.
  if (texts.empty()) return {};
  std::string result;
  for (const auto& text : texts) {
    result += "{\"";
    result += app_tallyra::json_escape(text);
    result += "\":";
  }
  result += "\"\"";
  result.append(texts.size(), '}');
  return result;
}

// Every event passes here: the texts are written straight into the name and
// the value, without a copied path or a string per level.
std::pair<std::string, std::string> build_event_name_and_value(const std::string& id,
                                                               const std::vector<std::string>& params) {
  // An absent id stands for its own path.
  std::string_view path[3] = {id};
  std::size_t levels = 1;
  // A catalogue entry may have at most the three levels that `path` has room for. The views
  // outlive `entry`, so the texts they point to must do so too.
  if (const auto entry = telemetry_event_catalog.find(id)) {
    levels = entry->size();
    for (std::size_t i = 0; i < levels; ++i) path[i] = entry->texts[i];
  }
  const std::string suffix = "(" + id + ")";
  std::string name(path[0]);
  // The id goes where the event's own text is: on the name when the path has one level, otherwise
  // on the last level inside the value. Id 7 with path A, B, C gives the name "A" and the value
  // {"B":{"C(7)":""}}.
  if (levels == 1) name += suffix;

  // One nested object for each level below the first and for each parameter; the parameters sit
  // inside the path's last level.
  const std::size_t members = levels - 1 + params.size();
  std::string value;
  if (members == 0) return {std::move(name), std::move(value)};
  // Five characters per member (brace, two quotes, colon, closing brace) and two for the empty
  // innermost string. Path A, B with id 7 takes 3 + 2 + 5 + 1 = 11, the length of {"B(7)":""}.
  // Escapes are not counted; they merely make the string grow.
  std::size_t size = suffix.size() + 2 + 5 * members;
  for (std::size_t i = 1; i < levels; ++i) size += path[i].size();
  for (const auto& p : params) size += p.size();
  value.reserve(size);
  const auto open = [&value](std::string_view text, std::string_view tail) {
    value += "{\"";
    app_tallyra::append_json_escaped(value, text);
    app_tallyra::append_json_escaped(value, tail);
    value += "\":";
  };
  // The event's own text, the last of the path, carries the id.
  for (std::size_t i = 1; i < levels; ++i)
    open(path[i], i + 1 == levels ? std::string_view(suffix) : std::string_view());
  for (const auto& p : params) open(p, {});
  value += "\"\"";
  // Closes one brace for each call of `open`, which is why both loops together must make exactly
  // `members` calls.
  value.append(members, '}');
  return {std::move(name), std::move(value)};
}

// ---- http_client_wrapper ----

app_tallyra_reporter_holder::http_client_wrapper::http_client_wrapper(
    const boost::shared_ptr<sarvel::core::detail::http_client>& core_client)
    : client(core_client) {}

// Copies the SDK's request into a core request and starts it. When the core client is gone or the
// request is null it returns without calling `done`.
void app_tallyra_reporter_holder::http_client_wrapper::send(const std::shared_ptr<app_tallyra::request>& request,
                                                            completion done) {
  const auto core = client.lock();
  if (!core || !request) return;
  sarvel::core::http::http_headers headers;
  for (const auto& [name, value] : request->headers) headers.emplace(name, value);
  const auto encoding = headers.find("Content-Encoding");
  // Compression is asked for only when the SDK's own header says exactly "gzip".
  const bool compress = encoding != headers.end() && encoding->second == "gzip";
  auto info = boost::make_shared<generic_request_info>(request->method, request->url, headers, request->body, false,
                                                       boost::shared_ptr<transfer_filter>(), compress);
  info->log_tag = "APPTALLYRA";
  // The URL is complete and escaped: sent as it stands, since the service
  // reads the query in its order.
  info->full_url = request->url;
  const sarvel::core::detail::http_client::request_options options(true, std::string(), 0, 1, 0, std::string());
  // The callback does not keep the wrapper alive; an answer that comes after its end is dropped
  // without calling `done`. shared_from_this needs the wrapper to be owned by a shared_ptr, as
  // activate makes it.
  std::weak_ptr<http_client_wrapper> weak = shared_from_this();
  core->async_request(
      info, options,
      [weak, done](const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& answer) {
        if (const auto self = weak.lock()) self->on_response(done, error, answer);
      },
      false);
}

// The error code is not looked at: a missing answer is what tells the SDK of a failure, as a null
// response. Otherwise the status and body are copied, whatever the status is.
void app_tallyra_reporter_holder::http_client_wrapper::on_response(
    const completion& done, const boost::system::error_code&, const boost::shared_ptr<generic_response_info>& answer) {
  if (!done) return;
  if (!answer) {
    done(nullptr);
    return;
  }
  auto converted = std::make_shared<app_tallyra::response>();
  converted->status = answer->status;
  converted->body = answer->body;
  done(converted);
}

// ---- thread_dispatcher_wrapper ----

app_tallyra_reporter_holder::thread_dispatcher_wrapper::thread_dispatcher_wrapper(boost::asio::io_service& service)
    : io_service(service), timer(service) {}

void app_tallyra_reporter_holder::thread_dispatcher_wrapper::set_time_scale_for_tests(double scale) {
  time_scale = scale;
}

void app_tallyra_reporter_holder::thread_dispatcher_wrapper::post(task t) {
  if (!t) return;
  io_service.post(std::move(t));
}

// There is one timer, so at most one delayed task waits: setting a new expiry cancels the earlier
// wait, and that wait's task is not run.
void app_tallyra_reporter_holder::thread_dispatcher_wrapper::post_delayed(task t, int seconds) {
  if (!t) return;
  std::lock_guard<std::mutex> lock(mutex);
  pending = true;
  // The product is a double, so large periods do not overflow int. 2 seconds at a scale of 0.001
  // wait 2 ms.
  const auto wait = boost::posix_time::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0 * time_scale)));
  boost::system::error_code ec;
  timer.expires_from_now(wait, ec);
  if (ec) throw boost::system::system_error(ec, "expires_from_now");
  // A weak reference, so that a long wait does not hold the dispatcher after its owners let go;
  // the task is then dropped.
  std::weak_ptr<thread_dispatcher_wrapper> weak = shared_from_this();
  timer.async_wait([weak, t](const boost::system::error_code& error) {
    if (const auto self = weak.lock()) self->on_timer(t, error);
  });
}

bool app_tallyra_reporter_holder::thread_dispatcher_wrapper::has_delayed_task() {
  std::lock_guard<std::mutex> lock(mutex);
  return pending;
}

void app_tallyra_reporter_holder::thread_dispatcher_wrapper::on_timer(const task& t,
                                                                      const boost::system::error_code& error) {
  {
    // Released before the task runs: the task may call post_delayed or has_delayed_task, which
    // take this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex);
    pending = false;
  }
  // A cancelled wait arrives here with an error, and its task must not run early.
  if (error) return;
  t();
}

// ---- the holder ----

app_tallyra_reporter_holder::~app_tallyra_reporter_holder() {
  // Comes first, so that the session ends while the dispatcher, the log sink and the HTTP wrapper
  // are still held.
  stop();
  dispatcher.reset();
  log_sink.reset();
  http_wrapper.reset();
  std::atomic_store(&reporter, std::shared_ptr<app_tallyra::quorin_tallyra>());
}

// The SDK as one call may use it; counted from before the read to the end of the use.
class app_tallyra_reporter_holder::sdk_use {
 public:
  explicit sdk_use(app_tallyra_reporter_holder& holder) : users(holder.users) {
    // Counted before the read: in the other order, stop could find a count of zero while this
    // thread already held the SDK, and end the session under its call.
    users.fetch_add(1);
    target = std::atomic_load(&holder.reporter);
    if (target && holder.use_hook) holder.use_hook("read");
  }
  ~sdk_use() { users.fetch_sub(1); }
  // A copy would lower the count a second time without having raised it.
  sdk_use(const sdk_use&) = delete;
  sdk_use& operator=(const sdk_use&) = delete;

  // False until activate has stored the SDK, and again once stop has taken it.
  explicit operator bool() const { return static_cast<bool>(target); }
  app_tallyra::quorin_tallyra* operator->() const { return target.get(); }

 private:
  std::atomic<int>& users;
  std::shared_ptr<app_tallyra::quorin_tallyra> target;
};

void app_tallyra_reporter_holder::set_log_sink_for_tests(const std::shared_ptr<app_tallyra::logger>& sink) {
  log_sink = sink;
}

void app_tallyra_reporter_holder::set_use_hook_for_tests(std::function<void(const char*)> hook) {
  use_hook = std::move(hook);
}

void app_tallyra_reporter_holder::log(const std::string& text) {
  if (log_sink) log_sink->log(0, text);
}

void app_tallyra_reporter_holder::activate(const boost::shared_ptr<sarvel::core::detail::http_client>& core_client,
                                           const settings& values, const std::wstring& storage_path,
                                           boost::asio::io_service& service) {
  // Works once per holder: `active` is not cleared by stop, so a stopped holder cannot be
  // activated again.
  if (active) return;
  // Set before the SDK exists. If a step below throws, as app_info does for a key that is not a
  // UUID, the holder stays active without a reporter and later reports are only logged.
  active = true;
  http_wrapper = std::make_shared<http_client_wrapper>(core_client);
  namespace build = sarvel::util::build_values;
  const app_tallyra::app_info info(values.test_mode ? build::analytics_test_api_key() : build::analytics_api_key(),
                                   values.version_name);
  app_tallyra::environment_config environment;
  environment.device_id = to_uuid_form(values.device_id);
  environment.os_version = keep_digits_and_dots(values.os_description);
  environment.app_build_number = values.build_number;
  environment.locale = values.locale;
  environment.screen_width = values.screen_width;
  environment.screen_height = values.screen_height;
  environment.http_client = http_wrapper;
  environment.app_id = values.test_mode ? build::analytics_test_app_id() : build::analytics_app_id();
  environment.storage_path = storage_path;
  const auto made = app_tallyra::make_quorin_tallyra(info, environment);
  std::atomic_store(&reporter, made);
  dispatcher = std::make_shared<thread_dispatcher_wrapper>(service);
  made->set_thread_dispatcher(dispatcher);
}

// Without an SDK the id is dropped and not kept for later, so this has to follow activate.
void app_tallyra_reporter_holder::set_user_id(const std::string& user_id) {
  if (const sdk_use target{*this}) target->set_user_id(user_id);
}

void app_tallyra_reporter_holder::set_dispatch_period(int seconds) {
  if (const sdk_use target{*this}) target->set_dispatch_period(seconds);
}

void app_tallyra_reporter_holder::report_event(const std::string& id) {
  // Before activation an event is dropped silently; after stop it is dropped with a log line.
  if (!active) return;
  const sdk_use target(*this);
  if (!target) {
    log("The event \"" + id + "\" cannot be added because there is no reporter");
    return;
  }
  const auto [name, value] = build_event_name_and_value(id, {});
  target->report_event(name, value);
  // Follows the event itself, so this id yields both an ordinary event and a crash with an empty
  // text.
  if (id == crash_dump_event) target->report_crash(std::string());
}

void app_tallyra_reporter_holder::report_event_with_params(const std::string& id,
                                                           const std::vector<std::string>& params) {
  if (!active) return;
  const sdk_use target(*this);
  if (!target) {
    log("The event \"" + id + "\" cannot be added because there is no reporter");
    return;
  }
  // An id outside the catalogue is sent bare: id "x" with parameter "a" gives the name "x" and the
  // value {"a":""}, where build_event_name_and_value would have named it "x(x)".
  if (telemetry_event_catalog.contains(id)) {
    const auto [name, value] = build_event_name_and_value(id, params);
    target->report_event(name, value);
  } else {
    target->report_event(id, build_nested_json(params));
  }
}

void app_tallyra_reporter_holder::report_crash(const std::string& text) {
  if (!active) return;
  const sdk_use target(*this);
  if (!target) {
    log("The crash event cannot be added because there is no reporter");
    return;
  }
  target->report_crash(text);
}

void app_tallyra_reporter_holder::send_events() {
  if (!active) return;
  const sdk_use target(*this);
  if (!target) {
    log("Events can not be sent because there is no reporter");
    return;
  }
  target->send_events_buffer();
}

// A second call does nothing, so the destructor may follow an explicit stop. It must not be called
// from inside a use of the SDK, such as the "read" hook: it would wait for its own caller's count
// to fall.
void app_tallyra_reporter_holder::stop() {
  if (!active || stopped) return;
  stopped = true;
  // Another thread may still hold the SDK (a send's answer in its callback):
  // the session ends here, not when that thread lets go.
  const auto sdk = std::atomic_exchange(&reporter, std::shared_ptr<app_tallyra::quorin_tallyra>());
  // A report that read the SDK before the exchange is in it before the end.
  if (users.load() != 0 && use_hook) use_hook("waiting");
  while (users.load() != 0) std::this_thread::yield();
  // The local pointer kept the SDK alive through the wait, and the exchange left later callers
  // with null, so no new report starts after this.
  if (sdk) sdk->finish();
}

}  // namespace sarvel::core::detail
