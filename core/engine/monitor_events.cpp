// The core's handling of what its watchers report: rename halves joined,
// each change mapped back to the sync paths its folder serves and turned into
// refreshes of the local status; failed watches made anew.
#include "core/engine/core_impl.hpp"

#include "core/logging/log_stream.hpp"
#include "core/monitor/basic_dir_monitor.hpp"
#include "core/tasks/listing_delay.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace sarvel::core::detail {

namespace {

using fs_path = boost::filesystem::path;

const boost::posix_time::time_duration monitor_first_retry = boost::posix_time::seconds(1);
const boost::posix_time::time_duration monitor_longest_retry = boost::posix_time::seconds(60);
// A re-created watch failing this soon never ran: the folder is still not there to watch.
const boost::posix_time::time_duration monitor_failed_at_once = boost::posix_time::seconds(5);

// Names inside the data folder are not worth a log line.
bool names_data_folder(const fs_path& name) {
  return !name.empty() && name.begin()->native() == fs_path(core_impl::data_folder_name()).native();
}

// The directory or a single item directly in it: what one watcher of the directory reports.
bool served_by_directory(const watched_root_table::watched_root& entry, const fs_path& directory) {
  return entry.watch_path == directory || (entry.single_item && entry.watch_path.parent_path() == directory);
}

}  // namespace

void core_impl::on_monitor_event(const boost::system::error_code& error, const std::deque<dir_monitor_event>& batch,
                                 const boost::weak_ptr<core_dir_monitor>& monitor, const fs_path& directory) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto self = shared_from_this();
  const boost::shared_ptr<core_dir_monitor> watcher = monitor.lock();
  // The last request of a destroyed watcher: Wine completes it without an error.
  if (error || (!watcher && batch.empty())) {
    io.post(strand.wrap(boost::bind(&core_impl::on_monitor_failure, self, monitor, directory)));
    return;
  }
  if (watcher) {
    // The watch runs: a later failure is a new one.
    const auto retry = monitor_retries.find(directory);
    if (retry != monitor_retries.end() && !retry->second.wait) monitor_retries.erase(retry);
  }
  if (batch.empty() && watcher)
    io.post(strand.wrap(boost::bind(&core_impl::on_monitor_overflow, self, monitor, directory)));

  // Each notice is handled here, in its batch's order, already on the strand with the mutex
  // held: a handler of its own for each notice (one for every file a download places) cost
  // more than the notice itself. The names are copies: a handling may stop the watches and
  // clear the pending rename halves.
  const auto post_create = [&](fs_path in, fs_path name) { on_monitor_create(in, name); };
  const auto post_delete = [&](fs_path in, fs_path name) { on_monitor_delete(in, name); };
  for (const dir_monitor_event& event : batch) {
    const fs_path& name = event.path;
    if (name.empty() && (event.type == dir_monitor_event::event_delete ||
                         event.type == dir_monitor_event::event_rename_old))
      post_event(core_event(24));

    if (event.type == dir_monitor_event::event_rename_old) {
      // A half that found no partner is a removal of its name.
      if (!pending_rename_old.empty()) post_delete(pending_rename_old_directory, pending_rename_old);
      pending_rename_old = name;
      pending_rename_old_directory = directory;
    } else if (event.type == dir_monitor_event::event_rename_new) {
      if (!pending_rename_new.empty()) post_create(pending_rename_new_directory, pending_rename_new);
      pending_rename_new = name;
      pending_rename_new_directory = directory;
    }

    if (!pending_rename_old.empty() && !pending_rename_new.empty()) {
      if (pending_rename_old_directory == pending_rename_new_directory &&
          pending_rename_old.parent_path() == pending_rename_new.parent_path()) {
        // Copies: the handling may start a new pair.
        const fs_path old_name = pending_rename_old, new_name = pending_rename_new;
        on_monitor_rename(directory, old_name, new_name);
      } else {
        // A move between folders: the old name went, the new one came.
        post_delete(pending_rename_old_directory, pending_rename_old);
        post_create(pending_rename_new_directory, pending_rename_new);
      }
      pending_rename_old.clear();
      pending_rename_new.clear();
      pending_rename_old_directory.clear();
      pending_rename_new_directory.clear();
      continue;
    }
    switch (event.type) {
      case dir_monitor_event::event_create: post_create(directory, name); break;
      case dir_monitor_event::event_delete: post_delete(directory, name); break;
      case dir_monitor_event::event_modify: on_monitor_modify(directory, name); break;
      default: break;
    }
  }
}

