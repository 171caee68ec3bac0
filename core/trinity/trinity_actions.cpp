// The core's action callback: turns the index's decisions into tasks, state
// changes, overlay entries and notifications.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/symlinks.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/core_event.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

bool trinity_actions_exists_on_disk(const boost::filesystem::path& full) {
  return GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES;
}

const trinity_item::synced_item* trinity_actions_synced_file(const trinity_item& item) {
  const trinity_item::synced_item* s = item.synced.get();
  if (!s || s->record.kind_word.kind() == item_kind_word::kind_directory || !s->digests) return nullptr;
  return s;
}

md5_hash trinity_actions_cloud_file_key(const trinity_item& item) {
  if (const trinity_item::remote_item* r = item.remote.real()) return r->identity.file_key;
  if (item.remote.is_marker() && item.synced) return item.synced->identity.file_key;
  return md5_hash();
}

// A sibling whose name differs from the entry's only in letter case and that holds a view of the
// side asked for, while the entry holds none there: the disk can keep only one of the two names.
trinity::const_iterator trinity_actions_case_rival(const trinity& index, trinity::const_iterator entry, bool cloud_side) {
  const trinity_item& item = entry->second;
  if (!(cloud_side ? item.remote.is_null() : item.local.is_null())) return index.store.end();
  for (trinity::const_iterator other : index.case_variants(index.store.parent(entry), entry->first)) {
    if (other == entry || other->first == entry->first) continue;
    if (!(cloud_side ? other->second.remote.is_null() : other->second.local.is_null())) return other;
  }
  return index.store.end();
}

// The disk's new item against a cloud item of its name in another letter case: going up under its
// own name would give the cloud two names the disk cannot hold both of. The disk's item moves aside
// under a numbered name and goes up from there; the cloud's comes down under its own name.
bool trinity_actions_aside_for_case_rival(core_impl& core, trinity::const_iterator entry) {
  if (trinity_actions_case_rival(*core.trinity_index, entry, true) == core.trinity_index->store.end()) return false;
  core.resolve_conflict(core.item_path(entry), false);
  return true;
}

}  // namespace

boost::filesystem::path core_impl::item_path(trinity_entry entry) const {
  return trinity_index->store.path_of(entry);
}

bool core_impl::local_view_is_directory(const trinity_item& item) { return item.local_is_directory(); }

bool core_impl::cloud_view_is_directory(const trinity_item& item) {
  if (const trinity_item::remote_item* r = item.remote.real()) return r->kind.kind() == item_kind_word::kind_directory;
  return item.synced && item.synced->record.kind_word.kind() == item_kind_word::kind_directory;
}

void core_impl::on_trinity_action(const boost::weak_ptr<core_impl>& self, trinity::const_iterator entry,
                                  trinity::event code) {
  const boost::shared_ptr<core_impl> alive = self.lock();
  if (!alive) return;
  switch (code) {
    case trinity::delete_local:
    case trinity::download:
    case trinity::download_link:
    case trinity::create_local_directory:
      if (direction_mask & 2) return;
      break;
    case trinity::delete_remote:
    case trinity::upload:
    case trinity::upload_link:
    case trinity::create_remote_directory:
      if (direction_mask & 1) return;
      break;
    default:
      break;
  }
  switch (code) {
    case trinity::delete_local:
      watched_roots.remove_subtree(item_path(entry));
      on_local_delete_action(entry);
      break;
    case trinity::delete_remote: on_remote_delete_action(entry); break;
    case trinity::download: on_download_action(entry); break;
    case trinity::upload: on_upload_action(entry); break;
    case trinity::download_link: on_link_download_action(entry); break;
    case trinity::upload_link: on_link_upload_action(entry); break;
    case trinity::create_local_directory: on_local_mkdir_action(entry); break;
    case trinity::create_remote_directory: on_mkcol_action(entry); break;
    case trinity::local_added: on_local_added_action(entry); break;
    case trinity::digest_needed: on_digest_needed(entry); break;
    case trinity::cancel_work:
      if (cancel_work_hook) cancel_work_hook(entry);
      break;
    case trinity::remote_added: on_remote_added_action(entry); break;
    case trinity::remote_removed: on_remote_removed_action(entry); break;
    case trinity::share_notice: on_share_notice_action(entry); break;
    case trinity::index_request:
      if (queue_index_request_hook)
        queue_index_request_hook(entry->second.first_pending_text(), 1, boost::posix_time::seconds(0));
      break;
    case trinity::verify_delete:
      if (verify_pending_delete_hook) verify_pending_delete_hook(entry);
      break;
    case trinity::verify_operation:
      if (verify_pending_operation_hook) verify_pending_operation_hook(entry);
      break;
    case trinity::reduce_after_listing:
    case trinity::reduce_after_index:
    case trinity::reduce_after_both:
      if (queue_reduce_task_hook) queue_reduce_task_hook(item_path(entry), code - trinity::reduce_after_listing + 1);
      break;
    case trinity::conflict: fix_symlink_conflict(entry); break;
    case trinity::check_error: on_check_error_action(entry); break;
    case trinity::overlay_synced: on_overlay_state_action(entry, 1); break;
    case trinity::overlay_busy: on_overlay_state_action(entry, 2); break;
    case trinity::overlay_error: on_overlay_state_action(entry, 3); break;
    case trinity::overlay_removed: on_overlay_removed_action(entry); break;
    case trinity::events_changed: notify_events_changed(); break;
    default: break;
  }
}

