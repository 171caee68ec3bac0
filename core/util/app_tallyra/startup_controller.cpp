/*
 * Builds a GET request from the environment, reads the JSON reply and keeps the result in cached_,
 * which starts out filled from the store. The factory loads that cache and then calls
 * ensure_startup(), which sends a request unless one is in flight or the cache is still good. The
 * reply passes through on_response(), handle_response() and parse_reply(), and on success goes to
 * the store and then to on_result. mutex_ guards cached_, in_flight_ and last_attempt_, and is
 * released before on_result, the store or the client is called.
 */
#include "core/util/app_tallyra/startup_controller.hpp"

#include "core/util/build_values.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <sstream>

namespace app_tallyra {

namespace {

std::mutex origin_mutex;
std::string origin_override;

}  // namespace

std::string startup_endpoint(bool test_host) {
  {
    std::lock_guard<std::mutex> lock(origin_mutex);
    // A set origin wins over both hosts, whatever test_host says.
    if (!origin_override.empty()) return origin_override + "/analytics/startup";
  }
  const std::string& host = test_host ? sarvel::util::build_values::analytics_test_startup_host()
                                      : sarvel::util::build_values::analytics_startup_host();
  return "https://" + host + "/analytics/startup";
}

void set_startup_origin_for_tests(const std::string& origin) {
  std::lock_guard<std::mutex> lock(origin_mutex);
  origin_override = origin;
}

startup_controller::startup_controller(startup_settings settings) : settings_(std::move(settings)) {}

// The steps after construction can't move into the constructor: sending calls shared_from_this(),
// which needs a shared_ptr that already owns the object. With a fresh cache, on_result runs before
// this function returns.
std::shared_ptr<startup_controller> make_startup_controller(startup_settings settings) {
  auto controller = std::make_shared<startup_controller>(std::move(settings));
  controller->load_cached();
  controller->ensure_startup();
  return controller;
}

void startup_controller::set_logger(const std::shared_ptr<logger>& sink) { std::atomic_store(&logger_, sink); }

void startup_controller::log(int level, const std::string& text) {
  // The local copy keeps the sink alive through the call even if set_logger() replaces it
  // meanwhile.
  if (const auto sink = std::atomic_load(&logger_)) sink->log(level, text);
}

std::string startup_controller::uuid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_.uuid;
}

std::list<std::string> startup_controller::report_urls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_.report_urls;
}

void startup_controller::load_cached() {
  if (!settings_.storage) return;
  startup_storage::data loaded;
  settings_.storage->get_data(loaded);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An outdated answer is kept too: it isn't announced, but its uuid goes into the next request.
    cached_ = loaded;
  }
  if (loaded.is_valid() && !loaded.is_outdated() && settings_.on_result)
    settings_.on_result(loaded.uuid, loaded.report_urls);
}

// True means the cached answer can be used now. False means that a request is in flight, has just
// been started, or was held back by the retry interval.
bool startup_controller::ensure_startup() {
  std::string uuid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_flight_) return false;
    if (cached_.is_valid() && !cached_.is_outdated()) return true;
    uuid = cached_.uuid;
  }
  // Called with the lock released, because the sending step locks the same non-recursive mutex.
  send_startup_request(uuid);
  return false;
}

void startup_controller::send_startup_request(const std::string& uuid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because two callers can both pass the check in ensure_startup() before either
    // one sets the flag.
    if (in_flight_) return;
    const std::int64_t now = now_seconds();
    // Zero marks that no attempt was made yet, so the first one never waits. With an interval of
    // 120, a call 50 seconds after the last attempt sends nothing.
    if (last_attempt_ != 0 && seconds_between(last_attempt_, now) < settings_.retry_interval) return;
    last_attempt_ = now;
    in_flight_ = true;
  }
  log(2, "Startup");
  const auto client = settings_.environment.http_client;
  if (!client) {
    log(1, "Startup. There is no HTTP client");
    return;
  }
  const environment_config& env = settings_.environment;
  std::string query;
  add_required_param(query, "analytics_sdk_version_name", "0.1.0");
  add_required_param(query, "app_platform", "windows");
  add_optional_param(query, "uuid", uuid);
  add_optional_param(query, "locale", env.locale);
  add_required_param(query, "app_id", env.app_id);
  add_optional_param(query, "manufacturer", env.manufacturer);
  add_optional_param(query, "model", env.model);
  add_optional_param(query, "deviceid", env.device_id);
  add_optional_param(query, "os_version", env.os_version);
  add_required_param(query, "device_type", "desktop");
  add_param_with_default(query, "screen_height", env.screen_height, "0");
  add_param_with_default(query, "screen_width", env.screen_width, "0");
  add_required_param(query, "protocol_version", "2");
  add_required_param(query, "query_hosts", "2");
  auto req = std::make_shared<request>();
  req->method = "GET";
  req->url = boost::algorithm::replace_all_copy(startup_endpoint(env.use_test_startup_host) + query, " ", "%20");
  req->headers["Accept"] = "application/json";
  log(2, "Startup. Sending...");
  // A weak pointer, so a pending request doesn't prolong the controller's life; an answer that
  // comes after its end is dropped.
  std::weak_ptr<startup_controller> weak = shared_from_this();
  client->send(req, [weak](const std::shared_ptr<response>& answer) {
    if (const auto self = weak.lock()) self->on_response(answer);
  });
}