void core_impl::on_monitor_create(const fs_path& directory, const fs_path& name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!names_data_folder(name)) log << "MONITOR create " << quote(directory) << " / " << quote(name) << std::endl;
  monitor_create_news(directory, name);
}

void core_impl::monitor_create_news(const fs_path& directory, const fs_path& name) {
  std::vector<fs_path> paths;
  const auto range = watched_roots.equal_range(directory);
  for (auto it = range.first; it != range.second; ++it) paths.push_back(it->sync_path / name);
  if (hold_for_placing(true, directory, name, paths)) return;
  for (const fs_path& p : paths) {
    if (is_in_data_folder(p)) continue;
    if (trinity_index->local_tree_listed && local_file_unchanged(p)) continue;
    boost::system::error_code error;
    const file_record item(error, local_path(p), true);
    const bool excluded = (!error && item.kind() == kind_directory && is_excluded_directory(p)) || is_excluded_file(p);
    if (excluded) continue;
    request_local_status(p, false, false, false, true, true);
    rescan_on_idle = true;
  }
  std::vector<fs_path> singles;
  const auto items = watched_roots.equal_range(directory / name);
  for (auto it = items.first; it != items.second; ++it)
    if (it->single_item) singles.push_back(it->sync_path);
  for (const fs_path& p : singles) request_local_status(p, false, true, false, false, true);
}

void core_impl::on_monitor_delete(const fs_path& directory, const fs_path& name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!names_data_folder(name)) log << "MONITOR delete " << quote(directory) << " / " << quote(name) << std::endl;
  check_shadow_sources();
  std::vector<fs_path> paths;
  const auto range = watched_roots.equal_range(directory);
  for (auto it = range.first; it != range.second; ++it) paths.push_back(it->sync_path / name);
  for (const fs_path& p : paths) {
    folder_listing_delay().release(p);
    if (is_in_data_folder(p)) continue;
    const trinity::const_iterator entry = trinity_index->store.find(p);
    const bool local_side = entry != trinity_index->store.end() && entry->second.local_record();
    if (trinity_index->local_tree_listed && !local_side) continue;
    request_local_status(p, false, false, false, true, true);
    if (is_windows_nt5() && !p.parent_path().empty())
      folder_listing_delay().schedule(p.parent_path(), boost::posix_time::seconds(1));
    rescan_on_idle = true;
  }
  std::vector<fs_path> singles;
  const auto items = watched_roots.equal_range(directory / name);
  for (auto it = items.first; it != items.second; ++it)
    if (it->single_item) singles.push_back(it->sync_path);
  for (const fs_path& p : singles) request_local_status(p, false, false, false, false, true);
}

void core_impl::on_monitor_modify(const fs_path& directory, const fs_path& name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!names_data_folder(name)) log << "MONITOR modify " << quote(directory) << " / " << quote(name) << std::endl;
  monitor_modify_news(directory, name);
}

