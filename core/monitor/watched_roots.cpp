/*
 * Keeps two maps in step: the sync map owns the entries, and the watch multimap holds iterators
 * into it. Adding, erasing and pruning therefore change both maps, and a watch node must not be
 * used once its sync entry is gone.
 */
#include "core/monitor/watched_roots.hpp"

#include "core/monitor/basic_dir_monitor.hpp"
#include "core/tasks/pool_io_object.hpp"

namespace sarvel::core::detail {

// Names must match exactly, case included. "a\x" lies within "a", "ab" does not, and an empty base
// contains every path.
bool path_within(const boost::filesystem::path& path, const boost::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || p->native() != b->native()) return false;
  }
  return true;
}

void watched_root_table::add(const boost::filesystem::path& sync_path, const boost::filesystem::path& watch_path,
                             const boost::shared_ptr<core_dir_monitor>& monitor, bool single_item) {
  auto old = by_sync_.find(sync_path);
  // emplace leaves an existing key untouched, so the old entry has to go first, along with its
  // watch node.
  if (old != by_sync_.end()) erase_sync(old);
  auto entry = by_sync_.emplace(sync_path, watched_root{sync_path, watch_path, monitor, single_item}).first;
  by_watch_.emplace(watch_path, entry);
}

std::pair<watched_root_table::position, watched_root_table::position> watched_root_table::equal_range(
    const boost::filesystem::path& watch_path) const {
  auto range = by_watch_.equal_range(watch_path);
  return {position(range.first), position(range.second)};
}

watched_root_table::position watched_root_table::lower_bound(const boost::filesystem::path& watch_path) const {
  // The result may lie outside the given path, or be end(), when nothing matches.
  return position(by_watch_.lower_bound(watch_path));
}

boost::filesystem::path watched_root_table::sync_path_of(position at) const {
  if (at == end()) return boost::filesystem::path();
  return at->sync_path;
}

watched_root_table::position watched_root_table::erase(position at) {
  if (at == end()) return end();
  // Copied out first, since erasing the watch node destroys the iterator stored in it.
  const by_sync_type::iterator entry = at.it_->second;
  position next(by_watch_.erase(at.it_));
  by_sync_.erase(entry);
  return next;
}

void watched_root_table::remove_subtree(const boost::filesystem::path& sync_path) {
  // Paths compare component by component, so a subtree is one run from its
  // root. Entries below go even when the path has none of its own: a link
  // inside a deleted folder must not keep its watch.
  auto it = by_sync_.lower_bound(sync_path);
  while (it != by_sync_.end() && path_within(it->first, sync_path)) {
    // Taken before the erase, which invalidates the current iterator.
    auto next = std::next(it);
    erase_sync(it);
    it = next;
  }
}

void watched_root_table::clear() {
  by_watch_.clear();
  by_sync_.clear();
}

watched_root_table::position watched_root_table::find(const boost::filesystem::path& sync_path) const {
  auto entry = by_sync_.find(sync_path);
  if (entry == by_sync_.end()) return end();
  // A position wraps a watch iterator, so the run sharing this watch path is searched for the node
  // that points back to the entry.
  auto range = by_watch_.equal_range(entry->second.watch_path);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == entry) return position(it);
  return end();
}

void watched_root_table::erase_sync(by_sync_type::iterator entry) {
  // The watch path is read from the entry, so the sync map is erased last. That may release the
  // watcher's last reference.
  auto range = by_watch_.equal_range(entry->second.watch_path);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second != entry) continue;
    by_watch_.erase(it);
    break;
  }
  by_sync_.erase(entry);
}

}  // namespace sarvel::core::detail
