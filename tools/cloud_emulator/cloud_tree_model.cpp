/*
 * Keeps an in-memory cloud disk as a tree of nodes and answers for it in JSON pages, change lists
 * and plain lookups. Changes go through touch() or note_deleted(), which raise the shared
 * revision, append to the change log and queue a notice. That notice leaves when the lock is
 * released: change_mutex::unlock() hands it to the thread's open acting_as scope or to the
 * listener. Helpers such as lookup(), walk(), guard() and move_unlocked() work on the bare tree
 * and need mutex_ held by their caller. File bytes are shared between nodes and counted in a
 * separate index, which takes their digests late.
 */
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include "core/util/large_blocks.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <unordered_map>

namespace sarvel::test {

// One file or folder. It knows neither its name nor its path: the name is the key in the parent's
// map, and callers pass the path along. An empty resource_id marks a leaf that walk() has just
// made, which is how put_file() and make_folder() tell a new item from an existing one. The map
// keeps children in name order, and the listings rely on that for stable paging.
struct cloud_tree_model::node {
  bool directory = false;
  std::shared_ptr<const std::string> content;  // held in contents_ while in the tree
  std::string modified;
  std::uint64_t revision = 0;
  std::string resource_id;
  std::string public_url;
  std::string qfs_file_id;
  std::map<std::string, std::string> client_properties;
  bool shared = false;
  bool owned = true;
  bool read_only = false;
  std::optional<std::string> symlink;
  std::uint32_t index_flags = 0;
  std::map<std::string, std::unique_ptr<node>> children;
};

// Each content counted by the nodes that hold it (copies share one), its
// digests taken when first asked for: large uploads stay cheap, and no
// content is hashed twice.
struct cloud_tree_model::content_index {
  // An entry keeps its own reference to the bytes, so the pointer used as key stays valid, and its
  // address cannot be taken by other content, until release() erases the entry.
  struct held {
    std::shared_ptr<const std::string> bytes;
    std::size_t holders = 0;
    std::string sha256, md5;  // empty until taken
  };
  struct digests {
    std::string sha256, md5;
  };
  // Keyed by address, not by text: two uploads of equal bytes are two entries, while a copied node
  // shares the entry of its source.
  std::unordered_map<const std::string*, held> by_bytes;
  // Each held content stands in exactly one of the next two maps: in unhashed from its first
  // hold() until take_digests(), in by_md5 afterwards. release() depends on this to know where to
  // remove it from.
  std::unordered_multimap<std::string, const std::string*> by_md5;     // the hashed ones
  std::unordered_multimap<std::uint64_t, const std::string*> unhashed;  // by size

  // Equal keys can belong to different contents, such as two files of the same size, so the
  // pointer picks the pair to remove. Erasing by key would drop the others too.
  template <class Map, class Key>
  static void erase_one(Map& map, const Key& key, const std::string* bytes) {
    const auto [first, last] = map.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (it->second == bytes) {
        map.erase(it);
        return;
      }
  }

  // The first holder files the content by size, without hashing it; further holders just raise the
  // count. Two nodes sharing one content give holders = 2 and one entry in unhashed.
  void hold(const std::shared_ptr<const std::string>& bytes) {
    held& h = by_bytes[bytes.get()];
    if (h.holders++ == 0) {
      h.bytes = bytes;
      unhashed.emplace(bytes->size(), bytes.get());
    }
  }

  // Undoes one hold(). Content that is not indexed, a null pointer included, is ignored. The last
  // holder takes the content out of the map it stands in, and by_bytes goes last because its entry
  // owns the bytes and the MD5 text that the lines before still read.
  void release(const std::string* bytes) {
    const auto it = by_bytes.find(bytes);
    if (it == by_bytes.end() || --it->second.holders > 0) return;
    if (it->second.md5.empty())
      erase_one(unhashed, static_cast<std::uint64_t>(bytes->size()), bytes);
    else
      erase_one(by_md5, it->second.md5, bytes);
    by_bytes.erase(it);
  }

  // Moves a held entry from unhashed to by_md5 and does nothing the second time, with a filled md5
  // as the mark. It must be given an entry of by_bytes, since it expects to find the content under
  // its size.
  void take_digests(held& h) {
    if (!h.md5.empty()) return;
    h.sha256 = hex_digest(EVP_sha256(), *h.bytes);
    h.md5 = hex_digest(EVP_md5(), *h.bytes);
    erase_one(unhashed, static_cast<std::uint64_t>(h.bytes->size()), h.bytes.get());
    by_md5.emplace(h.md5, h.bytes.get());
  }

  // Also for content no node holds (a change log entry): taken then, not kept.
  digests digests_of(const std::shared_ptr<const std::string>& bytes) {
    const auto it = by_bytes.find(bytes.get());
    if (it == by_bytes.end()) return {hex_digest(EVP_sha256(), *bytes), hex_digest(EVP_md5(), *bytes)};
    take_digests(it->second);
    return {it->second.sha256, it->second.md5};
  }

