// The special folders (downloads, photo stream, screenshots) of the sync
// root: recognised by cloud name and by identity, given their look through
// the UI, renamed to the server's names, never by replacing what stands there.
#include "core/sharing/special_folders.hpp"

#include "core/fs/file_names.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

bool special_is_directory(const file_record& record) {
  return record.kind() == kind_directory || record.has_flag(flag_directory);
}

const char* special_safety(bool safe) { return safe ? "safe" : "unsafe"; }

core_impl::local_special_url special_entry(std::int32_t kind, const std::string& url, const file_id& inode,
                                          bool customized, bool safe) {
  core_impl::local_special_url entry;
  entry.kind = kind;
  entry.url = url;
  entry.inode = inode;
  entry.customized = customized;
  entry.safe = safe;
  return entry;
}

}  // namespace

void core_impl::setup_special_folders() {
  if (!special_folders) special_folders = boost::make_shared<special_folder_table>();
  if (!system_folders) system_folders = boost::make_shared<system_folder_list>();
  const boost::weak_ptr<core_impl> self(shared_from_this());
  apply_special_folder = [self](const boost::filesystem::path& path) {
    const auto core = self.lock();
    if (!core) return;
    boost::system::error_code error;
    const file_record record = core->read_file_record ? core->read_file_record(error, core->local_path(path), false)
                                                      : file_record(error, core->local_path(path), false);
    core->apply_special_folder_record(path, record);
  };
  apply_special_folder_hook = [self](const boost::filesystem::path& path, const file_record& record) {
    if (const auto core = self.lock()) core->apply_special_folder_record(path, record);
  };
  first_listing_special_hook = [self] {
    if (const auto core = self.lock()) core->on_first_listing_special_folders();
  };
}

void core_impl::post_special_event(std::int32_t event, const boost::filesystem::path& path, std::int32_t kind) {
  post_event(core_event(event, path_to_utf8(path), kind));
}

void core_impl::apply_special_folder_record(const boost::filesystem::path& path, const file_record& record) {
  if (!special_folders || !system_folders) return;
  // Only folders right in the sync root can be special.
  if (path.empty() || path.has_parent_path()) {
    reset_special_folder(path, record);
    return;
  }
  const std::string cloud = url_from_path(path);
  std::int32_t kind = 0;
  bool safe = false;
  auto& by_url = special_folders->get<special_url_tag>();
  const auto found = by_url.find(cloud);
  if (found != by_url.end()) {
    kind = found->kind;
    safe = found->safe;
  } else {
    // The special name in another letter case: the local folder takes the server's form.
    const std::string local = path_to_utf8(path);
    const std::string lower = to_lower_utf8(local);
    std::string target;
    for (const local_special_url& entry : by_url) {
      if (to_lower_utf8(entry.url) != lower) continue;
      if (entry.url != local) {
        target = entry.url;
        kind = entry.kind;
        safe = entry.safe;
      }
      break;
    }
    if (target.empty()) {
      for (const system_folder& folder : system_folders->get<special_url_tag>()) {
        if (to_lower_utf8(folder.url) != lower) continue;
        if (folder.url != local) {
          target = folder.url;
          kind = folder.kind;
          safe = true;
        }
        break;
      }
    }
    if (!target.empty()) {
      const boost::filesystem::path to_path(utf8_to_wide(target));
      boost::system::error_code error;
      // A case-only change of one name: the plain rename, never onto another item.
      rename_local(local_path(path), local_path(to_path), error, false);
      if (error) {
        log << "Error while renaming " << quote(path) << " to " << target << ": " << error.message() << std::endl;
      } else if (event_sink) {
        log << "SPEC Customizing " << kind << " / " << quote(to_path) << " / " << special_safety(safe) << std::endl;
        post_special_event(22, to_path, kind);
      }
      return;
    }
    const auto listed = system_folders->get<special_url_tag>().find(cloud);
    if (listed == system_folders->get<special_url_tag>().end()) {
      reset_special_folder(path, record);
      return;
    }
    kind = listed->kind;
    safe = true;
  }
  if (!special_is_directory(record)) return;
  if (found != by_url.end()) {
    if (found->inode == record.id) return;
    // Another folder carried the name: the old one keeps its look until it can be taken away.
    if (found->customized) special_folders->insert(special_entry(kind, std::string(), found->inode, true, false));
    by_url.erase(found);
  }
  if (event_sink) {
    special_folders->insert(special_entry(kind, cloud, record.id, true, safe));
    log << "SPEC Customizing " << kind << " / " << quote(path) << " / " << special_safety(safe) << std::endl;
    post_special_event(22, path, kind);
  } else {
    special_folders->insert(special_entry(kind, cloud, record.id, false, safe));
  }
  write_special(false);
}

