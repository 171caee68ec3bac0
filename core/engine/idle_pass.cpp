// What the engine's state becomes after a scheduler pass: the busy step, the
// idle pass between IDLE and ERROR with its tidying, the quota answer, the
// two-minute retry of failed items, the folder test and the refresh entry points.
#include "core/engine/core_impl.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Errors that may go by themselves: access denied (twice), server failure, resource locked, disk low,
// broken symbolic link.
bool retried_error(std::int32_t code) {
  return code == 3 || code == 22 || code == 6 || code == 16 || code == 7 || code == 19;
}

}  // namespace

void core_impl::set_busy() {
  if (!can_sync()) return;
  if (internal_state == 1 || internal_state == 5) clear_error();
  set_status(3);
}

void core_impl::on_idle(bool check_quota) {
  if (!trinity_index->local_tree_listed || !cloud_tree_indexed || !can_sync() || !pending_local_status->empty())
    return;
  if (check_quota && !quota_queue.empty()) {
    quota_known = false;
    request_quota_check(true);
    return;
  }
  start_work_ended = true;
  bool failed = false;
  const trinity::const_iterator worst = trinity_index->first_failing_entry();
  if (worst != trinity_index->store.end() && worst->second.error_code() != 0) {
    failed = true;
    error_code = worst->second.error_code();
    error_path = trinity_index->store.path_of(worst);
  }
  if (failed) {
    if (internal_state != 5) {
      set_status(5);
      if (retried_error(error_code)) arm_error_retry();
    }
  } else if (rescan_on_idle) {
    update_local_status(boost::filesystem::path(), true, true, false);
    rescan_on_idle = false;
    return;
  } else {
    clear_space_waiters();
    digest_deltas.clear();
    if (internal_state != 1 && can_sync()) set_status(1);
    if (internal_state == 1) garbage_collect();
  }
  // The totals are per run of work: a run that starts after this one counts from zero again.
  upload_progress->reset();
  download_progress->reset();
  digest_progress->reset();
  upload_meter.clear();
  download_meter.clear();
  if (save_timer) save_state(true);
}

void core_impl::set_quota(std::uint64_t first, std::uint64_t second, std::uint64_t third, std::uint64_t fourth) {
  quota_known = true;
  used_space = first;
  free_space = second;
  largest_file_size = third;
  trash_size = fourth;
  if (tasks->empty() && internal_state != 1) on_idle(false);
}

void core_impl::arm_error_retry() {
  // The new timer replaces the old one, whose wait then finds itself replaced.
  error_retry_timer = boost::make_shared<timer>(io, scaled(boost::posix_time::minutes(2)));
  error_retry_timer->async_wait(strand.wrap(boost::bind(&core_impl::on_error_retry_timer, shared_from_this(),
                                                        boost::placeholders::_1,
                                                        boost::weak_ptr<timer>(error_retry_timer))));
}

void core_impl::on_error_retry_timer(const boost::system::error_code&, const boost::weak_ptr<timer>& armed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto live = armed.lock();
  if (!live || live != error_retry_timer || !can_sync()) return;
  clear_error();
  recheck_local_errors();
}

bool core_impl::is_directory(const boost::filesystem::path& path) const {
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end() || path.empty()) return entry_is_directory(entry);
  boost::system::error_code error;
  const file_record record(error, local_path(path), false);
  return !error && (record.kind() == kind_directory || record.has_flag(flag_directory));
}

bool core_impl::entry_is_directory(trinity::const_iterator entry) const {
  if (entry == trinity_index->store.end()) return true;
  const trinity_item& item = entry->second;
  return item.local_is_directory() || item.remote_is_directory();
}

void core_impl::refresh_local_status(const boost::filesystem::path& path, bool flag) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (is_in_data_folder(path)) return;
  request_local_status(path, true, flag, false, false, true);
}

void core_impl::refresh_full_path(const boost::filesystem::path& full, bool a, bool b) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (sync_folder.empty() || !is_within_by_identity(full, sync_folder)) return;
  const std::wstring relative_text = relative_path_between(sync_folder.wstring(), full.wstring());
  const bool is_root = normalize_win_path(full.wstring()) == normalize_win_path(sync_folder.wstring());
  const boost::filesystem::path relative =
      is_root || relative_text.compare(0, 2, L"..") == 0 || is_rooted(relative_text) ? boost::filesystem::path()
                                                                                        : relative_text;
  if (!relative.empty() || is_root) {
    if (!is_in_data_folder(relative)) request_local_status(relative, b, a, false, false, true);
    return;
  }
  if (log.is_open()) log << quote(full) << " full path update error: to nfd" << std::endl;
}

}  // namespace sarvel::core::detail
