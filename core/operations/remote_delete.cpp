// The DELETE task: a local removal mirrored in the cloud with one WebDAV
// DELETE. Nothing is sent while the removal may still be something else: a
// listing in progress, half of a move, a cloud change, an item the disk
// still holds, or a sync root that is not there.
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/operations/staged_exchange.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace sarvel::core::detail {

namespace {

const boost::posix_time::seconds remote_delete_retry_pause(5);
// Deletes of one folder queued within this window leave together.
const boost::posix_time::seconds remote_delete_batch_window(5);

}  // namespace

// The wake times of the delayed deletes by folder, taken at most every
// quarter second: many deletes of one folder walk the deletes a few times,
// not once each. A delete queued since the walk may leave with a later batch.
struct core_impl::delete_batch_cache {
  time_point taken{boost::posix_time::neg_infin};
  std::map<boost::filesystem::path, std::vector<time_point>, path_less_nocase> wakes;  // each sorted
};

void core_impl::start_remote_delete_step(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  if (path.empty()) {
    // Its URL is the disk's root.
    log << quote(path) << " DELETE refused for the sync root" << std::endl;
    end_task(key, 2);
    return;
  }
  // The engine's own cloud moves and uploads at or below the path are confirmed before the delete
  // is decided: until the index has taken them in, the old places of the moved items still hold
  // cloud views, which would pass for cloud changes and keep the emptied folder in both places.
  std::set<std::string> own;
  if (static_cast<const remote_delete_task&>(*t).mirrors_local_removal &&
      find_tasks_under(own, path, kind_set{remote_move_task::kind_tag(), pending_task::kind_tag()}, true)) {
    bool waits = false;
    for (const std::string& k : own)
      if (k != key) waits = add_dependency(key, k) || waits;
    if (waits) return;
  }
  if (precheck_task(key)) {
    // A cloud change beats the delete: it is not sent, now or later.
    const boost::shared_ptr<task> still = find_task(key);
    if (still && still->is_waiting() && has_unsynced_cloud_change(path)) end_task(key, 2);
    return;
  }
  if (queue_fallback_task(key)) return;
  if (cloud_change_refused_offline(key)) return;
  if (delay_remote_delete(key, path)) return;
  // The index has moved on (the item is back on the disk): what it needs now is queued instead.
  // Deletes that free a path for a move or a conflict's winner are not the index's removal.
  if (static_cast<const remote_delete_task&>(*t).mirrors_local_removal &&
      trinity_index->action_obsolete(path, trinity::delete_remote, action_callback)) {
    end_task(key, 2);
    return;
  }
  if (delete_is_expected_move(key, path)) return;
  if (has_unsynced_cloud_change(path)) {
    end_task(key, 2);
    return;
  }
  if (is_sync_excluded(path)) {
    log << quote(path) << " delete remote skipped due to exclusion" << std::endl;
    turn_off_local_path(path);
    end_task(key, 2);
    return;
  }
  if (delete_target_on_disk(key, path)) return;
  // The last listing may be older than a cloud edit: the file is asked for
  // once, and a version other than the synced one is kept and comes down. A
  // folder, also one that only frees its path, asks for the cloud's changes
  // since the index's version, so that anything new or changed below it is kept.
  remote_delete_task& removal = static_cast<remote_delete_task&>(*t);
  const bool folder = (removal.option & 1) != 0;
  if ((removal.mirrors_local_removal || folder) && !removal.cloud_confirmed) {
    removal.cloud_confirmed = true;
    std::string probe;
    if (!folder)
      probe = queue_propfind_with_callback(path, boost::function<void()>());
    else if (!trinity_index->index_version.empty())
      probe = queue_index_request(trinity_index->index_version, 1, duration(0, 0, 0));
    if (!probe.empty() && add_dependency(key, probe)) return;
  }
  const std::string url = request_url(path, false);
  if (url.empty()) {
    log << quote(path) << " DELETE invalid UNICODE code point" << std::endl;
    interrupt_cloud_tasks(path);
    set_sync_error(path, 4, false);
    return;
  }
  if (has_read_only_ancestor(path.parent_path())) {
    log << quote(path) << " DELETE parent read-only" << std::endl;
    interrupt_cloud_tasks(path);
    clear_subtree_bits(path, trinity_item::local_ready);
    if (save_state_hook) save_state_hook(false);
    return;
  }
  const auto x = new_staged_exchange(key, path, quote(path) + " DELETE");
  if (!x) return;
  x->on_sent = &core_impl::on_remote_delete_sent;
  x->on_head = &core_impl::on_remote_delete_response;
  x->on_failure = &core_impl::on_remote_delete_failure;
  send_staged(x, "DELETE", url, operation_timeout(path));
  log << x->line << std::endl;
}

bool core_impl::delete_target_on_disk(const std::string& key, const boost::filesystem::path& path) {
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end() && !entry->second.local.is_null()) return false;
  boost::system::error_code error;
  const boost::filesystem::path full = local_path(path);
  const file_record now = read_file_record ? read_file_record(error, full, false) : file_record(error, full, false);
  if (error || now.kind() == kind_none) return false;
  // The disk folds letter case: the name held in another case is another item (a download of the
  // cloud's own spelling, say), never this one put back.
  if (!path.empty() && is_case_variant(true_name_of(full).native(), path.filename().native())) return false;
  // Late or lost monitor events: the item stands on the disk. The index
  // learns it now and its reduce decides again.
  log << quote(path) << " DELETE skipped: the item is on disk" << std::endl;
  end_task(key, 2);
  if (now.kind() == kind_file)
    update_local_file(path, now, false);
  else
    update_local_status(path, false, false, false);
  return true;
}