  // As content_with asks: the MD5 always, the SHA-256 and the size when given.
  std::shared_ptr<const std::string> find(const std::string& sha256, const std::string& md5,
                                          std::optional<std::uint64_t> size) {
    // The candidates are copied out first because take_digests() erases from unhashed, which would
    // invalidate the iterators of a loop running over it. With a size given, just the unhashed
    // contents of that size are hashed; without one, all of them are.
    std::vector<const std::string*> fresh;
    if (size) {
      const auto [first, last] = unhashed.equal_range(*size);
      for (auto it = first; it != last; ++it) fresh.push_back(it->second);
    } else {
      for (const auto& [length, bytes] : unhashed) fresh.push_back(bytes);
    }
    for (const std::string* bytes : fresh) take_digests(by_bytes.at(bytes));
    const auto [first, last] = by_md5.equal_range(md5);
    for (auto it = first; it != last; ++it) {
      const held& h = by_bytes.at(it->second);
      // An empty sha256 or an unset size leaves that check out. The size is compared here as well
      // because by_md5 also holds contents that were hashed earlier for other lookups.
      if ((sha256.empty() || h.sha256 == sha256) && (!size || h.bytes->size() == *size)) return h.bytes;
    }
    return nullptr;
  }
};

namespace {

// Gives UTC in the 25-character form that tree_model_modified() recognises: 19 characters of date
// and time, then "+00:00". With another form here, that function would pass the text through
// unconverted.
std::string tree_model_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_s(&utc, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return text;
}

// "disk:/a/b/", "/a/b" and "a//b" all name a/b.
std::vector<std::string> tree_model_parts(const std::string& path) {
  std::string p = path;
  if (p.compare(0, 5, "disk:") == 0) p.erase(0, 5);
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= p.size()) {
    const auto slash = p.find('/', from);
    const std::string part = p.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return parts;
}

// Gives the one spelling of a path that the model compares and stores: no prefix, no slash at
// either end, "" for the root. Locks, slow paths, listing quirks and the change log use this form.
std::string tree_model_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// exists for the item onto itself, parent_missing for a place below it, else ok.
change_result tree_model_into_itself(const std::string& from, const std::string& to) {
  const std::string source = tree_model_join(tree_model_parts(from)), target = tree_model_join(tree_model_parts(to));
  if (source.empty()) return change_result::ok;
  if (source == target) return change_result::exists;
  if (target.compare(0, source.size() + 1, source + "/") == 0) return change_result::parent_missing;
  return change_result::ok;
}

// parent_missing for a place that holds the item: replacing it would take the item along.
change_result tree_model_onto_holder(const std::string& from, const std::string& to) {
  const std::string source = tree_model_join(tree_model_parts(from)), target = tree_model_join(tree_model_parts(to));
  if (!target.empty() && source.compare(0, target.size() + 1, target + "/") == 0) return change_result::parent_missing;
  return change_result::ok;
}

std::string tree_model_child_path(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Stored times are "YYYY-MM-DDTHH:MM:SS+00:00"; other texts (set by a test) go out as they are.
std::string tree_model_modified(const std::string& text, modified_format format) {
  if (format == modified_format::offset || text.size() != 25 || text[10] != 'T' || text.compare(19, 6, "+00:00") != 0)
    return text;
  if (format == modified_format::zoneless) return text.substr(0, 19);
  std::string spaced = text.substr(0, 19);
  spaced[10] = ' ';
  return spaced;
}

// Share and link fields of snapshot and deltas items.
std::string tree_model_share_json(const cloud_entry_info& e) {
  std::string json;
  if (e.shared)
    json += std::string(",\"share\":{\"is_owned\":") + (e.owned ? "true" : "false") + ",\"rights\":\"" +
            (e.read_only ? "r" : "rw") + "\"}";
  if (e.symlink) json += ",\"korvex_symlink\":" + json_quote(*e.symlink);
  return json;
}

// The item form of snapshot pages and the resources answer's files.
std::string tree_model_item_json(const cloud_entry_info& e, modified_format format, bool with_name = true,
                                 bool with_share = false) {
  std::string json = "{\"path\":" + json_quote("disk:/" + e.path) +
                     (with_name ? ",\"name\":" + json_quote(e.name) : std::string()) + ",\"type\":\"" +
                     (e.directory ? "dir" : "file") + "\",\"resource_id\":" +
                     json_quote(e.resource_id) + ",\"revision\":" + std::to_string(e.revision) +
                     ",\"modified\":" + json_quote(tree_model_modified(e.modified, format));
  if (!e.directory)
    json += ",\"sha256\":" + json_quote(e.sha256) + ",\"md5\":" + json_quote(e.md5) +
            ",\"size\":" + std::to_string(e.size);
  if (!e.public_url.empty()) json += ",\"public_url\":" + json_quote(e.public_url);
  if (with_share) json += tree_model_share_json(e);
  return json + "}";
}

}  // namespace

// The root is set up by hand and not through touch(), so the change log has no entry for it, and
// its fixed non-empty id marks it as an existing item.
cloud_tree_model::cloud_tree_model() : root_(std::make_unique<node>()), contents_(std::make_unique<content_index>()) {
  root_->directory = true;
  root_->modified = tree_model_now();
  root_->revision = revision_;
  root_->resource_id = "0000000000000000000000000000000000000000";
}

// Defined here because node and content_index are complete types in this place; destroying the
// unique_ptr members needs that.
cloud_tree_model::~cloud_tree_model() = default;

// Changes a node's content together with the counts in contents_; null clears it. Code that
// assigned n.content directly would leave the old bytes indexed, and content_with() would go on
// finding them. clone_subtree() does assign directly, and hold_subtree() makes up for it.
void cloud_tree_model::set_content(node& n, std::shared_ptr<const std::string> bytes) {
  if (n.content) contents_->release(n.content.get());
  n.content = std::move(bytes);
  if (n.content) contents_->hold(n.content);
}

// Counts the contents of a subtree that was built without set_content(). Run it once per cloned
// subtree; a second run would leave counts that no release brings back to zero.
void cloud_tree_model::hold_subtree(const node& n) {
  if (n.content) contents_->hold(n.content);
  for (const auto& [name, child] : n.children) hold_subtree(*child);
}

// Run once for a subtree that leaves the tree for good, before its nodes are destroyed. The nodes
// keep their content pointers and ids, so note_deleted() can still read them afterwards. A moved
// subtree is not released, since its nodes stay in use.
void cloud_tree_model::release_subtree(const node& n) {
  if (n.content) contents_->release(n.content.get());
  for (const auto& [name, child] : n.children) release_subtree(*child);
}

// Copies a node's fields and adds the name and path the node does not know. With `hashes` false
// the size is still given but the digests stay empty. Being const does not stop it from filling
// the digest index, since contents_ is a pointer: the first call for a large file pays for its
// hashing.
cloud_entry_info cloud_tree_model::info_of(const node& n, const std::string& name, const std::string& path,
                                           bool hashes) const {
  cloud_entry_info e;
  e.name = name;
  e.path = path;
  e.directory = n.directory;
  if (!n.directory && n.content) e.size = n.content->size();
  if (!n.directory && n.content && hashes) {
    auto digests = contents_->digests_of(n.content);
    e.sha256 = std::move(digests.sha256);
    e.md5 = std::move(digests.md5);
    e.size = n.content->size();
  }
  e.modified = n.modified;
  e.revision = n.revision;
  e.resource_id = n.resource_id;
  e.public_url = n.public_url;
  e.qfs_file_id = n.qfs_file_id;
  e.client_properties = n.client_properties;
  e.shared = n.shared;
  e.owned = n.owned;
  e.read_only = n.read_only;
  e.symlink = n.symlink;
  e.index_flags = n.index_flags;
  return e;
}

// Records one change: a new revision, the present time, a log entry and a queued notice. Set the
// node's other fields first, because the log keeps a copy of them as they are now, along with a
// reference to the content, so that a later upload does not alter what this entry tells. Callers
// that want another modification time must set it afterwards, both in the node and in
// changes_.back().
void cloud_tree_model::touch(node& n, const std::string& path, const char* change_type) {
  n.revision = ++revision_;
  n.modified = tree_model_now();
  // The id is given at the first touch and kept from then on, so a moved item keeps it. A copy
  // starts without one and gets its own.
  if (n.qfs_file_id.empty()) n.qfs_file_id = std::to_string(next_file_id_++);
  const auto slash = path.rfind('/');
  // Hashes are taken when a page shows the change: large uploads stay cheap.
  changes_.push_back({n.revision, path, change_type,
                      info_of(n, slash == std::string::npos ? path : path.substr(slash + 1), path, false), n.content});
  pending_.items.push_back({std::string(change_type) == "new" ? "new" : "changed", path, n.qfs_file_id, n.directory});
}

// Logs one entry for the item at `path` and none for what lay below it; a reader has to take the
// whole subtree as gone. The node must still be alive, since its id and kind go into the notice.
void cloud_tree_model::note_deleted(const node& n, const std::string& path) {
  changes_.push_back({++revision_, path, "deleted", {}, nullptr});
  pending_.items.push_back({"deleted", path, n.qfs_file_id, n.directory});
}

namespace {
// The scopes open on this thread, innermost first.
thread_local cloud_tree_model::acting_as* acting_scope = nullptr;
}  // namespace

// Runs at the end of each lock_guard over mutex_. The queued changes and the listener are taken
// while the lock is still held, and delivered after it is released, so the listener can call the
// model without meeting a lock held by this thread.
void cloud_tree_model::change_mutex::unlock() {
  change_notice told;
  change_listener listener;
  acting_as* scope = nullptr;
  const bool changed = !owner_.pending_.items.empty() || !owner_.pending_.finished_operations.empty();
  if (changed) {
    std::swap(told, owner_.pending_);
    // Scopes of other models may be open on the same thread; they are passed over until one for
    // this model turns up. When one is found the changes collect there and the listener hears of
    // them when the scope ends.
    for (scope = acting_scope; scope && &scope->model_ != &owner_; scope = scope->previous_) {
    }
    if (!scope) listener = owner_.listener_;
  }
  mutex_.unlock();
  if (scope) {
    auto& into = scope->notice_;
    into.items.insert(into.items.end(), told.items.begin(), told.items.end());
    into.finished_operations.insert(into.finished_operations.end(), told.finished_operations.begin(),
                                    told.finished_operations.end());
  } else if (listener) {
    listener(told);
  }
}

// Gathers the changes this thread makes to the model into one notice under one committer. A scope
// opened inside another for the same model does nothing: it is not linked, and its committer is
// dropped in favour of the outer one. So end_change() can open its own whether or not its caller
// has one.
cloud_tree_model::acting_as::acting_as(cloud_tree_model& model, std::string committer) : model_(model) {
  const acting_as* open = acting_scope;
  while (open && &open->model_ != &model) open = open->previous_;
  outer_ = open == nullptr;
  notice_.committer = std::move(committer);
  if (!outer_) return;
  previous_ = acting_scope;
  acting_scope = this;
}

cloud_tree_model::acting_as::~acting_as() {
  if (!outer_) return;
  // Unlinked before the listener runs, so changes the listener makes on this thread do not collect
  // in a notice that is already going out. This restores the chain correctly when scopes end in
  // the reverse order of their opening, as local variables do.
  acting_scope = previous_;
  if (notice_.items.empty() && notice_.finished_operations.empty()) return;
  change_listener listener;
  {
    std::lock_guard<change_mutex> lock(model_.mutex_);
    listener = model_.listener_;
  }
  if (listener) listener(notice_);
}

void cloud_tree_model::set_change_listener(change_listener listener) {
  std::lock_guard<change_mutex> lock(mutex_);
  listener_ = std::move(listener);
}

// Follows the path, and with `make` creates the folders on the way, logging each before the next.
// A file in the middle of the path becomes a folder and loses its content. A last part that is new
// or a file comes back unchanged and unlogged, for the caller to fill and touch; an existing
// folder comes back as it is.
cloud_tree_model::node* cloud_tree_model::walk(const std::string& path, bool make) {
  const auto parts = tree_model_parts(path);
  node* at = root_.get();
  std::vector<std::string> done;
  for (const auto& part : parts) {
    done.push_back(part);
    // The index operator puts an empty slot in the map when the name is new. It is filled further
    // down, or erased again when nothing may be made, since other code dereferences the children
    // without testing them.
    auto& child = at->children[part];
    if (!child || !child->directory) {
      if (!make) {
        if (!child) at->children.erase(part);
        return nullptr;
      }
      const bool existed = child != nullptr;
      if (!child) child = std::make_unique<node>();
      // The address decides, not the text: in "a/b/a" the first part equals the last one but is a
      // folder on the way, and stopping there would return the wrong node.
      if (part == parts.back() && &part == &parts.back()) return child.get();  // the leaf: the caller sets it
      child->directory = true;
      set_content(*child, nullptr);
      if (!existed) {
        char id[48];
        std::snprintf(id, sizeof id, "%040llu", static_cast<unsigned long long>(next_resource_++));
        child->resource_id = id;
      }
      touch(*child, tree_model_join(done), existed ? "update" : "new");
    }
    at = child.get();
  }
  return at;
}

// Finds a node without changing the tree; an empty path gives the root. The pointer is good just
// while mutex_ stays held. Methods that change the node cast the const away, which is sound
// because the nodes themselves are not const objects.
const cloud_tree_model::node* cloud_tree_model::lookup(const std::string& path) const {
  const node* at = root_.get();
  for (const auto& part : tree_model_parts(path)) {
    if (!at->directory) return nullptr;
    const auto it = at->children.find(part);
    if (it == at->children.end()) return nullptr;
    at = it->second.get();
  }
  return at;
}

namespace {

// A file's content is kept for as long as the tree holds it, in every test's
// and benchmark's process beside the client: on the heap, so that thousands of
// files do not fill the blocks the client's transfers reuse.
std::shared_ptr<const std::string> kept_content(const std::string& bytes) {
  const core::detail::heap_blocks_scope on_the_heap;
  return std::make_shared<const std::string>(bytes);
}

}  // namespace

// Makes or replaces a file, with its missing parent folders. A folder in its place turns into the
// file: its children are released and dropped, and the log shows one update of the path. It does
// not ask guard(), so locks and read-only shares do not stop it; may_change() is there for callers
// that need the answer.
void cloud_tree_model::put_file(const std::string& path, std::string bytes) {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto parts = tree_model_parts(path);
  if (parts.empty()) return;  // the root stays a folder
  node* n = walk(path, true);
  const bool existed = !n->resource_id.empty();
  if (!existed) {
    char id[48];
    std::snprintf(id, sizeof id, "%040llu", static_cast<unsigned long long>(next_resource_++));
    n->resource_id = id;
  }
  n->directory = false;
  for (const auto& [name, child] : n->children) release_subtree(*child);
  n->children.clear();
  set_content(*n, kept_content(bytes));
  // Last, since the log entry copies the size and content the node has at this point. The id
  // decides between "new" and "update", so `existed` had to be read before an id was given.
  touch(*n, tree_model_join(parts), existed ? "update" : "new");
}

// Makes the folder and its missing parents. An existing folder is left alone without a log entry,
// while a file at the path becomes an empty folder under its old id. create_folder() is the
// stricter form, which demands the parent and asks guard().
void cloud_tree_model::make_folder(const std::string& path) {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto parts = tree_model_parts(path);
  if (parts.empty()) return;
  node* n = walk(path, true);
  if (n->directory) return;
  const bool existed = !n->resource_id.empty();
  if (!existed) {
    char id[48];
    std::snprintf(id, sizeof id, "%040llu", static_cast<unsigned long long>(next_resource_++));
    n->resource_id = id;
  }
  n->directory = true;
  set_content(*n, nullptr);
  touch(*n, tree_model_join(parts), existed ? "update" : "new");
}

bool cloud_tree_model::remove(const std::string& path) {
  std::lock_guard<change_mutex> lock(mutex_);
  return remove_locked(path);
}

// Needs mutex_ held, so that trash() can measure and remove under one lock. It walks to the parent
// itself, because the erase needs the parent's map. False means nothing was removed: the root, a
// missing item or a missing folder on the way.
bool cloud_tree_model::remove_locked(const std::string& path) {
  const auto parts = tree_model_parts(path);
  if (parts.empty()) return false;
  node* parent = root_.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto it = parent->children.find(parts[i]);
    if (it == parent->children.end() || !it->second->directory) return false;
    parent = it->second.get();
  }
  const auto it = parent->children.find(parts.back());
  if (it == parent->children.end()) return false;
  // The node is moved out of the map before its slot is erased, so it lives to the end of the
  // method and can still be released and logged.
  const std::unique_ptr<node> gone = std::move(it->second);
  parent->children.erase(it);
  release_subtree(*gone);
  note_deleted(*gone, tree_model_join(parts));
  return true;
}

// An empty url withdraws the link. Publishing is a change with its own revision but not an edit of
// the file, so the modification time that touch() replaced is put back in the node and in the log
// entry; otherwise the snapshots and the deltas would show different times.
void cloud_tree_model::publish(const std::string& path, const std::string& url) {
  std::lock_guard<change_mutex> lock(mutex_);
  node* n = const_cast<node*>(lookup(path));
  if (!n) return;
  n->public_url = url;
  const auto parts = tree_model_parts(path);
  const std::string modified = n->modified;
  touch(*n, tree_model_join(parts), "update");
  // touch() has just appended its notice item under the same lock, so the last one belongs to this
  // path and can be given the more exact type.
  pending_.items.back().type = url.empty() ? "unpublished" : "published";
  n->modified = modified;
  changes_.back().info.modified = modified;
}

void cloud_tree_model::set_modified(const std::string& path, const std::string& modified) {
  std::lock_guard<change_mutex> lock(mutex_);
  node* n = const_cast<node*>(lookup(path));
  if (!n) return;
  // Before the assignment below, since touch() sets the present time and would overwrite the
  // wanted one. The text is stored unchecked, and one that is not in the usual form goes out
  // unchanged.
  touch(*n, tree_model_join(tree_model_parts(path)), "update");
  n->modified = modified;
  changes_.back().info.modified = modified;
}

// Puts `name` into the folder as it is, without splitting or cleaning it. A name with a slash in
// it or an empty one can thus be listed, though no path leads to it through lookup(). An entry
// already under that name is released and replaced.
void cloud_tree_model::add_entry_named(const std::string& folder, const std::string& name, bool directory) {
  std::lock_guard<change_mutex> lock(mutex_);
  node* parent = walk(folder, true);
  auto child = std::make_unique<node>();
  child->directory = directory;
  if (!directory) set_content(*child, std::make_shared<const std::string>("odd"));
  child->resource_id = "odd" + std::to_string(next_resource_++);
  touch(*child, tree_model_child_path(tree_model_join(tree_model_parts(folder)), name), "new");
  auto& place = parent->children[name];
  if (place) release_subtree(*place);
  place = std::move(child);
}

void cloud_tree_model::require_token(const std::string& token) {
  std::lock_guard<change_mutex> lock(mutex_);
  token_ = token;
}

// With neither a token nor an account set, all requests pass, even without the header. Otherwise
// the header must equal "OAuth " and one of the known tokens exactly.
bool cloud_tree_model::authorized(const std::string& authorization) const {
  std::lock_guard<change_mutex> lock(mutex_);
  if (!token_ && accounts_.empty()) return true;
  if (token_ && authorization == "OAuth " + *token_) return true;
  for (const auto& a : accounts_)
    if (authorization == "OAuth " + a.token) return true;
  return false;
}

void cloud_tree_model::add_account(cloud_account account) {
  std::lock_guard<change_mutex> lock(mutex_);
  accounts_.push_back(std::move(account));
}

// The token given to require_token() belongs to no account, so a request can be authorized and
// still get nothing here.
std::optional<cloud_account> cloud_tree_model::account_for(const std::string& authorization) const {
  std::lock_guard<change_mutex> lock(mutex_);
  for (const auto& a : accounts_)
    if (authorization == "OAuth " + a.token) return a;
  return std::nullopt;
}

std::optional<cloud_account> cloud_tree_model::account_by_login(const std::string& login) const {
  std::lock_guard<change_mutex> lock(mutex_);
  for (const auto& a : accounts_)
    if (a.login == login) return a;
  return std::nullopt;
}

void cloud_tree_model::set_client_config(const std::string& key, const std::string& json_value) {
  std::lock_guard<change_mutex> lock(mutex_);
  client_config_[key] = json_value;
}

std::map<std::string, std::string> cloud_tree_model::client_config() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return client_config_;
}