void core_impl::monitor_modify_news(const fs_path& directory, const fs_path& name) {
  std::vector<fs_path> paths;
  const auto range = watched_roots.equal_range(directory);
  for (auto it = range.first; it != range.second; ++it) paths.push_back(it->sync_path / name);
  if (hold_for_placing(false, directory, name, paths)) return;
  for (const fs_path& p : paths) {
    if (is_in_data_folder(p)) continue;
    if (trinity_index->local_tree_listed && local_file_unchanged(p)) continue;
    boost::system::error_code error;
    const file_record item(error, local_path(p), true);
    if (error || item.kind() != kind_directory) {
      if (is_excluded_file(p)) continue;
      request_local_status(p, false, false, false, true, true);
    } else if (!trinity_index->local_tree_listed) {
      request_local_status(p, false, false, false, true, true);
    } else {
      const trinity::const_iterator entry = trinity_index->store.find(p);
      // A folder's own change notices carry no news.
      if (entry != trinity_index->store.end() && entry->second.local_is_directory()) continue;
      request_local_status(p.parent_path(), true, false, false, false, true);
    }
    rescan_on_idle = true;
  }
  std::vector<fs_path> singles;
  const auto items = watched_roots.equal_range(directory / name);
  for (auto it = items.first; it != items.second; ++it)
    if (it->single_item) singles.push_back(it->sync_path);
  for (const fs_path& p : singles) request_local_status(p, false, false, false, false, true);
}

bool core_impl::hold_for_placing(bool create, const fs_path& directory, const fs_path& name,
                                 const std::vector<fs_path>& paths) {
  for (const fs_path& p : paths) {
    const auto placing = placing_notices.find(p);
    if (placing == placing_notices.end()) continue;
    placing->second.push_back(held_monitor_notice{create, directory, name});
    return true;
  }
  return false;
}

void core_impl::begin_placing_notices(const fs_path& path) { placing_notices[path]; }

void core_impl::end_placing_notices(const fs_path& path) {
  const auto placing = placing_notices.find(path);
  if (placing == placing_notices.end()) return;
  const std::vector<held_monitor_notice> held = std::move(placing->second);
  placing_notices.erase(placing);
  // Told now, the known-change test finds the placed file recorded.
  for (const held_monitor_notice& notice : held) {
    if (notice.create)
      monitor_create_news(notice.directory, notice.name);
    else
      monitor_modify_news(notice.directory, notice.name);
  }
}

void core_impl::on_monitor_rename(const fs_path& directory, const fs_path& old_name, const fs_path& new_name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!names_data_folder(old_name) || !names_data_folder(new_name))
    log << "MONITOR rename " << quote(directory) << " / " << quote(old_name) << " / " << quote(new_name)
        << std::endl;
  check_shadow_sources();
  std::vector<fs_path> roots;
  const auto range = watched_roots.equal_range(directory);
  for (auto it = range.first; it != range.second; ++it) roots.push_back(it->sync_path);
  for (const fs_path& root : roots) {
    fs_path old_path;
    if (trinity_index->local_tree_listed && old_name == new_name) {
      // Renamed in letter case only: the index knows the old spelling by the file's identity.
      boost::system::error_code error;
      const file_record item(error, local_path(root / new_name), true);
      if (!error) {
        for (trinity::const_iterator known : trinity_index->items_by_local_file_id(item.id)) {
          if (!known->second.local_record()) continue;
          old_path = trinity_index->store.path_of(known);
          break;
        }
      }
    }
    if (old_path.empty()) old_path = root / old_name;
    const fs_path new_path = root / new_name;
    folder_listing_delay().release(old_path);
    const fs_path* both[] = {&old_path, &new_path};
    for (const fs_path* p : both) {
      if (is_in_data_folder(*p)) continue;
      if (trinity_index->local_tree_listed && local_file_unchanged(*p)) continue;
      request_local_status(*p, false, false, false, true, true);
      rescan_on_idle = true;
    }
  }
  std::vector<fs_path> singles;
  auto items = watched_roots.equal_range(directory / old_name);
  for (auto it = items.first; it != items.second; ++it)
    if (it->single_item) singles.push_back(it->sync_path);
  for (const fs_path& p : singles) request_local_status(p, false, false, false, false, true);
  singles.clear();
  items = watched_roots.equal_range(directory / new_name);
  for (auto it = items.first; it != items.second; ++it)
    if (it->single_item) singles.push_back(it->sync_path);
  for (const fs_path& p : singles) request_local_status(p, false, true, false, false, true);
}

