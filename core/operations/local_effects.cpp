// What a cloud change does on the disk: new folders, moves, removals, and the
// rename that moves a conflicting local item out of the way. Each step works
// on the disk at once, records the result in the index and ends its task.
#include "core/fs/attributes.hpp"
#include "core/fs/directory_remover.hpp"
#include "core/fs/file_names.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/operations/local_copy_safety.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <windows.h>

#include <map>
#include <vector>

namespace sarvel::core::detail {

// One folder removal: what the index allows below the folder, and what the
// walk left in place because removing it would lose something.
struct core_impl::local_removal_context {
  boost::filesystem::path path;  // relative to the sync root
  boost::filesystem::path full;
  std::map<boost::filesystem::path, local_copy_verdict, path_less_nocase> verdicts;
  // Written by the walk only; read once its completion is posted back.
  std::vector<boost::filesystem::path> kept;
  boost::shared_ptr<directory_remover_impl> remover;
};

namespace {

const boost::posix_time::seconds local_effects_retry_pause(5);

bool local_effects_not_empty(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() && error.value() == ERROR_DIR_NOT_EMPTY;
}

}  // namespace

bool core_impl::local_target_allowed(const boost::filesystem::path& path) const {
  if (path.empty()) return false;
  bool first = true;
  for (const auto& element : path) {
    const std::wstring& name = element.native();
    // ".." and "." end in a dot, "C:" holds a colon, device names are reserved:
    // each comes back changed from the name rules.
    if (name.empty() || make_valid_file_name(name) != name) return false;
    if (first && boost::algorithm::iequals(element.string(), data_folder_name())) return false;
    first = false;
  }
  return inside_sync_root(local_path(path));
}

bool core_impl::refuse_local_target(const std::string& key, const boost::filesystem::path& path) {
  if (local_target_allowed(path)) return false;
  log << quote(path) << " invalid local name" << std::endl;
  set_sync_error(path, 4, false);
  end_task(key, 2);
  return true;
}

void core_impl::setup_local_effects() {
  const boost::weak_ptr<core_impl> self(shared_from_this());
  const auto bind_step = [self](void (core_impl::*step)(const std::string&)) {
    return [self, step](const std::string& key) {
      if (auto core = self.lock()) {
        boost::recursive_mutex::scoped_lock lock(core->mutex);
        ((*core).*step)(key);
      }
    };
  };
  start_local_mkdir = bind_step(&core_impl::start_local_mkdir_step);
  start_local_move = bind_step(&core_impl::start_local_move_step);
  start_local_delete = bind_step(&core_impl::start_local_delete_step);
  start_resolve = bind_step(&core_impl::start_conflict_rename);
}

// ---- conflict rename ----

void core_impl::start_conflict_rename(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  if (wait_for_activity_guard(key)) return;
  const trinity::iterator entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || !entry->second.local.is_real()) {
    end_task(key, 2);
    return;
  }
  if (refuse_local_target(key, path)) return;
  const boost::filesystem::path candidate = free_conflict_path(path, entry->second.local_is_directory());
  boost::system::error_code error;
  if (candidate.empty()) error.assign(ERROR_FILE_EXISTS, boost::system::system_category());
  // Never over an item that stands at the new name: it may be the user's.
  if (!error) rename_local(local_path(path), local_path(candidate), error, false);
  if (error) {
    log << quote(path) << " conflict resolution rename" << error_log_text(error) << std::endl;
    if (!retry_later(key, local_effects_retry_pause, true, 3)) {
      end_task(key, 2);
      set_access_denied(path);
    }
    return;
  }
  log << quote(path) << " conflict resolved to " << quote(candidate.filename()) << std::endl;
  telemetry_event_id(5129, false);
  end_task(key, 2);
  trinity_index->remove_local_item(path, action_callback);
  update_local_status(candidate, false, false, false);
}

// ---- local folder ----

void core_impl::start_local_mkdir_step(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  if (precheck_task(key) || wait_for_activity_guard(key)) return;
  if (refuse_local_target(key, path)) return;
  if (queue_local_delete_for(path, key, true)) return;
  const boost::filesystem::path full = local_path(path);
  boost::system::error_code error;
  if (!::CreateDirectoryW(full.c_str(), nullptr))
    error.assign(static_cast<int>(::GetLastError()), boost::system::system_category());
  boost::system::error_code status_error;
  const file_record record = file_record(status_error, full, false);
  if (!status_error && record.kind() == kind_directory) {
    log << quote(path) << " directory created" << std::endl;
    trinity_item::local_item item;
    item.record = record;
    trinity_index->update_local_item(path, item, action_callback, trinity_item::adopt_local);
    if (save_state_hook) save_state_hook(false);
    if (apply_special_folder) apply_special_folder(path);
  } else {
    log << quote(path) << " directory creation" << error_log_text(error ? error : status_error) << std::endl;
    if (retry_later(key, local_effects_retry_pause, true, 3)) return;
    set_access_denied(path);
  }
  end_task(key, 2);
}