// Starts an operation that exists in name alone: no change hangs on it, its change_from stays
// empty, and guard() therefore holds nothing for it. finish_operation() ends it. Its number comes
// from the counter that start_change() and add_operation() use too.
std::string cloud_tree_model::start_operation(const std::string& type, const std::string& path,
                                              const std::string& from) {
  std::lock_guard<change_mutex> lock(mutex_);
  cloud_operation op{"op-" + std::to_string(next_operation_++), type, "in-progress", path, from};
  operations_.push_back(op);
  return op.id;
}

// Sets the status without touching the tree; end_change() is the one that also carries out the
// change. Setting the status an operation already has sends no second notice, nor does a return to
// "in-progress".
void cloud_tree_model::finish_operation(const std::string& id, const std::string& status) {
  std::lock_guard<change_mutex> lock(mutex_);
  for (auto& op : operations_)
    if (op.id == id && op.status != status) {
      op.status = status;
      if (status != "in-progress") pending_.finished_operations.push_back(id);
    }
}

void cloud_tree_model::drop_operation(const std::string& id) {
  std::lock_guard<change_mutex> lock(mutex_);
  operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                   [&id](const cloud_operation& op) { return op.id == id; }),
                    operations_.end());
}

std::vector<cloud_operation> cloud_tree_model::operations() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return operations_;
}

void cloud_tree_model::set_snapshot_page_size(std::size_t size) {
  std::lock_guard<change_mutex> lock(mutex_);
  // With a page size of 0 the next key would repeat the same offset, and a client following the
  // keys would not get to the end.
  snapshot_page_size_ = size == 0 ? 1 : size;
}

std::size_t cloud_tree_model::snapshot_page_size() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return snapshot_page_size_;
}

void cloud_tree_model::require_captcha(const std::string& key, const std::string& answer) {
  std::lock_guard<change_mutex> lock(mutex_);
  captcha_ = std::make_pair(key, answer);
}

std::optional<std::pair<std::string, std::string>> cloud_tree_model::captcha() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return captcha_;
}

void cloud_tree_model::script_captcha_challenges(const std::string& login, unsigned challenges,
                                                 const std::string& answer) {
  std::lock_guard<change_mutex> lock(mutex_);
  captcha_script_ = captcha_script{login, challenges, answer, std::string()};
}

// Returns the key of a new challenge, or nothing when the login may go on. With 2 challenges
// scripted, the first call gives "challenge-1" and the second "challenge-2" whatever was answered;
// a third call with "challenge-2" and the right answer passes and ends the script. A wrong answer
// there brings "challenge-3", and the older key no longer counts. A script of 0 still asks once,
// because no key has been given yet.
std::optional<std::string> cloud_tree_model::captcha_challenge(const std::string& login, const std::string& key,
                                                               const std::string& answer) {
  std::lock_guard<change_mutex> lock(mutex_);
  if (!captcha_script_ || captcha_script_->login != login) return std::nullopt;
  if (captcha_script_->remaining == 0 && !captcha_script_->last_key.empty() && key == captcha_script_->last_key &&
      answer == captcha_script_->answer) {
    captcha_script_.reset();
    return std::nullopt;
  }
  if (captcha_script_->remaining > 0) --captcha_script_->remaining;
  captcha_script_->last_key = "challenge-" + std::to_string(++captcha_challenges_);
  return captcha_script_->last_key;
}

