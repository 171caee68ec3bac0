// What follows a local folder listing (applying it, walking on into its
// subfolders, the first marking of the whole tree), the withdrawal of queued
// work for a path, and the merging of cloud index requests.
#include "core/engine/core_impl.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/listing_delay.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_engine_detail.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/state_stream.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

#include <set>
#include <vector>

namespace sarvel::core::detail {
namespace {

// The path indices order case-insensitively: the walk from P stops at the
// first task not under P in any letter case, and takes only those under P as
// spelled (case variants are other paths).
bool completion_near(const boost::filesystem::path& p, const boost::filesystem::path& base) {
  if (base.empty()) return true;
  const std::wstring& a = p.native();
  const std::wstring& b = base.native();
  if (a.size() == b.size() &&
      std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
        return fold_upper_to_lower(x) == fold_upper_to_lower(y);
      }))
    return true;
  return is_subpath(a, b, true);
}

bool completion_at_or_under(const boost::filesystem::path& p, const boost::filesystem::path& base) {
  if (base.empty()) return true;
  if (p.native() == base.native()) return true;
  return is_subpath(p.native(), base.native(), false);
}

const boost::system::error_code completion_access_denied(ERROR_ACCESS_DENIED, boost::system::system_category());

}  // namespace

void core_impl::ignore_trinity_listing(const boost::system::error_code&,
                                       const boost::shared_ptr<trinity::local_listing>&, std::uint8_t) {}

void core_impl::on_trinity_listing(const boost::system::error_code& error,
                                   const boost::shared_ptr<trinity::local_listing>& result, const std::string& key,
                                   const boost::filesystem::path& path, std::uint8_t option,
                                   const boost::weak_ptr<task>& owner) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Listings are keyed by path: after a sync stop a new listing of the same folder may be filed
  // when the stopped one's step comes back. That step is no longer anyone's.
  const auto filed_now = find_task(key);
  if (filed_now && filed_now != owner.lock()) {
    end_async(key);
    log << "Late completion for " << task_description(filed_now.get()) << " of an ended task" << std::endl;
    return;
  }
  if (!continue_async(key)) return;
  auto filed = find_task(key);
  if (!filed) return;
  auto& t = static_cast<trinity_listing_task&>(*filed);
  trinity& index = *trinity_index;

  if (error) {
    log << quote(path) << " listing" << error.message() << std::endl;
    // Nothing below a vanished or replaced sync folder is gone from the
    // user's point of view: stop instead of deleting it in the cloud.
    if (!sync_root_intact()) {
      // The listing ends here, also when the sync stop above dropped the task: its step key must go.
      end_task(key, 0);
      return;
    }
    if (local_path_gone(local_path(path), sync_folder, sync_root_identity ? *sync_root_identity : file_id())) {
      index.remove_local_item(path, action_callback);
    } else {
      // A folder that could not be read is not an empty one: its subtree
      // keeps its state until a later listing succeeds.
      set_listing_access_denied(path);
    }
  } else {
    for (auto it = result->begin(); it != result->end();) {
      const boost::filesystem::path full = path / it->first;
      const bool directory = it->second.record.kind() == kind_directory;
      if (directory ? is_excluded_directory(full) : is_excluded_file(full)) {
        it = result->erase(it);
        continue;
      }
      if (directory && t.option1) t.subfolders.emplace(full, option);
      // Special folders and their size maps come with the special-folder code.
      ++it;
    }
    const std::int32_t state_before = settings ? settings->path_state(local_path(path)) : 0;
    index.apply_local_listing(path, normalized_sync_root(), *result, action_callback, option != 0);
    const std::int32_t state_after = settings ? settings->path_state(local_path(path)) : 0;
    if (!path.empty() && (t.option2 || state_before != state_after)) {
      const trinity::iterator entry = index.store.find(path);
      if (entry != index.store.end()) {
        index.clear_state(entry, trinity_item::local_ready);
        index.reduce_at(path, trinity_item::local_ready | trinity_item::cloud_ready, action_callback, 2);
      }
    }
  }

  while (!t.subfolders.empty()) {
    const auto next = *t.subfolders.begin();
    t.subfolders.erase(t.subfolders.begin());
    if (settings && settings->is_ignored(local_path(next.first))) continue;
    if (start_listing_step(key, next.first, next.second != 0)) return;
  }

  // The whole tree counts as listed only after the root itself was read.
  const bool root_listed = t.path().empty() && !(error && path.empty());
  if (root_listed && !local_tree_listed) {
    local_tree_listed = true;
    index.set_start_flags(local_tree_listed, cloud_tree_indexed, initial_state_marked);
    replay_local_status_backlog();
    post_local_status_pass();
    if (first_listing_special_hook) first_listing_special_hook();
  }
  if (local_tree_listed && !initial_state_marked && is_last_listing(key)) {
    initial_state_marked = true;
    index.set_start_flags(local_tree_listed, cloud_tree_indexed, initial_state_marked);
    // The root's own listing decides; an unreadable subfolder keeps its own error
    // and must not leave the whole tree unready.
    mark_initial_state(path.empty() ? error : boost::system::error_code());
  }
  save_state(false);
  prune_digest_deltas();
  end_task(key, 0);
}

