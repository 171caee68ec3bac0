// The reduce step: compares the local view, the cloud view and the synced
// record of one entry, folds equal views into the synced record and hands
// the core one action code where the sides differ.
#include "core/fs/path_rules.hpp"
#include "core/trinity/trinity.hpp"

#include <functional>
#include <sstream>
#include <vector>

namespace sarvel::core::detail {

namespace {

bool reduce_pending(const trinity_item& item) { return item.status && !item.status->pending.empty(); }
// A missing side counts as unchanged only if there is no synced record. With one, the absence
// means the item was removed on that side since the last sync.
bool reduce_local_unchanged(const trinity_item& i) { return i.local.is_marker() || (i.local.is_null() && !i.synced); }
bool reduce_remote_unchanged(const trinity_item& i) {
  return i.remote.is_marker() || (i.remote.is_null() && !i.synced);
}

// Lines collected during one decision, written as one block.
struct reduce_lines {
  // May be null; add, write and the quoted path then cost next to nothing, as no text is built.
  std::ostream* log;
  std::string quoted;
  std::string text;
  void add(const char* line) {
    if (log) text += "REDUCE " + quoted + line + "\n";
  }
  void add(const std::string& line) { add(line.c_str()); }
  void write() {
    if (log && !text.empty()) *log << text;
    // Cleared so that a second write in the same decision doesn't repeat the lines.
    text.clear();
  }
  void direct(const char* line) {
    if (log) *log << "REDUCE " << quoted << line << "\n";
  }
};

// The rows that emit a local-side action, read without changing the entry:
// the cloud view holds a record of the action's kind, and the local view is
// unchanged or would fold into the synced record, or is gone (a local removal
// against a cloud change: the change wins). The cloud removal stands while the
// local view is still gone: an item put back on the disk is never deleted.
// The disk removal likewise stands only while the cloud view is gone.
bool reduce_calls_for(const trinity_item& item, trinity::event action) {
  std::uint32_t kind;
  switch (action) {
    case trinity::download: kind = item_kind_word::kind_file; break;
    case trinity::create_local_directory: kind = item_kind_word::kind_directory; break;
    case trinity::download_link: kind = item_kind_word::kind_link; break;
    case trinity::delete_remote: {
      if (!item.local.is_null()) return false;
      const std::int32_t code = item.error_code();
      // Reduce returns before any decision for these two codes, so it would not ask for the
      // removal either.
      if (code == 22 || code == 19) return false;
      if (item.remote.is_marker()) return true;
      // A cloud record without a synced one is a new cloud item, which reduce downloads; it must
      // not be removed because an older operation is still pending.
      return reduce_pending(item) && !(item.remote.is_real() && !item.synced);
    }
    // The disk removal stands while the cloud view is still gone: a cloud item back under the
    // name (a rename chain handing a freed name on) is never deleted from the disk.
    case trinity::delete_local: return item.remote.is_null();
    default: return true;
  }
  const trinity_item::remote_item* s = item.remote.real();
  if (!s) return false;
  const std::uint32_t cloud_kind = s->kind.kind();
  // A kind the cloud left out is repaired by the reduce before it decides.
  if (cloud_kind == item_kind_word::kind_none) return true;
  if (cloud_kind != kind) return false;
  const trinity_item::synced_item* r = item.synced.get();
  // The cloud went back to the synced content: nothing to fetch.
  if (r && cloud_kind == r->record.kind_word.kind() && same_digests(s->digests, r->digests)) return false;
  const trinity_item::local_item* l = item.local.real();
  // A local marker or a file never seen here takes the download. The exception is an item removed
  // locally with an operation still pending, where reduce sends the cloud removal instead.
  if (!l) return !(r && item.local.is_null() && reduce_pending(item));
  // Local content that was never synced might be overwritten, so the action is handed back to
  // reduce to settle.
  if (!r) return false;
  if (l->record.kind_word.kind() == item_kind_word::kind_directory &&
      r->record.kind_word.kind() == item_kind_word::kind_directory)
    return true;
  if (l->digests && r->digests) return same_digests(l->digests, r->digests);
  // The file is not hashed yet. An equal file record is taken for equal content, the same
  // assumption reduce makes when it folds an "assumed file".
  return r->digests && !l->digests && same_file_record(l->record, r->record);
}

// The view of one side is a record of its own that differs from the synced one. A copy of the
// synced record (a view taken apart when the other side went) is no change.
bool reduce_changed_since_synced(const trinity_item& i, bool cloud_side) {
  // Folders count as changed only when the kind differs or no synced record exists. For example,
  // synced A with a cloud record of A is no change, while a real cloud record with nothing synced
  // is one.
  const trinity_item::synced_item* r = i.synced.get();
  if (cloud_side) {
    const trinity_item::remote_item* s = i.remote.real();
    if (!s) return false;
    if (!r || s->kind.kind() != r->record.kind_word.kind()) return true;
    if (s->kind.kind() == item_kind_word::kind_directory) return false;
    // A cloud file without digests is taken for changed: it is kept rather than deleted.
    return !(s->digests && r->digests && same_digests(s->digests, r->digests));
  }
  const trinity_item::local_item* l = i.local.real();
  if (!l) return false;
  if (!r || l->record.kind_word.kind() != r->record.kind_word.kind()) return true;
  if (l->record.kind_word.kind() == item_kind_word::kind_directory) return false;
  if (l->digests && r->digests) return !same_digests(l->digests, r->digests);
  return !same_file_record(l->record, r->record);
}

}  // namespace

// Checks an action again before it is carried out. True tells the caller to drop it, since reduce
// has already run and sent whatever fits now; false means it still stands, the index is suspended
// or the entry is gone.
bool trinity::action_obsolete(const boost::filesystem::path& p, event action, const action_sink& sink) {
  if (suspended()) return false;
  const iterator entry = store.find(p);
  if (entry == store.end()) return false;
  if (reduce_calls_for(entry->second, action)) return false;
  // A false answer from reduce means both sides are gone, and erasing the entry is then the
  // caller's duty.
  if (!reduce(entry, sink, 2)) erase_sibling_with_aliases(entry, sink);
  return true;
}

// Remembers a content this client uploaded to the path. Reduce uses the hash up when the cloud
// reports it back, and forgets the path's remaining ones once both sides agree.
void trinity::add_confirmed_upload(const boost::filesystem::path& p, const sha256_hash& h) {
  confirmed_uploads_[p.native()].insert(h);
}

// Takes away the ready bits that an entry's flags forbid. Asked for both bits on an entry with
// local_move, it grants only cloud_ready.
std::uint32_t trinity::grantable_bits(std::uint32_t bits, std::uint32_t flags, const_iterator entry) const {
  if (flags & trinity_item::local_move) bits &= ~trinity_item::local_ready;
  if ((bits & trinity_item::local_ready) && is_url_excluded_entirely(entry)) bits &= ~trinity_item::local_ready;
  if (flags & (trinity_item::flag_100 | trinity_item::cloud_move)) bits &= ~trinity_item::cloud_ready;
  return bits;
}

void trinity::drop_synced_below(iterator entry, std::uint32_t bits) {
  // Handles one entry and tells whether its children need a look: yes if a synced record or a
  // ready bit was dropped here. Otherwise the whole subtree is skipped, on the ground that nothing
  // below has them when the top has not. With bits 0 only forgotten records lead further down.
  auto step = [&](iterator it) {
    // Read before the flags are cleared, or the answer below would lose the ready bits.
    const std::uint32_t had = it->second.flags & bits;
    it->second.flags &= ~bits;
    const bool forgot = it->second.forget_synced();
    if (forgot) {
      index_entry(it);
      journal_item(it);
    }
    return forgot || (had & (trinity_item::local_ready | trinity_item::cloud_ready));
  };
  // The end iterator stands for the root: the whole store is then walked, without a step on the
  // root itself.
  const iterator stop = entry == store.end() ? store.end() : store.subtree_range(entry).second;
  if (entry != store.end() && !step(entry)) return;
  for (iterator it = entry == store.end() ? store.begin() : std::next(entry); it != stop;)
    it = step(it) ? std::next(it) : store.subtree_range(it).second;
}

// Forgets synced records only along the way to what changed on one side. If D/a/x changed and D/b
// did not, then x, a and D lose their records and D/b keeps its own. False means nothing had
// changed and nothing was touched.
bool trinity::drop_synced_toward_changes(iterator entry, std::uint32_t bits, bool cloud_side) {
  const auto changed_here = [cloud_side](const trinity_item& i) { return reduce_changed_since_synced(i, cloud_side); };
  // All changed entries are collected before anything is dropped, because a real view without a
  // synced record counts as changed and would distort the search.
  std::vector<iterator> changed;
  if (changed_here(entry->second)) {
    changed.push_back(entry);
  } else {
    const auto range = store.subtree_range(entry);
    for (iterator it = range.first; it != range.second;) {
      if (!changed_here(it->second)) {
        ++it;
        continue;
      }
      changed.push_back(it);
      // Only the topmost changed entry is kept, since drop_synced_below covers what lies under it.
      it = store.subtree_range(it).second;
    }
  }
  for (const iterator it : changed) {
    drop_synced_below(it, bits);
    // Climbs up to and including the starting entry; if that one was itself the change, the loop
    // doesn't run.
    for (iterator up = it; up != entry;) {
      up = store.parent(up);
      up->second.flags &= ~bits;
      if (up->second.forget_synced()) {
        index_entry(up);
        journal_item(up);
      }
    }
  }
  return !changed.empty();
}

void trinity::reduce_unchanged_below(iterator entry, bool cloud_side, const action_sink& sink, int mode) {
  // The tops of the subtrees without a change: an entry that holds one is looked into instead.
  std::vector<boost::filesystem::path> tops;
  std::function<bool(iterator)> holds_change = [&](iterator it) {
    if (reduce_changed_since_synced(it->second, cloud_side)) return true;
    const auto range = store.subtree_range(it);
    for (iterator below = range.first; below != range.second; ++below)
      if (reduce_changed_since_synced(below->second, cloud_side)) return true;
    return false;
  };
  // Goes down only through entries that hold a change. With D/a/x changed and D/a/y and D/b
  // unchanged, the tops are D/a/y and D/b.
  std::function<void(iterator)> walk = [&](iterator it) {
    for (iterator c = store.first_child(it); c != store.end(); c = store.next_sibling(c)) {
      if (holds_change(c))
        walk(c);
      else
        tops.push_back(store.path_of(c));
    }
  };
  walk(entry);
  // Paths are kept instead of iterators because reducing one top can erase or move others, so each
  // is looked up afresh.
  for (const auto& p : tops) {
    const iterator it = store.find(p);
    if (it != store.end() && !reduce(it, sink, mode)) erase_sibling_with_aliases(it, sink);
  }
}

// Decides one entry. It returns false only when both sides are gone and the caller must erase the
// entry; true covers everything else, also waiting and being disabled. Mode 0 lets only actions on
// the cloud side out, 1 only those on the local side, 2 both. The order matters: views equal to
// the synced record are folded first, then come errors, exclusions and readiness, and only then
// the choice of an action.
bool trinity::reduce(iterator entry, const action_sink& sink, int mode) {
  if (!enabled) return true;
  trinity_item& item = entry->second;
  // Path texts only when something reads them: this runs once per path at start.
  reduce_lines lines{log, log ? quoted_path(entry) : std::string(), std::string()};
  const std::wstring key =
      confirmed_uploads_.empty() && retry_counts_.empty() ? std::wstring() : store.path_of(entry).native();

  if (trinity_item::local_item* l = item.local.real()) {
    if (item.flags & trinity_item::adopt_local) {
      // The local record becomes the synced one without comparing content; a known cloud identity
      // is kept, otherwise an empty one is used.
      if (item.merge_synced(trinity_item::synced_item(*l, item.synced ? item.synced->identity : remote_identity())))
        journal_item(entry);
    }
    if (same_file_record(l->record, file_record()) && item.error_code() == 0) {
      lines.add(" retry local item");
      sink(entry, check_error);
    }
    const bool local_dir = l->record.kind_word.kind() == item_kind_word::kind_directory;
    if (item.synced && local_dir && item.synced->record.kind_word.kind() == item_kind_word::kind_directory) {
      if (item.merge_synced(trinity_item::synced_item(trinity_item::local_item{digests_ptr(), l->record},
                                                      item.synced->identity)))
        journal_item(entry);
      lines.add(" local redundant directory");
      // Set last, because l points into the local view that the marker replaces. The same order
      // holds in the branches below.
      item.local.set_marker();
    } else if (item.synced && l->digests && item.synced->digests && same_digests(l->digests, item.synced->digests)) {
      const bool link = l->record.kind_word.kind() == item_kind_word::kind_link;
      const std::string text = link ? std::string(" local redundant symlink to ") +
                                          (l->record.kind_word.flag(1) ? "file" : "directory")
                                    : std::string(" local redundant file");
      if (item.merge_synced(trinity_item::synced_item(*l, item.synced->identity))) journal_item(entry);
      lines.add(text);
      item.local.set_marker();
    } else if (item.synced && item.synced->digests && !l->digests && same_file_record(l->record, item.synced->record)) {
      // Same file record as at the last sync, so the content is assumed equal and the file need
      // not be hashed.
      lines.add(" local assumed file");
      item.local.set_marker();
      index_entry(entry);
    }
    // Asked anew, as the folds above may have turned the view into a marker.
    if (const trinity_item::local_item* still = item.local.real()) {
      if (still->record.kind_word.kind() != item_kind_word::kind_directory && !still->digests) {
        // Without digests a file can't be compared. If the cloud lacks it and flag 7 lies on its
        // path, error 5 is set instead of asking for a hash.
        if (item.remote.is_null() && has_flag7_on_path(store.path_of(entry))) {
          set_error(entry, 5, sink);
          return true;
        }
        if (item.error_code() != 0) {
          // An old error is cleared before the new hash, so that the entry shows as busy and is
          // not held back by it when the digests arrive.
          item.set_error_code(0);
          index_entry(entry);
          set_state(entry, trinity_item::local_ready | trinity_item::cloud_ready);
        }
        update_state(entry, trinity_item::busy, trinity_item::error, sink);
        sink(entry, digest_needed);
        return true;
      }
    }
  }

  const std::int32_t code = item.error_code();
  if (code == 22) {
    lines.add(" do not reduce item with local access error until retry timeout happens");
    lines.write();
    return true;
  }
  if (code == 19) {
    lines.add(" broken symlink");
    lines.write();
    return true;
  }
  if (code != 0) {
    lines.add(" retry failed item");
    // Other errors don't stop the decision; the check is requested and reduce goes on.
    sink(entry, check_error);
  }

  if (trinity_item::remote_item* s = item.remote.real()) {
    if (s->kind.kind() == item_kind_word::kind_none) {
      // The twin is asked for the kind only if the record doesn't speak against it: flag 1 with a
      // size, or flag 2 with children in the cloud, settles it here. A folder-like record with a
      // cloud child and no digests therefore gets kind 2 directly, and a twin without an answer
      // leads to the same fallback.
      bool candidate = !(s->kind.flag(1) && s->size != 0);
      if (candidate && s->kind.flag(2)) {
        for (const_iterator c = store.first_child(entry); c != store.end(); c = store.next_sibling(c))
          if (!c->second.remote.is_null()) candidate = false;
      }
      std::uint32_t kind = candidate ? twin_kind(store.path_of(entry)) : 0;
      if (!candidate) kind = s->digests ? 1 : 2;
      if (candidate && kind == 0) kind = s->digests ? 1 : 2;
      if (kind == 1 || kind == 2) {
        // The repaired record goes the way of every cloud update, so the entry's twins,
        // readiness and journal follow it.
        trinity_item::remote_item repaired = *s;
        repaired.kind.assign(kind, s->kind.flags() & ~((1u << 9) | (1u << 10)));
        apply_remote_record(entry, repaired, 0x2, sink, false);
        // Applying the record may replace the view, so s must not be used any more.
        const trinity_item::remote_item* now = item.remote.real();
        // The new run starts only if the repair took hold; otherwise an entry that stayed without
        // a kind would recurse without end.
        if (!now || now->kind.kind() != item_kind_word::kind_none) return reduce(entry, sink, mode);
      }
      lines.add(" download link");
      sink(entry, download_link);
      clear_state(entry, trinity_item::cloud_ready);
      lines.write();
      return true;
    }
    if (item.synced) {
      // The synced record as it would look with the cloud's present identity and flags; it is used
      // only if kind and content turn out equal.
      trinity_item::synced_item t(trinity_item::local_from_synced(*item.synced), s->identity);
      t.record.kind_word.assign(t.record.kind_word.kind(), s->kind.flags());
      if (s->kind.kind() == item.synced->record.kind_word.kind() && same_digests(s->digests, item.synced->digests)) {
        dirty = true;
        lines.add(" remote redundant");
        // Equal content can still come with a new key, name or flags. These are taken over before
        // the cloud view becomes a marker, as they would be lost with it.
        if (t.record.kind_word.word() != item.synced->record.kind_word.word() ||
            t.identity.file_key != item.synced->identity.file_key ||
            t.identity.cloud_name != item.synced->identity.cloud_name)
          *item.synced = t;
        else if (s->identity.version_tag != item.synced->identity.version_tag)
          item.synced->identity.version_tag = s->identity.version_tag;
        item.remote.set_marker();
        journal_item(entry);
      }
    }
  }

  // Both sides gone: the entry is erased (false to the caller).
  auto erase_as_empty = [&] {
    lines.add(" empty");
    detach_subtree_state(entry, sink);
    sink(entry, overlay_removed);
    if (item.forget_synced()) journal_item(entry);
    lines.write();
    // Comes last: with both sides gone the name is free, and a delayed sibling waiting for it can
    // resume.
    delayed_alias(entry, sink);
    return false;
  };
  // Left out by the user's rules or the exclusion pattern: nothing is done on either side.
  if (is_url_excluded_entirely(entry) ||
      (exclusion_regex &&
       is_excluded(store.path_of(entry), item.local_is_directory() || item.remote_is_directory()))) {
    // An excluded entry with nothing left is still erased, unless an operation is pending.
    if (item.local.is_null() && item.remote.is_null() && !reduce_pending(item)) return erase_as_empty();
    // Without the synced record the missing local copy can't be read as a local delete once the
    // exclusion is lifted. Bits 0 leaves the ready flags as they are.
    if (item.local.is_null() && item.remote.is_marker()) drop_synced_below(entry, 0);
    lines.add(" skipped due to exclusion");
    lines.write();
    return true;
  }

  // Readiness: both sides must have been covered for the entry and its parents.
  const std::uint32_t ready = trinity_item::local_ready | trinity_item::cloud_ready;
  if ((item.flags & ready) != ready) {
    // Climbs as long as the parent lacks a ready bit. With A ready but B and C not, A/B/C ends at
    // B, and if B has error 5, C takes it over; otherwise C just shows as busy.
    iterator a = entry;
    while (a != store.end() && store.parent(a) != store.end() && (store.parent(a)->second.flags & ready) != ready)
      a = store.parent(a);
    if (a->second.error_code() == 5)
      set_error(entry, 5, sink);
    else if (!item.empty() && item.error_code() == 0)
      update_state(entry, trinity_item::busy, trinity_item::error, sink);
    return true;
  }
  if (!initial_state_marked) return true;

  // Read only now, because the folds and the repair above have changed the views.
  const bool pending = reduce_pending(item);
  const bool local_same = reduce_local_unchanged(item);
  const bool remote_same = reduce_remote_unchanged(item);
  const trinity_item::local_item* l = item.local.real();
  const trinity_item::remote_item* s = item.remote.real();
  const std::uint32_t local_kind = l ? l->record.kind_word.kind() : 0;
  auto forget_maps = [&] {
    confirmed_uploads_.erase(key);
    retry_counts_.erase(key);
  };

  if (item.local.is_marker() && item.remote.is_marker() && !pending) {
    // The lines about single folds are dropped, so an entry in sync leaves no trace in the log.
    lines.text.clear();
    forget_maps();
    sink(entry, share_notice);
  } else if (item.local.is_null() && item.remote.is_null() && !pending) {
    return erase_as_empty();
  } else if (l && s && s->kind.kind() == local_kind &&
             (s->kind.flags() & 6u) == (l->record.kind_word.flags() & 6u) &&
             ((l->digests && s->digests && same_digests(l->digests, s->digests)) ||
              // Two folders carry no digests; both without counts as equal, so the folder met on both
              // sides is one folder, not a conflict.
              (local_kind == item_kind_word::kind_directory && !l->digests && !s->digests)) &&
             !pending) {
    lines.add(" both are redundant");
    dirty = true;
    forget_maps();
    // The merge needs both views, so it comes before the markers that replace them.
    item.merge_synced(trinity_item::synced_item(*l, s->identity));
    item.local.set_marker();
    item.remote.set_marker();
    journal_item(entry);
    sink(entry, share_notice);
    if (!(item.flags & trinity_item::busy)) update_state(entry, trinity_item::busy, trinity_item::error, sink);
  } else if ((mode == 0 || mode == 2) && l && (remote_same || pending)) {
    // The cloud side is unchanged here, or one of our operations is still pending. In the second
    // case its record may lag behind, so a difference is not treated as a conflict.
    if (local_kind == item_kind_word::kind_directory) {
      lines.add(" create collection");
      sink(entry, create_remote_directory);
    } else if (local_kind == item_kind_word::kind_link) {
      lines.add(" upload link");
      sink(entry, upload_link);
    } else if (local_kind == item_kind_word::kind_file) {
      lines.add(" upload file");
      sink(entry, upload);
    } else {
      lines.add(" not directory, symlink or file");
    }
  } else if ((mode == 1 || mode == 2) && s && local_same) {
    // The local side is a marker or was never there, so nothing local is lost. Example: synced A,
    // local marker, cloud B gives a download of B.
    const std::uint32_t k = s->kind.kind();
    if (k == item_kind_word::kind_file) {
      lines.add(" download file");
      sink(entry, download);
    } else if (k == item_kind_word::kind_directory) {
      lines.add(" create directory");
      sink(entry, create_local_directory);
    } else if (k == item_kind_word::kind_link) {
      lines.add(" update link");
      sink(entry, download_link);
    }
  } else if ((mode == 0 || mode == 2) && item.local.is_null() && (item.remote.is_marker() || pending) && code != 22) {
    // The item was on both sides and is gone from the disk. A cloud item new to this computer
    // doesn't get here in mode 2, as the download branch above has taken it.
    lines.add(" remove remote");
    if (has_flag7_on_path(store.path_of(entry)))
      update_state(entry, trinity_item::busy, trinity_item::error, sink, true);
    sink(entry, delete_remote);
  } else if ((mode == 1 || mode == 2) && item.remote.is_null() && item.local.is_marker()) {
    if (pending) {
      // The cloud may not show our own finished operation yet, so its absence is no proof of a
      // delete and the local copy stays.
      lines.add(" remove local skipped");
    } else {
      lines.add(" remove local");
      sink(entry, delete_local);
    }
  } else if (mode == 0 && local_same) {
    // The change lies on the side this mode doesn't serve, so it is left for a run in another
    // mode.
    lines.add(" remote skipped");
  } else if (mode == 1 && remote_same) {
    lines.add(" local skipped");
  } else if (s && s->digests && confirmed_uploads_.count(key) && confirmed_uploads_[key].count(s->digests.sha256())) {
    const std::string synced_tag = item.synced ? item.synced->identity.version_tag.str() : std::string();
    lines.add(" confirming upload and preventing conflict between " + s->identity.version_tag + " and " +
              (item.synced ? synced_tag : std::string("local file")));
    // Used up before the repeat, so the same hash can't lead into this branch again.
    confirmed_uploads_[key].erase(s->digests.sha256());
    // Starts from an empty local record and takes content, kind and size from the cloud. Example:
    // A was uploaded, the disk has B by now and the cloud reports A. With A as the synced record
    // the next run folds the cloud view and uploads B, where it would have found a conflict.
    trinity_item::synced_item from_remote(trinity_item::local_from_synced(
                                              trinity_item::synced_item(trinity_item::local_item(), s->identity)),
                                          s->identity);
    from_remote.digests = s->digests;
    from_remote.record.kind_word = s->kind;
    from_remote.record.size = s->size;
    item.merge_synced(from_remote);
    journal_item(entry);
    lines.write();
    return reduce(entry, sink, mode);
  } else if (item.synced && ((item.local.is_null() && s) || (item.remote.is_null() && l))) {
    // One side gone, the other changed since the last sync: the change wins,
    // so nothing the user changed is deleted on either side.
    if (log) *log << "CONFLICT " << lines.quoted << " Delete / modify\n";
    // Example: synced A, local copy removed, cloud now B. Here s is set and l is not, so modes 1
    // and 2 download B, while mode 0 sends nothing.
    if (l && (mode == 0 || mode == 2)) {
      if (local_kind == item_kind_word::kind_directory) {
        lines.add(" create collection");
        sink(entry, create_remote_directory);
      } else if (local_kind == item_kind_word::kind_link) {
        lines.add(" upload link");
        sink(entry, upload_link);
      } else if (local_kind == item_kind_word::kind_file) {
        lines.add(" upload file");
        sink(entry, upload);
      }
    } else if (s && (mode == 1 || mode == 2)) {
      const std::uint32_t k = s->kind.kind();
      if (k == item_kind_word::kind_file) {
        lines.add(" download file");
        sink(entry, download);
      } else if (k == item_kind_word::kind_directory) {
        lines.add(" create directory");
        sink(entry, create_local_directory);
      } else if (k == item_kind_word::kind_link) {
        lines.add(" update link");
        sink(entry, download_link);
      }
    }
  } else {
    // The typical case is synced A, local B and cloud C: neither side can be taken without losing
    // the other.
    lines.add(" conflict");
    sink(entry, conflict);
  }

  lines.write();
  delayed_alias(entry, sink);
  // An error outranks everything, two markers mean done, and any remaining side means work is
  // under way.
  if (item.error_code() != 0)
    update_state(entry, trinity_item::error, trinity_item::busy, sink);
  else if (item.local.is_marker() && item.remote.is_marker())
    update_state(entry, 0, trinity_item::busy | trinity_item::error, sink);
  else if (!item.empty())
    update_state(entry, trinity_item::busy, trinity_item::error, sink);
  return true;
}

// Grants ready bits to an entry, reduces it if that brings something new, then goes on to its
// children. It returns the next sibling because the entry itself may be erased on the way, so
// callers must not step on from the old iterator.
trinity::iterator trinity::reduce_path(iterator entry, std::uint32_t bits, const action_sink& sink, int mode) {
  trinity_item& item = entry->second;
  const iterator parent = store.parent(entry);
  const std::uint32_t inherited = trinity_item::local_ready | trinity_item::cloud_ready;
  // An entry never gets a ready bit its parent lacks. Asked for both under a parent with only
  // local_ready, cloud_ready is struck out; bits other than these two pass.
  bits &= (parent->second.flags & inherited) | ~inherited;
  if (item.flags & 0x7a0u) {
    bits = grantable_bits(bits, item.flags, entry);
    if ((item.flags & trinity_item::delayed_alias) && item.remote.is_null()) {
      // A delayed alias without cloud view: its local side decides now.
      item.flags |= bits;
      // A confirmation still outstanding puts the decision off. Mode 0 doesn't look at pending
      // operations here.
      const bool pending = mode != 0 && pending_checks(entry, sink);
      if (!pending && !reduce(entry, sink, mode)) return erase_sibling_with_aliases(entry, sink);
      return store.next_sibling(entry);
    }
    if (item.flags & trinity_item::delayed_alias) bits &= ~trinity_item::cloud_ready;
    if (bits) {
      item.flags |= bits;
      auto range = store.subtree_range(entry);
      // The children get the bits directly, since this branch returns without reducing them.
      for (iterator it = range.first; it != range.second; ++it) it->second.flags |= bits;
    }
    return store.next_sibling(entry);
  }
  // Ready on both sides, yet present only in the cloud: decided again even without new bits, so a
  // missing local copy is asked for once more.
  const bool extra = (item.flags & inherited) == inherited && item.local.is_null() && !item.remote.is_null();
  const std::uint32_t newly = bits & ~item.flags;
  item.flags |= bits;
  if (!newly && !extra) {
    // Nothing new for this entry, but a child may still lack a bit or need another decision.
    reduce_children(entry, bits, sink, mode);
    return store.next_sibling(entry);
  }
  // The result isn't needed, as reduce weighs what is still pending by itself.
  if (mode != 0) pending_checks(entry, sink);
  if (!reduce(entry, sink, mode)) return erase_sibling_with_aliases(entry, sink);
  // Runs after the parent's decision, so a folder's action reaches the sink before those of its
  // contents.
  reduce_children(entry, bits, sink, mode);
  return store.next_sibling(entry);
}

void trinity::reduce_children(iterator entry, std::uint32_t bits, const action_sink& sink, int mode) {
  const trinity_item& item = entry->second;
  // Below a folder that one side lacks, only the other side has something to give. With the cloud
  // view missing, mode 2 becomes 0; if the local view is missing too, the next test returns at
  // once.
  if (item.remote.is_null()) {
    if (mode == 1) return;
    if (mode == 2) mode = 0;
  }
  if (item.local.is_null()) {
    if (mode == 0) return;
    if (mode == 2) mode = 1;
  }
  // Steps with the returned iterator, because the child just handled may no longer exist.
  for (iterator c = store.first_child(entry); c != store.end();) c = reduce_path(c, bits, sink, mode);
}

void trinity::reduce_all(std::uint32_t bits, const action_sink& sink) {
  trinity_item& root = store.end()->second;
  const std::uint32_t newly = bits & ~root.flags;
  // The end entry is the root. Its flags must be set before the loop, since reduce_path masks the
  // children's ready bits with those of their parent.
  root.flags |= bits;
  for (iterator c = store.first_child(store.end()); c != store.end();) c = reduce_path(c, bits, sink, 2);
  const std::uint32_t ready = trinity_item::local_ready | trinity_item::cloud_ready;
  // An empty store has no entry that could report being in sync, so the root does it, once, when
  // the last missing ready bit arrives. Adding the negated counts brings them to zero.
  if (store.empty() && (newly & ready) && (root.flags & ready) == ready) {
    root.add_busy_count(-root.busy_count());
    root.add_error_count(-root.error_count());
    sink(store.end(), overlay_synced);
  }
}

// False only for an unknown path; true says nothing about the outcome, and the entry may have been
// erased. The bits are still limited by the parent's.
bool trinity::reduce_at(const boost::filesystem::path& p, std::uint32_t bits, const action_sink& sink, int mode) {
  iterator entry = store.find(p);
  if (entry == store.end()) return false;
  reduce_path(entry, bits, sink, mode);
  return true;
}

}  // namespace sarvel::core::detail