unsigned cloud_tree_model::captcha_challenges_given() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return captcha_challenges_;
}



void cloud_tree_model::script_listing(const std::string& folder, listing_quirk quirk) {
  std::lock_guard<change_mutex> lock(mutex_);
  quirks_[tree_model_join(tree_model_parts(folder))] = quirk;
}

void cloud_tree_model::clear_listing_quirks() {
  std::lock_guard<change_mutex> lock(mutex_);
  quirks_.clear();
}

// Records an operation known by its href, "/operations/" and a number, which remove_operation()
// later takes to delete it.
std::string cloud_tree_model::add_operation(const std::string& method, const std::string& path,
                                            const std::string& destination) {
  std::lock_guard<change_mutex> lock(mutex_);
  cloud_operation operation;
  operation.href = "/operations/" + std::to_string(next_operation_++);
  operation.method = method;
  operation.path = path;
  operation.destination = destination;
  operations_.push_back(operation);
  return operation.href;
}

bool cloud_tree_model::remove_operation(const std::string& href) {
  std::lock_guard<change_mutex> lock(mutex_);
  for (auto it = operations_.begin(); it != operations_.end(); ++it) {
    if (it->href != href) continue;
    operations_.erase(it);
    return true;
  }
  return false;
}

void cloud_tree_model::set_operations_service(bool present) {
  std::lock_guard<change_mutex> lock(mutex_);
  operations_service_ = present;
}

bool cloud_tree_model::operations_service() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return operations_service_;
}

void cloud_tree_model::script_operations(operations_quirk quirk) {
  std::lock_guard<change_mutex> lock(mutex_);
  operations_quirk_ = quirk;
}

operations_quirk cloud_tree_model::operations_answer_quirk() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return operations_quirk_;
}

// Gives the item with its digests, which are taken under the lock if they are not known yet. An
// item that is shared itself keeps its own flags; otherwise the shared folder nearest the root
// supplies them, since the walk starts there and stops looking after the first.
std::optional<cloud_entry_info> cloud_tree_model::find(const std::string& path) const {
  std::lock_guard<change_mutex> lock(mutex_);
  const node* n = lookup(path);
  if (!n) return std::nullopt;
  const auto parts = tree_model_parts(path);
  cloud_entry_info e = info_of(*n, parts.empty() ? "" : parts.back(), tree_model_join(parts));
  // Share flags hold for everything below a shared folder.
  const node* at = root_.get();
  for (const auto& part : parts) {
    if (at->shared && !e.shared) {
      e.shared = true;
      e.owned = at->owned;
      e.read_only = at->read_only;
    }
    // The iterator needs no test: lookup() has found the same path under the same lock.
    at = at->children.find(part)->second.get();
  }
  return e;
}

std::shared_ptr<const std::string> cloud_tree_model::content(const std::string& path) const {
  std::lock_guard<change_mutex> lock(mutex_);
  const node* n = lookup(path);
  return n && !n->directory ? n->content : nullptr;
}

// Tells whether a change at the path is allowed, without making one; mutex_ must be held. Locks
// are judged before read-only shares, so a path with both answers locked. The path need not exist,
// which lets it be asked for the target of a move or an upload.
change_result cloud_tree_model::guard(const std::string& path) const {
  const auto parts = tree_model_parts(path);
  const std::string here = tree_model_join(parts);
  // A running MOVE or DELETE holds its source and destination and what lies below them.
  for (const auto& op : operations_) {
    // A running COPY from start_change() has a change_from and holds its paths too. An upload and
    // an operation from start_operation() have none, so they are passed over.
    if (op.status != "in-progress" || op.change_from.empty()) continue;
    for (const std::string* held : {&op.change_from, &op.change_to})
      if (!held->empty() && (here == *held || here.compare(0, held->size() + 1, *held + "/") == 0))
        return change_result::locked;
  }
  for (const auto& l : locks_)
    // A lock on the path, above it, or below it (a folder moves with its locked items).
    if (l.empty() || here.empty() || here == l || here.compare(0, l.size() + 1, l + "/") == 0 ||
        l.compare(0, here.size() + 1, here + "/") == 0)
      return change_result::locked;
  const node* at = root_.get();
  // Goes down as far as the path exists, and a read-only folder on the way or at the end refuses
  // the change. For a new item the deepest existing folder decides.
  for (const auto& part : parts) {
    if (at->read_only) return change_result::read_only;
    if (!at->directory) break;
    const auto it = at->children.find(part);
    if (it == at->children.end()) break;
    at = it->second.get();
  }
  return at->read_only ? change_result::read_only : change_result::ok;
}

change_result cloud_tree_model::may_change(const std::string& path) const {
  std::lock_guard<change_mutex> lock(mutex_);
  return guard(path);
}

// Refuses where make_folder() would create: the parent must be there and the name free. These
// answers come before guard(), so an existing folder under a lock answers exists.
change_result cloud_tree_model::create_folder(const std::string& path) {
  std::lock_guard<change_mutex> lock(mutex_);
  auto parts = tree_model_parts(path);
  if (parts.empty()) return change_result::exists;
  const std::string name = parts.back();
  parts.pop_back();
  node* parent = const_cast<node*>(lookup(tree_model_join(parts)));
  if (!parent || !parent->directory) return change_result::parent_missing;
  if (parent->children.count(name)) return change_result::exists;
  if (const auto g = guard(path); g != change_result::ok) return g;
  auto child = std::make_unique<node>();
  child->directory = true;
  char id[48];
  std::snprintf(id, sizeof id, "%040llu", static_cast<unsigned long long>(next_resource_++));
  child->resource_id = id;
  parts.push_back(name);
  touch(*child, tree_model_join(parts), "new");
  parent->children[name] = std::move(child);
  return change_result::ok;
}

// Gives each item of the subtree its own revision, time and log entry, the folder before its
// contents, so a reader applying the changes in order has the parent when a child arrives.
void cloud_tree_model::log_subtree_new(node& n, const std::string& path) {
  touch(n, path, "new");
  for (auto& [name, child] : n.children) log_subtree_new(*child, tree_model_child_path(path, name));
}

change_result cloud_tree_model::move(const std::string& from, const std::string& to, bool overwrite) {
  std::lock_guard<change_mutex> lock(mutex_);
  return move_unlocked(from, to, overwrite);
}

// Makes all its checks before the first change, so a refused move leaves the tree as it was. The
// log gets one "deleted" for the source and a "new" for each moved item: a folder with two files
// raises the revision by 4. The nodes are moved and not rebuilt, so ids, properties and content
// counts stay as they are.
change_result cloud_tree_model::move_unlocked(const std::string& from, const std::string& to, bool overwrite) {
  const auto from_parts = tree_model_parts(from);
  auto to_parts = tree_model_parts(to);
  if (from_parts.empty() || !lookup(from)) return change_result::missing;
  if (to_parts.empty()) return change_result::exists;
  const std::string source = tree_model_join(from_parts), target = tree_model_join(to_parts);
  if (source == target) return change_result::exists;
  const bool occupied = lookup(to) != nullptr;
  if (occupied && !overwrite) return change_result::exists;
  if (const auto holder = tree_model_onto_holder(source, target); holder != change_result::ok) return holder;
  // A folder cannot go below itself: its new parent would vanish with it.
  if (target.compare(0, source.size() + 1, source + "/") == 0) return change_result::parent_missing;
  const std::string name = to_parts.back();
  to_parts.pop_back();
  node* to_parent = const_cast<node*>(lookup(tree_model_join(to_parts)));
  if (!to_parent || !to_parent->directory) return change_result::parent_missing;
  if (const auto g = guard(source); g != change_result::ok) return g;
  if (const auto g = guard(target); g != change_result::ok) return g;
  if (occupied) {
    // Replaced as RFC 4918 has it for "Overwrite: T": the old item is deleted first.
    const std::unique_ptr<node> replaced = std::move(to_parent->children[name]);
    to_parent->children.erase(name);
    release_subtree(*replaced);
    note_deleted(*replaced, target);
  }
  auto from_without_leaf = from_parts;
  from_without_leaf.pop_back();
  // Looked up after the replacement, and still there: the checks above made sure that the replaced
  // item did not hold the source. They also keep to_parent out of the moving subtree, so its
  // pointer stays good.
  node* from_parent = const_cast<node*>(lookup(tree_model_join(from_without_leaf)));
  auto moving = std::move(from_parent->children[from_parts.back()]);
  from_parent->children.erase(from_parts.back());
  note_deleted(*moving, source);
  node& moved = *moving;
  to_parent->children[name] = std::move(moving);
  log_subtree_new(moved, target);
  return occupied ? change_result::replaced : change_result::ok;
}

namespace {

std::size_t tree_model_count(const cloud_tree_model::node& n);

}  // namespace

void cloud_tree_model::script_slow_change(const std::string& path) {
  std::lock_guard<change_mutex> lock(mutex_);
  slow_paths_.push_back(tree_model_join(tree_model_parts(path)));
}

// The count includes the item itself: a folder with three files counts 4, so a threshold of 4
// makes its move slow and 5 does not. 0 switches the rule off.
void cloud_tree_model::script_slow_changes_from(std::size_t items) {
  std::lock_guard<change_mutex> lock(mutex_);
  slow_from_items_ = items;
}

