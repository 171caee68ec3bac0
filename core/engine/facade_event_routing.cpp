// What the core's services report, turned into changes of the transfer tasks,
// calls of the engine and calls of the user interface's handler.
#include "core/engine/core_application.hpp"

#include "core/engine/core_event_handler.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/sharing/synchronization_state.hpp"
#include "core/state/common_db.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"

#include <set>

namespace sarvel::core::detail {

namespace {

// The local file changed while it was sent.
constexpr int local_file_changed = 13;
// The service could not process the uploaded file.
constexpr int server_processing_failed = 21;
// What the engine publishes while the service refuses the token.
constexpr std::int32_t core_status_error_unauthorized = 5;

const char* monitor_event_text(std::int32_t type) {
  switch (type) {
    case 1: return " file created";
    case 2: return " file deleted";
    case 3: return " file changed";
    case 4: return " event_rename_new";
    case 5: return " event_rename_old";
    default: return nullptr;
  }
}

}  // namespace

std::string core_application::quote_path(const boost::filesystem::path& path) {
  return "\"" + path_to_utf8(path) + "\"";
}

std::string core_application::quote_text(const std::string& text) { return "\"" + text + "\""; }

void core_application::on_fs_monitor(const boost::filesystem::path&, std::uint64_t watch, std::int32_t type) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto entry = monitored_sources.find(watch);
  if (entry == monitored_sources.end()) return;
  // Stopping a task drops its watch, and with it this entry.
  const std::set<std::uint32_t> ids = entry->second;
  for (const std::uint32_t id : ids) {
    const auto found = tasks.find(id);
    if (found == tasks.end() || !found->second) continue;
    const boost::shared_ptr<task2> task = found->second;
    const char* text = monitor_event_text(type);
    log << "MONITOR " << quote_path(task->path);
    if (text)
      log << text << std::endl;
    else
      log << " " << type << std::endl;
    if (!task->is_upload()) continue;
    // Whatever happened to the source, created, deleted or renamed included, the bytes
    // being sent may no longer be the file's: the user starts the upload again.
    task->set_error(core2_error("core_application::on_fs_monitor", make_core2_error_code(local_file_changed)));
    stop_task_impl(false, id);
  }
}

void core_application::on_cloud_operations(const operation_info& info) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (info.kind != 3) return;
  for (const auto& entry : tasks) {
    const boost::shared_ptr<task2> task = entry.second;
    // A task that waits for no operation never matches one without a link.
    if (!task || task->operation_id.empty() || task->operation_id != info.link) continue;
    switch (info.status) {
      case 1:
      case -1:
      case 3:
        task->operation_id.clear();
        log << "core_application::on_cloud_operations: post upload complete, " << task->to_string() << std::endl;
        start_task_impl(false, task->id);
        return;
      case 2:
        task->operation_id.clear();
        log << "core_application::on_cloud_operations: post upload failed, " << task->to_string() << std::endl;
        task->set_error(core2_error(std::string(), make_core2_error_code(server_processing_failed)));
        on_task_event(5, task);
        return;
      default:
        // Still in progress: a later task may follow another pass of the same operation.
        break;
    }
  }
}

void core_application::on_token_refused(const std::string& token) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The refusal of a token the user has replaced since concerns nobody.
  if (token != client_info.token) {
    log << "UNAUTHORIZED \a different token" << std::endl;
    return;
  }
  log << "UNAUTHORIZED \a" << std::endl;
  if (const auto handler = event_handler.lock()) handler->on_auth_denied();
}

void core_application::on_sync_state(const synchronization_state_info& info) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (info.state != core_status_error_unauthorized) return;
  log << "UNAUTHORIZED \a core_status_error_unauthorized" << std::endl;
  if (const auto handler = event_handler.lock()) handler->on_auth_denied();
}

void core_application::on_common_db_changed(const boost::shared_ptr<detail::common_db>& db) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!db) return;
  // Awaiting the login, the database is all the facade has of the service: keep it.
  if (client_info.token.empty() && !client_info.settings_folder.empty()) {
    try {
      save_common_db();
    } catch (...) {
    }
  }
  read_rest_settings();
  read_retry_policy();
  apply_dispatch_period();
  engine->restore_from_common_db(db);
  if (const auto handler = event_handler.lock()) handler->OnConfigUpdated();
}

void core_application::on_contents_revision(std::uint64_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto handler = event_handler.lock()) handler->OnDiffEvent();
  engine->clear_revision_note(revision);
}

void core_application::on_contents_changed() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto handler = event_handler.lock()) handler->OnDiffEvent();
}

void core_application::on_operation_status(const boost::system::error_code& error, const std::string& operation) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (operations) operations->on_operation_status(error, operation);
}

}  // namespace sarvel::core::detail
