/*
 * Checks the sync decisions of trinity on random trees instead of hand-written ones. A generator
 * makes a case from a seed: a synced tree plus a disk and a cloud tree edited away from it. A
 * runner loads the three into a trinity, lets it reduce, carries out the reported actions on
 * simulated sides, and repeats until a pass reports nothing. broken_invariant then demands that
 * both sides agree and that no file version was lost without cause. A failing case is shrunk by
 * running smaller ones with the same seed, and can be written as a text row. Every file version
 * has an id of its own, and digests, keys, sizes and times are derived from it, so content can be
 * followed by id alone.
 */
#include "core/trinity/tests/property/reduce_property.hpp"

#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace sarvel::core::detail::reduce_property {

namespace {

// A small generator of its own: the same numbers on every compiler and library.
struct rng {
  // Must not be zero: the shifts and xors would then give zero for ever. The addend in the
  // constructor keeps seed 0 away from that.
  std::uint64_t state;
  explicit rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  // Each draw moves the sequence on, so a draw added or taken out anywhere changes what the
  // existing seeds produce.
  std::uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
  }
  std::uint32_t below(std::uint32_t n) { return n ? next() % n : 0; }
  // below(100) gives 0 to 99, so chance(30) holds for the 30 values 0 to 29 and chance(0) for
  // none.
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

// All names differ after folding, so one folder can take 14 of them before free_name has to
// number. Four levels of the two long names already exceed 260 characters.
const wchar_t* const name_pool[] = {
    L"a", L"b", L"c", L"d", L"e", L"Report.txt", L"notes (2).txt", L"x y", L"\u00e9t\u00e9", L"\u03a9mega",
    L"\u0434\u0430\u043d\u043d\u044b\u0435", L"stra\u00dfe",
    L"a_long_folder_name_that_makes_the_path_pass_the_old_limit_of_windows_0123456789",
    L"another_long_name_of_sixty_and_more_characters_to_reach_deep_paths_abcdefghij",
};

// Folds one character at a time, so the length stays the same and "ß" does not become "ss".
std::wstring fold(const std::wstring& s) {
  std::wstring f(s);
  for (wchar_t& ch : f) ch = fold_upper_to_lower(ch);
  return f;
}

// Paths are relative with no leading separator. The root is the empty string, and so is the parent
// of a top-level name.
std::wstring parent_of(const std::wstring& p) {
  const std::size_t cut = p.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : p.substr(0, cut);
}

std::wstring name_of(const std::wstring& p) {
  const std::size_t cut = p.rfind(L'\\');
  return cut == std::wstring::npos ? p : p.substr(cut + 1);
}

std::wstring join(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

// The separator after the prefix is what counts: "ab" starts with "a" but is not below it. The
// size test comes first so that p[top.size()] is a real character. Nothing is below an empty top.
bool is_below(const std::wstring& p, const std::wstring& top) {
  return p.size() > top.size() && p.compare(0, top.size(), top) == 0 && p[top.size()] == L'\\';
}

bool at_or_below(const std::wstring& p, const std::wstring& top) { return p == top || is_below(p, top); }

// Returns copies of the paths, so callers can erase from the view while they walk the result.
std::vector<std::wstring> subtree_of(const tree_view& v, const std::wstring& top) {
  std::vector<std::wstring> out;
  for (const auto& e : v)
    if (at_or_below(e.first, top)) out.push_back(e.first);
  return out;
}

void erase_subtree(tree_view& v, const std::wstring& top) {
  for (const std::wstring& p : subtree_of(v, top)) v.erase(p);
}

void move_subtree(tree_view& v, const std::wstring& from, const std::wstring& to) {
  std::vector<std::pair<std::wstring, tree_node>> moved;
  for (const std::wstring& p : subtree_of(v, from)) {
    // Moving "a" to "c" turns "a\b" into "c" plus "\b". The nodes keep their ids: a move is the
    // same version at another path.
    moved.emplace_back(to + p.substr(from.size()), v[p]);
    v.erase(p);
  }
  for (const auto& m : moved) v[m.first] = m.second;
}

// Names in the folder in any of the views, folded: a new name takes none of
// them, so case variants of one name come only from a case change.
std::set<std::wstring> names_in(const tree_case& c, const std::wstring& folder) {
  std::set<std::wstring> names;
  for (const tree_view* v : {&c.synced, &c.local, &c.cloud})
    for (const auto& e : *v)
      if (parent_of(e.first) == folder) names.insert(fold(name_of(e.first)));
  return names;
}

// Starts at a random place in the pool and walks round it once, so the choice varies but the
// search ends. When all pool names are taken it goes on with n0, n1 and so on, which must reach a
// free one as the taken set is finite.
std::wstring free_name(const tree_case& c, const std::wstring& folder, rng& r) {
  const std::set<std::wstring> taken = names_in(c, folder);
  const std::size_t count = sizeof(name_pool) / sizeof(name_pool[0]);
  const std::size_t start = r.below(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring name = name_pool[(start + i) % count];
    if (!taken.count(fold(name))) return name;
  }
  for (std::uint32_t n = 0;; ++n) {
    const std::wstring name = L"n" + std::to_wstring(n);
    if (!taken.count(fold(name))) return name;
  }
}

// The name with the case of its first letter turned, empty when it has none.
std::wstring case_changed(const std::wstring& name) {
  // Characters without case, such as digits, are passed over. The fold test accepts a turned
  // letter only if names_in would still see the same name. "Report.txt" gives "report.txt" and
  // "notes (2).txt" gives "Notes (2).txt".
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::wstring one(1, name[i]);
    const std::wstring lower = to_lower(one), upper = to_upper(one);
    const std::wstring turned = one == lower ? upper : lower;
    if (turned != one && fold(turned) == fold(one)) {
      std::wstring out(name);
      out[i] = turned[0];
      return out;
    }
  }
  return std::wstring();
}

// The root is put in as the empty path, so the list has at least one element and can go straight
// to pick.
std::vector<std::wstring> folders_of(const tree_view& v) {
  std::vector<std::wstring> out{std::wstring()};
  for (const auto& e : v)
    if (e.second.dir) out.push_back(e.first);
  return out;
}

// The list must not be empty, as below(0) gives 0 and from[0] would be read. The result refers
// into the list, so a caller that passes a temporary must copy it or use it within the same
// expression.
template <class T>
const T& pick(const std::vector<T>& from, rng& r) {
  return from[r.below(static_cast<std::uint32_t>(from.size()))];
}

struct generator {
  rng r;
  tree_case c;
  // Each new version takes a fresh id, so two equal ids mean the same version. The counter is not
  // part of the case: ids used by an edit that is rolled back stay used, which leaves gaps but no
  // duplicates.
  std::uint32_t next_id = 1;
  int depth_limit = 5;