void cloud_tree_model::clear_slow_changes() {
  std::lock_guard<change_mutex> lock(mutex_);
  slow_paths_.clear();
  slow_from_items_ = 0;
}

// A path scripted by name matches exactly; items below it are not slow because of it. The subtree
// is counted just when a threshold is set. Needs mutex_ held.
bool cloud_tree_model::slow_change_wanted(const std::string& path) const {
  const std::string here = tree_model_join(tree_model_parts(path));
  for (const auto& p : slow_paths_)
    if (p == here) return true;
  if (slow_from_items_ == 0) return false;
  const node* n = lookup(path);
  return n && tree_model_count(*n) >= slow_from_items_;
}

// Records a MOVE, COPY or DELETE as running and leaves the tree alone until end_change(). The same
// paths are kept in three forms: plain for the change itself, "disk:/" for the REST answers and
// "/disk/" for the WebDAV ones. A COPY of a to b with number 7 is "op-7" and "/operations/7", with
// path "disk:/b", from "disk:/a", dav_path "/disk/a" and destination "/disk/b".
std::string cloud_tree_model::start_change(const std::string& method, const std::string& from, const std::string& to) {
  const std::string n = std::to_string(next_operation_++);
  cloud_operation op;
  op.id = "op-" + n;
  op.type = method == "MOVE" ? "move" : method == "COPY" ? "copy" : "delete";
  op.status = "in-progress";
  op.change_from = tree_model_join(tree_model_parts(from));
  op.change_to = to.empty() ? std::string() : tree_model_join(tree_model_parts(to));
  op.path = "disk:/" + (to.empty() ? op.change_from : op.change_to);
  if (!to.empty()) op.from = "disk:/" + op.change_from;
  op.href = "/operations/" + n;
  op.method = method;
  op.dav_path = "/disk/" + op.change_from;
  if (!to.empty()) op.destination = "/disk/" + op.change_to;
  operations_.push_back(op);
  last_started_ = op.id;
  return op.id;
}

// Moves at once, or starts an operation and answers started when the source is scripted as slow.
// The refusals for a slow move are given here because end_change() later moves with overwrite set,
// and could not tell an unwanted replacement from an allowed one.
change_result cloud_tree_model::slow_move(const std::string& from, const std::string& to, bool overwrite) {
  std::lock_guard<change_mutex> lock(mutex_);
  if (!lookup(from)) return change_result::missing;
  // Refused before a slow change starts too: a folder never goes into itself or below itself.
  if (const auto inside = tree_model_into_itself(from, to); inside != change_result::ok) return inside;
  if (!slow_change_wanted(from)) return move_unlocked(from, to, overwrite);
  if (lookup(to) && !overwrite) return change_result::exists;
  if (const auto holder = tree_model_onto_holder(from, to); holder != change_result::ok) return holder;
  // Asked before start_change(), because the new operation itself makes guard() answer locked for
  // both paths.
  if (const auto g = guard(from); g != change_result::ok) return g;
  if (const auto g = guard(to); g != change_result::ok) return g;
  start_change("MOVE", from, to);
  return change_result::started;
}

// The inner block gives the lock back before trash() takes it. trash() looks the path up again, so
// it does not depend on the answer found here.
change_result cloud_tree_model::slow_trash(const std::string& path) {
  {
    std::lock_guard<change_mutex> lock(mutex_);
    if (tree_model_parts(path).empty() || !lookup(path)) return change_result::missing;
    if (slow_change_wanted(path)) {
      if (const auto g = guard(path); g != change_result::ok) return g;
      start_change("DELETE", path, std::string());
      return change_result::started;
    }
  }
  return trash(path);
}

// Goes by the scripted paths alone; the item threshold plays no part. The operation keeps the
// bytes until end_change() stores them, and its empty change_from means that guard() does not hold
// the path meanwhile.
change_result cloud_tree_model::slow_upload(const std::string& id, const std::string& path, std::string content) {
  {
    std::lock_guard<change_mutex> lock(mutex_);
    const std::string here = tree_model_join(tree_model_parts(path));
    if (std::find(slow_paths_.begin(), slow_paths_.end(), here) != slow_paths_.end()) {
      // The same link accepted again: one operation under its id.
      operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                       [&id](const cloud_operation& op) { return op.id == id; }),
                        operations_.end());
      cloud_operation op;
      op.id = id;
      op.type = "upload";
      op.status = "in-progress";
      op.change_to = here;
      op.path = "disk:/" + here;
      op.upload = std::make_shared<const std::string>(std::move(content));
      operations_.push_back(op);
      last_started_ = op.id;
      return change_result::started;
    }
  }
  put_file(path, std::move(content));
  return change_result::ok;
}

std::string cloud_tree_model::last_started_operation() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return last_started_;
}

// Ends a running operation and, on success, carries out its change now. An unknown or already
// ended id answers missing, so a second call does not apply the change twice. A failed operation
// leaves the tree alone and answers ok; a successful one answers with the outcome of the upload,
// copy, move or deletion.
change_result cloud_tree_model::end_change(const std::string& id, bool success) {
  // The change and the operation's end reach the push service as one.
  acting_as batch(*this, "");
  std::string method, from, to;
  std::shared_ptr<const std::string> upload;
  {
    std::lock_guard<change_mutex> lock(mutex_);
    auto found = std::find_if(operations_.begin(), operations_.end(),
                              [&id](const cloud_operation& op) { return op.id == id; });
    if (found == operations_.end() || found->status != "in-progress") return change_result::missing;
    // Set before the change runs: while the operation is in progress, guard() would answer locked
    // for the very paths that move(), copy() or trash() are about to change.
    found->status = success ? "success" : "failed";
    pending_.finished_operations.push_back(id);
    if (!success) return change_result::ok;
    // Copied out because those methods take the lock themselves, and once it is released the
    // vector of operations may change and leave `found` invalid.
    method = found->method;
    from = found->change_from;
    to = found->change_to;
    upload = found->upload;
  }
  if (upload) {
    put_file(to, *upload);
    return change_result::ok;
  }
  if (method == "COPY") return copy(from, to, true);
  return method == "MOVE" ? move(from, to, true) : trash(from);
}

// Removes the item and adds its size to the trash; the item itself is not kept. Unlike remove(),
// it asks guard() first.
change_result cloud_tree_model::trash(const std::string& path) {
  // One lock: a reader never sees the subtree gone and the trash not yet grown.
  std::lock_guard<change_mutex> lock(mutex_);
  const node* n = tree_model_parts(path).empty() ? nullptr : lookup(path);
  if (!n) return change_result::missing;
  if (const auto g = guard(path); g != change_result::ok) return g;
  // Summed before remove_locked(), which destroys the nodes. Each file counts in full, even when
  // several share one content.
  std::uint64_t size = 0;
  std::vector<const node*> stack{n};
  while (!stack.empty()) {
    const node* at = stack.back();
    stack.pop_back();
    if (!at->directory && at->content) size += at->content->size();
    for (const auto& c : at->children) stack.push_back(c.second.get());
  }
  if (!remove_locked(path)) return change_result::missing;
  trash_size_ += size;
  return change_result::ok;
}

// Builds a detached copy that shares the file contents but does not count them, so hold_subtree()
// must follow. Properties and symlink texts come along; the public link, share flags and index
// flags do not. Revision, time and qfs_file_id are left for touch() to give.
std::unique_ptr<cloud_tree_model::node> cloud_tree_model::clone_subtree(const node& n) {
  auto copy = std::make_unique<node>();
  copy->directory = n.directory;
  copy->content = n.content;
  copy->client_properties = n.client_properties;
  copy->symlink = n.symlink;
  char id[48];
  std::snprintf(id, sizeof id, "%040llu", static_cast<unsigned long long>(next_resource_++));
  copy->resource_id = id;
  for (const auto& [name, child] : n.children) copy->children[name] = clone_subtree(*child);
  return copy;
}

// Checks like move_unlocked(), but asks guard() for the target alone: reading does not change the
// source, so a locked or read-only item can be copied.
change_result cloud_tree_model::copy_unlocked(const std::string& from, const std::string& to, bool overwrite) {
  const auto from_parts = tree_model_parts(from);
  auto to_parts = tree_model_parts(to);
  const node* source = from_parts.empty() ? nullptr : lookup(from);
  if (!source) return change_result::missing;
  if (to_parts.empty()) return change_result::exists;
  const std::string source_path = tree_model_join(from_parts), target = tree_model_join(to_parts);
  if (source_path == target) return change_result::exists;
  const bool occupied = lookup(to) != nullptr;
  if (occupied && !overwrite) return change_result::exists;
  if (const auto holder = tree_model_onto_holder(source_path, target); holder != change_result::ok) return holder;
  if (target.compare(0, source_path.size() + 1, source_path + "/") == 0) return change_result::parent_missing;
  const std::string name = to_parts.back();
  to_parts.pop_back();
  node* to_parent = const_cast<node*>(lookup(tree_model_join(to_parts)));
  if (!to_parent || !to_parent->directory) return change_result::parent_missing;
  if (const auto g = guard(target); g != change_result::ok) return g;
  if (occupied) {
    const std::unique_ptr<node> replaced = std::move(to_parent->children[name]);
    to_parent->children.erase(name);
    release_subtree(*replaced);
    note_deleted(*replaced, target);
  }
  // The source pointer is still good after the replacement, because a target that holds the source
  // was refused above. The copy is counted before it is attached, so later releases find their
  // entries.
  auto made = clone_subtree(*source);
  hold_subtree(*made);
  node& copied = *made;
  to_parent->children[name] = std::move(made);
  log_subtree_new(copied, target);
  return occupied ? change_result::replaced : change_result::ok;
}

