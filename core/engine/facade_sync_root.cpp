// The sync folder set-up of the facade: what the engine is given before it
// starts, the change of the sync folder, and the short requests that only
// forward values to the engine and the feature managers.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/util/build_values.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include <list>

namespace sarvel::core::detail {

void core_application::apply_sync_root(bool enable) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The stop that a start queues first clears the account and the services of the run; an engine
  // still running is stopped before it is given this run's.
  bool running = false;
  {
    boost::recursive_mutex::scoped_lock engine_lock(engine->mutex);
    running = !engine->sync_folder.empty();
  }
  if (running) engine->request_stop();
  if (const auto overlays = overlay_cache()) overlays->clear();
  boost::filesystem::path root = client_info.sync_folder;
  if (root.empty()) root = boost::filesystem::path(client_info.tmp_folder) / L"Sync";
  const bool drive_root = root == root.root_path() || root == root.root_name();
  engine->set_exclusion_regex(default_exclusions(drive_root));
  const std::string origin =
      webdav_origin.empty() ? "https://" + sarvel::util::build_values::webdav_host() : webdav_origin;
  engine->set_webdav_base(origin + "/disk");
  engine->set_rest_origin(rest_origin.empty() ? "https://" + sarvel::util::build_values::api_host() : rest_origin);
  engine->set_token(client_info.token);
  engine->set_uid(client_info.uid);
  engine->set_disk_info(disk_information);
  engine->set_cloud_operations(operations);
  // The reader of this configuration, held weakly: a later configure makes another.
  const boost::weak_ptr<detail::directory_contents_getter> getter = contents_getter;
  engine->set_index_requester([getter](std::int64_t revision) {
    if (const auto live = getter.lock()) live->on_cloud_revision(static_cast<std::uint64_t>(revision), getter);
  });
  boost::system::error_code ignored;
  boost::filesystem::create_directory(root, ignored);
  if (files_actions) files_actions->set_sync_folder(root);
  engine->post_start_at(root);
  if (enable) {
    engine->enable_sync();
    return;
  }
  // A run started without syncing stays without it, whatever the run before chose.
  if (engine->syncing_enabled()) engine->disable_sync();
  engine->request_userinfo_locked();
}

bool core_application::set_sync_root(const boost::filesystem::path& path) {
  const bool enabled = engine->syncing_enabled();
  // Waited for outside the facade mutex: the facade's own handlers go on meanwhile.
  engine->request_stop();
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    client_info.sync_folder = path.wstring();
  }
  apply_sync_root(enabled);
  return true;
}

void core_application::stop_engine() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  engine->request_stop();
}

void core_application::set_space_limits(std::int64_t reserved, std::int64_t limit) {
  // A negative figure is no limit, not a huge one that would stop every write.
  const std::uint64_t lower = reserved > 0 ? static_cast<std::uint64_t>(reserved) : 0;
  const std::uint64_t upper = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (space_monitors) space_monitors->set_limits(lower, upper);
  if (engine) engine->set_space_limits(lower, upper);
}

void core_application::refresh_space_monitor() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (space_monitors) space_monitors->reset();
  if (engine) engine->refresh_space_monitor();
}

boost::property_tree::ptree core_application::config_for_environment() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return config_for_key(client_info.test_mode ? "test" : "");
}

void core_application::on_cloud_item_moved(const std::string& old_path, const std::string& new_path) {
  if (const auto manager = boost::dynamic_pointer_cast<quick_access_item_manager_ex>(quick_access))
    manager->on_item_moved(old_path, new_path);
}

void core_application::on_cloud_item_changed(const std::string& path) {
  if (const auto manager = boost::dynamic_pointer_cast<quick_access_item_manager_ex>(quick_access))
    manager->on_items_changed(std::list<std::string>{path});
}

void core_application::migrate_state_files(const boost::filesystem::path& source,
                                           const boost::filesystem::path& target,
                                           const std::vector<std::pair<std::string, boost::filesystem::path>>& list,
                                           const boost::function<void(bool)>& completion) {
  engine->migrate_state_files(source, target, list, completion, true);
}

}  // namespace sarvel::core::detail