  explicit generator(std::uint32_t seed) : r(seed) {}

  int depth(const std::wstring& p) const { return p.empty() ? 0 : 1 + int(std::count(p.begin(), p.end(), L'\\')); }

  void add_node(tree_view& v, const std::wstring& folder, bool dir) {
    // Only the folder's own depth is measured. A moved subtree can therefore end up deeper than
    // the limit, since its target is checked but not its contents.
    if (depth(folder) >= depth_limit) return;
    v[join(folder, free_name(c, folder, r))] = tree_node{dir, next_id++};
  }

  // One edit of one side of the case.
  void edit(tree_view& v, int kind, const std::wstring& target) {
    // The target was picked from one side, and the other may have lost it already; then this edit
    // does nothing.
    if (!v.count(target)) return;
    // A copy, because the cases below erase or move the entry and still need its kind.
    const tree_node node = v[target];
    const std::wstring folder = parent_of(target);
    switch (kind) {
      case 0:  // the content changes
        // A folder has no content of its own to change, so a new file in it stands for the change.
        if (!node.dir) v[target].id = next_id++;
        else add_node(v, target, false);
        break;
      case 1: erase_subtree(v, target); break;
      case 2: {  // moved into another folder
        // Left out are the folder it is in already, the target itself with all below it, since a
        // folder cannot move into itself, and folders at the depth limit.
        std::vector<std::wstring> into;
        for (const std::wstring& f : folders_of(v))
          if (f != folder && !at_or_below(f, target) && depth(f) < depth_limit) into.push_back(f);
        if (into.empty()) break;
        const std::wstring to = pick(into, r);
        std::wstring name = name_of(target);
        // The name counts as taken if any of the three views has it in that folder, not just the
        // view being edited.
        if (names_in(c, to).count(fold(name))) name = free_name(c, to, r);
        move_subtree(v, target, join(to, name));
        break;
      }
      case 3: move_subtree(v, target, join(folder, free_name(c, folder, r))); break;
      case 4: {
        const std::wstring turned = case_changed(name_of(target));
        if (!turned.empty()) move_subtree(v, target, join(folder, turned));
        break;
      }
      case 5:  // a file becomes a folder of its name, or a folder a file
        erase_subtree(v, target);
        // The new id marks another item, not a new state of the old one. A file turned folder gets
        // a file inside half of the time.
        v[target] = tree_node{!node.dir, next_id++};
        if (!node.dir && r.chance(50)) add_node(v, target, false);
        break;
      case 6: add_node(v, node.dir ? target : folder, r.chance(30)); break;
      case 7: {  // a chain of renames that reuses the freed names: c -> d, b -> c, a -> b
        std::vector<std::wstring> chain;
        for (const auto& e : v)
          if (parent_of(e.first) == folder) chain.push_back(e.first);
        if (chain.size() < 2) break;
        // The last name is freed first. Going down from there, each move lands on a name vacated
        // just before; going up would merge one subtree into the next.
        move_subtree(v, chain.back(), join(folder, free_name(c, folder, r)));
        for (std::size_t i = chain.size() - 1; i > 0; --i) move_subtree(v, chain[i - 1], chain[i]);
        break;
      }
    }
  }

  // Two present names of one folder that differ only in case: the disk
  // cannot hold them, and the cloud's entry points would alias them. A
  // synced name that both sides changed the case of is no such pair.
  bool case_variants_apart() const {
    // A path that both sides have goes in once, so a failed insert below means two different
    // spellings. Whole paths are folded, so a case difference in a parent folder counts too.
    std::set<std::wstring> all;
    for (const tree_view* v : {&c.local, &c.cloud})
      for (const auto& e : *v) all.insert(e.first);
    std::set<std::wstring> folded;
    for (const std::wstring& p : all)
      if (!folded.insert(fold(p)).second) return true;
    return false;
  }