change_result cloud_tree_model::copy(const std::string& from, const std::string& to, bool overwrite) {
  std::lock_guard<change_mutex> lock(mutex_);
  return copy_unlocked(from, to, overwrite);
}

change_result cloud_tree_model::slow_copy(const std::string& from, const std::string& to, bool overwrite) {
  std::lock_guard<change_mutex> lock(mutex_);
  if (!lookup(from)) return change_result::missing;
  // Refused before a slow change starts too: a folder never goes into itself or below itself.
  if (const auto inside = tree_model_into_itself(from, to); inside != change_result::ok) return inside;
  if (!slow_change_wanted(from)) return copy_unlocked(from, to, overwrite);
  if (lookup(to) && !overwrite) return change_result::exists;
  if (const auto holder = tree_model_onto_holder(from, to); holder != change_result::ok) return holder;
  if (const auto g = guard(to); g != change_result::ok) return g;
  start_change("COPY", from, to);
  return change_result::started;
}

void cloud_tree_model::empty_trash() {
  std::lock_guard<change_mutex> lock(mutex_);
  trash_size_ = 0;
  // Emptying the trash changes no item of the tree, so it sends a notice without a path and leaves
  // the revision and the change log as they are.
  pending_.items.push_back({"clean", "", "", false});
}

std::uint64_t cloud_tree_model::trash_size() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return trash_size_;
}

// An empty value removes the property. As in publish(), the change gets a revision but the item
// keeps its modification time.
bool cloud_tree_model::set_client_property(const std::string& path, const std::string& name,
                                           const std::string& value) {
  std::lock_guard<change_mutex> lock(mutex_);
  node* n = const_cast<node*>(lookup(path));
  if (!n) return false;
  if (value.empty())
    n->client_properties.erase(name);
  else
    n->client_properties[name] = value;
  const std::string modified = n->modified;
  touch(*n, tree_model_join(tree_model_parts(path)), "update");
  n->modified = modified;
  changes_.back().info.modified = modified;
  return true;
}

// Marks the folder alone. find() and guard() derive the state of what lies below by walking down
// the path, while snapshot and delta items show the share fields on the folder itself.
void cloud_tree_model::share(const std::string& path, bool owned, bool read_only) {
  std::lock_guard<change_mutex> lock(mutex_);
  node* n = const_cast<node*>(lookup(path));
  if (!n || !n->directory) return;
  n->shared = true;
  n->owned = owned;
  n->read_only = read_only;
  touch(*n, tree_model_join(tree_model_parts(path)), "update");
}

void cloud_tree_model::lock(const std::string& path) {
  std::lock_guard<change_mutex> guard_lock(mutex_);
  locks_.push_back(tree_model_join(tree_model_parts(path)));
}

// Removes all entries equal to the path, so one unlock() ends several lock() calls for it. Locks
// above or below it stay.
void cloud_tree_model::unlock(const std::string& path) {
  std::lock_guard<change_mutex> guard_lock(mutex_);
  locks_.erase(std::remove(locks_.begin(), locks_.end(), tree_model_join(tree_model_parts(path))), locks_.end());
}

void cloud_tree_model::set_symlink(const std::string& path, const std::string& text) {
  std::lock_guard<change_mutex> lock(mutex_);
  node* n = const_cast<node*>(lookup(path));
  if (!n) return;
  n->symlink = text;
  touch(*n, tree_model_join(tree_model_parts(path)), "update");
}

void cloud_tree_model::set_system_folder(const std::string& kind, const std::string& name) {
  std::lock_guard<change_mutex> lock(mutex_);
  system_folders_[kind] = name;
}

std::string cloud_tree_model::system_folder(const std::string& kind) const {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto it = system_folders_.find(kind);
  return it == system_folders_.end() ? std::string() : it->second;
}

void cloud_tree_model::set_system_folder_value(const std::string& kind, std::optional<std::string> text) {
  std::lock_guard<change_mutex> lock(mutex_);
  system_folder_values_[kind] = std::move(text);
}

// An entry set by set_system_folder_value() wins, even one that holds nothing, which makes the
// answer nullopt. Without an entry the value is built from the folder's name, and an unknown kind
// gives "disk:/".
std::optional<std::string> cloud_tree_model::system_folder_value(const std::string& kind) const {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto set = system_folder_values_.find(kind);
  if (set != system_folder_values_.end()) return set->second;
  const auto it = system_folders_.find(kind);
  return "disk:/" + (it == system_folders_.end() ? std::string() : it->second);
}

// Moves the folder and changes the name under one lock, so a reader does not see one without the
// other. A refused move, for example onto an existing item, keeps the old name. When the folder is
// not in the tree, just the name changes.
change_result cloud_tree_model::rename_system_folder(const std::string& kind, const std::string& name) {
  std::lock_guard<change_mutex> lock(mutex_);
  const std::string old = system_folders_[kind];
  change_result result = change_result::ok;
  if (!old.empty() && lookup(old)) result = move_unlocked(old, name, false);
  if (result == change_result::ok) {
    system_folders_[kind] = name;
    // A scripted value left in place would hide the new name from system_folder_value().
    system_folder_values_.erase(kind);
  }
  return result;
}

void cloud_tree_model::set_total_space(std::optional<std::uint64_t> total) {
  std::lock_guard<change_mutex> lock(mutex_);
  total_space_override_ = total;
}

std::optional<std::uint64_t> cloud_tree_model::total_space_override() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return total_space_override_;
}

std::vector<std::string> cloud_tree_model::children(const std::string& path) const {
  std::lock_guard<change_mutex> lock(mutex_);
  std::vector<std::string> names;
  const node* n = lookup(path);
  if (n && n->directory)
    for (const auto& c : n->children) names.push_back(c.first);
  return names;
}

// Counts each file in full, also when copies share one content, and leaves the trash out.
std::uint64_t cloud_tree_model::used_space() const {
  std::lock_guard<change_mutex> lock(mutex_);
  std::uint64_t used = 0;
  std::vector<const node*> stack{root_.get()};
  while (!stack.empty()) {
    const node* at = stack.back();
    stack.pop_back();
    if (!at->directory && at->content) used += at->content->size();
    for (const auto& c : at->children) stack.push_back(c.second.get());
  }
  return used;
}

std::uint64_t cloud_tree_model::revision() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return revision_;
}

cloud_tree_model::response cloud_tree_model::resources(const std::string& path, std::int64_t limit,
                                                       std::int64_t offset, const item_fields& file_fields) const {
  // Puts the caller's fields inside a finished item by cutting its closing brace and adding it
  // again, so their text has to begin with a comma. The callback runs while mutex_ is held.
  const auto with_fields = [&](std::string json, const cloud_entry_info& e) {
    if (!file_fields || e.directory) return json;
    json.pop_back();
    return json + file_fields(e) + "}";
  };
  std::lock_guard<change_mutex> lock(mutex_);
  const node* n = lookup(path);
  if (!n)
    return {404, "{\"error\":\"DiskNotFoundError\",\"description\":\"Resource not found.\",\"message\":\"\"}"};
  const auto parts = tree_model_parts(path);
  const std::string here = tree_model_join(parts);
  const cloud_entry_info self = info_of(*n, parts.empty() ? "disk" : parts.back(), here);
  if (!n->directory) return {200, with_fields(tree_model_item_json(self, modified_format_), self)};

  if (limit < 0) limit = 20;  // limit=0 lists nothing
  if (offset < 0) offset = 0;
  const auto quirk = quirks_.find(here);
  std::string items;
  std::int64_t index = 0;
  for (const auto& [name, child] : n->children) {
    // With offset 2 and limit 3 the first two children are skipped, the next three bring the index
    // to 3, 4 and 5, and the sixth exceeds 5 and ends the loop. Digests are taken for the listed
    // children and not for the skipped ones.
    if (index++ < offset) continue;
    if (index > offset + limit) break;
    const cloud_entry_info e = info_of(*child, name, tree_model_child_path(here, name));
    const bool nameless =
        quirk != quirks_.end() && quirk->second == listing_quirk::item_without_name && items.empty();
    items += (items.empty() ? "" : ",") + with_fields(tree_model_item_json(e, modified_format_, !nameless), e);
  }
  std::int64_t total = static_cast<std::int64_t>(n->children.size());
  // The total is one more than the end of the page asked for, so a client that pages until it
  // reaches the total finds more announced each time.
  if (quirk != quirks_.end() && quirk->second == listing_quirk::endless_total) total = offset + limit + 1;
  std::string embedded = "{";
  if (!(quirk != quirks_.end() && quirk->second == listing_quirk::no_items)) embedded += "\"items\":[" + items + "],";
  embedded += "\"limit\":" + std::to_string(limit) + ",\"offset\":" + std::to_string(offset) +
              ",\"total\":" + std::to_string(total) + "}";
  return {200, "{\"type\":\"dir\",\"name\":" + json_quote(self.name) + ",\"path\":" + json_quote("disk:/" + here) +
                   ",\"modified\":" + json_quote(tree_model_modified(self.modified, modified_format_)) +
                   ",\"_embedded\":" + embedded + "}"};
}

