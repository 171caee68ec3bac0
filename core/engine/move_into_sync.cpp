// Placing a transferred file at the local place of its cloud path, and the
// small questions other services ask about a cloud URL.
#include "core/digest/digest.hpp"
#include "core/digest/md5.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/state/sync_settings.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

// A cloud path that names a place inside the sync folder: relative, no drive,
// no ".." or "." component, no empty component.
bool cloud_target_is_safe(const std::string& target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  if (target.find(':') != std::string::npos || target.find('\\') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool has_cloud_side(const trinity_item& item) { return !item.remote.is_null(); }

}  // namespace

boost::filesystem::path core_impl::move_and_start_sync_locked(move_request& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  request.result.clear();
  if (request.content && !trinity_index->loaded) return request.result;
  return move_and_start_sync(request);
}

boost::filesystem::path core_impl::move_and_start_sync(move_request& request) {
  request.result.clear();
  // Nothing outside the sync folder is ever a target.
  if (!cloud_target_is_safe(request.target)) {
    log << quote(request.target) << " move and start sync error: unsafe target" << std::endl;
    request.error = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return request.result;
  }
  const auto& store = trinity_index->store;
  const trinity::const_iterator entry =
      trinity_index->loaded ? trinity_index->lookup_path(request.target) : store.end();
  const bool found = entry != store.end();
  const boost::filesystem::path relative =
      found ? store.path_of(entry) : cloud_text_to_local_path(utf8_to_wide(request.target), L'/');
  if (!found) {
    request.target = path_to_utf8_strict(relative);
    if (request.target.empty()) {
      log << quote(relative) << " move and start sync error: to nfc" << std::endl;
      return request.result;
    }
  }
  const boost::filesystem::path target = local_path(relative);
  boost::system::error_code error;
  file_record record(error, target, false);
  const bool exists = !error;

  if (!request.content && (exists || found)) {
    // Taken: the first free numbered name, as a new cloud name.
    boost::filesystem::path numbered = target;
    boost::system::error_code probe;
    do {
      numbered = make_numbered_path(numbered, false, 0);
    } while (boost::filesystem::exists(numbered, probe));
    const std::size_t slash = request.target.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : request.target.substr(0, slash + 1);
    request.target = parent + path_to_utf8_strict(numbered.filename());
    return move_and_start_sync(request);
  }
  if (request.content && exists) {
    request.result = target;
    return request.result;
  }

  if (settings) {
    const md5_hash content_id = found ? entry->second.remote_file_key() : md5_hash();
    const switch_result turned = settings->turn_on_url(request.target, target, content_id);
    if (turned.changed) {
      if (found) map_sync_settings_url(entry);
      settings->save(false, sync_settings::save_callback_type());
    }
  }
  boost::filesystem::create_directories(target.parent_path(), error);
  if (!rename_local(request.source, target, error)) {
    request.error = error;
    return request.result;
  }
  record = file_record(error, target, false);
  if (error) {
    request.error = error;
    return request.result;
  }

  if (request.content && found && has_cloud_side(entry->second) &&
      entry->second.remote_sha256() == request.content->sha256) {
    // The file is the cloud file: recorded at once, nothing is hashed or sent again.
    std::vector<trinity::const_iterator> parents;
    for (auto up = store.parent(entry); up != store.end() && up->second.local.is_null(); up = store.parent(up))
      parents.push_back(up);
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
      const boost::filesystem::path folder = store.path_of(*it);
      boost::system::error_code folder_error;
      const file_record folder_record(folder_error, local_path(folder), false);
      if (folder_error || folder_record.kind() != kind_directory) continue;
      trinity_item::local_item local;
      local.record = folder_record;
      trinity_index->update_local_item(folder, local, action_callback, trinity_item::adopt_local);
    }
    trinity_item::local_item local;
    local.record = record;
    content_digests digests;
    digests.sha256 = request.content->sha256;
    digests.md5 = request.content->md5;
    local.digests.assign(digests);
    trinity_index->update_local_item(relative, local, action_callback);
    save_state(false);
    write_digest(request.content, record);
  }
  request_local_status(relative.parent_path(), false, false, false, false, false);
  request.result = target;
  return request.result;
}

bool core_impl::url_is_known(const std::string& url) const {
  if (url.empty()) return true;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded) return false;
  const trinity::const_iterator entry = trinity_index->lookup_path(url);
  return entry != trinity_index->store.end() && has_cloud_side(entry->second);
}

std::string core_impl::url_content_id(const std::string& url) const {
  if (url.empty()) return std::string();
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded) return std::string();
  const trinity::const_iterator entry = trinity_index->lookup_path(url);
  if (entry == trinity_index->store.end() || !has_cloud_side(entry->second)) return std::string();
  return md5_to_base32(entry->second.remote_file_key());
}

bool core_impl::url_sync_state(const std::string& url, bool check_local, bool is_directory, bool exact_only) const {
  if (!settings || !settings->is_url_synced(url, exact_only)) return false;
  if (!check_local) return true;
  const boost::filesystem::path local = path_from_url(url);
  return is_directory ? !is_excluded_directory(local) : !is_excluded_file(local);
}

bool core_impl::url_has_local_copy(const std::string& url, bool not_excluded_rule) const {
  if (settings) {
    // What sync leaves out has no copy kept here, whatever an older one left on disk.
    const bool synced = not_excluded_rule ? settings->is_url_synced(url, false) && !settings->is_url_excluded(url, false)
                                          : settings->is_url_synced(url, false);
    if (!synced) return false;
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::filesystem::path local = indexed_local_path(url);
  if (local.empty() && !url.empty()) return false;
  boost::system::error_code error;
  return boost::filesystem::exists(local_path(local), error);
}

bool core_impl::url_synced_not_excluded(const std::string& url, bool exact_only) const {
  return settings && settings->is_url_synced(url, exact_only) && !settings->is_url_excluded(url, exact_only);
}

std::int32_t core_impl::url_selective_state(const std::string& url) const {
  if (!settings) return 1;
  // The rules count from "synced", the switch's callers from "not synced".
  switch (settings->url_state(url)) {
    case state_synced: return 3;
    case state_synced_excluded_below: return 4;
    case state_excluded_synced_below: return 2;
    default: return 1;
  }
}

}  // namespace sarvel::core::detail
