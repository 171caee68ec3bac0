// Local observations folded into the index: single reports, folder listings
// with renames recognised by file identity, and removals.
#include "core/fs/path_rules.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"

#include <boost/date_time/posix_time/conversion.hpp>

namespace sarvel::core::detail {

namespace {

// Turns what was seen on the disk into changes of an entry's local view, then lets reduce decide
// whether the entry stays in the store. A change copies the old local record, merges or resets the
// view and hands both records to the observer before the entry is reduced. update_local_item,
// apply_local_listing and remove_local_item return true only while suspended, when nothing was
// applied; an unknown path also gives false. store.end() doubles as the root item, so a parent
// equal to it can still be dereferenced.
boost::posix_time::ptime local_write_time(const file_record& r) {
  // A write time of zero means that none is known, so no date is made from it.
  if (r.write_time == 0) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  // The 64-bit time is passed as its low and high halves: 0x01DA000012345678 goes in as 0x12345678
  // and 0x01DA0000.
  return file_time_to_ptime(static_cast<std::uint32_t>(r.write_time), static_cast<std::uint32_t>(r.write_time >> 32));
}

bool local_is_dir(const file_record& r) { return r.kind_word.kind() == item_kind_word::kind_directory; }

}  // namespace

// Must run before the local view is merged or reset, because the caller needs the old value once
// the entry has changed. Without an observer it returns none, which saves the copy.
boost::optional<file_record> trinity::local_record_copy(const_iterator entry) const {
  if (!local_record_observer || entry == store.end()) return boost::none;
  const file_record* record = entry->second.local_record();
  return record ? boost::optional<file_record>(*record) : boost::none;
}

// Reads the new record from the entry itself, so it belongs after the change and before an erase.
// A null first record tells the observer that the file appeared, a null second one that it went.
// With neither, the observer is not called.
void trinity::note_local_record(const_iterator entry, const boost::optional<file_record>& before) {
  if (!local_record_observer || entry == store.end()) return;
  const file_record* after = entry->second.local_record();
  if (!before && !after) return;
  local_record_observer(store.path_of(entry), before ? &*before : nullptr, after);
}

// Needs the entries still in the store, so callers run it just before they erase.
void trinity::note_local_subtree_gone(const_iterator entry) {
  if (!local_record_observer || entry == store.end()) return;
  const auto range = store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    if (const file_record* record = it->second.local_record()) local_record_observer(store.path_of(it), record, nullptr);
}

// Returns the entry from which a walk over siblings can go on. The given entry may be erased here,
// so callers touch neither it nor a reference to its item afterwards.
trinity::iterator trinity::reduce_local(iterator entry, const action_sink& sink) {
  const bool keep = reduce(entry, sink, 2);
  if (keep && entry->second.local.is_null()) {
    auto range = store.subtree_range(entry);
    for (iterator it = range.first; it != range.second;) {
      if (it->second.local.is_null()) {
        it = store.subtree_range(it).second;
        continue;
      }
      const boost::optional<file_record> before = local_record_copy(it);
      it->second.local.reset();
      note_local_record(it, before);
      if (it->second.empty()) {
        update_state(it, 0, trinity_item::busy | trinity_item::error, sink);
        it = erase_entry(it);
      } else {
        index_entry(it);
        ++it;
      }
    }
  }
  if (keep) return store.next_sibling(entry);
  note_local_subtree_gone(entry);
  return erase_to_sibling(entry);
}

void trinity::apply_local_record(iterator entry, const trinity_item::local_item& given, std::uint32_t bits,
                                 const action_sink& sink, bool identity_check) {
  trinity_item& item = entry->second;
  trinity_item::local_item record = given;
  // A file reported again unchanged keeps its known digests.
  if (identity_check && !record.digests) {
    // A marker is compared with the synced record it stands for, a real local view with its own
    // record.
    if (item.local.is_marker() && item.synced && same_file_record(item.synced->record, record.record))
      record = trinity_item::local_from_synced(*item.synced);
    else if (const trinity_item::local_item* l = item.local.real())
      if (same_file_record(l->record, record.record)) record = *l;
  }
  const iterator parent = store.parent(entry);
  // A child is not taken while its parent has no local view, or the index would hold a file below
  // a folder not known on the disk.
  if (parent != store.end() && parent->second.local.is_null()) {
    if (log) *log << "LOCAL " << quoted_path(entry) << " parent missing\n";
    return;
  }
  if (log) *log << "LOCAL " << quoted_path(entry) << (local_is_dir(record.record) ? " directory" : " file") << "\n";
  const std::uint32_t inherited = trinity_item::local_ready | trinity_item::cloud_ready;
  // An entry without a local view takes local_ready from its parent, whatever the caller passed.
  // Otherwise each ready bit survives only if the parent has it too: with both passed and only
  // local_ready on the parent, cloud_ready is dropped. The other bits pass unchanged.
  if (item.local.is_null())
    bits = (bits & ~trinity_item::local_ready) | (parent->second.flags & trinity_item::local_ready);
  else
    bits &= (parent->second.flags & inherited) | ~inherited;
  // The old id and record are read here because merge_local can replace them.
  const file_id old_id = item.local.is_null() ? file_id() : item.local_file_id();
  const bool had_local = !item.local.is_null();
  const boost::optional<file_record> before = local_record_copy(entry);
  if (item.merge_local(record)) {
    note_local_record(entry, before);
    if (!set_modified(entry, local_write_time(record.record))) index_entry(entry);
    // Another id at the same path is another file. Work begun for the old one is cancelled before
    // the new one is announced.
    if (record.record.id != old_id) {
      if (had_local) sink(entry, cancel_work);
      sink(entry, local_added);
    }
    sink(entry, events_changed);
  } else if (item.local.is_marker()) {
    // A marker that the merge left alone needs nothing more, while a real view still gets its
    // flags and a reduce.
    return;
  }
  set_state(entry, grantable_bits(bits, item.flags, entry));
  reduce_local(entry, sink);
}

bool trinity::update_local_item(const boost::filesystem::path& p, const trinity_item::local_item& record,
                                const action_sink& sink, std::uint32_t bits) {
  if (suspended()) return true;
  iterator entry = store.find(p);
  if (entry != store.end()) {
    apply_local_record(entry, record, bits, sink);
    return false;
  }
  // A path of one component hangs below the root item, which store.end() stands for.
  iterator parent = p.has_parent_path() ? store.find(p.parent_path()) : store.end();
  if (p.has_parent_path() && parent == store.end()) {
    if (log) *log << "LOCAL " << quoted(path_to_utf8(p)) << " parent not found\n";
    return false;
  }
  if (log) *log << "LOCAL " << quoted(path_to_utf8(p)) << (local_is_dir(record.record) ? " new directory" : " new file")
                << "\n";
  auto inserted = insert_child(parent, p.filename().native(), trinity_item(record));
  if (!inserted.second) return false;
  note_local_record(inserted.first, boost::none);
  set_modified(inserted.first, local_write_time(record.record));
  sink(inserted.first, local_added);
  const std::uint32_t inherited = trinity_item::local_ready | trinity_item::cloud_ready;
  // A new entry takes both ready bits from its parent alone. If the caller passes cloud_ready but
  // the parent has only local_ready, the entry starts with local_ready.
  bits = (bits & ~inherited) | (parent->second.flags & inherited);
  set_state(inserted.first, grantable_bits(bits, inserted.first->second.flags, inserted.first));
  if (reduce(inserted.first, sink, 0)) {
    sink(inserted.first, events_changed);
  } else {
    // The observer was told that the record appeared, so it is told that it went before the entry
    // is erased.
    note_local_subtree_gone(inserted.first);
    erase_entry(inserted.first);
  }
  return false;
}

bool trinity::apply_local_listing(const boost::filesystem::path& folder_path, const boost::filesystem::path& sync_root,
                                  const local_listing& listing, const action_sink& sink, bool force) {
  if (suspended()) return true;
  iterator folder = store.end();
  if (folder_path.empty()) {
    trinity_item& root = store.end()->second;
    // Read before the flag is set, since only the first listing of the root can take the short way
    // out below.
    const bool newly = !(root.flags & trinity_item::local_ready);
    root.flags |= trinity_item::local_ready;
    if (newly && listing.empty() && store.empty()) {
      if (root.flags & trinity_item::cloud_ready) sink(store.end(), overlay_synced);
      return false;
    }
  } else {
    folder = store.find(folder_path);
    if (folder == store.end()) {
      if (log) *log << "LOCAL " << quoted(path_to_utf8(folder_path)) << " list parent not found\n";
      return false;
    }
  }
  // Taken after the root's flag was set above, so children found by this same listing inherit it.
  const std::uint32_t folder_bits = folder->second.flags & (trinity_item::local_ready | trinity_item::cloud_ready);
  std::vector<iterator> missing;
  // Keyed by file id so that an entry missing from the listing can find its new name.
  std::map<file_id, tree_path> new_items;
  bool changed = false;
  tree_name_less less;

  // Returns false only when the merge changed nothing and the view is a marker. The child may be
  // erased by the reduce at the end.
  auto existing_step = [&](iterator child, const trinity_item::local_item& record) {
    trinity_item& item = child->second;
    std::uint32_t bits = item.flags;
    if (item.local.is_null()) bits = (bits & ~trinity_item::local_ready) | (folder_bits & trinity_item::local_ready);
    const file_id old_id = item.local.is_null() ? file_id() : item.local_file_id();
    const bool had_local = !item.local.is_null();
    const boost::optional<file_record> before = local_record_copy(child);
    if (item.merge_local(record)) {
      note_local_record(child, before);
      if (!set_modified(child, local_write_time(record.record))) index_entry(child);
      if (record.record.id != old_id) {
        if (had_local) sink(child, cancel_work);
        sink(child, local_added);
      }
    } else if (item.local.is_marker()) {
      return false;
    }
    set_state(child, grantable_bits(bits, item.flags, child));
    reduce_local(child, sink);
    return true;
  };
  auto new_step = [&](const tree_path& name, const trinity_item::local_item& record) {
    auto inserted = insert_child(folder, name, trinity_item(record));
    if (!inserted.second) return;
    note_local_record(inserted.first, boost::none);
    if (log) *log << "LOCAL " << quoted_path(inserted.first) << " list new" << (local_is_dir(record.record) ? " directory" : " file") << "\n";
    set_modified(inserted.first, local_write_time(record.record));
    sink(inserted.first, local_added);
    set_state(inserted.first, grantable_bits(folder_bits, inserted.first->second.flags, inserted.first));
    reduce_local(inserted.first, sink);
    changed = true;
  };
  auto missing_step = [&](iterator child) {
    if (log) *log << "LOCAL " << quoted_path(child) << " list missing\n";
    trinity_item& item = child->second;
    if (item.error_code() == 19) set_error(child, 0, action_callback ? action_callback : sink);
    // Such an item keeps its local view although the listing lacks its name.
    if (item.flags & trinity_item::adopt_local) return;
    if (!item.local.is_null()) {
      const boost::optional<file_record> before = local_record_copy(child);
      item.local.reset();
      note_local_record(child, before);
      detach_subtree_state(child, sink);
      sink(child, cancel_work);
      reduce_local(child, sink);
      changed = true;
      return;
    }
    // With no local view there is nothing to take away. The entry is only reduced with the
    // folder's ready bits, and the folder does not count as changed.
    reduce_path(child, grantable_bits(folder_bits, item.flags, child), sink, 2);
  };

  auto listed = listing.begin();
  iterator child = store.first_child(folder);
  // Merges two sequences that must both be in tree_name_less order. With children a and c and a
  // listing of a and b, a is matched, b is new because it sorts before c, and c is missing once
  // the listing ends.
  while (listed != listing.end() || child != store.end()) {
    if (listed == listing.end() || (child != store.end() && less(child->first, listed->first))) {
      // Only collected here, because the new name of a renamed file can come later: for a renamed
      // to z, z is not yet seen.
      missing.push_back(child);
      child = store.next_sibling(child);
    } else if (child == store.end() || less(listed->first, child->first)) {
      new_items.emplace(listed->second.record.id, listed->first);
      ++listed;
    } else {
      // Taken before the step, which may erase the child.
      iterator next = store.next_sibling(child);
      const trinity_item& item = child->second;
      const file_record* current = item.local_record();
      bool handle = force || !current || !same_file_record(*current, listed->second.record);
      if (item.flags & trinity_item::adopt_local) handle = false;
      // For a directory listed as a directory this test replaces the result so far, even with
      // force.
      if (current && local_is_dir(*current) && local_is_dir(listed->second.record))
        handle = item.local.is_real() && item.remote.is_real();
      if (handle && existing_step(child, listed->second)) changed = true;
      ++listed;
      child = next;
    }
  }
  for (iterator gone : missing) {
    trinity_item& item = gone->second;
    if (item.local.is_null() && !item.synced) {
      missing_step(gone);
      continue;
    }
    const file_id id = item.local.is_null() ? item.synced_file_id() : item.local_file_id();
    // An empty id identifies no file and must not pair two entries.
    auto renamed = id == file_id() ? new_items.end() : new_items.find(id);
    if (renamed != new_items.end()) {
      if (log)
        *log << "LOCAL " << quoted_path(gone) << " list renamed to "
             << quoted(path_to_utf8(folder_path / renamed->second)) << "\n";
      // The new name enters while the old entry still stands in the index. It then leaves
      // new_items, so the last loop does not enter it again.
      new_step(renamed->second, listing.at(renamed->second));
      new_items.erase(renamed);
      missing_step(gone);
      continue;
    }
    if (item.synced) {
      // Re-read it: only the same name, in the same letter case, is still this entry.
      const boost::filesystem::path on_disk = sync_root / store.path_of(gone);
      boost::system::error_code error;
      file_record reread(error, on_disk, false);
      // On a case-insensitive volume, reading Note.txt also succeeds when the disk holds note.txt,
      // so a successful read alone does not prove the name.
      if (!error && true_name_of(on_disk).native() == gone->first) {
        trinity_item::local_item record;
        record.record = reread;
        if (existing_step(gone, record)) changed = true;
        continue;
      }
    }
    missing_step(gone);
  }
  // What is left matched no missing entry and is entered as new.
  for (const auto& fresh : new_items) new_step(fresh.second, listing.at(fresh.second));
  if (changed) sink(folder, events_changed);
  return false;
}

bool trinity::remove_local_item(const boost::filesystem::path& p, const action_sink& sink) {
  if (suspended()) return true;
  iterator entry = store.find(p);
  if (entry == store.end()) {
    if (log) *log << "LOCAL " << quoted(path_to_utf8(p)) << " remove path not found\n";
    return false;
  }
  if (log) *log << "LOCAL " << quoted_path(entry) << " remove\n";
  trinity_item& item = entry->second;
  if (!item.local.is_null()) {
    const boost::optional<file_record> before = local_record_copy(entry);
    item.local.reset();
    note_local_record(entry, before);
    // Indexed again at once, so that lookups no longer find the entry by the record just dropped.
    index_entry(entry);
    sink(entry, cancel_work);
    sink(entry, events_changed);
    reduce_local(entry, sink);
    return false;
  }
  // Nothing local is left to remove, so the entry is only reduced with its parent's low flag bits.
  iterator parent = store.parent(entry);
  reduce_path(entry, grantable_bits(parent->second.flags & 0x3u, item.flags, entry), sink, 2);
  return false;
}

}  // namespace sarvel::core::detail