// Writes the whole tree as REST items, folders before their contents and children in name order,
// with the scripted divergences applied.
std::vector<std::string> cloud_tree_model::snapshot_items() const {
  std::vector<std::pair<const node*, std::string>> order;  // pre-order, root first
  std::vector<std::pair<const node*, std::string>> stack{{root_.get(), ""}};
  while (!stack.empty()) {
    const auto [n, path] = stack.back();
    stack.pop_back();
    order.emplace_back(n, path);
    // Pushed in reverse because the stack hands back the last one first; that way children come
    // out in name order.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      stack.emplace_back(it->second.get(), tree_model_child_path(path, it->first));
  }
  std::vector<std::string> items;
  items.reserve(order.size());
  std::vector<std::string> left_out;  // subtrees the REST view does not hold
  for (const auto& [n, path] : order) {
    // A folder stands before its contents in this order, so a missing one is already in the list
    // when its children come up, and they are left out with it.
    if (std::any_of(left_out.begin(), left_out.end(),
                    [&path = path](const std::string& gone) { return path.rfind(gone + "/", 0) == 0; }))
      continue;
    const auto slash = path.rfind('/');
    const cloud_entry_info info = info_of(*n, slash == std::string::npos ? path : path.substr(slash + 1), path);
    const auto diverged = rest_divergences_.find(path);
    if (diverged != rest_divergences_.end() && diverged->second.missing) {
      left_out.push_back(path);
      continue;
    }
    rest_view_items(info, items);
  }
  return items;
}

namespace {

// "<letter><run or revision>.<offset>"; false for anything else.
bool tree_model_read_key(const std::string& key, char letter, std::uint64_t& first, std::uint64_t& second) {
  const auto dot = key.find('.');
  const std::string digits = "0123456789";
  if (key.size() < 4 || key.size() > 40 || key[0] != letter || dot == std::string::npos || dot < 2 ||
      dot + 1 == key.size() || key.find_first_not_of(digits, 1) != dot ||
      key.find_first_not_of(digits, dot + 1) != std::string::npos)
    return false;
  first = std::stoull(key.substr(1, dot - 1));
  second = std::stoull(key.substr(dot + 1));
  return true;
}

const char tree_model_unknown_key[] =
    "{\"error\":\"FieldValidationError\",\"description\":\"unknown iteration_key\",\"message\":\"\"}";

}  // namespace

// An empty key starts a run: the items are written once and frozen, and later pages read from that
// copy, so changes in between neither shift nor repeat items. With 5 items and pages of 2, run 1
// hands out "k1.2" and "k1.4", and its third page ends the run. The revision is the one from the
// start of the run plus the scripted lead.
cloud_tree_model::response cloud_tree_model::snapshot_run_page(const std::string& iteration_key) {
  std::lock_guard<change_mutex> lock(mutex_);
  std::uint64_t run = 0;
  std::uint64_t offset = 0;
  if (iteration_key.empty()) {
    run = next_run_++;
    runs_[run] = frozen_snapshot{revision_ + rest_revision_lead_, snapshot_items()};
    // A few runs stay answerable; older keys become unknown.
    while (runs_.size() > 2) runs_.erase(runs_.begin());
  } else if (!tree_model_read_key(iteration_key, 'k', run, offset)) {
    return {400, tree_model_unknown_key};
  }
  const auto found = runs_.find(run);
  // An offset equal to the number of items is accepted and gives an empty page; one beyond it is
  // an unknown key.
  if (found == runs_.end() || offset > found->second.items.size()) return {400, tree_model_unknown_key};
  const auto& items = found->second.items;
  const std::size_t end = std::min<std::size_t>(items.size(), offset + snapshot_page_size_);
  std::string body = "{\"revision\":" + std::to_string(found->second.revision) + ",\"items\":[";
  for (std::size_t i = offset; i < end; ++i) {
    if (i != offset) body += ',';
    body += items[i];
  }
  body += "]";
  // On the last page the key is left out unless one is scripted: the text null is written as a
  // JSON null, and other texts as a quoted string.
  if (end < items.size())
    body += ",\"iteration_key\":\"k" + std::to_string(run) + "." + std::to_string(end) + "\"";
  else if (last_snapshot_key_)
    body += ",\"iteration_key\":" + (*last_snapshot_key_ == "null" ? std::string("null") : json_quote(*last_snapshot_key_));
  return {200, body + "}"};
}

void cloud_tree_model::set_modified_format(modified_format format) {
  std::lock_guard<change_mutex> lock(mutex_);
  modified_format_ = format;
}

void cloud_tree_model::set_last_snapshot_key(std::optional<std::string> key) {
  std::lock_guard<change_mutex> lock(mutex_);
  last_snapshot_key_ = std::move(key);
}

// Tells whether the changes after `base` are all kept, and where the kept ones begin. With a
// window of 2 and logged revisions 5, 6, 7 and 8, first_kept is 2 and the last dropped change is
// 6: base 6 can be served, base 5 cannot, as it would miss 6. A window of 0 means no limit.
bool cloud_tree_model::history_covers(std::uint64_t base, std::size_t& first_kept) const {
  first_kept = 0;
  if (base < oldest_known_revision_) return false;
  if (change_window_ != 0 && changes_.size() > change_window_) {
    first_kept = changes_.size() - change_window_;
    if (base < changes_[first_kept - 1].revision) return false;
  }
  return true;
}

void cloud_tree_model::set_change_window(std::size_t changes) {
  std::lock_guard<change_mutex> lock(mutex_);
  change_window_ = changes;
}

void cloud_tree_model::set_deltas_page_size(std::size_t size) {
  std::lock_guard<change_mutex> lock(mutex_);
  deltas_page_size_ = size == 0 ? 1 : size;
}

// Pages through the changes after a base. The key carries the revision of the first page as
// target, so later changes stay out until the next round. With base 10, changes 11 to 15 and pages
// of 2, the keys are "d15.2" and "d15.4", and the third page has none. The base must be the same
// on each page, since the skipped changes are counted from it.
cloud_tree_model::response cloud_tree_model::deltas(std::uint64_t base_revision,
                                                    const std::string& iteration_key) const {
  std::lock_guard<change_mutex> lock(mutex_);
  // Changes older than the kept history are gone: a base before them cannot be served.
  std::size_t first_kept = 0;
  if (!history_covers(base_revision, first_kept))
    return {410, "{\"error\":\"GoneError\",\"description\":\"base_revision is too old\",\"message\":\"\"}"};
  std::uint64_t target = revision_;
  std::uint64_t skip = 0;
  if (!iteration_key.empty() && !tree_model_read_key(iteration_key, 'd', target, skip))
    return {400, tree_model_unknown_key};
  std::string items;
  std::uint64_t index = 0, written = 0;
  bool more = false;
  for (std::size_t i = first_kept; i < changes_.size(); ++i) {
    const auto& c = changes_[i];
    if (c.revision <= base_revision || c.revision > target) continue;
    if (index++ < skip) continue;
    if (written == deltas_page_size_) {
      more = true;
      break;
    }
    ++written;
    items += (items.empty() ? "" : ",") + delta_item_json(c);
  }
  std::string body = "{\"items\":[" + items + "],\"revision\":" + std::to_string(target);
  if (more) body += ",\"iteration_key\":\"d" + std::to_string(target) + "." + std::to_string(skip + written) + "\"";
  return {200, body + "}"};
}

// Pages by offset through the tree as it is at each call, unlike the frozen runs of
// snapshot_run_page(), and without the scripted REST divergences. An offset past the end gives an
// empty list with the total still told.
std::string cloud_tree_model::snapshot_page(std::size_t offset, std::size_t limit) const {
  std::lock_guard<change_mutex> lock(mutex_);
  std::vector<std::pair<const node*, std::string>> order;  // pre-order, root first

  std::vector<std::pair<const node*, std::string>> stack{{root_.get(), ""}};
  while (!stack.empty()) {
    const auto [n, path] = stack.back();
    stack.pop_back();
    order.emplace_back(n, path);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      stack.emplace_back(it->second.get(), tree_model_child_path(path, it->first));
  }
  std::string items;
  for (std::size_t i = offset; i < order.size() && i < offset + limit; ++i) {
    const auto& [n, path] = order[i];
    const auto slash = path.rfind('/');
    items += (items.empty() ? "" : ",") +
             tree_model_item_json(info_of(*n, slash == std::string::npos ? path : path.substr(slash + 1), path),
                                  modified_format_, true, true);
  }
  return "{\"items\":[" + items + "],\"revision\":" + std::to_string(revision_) +
         ",\"total\":" + std::to_string(order.size()) + "}";
}

// Gives all logged changes after the base in one answer. It does not consult history_covers(), so
// the change window and trimmed history bring no refusal here.
std::string cloud_tree_model::deltas_page(std::uint64_t base_revision) const {
  std::lock_guard<change_mutex> lock(mutex_);
  std::string items;
  for (const auto& c : changes_) {
    if (c.revision <= base_revision) continue;
    items += (items.empty() ? "" : ",") + delta_item_json(c);
  }
  return "{\"items\":[" + items + "],\"revision\":" + std::to_string(revision_) + "}";
}

void cloud_tree_model::set_revision(std::uint64_t value) {
  std::lock_guard<change_mutex> lock(mutex_);
  revision_ = value;
  root_->revision = value;
  // The history counts as starting at this value: after set_revision(100), deltas() from 100 is
  // served and from 99 answers 410.
  oldest_known_revision_ = value;
}

bool cloud_tree_model::set_index_flags(const std::string& path, std::uint32_t bits) {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto parts = tree_model_parts(path);
  node* n = parts.empty() ? nullptr : const_cast<node*>(lookup(path));
  if (!n) return false;
  n->index_flags = bits;
  const std::string modified = n->modified;
  touch(*n, tree_model_join(parts), "update");
  n->modified = modified;
  changes_.back().info.modified = modified;
  return true;
}