void startup_controller::on_response(const std::shared_ptr<response>& answer) {
  const bool ok = handle_response(answer);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared after the reply is handled, so no second request can start while the cache is being
    // updated.
    in_flight_ = false;
  }
  if (!ok || !settings_.on_result) return;
  std::string uuid;
  std::list<std::string> urls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uuid = cached_.uuid;
    urls = cached_.report_urls;
  }
  // Works on copies taken under one lock, so uuid and URLs belong together, and the callback may
  // call uuid() or report_urls() without a deadlock.
  settings_.on_result(uuid, urls);
}

bool startup_controller::handle_response(const std::shared_ptr<response>& answer) {
  try {
    log(2, "Startup response. A response has been received");
    if (!answer) {
      log(0, "Startup response. The received response is empty!");
      return false;
    }
    const bool success = answer->status >= 200 && answer->status <= 299;
    log(success ? 1 : 0, "Startup response. HTTP status: " + std::to_string(answer->status) +
                             (answer->body.empty() ? std::string() : "; Body: " + answer->body));
    if (!success) return false;
    if (parse_reply(answer->body)) {
      if (settings_.storage) {
        // The copy lets the store write its file without holding up readers of the cache.
        startup_storage::data copy;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          copy = cached_;
        }
        settings_.storage->set_data(copy);
      }
      return true;
    }
    log(0, "Startup response. The report url list hasn't been received. JSON: " + answer->body);
    // Reached when the JSON was readable but gave no valid answer; malformed JSON makes read_json
    // throw and ends in the handler below.
    return false;
  } catch (...) {
    log(0, "Startup response. Response error: ");
    return false;
  }
}

bool startup_controller::parse_reply(const std::string& body) {
  namespace pt = boost::property_tree;
  pt::ptree root;
  std::istringstream in(body);
  pt::read_json(in, root);
  bool have_uuid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A uuid already held is kept for good: the reply's own is then not even looked at, and may be
    // missing.
    have_uuid = !cached_.uuid.empty();
  }
  std::string new_uuid;
  if (!have_uuid) {
    const auto uuid = root.get_child_optional("uuid");
    if (!uuid) return false;
    const auto value = uuid->get_child_optional("value");
    // A string leaf only: an object or an array is not a uuid.
    if (!value || !value->empty()) return false;
    new_uuid = value->data();
  }
  // The '/' separator splits the text into three nested keys; with the default '.' it would be
  // looked up as one key.
  const auto report = root.get_child_optional(pt::ptree::path_type("query_hosts/list/report", '/'));
  if (!report) return false;
  std::list<std::string> urls;
  // Without "urls" the list stays empty and the validity check at the end returns false.
  if (const auto list = report->get_child_optional("urls")) {
    for (const auto& item : *list) {
      // Array elements have empty keys; an object's members are not URLs.
      if (!item.first.empty() || !item.second.empty()) continue;
      const std::string url = item.second.data();
      if (url.empty()) continue;
      // The report URL receives the API key and the device id: TLS only.
      if (url.size() < 8 || !boost::algorithm::iequals(url.substr(0, 8), "https://")) continue;
      const std::string with_path = url + "/report";
      // Compared with the suffix already added, as the list holds it; the first occurrence keeps
      // its place.
      if (std::find(urls.begin(), urls.end(), with_path) != urls.end()) continue;
      log(2, "Startup response. Report url: \"" + url + "\"");
      urls.push_back(with_path);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!have_uuid) cached_.uuid = new_uuid;
  cached_.report_urls = std::move(urls);
  // Starts the day of validity: an answer stored at second 1000 still counts at 87400 and is
  // outdated at 87401.
  cached_.update_time = now_seconds();
  return cached_.is_valid();
}

}  // namespace app_tallyra
