#pragma once
// A facade as the application makes it, with every request pointed at one
// origin and TLS prepared by the caller, and the start values of a signed-in
// account: the emulator's tests and the sync host (another process) share it.
#include "core/engine/core_application.hpp"
#include "core/engine/core_event_handler.hpp"

#include "core/engine/core_impl.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/tls_types.hpp"
#include "core/managers/update_manager.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/util/client_info.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace sarvel::core::detail {

// A user interface that hears everything and does nothing; tests override what they watch.
class quiet_event_handler : public core_event_handler {
public:
  void on_task_event(std::int32_t, const boost::shared_ptr<task2>&, bool) override {}
  void OnDiffEvent() override {}
  void on_events_available() override {}
  void OnConfigUpdated() override {}
  void on_rivule_notification(const std::string&) override {}
  void on_share_notification_event(const std::string&, share_notification_type, const std::string&,
                                   share_notification_action_type, const std::string&, const std::string&,
                                   const std::string&) override {}
  void on_auth_denied() override {}
  void on_trash_cleaned() override {}
  void on_logs_requested() override {}
};

inline boost::shared_ptr<core_application> make_facade_at(const std::string& origin,
                                                          const boost::filesystem::path& settings,
                                                          const sarvel::core::http::prepare_tls_function& trust) {
  auto facade = core_application::create(settings, false);
  facade->rest_origin = origin;
  facade->push_endpoint = origin + "/v2/subscribe/websocket";
  // The listener goes with the detector, so that configure puts it on the new one.
  if (facade->network_listener != 0) {
    facade->detector->remove_listener(facade->network_listener);
    facade->network_listener = 0;
  }
  facade->detector =
      boost::make_shared<connection_detector_impl>(facade->pool.get_io_service(), facade->make_rest_api(false));
  facade->detector->test_connection(3000, nullptr, true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!facade->detector->is_connected() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  facade->engine->webdav_base = origin;
  facade->webdav_origin = origin;
  facade->engine->prepare_tls = trust;
  // The update check asks the REST origin it was made with.
  facade->updates = boost::make_shared<update_manager_impl>(facade->pool.get_io_service(), facade->http_client_value,
                                                            origin);
  facade->updates->set_sources(facade->disk_information, facade->database);
  ClientInfo identity;
  identity.vsn = "3.0.8.2489";
  facade->set_install_info("3.0.8.2489", "windows", ClientInfo::ToJson(identity));
  return facade;
}

inline ClientInfo emulated_start_values(const std::string& token, const std::string& uid,
                                        const boost::filesystem::path& sync_folder,
                                        const boost::filesystem::path& settings, const boost::filesystem::path& tmp) {
  ClientInfo info;
  info.token = token;
  info.uid = uid;
  info.sync_folder = sync_folder.wstring();
  info.settings_folder = settings.wstring();
  info.tmp_folder = tmp.wstring();
  info.vsn = "3.0.8.2489";
  info.id = "0123456789ABCDEF0123456789ABCDEF";
  info.id2 = "abcd9876543210FEDCBA9876543210FE";
  info.group = 5000;
  return info;
}

// What the service layer does when it starts the core: the state files of an
// older installation move, and with no list of its own the whole sync folder
// stays in sync (a fresh selective-sync state excludes the root). False when
// it failed or did not end within a minute.
inline bool migrate_emulated_state_files(const boost::shared_ptr<core_application>& facade,
                                         const boost::filesystem::path& sync_folder) {
  const auto done = std::make_shared<std::promise<bool>>();
  facade->migrate_state_files(sync_folder, sync_folder, {}, [done](bool ok) { done->set_value(ok); });
  auto migrated = done->get_future();
  return migrated.wait_for(std::chrono::seconds(60)) == std::future_status::ready && migrated.get();
}

}  // namespace sarvel::core::detail
