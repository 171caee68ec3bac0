// The smaller entry points of the index: pending entries, commit of finished
// work, lookups by cloud path and name, and the twin question.
#include "core/fs/path_rules.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"

namespace sarvel::core::detail {

bool trinity::has_pending_key(const boost::filesystem::path& p, const pending_entry& key) const {
  const_iterator entry = store.find(p);
  return entry != store.end() && entry->second.has_pending(key);
}

bool trinity::has_pending_entries(const boost::filesystem::path& p) const {
  const_iterator entry = store.find(p);
  return entry != store.end() && entry->second.status && !entry->second.status->pending.empty();
}

void trinity::add_pending_entry(const boost::filesystem::path& p, const pending_entry& key) {
  // For the empty path store.end() is no miss: it stands for the root, whose item can be reached
  // through it. The insert is for real paths that are still absent.
  iterator entry = p.empty() ? store.end() : store.find(p);
  if (entry == store.end() && !p.empty()) entry = insert_path(p, trinity_item());
  entry->second.add_pending(key);
}

void trinity::clear_pending(const boost::filesystem::path& p, bool recursive) {
  // The empty path is the root, whose subtree is the whole store.
  iterator entry = p.empty() ? store.end() : store.find(p);
  if (!p.empty() && entry == store.end()) return;
  entry->second.clear_pending();
  if (!recursive) return;
  auto range = entry == store.end() ? std::make_pair(store.begin(), store.end()) : store.subtree_range(entry);
  for (iterator it = range.first; it != range.second; ++it) it->second.clear_pending();
}

// Decides whether both sides agree well enough for commit. Two markers settle the entry even with
// pending entries; in the other cases a pending entry blocks it. Two nulls or two directories need
// no digests, anything else needs them on both sides with equal SHA-256 values.
bool trinity::is_settled(const_iterator entry) const {
  const trinity_item& item = entry->second;
  if (item.local.is_marker() && item.remote.is_marker()) return true;
  if (item.status && !item.status->pending.empty()) return false;
  if (item.local.is_null() && item.remote.is_null()) return true;
  if (item.local_is_directory() && item.remote_is_directory()) return true;
  // A marker has no digests of its own, so the synced record is asked. Without this presence test
  // two absent digests would both read as zero and compare equal.
  const bool local_digests = item.local.is_marker() ? item.synced && item.synced->digests
                                                    : item.local.is_real() && item.local.real()->digests;
  const bool remote_digests = item.remote.is_marker() ? item.synced && item.synced->digests
                                                      : item.remote.is_real() && item.remote.real()->digests;
  return local_digests && remote_digests && item.local_sha256() == item.remote_sha256();
}

// Makes the agreed values the new synced record and turns the views into markers. False means the
// index is suspended, the path is unknown or the sides are not settled, and the entry is left as
// it was.
bool trinity::commit(const boost::filesystem::path& p, const action_sink& sink) {
  if (suspended()) return false;
  iterator entry = store.find(p);
  if (entry == store.end() || !is_settled(entry)) return false;
  update_state(entry, 0, trinity_item::busy | trinity_item::error, sink);
  trinity_item& item = entry->second;
  if (item.local.is_marker() && item.remote.is_marker()) return true;
  if (item.local.is_null()) {
    if (item.remote.is_null()) {
      sink(entry, overlay_removed);
      // Both views are null here, so no marker depends on the record. The journal is written only
      // if there was a record to forget.
      if (item.forget_synced()) journal_item(entry);
      index_entry(entry);
    }
    return true;
  }
  if (item.local.is_real() && item.remote.is_real()) {
    // The merge must copy both views before set_marker frees them; afterwards real() returns null.
    item.merge_synced(trinity_item::synced_item(*item.local.real(), item.remote.real()->identity));
    item.local.set_marker();
    item.remote.set_marker();
  } else if (item.local.is_marker() && item.remote.is_real() && item.synced) {
    // The local half comes from the old synced record and only the identity is new, so
    // merge_synced finds the local view unchanged and leaves its marker in place.
    const trinity_item::local_item half = trinity_item::local_from_synced(*item.synced);
    item.merge_synced(trinity_item::synced_item(half, item.remote.real()->identity));
    item.remote.set_marker();
  } else if (item.remote.is_marker() && item.local.is_real() && item.synced) {
    const remote_identity id = item.synced->identity;
    item.merge_synced(trinity_item::synced_item(*item.local.real(), id));
    item.local.set_marker();
  }
  index_entry(entry);
  journal_item(entry);
  sink(entry, share_notice);
  return true;
}

// Walks the tree one component at a time and skips empty ones, so "a//b" visits a and then b. An
// empty path ends on store.end(), which also means not found; known_in_cloud therefore answers for
// it before calling.
trinity::const_iterator trinity::lookup_path(const std::string& cloud_path) const {
  const_iterator current = store.end();
  std::size_t pos = 0;
  while (pos <= cloud_path.size()) {
    std::size_t slash = cloud_path.find('/', pos);
    if (slash == std::string::npos) slash = cloud_path.size();
    const std::string component = cloud_path.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    const trinity_item& folder = current->second;
    const_iterator child = store.end();
    // Aliased children are tried first because the name derived from the component would not lead
    // to them. They also bypass the cloud name check below.
    if (folder.alias) child = alias_child(current, component);
    if (child == store.end()) {
      const std::wstring name = natural_local_name(component, false, 0, current == store.end());
      if (name.empty()) return store.end();
      child = store.find_child(current, name);
      if (child == store.end()) return store.end();
      // The derived local name alone does not prove a match, so the child's cloud name must equal
      // the component exactly, case included. A child with a null cloud view passes unchecked.
      if (!child->second.remote.is_null()) {
        std::string cloud_name = child->second.remote_cloud_name();
        if (cloud_name.empty()) cloud_name = wide_to_utf8(child->first);
        if (cloud_name != component) return store.end();
      }
    }
    current = child;
  }
  return current;
}

trinity::const_iterator trinity::find_by_cloud_name(const_iterator start, const tree_path& name) const {
  const std::wstring upper = to_upper(name, turkish_i_exceptions());
  for (const_iterator c : case_variants(start, name))
    if (to_upper(c->first, turkish_i_exceptions()) == upper) return c;
  return store.end();
}

bool trinity::known_in_cloud(const std::string& cloud_path) const {
  if (cloud_path.empty()) return true;
  if (!loaded) return false;
  const_iterator entry = lookup_path(cloud_path);
  return entry != store.end() && !entry->second.remote.is_null();
}

bool trinity::has_remote_difference(const boost::filesystem::path& p) const {
  const_iterator entry = store.find(p);
  return entry != store.end() && !entry->second.remote.is_marker();
}

// Gives the kind of another item with the same cloud key, or 0 if there is none or this entry has
// no real cloud view. A file or directory ends the search at once; a link is only provisional, so
// later items can still replace it.
std::uint32_t trinity::twin_kind(const boost::filesystem::path& p) const {
  const_iterator entry = store.find(p);
  if (entry == store.end() || !entry->second.remote.is_real()) return 0;
  const md5_hash key = entry->second.remote_file_key();
  std::vector<const_iterator> others = items_by_cloud_md5(key);
  for (const_iterator d : items_by_departed_digest(key)) others.push_back(d);
  std::uint32_t answer = 0;
  for (const_iterator other : others) {
    if (other == entry) continue;
    const trinity_item& item = other->second;
    if (item.remote.is_real()) {
      answer = item.remote_kind();
      if (answer == 1 || answer == 2) return answer;
    } else if (item.synced) {
      const std::uint32_t kind = item.synced->record.kind_word.kind();
      if (kind == item_kind_word::kind_directory) return 2;
      if (kind == item_kind_word::kind_file) return 1;
      if (kind == item_kind_word::kind_link) answer = 3;
    }
  }
  return answer;
}

}  // namespace sarvel::core::detail