// ---- local move ----

void core_impl::start_local_move_step(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return;
  const boost::filesystem::path source = t->path();
  const boost::filesystem::path destination = t->target_path();
  if (precheck_task(key) || wait_for_activity_guard(key)) return;
  if (refuse_local_target(key, destination) || refuse_local_target(key, source)) return;
  if (queue_local_delete_for(destination, key, false)) return;
  // Work the move waited for (a download at its source) may have put another file there: moving
  // that one would give the destination contents its cloud copy does not hold. Both paths are
  // reduced again when the move ends.
  const file_id& built_for = static_cast<const local_move_task&>(*t).source_file;
  if (!built_for.equals(file_id())) {
    const trinity::iterator entry = trinity_index->store.find(source);
    const file_id now = entry != trinity_index->store.end() ? entry->second.local_file_id() : file_id();
    if (!now.equals(file_id()) && !now.equals(built_for)) {
      log << quote(source) << " move to " << quote(destination) << " dropped: another file stands there" << std::endl;
      end_task(key, 2);
      return;
    }
  }
  const boost::filesystem::path from = local_path(source);
  boost::filesystem::path to = local_path(destination);
  if (from == to && source.filename() != destination.filename()) to = to.parent_path() / destination.filename();
  boost::system::error_code error;
  // An item at the target that the index does not know stays: the move fails and is retried.
  if (!rename_local(from, to, error, false)) {
    log << quote(source) << " move to " << quote(destination) << error_log_text(error) << std::endl;
    if (retry_later(key, local_effects_retry_pause, true, 3)) return;
    set_access_denied(source);
    end_task(key, 2);
    return;
  }
  log << quote(source) << " moved to " << quote(destination) << std::endl;
  trinity_index->transfer_synced(source, destination);
  if (static_cast<const local_move_task&>(*t).moves_aside_as_new) {
    // Nothing in the cloud is this copy any more: it goes up as new, whole.
    const trinity::iterator moved = trinity_index->store.find(destination);
    if (moved != trinity_index->store.end()) {
      trinity_index->drop_synced_below(moved, 0);
      // Its name was free in the index, so the parent's cloud listing holds nothing there: as for
      // any new disk item, the cloud side is known, and the copy goes up without waiting for a
      // listing that may never come (the index may have been read just before).
      const auto below = trinity_index->store.subtree_range(moved);
      if (moved->second.remote.is_null()) trinity_index->set_state(moved, trinity_item::cloud_ready);
      for (auto it = below.first; it != below.second; ++it)
        if (it->second.remote.is_null()) trinity_index->set_state(it, trinity_item::cloud_ready);
    }
  }
  end_task(key, 2);
  trinity_index->remove_local_item(source, action_callback);
  update_local_status(destination, false, false, false);
}

// ---- local removal ----

bool core_impl::remove_local_file(const boost::filesystem::path& full, bool clear_read_only) {
  if (clear_read_only) {
    const int attributes = get_file_attributes(full);
    if (attributes >= 0 && (attributes & attribute_read_only)) set_file_attributes(full, 0, attribute_read_only);
  }
  boost::system::error_code ignored;
  remove_entry(full, ignored);
  return !local_path_exists(full);
}

void core_impl::start_local_delete_step(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  const trinity::iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end() && recheck_read_only_shares(entry)) {
    // The read-only share refused the item: it stays, and is looked at again.
    end_task(key, 2);
    end_pending_tasks(path);
    trinity_index->remove_remote_item(path, trinity_index->index_version, action_callback);
    if (save_state_hook) save_state_hook(false);
    return;
  }
  if (precheck_task(key) || wait_for_activity_guard(key)) return;
  // Each start asks again, a retry too: meanwhile the cloud may hold the name anew (a rename
  // chain handing a freed name on), and what came down under it is no removal's to take.
  if (static_cast<const local_delete_task&>(*t).mirrors_cloud_removal &&
      trinity_index->action_obsolete(path, trinity::delete_local, action_callback)) {
    log << quote(path) << " delete dropped: the cloud holds it again" << std::endl;
    end_task(key, 2);
    request_local_status(path, true, true, false, false, true);
    return;
  }
  if (refuse_local_target(key, path)) return;
  const boost::filesystem::path full = local_path(path);
  boost::system::error_code error;
  const file_record now = read_file_record ? read_file_record(error, full, false) : file_record(error, full, false);
  const bool folder = !error && now.kind() == kind_directory;
  if (!error || local_path_exists(full)) {
    if (!is_local_copy_synced(entry, full, folder)) {
      keep_local_copy(key, path, path, 2);
      return;
    }
  }
  if (!folder && (remove_local_file(full, false) || remove_local_file(full, true))) {
    end_task(key, 2);
    on_local_deleted(path);
    return;
  }
  if (folder) {
    start_local_directory_removal(key, path);
    return;
  }
  log << quote(path) << " delete failed" << std::endl;
  if (retry_later(key, local_effects_retry_pause, true, 3)) return;
  end_task(key, 2);
  set_access_denied(path);
}

