// Move detection from twin items: a delete and a transfer of the same file
// become one move on the disk or in the cloud, and the marks of a move are
// released when no task holds them any longer.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/make_shared.hpp>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

using kinds_of_moves = core_impl::kind_set;

// Looks for a second item with the same identity when a delete or a transfer is being decided, and
// queues one move task for the pair. Moves on the disk are matched by the cloud's file key, moves
// in the cloud by the local file id. Building a move queues the task first, then ends or waits for
// the work it replaces at both paths, orders it after its parent's work and marks both paths.
// release_move_mark later takes a mark off and queues a new decision for the path, once no holding
// task is found.
const kinds_of_moves& moves_local_kinds() {
  static const kinds_of_moves kinds{core_impl::local_move_task::kind_tag()};
  return kinds;
}
// Work that a local move replaces at its two paths. A waiting task of these kinds is ended, a
// started one is waited for; kinds in neither this set nor the move set are left alone.
const kinds_of_moves& moves_local_victims() {
  static const kinds_of_moves kinds{core_impl::local_delete_task::kind_tag(), core_impl::download_task::kind_tag(),
                                    core_impl::resolve_task::kind_tag(), core_impl::local_mkdir_task::kind_tag(),
                                    core_impl::link_update_task::kind_tag()};
  return kinds;
}
const kinds_of_moves& moves_cloud_kinds() {
  static const kinds_of_moves kinds{core_impl::remote_move_task::kind_tag()};
  return kinds;
}
const kinds_of_moves& moves_cloud_victims() {
  static const kinds_of_moves kinds{core_impl::remote_delete_task::kind_tag(), core_impl::upload_task::kind_tag(),
                                    core_impl::mkcol_task::kind_tag(), core_impl::link_propfind_task::kind_tag(),
                                    core_impl::link_proppatch_task::kind_tag()};
  return kinds;
}
// Kinds that keep the cloud_move mark on their own path. A pending_task holds it as well, though
// it is missing from the blockers below.
const kinds_of_moves& moves_cloud_holders() {
  static const kinds_of_moves kinds{core_impl::remote_delete_task::kind_tag(), core_impl::remote_move_task::kind_tag(),
                                    core_impl::pending_task::kind_tag()};
  return kinds;
}
const kinds_of_moves& moves_cloud_blockers() {
  static const kinds_of_moves kinds{core_impl::remote_move_task::kind_tag(), core_impl::remote_delete_task::kind_tag()};
  return kinds;
}

// A move never replaces a change of its own at the destination on that side.
bool moves_side_unchanged(const trinity_item::slot<trinity_item::local_item>& view) {
  // A marker stands for the synced state, so it counts as unchanged just like an empty view.
  return view.is_null() || view.is_marker();
}
bool moves_side_unchanged(const trinity_item::slot<trinity_item::remote_item>& view) {
  return view.is_null() || view.is_marker();
}

// Hashes the file key, then uses the lowest bit of the first byte to tell the variants apart: 0x5C
// becomes 0x5D for a file and stays 0x5C otherwise. The same file key therefore never gives equal
// keys for both variants.
sha256_hash moves_identity_key(const md5_hash& file_key, bool file_variant) {
  sha256_hasher hasher(file_key.data(), md5_hash::size());
  sha256_hash key = hasher.result();
  if (file_variant)
    key.data()[0] |= 1;
  else
    key.data()[0] &= static_cast<unsigned char>(~1u);
  return key;
}

boost::optional<sha256_hash> moves_key_of_synced(const trinity_item::synced_item& s) {
  // A record of another kind still takes the file variant if it carries flag 1.
  const bool file_variant =
      s.record.kind_word.kind() == item_kind_word::kind_file || s.record.kind_word.flag(1);
  return moves_identity_key(s.identity.file_key, file_variant);
}

// A rename keeps what an item is. A folder that now carries a removed file's identity, or a file a
// removed folder's, got it from a volume that hands a freed file index out again: no move.
bool moves_same_kind(const trinity_item& source, const trinity_item& destination) {
  const file_record* to = destination.local_record();
  // The synced record comes first, because the disk's record may already describe whatever
  // replaced the source.
  const file_record* from = source.synced ? &source.synced->record : source.local_record();
  // With one record unknown the kinds cannot be compared, and the move is allowed.
  if (!to || !from) return true;
  const auto is_folder = [](const file_record& r) { return r.kind_word.kind() == item_kind_word::kind_directory; };
  // Only folder against non-folder matters, so a file and a link pass as the same kind.
  return is_folder(*from) == is_folder(*to);
}

}  // namespace