void core_impl::on_digest_needed(trinity_entry entry) {
  const trinity_item::local_item* local = entry->second.local.real();
  if (!local) return;
  const boost::filesystem::path path = item_path(entry);
  // The engine's own files and excluded items are never synced: their digests would only fill the bank.
  if (is_in_data_folder(path) || is_excluded_file(path)) return;
  content_digests known;
  if (digest_bank_find_hook && digest_bank_find_hook(local->record, known) &&
      (!known.sha256.is_zero() || !known.md5.is_zero())) {
    trinity_item::local_item copy;
    copy.record = local->record;
    copy.digests.assign(known);
    trinity_index->update_local_item(path, copy, action_callback);
    if (save_state_hook) save_state_hook(false);
    return;
  }
  if (request_digest_hook) request_digest_hook(path, local->record, boost::posix_time::seconds(0));
}

// ---- ordering ----

bool core_impl::local_parent_ready(trinity_entry entry, std::string& parent_key) const {
  const trinity::const_iterator parent = trinity_index->store.parent(entry);
  if (parent == trinity_index->store.end()) return true;
  if (!parent->second.local.is_null() && parent->second.local_is_directory()) return true;
  const boost::filesystem::path parent_path = item_path(parent);
  parent_key = find_task_key_in(parent_path, kind_set{local_mkdir_task::kind_tag(), link_propfind_task::kind_tag()});
  if (!parent_key.empty()) return true;
  parent_key = find_target_task_key(parent_path, local_move_task::kind_tag());
  return !parent_key.empty();
}

bool core_impl::cloud_parent_ready(trinity_entry entry, std::string& parent_key) const {
  const trinity::const_iterator parent = trinity_index->store.parent(entry);
  if (parent == trinity_index->store.end()) return true;
  const trinity_item& item = parent->second;
  if (!item.remote.is_null() && cloud_view_is_directory(item)) return true;
  if (const trinity_item::remote_item* r = item.remote.real())
    if (r->kind.flag(2)) return true;
  const boost::filesystem::path parent_path = item_path(parent);
  const auto range = tasks->get<task_by_path>().equal_range(parent_path);
  for (auto it = range.first; it != range.second; ++it) {
    const task& t = **it;
    if ((t.kind() == mkcol_task::kind_tag() && !t.is_interrupted()) ||
        (t.kind() == pending_task::kind_tag() && static_cast<const pending_task&>(t).word1 != 0)) {
      parent_key = t.key();
      return true;
    }
  }
  const auto targets = tasks->get<task_by_target_path>().equal_range(parent_path);
  for (auto it = targets.first; it != targets.second; ++it)
    if ((*it)->kind() == remote_move_task::kind_tag() && !(*it)->is_interrupted()) {
      parent_key = (*it)->key();
      return true;
    }
  return item.has_pending(pending_entry::fixed(1));
}

void core_impl::add_local_order(const std::string& key, const boost::filesystem::path& path,
                                const std::string& parent_key) {
  const auto& by_path = tasks->get<task_by_path>();
  for (auto it = by_path.lower_bound(task_path_range_start(path));
       it != by_path.end() && task_paths_equal_nocase((*it)->path(), path); ++it) {
    const task& t = **it;
    if (t.key() == key) continue;
    if (t.kind() == local_delete_task::kind_tag() || t.kind() == local_move_task::kind_tag()) {
      add_dependency(key, t.key());
      break;
    }
  }
  if (!parent_key.empty()) add_dependency(key, parent_key);
}

