// Checks a move, delete or transfer makes before it starts, and the questions
// about a path that the index answers.
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace sarvel::core::detail {

namespace {

// Decides, before a filed task changes anything, whether other tasks or the index contradict it.
// precheck_task branches on the task's kind: it looks for opposing tasks below or above the path,
// then for changes the index holds but has not synced, and for a local delete it also reads the
// disk. A conflict is settled by a resync: synced records are forgotten, tasks interrupted and the
// path reduced again, so that new tasks can replace the old plan. The remaining methods answer
// questions about a path from the index, where an empty path stands for the root.
const std::set<core_impl::kind_type>& precheck_local_creating_kinds() {
  static const std::set<core_impl::kind_type> kinds = {core_impl::local_mkdir_task::kind_tag(),
                                                       core_impl::local_move_task::kind_tag(),
                                                       core_impl::download_task::kind_tag()};
  return kinds;
}

// Kinds that put something into the cloud. One of them below a path that is about to be deleted on
// the disk means the disk still has content to send.
const std::set<core_impl::kind_type>& precheck_cloud_creating_kinds() {
  static const std::set<core_impl::kind_type> kinds = {
      core_impl::mkcol_task::kind_tag(), core_impl::remote_move_task::kind_tag(), core_impl::upload_task::kind_tag()};
  return kinds;
}

// Kinds that are still finding out what the disk holds, so a delete or move on the disk has to
// wait for their result.
const std::set<core_impl::kind_type>& precheck_scanning_kinds() {
  static const std::set<core_impl::kind_type> kinds = {core_impl::digest_task::kind_tag(),
                                                       core_impl::trinity_listing_task::kind_tag()};
  return kinds;
}

// Cloud flags of shared folders: 0x20 and 0x80 mark a share, 0x40 a read-only one.
const std::uint32_t precheck_share_flags = 0x20 | 0x40 | 0x80;

// The tasks filed under exactly the path.
std::vector<boost::shared_ptr<core_impl::task>> precheck_tasks_at(const core_impl::task_container& tasks,
                                                                  const boost::filesystem::path& path) {
  // The copied pointers keep the tasks alive, so a caller can resync or interrupt, which may drop
  // a task, while it still uses that task's path.
  std::vector<boost::shared_ptr<core_impl::task>> found;
  auto range = tasks.get<task_by_path_digest>().equal_range(task_path_digest(path));
  for (; range.first != range.second; ++range.first) found.push_back(*range.first);
  return found;
}

// end() has two meanings here, the root and a path the index does not know. Callers therefore test
// path.empty() as well before they treat end() as not found.
trinity::const_iterator precheck_entry(const trinity& index, const boost::filesystem::path& path) {
  return path.empty() ? index.store.end() : index.store.find(path);
}

}  // namespace

// True means the path was dealt with here by a resync, a wait, a retry, an error or the end of the
// task, so the task must not go on with its change. False lets it go on, and is also the answer
// for a key with no task. The path is copied because a resync can drop the task.
bool core_impl::precheck_task(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return false;
  const kind_type kind = t->kind();
  const boost::filesystem::path path = t->path();
  std::set<std::string> found;

  if (kind == local_delete_task::kind_tag()) {
    if (find_tasks_under(found, path, precheck_cloud_creating_kinds(), true)) {
      // Disk changes on their way up below a cloud removal: they stay, and what
      // nobody changed still follows the removal instead of going up again.
      if (!(direction_mask & 1))
        resync_local_changes(path);
      else
        resync_both_ways(path);
      return true;
    }
    // A scan still at work below the path could turn up content the index does not show yet, so
    // the subtree check comes only after the scans are done.
    if (wait_for_scans(path, key)) return true;
    bool retry = false;
    if (check_local_subtree(path, retry)) {
      if (retry) {
        // The blocked entries all have empty records, so there is nothing to compare yet: try
        // again in 5 seconds. When no further retry is granted, the path is marked as access
        // denied and the task ends.
        if (!retry_later(key, boost::posix_time::seconds(5), true, 3)) {
          set_access_denied(path);
          end_task(key, 2);
        }
        return true;
      }
      // With unsynced disk changes below, bits 1 and 4 of direction_mask decide. Mask 0 brings the
      // changes back to the cloud, mask 1 stops with error 17, and mask 5 passes both tests and
      // reaches the disk check below.
      if (!(direction_mask & 1)) {
        // The disk's own changes below a cloud removal come back to the cloud; what nobody changed
        // still follows the cloud's removal.
        resync_local_changes(path);
        return true;
      }
      if (!(direction_mask & 4)) {
        set_sync_error(path, 17, true);
        interrupt_local_tasks(path);
        return true;
      }
    }
    // The index lags the disk: what is there now must still be what was synced.
    if (local_copy_changed(path)) {
      // The delete ends before the path's status is requested, so the new look at the disk decides
      // what happens to the item instead of this outdated plan.
      end_task(key, 2);
      request_local_status(path, false, false, false, false, true);
      return true;
    }
    return false;
  }

  if (kind == remote_delete_task::kind_tag()) {
    // Something is still to be created on the disk below the path, so the cloud's content wins and
    // the delete gives way.
    if (find_tasks_under(found, path, precheck_local_creating_kinds(), true)) {
      resync_from_cloud(path);
      return true;
    }
    // Mirrors the local delete with bits 2 and 4: mask 0 brings the cloud's changes back, mask 2
    // stops with error 17, and mask 6 lets the delete go ahead over them.
    if (!has_unsynced_cloud_change(path)) return false;
    if (!(direction_mask & 2)) {
      // A change in the cloud beats the delete: what changed comes back to the disk, what did not
      // still follows the disk's removal.
      resync_cloud_changes(path);
      return true;
    }
    if (!(direction_mask & 4)) {
      set_sync_error(path, 17, true);
      interrupt_cloud_tasks(path);
      return true;
    }
    return false;
  }

  // Two paths matter for a move: the target must not lie below something the cloud is removing,
  // and the source must have no scan in progress.
  if (kind == local_move_task::kind_tag()) {
    if (check_cloud_removal_above(t->target_path())) return true;
    if (wait_for_scans(path, key)) return true;
    find_tasks_under(found, path, precheck_cloud_creating_kinds(), true);
    // Cloud work below the old path would use names that are about to vanish. Each key is looked
    // up again because interrupting one task may already have removed another. The move itself
    // still goes on.
    for (const std::string& other : found)
      if (const boost::shared_ptr<task> o = find_task(other)) interrupt_cloud_tasks(o->path());
    return false;
  }

  // Same as the local move with the sides swapped, except that it does not wait for scans.
  if (kind == remote_move_task::kind_tag()) {
    if (check_local_removal_above(t->target_path())) return true;
    find_tasks_under(found, path, precheck_local_creating_kinds(), true);
    for (const std::string& other : found)
      if (const boost::shared_ptr<task> o = find_task(other)) interrupt_local_tasks(o->path());
    return false;
  }

  // Other changes are only checked against a removal or move on the opposite side, at the path
  // itself or at a folder above it.
  if (is_local_change_kind(kind)) return check_cloud_removal_above(path);
  if (is_cloud_change_kind(kind)) return check_local_removal_above(path);
  return false;
}

// Makes the task depend on every scan found, so it waits for all of them and not just the first.
// Returns false, with nothing added, when there is none.
bool core_impl::wait_for_scans(const boost::filesystem::path& path, const std::string& key) {
  std::set<std::string> scans;
  if (!find_tasks_under(scans, path, precheck_scanning_kinds(), true)) return false;
  for (const std::string& scan : scans) add_dependency(key, scan);
  return true;
}

// Climbs from the path to its topmost folder: a/b/c is looked up as a/b/c, a/b and a, and the loop
// ends at the empty path. The nearest match decides. A delete is resynced at the delete's own
// path, which may be far above, while a move only interrupts the cloud tasks at the path asked
// about.
bool core_impl::check_local_removal_above(const boost::filesystem::path& path) {
  for (boost::filesystem::path level = path; !level.empty(); level = level.parent_path()) {
    for (const auto& t : precheck_tasks_at(*tasks, level)) {
      if (t->kind() == local_delete_task::kind_tag()) {
        resync_from_cloud(t->path());
        return true;
      }
      if (t->kind() == local_move_task::kind_tag()) {
        interrupt_cloud_tasks(path);
        return true;
      }
    }
  }
  return false;
}

// The same climb for removals in the cloud. Both cases resync at the found task's path, but a move
// takes the cloud's view, since the content still exists there under another name.
bool core_impl::check_cloud_removal_above(const boost::filesystem::path& path) {
  for (boost::filesystem::path level = path; !level.empty(); level = level.parent_path()) {
    for (const auto& t : precheck_tasks_at(*tasks, level)) {
      if (t->kind() == remote_delete_task::kind_tag()) {
        resync_from_local(t->path());
        return true;
      }
      if (t->kind() == remote_move_task::kind_tag()) {
        resync_from_cloud(t->path());
        return true;
      }
    }
  }
  return false;
}

namespace {

// The order matters: synced records go first, so that the final reduce sees the remaining views as
// changes, and old tasks are interrupted before the reduce can file new ones. A suspended index is
// left untouched, and then only the interruption happens.
void precheck_resync(core_impl& core, const boost::filesystem::path& path, std::uint32_t forget_bits,
                     std::uint32_t interrupt_mask, int mode) {
  trinity& index = *core.trinity_index;
  if (!index.suspended()) {
    const trinity::iterator entry = path.empty() ? index.store.end() : index.store.find(path);
    // For the root, end() is passed on purpose and stands for the whole index. An unknown path has
    // nothing to forget, yet its tasks are still interrupted and it is still reduced.
    if (path.empty() || entry != index.store.end()) index.drop_synced_below(entry, forget_bits);
  }
  core.interrupt_tasks(path, interrupt_mask);
  if (!index.suspended()) index.reduce_at(path, 3, core.action_callback, mode);
}

}  // namespace

void core_impl::resync_both_ways(const boost::filesystem::path& path) { precheck_resync(*this, path, 3, 3, 2); }

// The one-sided resyncs are mirror images: from the cloud forgets bit 2 and interrupts mask 1,
// from the disk forgets bit 1 and interrupts mask 2. Resyncing both ways combines them to 3 and 3.
void core_impl::resync_from_cloud(const boost::filesystem::path& path) { precheck_resync(*this, path, 2, 1, 1); }

void core_impl::resync_from_local(const boost::filesystem::path& path) { precheck_resync(*this, path, 1, 2, 0); }

// Narrower than resync_both_ways: synced records are dropped only toward the entries that changed,
// so unchanged neighbours keep theirs and can still follow the removal. This needs an entry in a
// live index; otherwise the wider resync takes over.
void core_impl::resync_local_changes(const boost::filesystem::path& path) {
  trinity& index = *trinity_index;
  const trinity::iterator entry = path.empty() ? index.store.end() : index.store.find(path);
  if (path.empty() || entry == index.store.end() || index.suspended()) {
    resync_both_ways(path);
    return;
  }
  index.drop_synced_toward_changes(entry, 3, false);
  interrupt_tasks(path, 3);
  index.reduce_at(path, 3, action_callback, 2);
  // What nobody changed on the disk follows the cloud's removal.
  const trinity::iterator still = index.store.find(path);
  // The entry is searched anew because the reduce may have erased it, which would leave the
  // earlier iterator dangling.
  if (still != index.store.end()) index.reduce_unchanged_below(still, false, action_callback, 1);
}

// Uses the interrupt mask and reduce mode of resync_from_cloud, but keeps the synced records of
// whatever did not change in the cloud. Without an entry in a live index it falls back to that
// method.
void core_impl::resync_cloud_changes(const boost::filesystem::path& path) {
  trinity& index = *trinity_index;
  const trinity::iterator entry = path.empty() ? index.store.end() : index.store.find(path);
  if (path.empty() || entry == index.store.end() || index.suspended()) {
    resync_from_cloud(path);
    return;
  }
  index.drop_synced_toward_changes(entry, 2, true);
  interrupt_tasks(path, 1);
  index.reduce_at(path, 3, action_callback, 1);
}

namespace {

// A local view the reduce has not turned into a marker yet, though it is what was synced (a fresh
// listing after syncing is switched on gives such views): no change of the user's.
bool local_view_as_synced(const trinity_item& item) {
  const trinity_item::local_item* l = item.local.real();
  if (!l || !item.synced) return false;
  const trinity_item::synced_item& s = *item.synced;
  // A folder matches on kind alone. A file with digests is compared through them; one without is
  // compared by file record, and only if the synced side has digests.
  const std::uint32_t kind = l->record.kind_word.kind();
  if (kind == item_kind_word::kind_directory) return s.record.kind_word.kind() == kind;
  if (l->digests) return trinity_item::local_equals_synced(*l, s);
  return s.digests && same_file_record(l->record, s.record);
}

}  // namespace

// Returns whether an unsynced local view stands at or below the path, leaving out excluded
// entries. retry ends up true only if every such view has an empty record: two empty ones give
// true, but a following one with a real record sets it to false and stops the walk. With no match,
// retry keeps the caller's value.
bool core_impl::check_local_subtree(const boost::filesystem::path& path, bool& retry) {
  const trinity::store_type& store = trinity_index->store;
  const trinity::const_iterator entry = precheck_entry(*trinity_index, path);
  if (!path.empty() && entry == store.end()) return false;
  trinity::const_iterator it = path.empty() ? store.begin() : entry;
  const trinity::const_iterator stop = path.empty() ? store.end() : store.subtree_range(entry).second;
  bool met = false;
  while (it != stop) {
    const trinity_item& item = it->second;
    const bool held_back = item.local.is_real() && !local_view_as_synced(item) &&
                           !(is_path_excluded_entirely && is_path_excluded_entirely(store.path_of(it)));
    if (held_back) {
      if (!met) retry = true;
      met = true;
      if (same_file_record(item.local.real()->record, file_record())) {
        it = store.subtree_range(it).second;
        continue;
      }
      retry = false;
      break;
    }
    // Nothing below a null local view is looked at; the walk jumps to the first entry after that
    // subtree.
    it = item.local.is_null() ? store.subtree_range(it).second : std::next(it);
  }
  return met;
}

// Compares the disk with the index just before a delete. The root, an unknown path and an entry
// without a local record all count as unchanged, as there is nothing to compare with.
bool core_impl::local_copy_changed(const boost::filesystem::path& path) {
  const trinity::const_iterator entry = precheck_entry(*trinity_index, path);
  if (path.empty() || entry == trinity_index->store.end()) return false;
  // What the index holds for the disk: the synced record, or the local
  // change it already knows of (which a policy may delete on purpose).
  const file_record* synced = entry->second.local_record();
  if (!synced) return false;
  const boost::filesystem::path full = local_path(path);
  boost::system::error_code error;
  const file_record now = read_file_record ? read_file_record(error, full, false) : file_record(error, full, false);
  // An item that cannot be read counts as changed, so the delete is dropped instead of hitting
  // something unknown.
  if (error) return true;
  // A folder's write time moves with every change inside it; its contents are checked item by item.
  const bool same = now.kind() == kind_directory && synced->kind() == kind_directory
                        ? now.id == synced->id
                        : same_file_record(now, *synced);
  if (!same) return true;
  // Where the file system ignores case, the path also opens an item renamed only in case, and its
  // record still matches. Only the name as stored on the disk shows that change.
  const boost::filesystem::path on_disk = true_name_of(full);
  return is_case_variant(on_disk.native(), path.filename().native());
}

// A real remote view at the path or anywhere below it counts as a change. The entry is tested
// first, which saves the walk in the plain case.
bool core_impl::has_unsynced_cloud_change(const boost::filesystem::path& path) const {
  const trinity::store_type& store = trinity_index->store;
  const trinity::const_iterator entry = precheck_entry(*trinity_index, path);
  if (!path.empty() && entry == store.end()) return false;
  if (!path.empty() && entry->second.remote.is_real()) return true;
  auto range = path.empty() ? std::make_pair(store.begin(), store.end()) : store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.remote.is_real()) return true;
  return false;
}

