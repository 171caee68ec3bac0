// Cloud observations folded into the index: records by cloud path, folder
// listings and removals, each ending in a reduce of the entry.
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"

#include <set>

namespace sarvel::core::detail {

namespace {

// Each result starts with a space, because callers append it straight after a quoted path or a
// word such as "new". Links come first, with flag 1 choosing the file wording, and kind_none gives
// " unknown". For other kinds the digests decide: a record that has them is logged as a file with
// key, sha256 and size, one without them as a collection with its key alone.
std::string remote_kind_line(const trinity_item::remote_item& r) {
  if (r.kind.kind() == item_kind_word::kind_link) return r.kind.flag(1) ? " link to file" : " link to directory";
  if (r.kind.kind() == item_kind_word::kind_none) return " unknown";
  std::string line = r.digests ? " file" : " collection";
  line += " " + trinity::short_hex(r.identity.file_key);
  if (r.digests) line += " " + trinity::short_hex(r.digests.sha256()) + " " + std::to_string(r.size);
  return line;
}

// The root folder is the empty string, so its children get no leading slash: ("", "a") gives "a"
// and ("x", "a") gives "x/a".
std::string prefix_path(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

// Screens a single record before apply_remote_tail changes anything: a stale revision or a parent
// without a cloud record ends the call with a log line only. The parent test is skipped for
// top-level entries, whose parent is store.end(). reduce_after picks reduce style 1 or 0 in the
// tail.
void trinity::apply_remote_record(iterator entry, const trinity_item::remote_item& record, std::uint32_t bits,
                                  const action_sink& sink, bool reduce_after) {
  trinity_item& item = entry->second;
  const std::string quoted_entry = quoted_path(entry);
  auto write = [&](const std::string& line) {
    if (log) *log << "REMOTE " << quoted_entry << line << "\n";
  };
  const iterator parent = store.parent(entry);
  // Only a strictly older revision is refused. An equal one goes on, so a repeated record can
  // still fill in details.
  const std::string current_tag = item.remote_version_tag();
  // Revisions are numbers: "100" is newer than "99".
  if (!item.remote.is_null() && revision_less(record.identity.version_tag, current_tag)) {
    write(" update " + current_tag + " to " + record.identity.version_tag + " will be ignored");
    return;
  }
  if (parent != store.end() && parent->second.remote.is_null()) {
    write(" update " + current_tag + " to " + record.identity.version_tag +
          " will be ignored because parent's remote item is missing");
    return;
  }
  // Flags above 0x7ff are a change, not a full value: bits 0 to 10 are set and the bits from 11 up
  // name those to clear. With previous flags 0x6 and incoming 0x1001, the clear mask is 0x1001 >>
  // 11 = 0x2, leaving 0x4, and setting 0x1 gives 0x5. Setting wins where both name a bit. The
  // result fits in 0x7ff, so the recursive call cannot come back here.
  if (record.kind.flags() > 0x7ffu) {
    const std::uint32_t previous = item.remote.is_null() ? 0 : item.remote_flags();
    const std::uint32_t flags = ((previous & ~(record.kind.flags() >> 11)) | record.kind.flags()) & 0x7ffu;
    trinity_item::remote_item merged = record;
    merged.kind.assign(record.kind.kind(), flags);
    apply_remote_record(entry, merged, bits, sink, reduce_after);
    return;
  }
  write(remote_kind_line(record));
  apply_remote_tail(entry, record, bits, sink, reduce_after ? 1 : 0);
}

// Merges a record that the caller has already found acceptable, then refreshes alias, index,
// journal and state in that order. reduce_style 0 leaves the entry unreduced, 1 reduces it and
// erases it when reduce returns false, 2 goes through reduce_remote. With styles 1 and 2 the entry
// may be gone on return, so callers must not go on using their iterator.
void trinity::apply_remote_tail(iterator entry, const trinity_item::remote_item& record, std::uint32_t bits,
                                const action_sink& sink, int reduce_style) {
  trinity_item& item = entry->second;
  const iterator parent = store.parent(entry);
  const std::string current_tag = item.remote_version_tag();
  const std::uint32_t inherited = trinity_item::local_ready | trinity_item::cloud_ready;
  // The two ready bits survive only if the parent has them as well; all other requested bits pass
  // unchanged. For a top-level entry the parent is store.end(), whose item holds the root's flags.
  bits &= (parent->second.flags & inherited) | ~inherited;
  item.flags &= ~trinity_item::flag_100;
  const md5_hash old_key = item.remote_file_key();
  const bool had_remote = !item.remote.is_null();
  if (!had_remote) bits |= parent->second.flags & trinity_item::cloud_ready;
  // Sent before the merge, while the entry still carries the record that is going away. The
  // matching remote_added follows once the new record is in place and journaled.
  if (had_remote && old_key != record.identity.file_key) sink(entry, remote_removed);
  // A record of kind 0 at the revision already held ends here, before any merge, journal write or
  // reduce.
  if (record.kind.kind() == 0 && had_remote && record.identity.version_tag == current_tag) return;
  const sha256_hash old_sha = item.remote_sha256();
  // Has to be worked out before merge_remote replaces the stored name. An entry without a record
  // counts as having an empty cloud name, which means that the local name is also the cloud name.
  const bool renew_alias = record.identity.cloud_name != (had_remote ? item.remote_cloud_name() : std::string());
  if (!item.merge_remote(record)) return;
  // The old mapping goes before the new one is made. An empty cloud name needs no mapping, as the
  // entry is then found under its local name.
  if (renew_alias) {
    unmap_alias(entry, false);
    if (!record.identity.cloud_name.empty()) map_alias(entry);
  }
  index_entry(entry);
  // An error belonged to the old content. When the sha256 changes, the error is cleared and the
  // ready bits are set again; a record that changes only other fields leaves the error standing.
  if (item.remote_sha256() != old_sha && item.error_code() != 0) {
    set_error(entry, 0, sink);
    set_state(entry, inherited);
  }
  journal_item(entry);
  const bool key_changed = !had_remote || old_key != record.identity.file_key;
  if (key_changed) sink(entry, remote_added);
  // Style 0 short-circuits, so pending_checks is not even called. While checks are pending, no
  // bits are granted and no reduce runs.
  const bool erased_or_kept = reduce_style != 0 && !pending_checks(entry, sink);
  if (erased_or_kept) {
    set_state(entry, grantable_bits(bits, item.flags, entry));
    if (reduce_style == 2) {
      reduce_remote(entry, sink);
    } else if (!reduce(entry, sink, 2)) {
      erase_item_with_aliases(entry, sink);
    }
  }
  // The entry may have been erased above, so only values copied earlier and the caller's record
  // are used here. Entries sharing the old key get a reduce of their own, since this one has left
  // that key.
  if (had_remote && old_key != record.identity.file_key) twin_reduce(old_key, sink);
}

// Takes a record addressed by cloud path and tries three places in turn: the entry the path
// already leads to, a child holding the natural local name under the same cloud name, and finally
// a new child. Returns true only while suspended, when nothing has been applied; refused and
// failed records return false like applied ones.
bool trinity::set_remote_url_item(const std::string& cloud_path, const trinity_item::remote_item& record,
                                  const action_sink& sink) {
  if (suspended()) return true;
  const std::string path = cloud_path;
  // "a/b/c" splits into parent "a/b" and name "c"; a path without a slash has an empty parent text
  // and belongs at the top.
  const std::size_t slash = path.rfind('/');
  const std::string parent_text = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const_iterator parent_c = lookup_path(parent_text);
  auto write = [&](const std::string& line) {
    if (log) *log << "REMOTE " << quoted(path) << line << "\n";
  };
  if (!parent_text.empty() && parent_c == store.end()) {
    write(" URL parent not found");
    request_index_for_url(path, sink);
    return false;
  }
  iterator parent = store.iterator_of(&*parent_c);
  if (parent_c == store.end()) parent = store.end();
  const_iterator existing = lookup_path(path);
  if (existing != store.end() && !path.empty()) {
    trinity_item::remote_item copy = record;
    // Keeping the cloud name the entry already has makes the tail see no rename, so an existing
    // alias mapping stays as it is.
    copy.identity.cloud_name = existing->second.remote_cloud_name();
    apply_remote_record(store.iterator_of(&*existing), copy, 0, sink);
    return false;
  }
  const bool directory = record.kind.kind() == item_kind_word::kind_directory || record.kind.flag(2);
  const bool top = parent == store.end();
  std::wstring local_name = natural_local_name(name, directory, 0, top);
  if (local_name.empty()) {
    write(" URL alias filename error");
    return false;
  }
  // The child may sit under the natural name without the path lookup having led to it. It is taken
  // only if its cloud name matches; a child with another cloud name is a different item that
  // merely occupies the local name.
  const iterator same_name = store.find_child(parent, local_name);
  if (same_name != store.end() && cloud_name_of(same_name) == name) {
    trinity_item::remote_item copy = record;
    // A cloud name is stored only where it differs from the local one. The tail and the listing
    // rely on the same convention when they compare names.
    copy.identity.cloud_name = local_name == utf8_to_wide(name) ? std::string() : name;
    apply_remote_record(same_name, copy, 0, sink);
    return false;
  }
  // No record is placed below a folder that has none itself. The top level is exempt, because the
  // root is not an entry with a record.
  if (!top && parent->second.remote.is_null()) {
    write(" URL update ignored");
    return false;
  }
  write(" URL new" + remote_kind_line(record));
  std::uint32_t bits = parent->second.flags & 0x3u;
  const std::wstring given = add_alias(parent, name, directory, sink);
  if (given.empty()) {
    // The wanted name could not be freed yet: wait under another one.
    write(" URL delayed alias");
    // A delayed entry gives up cloud_ready for now and is marked, so the wait for its proper name
    // stays visible in its flags. The guard bounds the search; if the last name tried is still
    // taken, the insert result below is what catches it.
    bits = (bits & ~std::uint32_t(trinity_item::cloud_ready)) | trinity_item::delayed_alias;
    for (int guard = 0; guard < 10000 && store.find_child(parent, local_name) != store.end(); ++guard)
      local_name = next_local_name(local_name, name, directory, 0, top);
  } else {
    local_name = given;
  }
  trinity_item::remote_item copy = record;
  copy.identity.cloud_name = local_name == utf8_to_wide(name) ? std::string() : name;
  auto inserted = insert_child(parent, local_name, trinity_item(copy));
  if (!inserted.second) {
    write(" URL insert failed");
    return false;
  }
  journal_item(inserted.first);
  sink(inserted.first, remote_added);
  // The mark is written to the item first, so that grantable_bits already sees it in the flags
  // passed to it.
  inserted.first->second.flags |= bits & trinity_item::delayed_alias;
  set_state(inserted.first, grantable_bits(bits | inserted.first->second.flags, inserted.first->second.flags,
                                           inserted.first));
  if (!pending_checks(inserted.first, sink) && !reduce(inserted.first, sink, 2))
    erase_item_with_aliases(inserted.first, sink);
  return false;
}

// Reconciles a folder with a complete listing in three steps: map cloud names to local names,
// remove the records of children not shown, then walk children and listing together. version is
// the revision of the listing and guards entries that hold something newer. As with single
// records, true means suspended and nothing applied.
bool trinity::apply_remote_listing(const std::string& cloud_path,
                                   const std::map<std::string, trinity_item::remote_item>& listing,
                                   const std::string& version, const action_sink& sink) {
  if (suspended()) return true;
  iterator folder = store.end();
  if (cloud_path.empty()) {
    // store.end() doubles as the root, and its item carries the root's flags. The first listing of
    // the root marks it cloud ready even if the listing is empty.
    trinity_item& root = store.end()->second;
    const bool newly = !(root.flags & trinity_item::cloud_ready);
    root.flags |= trinity_item::cloud_ready;
    // With nothing listed and nothing stored there is nothing to reconcile, so overlay_synced is
    // sent at once, provided the local side is ready too.
    if (newly && listing.empty() && store.empty()) {
      if (root.flags & trinity_item::local_ready) sink(store.end(), overlay_synced);
      return false;
    }
  } else {
    const_iterator found = lookup_path(cloud_path);
    if (found == store.end()) {
      if (log) *log << "REMOTE " << quoted(cloud_path) << " list parent not found\n";
      request_index_for_url(cloud_path, sink);
      return false;
    }
    folder = store.iterator_of(&*found);
    if (folder->second.remote.is_null()) {
      if (log) *log << "REMOTE " << quoted(cloud_path) << " list update ignored\n";
      return false;
    }
  }
  const std::string quoted_folder = quoted(cloud_path);
  const bool top = folder == store.end();
  const std::uint32_t folder_bits = folder->second.flags & (trinity_item::local_ready | trinity_item::cloud_ready);

  // Each listed cloud name gets its local name: a child already holding
  // that identity under that cloud name keeps its own, else the natural
  // name, moved on past children that hold another cloud name.
  std::map<md5_hash, int> key_counts;
  // A key can identify a child only if one listed item has it. When two names share a key, both
  // counts are 2 and neither is matched by key below; zero keys are not counted at all.
  for (const auto& listed : listing)
    if (!listed.second.identity.file_key.is_zero()) ++key_counts[listed.second.identity.file_key];
  using mapped_item = std::pair<const std::string*, const trinity_item::remote_item*>;
  using mapped_listing = std::map<tree_path, mapped_item, path_less_nocase>;
  // Runs twice, since removals between the runs can free names. The first run is quiet so that a
  // name error is logged once.
  auto map_names = [&](bool quiet) {
    mapped_listing mapped;
    // The disk folds letter case: names taken so far, folded.
    std::set<std::wstring> taken;
    for (const auto& listed : listing) {
      const std::string& cloud = listed.first;
      const trinity_item::remote_item& record = listed.second;
      const md5_hash& key = record.identity.file_key;
      std::wstring local_name;
      if (!key.is_zero() && key_counts[key] == 1) {
        // The same key can occur in other folders, so a holder counts only if it is a child of
        // this folder under this very cloud name.
        for (const_iterator holder : items_by_cloud_md5(key))
          if (store.parent(holder) == folder && cloud_name_of(holder) == cloud) local_name = holder->first;
      }
      if (local_name.empty()) {
        const bool directory = record.kind.kind() == item_kind_word::kind_directory;
        local_name = natural_local_name(cloud, directory, 0, top);
        // A name is held if an earlier listed item took it in any letter case, or if a child with
        // a record has it for another cloud name. If "A" and "a" are both listed and neither has a
        // holder, "A" sorts first and takes its name, and "a" is moved on. A child without a
        // record does not block: the listed item may join it.
        for (int guard = 0; guard < 10000 && !local_name.empty(); ++guard) {
          bool held = taken.count(to_upper(local_name)) != 0;
          for (const_iterator same : case_variants(folder, local_name))
            if (!same->second.remote.is_null() && cloud_name_of(same) != cloud) held = true;
          if (!held) break;
          local_name = next_local_name(local_name, cloud, directory, 0, top);
        }
      }
      if (local_name.empty()) {
        if (log && !quiet) *log << "REMOTE " << quoted_folder << " list alias filename error at " << quoted(cloud) << "\n";
        continue;
      }
      taken.insert(to_upper(local_name));
      mapped.emplace(local_name, mapped_item(&cloud, &record));
    }
    return mapped;
  };

  // Children the listing does not show lose their cloud view first: a
  // freed name may move an aliased sibling, which the names below then see.
  {
    const mapped_listing shown = map_names(true);
    // Names are collected first and looked up again, because removing one child can erase it or
    // let a sibling move. A name that has gone in the meantime is skipped.
    std::vector<tree_path> missing;
    for (iterator c = store.first_child(folder); c != store.end(); c = store.next_sibling(c))
      if (!shown.count(c->first)) missing.push_back(c->first);
    for (const tree_path& name : missing) {
      const iterator c = store.find_child(folder, name);
      if (c == store.end()) continue;
      trinity_item& item = c->second;
      // A listing at "99" says nothing about a child recorded at "100", so that child keeps its
      // record.
      if (!item.remote.is_null() && revision_less(version, item.remote_version_tag())) {
        if (log) *log << "REMOTE " << quoted_path(c) << " list missing ignored\n";
      } else {
        if (log) *log << "REMOTE " << quoted_path(c) << " list missing\n";
        if (!item.remote.is_null()) remove_remote_entry(c, version, sink);
      }
    }
  }

  // One pass over the children and the mapped listing, both in store order.
  // Each step may reshape the folder (erasures, alias moves): the walk goes
  // on from the name it reached, never from a kept iterator.
  const mapped_listing mapped = map_names(false);
  auto resume_after = [&](const tree_path& name) {
    iterator it = store.lower_bound_child(folder, name);
    if (it != store.end() && it->first == name) it = store.next_sibling(it);
    return it;
  };
  tree_name_less less;
  auto listed = mapped.begin();
  iterator child = store.first_child(folder);
  while (listed != mapped.end()) {
    // The walk is a merge of two sorted sequences. With children a, c and listed names b, c: a is
    // passed over, b is inserted before c, and c is updated. It depends on the mapping and the
    // store ordering names alike.
    if (child != store.end() && less(child->first, listed->first)) {
      child = store.next_sibling(child);  // not listed: handled above
      continue;
    }
    const std::string& cloud = *listed->second.first;
    trinity_item::remote_item record = *listed->second.second;
    record.identity.cloud_name = listed->first == utf8_to_wide(cloud) ? std::string() : cloud;
    const tree_path name = listed->first;
    // No child has this name, so the item is new. It takes the folder's ready bits as far as
    // grantable_bits allows and is reduced at once, which may erase it again.
    if (child == store.end() || less(name, child->first)) {
      if (log) *log << "REMOTE " << quoted(prefix_path(cloud_path, cloud)) << " list new" << remote_kind_line(record)
                    << "\n";
      auto inserted = insert_child(folder, name, trinity_item(record));
      if (inserted.second) {
        journal_item(inserted.first);
        sink(inserted.first, remote_added);
        set_state(inserted.first, grantable_bits(folder_bits, inserted.first->second.flags, inserted.first));
        reduce_remote(inserted.first, sink);
      }
    } else if (!child->second.remote.is_null() && revision_less(version, child->second.remote_version_tag())) {
      if (log) *log << "REMOTE " << quoted_path(child) << " list update ignored\n";
    } else {
      if (log) *log << "REMOTE " << quoted_path(child) << " list" << remote_kind_line(record) << "\n";
      // The tail is called directly because the folder's record and the revision were checked
      // above. Style 2 may erase the child, so the walk resumes by name afterwards.
      apply_remote_tail(child, record, folder_bits, sink, 2);
    }
    child = resume_after(name);
    ++listed;
  }
  return false;
}

// An empty path is treated as not found, so the root cannot be removed this way. A path that leads
// nowhere, or to an entry already without a record, changes nothing; it can only cause an index
// request where checks are pending.
bool trinity::remove_remote_url_item(const std::string& cloud_path, const std::string& version,
                                     const action_sink& sink) {
  if (suspended()) return true;
  const_iterator found = cloud_path.empty() ? store.end() : lookup_path(cloud_path);
  if (found == store.end()) {
    if (log) *log << "REMOTE " << quoted(cloud_path) << " URL remove path not found\n";
    request_index_for_url(cloud_path, sink);
    return false;
  }
  iterator entry = store.iterator_of(&*found);
  if (entry->second.remote.is_null()) {
    if (log) *log << "REMOTE " << quoted(cloud_path) << " URL remove already missing\n";
    if (entry->second.status && !entry->second.status->pending.empty()) sink(entry, index_request);
    return false;
  }
  if (log) *log << "REMOTE " << quoted(cloud_path) << " URL remove\n";
  remove_remote_entry(entry, version, sink);
  return false;
}

// Takes the cloud record off an entry and everything below it, then lets the reduce decide whether
// the entry stays. The removal is ignored if it is older than the entry's or the parent's
// revision, or if the parent has no record; an equal revision is accepted.
void trinity::remove_remote_entry(iterator entry, const std::string& version, const action_sink& sink) {
  trinity_item& item = entry->second;
  const iterator parent = store.parent(entry);
  if (revision_less(version, item.remote_version_tag()) ||
      (parent != store.end() &&
       (parent->second.remote.is_null() || revision_less(version, parent->second.remote_version_tag())))) {
    if (log) *log << "REMOTE " << quoted_path(entry) << " remove ignored\n";
    return;
  }
  // Sent while the record is still there for the sink to read. The key is copied next, because
  // twin_reduce needs it after the reset.
  sink(entry, remote_removed);
  const md5_hash old_key = item.remote_file_key();
  // Another aliased child wants this name: erasing the entry hands it on.
  if (unmap_alias(entry, false)) item.flags |= trinity_item::name_wanted;
  item.flags &= ~trinity_item::flag_100;
  if (item.remote.is_marker()) item.materialise();
  item.remote.reset();
  // Indexing and journaling follow the reset so that both describe the entry without its record.
  index_entry(entry);
  journal_item(entry);
  item.alias.reset();
  // Descendants lose their records before this entry is reduced, so the reduce does not meet cloud
  // children under a parent without a cloud record.
  drop_remote_below(entry, sink);
  if (!pending_checks(entry, sink)) reduce_remote(entry, sink);
  twin_reduce(old_key, sink);
}

// Clears the records of all descendants, deepest first, and erases entries left empty. The entry
// passed in is not touched itself.
void trinity::drop_remote_below(iterator entry, const action_sink& sink) {
  auto range = store.subtree_range(entry);
  for (iterator it = range.first; it != range.second;) {
    trinity_item& item = it->second;
    // Records are not applied under a parent without one, so a branch whose top has no record is
    // skipped whole.
    if (item.remote.is_null()) {
      it = store.subtree_range(it).second;
      continue;
    }
    const md5_hash old_key = item.remote_file_key();
    // After this call nothing below the item has a record, so stepping into any children that
    // remain merely skips them.
    drop_remote_below(it, sink);
    if (item.remote.is_marker()) item.materialise();
    item.remote.reset();
    item.flags &= ~trinity_item::flag_100;
    index_entry(it);
    journal_item(it);
    twin_reduce(old_key, sink);
    // An item with something left in it stays and only loses its alias; an empty one is erased,
    // and the walk goes on from the iterator the erase returns.
    if (item.empty()) {
      it = erase_item_with_aliases(it, sink);
    } else {
      item.alias.reset();
      ++it;
    }
  }
}

// Reduces an entry and returns where a walk over its siblings can go on, whether the entry
// survived or was erased. If the reduce left it without a cloud record, its alias and the records
// below it go too, keeping records out from under a parent that has none.
trinity::iterator trinity::reduce_remote(iterator entry, const action_sink& sink) {
  if (!reduce(entry, sink, 2)) return erase_sibling_with_aliases(entry, sink);
  if (entry->second.remote.is_null()) {
    entry->second.alias.reset();
    drop_remote_below(entry, sink);
  }
  return store.next_sibling(entry);
}

}  // namespace sarvel::core::detail