void core_impl::add_cloud_order(const std::string& key, const boost::filesystem::path& path,
                                const std::string& parent_key) {
  const auto range = tasks->get<task_by_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it) {
    const task& t = **it;
    if (t.key() == key) continue;
    if (t.kind() == remote_delete_task::kind_tag() || t.kind() == remote_move_task::kind_tag()) {
      add_dependency(key, t.key());
      break;
    }
  }
  if (!parent_key.empty()) add_dependency(key, parent_key);
}

// ---- codes 0 to 7 ----

void core_impl::on_local_delete_action(trinity_entry entry) {
  if (twin_local_move_for_delete(entry)) return;
  const boost::filesystem::path path = item_path(entry);
  std::set<std::string> keys;
  find_local_change_tasks(keys, path, true);
  const std::string key = queue_task(boost::make_shared<local_delete_task>(
      boost::make_shared<start_function>(start_local_delete), make_task_key(local_delete_task::kind_tag(), path_to_utf8(path)),
      path, local_view_is_directory(entry->second) ? 1 : 0));
  if (const boost::shared_ptr<task> t = find_task(key)) static_cast<local_delete_task&>(*t).mirrors_cloud_removal = true;
  for (const std::string& k : keys) add_dependency(key, k);
}

void core_impl::on_remote_delete_action(trinity_entry entry) {
  if (twin_cloud_move_for_delete(entry)) return;
  const boost::filesystem::path path = item_path(entry);
  std::set<std::string> keys;
  find_cloud_change_tasks(keys, path, true);
  const std::string key = request_remote_delete(path, cloud_view_is_directory(entry->second));
  if (const boost::shared_ptr<task> t = find_task(key)) static_cast<remote_delete_task&>(*t).mirrors_local_removal = true;
  for (const std::string& k : keys) add_dependency(key, k);
}

void core_impl::on_download_action(trinity_entry entry) {
  if (twin_local_move_for_download(entry)) return;
  // The disk holds the name in another letter case for an item of its own not in the cloud: that
  // one moves aside first, and the download is decided again once the name is free.
  const trinity::const_iterator rival = trinity_actions_case_rival(*trinity_index, entry, false);
  if (rival != trinity_index->store.end() && rival->second.remote.is_null()) {
    resolve_conflict(item_path(rival), false);
    return;
  }
  std::string parent_key;
  if (!local_parent_ready(entry, parent_key)) return;
  const trinity_item& item = entry->second;
  const trinity_item::remote_item* cloud = item.remote.real();
  if (!cloud || !cloud->digests) return;
  const boost::filesystem::path path = item_path(entry);
  const std::string text = path_to_utf8(path) + "/" + cloud->digests.sha256().to_base32();
  boost::optional<sha256_hash> base;
  if (const trinity_item::synced_item* s = trinity_actions_synced_file(item)) base = s->digests.sha256();
  const std::string key = queue_task(boost::make_shared<download_task>(
      boost::make_shared<start_function>(start_download), unique_task_key(path, download_task::kind_tag(), text), path,
      cloud->size, cloud->digests.md5(), cloud->digests.sha256(), *download_progress, base));
  add_local_order(key, path, parent_key);
}