// ---- twin tests ----

bool core_impl::twin_local_move_for_delete(trinity_entry entry) {
  // True says that a twin was found, not that a task was queued: make_local_move can return early
  // when the destination's parent is not ready.
  const trinity_item& item = entry->second;
  if (!item.synced || item.synced->identity.file_key.is_zero()) return false;
  for (trinity_entry twin : trinity_index->items_by_cloud_md5(item.synced->identity.file_key)) {
    if (twin == entry) continue;
    const trinity_item& other = twin->second;
    if (is_path_excluded_entirely_hook && is_path_excluded_entirely_hook(item_path(twin))) continue;
    // A destination needs both low flag bits and must not be settled already.
    if ((other.flags & 3) != 3 || trinity_index->is_settled(twin)) continue;
    if (!moves_side_unchanged(other.local)) continue;
    make_local_move(entry, twin);
    return true;
  }
  return false;
}

bool core_impl::twin_cloud_move_for_delete(trinity_entry entry) {
  const file_id id = entry->second.synced_file_id();
  if (id.equals(file_id())) return false;
  // A source below a folder the cloud is still moving is no source: the delete goes ahead.
  if (!can_cloud_move_from(entry)) return false;
  for (trinity_entry twin : trinity_index->items_by_local_file_id(id)) {
    if (twin == entry) continue;
    const trinity_item& other = twin->second;
    if (is_path_excluded_entirely_hook && is_path_excluded_entirely_hook(item_path(twin))) continue;
    if ((other.flags & 3) != 3 || trinity_index->is_settled(twin)) continue;
    if (!moves_side_unchanged(other.remote)) continue;
    // A refused move lets the search go on with the next twin. If each one is refused, the false
    // result leaves the delete in place.
    if (make_cloud_move(entry, twin)) return true;
  }
  return false;
}

// A marker qualifies unless the cloud side is a marker too, as then neither side has changed. A
// real view qualifies only while the disk still holds the synced file, which the id shows even if
// its contents were edited. An empty view never does.
bool core_impl::is_local_move_source(trinity_entry entry) const {
  const trinity_item& item = entry->second;
  if (item.local.is_marker()) return !item.remote.is_marker();
  const trinity_item::local_item* local = item.local.real();
  return local && item.synced && local->record.id.equals(item.synced->record.id);
}

// The reverse of the delete case: the given item is the destination, and a departed item with the
// same key is the source. The key comes from the remote view, or from the synced record when that
// view is a marker.
bool core_impl::twin_local_move_for_download(trinity_entry entry) {
  const trinity_item& item = entry->second;
  md5_hash key;
  if (const trinity_item::remote_item* r = item.remote.real())
    key = r->identity.file_key;
  else if (item.remote.is_marker() && item.synced)
    key = item.synced->identity.file_key;
  if (key.is_zero() || trinity_index->is_settled(entry)) return false;
  if (!moves_side_unchanged(item.local)) return false;
  for (trinity_entry source : trinity_index->items_by_departed_digest(key)) {
    if (source == entry || !is_local_move_source(source)) continue;
    make_local_move(source, entry);
    return true;
  }
  return false;
}

// Searches twice: first among items departed under this id, then among those whose local view
// still claims it. The second group is checked on the disk, since the index may not yet know that
// the file left.
bool core_impl::twin_cloud_move_for_upload(trinity_entry entry) {
  const trinity_item& item = entry->second;
  if (!item.local.is_real() || trinity_index->is_settled(entry)) return false;
  if (!moves_side_unchanged(item.remote)) return false;
  const file_id id = item.local_file_id();
  if (id.equals(file_id())) return false;
  for (trinity_entry source : trinity_index->items_by_departed_file_id(id)) {
    if (source == entry || !can_cloud_move_from(source)) continue;
    if (make_cloud_move(source, entry)) return true;
  }
  for (trinity_entry source : trinity_index->items_by_local_file_id(id)) {
    if (source == entry || !can_cloud_move_from(source)) continue;
    // The other item still claims the file: look at what its path holds now.
    const boost::filesystem::path full = sync_folder / item_path(source);
    file_record fresh;
    boost::system::error_code error;
    bool gone = false;
    bool name_free = true;
    if (!fresh.read(error, full, boost::none, 0) || error) {
      // The read failure alone does not tell a missing file from an unreadable one. Access denied,
      // for instance, leaves gone false and the source is skipped.
      const DWORD attributes = GetFileAttributesW(full.c_str());
      const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
      gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
      // Any other failure says nothing about the file: no move is built on it.
      if (!gone) continue;
    } else {
      const boost::filesystem::path on_disk = true_name_of(full);
      // A name of other letter case is another item on a case-insensitive volume.
      name_free = on_disk.native() != full.filename().native();
      // If the path says report.txt and the disk has Report.txt, the old name is free. If the name
      // matches exactly, the file has gone only when another id sits there.
      gone = name_free || !fresh.id.equals(id);
    }
    // name_free is false when another file has taken the old name, so make_cloud_move then still
    // weighs the source's local record.
    if (gone && make_cloud_move(source, entry, name_free)) return true;
  }
  return false;
}