void core_impl::keep_local_copy(const std::string& key, const boost::filesystem::path& path,
                                const boost::filesystem::path& kept, std::int32_t code) {
  log << quote(path) << " delete kept " << quote(kept) << ": not in its synced state" << std::endl;
  end_task(key, code);
  // The index learns what stands there now; its reduce decides again.
  request_local_status(path, true, true, false, false, true);
}

void core_impl::start_local_directory_removal(const std::string& key, const boost::filesystem::path& path) {
  auto context = boost::make_shared<local_removal_context>();
  context->path = path;
  context->full = local_path(path);
  const trinity::iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    const auto range = trinity_index->store.subtree_range(entry);
    for (auto it = range.first; it != range.second; ++it) {
      const trinity_item& item = it->second;
      const bool directory = item.local.is_null() ? item.remote_is_directory() : item.local_is_directory();
      boost::filesystem::path key = trinity_index->store.path_of(it);
      context->verdicts[key.make_preferred()] = local_copy_index_verdict(item, directory);
    }
  }
  context->remover = boost::make_shared<directory_remover_impl>(worker_pool.get_io_service());
  const boost::weak_ptr<core_impl> self(shared_from_this());
  const boost::weak_ptr<local_removal_context> weak_context(context);
  context->remover->async_remove(
      context->full,
      [self, context, key](const boost::system::error_code& error) {
        if (auto core = self.lock())
          boost::asio::post(core->io, core->strand.wrap(boost::bind(&core_impl::on_local_directory_removed, core,
                                                                    error, key, context)));
      },
      [weak_context](const boost::system::error_code& error, const boost::filesystem::path& relative) {
        const auto held = weak_context.lock();
        return held && retry_removal_entry(error, *held, relative);
      });
  begin_async(key, [weak_context] {
    if (auto held = weak_context.lock()) held->remover->cancel();
  });
}

bool core_impl::retry_removal_entry(const boost::system::error_code& error, local_removal_context& context,
                                    const boost::filesystem::path& relative) {
  const boost::filesystem::path full = context.full / relative;
  if (error) {
    // A folder holding what the walk kept cannot go; nothing to retry there.
    if (!context.kept.empty() && local_effects_not_empty(error)) return false;
    remove_local_file(full, true);
    return false;
  }
  boost::filesystem::path key = context.path / relative;
  const auto found = context.verdicts.find(key.make_preferred());
  bool allowed = false;
  if (found != context.verdicts.end()) {
    if (found->second.kind == local_copy_verdict::compare) {
      boost::system::error_code read_error;
      const file_record now(read_error, full, false);
      allowed = !read_error && local_copy_disk_matches(found->second, now);
    } else {
      allowed = found->second.kind == local_copy_verdict::remove;
    }
  }
  // What the index never saw, or saw changed, is the user's new content.
  if (!allowed) context.kept.push_back(key);
  return allowed;
}

void core_impl::on_local_directory_removed(const boost::system::error_code& error, const std::string& key,
                                           const boost::shared_ptr<local_removal_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::filesystem::path& path = context->path;
  if (!continue_async(key)) {
    log << quote(path) << " delete cancelled" << std::endl;
    return;
  }
  if (!context->kept.empty()) {
    keep_local_copy(key, path, context->kept.front(), 0);
    return;
  }
  if (error) {
    log << quote(path) << " delete" << error_log_text(error) << std::endl;
    if (!delay_task(key, local_effects_retry_pause, true, 3)) {
      end_task(key, 2);
      set_access_denied(path);
    }
    return;
  }
  end_task(key, 0);
  on_local_deleted(path);
}

void core_impl::on_local_deleted(const boost::filesystem::path& path) {
  log << quote(path) << " deleted" << std::endl;
  trinity_index->remove_local_item(path, action_callback);
}

}  // namespace sarvel::core::detail