void core_impl::on_upload_action(trinity_entry entry) {
  const boost::filesystem::path path = item_path(entry);
  if (!trinity_actions_exists_on_disk(sync_folder / path)) {
    log << "upload error \a " << quote(path) << " file doesn't exist " << std::endl;
    if (queue_trinity_listing_hook)
      queue_trinity_listing_hook(path.parent_path(), false, boost::posix_time::seconds(0));
    return;
  }
  if (trinity_actions_aside_for_case_rival(*this, entry)) return;
  if (twin_cloud_move_for_upload(entry)) return;
  if (trinity_index->has_pending_entries(path)) return;
  std::string parent_key;
  if (!cloud_parent_ready(entry, parent_key)) return;
  const trinity_item& item = entry->second;
  const trinity_item::local_item* local = item.local.real();
  if (!local || !local->digests) return;
  const std::string text = path_to_utf8(path) + "/" + local->digests.sha256().to_base32();
  upload_delta_base delta;
  // The cloud deleted the synced version: the edit goes up as a new file, not
  // against a version that is gone (that precondition never holds).
  const trinity_item::synced_item* base = item.remote.is_null() ? nullptr : trinity_actions_synced_file(item);
  if (const trinity_item::synced_item* s = base) {
    delta.sha256 = s->digests.sha256();
    delta.md5 = s->digests.md5();
    delta.size = s->record.size;
    delta.is_set = true;
  }
  const std::string key = queue_task_asleep(
      boost::make_shared<upload_task>(boost::make_shared<start_function>(start_upload),
                                      unique_task_key(path, upload_task::kind_tag(), text), path,
                                      task_local_item(local->record), local->digests.md5(), local->digests.sha256(),
                                      *upload_progress, delta),
      canceller_function());
  // The synced folder the user replaced by this file is still in the cloud: it goes first.
  if (!item.remote.is_null() && cloud_view_is_directory(item)) queue_cloud_removal_for(path, key, false);
  add_cloud_order(key, path, parent_key);
  if (find_share_task_hook && boost_upload_priority_hook && !find_share_task_hook(path).empty())
    boost_upload_priority_hook(path, key);
}

void core_impl::on_local_mkdir_action(trinity_entry entry) {
  if (twin_local_move_for_download(entry)) return;
  std::string parent_key;
  if (!local_parent_ready(entry, parent_key)) return;
  const boost::filesystem::path path = item_path(entry);
  const std::string key = queue_task(boost::make_shared<local_mkdir_task>(
      boost::make_shared<start_function>(start_local_mkdir),
      unique_task_key(path, local_mkdir_task::kind_tag(), path_to_utf8(path)), path));
  // The synced file the cloud replaced by this folder is still on the disk: it goes first.
  if (!entry->second.local.is_null() && !local_view_is_directory(entry->second))
    queue_local_delete_for(path, key, false);
  add_local_order(key, path, parent_key);
}

std::string core_impl::queue_mkcol(const boost::filesystem::path& path) {
  return queue_task_asleep(
      boost::make_shared<mkcol_task>(boost::make_shared<start_function>(start_mkcol),
                                     unique_task_key(path, mkcol_task::kind_tag(), path_to_utf8(path)), path),
      canceller_function());
}

void core_impl::on_mkcol_action(trinity_entry entry) {
  if (twin_cloud_move_for_upload(entry)) return;
  if (trinity_actions_aside_for_case_rival(*this, entry)) return;
  std::string parent_key;
  if (!cloud_parent_ready(entry, parent_key)) return;
  const boost::filesystem::path path = item_path(entry);
  const std::string key = queue_mkcol(path);
  // The synced file the user replaced by this folder is still in the cloud: it goes first, or the
  // MKCOL meets it and takes it for the folder.
  if (!entry->second.remote.is_null() && !cloud_view_is_directory(entry->second))
    queue_cloud_removal_for(path, key, false);
  // A folder is created in the cloud only after the listings that may still find its content.
  for (boost::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
    const auto range = tasks->get<task_by_path>().equal_range(p);
    std::vector<std::string> listings;
    for (auto it = range.first; it != range.second; ++it)
      if ((*it)->kind() == trinity_listing_task::kind_tag()) listings.push_back((*it)->key());
    for (const std::string& k : listings) add_dependency(key, k);
  }
  add_cloud_order(key, path, parent_key);
}

// ---- codes 8, 11, 12, 13 ----

void core_impl::on_local_added_action(trinity_entry entry) {
  const trinity_item& item = entry->second;
  const boost::filesystem::path path = item_path(entry);
  const file_record* record = item.local_record();
  if (!item.local.is_null() && item.local_is_directory()) {
    if (queue_trinity_listing_hook) queue_trinity_listing_hook(path, true, boost::posix_time::seconds(0));
    if (trinity_index->local_tree_listed && apply_special_folder_hook && record) apply_special_folder_hook(path, *record);
  }
  if (record && record->kind_word.flag(0)) {
    symlink_resolution link;
    if (resolve_symlinks_of(link, sync_folder / path) && link.resolved != link.input) monitor_add(link.resolved, path);
  }
  if (item.flags & trinity_item::cloud_move) {
    const std::string pending_key = find_task_key(path, pending_task::kind_tag());
    if (pending_key.empty()) return;
    for (trinity::const_iterator other : trinity_index->items_by_departed_file_id(item.local_file_id())) {
      if (other == entry) continue;
      const std::string delete_key = find_task_key(item_path(other), remote_delete_task::kind_tag());
      if (!delete_key.empty()) add_dependency(delete_key, pending_key);
    }
  }
}

