// Switching syncing on and off, the network state, the start of a sync run
// and the engine's state as the facade reads it.
#include "core/engine/core_impl.hpp"

#include "core/fs/space_monitor.hpp"
#include "core/logging/log_stream.hpp"
#include "core/managers/restore_uploader.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/asio/post.hpp>

namespace sarvel::core::detail {

void core_impl::request_userinfo() {
  if (can_sync() || sync_folder.empty() || stop_pending() || internal_state != 0) return;
  unauthorized_times.clear();
  payment_required_times.clear();
  service_unavailable_times.clear();
  pass_pending = false;
  pending_local_status->clear();
  local_status_pass_posted = false;
  initialize_digests();
  request_quota_check();
  request_remote_config_if_none();
  reset_index_state();
  if (disk_space) disk_space->set_path(sync_folder);
  if (uid.empty()) send_userinfo();
  resume();
}

void core_impl::request_userinfo_locked() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  request_userinfo();
}

void core_impl::enable_sync() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  reset_sync_state(false);
  request_userinfo();
  // Overlay states an update is still sending belong to the run before.
  if (overlay_states) {
    overlay_states->barrier();
    // Until then every stored state shows as neutral.
    overlay_states->enable();
  }
  sync_enabled_flag = true;
  publish_status(2);
  log << "Syncing enabled" << std::endl;
  if (trinity_index->loaded) {
    // The reset dropped the cloud revision: a loaded index reads the whole cloud index again, as a
    // fresh install does; REST deltas could not follow a revision the run no longer has.
    queue_root_index_request(0, duration(0, 0, 0));
    // The reset dropped the watches too; without one no later local change would be seen.
    if (!sync_folder.empty()) monitor_add(sync_folder, boost::filesystem::path());
    queue_trinity_listing(boost::filesystem::path(), true, boost::posix_time::seconds(0));
  }
}

void core_impl::disable_sync() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  cancel_tasks(false);
  sync_enabled_flag = false;
  publish_status(0);
  if (overlay_states) overlay_states->reset_all_states();
  log << "Syncing disabled" << std::endl;
}

bool core_impl::syncing_enabled() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return sync_enabled_flag;
}

void core_impl::set_network_enabled(bool enabled) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (enabled == network_enabled) return;
  network_enabled = enabled;
  if (enabled) {
    if (can_sync()) {
      if (overlay_states) overlay_states->set_mode(true);
      reapply_push_state();
      on_notifications_revision(0);
      end_task(make_task_key(fallback_task::kind_tag(), boost::filesystem::path()), 2);
      publish_status(public_status());
      if (restore_uploader_value) restore_uploader_value->resume();
    }
    log << "Network enabled" << std::endl;
  } else {
    if (overlay_states) overlay_states->set_mode(false);
    cancel_requests();
    // Offline the restore uploads would only fail and count their attempts away.
    if (restore_uploader_value) restore_uploader_value->stop();
    log << "Network disabled" << std::endl;
  }
}

void core_impl::get_status(std::int32_t* state, std::int32_t* code,
                           std::pair<boost::filesystem::path, bool>* record) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (state) *state = public_status();
  const bool failed = internal_state == 5;
  if (code) *code = failed ? error_code : 0;
  if (record) {
    *record = std::make_pair(boost::filesystem::path(), false);
    if (failed) *record = std::make_pair(error_path, is_directory(error_path));
  }
}

void core_impl::set_event_handler(const boost::function<void()>& handler) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  events_changed_callback = boost::function<void()>();
  if (!handler) return;
  // Told on the event thread: the facade may be waiting under its lock for a step of the engine.
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  events_changed_callback = [weak, handler] {
    if (auto self = weak.lock()) boost::asio::post(self->event_io, handler);
  };
}

}  // namespace sarvel::core::detail
