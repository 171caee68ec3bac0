// Least shapes of the facade's operations that later work builds: each says
// what it stands for and does only what the life cycle needs of it now.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/http_client.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/state/common_db.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

// The state files: the marker of the index match is read; the task archive, the
// snapshot and the disk information come with the state files' work.
void core_application::load() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  boost::system::error_code error;
  index_match = boost::filesystem::exists(tree_compare_marker_path(), error);
}

// The state files: written by the state files' work.
void core_application::save() {}

boost::filesystem::path core_application::tree_compare_marker_path() const {
  return boost::filesystem::path(client_info.settings_folder) / L"~tree_compare";
}

// The marker of three matching index receipts.
void core_application::save_tree_compare_marker() {
  boost::filesystem::ofstream marker(tree_compare_marker_path());
}

// The core log "core2.log" in the settings folder with its start line.
void core_application::open_log() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (log.is_open()) close_log();
  log.open(boost::filesystem::path(client_info.settings_folder) / L"core2.log");
  log << std::endl;
  log << "Starting";
  if (!client_info.vsn.empty()) log << " (" << client_info.vsn << ")";
  // Only whether a token is held: the token itself is never logged.
  log << ", uid: " << client_info.uid << ", token: " << (client_info.token.empty() ? 0 : 1)
      << ", settings_folder: " << wide_to_utf8(client_info.settings_folder)
      << ", tmp_folder: " << wide_to_utf8(client_info.tmp_folder)
      << ", sync_folder: " << wide_to_utf8(client_info.sync_folder) << std::endl;
  if (http_client_value) http_client_value->set_log(&log);
}

void core_application::close_log() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (log.is_open()) {
    log << "core_application::close_log" << std::endl;
    log.close();
  }
  if (http_client_value) http_client_value->set_log(nullptr);
}

// The configuration lookup: the common database's record for the key; the
// account's own prefix for "test" comes with the lookup's work.
boost::property_tree::ptree core_application::config_for_key(const std::string& key) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  boost::property_tree::ptree record;
  if (!database) return record;
  for (const auto& value : database->configuration(key)) record.put(value.first, value.second);
  return record;
}

boost::property_tree::ptree core_application::config_for_environment() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return config_for_key(client_info.test_mode ? "test" : "");
}

// The sync folder set-up: the account and the root go to the engine, which is
// started; exclusions, the WebDAV base and the engine's services come with it.
void core_application::apply_sync_root(bool enable) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  boost::filesystem::path root = client_info.sync_folder;
  if (root.empty()) root = boost::filesystem::path(client_info.tmp_folder) / L"Sync";
  engine->set_token(client_info.token);
  engine->set_uid(client_info.uid);
  boost::system::error_code ignored;
  boost::filesystem::create_directory(root, ignored);
  if (files_actions) files_actions->set_sync_root(root);
  engine->post_start_at(root);
  if (enable)
    engine->enable_sync();
  else
    engine->request_userinfo_locked();
}

// Task control: stopping every task comes with the transfer requests.
void core_application::stop_tasks() {}

// Task control: the loaded tasks are announced with the transfer requests.
void core_application::announce_tasks() {}

// Network state: the flag only; the engine and the services follow with the network work.
void core_application::on_network_state(const connection_state_param& param) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  network_up = param.connected;
}

// The minute timer comes with the network work.
void core_application::start_check_timer() {}
void core_application::stop_check_timer() {}

// The push channel comes with the push work.
void core_application::setup_push() {}
void core_application::stop_push() {}

// Event routing comes with its own work.
void core_application::on_common_db_changed(const boost::shared_ptr<detail::common_db>&) {}
void core_application::on_cloud_operations() {}
void core_application::on_token_refused(const std::string&) {}
void core_application::on_fs_monitor(const boost::filesystem::path&, std::uint64_t, std::int32_t) {}
void core_application::on_operation_status(const boost::system::error_code&, const std::string&) {}
void core_application::on_cloud_item_moved(const std::string&, const std::string&) {}
void core_application::on_cloud_item_changed(const std::string&) {}
void core_application::on_gallerix_listing(const std::string&) {}

// The task registry: ids follow the highest one held.
std::uint32_t core_application::next_task_id() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return tasks.empty() ? 1 : tasks.rbegin()->first + 1;
}

// The registry keeps the task; starting the ones added without the paused flag comes with the
// transfer requests.
// The task registry: the queue and running registries of the transfer requests replace the walk.
std::size_t core_application::active_transfer_count() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  std::size_t count = 0;
  for (const auto& entry : tasks) {
    const task2& task = *entry.second;
    if ((task.is_download() || task.is_upload()) && (task.state == 2 || task.state == 7)) ++count;
  }
  return count;
}

void core_application::add_task(const boost::shared_ptr<task2>& task, bool) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (task) tasks[task->id] = task;
}

void core_application::delete_task_impl(std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  tasks.erase(id);
}

}  // namespace sarvel::core::detail