void cloud_tree_model::trim_changes(std::uint64_t revision) {
  std::lock_guard<change_mutex> lock(mutex_);
  changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                [revision](const change& c) { return c.revision <= revision; }),
                 changes_.end());
  // The inner minimum keeps the present revision answerable: at revision 10, trimming to 50 sets
  // 10, and a client that is up to date still gets an empty page. The maximum keeps an earlier,
  // later-reaching trim in force.
  oldest_known_revision_ = std::max(oldest_known_revision_, std::min(revision, revision_));
}

// Lists the items in the order of the snapshots, but starts from the root's children, so the root
// itself is not in it. Digests are taken for all the files.
std::vector<cloud_entry_info> cloud_tree_model::all_entries() const {
  std::lock_guard<change_mutex> lock(mutex_);
  std::vector<cloud_entry_info> out;
  std::vector<std::pair<const node*, std::string>> stack;
  for (auto it = root_->children.rbegin(); it != root_->children.rend(); ++it)
    stack.emplace_back(it->second.get(), it->first);
  while (!stack.empty()) {
    const auto [n, path] = stack.back();
    stack.pop_back();
    const auto slash = path.rfind('/');
    out.push_back(info_of(*n, slash == std::string::npos ? path : path.substr(slash + 1), path));
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      stack.emplace_back(it->second.get(), tree_model_child_path(path, it->first));
  }
  return out;
}

// Gives each changed path once, sorted, deleted ones included. An empty list means that nothing
// changed; nullopt means that it cannot be told, because the base is older than the kept history
// or newer than the present revision.
std::optional<std::vector<std::string>> cloud_tree_model::changed_since(std::uint64_t base) const {
  std::lock_guard<change_mutex> lock(mutex_);
  std::size_t first_kept = 0;
  if (!history_covers(base, first_kept) || base > revision_) return std::nullopt;
  std::set<std::string> paths;
  for (std::size_t i = first_kept; i < changes_.size(); ++i)
    if (changes_[i].revision > base) paths.insert(changes_[i].path);
  return std::vector<std::string>(paths.begin(), paths.end());
}

void cloud_tree_model::script_index(index_quirk quirk) {
  std::lock_guard<change_mutex> lock(mutex_);
  index_quirk_ = quirk;
}

index_quirk cloud_tree_model::index_answer_quirk() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return index_quirk_;
}

// Tells the item as it was when the change was logged, not as it is now. The digests that touch()
// left out are taken here from the content the entry refers to, which may have left the tree
// since. A deleted item has just its path, revision and change type.
std::string cloud_tree_model::delta_item_json(const change& c) const {
  std::string item = "{\"path\":" + json_quote("disk:/" + c.path) + ",\"revision\":" + std::to_string(c.revision) +
                     ",\"change_type\":\"" + c.type + "\"";
  if (c.type != "deleted") {
    cloud_entry_info e = c.info;
    if (!e.directory && c.content) {
      auto digests = contents_->digests_of(c.content);
      e.sha256 = std::move(digests.sha256);
      e.md5 = std::move(digests.md5);
    }
    item += std::string(",\"type\":\"") + (e.directory ? "dir" : "file") + "\",\"resource_id\":" +
            json_quote(e.resource_id) + ",\"resource\":{\"modified\":" +
            json_quote(tree_model_modified(e.modified, modified_format_));
    if (!e.directory)
      item += ",\"sha256\":" + json_quote(e.sha256) + ",\"md5\":" + json_quote(e.md5) +
              ",\"size\":" + std::to_string(e.size);
    if (!e.public_url.empty()) item += ",\"public_url\":" + json_quote(e.public_url);
    item += "}" + tree_model_share_json(e);
  }
  return item + "}";
}


// Looks in the tree's contents first and in the restored ones after that. An empty sha256 counts
// as not given. A restored content found by its SHA-256 must still match the MD5 and, when given,
// the size.
std::shared_ptr<const std::string> cloud_tree_model::content_with(const std::string& sha256, const std::string& md5,
                                                                  std::optional<std::uint64_t> size) const {
  std::lock_guard<change_mutex> lock(mutex_);
  if (auto held = contents_->find(sha256, md5, size)) return held;
  const auto matches = [&](const std::pair<const std::string, restored_content>& kept) {
    return kept.second.md5 == md5 && (!size || kept.second.bytes->size() == *size);
  };
  // The restored store is kept by SHA-256: only a lookup without one goes through it all.
  if (!sha256.empty()) {
    const auto kept = restored_.find(sha256);
    return kept != restored_.end() && matches(*kept) ? kept->second.bytes : nullptr;
  }
  for (const auto& kept : restored_)
    if (matches(kept)) return kept.second.bytes;
  return nullptr;
}

// Hashes before taking the lock, so a large content does not hold up other threads, and before the
// bytes are moved away.
void cloud_tree_model::keep_restored(std::string bytes) {
  const std::string sha256 = hex_digest(EVP_sha256(), bytes);
  const std::string md5 = hex_digest(EVP_md5(), bytes);
  std::lock_guard<change_mutex> lock(mutex_);
  restored_[sha256] = restored_content{md5, std::make_shared<const std::string>(std::move(bytes))};
}

std::shared_ptr<const std::string> cloud_tree_model::restored(const std::string& sha256) const {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto it = restored_.find(sha256);
  return it == restored_.end() ? nullptr : it->second.bytes;
}

void cloud_tree_model::add_restore_report(restore_report report) {
  std::lock_guard<change_mutex> lock(mutex_);
  restore_reports_.push_back(std::move(report));
}

std::vector<cloud_tree_model::restore_report> cloud_tree_model::restore_reports() const {
  std::lock_guard<change_mutex> lock(mutex_);
  return restore_reports_;
}

std::shared_ptr<const std::string> cloud_tree_model::partial_upload(const std::string& key) const {
  std::lock_guard<change_mutex> lock(mutex_);
  const auto it = partial_uploads_.find(key);
  return it == partial_uploads_.end() ? nullptr : it->second;
}

// Replaces what is stored under the key, so a caller continuing an upload passes the earlier bytes
// along with the new. A reader that already has the old bytes keeps them through its shared
// pointer.
void cloud_tree_model::set_partial_upload(const std::string& key, std::string bytes) {
  std::lock_guard<change_mutex> lock(mutex_);
  partial_uploads_[key] = std::make_shared<const std::string>(std::move(bytes));
}

void cloud_tree_model::drop_partial_upload(const std::string& key) {
  std::lock_guard<change_mutex> lock(mutex_);
  partial_uploads_.erase(key);
}

namespace {

// Counts the item itself and all that lies below it, so a file or an empty folder gives 1.
std::size_t tree_model_count(const cloud_tree_model::node& n) {
  std::size_t count = 1;
  for (const auto& c : n.children) count += tree_model_count(*c.second);
  return count;
}

}  // namespace

// ---- the REST view apart from the WebDAV view ----

void cloud_tree_model::diverge_rest_view(const std::string& path, rest_divergence divergence) {
  std::lock_guard<change_mutex> lock(mutex_);
  // The path is used as given and looked up by the joined form, so it has to be written like
  // "a/b", without prefix or outer slashes; "" names the root. A second call for a path replaces
  // the first.
  rest_divergences_[path] = std::move(divergence);
}

void cloud_tree_model::set_rest_revision_lead(std::uint64_t lead) {
  std::lock_guard<change_mutex> lock(mutex_);
  rest_revision_lead_ = lead;
}

void cloud_tree_model::clear_rest_divergence() {
  std::lock_guard<change_mutex> lock(mutex_);
  rest_divergences_.clear();
  rest_revision_lead_ = 0;
}

// Appends the REST form of one item. A divergence changes a copy of the entry, so the tree and the
// WebDAV side keep the real values.
void cloud_tree_model::rest_view_items(const cloud_entry_info& info, std::vector<std::string>& items) const {
  const auto found = rest_divergences_.find(info.path);
  if (found == rest_divergences_.end()) {
    items.push_back(tree_model_item_json(info, modified_format_, true, true));
    return;
  }
  const rest_divergence& d = found->second;
  cloud_entry_info told = info;
  if (d.size) told.size = *d.size;
  if (d.sha256) told.sha256 = *d.sha256;
  if (d.directory) told.directory = *d.directory;
  // A folder told as a file has no MD5 of its own, so one of the usual 32 digits is filled in.
  if (!told.directory && told.md5.empty()) told.md5 = std::string(32, '0');
  items.push_back(tree_model_item_json(told, modified_format_, true, true));
  // These children exist in the REST view alone. They come right after their folder, so the order
  // stays parent first, and take its revision and time. The made-up id contains the path, which
  // keeps ids of different extras apart.
  for (const std::string& name : d.extra_children) {
    cloud_entry_info extra;
    extra.name = name;
    extra.path = info.path.empty() ? name : info.path + "/" + name;
    extra.sha256 = std::string(64, '0');
    extra.md5 = std::string(32, '0');
    extra.resource_id = "extra:" + extra.path;
    extra.revision = info.revision;
    extra.modified = info.modified;
    std::string json = tree_model_item_json(extra, modified_format_, true, true);
    if (d.extra_type != "file") {
      const std::string typed = "\"type\":\"file\"";
      // Relies on the spelling that tree_model_item_json() writes for a file. If that changed,
      // find() would give npos and replace() would throw.
      json.replace(json.find(typed), typed.size(), "\"type\":" + json_quote(d.extra_type));
    }
    items.push_back(json);
  }
}

}  // namespace sarvel::test