void core_impl::on_remote_added_action(trinity_entry entry) {
  const md5_hash file_key = trinity_actions_cloud_file_key(entry->second);
  const std::string cloud_path = trinity_index->cloud_url(entry);
  if (disappearance_map && !cloud_path.empty() && disappearance_map->count(file_key)) {
    const std::string old_path = (*disappearance_map)[file_key];
    disappearance_map->erase(file_key);
    if (follow_cloud_move_hook) follow_cloud_move_hook(old_path, cloud_path, file_key);
  } else if (appearance_map && !cloud_path.empty()) {
    (*appearance_map)[file_key] = cloud_path;
  }
  if (map_sync_settings_url_hook) map_sync_settings_url_hook(entry);
}

void core_impl::on_remote_removed_action(trinity_entry entry) {
  const md5_hash file_key = trinity_actions_cloud_file_key(entry->second);
  const std::string cloud_path = trinity_index->cloud_url(entry);
  if (appearance_map && !cloud_path.empty() && appearance_map->count(file_key)) {
    const std::string new_path = (*appearance_map)[file_key];
    appearance_map->erase(file_key);
    if (follow_cloud_move_hook) follow_cloud_move_hook(cloud_path, new_path, file_key);
  } else if (disappearance_map && !cloud_path.empty()) {
    (*disappearance_map)[file_key] = cloud_path;
  }
  const boost::filesystem::path path = item_path(entry);
  std::set<std::string> keys;
  find_tasks_under(keys, path,
                   kind_set{download_task::kind_tag(), resolve_task::kind_tag(), local_mkdir_task::kind_tag(),
                            local_delete_task::kind_tag(), link_update_task::kind_tag()},
                   true);
  std::set<std::string> moves;
  find_tasks_under(moves, path, kind_set{local_move_task::kind_tag()}, true);
  for (const std::string& move_key : moves) {
    auto t = find_task(move_key);
    if (!t || !t->is_waiting()) continue;
    const boost::filesystem::path& target = t->target_path();
    if (!task_path_at_or_under(target, path)) continue;
    const boost::filesystem::path source = t->path();
    const std::string delete_key = queue_task(boost::make_shared<local_delete_task>(
        boost::make_shared<start_function>(start_local_delete),
        make_task_key(local_delete_task::kind_tag(), path_to_utf8(source)), source,
        local_view_is_directory(entry->second) ? 1 : 0));
    add_path_dependencies(move_key, delete_key, false);
    keys.insert(move_key);
  }
  for (const std::string& key : keys) end_task(key, 2);
}

void core_impl::on_share_notice_action(trinity_entry entry) {
  const trinity_item& item = entry->second;
  if (item.remote.is_null()) return;
  const std::uint32_t flags = item.remote_flags();
  const std::string cloud_path = trinity_index->cloud_url(entry);
  if (cloud_path.empty() || !can_sync() || (flags & (1u << 3))) return;
  std::int32_t kind = 0;
  if (flags & (1u << 6))
    kind = 2;
  else if (flags & (1u << 5))
    kind = 3;
  else if (flags & (1u << 7))
    kind = 4;
  if (!kind) return;
  post_event(core_event(10, detail::path(cloud_path, cloud_view_is_directory(item) ? 1 : 0), cloud_path, kind));
}

// ---- codes 21 to 26 ----

void core_impl::on_check_error_action(trinity_entry entry) {
  const trinity_item& item = entry->second;
  if (const trinity_item::local_item* local = item.local.real()) {
    if (local->record.id.equals(file_id())) {
      if (item.error_code() == 0) set_access_denied(item_path(entry));
      return;
    }
  }
  const std::int32_t code = item.error_code();
  if (code == 3 || code == 6 || code == 7 || code == 16 || (item.local.is_null() && item.remote.is_null())) {
    const trinity::iterator own = trinity_index->store.iterator_of(&*entry);
    trinity_index->set_error(own, 0, action_callback);
    trinity_index->set_state(own, trinity_item::local_ready | trinity_item::cloud_ready);
  }
}

void core_impl::on_overlay_state_action(trinity_entry entry, std::int32_t state) {
  if (!can_sync()) return;
  const std::string cloud_path = trinity_index->cloud_url(entry);
  if (!cloud_path.empty() && overlay_set_hook) overlay_set_hook(cloud_path, state);
}