// Checks the entry and each folder above it, because a move still running higher up changes the
// path the source has in the cloud.
bool core_impl::can_cloud_move_from(trinity_entry entry) const {
  for (trinity_entry it = entry; it != trinity_index->store.end(); it = trinity_index->store.parent(it)) {
    const trinity_item& item = it->second;
    if (item.has_pending(pending_entry::fixed(0))) return false;
    if (!(item.flags & trinity_item::cloud_move)) continue;
    const boost::filesystem::path path = item_path(it);
    for (const std::string& key :
         {find_task_key_in(path, moves_cloud_blockers()), find_target_task_key_in(path, moves_cloud_blockers())}) {
      auto t = find_task(key);
      // Only a started task blocks; a waiting one can still be ended or waited for.
      if (t && !t->is_waiting()) return false;
    }
  }
  return true;
}

// Finds the content key that the move task is given for its source: from the synced record, else
// from the first pending entry, else from where a moving folder above will have put the item. None
// means that no move is built.
boost::optional<sha256_hash> core_impl::expected_move_content(trinity_entry entry) const {
  const trinity_item& item = entry->second;
  if (item.synced) return moves_key_of_synced(*item.synced);
  if (item.status && !item.status->pending.empty()) {
    bool expects_removal = false;
    for (const pending_entry& p : item.status->pending)
      if (p.same_key(pending_entry::fixed(0))) expects_removal = true;
    // When a removal is among the pending entries, their keys are not used and the search goes on
    // with the folders above.
    if (!expects_removal) {
      const pending_entry& first = item.status->pending.front();
      if (first.key) return *first.key;
      return boost::none;
    }
  }
  const boost::filesystem::path source = item_path(entry);
  for (trinity_entry it = trinity_index->store.parent(entry); it != trinity_index->store.end();
       it = trinity_index->store.parent(it)) {
    if (!(it->second.flags & trinity_item::cloud_move)) continue;
    const boost::filesystem::path ancestor = item_path(it);
    auto move = find_task(find_task_key(ancestor, remote_move_task::kind_tag()));
    if (!move) continue;
    boost::filesystem::path moved = move->target_path();
    // Swaps the folder's old path for its target: with docs moving to archive, docs/a/x.txt is
    // looked up as archive/a/x.txt.
    auto rest = source.begin();
    for (auto a = ancestor.begin(); a != ancestor.end(); ++a) ++rest;
    for (; rest != source.end(); ++rest) moved /= *rest;
    const trinity_entry there = trinity_index->store.find(moved);
    if (there == trinity_index->store.end()) return boost::none;
    // An entry without a synced record does not end the search; the next marked folder above is
    // tried.
    if (there->second.synced) return moves_key_of_synced(*there->second.synced);
  }
  return boost::none;
}

// ---- building the moves ----

void core_impl::make_local_move(trinity_entry source, trinity_entry destination) {
  std::string parent_key;
  // Returns before anything is queued, ended or marked.
  if (!local_parent_ready(destination, parent_key)) return;
  const boost::filesystem::path from = item_path(source);
  const boost::filesystem::path to = item_path(destination);
  // The watches of what moves away end; a link keeps its target's watch.
  const file_record* moved = source->second.local_record();
  if (!moved || moved->kind_word.kind() != item_kind_word::kind_link) watched_roots.remove_subtree(from);
  // Both paths go into the key, so moves from two sources to one destination get different keys.
  const std::string key = make_task_key(local_move_task::kind_tag(), path_to_utf8(to) + path_to_utf8(from));
  auto move = boost::make_shared<local_move_task>(boost::make_shared<start_function>(start_local_move), key, to, from, 0);
  move->source_file = source->second.local_file_id();
  // Queued before the clearing below, which needs the key to skip this very task and to hang
  // dependencies on it.
  const std::string move_key = queue_task_with_completion(move, move_mark_completion(to, from, trinity_item::local_move));
  clear_move_source_work(from, moves_local_kinds(), moves_local_victims(), move_key);
  clear_move_target_work(to, moves_local_kinds(), moves_local_victims(), move_key);
  // A folder is not deleted before a file is moved out of it.
  for (boost::filesystem::path p = from.parent_path(); !p.empty(); p = p.parent_path()) {
    const std::string delete_key = find_task_key(p, local_delete_task::kind_tag());
    if (delete_key.empty()) continue;
    add_dependency(delete_key, move_key);
    // Only the nearest folder with a queued delete is made to wait.
    break;
  }
  add_local_order(move_key, to, parent_key);
  mark_move_paths(from, to, trinity_item::local_ready, trinity_item::local_move);
}

