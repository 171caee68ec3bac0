// The local copy of a turned-off folder goes only as far as nothing is lost:
// files exactly as last synchronised, folders left empty. The walk visits
// index entries only, so nothing the index does not know is ever touched.
#include "core/engine/core_impl.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/directory_remover.hpp"
#include "core/logging/log_stream.hpp"
#include "core/fs/path_rules.hpp"
#include "core/state/sync_settings.hpp"

#include <windows.h>

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

boost::system::error_code last_error() {
  return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

bool folder_is_empty(const boost::filesystem::path& full) {
  return boost::filesystem::directory_iterator(full) == boost::filesystem::directory_iterator();
}

std::vector<boost::filesystem::path> child_paths(const trinity& index, trinity::const_iterator parent) {
  std::vector<boost::filesystem::path> paths;
  for (auto child = index.store.first_child(parent); child != index.store.end(); child = index.store.next_sibling(child))
    paths.push_back(index.store.path_of(child));
  return paths;
}

}  // namespace

const char* delete_error_reason_text(std::int32_t reason) {
  switch (reason) {
    case 0: return "no error";
    case 1: return "not synced";
    case 2: return "remove error";
    case 3: return "directory is not empty";
    case 4: return "fs error";
    case 5: return "ignored";
    default: return "unknown error";
  }
}

bool core_impl::is_folder_item(trinity_entry entry) const {
  return entry->second.local_is_directory() || entry->second.remote_is_directory();
}

void core_impl::sync_off(const boost::filesystem::path& path, const delete_error_map& errors) {
  bool had_errors = false;
  // By path: the walk drops local sides, which may erase entries.
  const std::vector<boost::filesystem::path> tops =
      path.empty() ? child_paths(*trinity_index, trinity_index->store.end()) : std::vector<boost::filesystem::path>{path};
  for (const boost::filesystem::path& top : tops) {
    const trinity::iterator entry = trinity_index->store.find(top);
    if (entry != trinity_index->store.end() && sync_off_entry(entry, errors)) had_errors = true;
  }
  log_sync_settings_remove_results(errors, "sync off");
  save_state(true);
  if (had_errors && (!errors || errors->empty()))
    update_local_status(path.empty() ? path : path.parent_path(), false, true, false);
}

bool core_impl::sync_off_entry(trinity::iterator entry, const delete_error_map& errors) {
  trinity& index = *trinity_index;
  const boost::filesystem::path path = index.store.path_of(entry);
  bool had_error = entry->second.error_code() != 0;
  index.clear_error(entry, action_callback);
  const auto below = index.store.subtree_range(entry);
  for (trinity::iterator it = below.first; it != below.second; ++it) {
    if (it->second.error_code() != 0) had_error = true;
    index.clear_error(it, action_callback);
  }
  remove_local_subtree(entry, errors, false);
  interrupt_tasks(path, 3);
  const bool no_errors = !errors || errors->empty();
  // What stays keeps its local side; the rest loses it without the index
  // taking that for a local deletion (its local flag is cleared first).
  std::vector<boost::filesystem::path> dropped;
  trinity::iterator top = index.store.find(path);
  if (top != index.store.end()) {
    const trinity::iterator end = index.store.subtree_range(top).second;
    for (trinity::iterator it = top; it != end;) {
      const boost::filesystem::path p = index.store.path_of(it);
      if (no_errors || errors->count(p) == 0) {
        dropped.push_back(p);
        it = index.store.subtree_range(it).second;
      } else {
        ++it;
      }
    }
  }
  for (const boost::filesystem::path& p : dropped) {
    const trinity::iterator it = index.store.find(p);
    if (it == index.store.end()) continue;
    index.clear_state(it, trinity_item::local_ready);
    index.remove_local_item(p, action_callback);
  }
  if (no_errors) remove_turned_off_copy(path);
  return had_error;
}

bool core_impl::remove_local_subtree(trinity::iterator entry, const delete_error_map& errors, bool keep) {
  trinity& index = *trinity_index;
  const boost::filesystem::path path = index.store.path_of(entry);
  const boost::filesystem::path full = local_path(path);
  if (is_folder_item(entry)) {
    boost::system::error_code error;
    const file_record record(error, full, false);
    if (!error && record.kind() == kind_link) return remove_local_file(entry, errors);
    for (auto child = index.store.first_child(entry); child != index.store.end(); child = index.store.next_sibling(child)) {
      if (is_folder_item(child)) {
        remove_local_subtree(child, errors, keep);
      } else if (!keep) {
        remove_local_file(child, errors);
      } else if (errors) {
        const boost::filesystem::path child_full = local_path(index.store.path_of(child));
        if (path_exists(child_full))
          errors->emplace(index.store.path_of(child),
                          synchronization_delete_error_item(child_full, false, 5, boost::system::error_code()));
      }
    }
    return remove_empty_directory(entry, errors, true, keep);
  }
  if (keep) {
    if (errors && path_exists(full))
      errors->emplace(path, synchronization_delete_error_item(full, false, 5, boost::system::error_code()));
    return false;
  }
  return remove_local_file(entry, errors);
}

bool core_impl::remove_local_file(trinity::iterator entry, const delete_error_map& errors) {
  const boost::filesystem::path path = trinity_index->store.path_of(entry);
  const boost::filesystem::path full = local_path(path);
  if (!path_exists(full)) return true;
  std::int32_t reason = 0;
  boost::system::error_code error;
  if (!is_local_copy_synced(entry, full, false)) {
    reason = 1;
  } else {
    // A link goes as itself, never what it points to.
    remove_entry(full, error);
    if (error) reason = 2;
  }
  if (reason == 0) return true;
  if (errors) errors->emplace(path, synchronization_delete_error_item(full, false, reason, error));
  return false;
}