void core_impl::reset_special_folder(const boost::filesystem::path& path, const file_record& record) {
  if (!special_folders) return;
  auto& by_inode = special_folders->get<special_inode_tag>();
  const auto found = by_inode.find(record.id);
  if (found == by_inode.end() || record.id == file_id()) return;
  if (found->url == url_from_path(path)) return;
  if (found->customized) {
    if (event_sink) {
      log << "SPEC Resetting " << found->kind << " / " << quote(path) << std::endl;
      post_special_event(23, path, found->kind);
    } else {
      special_folders->insert(special_entry(found->kind, std::string(), found->inode, true, false));
    }
  }
  by_inode.erase(found);
  write_special(false);
}

void core_impl::customize_special_folders() {
  if (!special_folders || !system_folders) return;
  bool changed = false;
  auto& by_kind = special_folders->get<special_type_tag>();
  for (const system_folder& folder : system_folders->get<special_url_tag>()) {
    // Only names that passed the server-value check reach the list; checked
    // again because every one of them becomes a rename target.
    if (!is_special_folder_name(folder.url)) continue;
    const boost::filesystem::path path = path_from_url(folder.url);
    if (path.empty() || path.has_parent_path()) continue;
    const boost::filesystem::path full = local_path(path);
    auto current = by_kind.end();
    for (auto range = by_kind.equal_range(folder.kind); range.first != range.second; ++range.first)
      if (!range.first->url.empty()) {
        current = range.first;
        break;
      }
    if (current == by_kind.end()) {
      boost::system::error_code error;
      const file_record record(error, full, false);
      const bool there = !error && special_is_directory(record);
      if (there && event_sink) {
        special_folders->insert(special_entry(folder.kind, folder.url, record.id, true, true));
        log << "SPEC Customizing " << folder.kind << " / " << quote(path) << " / safe" << std::endl;
        post_special_event(22, path, folder.kind);
      } else {
        special_folders->insert(special_entry(folder.kind, folder.url, there ? record.id : file_id(), false, true));
      }
      changed = true;
      continue;
    }
    if (current->url != folder.url) {
      // The server renamed the folder: what stands at the new name moves aside first.
      if (local_path_exists(full)) {
        boost::system::error_code error;
        const file_record record(error, full, false);
        const bool directory = !error && special_is_directory(record);
        boost::filesystem::path aside = full;
        do {
          aside = make_numbered_path(aside, directory, 0);
        } while (!aside.empty() && local_path_exists(aside));
        if (aside.empty()) continue;
        boost::system::error_code move_error;
        if (!rename_local(full, aside, move_error, false)) continue;
      }
      const boost::filesystem::path old_path = path_from_url(current->url);
      boost::system::error_code error;
      if (old_path.empty() || !rename_local(local_path(old_path), full, error, false)) continue;
      boost::system::error_code status_error;
      const file_record moved(status_error, full, false);
      const bool customized = current->customized;
      by_kind.erase(current);
      special_folders->insert(special_entry(folder.kind, folder.url, moved.id, customized, true));
      request_local_status(path, false, false, false, false, false);
      // Links asked for inside the folder follow it to its new name.
      move_share_tasks(old_path, path);
      changed = true;
      continue;
    }
    if (!current->safe) {
      local_special_url confirmed = *current;
      confirmed.safe = true;
      by_kind.replace(current, confirmed);
      changed = true;
    }
  }
  if (changed) write_special(false);
}

void core_impl::purge_special_entries() {
  if (!special_folders) return;
  auto& by_url = special_folders->get<special_url_tag>();
  const auto range = by_url.equal_range(std::string());
  if (range.first == range.second) return;
  by_url.erase(range.first, range.second);
  write_special(false);
}

void core_impl::on_first_listing_special_folders() {
  std::vector<std::pair<boost::filesystem::path, file_record>> folders;
  trinity& index = *trinity_index;
  for (auto top = index.store.first_child(index.store.end()); top != index.store.end();
       top = index.store.next_sibling(top)) {
    const trinity_item& item = top->second;
    const file_record* record = item.local_record();
    if (!item.local.is_null() && item.local_is_directory() && record)
      folders.emplace_back(index.store.path_of(top), *record);
  }
  for (const auto& folder : folders) apply_special_folder_record(folder.first, folder.second);
  purge_special_entries();
}

bool core_impl::is_special_folder(const boost::filesystem::path& path) const {
  if (path.empty() || path.has_parent_path()) return false;
  return special_kind_of(path) != 0;
}

std::int32_t core_impl::special_kind_of(const boost::filesystem::path& path) const {
  if (path.empty() || !special_folders) return 0;
  const boost::filesystem::path top = *path.begin();
  const std::string cloud = url_from_path(top);
  const auto& by_url = special_folders->get<special_url_tag>();
  const auto found = by_url.find(cloud);
  if (found != by_url.end()) return found->kind;
  if (!system_folders) return 0;
  const auto listed = system_folders->get<special_url_tag>().find(cloud);
  return listed == system_folders->get<special_url_tag>().end() ? 0 : listed->kind;
}

}  // namespace sarvel::core::detail