  // Builds the synced tree, copies it to both sides and then edits the sides. A draw of 0 below
  // the maximum still gives one node and one edit, though add_node may refuse a folder that is too
  // deep.
  tree_case make(int max_nodes, int max_edits) {
    c.records_when_equal = r.chance(30);
    c.agitation = r.chance(50);
    c.unhashed = r.chance(20);
    const int nodes = 1 + int(r.below(std::uint32_t(max_nodes)));
    for (int i = 0; i < nodes; ++i) add_node(c.synced, pick(folders_of(c.synced), r), r.chance(35));
    c.local = c.synced;
    c.cloud = c.synced;
    const int edits = 1 + int(r.below(std::uint32_t(max_edits)));
    for (int i = 0; i < edits; ++i) {
      const int kind = int(r.below(8));
      std::uint32_t side = r.below(10);  // 0-3 local, 4-7 cloud, 8-9 both at one path
      // A case change on one side only would meet the alias handling of the
      // cloud's entry points, which these views bypass: both sides make it.
      if (kind == 4) side = 8;
      tree_view& first = side < 4 || side >= 8 ? c.local : c.cloud;
      std::vector<std::wstring> paths;
      for (const auto& e : first) paths.push_back(e.first);
      if (paths.empty() || kind == 6) {
        // Copied, not referenced: the list that folders_of returns is gone after this statement.
        const std::wstring folder = pick(folders_of(first), r);
        add_node(first, folder, r.chance(30));
        continue;
      }
      const std::wstring target = pick(paths, r);
      // The pair of edits is undone as a whole if it leaves case variants. Assigning the old case
      // back keeps the reference first valid, since it refers to a member of c.
      const tree_case before = c;
      edit(first, kind, target);
      if (side >= 8) {
        // After a case change the other side gets the same one. After another kind it draws its
        // own, and a case change drawn there is dropped, as it would be on one side only.
        const int other = kind == 4 ? 4 : int(r.below(8));
        if (other != 4 || kind == 4) edit(c.cloud, other, target);
      }
      if (case_variants_apart()) c = before;
    }
    return c;
  }
};

// ---- digests and records of the ids ----

void put_id(unsigned char* bytes, std::size_t n, std::uint32_t id, unsigned char fill) {
  // The id takes the first four bytes and the fill the rest. Writing and reading both use memcpy,
  // so byte order does not matter. The different fills keep the md5 of a content apart from a file
  // key of the same id, as both have the type md5_hash.
  std::memset(bytes, fill, n);
  std::memcpy(bytes, &id, sizeof(id));
}

digests_ptr digests_of(std::uint32_t id) {
  content_digests d;
  put_id(d.md5.data(), md5_hash::size(), id, 0x11);
  put_id(d.sha256.data(), sha256_hash::size(), id, 0x22);
  return digests_ptr(d);
}

std::uint32_t id_of(const digests_ptr& d) {
  std::uint32_t id = 0;
  const md5_hash h = d.md5();
  std::memcpy(&id, h.data(), sizeof(id));
  return id;
}

md5_hash key_of(std::uint32_t id) {
  md5_hash k;
  put_id(k.data(), md5_hash::size(), id, 0x77);
  return k;
}

std::uint32_t id_of_key(const md5_hash& k) {
  std::uint32_t id = 0;
  std::memcpy(&id, k.data(), sizeof(id));
  return id;
}

trinity_item::local_item local_of(const tree_node& n) {
  trinity_item::local_item l;
  const unsigned kind = n.dir ? 2 : 1;
  // The size is 1 to 997 for a file, never 0: id 1000 gives 1 + 3 = 4. The write time is the id
  // itself, and local_node and the digest step in apply rely on that to name a file that has no
  // digests.
  l.record = file_record(kind, file_id{1, n.id, 0}, n.dir ? 0 : 1 + n.id % 997, n.dir ? 0 : n.id);
  // As a listing reads them: flag 1 on files, flag 2 on folders.
  l.record.kind_word.assign(kind, 1u << kind);
  if (!n.dir) l.digests = digests_of(n.id);
  return l;
}

trinity_item::remote_item remote_of(const tree_node& n) {
  const std::string tag = "v" + std::to_string(n.id);
  if (n.dir) return trinity_item::remote_item(key_of(n.id), "", 2, 0, tag);
  // Size and digests are computed as in local_of, so one id gives matching content on both sides.
  return trinity_item::remote_item(key_of(n.id), "", 1, 0, tag, 1 + n.id % 997, digests_of(n.id));
}

trinity_item::synced_item synced_of(const tree_node& n) {
  // The disk's record with the cloud's identity: the marker branches of local_node and cloud_node
  // read one half each.
  return trinity_item::synced_item(local_of(n), remote_of(n).identity);
}

// The effective views of an entry, as the reduce reads them through the marker.
bool local_node(const trinity_item& item, tree_node& out) {
  if (const trinity_item::local_item* l = item.local.real()) {
    out.dir = l->record.kind_word.kind() == item_kind_word::kind_directory;
    // A file not hashed yet is known by its record, whose write time is its id.
    out.id = out.dir ? l->record.id.index_low : l->digests ? id_of(l->digests) : std::uint32_t(l->record.write_time);
    return true;
  }
  // A marker stands for "as synced" and holds no record, so the node is read from the synced item.
  // Without one there is nothing to read and the side counts as absent.
  if (item.local.is_marker() && item.synced) {
    out.dir = item.synced->record.kind_word.kind() == item_kind_word::kind_directory;
    out.id = out.dir ? item.synced->record.id.index_low : id_of(item.synced->digests);
    return true;
  }
  return false;
}

bool cloud_node(const trinity_item& item, tree_node& out) {
  if (const trinity_item::remote_item* s = item.remote.real()) {
    out.dir = s->kind.kind() == item_kind_word::kind_directory;
    // A folder has no digests, so its id comes back out of the key that key_of made.
    out.id = out.dir ? id_of_key(s->identity.file_key) : id_of(s->digests);
    return true;
  }
  if (item.remote.is_marker() && item.synced) {
    out.dir = item.synced->record.kind_word.kind() == item_kind_word::kind_directory;
    out.id = out.dir ? id_of_key(item.synced->identity.file_key) : id_of(item.synced->digests);
    return true;
  }
  return false;
}

// ---- the run ----

struct action {
  std::wstring path;
  trinity::event code;
  // What the task was made with: the cloud file a download fetches and the
  // synced version an upload replaces (If-Match; none: If-None-Match).
  std::uint32_t fetched = 0;
  // Kept apart from the id, so that "no synced version to replace" is a state of its own and not a
  // special number.
  bool has_base = false;
  std::uint32_t base = 0;
};

struct runner {
  // Only a reference, so the case must outlive the runner.
  const tree_case& c;
  rng r;
  trinity t;
  std::vector<action> heard;
  // Starts far above the ids of a generated case, which count up from 1, so a version made during
  // the run is not taken for one of them.
  std::uint32_t next_id = 1u << 24;
  std::string failure;