bool core_impl::remove_empty_directory(trinity::iterator entry, const delete_error_map& errors, bool check,
                                       bool keep) {
  const boost::filesystem::path path = trinity_index->store.path_of(entry);
  const boost::filesystem::path full = local_path(path);
  if (!path_exists(full)) return true;
  const trinity_item& item = entry->second;
  std::int32_t reason = 0;
  boost::system::error_code error;
  if (check && (!keep || !item.local.is_null() || item.synced) && !is_local_copy_synced(entry, full, true))
    reason = 1;
  if (reason == 0) {
    try {
      if (!folder_is_empty(full)) {
        // The shell writes these into folders by itself; they hold nothing of the user's.
        for (const wchar_t* name : {L"desktop.ini", L"thumbs.db"}) {
          const boost::filesystem::path extra = full / name;
          ::SetFileAttributesW(extra.c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileW(extra.c_str());
        }
        if (!folder_is_empty(full)) reason = 3;
      }
    } catch (const boost::filesystem::filesystem_error& e) {
      reason = 4;
      error = e.code();
    } catch (...) {
      reason = 4;
    }
  }
  if (reason == 0 && !::RemoveDirectoryW(full.c_str())) {
    reason = 2;
    error = last_error();
  }
  if (reason == 0) return true;
  const synchronization_delete_error_item kept(full, true, reason, error);
  if (errors)
    errors->emplace(path, kept);
  else
    log_sync_settings_remove_result(kept, "remove empty dir");
  return false;
}

bool core_impl::remove_turned_off_copy(const boost::filesystem::path& path) {
  if (path.empty()) return true;
  trinity& index = *trinity_index;
  bool removing = true;
  // Upwards through the fully excluded folders, never to the sync root itself.
  boost::filesystem::path current = path.parent_path();
  while (!current.empty()) {
    const trinity::iterator entry = index.store.find(current);
    if (entry == index.store.end() || !is_sync_fully_excluded(current)) break;
    if (overlay_remove_hook) {
      const std::string url = index.cloud_url(entry);
      if (!url.empty()) overlay_remove_hook(url, 1);
    }
    if (removing) {
      if (entry->second.remote.is_null())
        removing = false;
      else
        removing = remove_empty_directory(entry, delete_error_map(), false, false);
    }
    if (removing) {
      index.clear_state(entry, trinity_item::local_ready);
      if (!entry->second.local.is_null()) {
        index.remove_local_item(current, action_callback);
        break;
      }
    }
    current = current.parent_path();
  }
  return removing;
}

void core_impl::log_sync_settings_remove_result(const synchronization_delete_error_item& item, const char* operation) {
  log << "SYNC_SETTINGS " << quote(item.local_path) << " remove error on " << operation << ": "
      << delete_error_reason_text(item.reason);
  if (item.error) log << " (" << item.error.message() << ")";
  log << std::endl;
}

void core_impl::log_sync_settings_remove_results(const delete_error_map& errors, const char* operation) {
  if (!errors) return;
  if (errors->empty()) {
    log << "SYNC_SETTINGS remove succeeded on " << operation << std::endl;
    return;
  }
  for (const auto& kept : *errors) log_sync_settings_remove_result(kept.second, operation);
}

void core_impl::release_ignored_path(const std::string& key) {
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  boost::asio::post(io, [weak, key] {
    if (auto self = weak.lock()) self->on_release_ignored_path(key);
  });
}

void core_impl::on_release_ignored_path(const std::string& key) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!settings) return;
  const auto released = settings->remove_from_ignore_list(key);
  if (!released.second) return;
  const auto errors = boost::static_pointer_cast<delete_error_map::element_type>(released.second);
  // The list holds full paths; the index is keyed relative to the sync root.
  boost::filesystem::path path;
  auto root_element = sync_folder.begin();
  auto element = released.first.begin();
  for (; root_element != sync_folder.end() && element != released.first.end(); ++root_element, ++element)
    if (*root_element != *element) return;
  if (root_element != sync_folder.end()) return;
  for (; element != released.first.end(); ++element) path /= *element;
  clean_up_kept_copy(path, errors);
  if (path_exists(local_path(path))) update_local_status(path.parent_path(), true, true, false);
}

void core_impl::clean_up_kept_copy(const boost::filesystem::path& path, const delete_error_map& errors) {
  trinity& index = *trinity_index;
  const std::vector<boost::filesystem::path> tops =
      path.empty() ? child_paths(index, index.store.end()) : std::vector<boost::filesystem::path>{path};
  for (const boost::filesystem::path& top : tops) {
    const trinity::iterator entry = index.store.find(top);
    if (entry != index.store.end()) remove_local_subtree(entry, delete_error_map(), true);
  }
  remove_turned_off_copy(path);
  if (!errors) return;
  for (const auto& kept : *errors) {
    if (path_exists(kept.second.local_path)) continue;
    const trinity::iterator entry = index.store.find(kept.first);
    if (entry == index.store.end()) continue;
    index.clear_state(entry, trinity_item::local_ready);
    index.remove_local_item(kept.first, action_callback);
  }
}

}  // namespace sarvel::core::detail
