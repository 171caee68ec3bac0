// The proxy the user chose or the HTTP client switched to, handed to every
// sender of requests, and the two switches of the unlimited photo store.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/http_client.hpp"
#include "core/http/rest_caller.hpp"
#include "core/http/url.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

namespace {

boost::optional<std::string> proxy_text(const std::string& text) {
  if (text.empty()) return boost::none;
  return text;
}

}  // namespace

void core_application::set_proxy(const proxy_settings& settings) {
  const sarvel::core::http::url parsed(settings.url);
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto user = proxy_text(settings.user);
  const auto password = proxy_text(settings.password);
  http_client_value->set_proxy("connect", parsed.host(), parsed.port(), user, password);
  engine->set_proxy_locked("connect", parsed.host(), parsed.port(), user, password);
  telemetry->set_proxy("connect", parsed.host(), parsed.port(), user, password);
  // The credentials never reach a log.
  log << "PROXY changed to " << settings.url << std::endl;
  proxy = settings;
  retest_connection();
}

void core_application::set_no_proxy() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  http_client_value->set_proxy("", "", 0, boost::none, boost::none);
  engine->set_proxy_locked("", "", 0, boost::none, boost::none);
  telemetry->set_proxy("", "", 0, boost::none, boost::none);
  log << "PROXY no proxy" << std::endl;
  proxy = proxy_settings();
  retest_connection();
}

void core_application::on_internal_proxy_on(const std::string& host, std::uint16_t port) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // A proxy the user chose always wins.
  if (!proxy.url.empty()) return;
  engine->set_proxy_locked("https", host, port, boost::none, boost::none);
  telemetry->set_proxy("https", host, port, boost::none, boost::none);
  proxy = proxy_settings();
  proxy.url = "https://" + host + ":" + std::to_string(port);
  log << "PROXY changed to internal" << std::endl;
  retest_connection();
  setup_push();
}

void core_application::on_internal_proxy_off(const std::string& address) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Only while the internal proxy is the one in use.
  if (proxy.url != address) return;
  engine->set_proxy_locked("", "", 0, boost::none, boost::none);
  telemetry->set_proxy("", "", 0, boost::none, boost::none);
  proxy = proxy_settings();
  log << "PROXY no proxy" << std::endl;
  retest_connection();
  setup_push();
}

void core_application::retest_connection() {
  if (is_application_state(application_state_started) && detector) detector->test_connection(3000, nullptr, true);
}

void core_application::set_unlimited_autoupload(bool activate, const autoupload_completion& completion) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started) || !rest_stub) return;
  const std::string body = activate ? "{\"activate\": true}" : "{\"activate\": false}";
  const boost::weak_ptr<core_application> weak = weak_from_this();
  rest_stub->async_call(
      "/v1/case/disk/unlimited-autoupload/set-state", "PUT", generic_request_info::parameters(),
      [weak, completion](const rest_api_result& result, const boost::property_tree::ptree&) {
        if (auto self = weak.lock()) self->on_unlimited_autoupload_set(result, completion);
      },
      "INFO", 10000, body, rest_retry_policy(true));
}

void core_application::on_unlimited_autoupload_set(const rest_api_result& result,
                                                   const autoupload_completion& completion) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (disk_information) disk_information->refresh(disk_info_callback(), false);
  if (completion) completion(result);
}

void core_application::set_gallerix(bool enabled, const boost::filesystem::path& folder, bool whole_history) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  client_info.gallerix_folder = folder.wstring();
  client_info.gallerix_enabled = enabled ? 1 : 0;
  client_info.gallerix_whole_history = whole_history ? 1 : 0;
  if (!enabled) {
    gallerix.reset();
    if (gallerix_task) {
      delete_task_impl(gallerix_task->id);
      gallerix_task.reset();
    }
    return;
  }
  std::string cloud_path;
  if (gallerix_task) {
    cloud_path = gallerix_task->remote_path();
  } else {
    gallerix_task = boost::make_shared<task2>(10, next_task_id());
    gallerix_task->path = folder;
    gallerix_task->set_state(5);
    add_task(gallerix_task, true);
  }
  if (!gallerix) {
    const boost::weak_ptr<core_application> weak = weak_from_this();
    gallerix = boost::make_shared<gallerix_manager_impl>(
        pool.get_io_service(), rest_stub, cloud_path,
        [weak](const gallerix_manager::item_list& items, const std::string& cursor) {
          const auto self = weak.lock();
          if (!self) return;
          // Taken over on the facade's thread: the pool must not wait for the facade mutex.
          boost::asio::post(self->io, [weak, cursor, items] {
            if (auto again = weak.lock()) again->on_gallerix_listing(cursor, *items);
          });
        });
  }
  gallerix->list(whole_history);
}

void core_application::resume_gallerix() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!network_up || !gallerix_refresh_pending || !client_info.gallerix_enabled) return;
  if (gallerix_task && gallerix_task->paused) return;
  gallerix_refresh_pending = false;
  set_gallerix(true, client_info.gallerix_folder, client_info.gallerix_whole_history != 0);
}

}  // namespace sarvel::core::detail