  runner(const tree_case& cs, std::uint32_t seed) : c(cs), r(seed ^ 0xA5A5A5A5u) {}

  // Keeps the events that are work and passes over the others. run() stops when nothing was kept,
  // so an event that needs work but is not listed here would end the run too early.
  trinity::action_sink sink() {
    return [this](trinity::const_iterator it, trinity::event e) {
      switch (e) {
        case trinity::delete_local:
        case trinity::delete_remote:
        case trinity::download:
        case trinity::upload:
        case trinity::download_link:
        case trinity::upload_link:
        case trinity::create_local_directory:
        case trinity::create_remote_directory:
        case trinity::digest_needed:
        case trinity::conflict:
        case trinity::check_error: heard.push_back(decided(it, e)); break;
        default: break;
      }
    };
  }

  // Takes down what the action is about at the moment of the decision. By the time it is applied,
  // earlier actions or agitate may have changed the entry, and apply compares against these
  // values.
  action decided(trinity::const_iterator it, trinity::event e) {
    action a{t.store.path_of(it).native(), e};
    const trinity_item& item = it->second;
    tree_node n;
    if (cloud_node(item, n) && !n.dir) a.fetched = n.id;
    // Example: the synced version is 5 and the upload is decided with base 5. If the cloud gets
    // version 9 before the upload is applied, 9 differs from 5, the upload does nothing, and the
    // next reduce decides afresh.
    if (!item.remote.is_null() && item.synced &&
        item.synced->record.kind_word.kind() == item_kind_word::kind_file) {
      a.has_base = true;
      a.base = id_of(item.synced->digests);
    }
    return a;
  }

  // ---- edits while the sync runs ----
  std::set<std::uint32_t> made;      // versions the user made meanwhile: they must stay
  std::set<std::uint32_t> released;  // versions the user changed or removed meanwhile: they may go

  // One edit by the user on a random side: a file changed (0), a file removed (1) or a new file
  // (2). A side without files gets a new one in any case.
  void agitate() {
    const bool cloud_side = r.chance(50);
    std::vector<std::wstring> files, folders{std::wstring()};
    for (trinity::iterator it = t.store.begin(); it != t.store.end(); ++it) {
      tree_node n;
      if (!(cloud_side ? cloud_node(it->second, n) : local_node(it->second, n))) continue;
      (n.dir ? folders : files).push_back(t.store.path_of(it).native());
    }
    const std::uint32_t what = r.below(3);
    if (what < 2 && !files.empty()) {
      const std::wstring p = pick(files, r);
      const trinity::iterator it = find(p);
      tree_node was;
      cloud_side ? cloud_node(it->second, was) : local_node(it->second, was);
      // The old version may vanish from now on. If the user had made it during this run, it also
      // leaves made, or the final check would still demand it.
      released.insert(was.id);
      made.erase(was.id);
      if (what == 0) {
        const tree_node now{false, next_id++};
        made.insert(now.id);
        cloud_side ? set_cloud(p, now) : set_local(p, now);
      } else {
        if (cloud_side) it->second.remote.reset();
        else it->second.local.reset();
        // As after each direct change of an entry in this class, the index must be told.
        t.reindex_entry(it, true);
      }
      return;
    }
    // A new file in a folder of that side, under a name no entry there has in any case.
    const std::wstring folder = pick(folders, r);
    // store.end() stands for the root, as the parent of top-level entries.
    const trinity::iterator parent = folder.empty() ? t.store.end() : find(folder);
    std::wstring name;
    // Looks at all children in the store, also those present on the other side only. The random
    // start makes different folders get different names.
    for (std::uint32_t n = r.below(4);; ++n) {
      name = L"new " + std::to_wstring(n);
      bool taken = false;
      for (trinity::iterator ch = t.store.first_child(parent); ch != t.store.end(); ch = t.store.next_sibling(ch))
        if (fold(t.store.path_of(ch).filename().native()) == fold(name)) taken = true;
      if (!taken) break;
    }
    const tree_node now{false, next_id++};
    made.insert(now.id);
    trinity_item item;
    if (cloud_side) item.remote.assign(remote_of(now));
    else item.local.assign(local_of(now));
    t.reindex_entry(t.insert_child(parent, name, item).first, true);
  }

