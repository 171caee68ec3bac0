// The core's own operations confirmed by the cloud index (pending entries),
// delayed aliases resumed once their name is free, and the marks and item
// cache the core hands in.
#include "core/state/sync_settings.hpp"
#include "core/trinity/trinity.hpp"

#include "core/util/text.hpp"

namespace sarvel::core::detail {

namespace {

bool pending_is_directory(const trinity_item::remote_item& r) {
  return r.kind.kind() == item_kind_word::kind_directory;
}

}  // namespace

// Returns true while the entry must still wait: an active move record exists, or operations are
// pending and the cloud view confirms none or only some of them. False means nothing is left to
// wait for, or that nothing can be told from the cloud view.
bool trinity::pending_checks(iterator entry, const action_sink& callback) {
  if (entry == store.end()) return false;
  trinity_item& item = entry->second;
  auto write = [&](const std::string& text) {
    if (log) *log << "REDUCE " << quoted_path(entry) << text << "\n";
  };
  if (user_exclusions) {
    const std::string url = cloud_url(entry);
    if (!url.empty()) {
      std::vector<user_exclusion_source::record> records;
      user_exclusions->records_of(url, records);
      for (const auto& r : records)
        if (r.kind == 1) {
          write(" pending: active move operation");
          return true;
        }
    }
  }
  if (!item.status || item.status->pending.empty()) return false;

  // This kind of pending entry is dropped whatever the cloud shows. It counts only in removed_any,
  // so the callback and the journal follow, but the synced record is not touched on its account
  // alone.
  bool removed_any = item.remove_pending(pending_entry::fixed(2));
  if (removed_any) write(" pending any");
  bool removed = false;
  const bool remote_null = item.remote.is_null();
  trinity_item::remote_item s;
  // A marker view holds no record of its own, so the cloud state is rebuilt from the synced
  // record, which must exist whenever the view is a marker.
  if (!remote_null) s = item.remote.is_marker() ? trinity_item::remote_from_synced(*item.synced) : *item.remote.real();
  if (remote_null) {
    // The cloud view decides which operation it can confirm: a missing item a removal, a folder a
    // creation, digests an upload of exactly that content. With an upload of A pending while the
    // cloud still shows B, nothing matches and the entry waits on.
    if ((removed = item.remove_pending(pending_entry::fixed(0)))) write(" pending remove");
  } else if (pending_is_directory(s)) {
    if ((removed = item.remove_pending(pending_entry::fixed(1)))) write(" pending collection");
  } else if (s.kind.kind() == item_kind_word::kind_none) {
    // A record without a kind can't be matched to an operation; reduce repairs the kind before it
    // decides.
    return false;
  } else if (s.digests) {
    if ((removed = item.remove_pending(pending_entry::content(s.digests.sha256())))) {
      if (s.kind.kind() != item_kind_word::kind_link)
        write(" pending file");
      else if (s.kind.flag(1))
        write(" pending link to file");
      else if (s.kind.flag(2))
        write(" pending link to directory");
    }
  } else {
    const bool file = s.kind.kind() == item_kind_word::kind_file;
    // Without digests the file key is the only thing left to recognise the item by.
    if ((removed = item.remove_pending(pending_entry::identity(s.identity.file_key, file)))) write(" pending move");
  }
  removed_any = removed_any || removed;
  if (!removed_any) return true;

  if (remote_null) {
    // The cloud has confirmed the removal. A synced record kept beyond this point would make the
    // missing cloud item look like a fresh cloud-side delete.
    if (removed && item.forget_synced()) index_entry(entry);
    if (callback) callback(entry, verify_delete);
  } else {
    if (removed) {
      const file_record* l = item.local_record();
      const bool s_dir = pending_is_directory(s);
      // The new synced record is sought in three places, in this order: the local view, the old
      // synced record, the cloud view alone. Say A was uploaded and the disk now holds B: the
      // local view fails against A, so the record is built from one of the other two with A's
      // digests, and B still counts as a local change.
      std::unique_ptr<trinity_item::synced_item> merged;
      if (l) {
        trinity_item::local_item local;
        local.record = *l;
        // A local marker carries no digests; the synced record it stands for does.
        if (item.local.is_marker()) local.digests = item.synced->digests;
        else local.digests = item.local.real()->digests;
        if ((s_dir && l->kind_word.kind() == item_kind_word::kind_directory) || same_digests(s.digests, local.digests))
          merged.reset(new trinity_item::synced_item(local, s.identity));
      }
      if (!merged && item.synced) {
        const trinity_item::local_item half = trinity_item::local_from_synced(*item.synced);
        if ((s_dir && half.record.kind_word.kind() == item_kind_word::kind_directory) ||
            same_digests(s.digests, item.synced->digests))
          merged.reset(new trinity_item::synced_item(half, s.identity));
      }
      // The cloud side alone: what the finished operation left there; not for a turned-off
      // folder, whose synced record would make the missing local copy read as a local delete.
      if (!merged && !(settings && settings->is_url_excluded(cloud_url(entry), false))) {
        trinity_item::local_item half;
        half.digests = s.digests;
        half.record.kind_word = s.kind;
        half.record.size = s.size;
        merged.reset(new trinity_item::synced_item(half, s.identity));
      }
      if (merged && item.merge_synced(*merged)) index_entry(entry);
    }
    if (callback) callback(entry, verify_operation);
  }
  // Journaled even when only the unconditional entry went, because the pending list itself has
  // changed.
  journal_item(entry);
  return item.status && !item.status->pending.empty();
}

// Works only on an entry that carries the delayed flag itself. It either holds that entry back or
// clears its flag and looks for delayed siblings that want the same local name.
void trinity::delayed_alias(iterator entry, const action_sink& callback) {
  if (entry == store.end()) return;
  trinity_item& item = entry->second;
  if (!(item.flags & trinity_item::delayed_alias)) return;
  auto write = [&](const_iterator at, const std::string& text) {
    if (log) *log << "REDUCE " << quoted_path(at) << text << "\n";
  };
  if (item.remote.is_null() && !item.local.is_null()) {
    write(entry, " delayed alias");
    // The entry has only a local side, so it stays delayed, and losing cloud_ready makes reduce
    // stop at its readiness check.
    clear_state(entry, trinity_item::cloud_ready);
    return;
  }
  clear_state(entry, trinity_item::delayed_alias);
  const iterator parent = store.parent(entry);
  const bool top = parent == store.end();
  const bool entry_empty = item.empty();
  const std::wstring wanted = natural_local_name(cloud_name_of(entry), item.local_is_directory(), 0, top);
  const_iterator start = find_name_collision(parent, wanted);
  for (iterator it = store.iterator_of(&*start); it != store.end() && it != entry;) {
    trinity_item& d = it->second;
    if (!(d.flags & trinity_item::delayed_alias)) {
      ++it;
      continue;
    }
    const std::string cloud = cloud_name_of(it);
    const iterator d_parent = store.parent(it);
    const std::wstring mapped = natural_local_name(cloud, d.remote_is_directory(), 0, d_parent == store.end());
    if (!path_less_nocase()(mapped, wanted)) break;
    const std::wstring free_name = free_local_name(it, cloud);
    // An empty name means none is free. An entry that still has a side must also give up the name
    // through release_alias; an empty one has nothing to give up. On failure the sibling keeps its
    // flag for a later try.
    if (free_name.empty() || (!entry_empty && !release_alias(d_parent, mapped, callback, d.remote_file_key()))) {
      write(it, " delayed alias can't resume");
      ++it;
      continue;
    }
    iterator resumed = it;
    // From here on the iterator that relocate returned is used, also for the step to the next
    // entry, because the entry now lives under another key.
    if (free_name != it->first) resumed = relocate(it, free_name);
    write(resumed, " delayed alias resume");
    clear_state(resumed, trinity_item::delayed_alias);
    if (callback) callback(resumed, reduce_after_index);
    it = std::next(resumed);
  }
}

// A cache handed in after loading is filled at once; one handed in earlier waits for the next
// notification.
void trinity::set_item_cache(const std::shared_ptr<path_item_cache>& cache) {
  item_cache = cache;
  if (item_cache && loaded) item_cache->on_item_changed(*this);
}

void trinity::notify_item_cache() {
  if (item_cache) item_cache->on_item_changed(*this);
}

namespace {

// Applies one mark; true when the entry changed.
bool apply_one_mark(trinity& t, trinity::const_iterator found, const mark_entry& m, bool quiet) {
  if (found == t.store.end() || found->second.remote.is_null()) return false;
  const trinity::iterator entry = t.store.iterator_of(&*found);
  bool changed = false;
  if (entry->second.mark != m.mark) {
    entry->second.mark = m.mark;
    changed = true;
  }
  // A new time also reindexes and journals the entry, while a new mark alone goes no further than
  // the item cache.
  if (entry->second.modified != m.time) {
    entry->second.modified = m.time;
    t.reindex_entry(entry, true);
    t.journal_item(entry);
    changed = true;
  }
  if (changed && !quiet && t.item_cache)
    t.item_cache->add_item(m.path, m.time, t.store.path_of(entry), entry->second, true);
  return changed;
}

}  // namespace

// True when the mark met its entry, even if it changed nothing. It is queued under its revision
// when the index is not loaded, has not reached that revision, or doesn't know the path.
bool trinity::mark_item(const std::string& cloud_path, const boost::posix_time::ptime& time, bool mark,
                        const std::string& revision, bool quiet) {
  const mark_entry m{cloud_path, time, mark};
  if (loaded && !index_version.empty() && !revision_less(index_version, revision)) {
    const_iterator found = lookup_path(cloud_path);
    if (found != store.end()) {
      apply_one_mark(*this, found, m, quiet);
      return true;
    }
  }
  pending_marks[revision].push_back(m);
  return false;
}

// Applies the marks whose revision the index has reached. With marks queued for revisions 5, 7 and
// 9 and version 7, those for 5 and 7 are applied and dropped, also where the path is unknown, and
// 9 stays.
void trinity::apply_pending_marks(const std::string& version) {
  bool changed = false;
  for (auto it = pending_marks.begin(); it != pending_marks.end();) {
    if (revision_less(version, it->first)) {
      ++it;
      continue;
    }
    // The call stands left of the "or", so an earlier change never short-circuits a later mark
    // away. Quiet mode leaves the cache to the single notification after the loop.
    for (const mark_entry& m : it->second) changed = apply_one_mark(*this, lookup_path(m.path), m, true) || changed;
    it = pending_marks.erase(it);
  }
  if (changed) notify_item_cache();
}

}  // namespace sarvel::core::detail
