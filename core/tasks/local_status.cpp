// The local status refresh: requests for paths that may have changed on disk,
// merged per path and worked off one per pass, each reported to the index.
#include "core/fs/path_rules.hpp"
#include "core/fs/symlinks.hpp"
#include "core/fs/attributes.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/system_text.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

file_record local_status_read(core_impl& core, boost::system::error_code& error, const boost::filesystem::path& p,
                              bool follow_links) {
  if (core.read_file_record) return core.read_file_record(error, p, follow_links);
  return file_record(error, p, follow_links);
}

// Only these answers say that nothing is there; any other failure says nothing about the item.
bool local_status_not_found(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() &&
         (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}

void local_status_ignore_action(trinity::const_iterator, trinity::event) {}

// The path with each existing component as the disk stores it (the long name
// for a short one), with no Unicode normalisation: index keys are the names
// the disk holds. A component that differs only in letter case keeps its
// spelling, so that the update sees the case-only rename.
boost::filesystem::path local_status_disk_spelling(const boost::filesystem::path& root,
                                                   const boost::filesystem::path& relative) {
  boost::filesystem::path spelled;
  boost::filesystem::path current = root;
  bool found = true;
  for (const auto& element : relative) {
    boost::filesystem::path name = element;
    if (found) {
      const boost::filesystem::path on_disk = true_name_of(current / element);
      found = !on_disk.empty();
      if (found && !is_case_variant(on_disk.native(), element.native())) name = on_disk;
    }
    spelled /= name;
    current /= name;
  }
  return spelled;
}

}  // namespace

void core_impl::request_local_status(const boost::filesystem::path& path, bool check_content, bool recursive,
                                     bool listing_option, bool use_parent, bool settled) {
  if (!trinity_index->local_tree_listed) {
    local_status_backlog.push_back(local_status_backlog_entry{path, use_parent, check_content, recursive});
    return;
  }
  const boost::filesystem::path key = use_parent ? path.parent_path() : path;
  auto& by_path = pending_local_status->get<local_status_by_path>();
  auto found = by_path.find(key);
  if (found != by_path.end()) {
    if (!recursive || found->request.recursive) return;  // the pending entry covers it
    by_path.erase(found);
  }
  local_status_request request;
  request.check_content = check_content;
  request.recursive = recursive;
  request.listing_option = listing_option;
  request.settled = settled;
  pending_local_status->push_back(local_status_entry{key, request});
  post_local_status_pass();
}

void core_impl::replay_local_status_backlog() {
  std::vector<local_status_backlog_entry> backlog;
  backlog.swap(local_status_backlog);
  for (const auto& entry : backlog)
    if (!local_file_unchanged(entry.path))
      request_local_status(entry.path, entry.check_content, entry.recursive, false, entry.use_parent, false);
}

void core_impl::post_local_status_pass() {
  if (pending_local_status->empty() || local_status_pass_posted) return;
  boost::asio::post(io, strand.wrap(boost::bind(&core_impl::local_status_pass, shared_from_this())));
  local_status_pass_posted = true;
}

void core_impl::local_status_pass() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  local_status_pass_posted = false;
  const bool held_back = !trinity_index->cloud_tree_indexed && network_enabled && sync_enabled();
  if (!trinity_index->local_tree_listed || held_back || pending_local_status->empty()) return;

  note_sync_root_identity();
  const local_status_entry entry = pending_local_status->front();
  // Taken off first: a request for the same path made while it is reported is a new one.
  pending_local_status->pop_front();
  boost::filesystem::path path = entry.path;
  if (!path.empty()) {
    const boost::filesystem::path spelled = local_status_disk_spelling(sync_folder, path);
    if (spelled != path) {
      log << quote(path) << " updated as " << quote(spelled) << std::endl;
      path = spelled;
    }
  }
  update_local_status(path, entry.request.check_content, entry.request.recursive, entry.request.listing_option);

  if (!initial_state_marked && !trinity_index->initial_state_marked && is_last_listing(std::string())) {
    // Marked once, in the engine's own flag too: a later listing's completion reads it and
    // must not mark the tree again.
    initial_state_marked = true;
    trinity_index->set_start_flags(trinity_index->local_tree_listed, trinity_index->cloud_tree_indexed, true);
    boost::asio::post(io, strand.wrap(boost::bind(&core_impl::on_initial_state_pass, shared_from_this(),
                                                  boost::system::error_code())));
  }
  if (pending_local_status->empty())
    schedule();
  else
    post_local_status_pass();
}

void core_impl::update_local_status(const boost::filesystem::path& path, bool check_content, bool recursive,
                                    bool listing_option) {
  if (!trinity_index->loaded) return;
  if (trinity_index->suspended()) {
    defer_operation(boost::bind(&core_impl::update_local_status, shared_from_this(), path, check_content, recursive,
                                listing_option));
    return;
  }
  const boost::filesystem::path full = local_path(path);
  boost::system::error_code error;
  const file_record record = local_status_read(*this, error, full, false);
  if (error) {
    if (!local_status_not_found(error)) {
      log << quote(path) << " status" << error_log_text(error) << " / update" << std::endl;
      return;
    }
    // A sync root that went away says nothing about the items in it.
    if (sync_root_intact()) update_missing_local(path);
    return;
  }
  if (!path.empty()) {
    const boost::filesystem::path on_disk = true_name_of(full);
    if (is_case_variant(on_disk.native(), path.filename().native())) {
      // Renamed in letter case only: the old name is gone, the new one is another item.
      update_missing_local(path);
      request_local_status(path.parent_path() / on_disk, check_content, recursive, listing_option, false, true);
      return;
    }
  }
  switch (record.kind()) {
    case kind_link:
      update_local_link(path, check_content, recursive);
      break;
    case kind_directory:
      update_local_directory(path, record, check_content, recursive, listing_option);
      break;
    case kind_file:
      update_local_file(path, record, check_content);
      break;
    default:
      break;
  }
}