  // Puts the union of the three views into the store, one entry for each path. The loaded flags
  // are set by hand, as no stored state is read here.
  void load() {
    t.loaded = true;
    t.initial_state_marked = true;
    std::set<std::wstring> all;
    for (const tree_view* v : {&c.synced, &c.local, &c.cloud})
      for (const auto& e : *v) all.insert(e.first);
    std::vector<std::wstring> order(all.begin(), all.end());
    // Fewer separators first, so a folder is in the store before its contents. A folder missing
    // from all three views would not be found, and its children would land in the root.
    std::stable_sort(order.begin(), order.end(), [](const std::wstring& a, const std::wstring& b) {
      return std::count(a.begin(), a.end(), L'\\') < std::count(b.begin(), b.end(), L'\\');
    });
    for (const std::wstring& p : order) {
      trinity_item item;
      const auto s = c.synced.find(p), l = c.local.find(p), k = c.cloud.find(p);
      if (s != c.synced.end()) item.synced.reset(new trinity_item::synced_item(synced_of(s->second)));
      // An unchanged side gets a marker, or a full record if records_when_equal is set; both must
      // lead to the same end. A changed side gets a record, and a side without the path stays
      // null. With file 5 synced and on the disk but gone from the cloud, local is a marker and
      // remote is null.
      const bool local_equal = s != c.synced.end() && l != c.local.end() && l->second == s->second;
      const bool cloud_equal = s != c.synced.end() && k != c.cloud.end() && k->second == s->second;
      if (local_equal && !c.records_when_equal) item.local.set_marker();
      else if (l != c.local.end()) {
        trinity_item::local_item record = local_of(l->second);
        // The file is then known by its record only, until a digest_needed action fills the
        // digests in.
        if (c.unhashed) record.digests.reset();
        item.local.assign(record);
      }
      if (cloud_equal && !c.records_when_equal) item.remote.set_marker();
      else if (k != c.cloud.end()) item.remote.assign(remote_of(k->second));
      const std::wstring folder = parent_of(p);
      const trinity::iterator parent = folder.empty() ? t.store.end() : t.store.find(folder);
      const trinity::iterator entry = t.insert_child(parent, name_of(p), item).first;
      t.reindex_entry(entry, true);
    }
  }

  trinity::iterator find(const std::wstring& p) { return t.store.find(boost::filesystem::path(p)); }

  // The folder the item would be made in holds no folder on that side.
  bool parent_is_folder(const std::wstring& p, bool cloud_side) {
    const std::wstring folder = parent_of(p);
    if (folder.empty()) return true;
    const trinity::iterator it = find(folder);
    tree_node n;
    // n is set only when the node function returns true, so n.dir has to be tested last.
    return it != t.store.end() && (cloud_side ? cloud_node(it->second, n) : local_node(it->second, n)) && n.dir;
  }

  // Neither the disk nor the cloud holds two names that differ only in case.
  bool case_variant_present(const std::wstring& p, bool cloud_side) {
    const std::wstring folder = parent_of(p);
    const trinity::iterator parent = folder.empty() ? t.store.end() : find(folder);
    const std::wstring own = name_of(p);
    tree_node n;
    for (trinity::iterator ch = t.store.first_child(parent); ch != t.store.end(); ch = t.store.next_sibling(ch)) {
      const std::wstring name = t.store.path_of(ch).filename().native();
      // The item's own entry is no variant of itself; only another spelling with the same folded
      // name counts.
      if (name == own || fold(name) != fold(own)) continue;
      if (cloud_side ? cloud_node(ch->second, n) : local_node(ch->second, n)) return true;
    }
    return false;
  }

  // The disk's view is what was synced: no change of the user's.
  static bool local_as_synced(const trinity_item& item) {
    // A marker is unchanged by meaning. A null side passes too: it holds nothing that a removal
    // could destroy.
    if (!item.local.is_real()) return true;
    tree_node now, was;
    local_node(item, now);
    if (!item.synced) return false;
    // An item with only the synced half and a marker makes local_node read the synced version by
    // the same rules as the current one. For a file without digests, the write time then stands
    // against the synced id.
    trinity_item synced_only;
    synced_only.synced.reset(new trinity_item::synced_item(*item.synced));
    synced_only.local.set_marker();
    local_node(synced_only, was);
    return now == was;
  }

