// The push channel of the account: built when the network comes up or the
// proxy changes, and what its three kinds of event make the facade do.
#include "core/engine/core_application.hpp"

#include "core/engine/core_event_handler.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_client.hpp"
#include "core/push/disk_pusher.hpp"
#include "core/push/push_consumers.hpp"
#include "core/push/push_dispatcher.hpp"
#include "core/push/push_events.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Reconnect pauses of the channel, in seconds, and the proxy's time-out in milliseconds.
constexpr std::int32_t push_shortest_delay = 60;
constexpr std::int32_t push_longest_delay = 300;
constexpr std::int32_t push_proxy_timeout_ms = 60000;

}  // namespace

void core_application::setup_push() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (client_info.token.empty() || client_info.uid.empty()) return;
  const auto notifications = boost::make_shared<push_notification_handler>(engine, false);
  const auto shares = boost::make_shared<share_events_handler>(engine, false);
  push_dispatcher = boost::make_shared<sarvel::websock::push_dispatcher_impl>(io, notifications, shares);
  push_dispatcher->set_log_file(boost::filesystem::path(client_info.settings_folder) / L"push.log");

  const boost::weak_ptr<core_application> weak = weak_from_this();
  push_dispatcher->set_events_listener([weak](const push_events& events) {
    if (auto self = weak.lock()) self->on_push_events(events);
  });
  push_dispatcher->set_datasync_listener(
      [weak](const std::string& service, const std::string& database, std::int32_t revision) {
        if (auto self = weak.lock()) self->on_datasync_push(service, database, revision);
      });
  push_dispatcher->set_share_listener([weak](const std::string& folder, share_notification_type type,
                                             const std::string& user, share_notification_action_type action,
                                             const std::string& action_path, const std::string& action_url,
                                             const std::string& name) {
    if (auto self = weak.lock()) self->on_share_notification(folder, type, user, action, action_path, action_url, name);
  });

  // At most one channel runs: the old one stops before the new one exists.
  if (pusher) pusher->stop();
  sarvel::websock::push_proxy_settings channel_proxy;
  if (!proxy.url.empty()) {
    channel_proxy.host = proxy.url;
    channel_proxy.user = proxy.user;
    channel_proxy.password = proxy.password;
    channel_proxy.timeout_ms = push_proxy_timeout_ms;
  }
  pusher = sarvel::websock::make_reconnectable_disk_pusher(
      io, client_info.token, push_dispatcher, client_info.uid, client_info.session_id,
      http_client_value->connection_factory(), push_shortest_delay, push_longest_delay, channel_proxy);
}

void core_application::stop_push() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (pusher) {
    pusher->stop();
    pusher.reset();
  }
  push_dispatcher.reset();
}

void core_application::on_push_events(const push_events& events) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The minute timer sets the photo copy up again.
  if (events.gallerix_changed) gallerix_refresh_pending = true;
  if (events.contents_changed) refresh_cloud_contents();
  if (events.operations_changed && operations) operations->poll(cloud_operations::update_callback());
  if (events.disk_info_changed && disk_information) disk_information->refresh(disk_info_callback(), false);
  if (events.reload_config) reload_remote_config();
  const auto handler = event_handler.lock();
  if (!handler) return;
  if (events.trash_cleaned) handler->on_trash_cleaned();
  if (events.logs_requested) handler->on_logs_requested();
  for (const auto& notification : events.feed_notifications) handler->on_rivule_notification(notification);
}

void core_application::on_datasync_push(const std::string& service, const std::string& database,
                                        std::int32_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Only the common configuration database is the facade's to read again; the
  // notification and client-configuration databases are the push consumers'.
  if (service == "datasync" && database == ".ext.sarvel@common") refresh_config_db(database, revision);
}

void core_application::on_share_notification(const std::string& folder, share_notification_type type,
                                             const std::string& user, share_notification_action_type action,
                                             const std::string& action_path, const std::string& action_url,
                                             const std::string& name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto handler = event_handler.lock())
    handler->on_share_notification_event(folder, type, user, action, action_path, action_url, name);
}

void core_application::refresh_config_db(const std::string& database_id, std::int32_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (database) database->on_database_revision(database_id, revision);
}

void core_application::reload_remote_config() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (database) database->refresh();
}

}  // namespace sarvel::core::detail