bool core_impl::local_file_unchanged(const boost::filesystem::path& path) {
  const trinity::const_iterator entry = precheck_entry(*trinity_index, path);
  if (path.empty() || entry == trinity_index->store.end()) return false;
  const trinity_item& item = entry->second;
  // Without the adopt_local flag the answer is false at once and the disk is not read.
  if (!(item.flags & trinity_item::adopt_local)) return false;
  const file_record* known = item.local_record();
  if (!known) return false;
  boost::system::error_code error;
  const file_record now(error, local_path(path), sync_folder);
  return !error && same_file_record(now, *known);
}

// Walks from the root down and stops at the first level with a share flag, the path itself
// included. An element the index does not know ends the walk with false.
bool core_impl::inside_shared_folder(const boost::filesystem::path& path) const {
  const trinity::store_type& store = trinity_index->store;
  trinity::const_iterator current = store.end();
  for (const auto& element : path) {
    current = store.find_child(current, element.native());
    if (current == store.end()) return false;
    if (current->second.remote_flags() & precheck_share_flags) return true;
  }
  return false;
}

// Looks the other way from inside_shared_folder: at the path itself and everything below it, or at
// the whole index for the root.
bool core_impl::contains_shared_folder(const boost::filesystem::path& path) const {
  const trinity::store_type& store = trinity_index->store;
  const trinity::const_iterator entry = precheck_entry(*trinity_index, path);
  if (!path.empty() && entry == store.end()) return false;
  if (!path.empty() && (entry->second.remote_flags() & precheck_share_flags)) return true;
  auto range = path.empty() ? std::make_pair(store.begin(), store.end()) : store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.remote_flags() & precheck_share_flags) return true;
  return false;
}

bool core_impl::shared_folder_writable(const boost::filesystem::path& path) const {
  const trinity::store_type& store = trinity_index->store;
  trinity::const_iterator current = store.end();
  for (const auto& element : path) {
    current = store.find_child(current, element.native());
    if (current == store.end()) return false;
    const std::uint32_t flags = current->second.remote_flags();
    // The topmost share on the way down decides. Flags 0x60 give false because 0x40 is set, and
    // 0x80 alone gives true. A level with only 0x40 is no share here, so the walk goes on past it;
    // a path outside any share ends as not writable.
    if (flags & (0x20 | 0x80)) return !(flags & 0x40);
  }
  return false;
}

}  // namespace sarvel::core::detail