  // A removal as its task does it: while the other side of the subtree holds
  // changes (the cloud: any record of its own; the disk: any item not as
  // synced), the changes win: their synced records are forgotten and the next
  // reduce takes them across. Otherwise the side's views of the subtree are
  // gone. True when they are.
  bool remove_side(const std::wstring& p, bool cloud_side) {
    const trinity::iterator top = find(p);
    if (top == t.store.end()) return true;
    const trinity::iterator stop = t.store.subtree_range(top).second;
    bool changed = false;
    for (trinity::iterator it = top; it != stop; ++it)
      if (cloud_side ? it->second.remote.is_real() : !local_as_synced(it->second)) changed = true;
    if (changed) {
      t.drop_synced_toward_changes(top, cloud_side ? 2 : 3, cloud_side);
      return false;
    }
    // Paths are gathered first and each is looked up again, so no iterator is kept across
    // reindex_entry.
    std::vector<std::wstring> gone;
    for (trinity::iterator it = top; it != stop; ++it) gone.push_back(t.store.path_of(it).native());
    for (const std::wstring& q : gone) {
      const trinity::iterator it = find(q);
      if (cloud_side) it->second.remote.reset();
      else it->second.local.reset();
      t.reindex_entry(it, true);
    }
    return true;
  }

  // The path must have an entry already, as the result of find is used unchecked. The new record
  // carries digests and replaces a marker.
  void set_local(const std::wstring& p, const tree_node& n) {
    const trinity::iterator it = find(p);
    it->second.local.assign(local_of(n));
    t.reindex_entry(it, true);
  }

  void set_cloud(const std::wstring& p, const tree_node& n) {
    const trinity::iterator it = find(p);
    it->second.remote.assign(remote_of(n));
    t.reindex_entry(it, true);
  }

  // The work of one action, as its task does it when nothing fails.
  void apply(const action& a) {
    // An action that returns here with nothing done is not lost: run() has every entry decided
    // again in the next pass.
    trinity::iterator it = find(a.path);
    if (it == t.store.end()) return;
    if (t.action_obsolete(boost::filesystem::path(a.path), a.code, [](trinity::const_iterator, trinity::event) {}))
      return;
    // Looked up again, so that the code does not depend on the iterator surviving the call above.
    // The callback passed there is empty, so events raised by that check do not reach heard.
    it = find(a.path);
    if (it == t.store.end()) return;
    trinity_item& item = it->second;
    tree_node local, cloud;
    // Both nodes are copied out before anything changes; the steps below still use them after
    // remove_side has reset a side.
    const bool has_local = local_node(item, local);
    const bool has_cloud = cloud_node(item, cloud);
    switch (a.code) {
      case trinity::download:
      case trinity::create_local_directory: {
        if (!has_cloud || !parent_is_folder(a.path, false) || case_variant_present(a.path, false)) return;
        // Another kind on the disk goes first, unless it holds what the disk changed.
        if (has_local && local.dir != cloud.dir && !remove_side(a.path, false)) return;
        // Two folders of one path are the same folder already, so there is nothing to make.
        if (has_local && local.dir && cloud.dir) return;
        // The content fetched is checked against the one asked for: a newer cloud version waits.
        if (a.code == trinity::download && (cloud.dir || cloud.id != a.fetched)) return;
        // The disk takes over the id of the cloud's node, so both sides show one version from here
        // on.
        set_local(a.path, cloud);
        break;
      }
      case trinity::upload:
      case trinity::create_remote_directory: {
        if (!has_local || !parent_is_folder(a.path, true) || case_variant_present(a.path, true)) return;
        // The PUT's precondition: the cloud still holds the version it replaces, or nothing.
        if (a.code == trinity::upload && (a.has_base ? !has_cloud || cloud.dir || cloud.id != a.base : has_cloud && !cloud.dir))
          return;
        if (has_cloud && local.dir != cloud.dir && !remove_side(a.path, true)) return;
        if (has_cloud && local.dir && cloud.dir) return;
        set_cloud(a.path, local);
        break;
      }
      case trinity::delete_local: remove_side(a.path, false); break;
      case trinity::delete_remote: remove_side(a.path, true); break;
      case trinity::digest_needed:
        if (trinity_item::local_item* l = item.local.real()) {
          // Digests already there are kept. Otherwise the id is taken from the write time, where
          // local_of put it, so the hash agrees with the version the file had all along.
          if (!l->digests) l->digests = digests_of(l->record.write_time ? std::uint32_t(l->record.write_time) : 0);
          t.reindex_entry(it, true);
        }
        break;
      case trinity::check_error:
        item.set_error_code(0);
        t.reindex_entry(it, true);
        break;
      case trinity::conflict: {
        // The disk's copy moves aside under a numbered name; both then go their ways.
        if (!has_local) return;
        const std::wstring folder = parent_of(a.path);
        std::wstring aside = name_of(a.path);
        // Each round feeds the last name back in until the store has no entry of that name, on
        // either side.
        do {
          aside = numbered_name(aside, local.dir, 0);
        } while (find(join(folder, aside)) != t.store.end());
        const std::wstring to = join(folder, aside);
        std::vector<std::pair<std::wstring, trinity_item::local_item>> moved;
        const auto range = std::make_pair(it, t.store.subtree_range(it).second);
        for (trinity::iterator m = range.first; m != range.second; ++m) {
          tree_node n;
          if (!local_node(m->second, n)) continue;
          // local_of makes full records even where the old entry had a marker: the new entry has
          // no synced item, so a marker there would have nothing to refer to.
          moved.emplace_back(to + t.store.path_of(m).native().substr(a.path.size()), local_of(n));
        }
        for (const auto& m : moved) {
          // Turns the new path back into the old one: the part after the new top is put behind
          // a.path.
          const trinity::iterator from = find(a.path + m.first.substr(to.size()));
          from->second.local.reset();
          t.reindex_entry(from, true);
        }
        // Relies on moved listing a folder before its contents, since find must already meet the
        // new parent. The copies get no synced item, so they count as new on the disk and are to
        // be uploaded.
        for (const auto& m : moved) {
          const std::wstring f = parent_of(m.first);
          const trinity::iterator parent = f.empty() ? t.store.end() : find(f);
          const trinity::iterator made = t.insert_child(parent, name_of(m.first), trinity_item(m.second)).first;
          t.reindex_entry(made, true);
        }
        break;
      }
      default: break;
    }
  }