// False means that no move task was queued and the caller goes on without one. True means a queued
// move, or a synced record handed over without a task.
bool core_impl::make_cloud_move(trinity_entry source, trinity_entry destination, bool source_gone_from_disk) {
  const trinity_item& item = source->second;
  if (!moves_same_kind(item, destination->second)) return false;
  // The cloud no longer holds the synced source (moved or deleted there, a MOVE
  // answered 404): there is nothing to move, the file goes up as a new one. The
  // disk's record of the source may still stand (its folder just became a file).
  if (item.remote.is_null() && item.synced && (!item.status || item.status->pending.empty())) return false;
  // A source file still on disk, with the cloud's file there too, is copied, not moved.
  const file_record* local = source_gone_from_disk ? nullptr : item.local_record();
  // Refuses only when both sides hold a file, so a folder still on the disk can be moved. With
  // source_gone_from_disk set the test does not apply.
  if (local && local->kind_word.kind() == item_kind_word::kind_file && !item.remote.is_null() &&
      item.remote_kind() == item_kind_word::kind_file)
    return false;
  std::string parent_key;
  if (!cloud_parent_ready(destination, parent_key)) return false;
  const boost::filesystem::path from = item_path(source);
  const boost::filesystem::path to = item_path(destination);
  // Both local names stand for one cloud name: the cloud already holds the file there.
  if (trinity_index->store.parent(source) == trinity_index->store.parent(destination) &&
      trinity_index->cloud_name_of(source) == trinity_index->cloud_name_of(destination)) {
    // No task will exist here, so the key is empty: waiting work is ended and started work gets no
    // dependency.
    clear_move_source_work(from, moves_cloud_kinds(), moves_cloud_victims(), std::string());
    for (const boost::filesystem::path* p : {&from, &to}) {
      const trinity::iterator entry = trinity_index->store.find(*p);
      if (entry != trinity_index->store.end()) trinity_index->clear_state(entry, trinity_item::cloud_ready);
    }
    trinity_index->transfer_synced(from, to);
    return true;
  }
  // The move carries the content expected at its source, so an unknown one rules it out.
  const boost::optional<sha256_hash> content = expected_move_content(source);
  if (!content) return false;
  std::vector<std::string> blockers;
  // A source that is not cloud_ready may still be on its way with a folder above it. The new move
  // waits for the move or pending task of each marked folder up to the root, not just the nearest.
  if (!(item.flags & trinity_item::cloud_ready)) {
    for (trinity_entry it = trinity_index->store.parent(source); it != trinity_index->store.end();
         it = trinity_index->store.parent(it)) {
      if (!(it->second.flags & trinity_item::cloud_move)) continue;
      const boost::filesystem::path p = item_path(it);
      for (kind_type kind : {remote_move_task::kind_tag(), pending_task::kind_tag()}) {
        const std::string k = find_task_key(p, kind);
        if (!k.empty()) blockers.push_back(k);
      }
    }
  }
  const std::string key =
      unique_task_key(from, remote_move_task::kind_tag(), path_to_utf8(to) + path_to_utf8(from));
  // Queued asleep because its dependencies and its order are added only afterwards.
  const std::string move_key = queue_task_asleep(
      boost::make_shared<remote_move_task>(boost::make_shared<start_function>(start_remote_move), key, to, from,
                                           content, 0),
      move_mark_completion(to, from, trinity_item::cloud_move));
  for (const std::string& k : blockers) add_dependency(move_key, k);
  clear_move_source_work(from, moves_cloud_kinds(), moves_cloud_victims(), move_key);
  clear_move_target_work(to, moves_cloud_kinds(), moves_cloud_victims(), move_key);
  add_cloud_order(move_key, to, parent_key);
  mark_move_paths(from, to, trinity_item::cloud_ready, trinity_item::cloud_move);
  return true;
}

