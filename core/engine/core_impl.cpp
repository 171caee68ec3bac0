#include "core/engine/core_impl.hpp"

#include "core/digest/digest_bank.hpp"
#include "core/digest/file_tree_hash.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/cpu_load_limiter.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

core_impl::core_impl(boost::asio::io_service& io_value, sarvel::core::logging::log_stream& log_value)
    : io(io_value), strand(io_value), log(log_value), tasks(new task_container),
      dependencies(new dependency_container), upload_progress(new progress_totals),
      download_progress(new progress_totals), digest_progress(new progress_totals),
      load_limiter(new cpu_load_limiter(0.25)), pending_local_status(new local_status_queue),
      shadows(new shadow_registry), trinity_index(new trinity(&log)) {
  worker_pool.work_started();
  bank.reset(new digest_bank(worker_pool.get_io_service(), &log));
}

core_impl::~core_impl() {
  // Tasks may call cancellers that reach back into the core: drop them first.
  if (tasks) tasks->clear();
  worker_pool.work_finished();
}

core_impl::time_point core_impl::now() { return boost::posix_time::microsec_clock::universal_time(); }

bool core_impl::can_sync() const {
  return !sync_folder.empty() && !background_stop_pending() && internal_state != 0 && !credentials.empty();
}

bool core_impl::background_stop_pending() const { return !stop_requests.empty() && stop_requests.front() == 2; }

bool core_impl::finish_background_stop(std::int32_t kind) {
  if (stop_requests.empty() || stop_requests.front() != kind) return false;
  stop_requests.pop_front();
  return true;
}

void core_impl::post_event(const core_event& event) {
  if (!event_handler) return;
  boost::asio::post(io, boost::bind(event_handler, core_event_list(1, event)));
}

void core_impl::set_busy() {
  if (!can_sync()) return;
  if (internal_state == 1 || internal_state == 5) clear_error();
  set_status(3);
}

void core_impl::set_indexing() {
  if (!can_sync()) {
    if (internal_state == 0) set_status(2);
    return;
  }
  if (internal_state == 1 || internal_state == 5) clear_error();
  set_status(2);
}

void core_impl::on_idle(bool flag) {
  const trinity::const_iterator failing = trinity_index->first_failing_entry();
  if (failing != trinity_index->store.end() && failing->second.error_code() != 0) {
    error_code = failing->second.error_code();
    error_path = trinity_index->store.path_of(failing);
    set_status(5);
    // Errors that may have gone are tried again after a while.
    error_retry_timer = boost::make_shared<timer>(io, boost::posix_time::minutes(2));
  } else {
    set_status(1);
  }
  if (save_state_hook) save_state_hook(true);
}

void core_impl::enable_sync() {
  sync_enabled_flag = true;
  if (reset_trinity_hook) reset_trinity_hook();
  if (queue_root_listing_hook) queue_root_listing_hook();
}

void core_impl::disable_sync() {
  sync_enabled_flag = false;
  cancel_tasks(false);
}

void core_impl::set_network_enabled(bool enabled) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const bool was_enabled = network_enabled;
  network_enabled = enabled;
  if (enabled && !was_enabled && can_sync()) {
    end_task(make_task_key(fallback_task::kind_tag(), boost::filesystem::path()), 2);
    publish_status(public_status());
    log << "Network enabled" << std::endl;
  }
}

bool core_impl::is_directory(const boost::filesystem::path& path) const {
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end() && (!entry->second.local.is_null() || !entry->second.remote.is_null()))
    return entry->second.local_is_directory() || entry->second.remote_is_directory();
  boost::system::error_code error;
  return boost::filesystem::is_directory(local_path(path), error);
}

bool core_impl::is_excluded_file(const boost::filesystem::path& path) const {
  return exclusion_pattern && exclusion_pattern->matches(path, false);
}

bool core_impl::is_excluded_directory(const boost::filesystem::path& path) const {
  return exclusion_pattern && exclusion_pattern->matches(path, true);
}

boost::filesystem::path core_impl::local_path(const boost::filesystem::path& relative) const {
  if (relative.is_absolute()) return relative;
  return relative.empty() ? sync_folder : sync_folder / relative;
}

const char* core_impl::data_folder_name() { return ".sync"; }

core_impl::duration core_impl::scaled(const duration& pause) const {
  if (test_clock_scale == 1.0) return pause;
  return boost::posix_time::microseconds(
      static_cast<std::int64_t>(static_cast<double>(pause.total_microseconds()) * test_clock_scale));
}

boost::filesystem::path core_impl::tmp_path(const boost::filesystem::path& name) const {
  const boost::filesystem::path folder = local_path(data_path) / L"tmp";
  return name.empty() ? folder : folder / name;
}


}  // namespace sarvel::core::detail