  // Flattens one side into a plain view, with markers resolved, so the two sides can be compared
  // directly whatever form their entries have.
  tree_view effective(bool cloud_side) {
    tree_view v;
    for (trinity::iterator it = t.store.begin(); it != t.store.end(); ++it) {
      tree_node n;
      if (!(cloud_side ? cloud_node(it->second, n) : local_node(it->second, n))) continue;
      // A folder's identity is no content: two folders made apart are one folder.
      if (n.dir) n.id = 0;
      v[t.store.path_of(it).native()] = n;
    }
    return v;
  }

  void check_end(int passes, int limit) {
    // At the limit heard still holds the last pass, which shows the actions that keep coming back.
    if (passes >= limit) {
      std::ostringstream out;
      out << "no end after " << limit << " passes; last actions:";
      for (const action& a : heard) out << " " << int(a.code) << "@\"" << wide_to_utf8(a.path) << "\"";
      failure = out.str();
      return;
    }
    failure = broken_invariant(c, effective(false), effective(true), made, released);
  }

  // Alternates between one reduce and the work it asked for. A pass that reports nothing ends the
  // loop, so a case with two rounds of work ends with passes at 2. An exception becomes a failure
  // text, so a throwing case can be reported and shrunk like another.
  run_result run() {
    run_result result;
    const int limit = 40;
    try {
      load();
      int passes = 0;
      for (; passes < limit; ++passes) {
        heard.clear();
        // Every entry is decided again, as after a listing of both sides.
        t.store.end()->second.flags &= ~std::uint32_t(0x3);
        for (trinity::iterator it = t.store.begin(); it != t.store.end(); ++it) it->second.flags &= ~std::uint32_t(0x3);
        t.reduce_all(0x3, sink());
        if (heard.empty()) break;
        // A copy is shuffled, as tasks may finish in any order; heard itself stays for check_end.
        // The swap goes from the back and picks among the first i places, so each order can come
        // up.
        std::vector<action> todo = heard;
        for (std::size_t i = todo.size(); i > 1; --i) std::swap(todo[i - 1], todo[r.below(std::uint32_t(i))]);
        for (const action& a : todo) {
          apply(a);
          // Edits fall between actions, so the rest of the list meets a state it was not decided
          // for. They stop after the first four passes, or the run might never settle.
          if (c.agitation && passes < 4 && r.chance(15)) agitate();
        }
      }
      result.passes = passes;
      check_end(passes, limit);
    } catch (const std::exception& e) {
      failure = std::string("exception: ") + e.what();
    }
    result.ok = failure.empty();
    result.failure = failure;
    return result;
  }
};

bool fails(const tree_case& c, std::uint32_t seed) { return !run_case(c, seed).ok; }

}  // namespace