// ---- the work a move replaces ----

void core_impl::clear_move_source_work(const boost::filesystem::path& path, const kind_set& move_kinds,
                                       const kind_set& victim_kinds, const std::string& move_key) {
  // Sorts the tasks found around the source into those to end and those the move must wait for.
  // The search also returns tasks whose own path lies elsewhere.
  std::set<std::string> found;
  find_tasks_under(found, path, kind_set(), true);
  std::vector<std::string> end_list, wait_list;
  for (const std::string& key : found) {
    auto t = find_task(key);
    if (!t || key == move_key) continue;
    const bool is_move = move_kinds.count(t->kind()) != 0;
    // Other moves are always considered, further kinds only if listed; an empty victim set lets
    // every kind through.
    if (!victim_kinds.empty() && !is_move && !victim_kinds.count(t->kind())) continue;
    // A waiting move of exactly this source is superseded and ended, while a waiting move from
    // below it is kept and waited for. For source docs, a waiting move of docs is ended, a waiting
    // move of docs/a.txt becomes a dependency and a waiting victim on docs/b.txt is ended.
    bool ends;
    if (task_path_at_or_under(t->path(), path))
      ends = task_paths_equal(t->path(), path) ? t->is_waiting() : t->is_waiting() && !is_move;
    else
      ends = t->is_waiting() && !is_move;
    (ends ? end_list : wait_list).push_back(key);
  }
  for (const std::string& key : end_list) end_task(key, 2);
  // Without a move task nothing can wait, so the remaining tasks simply run on.
  if (!move_key.empty())
    for (const std::string& key : wait_list) add_dependency(move_key, key);
}

void core_impl::clear_move_target_work(const boost::filesystem::path& path, const kind_set& move_kinds,
                                       const kind_set& victim_kinds, const std::string& move_key) {
  std::set<std::string> found;
  find_tasks_under(found, path, kind_set(), true);
  std::vector<std::string> end_list, wait_list;
  for (const std::string& key : found) {
    auto t = find_task(key);
    if (!t || key == move_key) continue;
    const bool is_move = move_kinds.count(t->kind()) != 0;
    if (!victim_kinds.empty() && !is_move && !victim_kinds.count(t->kind())) continue;
    // Moves are treated the other way round than at the source. For destination b, a waiting move
    // whose path is b is kept and waited for, so that b is vacated first, while a waiting move
    // from a that is only aimed at b is ended.
    const bool ends = task_path_at_or_under(t->path(), path) ? t->is_waiting() && !is_move : t->is_waiting();
    (ends ? end_list : wait_list).push_back(key);
  }
  for (const std::string& key : end_list) end_task(key, 2);
  if (!move_key.empty())
    for (const std::string& key : wait_list) add_dependency(move_key, key);
}

// ---- completion ----

void core_impl::settle_move_paths(const boost::filesystem::path& first, const boost::filesystem::path& second,
                                  std::uint32_t mark) {
  // Each path is tested by itself, so one can be released while another task still holds the
  // other.
  release_move_mark(first, mark);
  release_move_mark(second, mark);
}

// The mark picks the side: local_move is checked against local moves, another mark against the
// cloud kinds.
void core_impl::release_move_mark(const boost::filesystem::path& path, std::uint32_t mark) {
  const kind_set& holders = mark == trinity_item::local_move ? moves_local_kinds() : moves_cloud_holders();
  // Of the tasks aimed at the path only a move holds it: a deletion that names the path as its
  // second one waits for the path's own decision, which the mark would keep from being made.
  const kind_set& aimed = mark == trinity_item::local_move ? moves_local_kinds() : moves_cloud_kinds();
  if (!find_task_key_in(path, holders).empty() || !find_target_task_key_in(path, aimed).empty()) return;
  const trinity::iterator entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return;
  // If there was no mark to clear, no listing or reduce is queued, so a repeated release adds no
  // work.
  if (!trinity_index->clear_state(entry, mark)) return;
  // A folder present on the disk is listed again without delay.
  if (!entry->second.local.is_null() && entry->second.local_is_directory() && queue_trinity_listing_hook)
    queue_trinity_listing_hook(path, true, boost::posix_time::seconds(0));
  // The decision that the mark held back can now be made.
  if (queue_reduce_task_hook) queue_reduce_task_hook(path, 3);
}

}  // namespace sarvel::core::detail