void core_impl::on_monitor_failure(const boost::weak_ptr<core_dir_monitor>& monitor, const fs_path& directory) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  log << "MONITOR failure " << quote(directory) << std::endl;
  check_shadow_sources();
  rescan_on_idle = true;

  boost::shared_ptr<core_dir_monitor> failed = monitor.lock();
  const auto known = dir_monitors.find(directory);
  if (known != dir_monitors.end() && known->second.lock() == failed) dir_monitors.erase(known);
  if (!failed) return;  // the watch was ended on purpose

  // Every entry the failed watcher served, whatever else is watched below the directory.
  std::vector<std::pair<fs_path, fs_path>> served;
  for (auto it = watched_roots.lower_bound(directory);
       it != watched_roots.end() && path_within(it->watch_path, directory);) {
    if (it->monitor == failed && served_by_directory(*it, directory)) {
      served.emplace_back(it->sync_path, it->watch_path);
      it = watched_roots.erase(it);
    } else {
      ++it;
    }
  }
  failed.reset();
  std::sort(served.begin(), served.end());

  const time_point at = now();
  auto retry = monitor_retries.find(directory);
  const bool again_at_once = retry != monitor_retries.end() &&
                             (retry->second.wait || at - retry->second.recreated_at < monitor_failed_at_once);
  if (!again_at_once) {
    monitor_retry& fresh = monitor_retries[directory];
    fresh.pause = monitor_first_retry;
    fresh.recreated_at = at;
    fresh.wait.reset();
    fresh.waiting.clear();
    for (const auto& entry : served) {
      monitor_add(entry.second, entry.first);
      request_local_status(entry.first, false, true, false, false, true);
    }
    return;
  }
  monitor_retry& pending = retry->second;
  pending.waiting.insert(pending.waiting.end(), served.begin(), served.end());
  if (pending.wait) return;  // an attempt is armed already and takes these along
  pending.wait = boost::make_shared<timer>(io, scaled(pending.pause));
  pending.wait->async_wait(strand.wrap(boost::bind(&core_impl::on_monitor_retry_timer, shared_from_this(),
                                                   boost::placeholders::_1, directory,
                                                   boost::weak_ptr<timer>(pending.wait))));
  pending.pause = std::min(pending.pause * 2, monitor_longest_retry);
}

void core_impl::on_monitor_retry_timer(const boost::system::error_code& error, const fs_path& directory,
                                       const boost::weak_ptr<timer>& armed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto retry = monitor_retries.find(directory);
  const boost::shared_ptr<timer> current = armed.lock();
  if (error || !current || retry == monitor_retries.end() || retry->second.wait != current) return;
  std::vector<std::pair<fs_path, fs_path>> waiting;
  waiting.swap(retry->second.waiting);
  std::sort(waiting.begin(), waiting.end());
  waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
  retry->second.wait.reset();
  retry->second.recreated_at = now();
  for (const auto& entry : waiting) {
    // An item that went meanwhile is not watched again.
    if (!entry.first.empty()) {
      const trinity::const_iterator item = trinity_index->store.find(entry.first);
      if (item == trinity_index->store.end() || !item->second.local_record()) continue;
    }
    monitor_add(entry.second, entry.first);
    request_local_status(entry.first, false, true, false, false, true);
  }
}

void core_impl::on_monitor_overflow(const boost::weak_ptr<core_dir_monitor>& monitor, const fs_path& directory) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::shared_ptr<core_dir_monitor> watcher = monitor.lock();
  if (!watcher) return;
  log << "MONITOR overflow " << quote(directory) << std::endl;
  rescan_on_idle = true;
  std::vector<fs_path> served;
  for (auto it = watched_roots.lower_bound(directory);
       it != watched_roots.end() && path_within(it->watch_path, directory); ++it)
    if (it->monitor == watcher && served_by_directory(*it, directory)) served.push_back(it->sync_path);
  for (const fs_path& p : served) request_local_status(p, false, true, false, false, true);
}

}  // namespace sarvel::core::detail