void core_impl::on_overlay_removed_action(trinity_entry entry) {
  if (!can_sync()) return;
  const std::string cloud_path = trinity_index->cloud_url(entry);
  if (cloud_path.empty()) return;
  if (overlay_remove_hook) overlay_remove_hook(cloud_path, 1);
  const bool excluded = url_excluded_entirely_hook && url_excluded_entirely_hook(cloud_path);
  if (remove_url_rule_hook) remove_url_rule_hook(cloud_path);
  const boost::filesystem::path path = item_path(entry);
  if (path.empty()) return;
  if (remove_path_rule_hook) remove_path_rule_hook(path);
  if (!excluded && remove_turned_off_copy_hook) remove_turned_off_copy_hook(path);
}

void core_impl::notify_events_changed() {
  if (events_poke_timer) return;
  duration delay = boost::posix_time::seconds(0);
  if (last_events_poke) {
    const duration since = now() - *last_events_poke;
    if (since < boost::posix_time::seconds(2)) delay = boost::posix_time::seconds(2) - since;
  }
  events_poke_timer = boost::make_shared<timer>(io, delay);
  events_poke_timer->async_wait(boost::bind(&core_impl::on_events_poke, shared_from_this(), boost::placeholders::_1));
}

void core_impl::on_events_poke(const boost::system::error_code& error) {
  if (error) return;
  boost::function<void()> poke;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    events_poke_timer.reset();
    last_events_poke = now();
    poke = events_changed_callback;
  }
  if (poke) poke();
}

// ---- follow-ups for task bodies ----

bool core_impl::queue_local_delete_for(const boost::filesystem::path& path, const std::string& waiting_key,
                                       bool check) {
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || entry->second.local.is_null()) return false;
  const trinity_item& item = entry->second;
  if (check && item.synced) {
    if (item.local.is_marker()) return false;
    if (const trinity_item::local_item* l = item.local.real())
      if (trinity_item::local_equals_synced(*l, *item.synced)) return false;
  }
  const std::string key = queue_task(boost::make_shared<local_delete_task>(
      boost::make_shared<start_function>(start_local_delete), make_task_key(local_delete_task::kind_tag(), path_to_utf8(path)),
      path, local_view_is_directory(item) ? 1 : 0));
  add_dependency(waiting_key, key);
  return true;
}

bool core_impl::queue_cloud_removal_for(const boost::filesystem::path& path, const std::string& waiting_key,
                                        bool check) {
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || entry->second.remote.is_null()) return false;
  const trinity_item& item = entry->second;
  if (item.has_pending(pending_entry::fixed(0))) return false;
  // Only the synced folder the disk's item replaced is removed for it. A cloud folder the disk never
  // had (new, or its synced record dropped for a cloud change inside) holds the cloud's own items:
  // the waiting task goes, and the reduce decides again, as a conflict.
  if (check && cloud_view_is_directory(item) &&
      !(item.synced && item.synced->record.kind_word.kind() == item_kind_word::kind_directory)) {
    end_task(waiting_key, 2);
    if (queue_reduce_task_hook) queue_reduce_task_hook(path, 3);
    return true;
  }
  if (check && item.synced) {
    if (item.remote.is_marker()) return false;
    if (const trinity_item::remote_item* r = item.remote.real())
      if (trinity_item::remote_equals_synced(*r, *item.synced)) return false;
    // The synced cloud item left this path and another entry holds it now: it was moved.
    const md5_hash& synced_key = item.synced->identity.file_key;
    if (!synced_key.is_zero() && item.remote_file_key() != synced_key)
      for (trinity::const_iterator holder : trinity_index->items_by_cloud_md5(synced_key))
        if (holder != entry) return false;
  }
  std::string key = find_task_key_in(path, kind_set{remote_delete_task::kind_tag(), remote_move_task::kind_tag()});
  if (key.empty()) key = request_remote_delete(path, cloud_view_is_directory(item));
  add_dependency(waiting_key, key);
  return true;
}

void core_impl::queue_mkcol_for_special(const boost::filesystem::path& local_path) {
  if (!cloud_side_of_local_path_hook) return;
  const boost::filesystem::path path = cloud_side_of_local_path_hook(local_path);
  if (path.empty()) return;
  add_cloud_order(queue_mkcol(path), path, std::string());
}

}  // namespace sarvel::core::detail
