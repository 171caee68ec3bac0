// Cloud names stored under other local names: the folder's alias table, the
// release of a wanted name and the move of an aliased child, and the PROP line.
#include "core/trinity/trinity.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <set>

namespace sarvel::core::detail {

namespace {

// Tests against this mask compare the masked flags with the whole mask, so both bits must be set;
// one alone counts as not ready.
const std::uint32_t alias_ready_bits = trinity_item::local_ready | trinity_item::cloud_ready;

// Names are folded before they are compared, so two spellings that differ only in case count as
// one wanted name.
std::wstring alias_folded(const std::wstring& name) { return to_upper(name); }

// A child name of a folder, quoted as the log quotes entry paths.
std::string alias_quoted_child(const trinity& t, trinity::const_iterator parent, const tree_path& name) {
  // For a top-level entry the parent is end(), which has no path of its own to prepend, so the
  // bare name is the path.
  const boost::filesystem::path p =
      parent == t.store.end() ? boost::filesystem::path(name) : t.store.path_of(parent) / name;
  return trinity::quoted(path_to_utf8(p));
}

}  // namespace

// An empty stored cloud name means the cloud uses the local name, which is why the key in the
// store is the fallback. Code that writes a cloud name keeps to this by storing an empty string
// when both agree.
std::string trinity::cloud_name_of(const_iterator item) const {
  std::string name = item->second.remote_cloud_name();
  return name.empty() ? wide_to_utf8(item->first) : name;
}

// Records in the parent's table the local name this child would take first if nothing stood in its
// way. Calling it again is harmless: a child has one entry, found by address, and only its natural
// name is refreshed. A child whose cloud name equals its local name needs no entry, so an old one
// is dropped.
void trinity::map_alias(const_iterator item) {
  if (item == store.end()) return;
  const trinity_item& value = item->second;
  // For a top-level item this is end(), and the table is still read through it, so the store's end
  // position has to carry a value.
  const iterator parent = store.parent(item);
  // The hot path: no cloud name of its own and no table to clean.
  if (value.remote.is_null() || (!value.remote.is_marker() && value.remote.real()->identity.cloud_name.empty())) {
    if (parent->second.alias) unmap_alias(item, false);
    return;
  }
  const std::string cloud_name = value.remote_cloud_name();
  if (cloud_name.empty() || cloud_name == wide_to_utf8(item->first)) {
    unmap_alias(item, false);
    return;
  }
  // The natural name can differ from item->first: it is the name the child would like, while the
  // key is the name it holds now. remove_alias later matches on the natural one.
  const std::wstring natural = natural_local_name(cloud_name, value.remote_is_directory(), 0, parent == store.end());
  if (natural.empty()) {
    if (log) *log << "ALIAS mapping " << quoted_path(item) << " to " << quoted(cloud_name) << " filename error\n";
    return;
  }
  std::unique_ptr<alias_record>& table = parent->second.alias;
  if (!table) table.reset(new alias_record());
  // Entries refer to children by the address of their store element. An entry must therefore go
  // before its element does, and an element that gets a new address needs a new entry.
  const void* child = &*item;
  auto found = std::find_if(table->entries.begin(), table->entries.end(),
                            [child](const alias_record::entry& e) { return e.child == child; });
  if (found == table->entries.end())
    table->entries.push_back(alias_record::entry{natural, child});
  else
    found->natural = natural;
  if (log) *log << "ALIAS mapping " << quoted_path(item) << " to " << quoted(cloud_name) << "\n";
}

// The result does not say whether an entry was removed. It is true when some remaining sibling has
// the item's present name as its natural name, that is, when freeing this name would let a sibling
// move to it. With keep set, an emptied table stays allocated.
bool trinity::unmap_alias(const_iterator item, bool keep) {
  if (item == store.end()) return false;
  const iterator parent = store.parent(item);
  std::unique_ptr<alias_record>& table = parent->second.alias;
  if (!table) return false;
  const void* child = &*item;
  auto found = std::find_if(table->entries.begin(), table->entries.end(),
                            [child](const alias_record::entry& e) { return e.child == child; });
  if (found != table->entries.end()) {
    if (log) *log << "ALIAS unmapping " << quoted_path(item) << "\n";
    table->entries.erase(found);
  }
  // The comparison uses the name the item holds, not the natural name in the entry just erased,
  // because the held name is the one that may become free.
  const std::wstring own = alias_folded(item->first);
  bool wanted = false;
  for (const alias_record::entry& e : table->entries)
    if (alias_folded(e.natural) == own) wanted = true;
  if (table->entries.empty() && !keep) table.reset();
  return wanted;
}

// Finds a child by its exact, case-sensitive cloud name, but only among children with an entry in
// the table. One stored under its own cloud name has no entry, so end() here does not prove that
// the folder lacks it.
trinity::const_iterator trinity::alias_child(const_iterator parent, const std::string& cloud_name) const {
  const alias_record* table = parent->second.alias.get();
  if (!table) return store.end();
  for (const alias_record::entry& e : table->entries) {
    const_iterator child = store.iterator_of(static_cast<const store_type::value_type*>(e.child));
    if (child->second.remote_cloud_name() == cloud_name) return child;
  }
  return store.end();
}

trinity::const_iterator trinity::find_name_collision(const_iterator parent, const tree_path& candidate) const {
  return find_name_collision(parent, candidate, md5_hash());
}

// Chooses the local name for a new cloud entry and may move a sibling to get it. An empty result
// means that no usable name was found or that the sibling could not be moved, so the caller must
// check for it.
std::wstring trinity::add_alias(const_iterator parent, const std::string& cloud_name, bool directory,
                                const action_sink& callback) {
  const bool top = parent == store.end();
  const std::wstring first = natural_local_name(cloud_name, directory, 0, top);
  std::wstring candidate = first;
  for (int guard = 0; !candidate.empty() && guard < 10000; ++guard) {
    const_iterator other = find_name_collision(parent, candidate);
    if (other == store.end()) break;
    const std::wstring other_natural =
        natural_local_name(cloud_name_of(other), other->second.local_is_directory(), 0, top);
    // The contest is between the candidate and the name the holder would naturally have. If a
    // sibling sits at "b" but its natural name is "c", a newcomer wanting "b" sorts first and
    // takes it. If the sibling's natural name is "B", neither sorts first without case, so the
    // newcomer tries its next name.
    if (path_less_nocase()(candidate, other_natural)) {
      // The new name wins: the sibling holding it moves on.
      if (!release_alias(parent, candidate, callback)) return std::wstring();
      break;
    }
    candidate = next_local_name(candidate, cloud_name, directory, 0, top);
  }
  if (candidate != first && log) {
    *log << "ALIAS add " << alias_quoted_child(*this, parent, candidate) << " for " << quoted(cloud_name) << "\n";
  }
  return candidate;
}

// Frees a name by moving the children that hold it in any case variant. It returns true only if
// each planned move succeeded, and also when there was nothing to move. keep_key is handed to the
// collision search, and a variant which that search does not report as the holder stays put.
bool trinity::release_alias(const_iterator parent, const tree_path& name, const action_sink& callback,
                            const md5_hash& keep_key) {
  const bool top = parent == store.end();
  if (log) *log << "ALIAS release " << alias_quoted_child(*this, parent, name) << "\n";
  // All targets are chosen before anything moves, since moving inserts and erases siblings while
  // the variants are being walked.
  std::vector<std::pair<iterator, std::wstring>> moves;
  std::set<std::wstring> taken;
  for (const_iterator c : case_variants(parent, name)) {
    if (find_name_collision(parent, c->first, keep_key) != c) continue;
    const std::string cloud = cloud_name_of(c);
    // The cloud view decides whether this is a directory; the local view is asked only when there
    // is no cloud view.
    const bool directory = c->second.remote.is_null() ? c->second.local_is_directory() : c->second.remote_is_directory();
    std::wstring candidate = next_local_name(c->first, cloud, directory, 0, top);
    for (int guard = 0; guard < 10000; ++guard) {
      // The store does not yet show targets picked earlier in this loop, so they are checked
      // through the taken set. A target differing from the released name only in case is refused
      // too, because it would still occupy that name.
      if (!candidate.empty() && find_name_collision(parent, candidate) == store.end() &&
          !taken.count(alias_folded(candidate)) && alias_folded(candidate) != alias_folded(name))
        break;
      candidate = next_local_name(candidate, cloud, directory, 0, top);
    }
    taken.insert(alias_folded(candidate));
    moves.emplace_back(store.iterator_of(&*c), candidate);
  }
  bool all = true;
  // A failed move does not stop the others; it only turns the result false.
  for (auto& m : moves)
    if (!move_alias(m.first, m.second, callback)) all = false;
  return all;
}

// Offers a name that has become free to the siblings whose natural name it is. Each starts again
// from its natural name and goes on to later candidates until one is free or already its own, so a
// sibling may also end up at a better name than before without getting the freed one.
void trinity::remove_alias(const_iterator parent, const tree_path& freed, const action_sink& callback) {
  const bool top = parent == store.end();
  const std::wstring folded = alias_folded(freed);
  // A sibling that cannot move, or already has its best name, keeps its entry. Without this set
  // the loop would pick it again for ever.
  std::set<const void*> seen;
  for (;;) {
    // The table is fetched anew on every turn because move_alias can remove entries or delete the
    // whole table. For the same reason everything needed from the entry is copied out before the
    // move.
    const alias_record* table = parent->second.alias.get();
    if (!table) return;
    const alias_record::entry* next = nullptr;
    for (const alias_record::entry& e : table->entries)
      if (!seen.count(e.child) && alias_folded(e.natural) == folded) {
        next = &e;
        break;
      }
    if (!next) return;
    seen.insert(next->child);
    const iterator child = store.iterator_of(static_cast<const store_type::value_type*>(next->child));
    std::wstring candidate = next->natural;
    if (log) *log << "ALIAS remove " << alias_quoted_child(*this, parent, freed) << "\n";
    const std::string cloud = cloud_name_of(child);
    const bool directory = child->second.remote_is_directory();
    for (int guard = 0; guard < 10000 && !candidate.empty(); ++guard) {
      const_iterator other = find_name_collision(parent, candidate);
      if (other == store.end() || other == child) break;
      candidate = next_local_name(candidate, cloud, directory, 0, top);
    }
    if (candidate.empty() || candidate == child->first) continue;
    move_alias(child, candidate, callback);
  }
}

// Moves the cloud view, a real local view and the children to a new sibling entry, then erases the
// old entry if nothing is left in it. True means the item gave up its cloud view or was erased;
// false means it stayed and a delayed_alias flag was left for later.
bool trinity::move_alias(iterator item, const tree_path& new_name, const action_sink& callback) {
  trinity_item& old = item->second;
  const iterator parent = store.parent(item);
  const std::string new_text = alias_quoted_child(*this, parent, new_name);
  // Without a cloud view there is nothing to carry over, so the entry is only marked and
  // reconsidered: at once if both sides are ready, otherwise through the callback.
  if (old.remote.is_null()) {
    if (log) *log << "ALIAS " << quoted_path(item) << " can't be moved to " << quoted(wide_to_utf8(new_name)) << "\n";
    old.flags |= trinity_item::delayed_alias;
    if ((old.flags & alias_ready_bits) == alias_ready_bits) {
      // A false result from reduce means the entry is finished and the caller has to erase it,
      // which here also frees the name.
      if (!reduce(item, callback, 0)) {
        erase_item_with_aliases(item, callback);
        return true;
      }
    } else if (callback) {
      callback(item, reduce_after_index);
    }
    return false;
  }
  if (log) *log << "ALIAS " << quoted_path(item) << " move to " << quoted(wide_to_utf8(new_name)) << "\n";
  const std::string cloud = cloud_name_of(item);
  // A marker stands for the view as last synced, so the record is rebuilt from synced, which must
  // exist in that case.
  trinity_item::remote_item record =
      old.remote.is_marker() ? trinity_item::remote_from_synced(*old.synced) : *old.remote.real();
  // An item with cloud name "A" that moves to "A" stores an empty name; moved to "B" it stores
  // "A".
  record.identity.cloud_name = cloud == wide_to_utf8(new_name) ? std::string() : cloud;
  trinity_item moved(record);
  const bool carried = old.local.is_real();
  if (carried) moved.local.assign(*old.local.real());
  auto inserted = insert_child(parent, new_name, moved);
  // Nothing has been taken from the old entry yet, so a failed insert leaves it intact. The flag
  // goes on the entry already occupying the name.
  if (!inserted.second) {
    if (log) *log << "ALIAS " << new_text << " insert failed\n";
    inserted.first->second.flags |= trinity_item::delayed_alias;
    return false;
  }
  const iterator target = inserted.first;
  // The views now live at the new name. A disk item as synced stays on record where the disk still
  // holds it: the new name takes it by a move (or a download), and forgetting it would leave the
  // disk's file in the way of the name's winner.
  if (old.remote.is_marker() || old.local.is_marker()) old.materialise();
  old.remote.reset();
  if (carried) old.local.reset();
  // Both views may just have changed, so the index is refreshed before the journal and the
  // callbacks see the entry.
  index_entry(item);
  journal_item(item);
  journal_item(target);
  if (callback) callback(target, remote_added);
  // The new entry inherits the readiness of the old one; without these bits it would look as if
  // its sides had not been listed.
  const std::uint32_t had = old.flags & alias_ready_bits;
  target->second.flags |= had;
  auto move_children = [&] {
    // Relocating a child takes it away from the old folder, so the first child is fetched again
    // each time. A failed relocation must end the loop, or the same child would come up for ever.
    for (iterator c = store.first_child(item); c != store.end(); c = store.first_child(item)) {
      const tree_path name = c->first;
      unindex_entry(c, true);
      auto result = store.relocate(target, name, store, c);
      if (!result.second) break;
      map_alias(result.first);
      index_entry(result.first);
      auto range = store.subtree_range(result.first);
      for (iterator d = range.first; d != range.second; ++d) index_entry(d);
    }
  };
  // With both sides ready the new entry is reduced before its children arrive, and they follow
  // only if it survives. Otherwise they move straight away and the callback asks for a reduction
  // once both sides are known.
  if (had == alias_ready_bits) {
    if (reduce(target, callback, 2))
      move_children();
    else
      erase_item_with_aliases(target, callback);
  } else {
    move_children();
    if (callback) callback(target, reduce_after_both);
  }
  if (callback) callback(item, remote_removed);
  unmap_alias(item, false);
  // The old entry survives while it still has a view, a synced record or children that could not
  // be moved.
  if (!old.empty() || store.first_child(item) != store.end()) {
    if (had == alias_ready_bits && !reduce(item, callback, 2)) erase_item_with_aliases(item, callback);
  } else {
    erase_item_with_aliases(item, callback);
  }
  return true;
}

// Erases an entry and then lets waiting siblings claim its name. The flag, parent and name are
// read first because the erase destroys them. Since remove_alias can move siblings and a move can
// erase entries through this method, one call may cascade.
trinity::iterator trinity::erase_item_with_aliases(const_iterator item, const action_sink& callback) {
  if (item == store.end()) return store.end();
  const iterator parent = store.parent(item);
  const bool wanted = (item->second.flags & trinity_item::name_wanted) != 0;
  const tree_path name = item->first;
  const iterator after = erase_entry(item);
  if (!wanted) return after;
  // Remember the position by its path: moving aliased siblings changes the folder.
  const bool at_end = after == store.end();
  const boost::filesystem::path after_path = at_end ? boost::filesystem::path() : store.path_of(after);
  remove_alias(parent, name, callback);
  if (at_end) return store.end();
  // If the following entry was itself moved or erased meanwhile, its old path is no longer found
  // and the caller gets end().
  const iterator again = store.find(after_path);
  return again == store.end() ? store.end() : again;
}

// Works like erase_item_with_aliases but continues from the position erase_to_sibling returns.
trinity::iterator trinity::erase_sibling_with_aliases(const_iterator item, const action_sink& callback) {
  if (item == store.end()) return store.end();
  const iterator parent = store.parent(item);
  const bool wanted = (item->second.flags & trinity_item::name_wanted) != 0;
  const tree_path name = item->first;
  const iterator after = erase_to_sibling(item);
  if (!wanted) return after;
  const bool at_end = after == store.end();
  const boost::filesystem::path after_path = at_end ? boost::filesystem::path() : store.path_of(after);
  remove_alias(parent, name, callback);
  if (at_end) return store.end();
  const iterator again = store.find(after_path);
  return again == store.end() ? store.end() : again;
}

// Settles an entry once it is the sole holder of its cloud key. With no holder, or with two or
// more, nothing changes and the flag stays set for a later call.
void trinity::twin_reduce(const md5_hash& key, const action_sink& sink) {
  if (key.is_zero()) return;
  const std::vector<const_iterator> holders = items_by_cloud_md5(key);
  if (holders.size() != 1) return;
  const iterator e = store.iterator_of(&*holders.front());
  trinity_item& item = e->second;
  if (!(item.flags & trinity_item::flag_100)) return;
  item.flags &= ~std::uint32_t(trinity_item::flag_100);
  unmap_alias(e, false);
  if (item.remote.is_null()) return;
  const iterator parent = store.parent(e);
  const bool top = parent == store.end();
  const std::string cloud = cloud_name_of(e);
  const std::wstring name = natural_local_name(cloud, item.remote_is_directory(), 0, top);
  iterator current = e;
  if (!name.empty()) {
    const_iterator holder = find_name_collision(parent, name);
    if (holder != store.end() && holder != e) {
      // The entry's own key is passed as keep_key so that the collision search can take it into
      // account while the holder is moved aside.
      if (release_alias(parent, name, sink, item.remote_file_key())) {
        // The entry already has the local name its cloud name calls for, so the separate cloud
        // name is redundant and is cleared.
        if (name == e->first && item.remote_cloud_name() == wide_to_utf8(name) && item.remote.is_real()) {
          item.remote.real()->identity.cloud_name.clear();
          journal_item(e);
        } else {
          map_alias(e);
        }
      }
    } else if (holder == store.end() && name != e->first && item.local.is_null() && !item.synced) {
      current = relocate(e, name);
    } else {
      map_alias(e);
    }
  }
  if (!top) {
    // A nested entry goes on only when its folder's cloud side is ready and the folder itself is
    // not one of several holders of its key.
    if (!(parent->second.flags & trinity_item::cloud_ready)) return;
    if (items_by_cloud_md5(parent->second.remote_file_key()).size() > 1) return;
  }
  if (log) *log << "TWIN id " << short_hex(key) << " " << quoted_path(current) << " reduce\n";
  if (!pending_checks(current, sink) && sink) sink(current, reduce_after_index);
}

// Writes one line with the identifiers that are set, and only once both trees have been read, so
// half-filled entries are not logged.
void trinity::log_properties(const_iterator item) const {
  if (!log || item == store.end() || !local_tree_listed || !cloud_tree_indexed) return;
  const trinity_item& value = item->second;
  std::string fields;
  // The first field gets a leading space and later ones a comma, so lh and e give " lh=...,e=5",
  // and an entry with no fields ends after its path.
  auto add = [&fields](const std::string& f) { fields += (fields.empty() ? " " : ",") + f; };
  const sha256_hash lh = value.local_sha256();
  const sha256_hash rh = value.remote_sha256();
  const md5_hash in = file_id_digest(value.local_file_id());
  const md5_hash id = value.remote_file_key();
  md5_hash rm;
  // rm shows the synced identifier that no longer matches. The local file id is checked first, so
  // when both sides differ only the local one is reported.
  if (value.synced) {
    if (value.local_file_id() != value.synced->record.id)
      rm = file_id_digest(value.synced->record.id);
    else if (id != value.synced->identity.file_key)
      rm = value.synced->identity.file_key;
  }
  if (!lh.is_zero()) add("lh=" + short_hex(lh));
  if (!rh.is_zero()) add("rh=" + short_hex(rh));
  if (!in.is_zero()) add("in=" + short_hex(in));
  if (!id.is_zero()) add("id=" + short_hex(id));
  if (!rm.is_zero()) add("rm=" + short_hex(rm));
  if (value.error_code() != 0) add("e=" + std::to_string(value.error_code()));
  *log << "PROP " << quoted_path(item) << fields << "\n";
}

}  // namespace sarvel::core::detail
