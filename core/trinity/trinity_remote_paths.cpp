// Cloud observations addressed by local path, the index requests sent where
// the index lacks the parent of an observation, and the transfer of a synced
// record from one entry to another after the core's own moves.
#include "core/trinity/trinity.hpp"

#include "core/util/text.hpp"

#include <vector>

namespace sarvel::core::detail {

namespace {

// status may be unset, so it is tested before pending is read.
bool remote_paths_pending(const trinity_item& item) { return item.status && !item.status->pending.empty(); }

}  // namespace

// Updates an entry that is already in the index; unlike the lookup by cloud path, it creates none.
// An unknown parent may lead to an index request, while an unknown child under a known parent is
// dropped without a log line. Returns true only while suspended.
bool trinity::set_remote_item(const boost::filesystem::path& p, const trinity_item::remote_item& record,
                              const action_sink& sink) {
  if (suspended()) return true;
  iterator parent = store.end();
  if (p.has_parent_path() && !p.parent_path().empty()) {
    parent = store.find(p.parent_path());
    if (parent == store.end()) {
      if (log) *log << "REMOTE " << quoted(path_to_utf8(p)) << " parent not found\n";
      request_index_for_path(p, sink);
      return false;
    }
  }
  const iterator child = store.find_child(parent, p.filename().native());
  if (child == store.end()) return false;
  // An existing cloud name is carried over into the record, since a local path cannot tell that
  // the cloud calls the item something else. Without this the tail would see a rename and drop the
  // alias.
  const std::string cloud_name = child->second.remote.is_null() ? std::string() : child->second.remote_cloud_name();
  if (!cloud_name.empty()) {
    trinity_item::remote_item copy = record;
    copy.identity.cloud_name = cloud_name;
    apply_remote_record(child, copy, 0, sink);
  } else {
    apply_remote_record(child, record, 0, sink);
  }
  return false;
}

bool trinity::remove_remote_item(const boost::filesystem::path& p, const std::string& version,
                                 const action_sink& sink) {
  if (suspended()) return true;
  const iterator entry = store.find(p);
  if (entry == store.end()) {
    if (log) *log << "REMOTE " << quoted(path_to_utf8(p)) << " remove path not found\n";
    request_index_for_path(p, sink);
    return false;
  }
  // There is no record to remove, but pending checks on the entry still warrant an index request.
  if (entry->second.remote.is_null()) {
    if (log) *log << "REMOTE " << quoted_path(entry) << " remove already missing\n";
    if (remote_paths_pending(entry->second)) sink(entry, index_request);
    return false;
  }
  if (log) *log << "REMOTE " << quoted_path(entry) << " remove\n";
  remove_remote_entry(entry, version, sink);
  return false;
}

// Walks down the path to the deepest entry the index knows and asks for that one, provided it has
// pending checks. For "a/b/c" with only "a" known, the request goes to "a"; if even "a" is
// unknown, nothing is sent.
void trinity::request_index_for_path(const boost::filesystem::path& p, const action_sink& sink) {
  iterator deepest = store.end();
  for (const auto& element : p) {
    const iterator next = store.find_child(deepest, element.native());
    if (next == store.end()) break;
    deepest = next;
  }
  if (deepest != store.end() && remote_paths_pending(deepest->second)) sink(deepest, index_request);
}

void trinity::request_index_for_url(const std::string& cloud_path, const action_sink& sink) {
  const_iterator deepest = store.end();
  std::size_t pos = 0;
  // Empty components are skipped: "a//b" yields "a", "" and "b". The last component moves pos to
  // size + 1, which ends the loop.
  while (pos <= cloud_path.size()) {
    std::size_t slash = cloud_path.find('/', pos);
    if (slash == std::string::npos) slash = cloud_path.size();
    const std::string component = cloud_path.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    // The alias comes first, because the item may be stored under a different local name. The
    // natural name is only the fallback.
    const_iterator next = alias_child(deepest, component);
    if (next == store.end()) {
      const std::wstring name = natural_local_name(component, false, 0, deepest == store.end());
      if (!name.empty()) next = store.find_child(deepest, name);
    }
    if (next == store.end()) break;
    deepest = next;
  }
  if (deepest != store.end() && remote_paths_pending(deepest->second)) sink(deepest, index_request);
}

// Moves the synced state of an entry and of its children, recursively; local and cloud states are
// not copied. The target's own synced state is forgotten first, and a source without one leaves
// the target untouched.
void trinity::transfer_synced(iterator from, iterator to) {
  trinity_item& f = from->second;
  if (!f.synced) return;
  trinity_item& t = to->second;
  t.forget_synced();
  f.materialise();
  t.synced = std::move(f.synced);
  index_entry(from);
  index_entry(to);
  journal_item(to);
  // The children that carry a synced state follow, under the same names.
  std::vector<tree_path> names;
  // Names are gathered before anything moves, since the recursion inserts entries and takes away
  // the synced states this test looks at.
  for (iterator c = store.first_child(from); c != store.end(); c = store.next_sibling(c))
    if (c->second.synced) names.push_back(c->first);
  for (const tree_path& name : names) {
    const iterator source = store.find_child(from, name);
    if (source == store.end()) continue;
    iterator target = store.find_child(to, name);
    // A missing target child is created empty, just to carry the synced state.
    if (target == store.end()) target = insert_child(to, name, trinity_item()).first;
    transfer_synced(source, target);
  }
}

// Here true means that the transfer ran, and suspension gives false, the reverse of the record
// methods above.
bool trinity::transfer_synced(const boost::filesystem::path& from, const boost::filesystem::path& to) {
  if (suspended()) return false;
  const iterator source = store.find(from);
  if (source == store.end()) return false;
  iterator target = store.find(to);
  if (target == store.end()) target = insert_path(to, trinity_item());
  // Source and target must differ: on a single entry, forgetting the target's state would destroy
  // the one to be moved.
  if (target == store.end() || target == source) return false;
  transfer_synced(source, target);
  // The recursive overload journals targets only, so the emptied source is written here.
  journal_item(source);
  return true;
}

}  // namespace sarvel::core::detail