void core_impl::note_sync_root_identity() {
  if (sync_root_identity) return;
  // The folder the index describes; a folder put in its place later is another one.
  boost::system::error_code error;
  const file_record root = local_status_read(*this, error, sync_folder, true);
  if (!error && root.kind() == kind_directory) sync_root_identity = root.id;
}

bool core_impl::sync_root_intact() {
  boost::system::error_code error;
  const file_record root = local_status_read(*this, error, sync_folder, true);
  const bool present = !error && root.kind() == kind_directory;
  if (present && (!sync_root_identity || root.id == *sync_root_identity)) return true;
  log << "Sync folder " << quote(sync_folder) << (present ? " replaced" : " missing") << std::endl;
  if (can_sync()) {
    cancel_tasks(false);
    error_path.clear();
    error_code = 13;
    set_status(5);
  }
  return false;
}

void core_impl::update_missing_local(const boost::filesystem::path& path) {
  log << quote(path) << " missing / update" << std::endl;
  trinity_index->remove_local_item(path, action_callback);
}

void core_impl::update_local_link(const boost::filesystem::path& path, bool check_content, bool recursive) {
  symlink_resolution resolution;
  boost::system::error_code error;
  if (!resolve_symlinks(resolution, local_path(path), error)) {
    log << quote(path) << " symlink resolve" << error_log_text(error) << std::endl;
    set_sync_error(path, 19, false);
    return;
  }
  const file_record target = local_status_read(*this, error, resolution.resolved, false);
  if (error) {
    log << quote(path) << " symlink target status" << error_log_text(error) << std::endl;
    if (path_exists(resolution.resolved))
      set_access_denied(path);
    else
      set_sync_error(path, 19, false);
    return;
  }
  switch (target.kind()) {
    case kind_directory:
      update_local_directory(path, target, check_content, recursive, false);
      break;
    case kind_file: {
      const trinity::iterator entry = trinity_index->store.find(path);
      if (entry != trinity_index->store.end()) trinity_index->clear_state(entry, trinity_item::adopt_local);
      update_local_file(path, target, check_content);
      break;
    }
    case kind_link:
      if (is_within_by_identity(sync_folder, resolution.resolved)) set_sync_error(path, 18, true);
      break;
    default:
      break;
  }
}

void core_impl::update_local_directory(const boost::filesystem::path& path, const file_record& record,
                                       bool check_content, bool recursive, bool listing_option) {
  if (!can_sync()) return;
  log << quote(path) << (recursive ? " directory / update (recursive)" : " directory / update") << std::endl;
  if (!path.empty()) {
    if (is_excluded_directory(path)) return;
    trinity::iterator entry = trinity_index->store.find(path);
    const bool is_new = entry == trinity_index->store.end() || entry->second.local.is_null() ||
                        !entry->second.local_is_directory();
    // A folder where the engine placed a file is the user's: the placement's adopt mark must not
    // take it into the synced record, or the next download moves the folder away.
    if (entry != trinity_index->store.end() && is_new) trinity_index->clear_state(entry, trinity_item::adopt_local);
    trinity_item::local_item item;
    item.record = record;
    trinity_index->update_local_item(path, item, action_callback);
    entry = trinity_index->store.find(path);
    if (entry != trinity_index->store.end()) trinity_index->clear_state(entry, trinity_item::adopt_local);
    if (save_state_hook) save_state_hook(false);
    if (is_new && apply_special_folder) apply_special_folder(path);
  }
  queue_trinity_listing(path, recursive, boost::posix_time::seconds(1), listing_option, check_content);
}

void core_impl::update_local_file(const boost::filesystem::path& path, const file_record& record, bool check_content) {
  log << quote(path) << " file / update" << std::endl;
  if (is_excluded_file(path)) return;
  const trinity::iterator entry = trinity_index->store.find(path);
  bool changed = true;
  if (entry != trinity_index->store.end() && entry->second.error_code() == 0) {
    const file_record* known = entry->second.local_record();
    changed = !known || !same_file_record(*known, record);
  }
  trinity_item::local_item item;
  item.record = record;
  // A file where the engine placed a folder is the user's: the placement's adopt mark must not take
  // it into the synced record, or the folder comes back in its place and the file is deleted.
  if (entry != trinity_index->store.end() && (entry->second.local.is_null() || entry->second.local_is_directory()))
    trinity_index->clear_state(entry, trinity_item::adopt_local);
  if (changed) {
    trinity_index->update_local_item(path, item, action_callback);
    if (save_state_hook) save_state_hook(false);
  } else if (check_content) {
    if (!trinity_index->suspended())
      trinity_index->apply_local_record(entry, item, 0, &local_status_ignore_action, false);
    request_digest(path, record, boost::posix_time::seconds(1));
  }
}

void core_impl::recheck_local_errors() {
  error_code = 0;
  error_path.clear();
  trinity::store_type& store = trinity_index->store;
  std::vector<trinity::iterator> listed;
  for (trinity::iterator it = store.begin(); it != store.end();) {
    const trinity_item& item = it->second;
    if (!item.status) {
      it = store.subtree_range(it).second;
    } else if (item.error_code() == 22 || item.error_code() == 19) {
      listed.push_back(it);
      it = store.subtree_range(it).second;
    } else {
      ++it;
    }
  }
  for (trinity::iterator it : listed) {
    const boost::filesystem::path p = store.path_of(it);
    trinity_index->clear_error(it, action_callback);
    request_local_status(p, true, true, true, false, true);
  }
}

}  // namespace sarvel::core::detail
