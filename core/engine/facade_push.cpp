// The push channel of the account: built when the network comes up or the
// proxy changes, and what its three kinds of event make the facade do.
#include "core/engine/core_application.hpp"

#include "core/engine/core_event_handler.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_client.hpp"
#include "core/push/push_consumers.hpp"
#include "core/push/push_events.hpp"
#include "core/push/reconnectable_disk_pusher.hpp"
#include "core/push/uploader_push_handler.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Reconnect pauses of the channel, in seconds, and the proxy's time-out in milliseconds.
constexpr std::int32_t push_shortest_delay = 60;
// Both pauses go to make_reconnectable_disk_pusher in seconds, shortest first, so the pause stays
// between one and five minutes.
constexpr std::int32_t push_longest_delay = 300;
constexpr std::int32_t push_proxy_timeout_ms = 60000;

}  // namespace

// Builds the handler, attaches its three callbacks and creates the pusher last, so that an event
// arriving on the new channel finds its callbacks in place. The mutex is recursive, which lets
// stop_push lock it again from inside this method.
void core_application::setup_push() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // This return comes before stop_push: a call without a token or uid leaves a running channel as
  // it is.
  if (client_info.token.empty() || client_info.uid.empty()) return;
  // At most one channel runs: the old one stops before the new one exists.
  stop_push();
  const boost::weak_ptr<push_core> core = boost::shared_ptr<push_core>(engine);
  const auto notifications = boost::make_shared<push_notification_handler>(core);
  const auto shares = boost::make_shared<share_events_handler>(core);
  push_handler = boost::make_shared<uploader_push_handler>(pool.get_io_service(), notifications, shares);
  push_handler->open_log(boost::filesystem::path(client_info.settings_folder) / L"push.log");

  // The facade owns push_handler and the handler holds these callbacks, so a strong pointer
  // captured here would form a cycle and keep the facade alive. Each callback locks the pointer
  // and drops its event once the facade is gone.
  const boost::weak_ptr<core_application> weak = weak_from_this();
  push_handler->set_refresh_callback([weak](const push_events& events) {
    if (auto self = weak.lock()) self->on_push_events(events);
  });
  push_handler->set_datasync_callback(
      [weak](const std::string& service, const std::string& database, std::int32_t revision) {
        if (auto self = weak.lock()) self->on_datasync_push(service, database, revision);
      });
  // Type and action arrive as plain integers; the casts below carry the same numbers over into the
  // enums the facade's listener expects.
  push_handler->set_share_notification_callback([weak](const std::string& folder, int type, const std::string& user,
                                                       int action, const std::string& action_path,
                                                       const std::string& action_url, const std::string& name) {
    if (auto self = weak.lock())
      self->on_share_notification(folder, share_notification_type(type), user, share_notification_action_type(action),
                                  action_path, action_url, name);
  });

  // Stays empty when no proxy URL is set, which tells the pusher to connect without one. The
  // values are read from proxy now, so a changed proxy needs another setup_push.
  boost::optional<sarvel::websock::proxy_settings> channel_proxy;
  if (!proxy.url.empty()) {
    sarvel::websock::proxy_settings settings;
    settings.url = proxy.url;
    settings.user = proxy.user;
    settings.password = proxy.password;
    settings.timeout_ms = push_proxy_timeout_ms;
    channel_proxy = settings;
  }
  // An unset callback is turned into an explicitly empty verify_function, so the pusher can test
  // whether it was given one.
  const auto verify = http_client_value->verify_callback();
  pusher = sarvel::websock::make_reconnectable_disk_pusher(
      pool.get_io_service(), client_info.token, push_handler, client_info.uid, client_info.session_id,
      verify ? sarvel::websock::disk_pusher_impl::verify_function(verify) : sarvel::websock::disk_pusher_impl::verify_function(),
      push_shortest_delay, push_longest_delay, channel_proxy, push_endpoint);
}

// Detaches the channel under the lock and stops it after this scope has released it. A caller that
// already holds the recursive mutex, as setup_push does, still holds it during stop().
void core_application::stop_push() {
  boost::shared_ptr<sarvel::websock::disk_pusher> client;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    // The swap leaves pusher empty, so a second call finds nothing to stop.
    client.swap(pusher);
    push_handler.reset();
  }
  if (client) client->stop();
}

// The flags are independent: one event may set several, and each is handled in turn. The facade's
// own refreshes come before the listener is looked up, so they happen even when nobody listens.
void core_application::on_push_events(const push_events& events) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The minute timer sets the photo copy up again.
  if (events.gallerix_changed) gallerix_refresh_pending = true;
  if (events.contents_changed) refresh_cloud_contents();
  // The empty callback means that nobody here waits for the poll's result; the same holds for the
  // disk information below.
  if (events.operations_changed && operations) operations->poll(cloud_operations::update_callback());
  if (events.disk_info_changed && disk_information) disk_information->refresh(disk_info_callback(), false);
  if (events.reload_config) reload_remote_config();
  // The listener is held weakly; without one, the notices below are dropped and not kept for
  // later.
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

// The listener is called with the mutex held. It may call back into the facade on the same thread,
// but other threads wait until it returns.
void core_application::on_share_notification(const std::string& folder, share_notification_type type,
                                             const std::string& user, share_notification_action_type action,
                                             const std::string& action_path, const std::string& action_url,
                                             const std::string& name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto handler = event_handler.lock())
    handler->on_share_notification_event(folder, type, user, action, action_path, action_url, name);
}

// Passes the announced revision on, so the database can compare it with its own;
// reload_remote_config below asks for a refresh without naming one.
void core_application::refresh_config_db(const std::string& database_id, std::int32_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (database) database->on_database_revision(database_id, revision);
}

void core_application::reload_remote_config() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (database) database->refresh();
}

}  // namespace sarvel::core::detail