// Returns an empty string when all holds, otherwise the first breach found. c is the case as it
// started; disk and cloud are the final views with folder ids set to 0.
std::string broken_invariant(const tree_case& c, const tree_view& disk, const tree_view& cloud,
                             const std::set<std::uint32_t>& made, const std::set<std::uint32_t>& released) {
  std::ostringstream out;
  if (disk != cloud) {
    out << "the sides differ at the end: disk " << view_text(disk) << " cloud " << view_text(cloud);
    return out.str();
  }
  // The two sides are equal at this point, so the files of the disk stand for both.
  std::set<std::uint32_t> kept;
  for (const auto& e : disk)
    if (!e.second.dir) kept.insert(e.second.id);
  // A version may go only where it is the synced one and the other side changed or removed it.
  for (const bool cloud_side : {false, true}) {
    const tree_view& side = cloud_side ? c.cloud : c.local;
    const tree_view& other = cloud_side ? c.local : c.cloud;
    for (const auto& e : side) {
      // Folders carry no content that could be lost. A file version is fine if it is still
      // somewhere, under whatever name, or if the user let it go during the run.
      if (e.second.dir || kept.count(e.second.id) || released.count(e.second.id)) continue;
      const auto s = c.synced.find(e.first);
      const bool synced_version = s != c.synced.end() && s->second == e.second;
      const auto o = other.find(e.first);
      // Example: synced 5, disk 5, cloud 8. Version 5 may go, as the cloud changed it, but 8 must
      // remain. With disk 7 and cloud 8 neither is the synced version, so both must remain, one of
      // them under another name.
      const bool other_changed = o == other.end() || o->second != e.second;
      if (synced_version && other_changed) continue;
      out << "lost: the " << (cloud_side ? "cloud" : "disk") << "'s version " << e.second.id << " of \""
          << wide_to_utf8(e.first) << "\"";
      return out.str();
    }
  }
  for (const std::uint32_t id : made)
    if (!kept.count(id)) {
      out << "lost: version " << id << ", made while the sync ran";
      return out.str();
    }
  // Compares each entry with all others of its folder, by folded name.
  for (const auto& e : disk)
    for (const auto& f : disk)
      if (f.first != e.first && parent_of(f.first) == parent_of(e.first) &&
          fold(name_of(f.first)) == fold(name_of(e.first)))
        return "two names of one folder differ only in case: \"" + wide_to_utf8(e.first) + "\"";
  return std::string();
}

tree_case generate_case(std::uint32_t seed, int max_nodes, int max_edits) {
  return generator(seed).make(max_nodes, max_edits);
}

run_result run_case(const tree_case& c, std::uint32_t seed) { return runner(c, seed).run(); }

// Greedy: takes the first smaller case that still fails and starts over, until no single step
// works. Any failure counts, so the shrunk case may break another rule than the first one did. The
// seed stays the same because it also fixes the order of actions and the edits in between.
tree_case shrink_case(const tree_case& failing, std::uint32_t seed) {
  tree_case best = failing;
  bool smaller = true;
  while (smaller) {
    smaller = false;
    std::set<std::wstring> all;
    for (const tree_view* v : {&best.synced, &best.local, &best.cloud})
      for (const auto& e : *v) all.insert(e.first);
    // Whole paths first, from all three views, then from one view at a time.
    for (int which = 0; which < 4 && !smaller; ++which) {
      // From the back, a folder's contents come before the folder, so small pieces are tried
      // first.
      for (auto p = all.rbegin(); p != all.rend() && !smaller; ++p) {
        tree_case trial = best;
        tree_view* views[] = {&trial.synced, &trial.local, &trial.cloud};
        for (int v = 0; v < 3; ++v)
          if (which == 0 || which == v + 1) erase_subtree(*views[v], *p);
        // The path was not in the chosen view. Running this trial would fail just as best does,
        // count as progress and keep the loop going for ever.
        if (trial.synced == best.synced && trial.local == best.local && trial.cloud == best.cloud) continue;
        if (fails(trial, seed)) {
          best = trial;
          smaller = true;
        }
      }
    }
    for (const unsigned bit : {1u, 2u, 4u}) {
      // Switches are turned off one at a time, and only in a round where no path could be removed.
      if (smaller || !(best.switches() & bit)) continue;
      tree_case trial = best;
      trial.set_switches(best.switches() & ~bit);
      if (fails(trial, seed)) {
        best = trial;
        smaller = true;
      }
    }
  }
  return best;
}

// A folder is marked by a slash at its end: folder "a" with id 3 and file "b" in it with id 4 give
// "a/=3;a/b=4".
std::string view_text(const tree_view& v) {
  std::string out;
  for (const auto& e : v) {
    if (!out.empty()) out += ";";
    std::string path = wide_to_utf8(e.first);
    std::replace(path.begin(), path.end(), '\\', '/');
    out += path + (e.second.dir ? "/" : "") + "=" + std::to_string(e.second.id);
  }
  return out;
}

// Reads back what view_text writes. A piece without "=" is skipped, which covers empty text
// between two semicolons. A semicolon inside a name would split it, and std::stoul throws if no
// number follows the "=".
tree_view parse_view(const std::string& text) {
  tree_view v;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(at, end - at);
    at = end + 1;
    // The last "=" is the separator, so a path may contain others.
    const std::size_t eq = one.rfind('=');
    if (eq == std::string::npos) continue;
    std::string path = one.substr(0, eq);
    tree_node n;
    n.id = std::uint32_t(std::stoul(one.substr(eq + 1)));
    if (!path.empty() && path.back() == '/') {
      n.dir = true;
      path.pop_back();
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    v[utf8_to_wide(path)] = n;
  }
  return v;
}

// Nothing is escaped: view_text has already turned backslashes into slashes, and the generator's
// names contain no quotes. The last field packs the switches into one number, in the form
// set_switches takes.
std::string case_row(const tree_case& c, std::uint32_t seed) {
  std::ostringstream out;
  out << "{" << seed << "u, \"" << view_text(c.synced) << "\", \"" << view_text(c.local) << "\", \""
      << view_text(c.cloud) << "\", " << c.switches() << "}";
  return out.str();
}

}  // namespace sarvel::core::detail::reduce_property