bool core_impl::delay_remote_delete(const std::string& key, const boost::filesystem::path& path) {
  bool listing = false;
  const auto listings = tasks->get<task_by_kind>().equal_range(trinity_listing_task::kind_tag());
  std::vector<std::string> listing_keys;
  for (auto it = listings.first; it != listings.second; ++it) listing_keys.push_back((*it)->key());
  for (const std::string& k : listing_keys) listing = add_dependency(key, k) || listing;
  if (!listing_keys.empty()) return true;
  if (!path.has_parent_path()) return false;
  const boost::shared_ptr<task> t = find_task(key);
  if (!t || t->kind() != remote_delete_task::kind_tag()) return false;
  const time_point created = static_cast<const remote_delete_task&>(*t).created;
  const boost::filesystem::path folder = path.parent_path();
  if (!delete_batches) delete_batches = boost::make_shared<delete_batch_cache>();
  delete_batch_cache& batch = *delete_batches;
  const time_point at = now();
  if (at - batch.taken > boost::posix_time::milliseconds(250)) {
    batch.taken = at;
    batch.wakes.clear();
    const auto range = tasks->get<task_by_kind>().equal_range(remote_delete_task::kind_tag());
    for (auto it = range.first; it != range.second; ++it) {
      const task& other = **it;
      if (other.is_delayed() && other.wake_time()) batch.wakes[other.path().parent_path()].push_back(*other.wake_time());
    }
    for (auto& folder_wakes : batch.wakes) std::sort(folder_wakes.second.begin(), folder_wakes.second.end());
  }
  const auto found = batch.wakes.find(folder);
  if (found == batch.wakes.end()) return false;
  const std::vector<time_point>& wakes = found->second;
  const auto end = std::lower_bound(wakes.begin(), wakes.end(), created + remote_delete_batch_window);
  if (end == wakes.begin()) return false;
  const time_point latest = *std::prev(end);
  if (!(latest > at)) return false;
  retry_at(key, latest, false, 3);
  return true;
}

bool core_impl::delete_is_expected_move(const std::string& key, const boost::filesystem::path& path) {
  const trinity::store_type& store = trinity_index->store;
  const trinity::const_iterator entry = store.find(path);
  if (entry == store.end()) return false;
  const auto range = store.subtree_range(entry);
  std::vector<trinity::const_iterator> items{entry};
  for (auto it = range.first; it != range.second; ++it) items.push_back(it);
  for (const trinity::const_iterator it : items) {
    const trinity_item& item = it->second;
    const file_id id = item.local.is_null() ? item.synced_file_id() : item.local_file_id();
    if (id == file_id()) continue;
    for (trinity::const_iterator other : trinity_index->items_by_local_file_id(id)) {
      if (other == it) continue;
      const boost::filesystem::path moved = store.path_of(other);
      // The item shows up at another path that waits for the cloud: the removal is half of that move.
      for (boost::filesystem::path p = moved; !p.empty(); p = p.parent_path()) {
        const std::string pending = find_task_key(p, pending_task::kind_tag());
        if (pending.empty()) continue;
        add_dependency(key, pending);
        if (const boost::shared_ptr<task> t = find_task(key))
          static_cast<remote_delete_task&>(*t).second_path = moved;
        log << quote(path) << " move to " << quote(moved) << " expected" << std::endl;
        return true;
      }
    }
  }
  return false;
}

// ---- answers ----

void core_impl::on_remote_delete_sent(const boost::shared_ptr<staged_exchange>& x) {
  queue_pending_task(x->path, x->key, pending_entry::fixed(0));
}

void core_impl::on_remote_delete_failure(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  // A PENDING probe found the item gone while the answer was lost.
  if (stage != staged_stage::request && !trinity_index->has_pending_key(x->path, pending_entry::fixed(0))) {
    end_task(x->key, 0);
    return;
  }
  // Never a sync error: the delete keeps trying.
  delay_task(x->key, remote_delete_retry_pause, true, 3);
}

void core_impl::on_remote_delete_response(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& path = x->path;
  release_staged_request(x);
  const std::string status_text = " " + http_status_text(static_cast<std::int32_t>(status));
  switch (status) {
    case 200:
    case 204:
      log << x->line << " OK" << std::endl;
      if (trinity_index->has_pending_key(path, pending_entry::fixed(0)) && queue_reduce_task_hook)
        queue_reduce_task_hook(path, 3);
      if (save_state_hook) save_state_hook(false);
      end_task(key, 0);
      return;
    case 202:
      log << x->line << status_text << std::endl;
      ensure_pending_task(path, key);
      end_task(key, 0);
      return;
    case 403:
      log << x->line << status_text << std::endl;
      end_task(key, 0);
      clear_subtree_bits(path, trinity_item::local_ready);
      if (save_state_hook) save_state_hook(false);
      interrupt_cloud_tasks(path);
      end_pending_tasks(path);
      return;
    case 404:
      log << x->line << status_text << std::endl;
      end_task(key, 0);
      end_pending_tasks(path);
      trinity_index->remove_remote_item(path, trinity_index->index_version, action_callback);
      if (save_state_hook) save_state_hook(false);
      return;
    case 423: {
      log << x->line << status_text << std::endl;
      const std::string listing = queue_operations_listing();
      const std::string pending = find_task_key(path, pending_task::kind_tag());
      if (!pending.empty()) {
        add_dependency(pending, listing);
        add_path_dependencies(key, pending, false);
      }
      end_task(key, 0);
      return;
    }
    default:
      log << x->line << status_text << std::endl;
      if (queue_fallback_task(key)) {
        end_pending_tasks(path);
        return;
      }
      // A full disk frees up slowly; other refusals are tried again soon.
      delay_task(key, status == 507 ? boost::posix_time::seconds(300) : remote_delete_retry_pause, true, 3);
      return;
  }
}

}  // namespace sarvel::core::detail