bool core_impl::is_last_listing(const std::string& key) const {
  auto range = tasks->get<task_by_kind>().equal_range(trinity_listing_task::kind_tag());
  for (auto it = range.first; it != range.second; ++it)
    if ((*it)->key() != key) return false;
  // Changes held back during the first listing come before the first decision on the whole tree.
  return pending_local_status->empty() || pending_local_status->front().request.settled;
}

void core_impl::mark_initial_state(const boost::system::error_code& error) {
  trinity& index = *trinity_index;
  for (auto top = index.store.first_child(index.store.end()); top != index.store.end();
       top = index.store.next_sibling(top)) {
    auto range = index.store.subtree_range(top);
    index.clear_state(top, trinity_item::local_ready);
    for (auto it = range.first; it != range.second; ++it) index.clear_state(it, trinity_item::local_ready);
  }
  index.reduce_all(error == completion_access_denied ? 0 : std::uint32_t(trinity_item::local_ready), action_callback);
}

void core_impl::on_initial_state_pass(const boost::system::error_code& error) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  mark_initial_state(error);
}

void core_impl::on_cancel_work_action(trinity::const_iterator item) {
  const boost::filesystem::path path = trinity_index->store.path_of(item);
  std::vector<std::string> withdrawn;

  auto& by_path = tasks->get<task_by_path>();
  for (auto it = by_path.lower_bound(path); it != by_path.end() && completion_near((*it)->path(), path); ++it) {
    const task& t = **it;
    if (!completion_at_or_under(t.path(), path)) continue;
    const kind_type kind = t.kind();
    const bool waiting = t.is_waiting();
    if (kind == upload_task::kind_tag()) {
      if (waiting || static_cast<const upload_task&>(t).flag4) withdrawn.push_back(t.key());
    } else if (kind == digest_task::kind_tag()) {
      withdrawn.push_back(t.key());
    } else if (kind == remote_move_task::kind_tag() || kind == pending_task::kind_tag() ||
               kind == share_task::kind_tag()) {
      if (waiting) withdrawn.push_back(t.key());
    }
  }

  std::vector<std::string> restarted;
  auto& by_target = tasks->get<task_by_target_path>();
  for (auto it = by_target.lower_bound(path); it != by_target.end() && completion_near((*it)->target_path(), path);
       ++it) {
    const task& t = **it;
    if (!completion_at_or_under(t.target_path(), path)) continue;
    if (t.kind() == remote_move_task::kind_tag()) {
      if (t.is_waiting()) withdrawn.push_back(t.key());
    } else if (t.kind() == remote_delete_task::kind_tag()) {
      restarted.push_back(t.key());
    }
  }
  for (const auto& key : restarted) {
    auto filed = find_task(key);
    auto& remove = static_cast<remote_delete_task&>(*filed);
    if (remove.second_path.empty()) continue;
    log << quote(remove.path()) << " move to " << quote(remove.second_path) << " expectation cancelled" << std::endl;
    // The wait for the item to reappear at the second path starts again.
    remove.created = now();
    task_engine_modify_order(*tasks, key, filed->is_delayed() ? &task_order_key::delayed_key() : nullptr);
  }

  for (const auto& key : withdrawn) end_task(key, 2);
  // The monitor's registrations for the path belong to a room not built yet.
  folder_listing_delay().release(path);
  // Turned-off folders above the path that the withdrawn work left empty go now.
  remove_turned_off_copy(path);
}

// The index tasks of a mode in the task container's order. Every change waiting for the index
// asks for one, so they are found through the kind index: a walk of the order index would pass
// every waiting file first. Equal order keys keep the order index's own order.
std::vector<boost::shared_ptr<core_impl::task>> core_impl::index_tasks_in_order(std::uint8_t mode) const {
  std::vector<boost::shared_ptr<task>> found;
  const auto range = tasks->get<task_by_kind>().equal_range(trinity_index_task::kind_tag());
  for (auto it = range.first; it != range.second; ++it)
    if (static_cast<const trinity_index_task&>(**it).option1 == mode) found.push_back(*it);
  const auto earlier = [](const boost::shared_ptr<task>& a, const boost::shared_ptr<task>& b) {
    return task_order_key::less(a->order_key(), b->order_key());
  };
  std::stable_sort(found.begin(), found.end(), earlier);
  const auto& by_order = tasks->get<task_by_order>();
  for (std::size_t first = 0; first < found.size();) {
    std::size_t last = first + 1;
    while (last < found.size() && !earlier(found[first], found[last])) ++last;
    if (last - first > 1) {
      // Rare: several of the mode under one key. Their run of the order index gives their order.
      const std::vector<boost::shared_ptr<task>> tied(found.begin() + first, found.begin() + last);
      std::size_t placed = first;
      for (auto it = by_order.lower_bound(found[first]->order_key()); placed < last && it != by_order.end(); ++it)
        if (std::find(tied.begin(), tied.end(), *it) != tied.end()) found[placed++] = *it;
    }
    first = last;
  }
  return found;
}

std::string core_impl::busy_index_key() const { return find_busy_task_key(trinity_index_task::kind_tag()); }

std::string core_impl::queue_index_request(const std::string& version, std::uint8_t mode, const duration& delay) {
  index_wanted_at = now();
  duration wait = delay;
  const duration remaining = index_request_delay(mode);
  if (remaining > wait) wait = remaining;

  std::string busy_key;
  for (const auto& filed : index_tasks_in_order(mode)) {
    auto& t = static_cast<trinity_index_task&>(*filed);
    if (t.is_running() || t.is_interrupted()) {
      busy_key = t.key();
      continue;
    }
    const std::string key = t.key();
    t.text = earlier_version(t.text, version);
    reschedule_index_task(key, wait);
    return key;
  }
  return create_index_task(version, mode, wait, busy_key, false);
}

std::string core_impl::queue_root_index_request(std::uint8_t mode, const duration& delay) {
  return queue_index_request(std::string(), mode, delay);
}

void core_impl::setup_listing_hooks() {
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  queue_root_listing_hook = [weak] {
    if (auto self = weak.lock()) self->queue_trinity_listing(boost::filesystem::path(), true, boost::posix_time::seconds(0));
  };
  queue_root_index_request_hook = [weak](std::int32_t mode, const duration& delay) {
    if (auto self = weak.lock()) self->queue_root_index_request(static_cast<std::uint8_t>(mode), delay);
  };
  is_path_excluded = [weak](const boost::filesystem::path& p) {
    auto self = weak.lock();
    return self && (self->is_excluded_file(p) || self->is_excluded_directory(p));
  };
  // The action handlers reach the listing queue, the reduce tasks, the index
  // requests and the work cancellation through these.
  queue_trinity_listing_hook = [weak](const boost::filesystem::path& p, bool recursive, const duration& delay) {
    if (auto self = weak.lock()) self->queue_trinity_listing(p, recursive, delay);
  };
  queue_reduce_task_hook = [weak](const boost::filesystem::path& p, std::int32_t mode) {
    auto self = weak.lock();
    return self ? self->queue_reduce_task(p, mode) : std::string();
  };
  queue_index_request_hook = [weak](const std::string& version, std::uint8_t mode, const duration& delay) {
    if (auto self = weak.lock()) self->queue_index_request(version, mode, delay);
  };
  cancel_work_hook = [weak](trinity::const_iterator entry) {
    if (auto self = weak.lock()) self->on_cancel_work_action(entry);
  };
  // A removal and an appearance of one cloud file in a batch are a move the facade follows.
  follow_cloud_move_hook = [weak](const std::string& from, const std::string& to, const md5_hash& file_key) {
    if (auto self = weak.lock()) self->follow_cloud_move(from, to, file_key);
  };
}

}  // namespace sarvel::core::detail
