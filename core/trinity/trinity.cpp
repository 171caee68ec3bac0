/*
 * Maintains a tree of entries and an index over it: a table from key folds to entries, an order by
 * modification time and a map of error codes. Callers change an item in the store and then call
 * index_entry, which compares the item with the folds and time kept in its node and moves only
 * what changed. The index refers to store nodes by address, so an entry must be unindexed before
 * its node goes away. Local changes collect as serialised records in a journal, which is written
 * out as a frame ending in a digest. trinity_sink takes a byte stream apart into such frames and
 * merges their records into a target.
 */
#include "core/trinity/trinity.hpp"

#include "core/trinity/trinity_layout.hpp"
#include "core/trinity/trinity_patterns.hpp"

#include "core/digest/md5.hpp"
#include "core/fs/path_rules.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <boost/intrusive/set.hpp>
#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

namespace trinity_internal {

// Keys are held as 32-bit folds: the index copies no digests, and every
// lookup compares the entry's own value, so a fold collision costs a compare.
std::uint32_t twin_fold(const unsigned char* data, std::size_t n) {
  // Zero is reserved for an absent key. Input of only zero bytes folds to 0, and other input whose
  // hash happens to come out as 0 is folded to 1, so a present key is never taken for an absent
  // one.
  std::uint32_t v = 2166136261u;
  bool zero = true;
  for (std::size_t i = 0; i < n; ++i) {
    v = (v ^ data[i]) * 16777619u;
    zero = zero && data[i] == 0;
  }
  return zero ? 0 : (v ? v : 1);
}
std::uint32_t twin_fold(const sha256_hash& h) { return twin_fold(h.data(), sha256_hash::size()); }
std::uint32_t twin_fold(const md5_hash& h) { return twin_fold(h.data(), md5_hash::size()); }
// The id is copied into plain words so that no padding or member order of file_id enters the hash.
// An id of three zeros folds to 0 and counts as absent.
std::uint32_t twin_fold(const file_id& id) {
  const std::uint32_t words[3] = {id.volume_serial, id.index_low, id.index_high};
  return twin_fold(reinterpret_cast<const unsigned char*>(words), sizeof words);
}

// Rank of a sync error code: the lower, the more it matters.
int twin_error_rank(std::int32_t code) {
  // The position is the rank: code 10 gives 0, code 21 gives 1 and code 0 gives 17. Reordering the
  // table changes which entry first_failing_entry picks.
  static const int order[] = {10, 21, 11, 7, 8, 5, 3, 22, 19, 18, 17, 4, 6, 16, 2, 20, 1, 0};
  for (int i = 0; i < static_cast<int>(sizeof order / sizeof order[0]); ++i)
    if (order[i] == code) return i;
  return 0;  // ranks with code 10
}

// Gives the identity that the synced state still has and the item has lost. The file id is tested
// first, so when both the id and the remote key changed, only the old id is returned. A zero
// digest means nothing departed, and its fold of 0 keeps the entry out of the departed lists.
md5_hash twin_departed(const trinity_item& item) {
  if (!item.synced) return md5_hash();
  if (item.local_file_id() != item.synced->record.id) return file_id_digest(item.synced->record.id);
  if (item.remote_file_key() != item.synced->identity.file_key) return item.synced->identity.file_key;
  return md5_hash();
}

// Kinds of identity keys; an entry's key of a kind is held as its fold.
enum twin_kind_of_key : unsigned {
  twin_key_local_sha = 0,
  twin_key_remote_sha = 1,
  twin_key_local_id = 2,
  twin_key_remote_key = 3,
  twin_key_departed = 4,
  // Sizes the fold arrays and bounds the loops over kinds. Tags store kind + 1 in three bits, so
  // kinds 0 to 4 become 1 to 5, and kind 6 is the highest that would fit.
  twin_key_kind_count = 5,
};

// An absent key is in no list, and a remote SHA-256 whose fold equals the
// local one is found through the local list: a synced file holds one content
// key, not two.
bool twin_linked(const std::uint32_t* folds, unsigned kind) {
  return folds[kind] != 0 && !(kind == twin_key_remote_sha && folds[kind] == folds[twin_key_local_sha]);
}

// Open-addressed map from a nonzero fold to the entries holding a key of that
// fold, each member an entry's node address tagged with kind + 1 in its low
// bits (nodes are pooled blocks, 8-aligned). One slot per distinct fold holds
// the member itself; only folds several entries share get a list, kept in
// the order the members came. A slot holds no fold of its own: its member's
// node keeps the fold it is listed under (twin_links::folds), which halves
// the table, the largest part of the index after the nodes.
class twin_table {
public:
  static_assert(alignof(twin_links) >= 8, "the tags need three free bits in a node's address");
  using member = std::uintptr_t;
  using group = std::vector<member>;

  twin_table() = default;
  // Slots own their groups through raw addresses, so a copied table would delete each group twice.
  twin_table(const twin_table&) = delete;
  twin_table& operator=(const twin_table&) = delete;
  ~twin_table() { clear(); }

  // Kind + 1 keeps the low bits nonzero even for kind 0. That tells a member from an empty slot
  // and from a group's address, whose low bits are clear. A node at 0x1000 with kind 2 becomes
  // 0x1003.
  static member tag(const void* node, unsigned kind) { return reinterpret_cast<std::uintptr_t>(node) | (kind + 1); }
  static unsigned kind_of(member m) { return static_cast<unsigned>(m & 7u) - 1; }
  static const void* node_of(member m) { return reinterpret_cast<const void*>(m & ~std::uintptr_t(7)); }

  // The member's node must hold that fold for its kind until it is removed.
  void add(std::uint32_t fold, member m) {
    // At most three quarters of the slots are used, so a probe always meets an empty one and ends.
    // With 64 slots, the add that finds 48 used doubles the table to 128, even if its fold is
    // already listed.
    if ((used_ + 1) * 4 > values_.size() * 3) grow();
    std::size_t i = home(fold);
    while (values_[i] != 0 && fold_at(i) != fold) i = (i + 1) & mask();
    if (values_[i] == 0) {
      values_[i] = m;
      ++used_;
    } else if (is_member(values_[i])) {
      // The second member of a fold turns the slot into a list holding both. used_ stays the same
      // because it counts slots, not members.
      values_[i] = reinterpret_cast<std::uintptr_t>(new group{values_[i], m});
    } else {
      as_group(values_[i])->push_back(m);
    }
  }

  // Has no effect when the fold or the member is not listed. The match is on the tagged value, so
  // the same node listed under another kind stays. The node must still hold the old fold, since
  // find reads folds from the nodes.
  void remove(std::uint32_t fold, member m) {
    const std::size_t i = find(fold);
    if (i == npos) return;
    if (is_member(values_[i])) {
      if (values_[i] == m) erase_slot(i);
      return;
    }
    group* g = as_group(values_[i]);
    auto pos = std::find(g->begin(), g->end(), m);
    if (pos == g->end()) return;
    g->erase(pos);
    // Going back to a bare member keeps every group at two members or more, which also guarantees
    // the front() that fold_at reads.
    if (g->size() == 1) {
      values_[i] = g->front();
      delete g;
    }
  }

  // The callback must not add to or remove from the table, because the loop runs over the live
  // group.
  template <class Visit>
  void visit(std::uint32_t fold, Visit&& f) const {
    const std::size_t i = find(fold);
    if (i == npos) return;
    if (is_member(values_[i])) {
      f(values_[i]);
      return;
    }
    for (member m : *as_group(values_[i])) f(m);
  }

  // Looks only at the tags and never at a node, so it also works in the destructor when the nodes
  // may be gone. The swap releases the slots' memory, which a plain vector clear would keep.
  void clear() {
    for (std::uintptr_t v : values_)
      if (v != 0 && !is_member(v)) delete as_group(v);
    std::vector<std::uintptr_t>().swap(values_);
    used_ = 0;
  }

  std::size_t capacity() const { return values_.size(); }

private:
  static constexpr std::size_t npos = std::size_t(-1);
  static bool is_member(std::uintptr_t v) { return (v & 7u) != 0; }
  static group* as_group(std::uintptr_t v) { return reinterpret_cast<group*>(v); }
  static std::uint32_t fold_of(member m) {
    return trinity::store_type::extra_of_node(node_of(m)).folds[kind_of(m)];
  }
  // A group's members share its fold.
  std::uint32_t fold_at(std::size_t i) const {
    const std::uintptr_t v = values_[i];
    return fold_of(is_member(v) ? v : as_group(v)->front());
  }
  // Works as a mask because the capacity is 64 doubled some number of times, thus a power of two.
  // The table must not be empty.
  std::size_t mask() const { return values_.size() - 1; }
  // Takes the top bits_ bits of the 32-bit product: with 64 slots bits_ is 6, the shift is 26 and
  // the result lies in 0 to 63. With bits_ at 0 the shift would be by 32, which is undefined, so
  // add grows an empty table first and find returns early.
  std::size_t home(std::uint32_t fold) const {
    // Folds are hashes already; the multiply spreads runs of near values.
    return static_cast<std::size_t>((fold * 2654435769u) >> (32 - bits_));
  }
  std::size_t find(std::uint32_t fold) const {
    // The test for an empty table must come before home and mask, which both need slots. The loop
    // needs no bound because add leaves free slots.
    if (values_.empty() || fold == 0) return npos;
    for (std::size_t i = home(fold);; i = (i + 1) & mask()) {
      if (values_[i] == 0) return npos;
      if (fold_at(i) == fold) return i;
    }
  }
  // Linear probing without tombstones: later members of the run move back.
  void erase_slot(std::size_t i) {
    for (std::size_t j = (i + 1) & mask(); values_[j] != 0; j = (j + 1) & mask()) {
      const std::size_t k = home(fold_at(j));
      // A member may stay only if its home lies after the hole and no later than its own slot,
      // counted around the end of the table. With the hole at 5, a member in slot 7 stays if its
      // home is 6 but moves if its home is 5, as a probe from 5 would stop at the hole. With the
      // hole at 62, a member in slot 1 stays if its home is 63 and moves if it is 60.
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      values_[i] = values_[j];
      i = j;
    }
    values_[i] = 0;
    --used_;
  }
  void grow() {
    // Made as the new, larger array; after the swap it holds the old slots and values_ the empty
    // new ones.
    std::vector<std::uintptr_t> old_values(values_.empty() ? 64 : values_.size() * 2, 0);
    old_values.swap(values_);
    // Must be set before the first home() below, which shifts by it: 64 slots give 6, 128 give 7.
    bits_ = 0;
    while ((std::size_t(1) << bits_) < values_.size()) ++bits_;
    for (std::uintptr_t v : old_values) {
      if (v == 0) continue;
      // Each old slot has a distinct fold, so the first free slot will do and no folds are
      // compared. Groups move by address and keep their members' order; used_ does not change.
      std::size_t i = home(fold_of(is_member(v) ? v : as_group(v)->front()));
      while (values_[i] != 0) i = (i + 1) & mask();
      values_[i] = v;
    }
  }

  std::vector<std::uintptr_t> values_;
  std::size_t used_ = 0;
  unsigned bits_ = 0;
};

// Newest first, times not known last.
struct twin_newer_first {
  bool operator()(const twin_links& a, const twin_links& b) const {
    // Special times do not compare like dates, so they are set apart first: a known time comes
    // before a special one, and two special ones are equivalent. This keeps the order strict, as
    // the multiset requires.
    if (a.modified.is_special() || b.modified.is_special()) return !a.modified.is_special() && b.modified.is_special();
    return a.modified > b.modified;
  }
};

using twin_order = boost::intrusive::multiset<
    twin_links, boost::intrusive::member_hook<twin_links, decltype(twin_links::by_modified), &twin_links::by_modified>,
    boost::intrusive::compare<twin_newer_first>>;

// The path keys from the top down, for path-order comparisons.
std::vector<tree_path> trinity_chain(const trinity::store_type& store, trinity::const_iterator it) {
  std::vector<tree_path> keys;
  for (; it != store.end(); it = store.parent(it)) keys.push_back(it->first);
  std::reverse(keys.begin(), keys.end());
  return keys;
}

// Compares level by level, and names that the comparison holds equal decide nothing. When one path
// is the start of the other, the shorter comes first, so a folder precedes what is in it.
bool trinity_path_before(const std::vector<tree_path>& a, const std::vector<tree_path>& b) {
  path_less_nocase less;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (less(a[i], b[i])) return true;
    if (less(b[i], a[i])) return false;
  }
  return a.size() < b.size();
}

std::string trinity_journal_text(const trinity::store_type& store, trinity::const_iterator it) {
  return path_to_utf8(store.path_of(it));
}

}  // namespace trinity_internal

// Sizes of the index's parts in this build, for the memory report; the
// 32-bit figures are read from this table in the i686 compiler's output.
extern const std::uint32_t trinity_layout_sizes[] = {
    0x7a11a000u,
    sizeof(trinity_item),
    static_cast<std::uint32_t>(trinity::store_type::node_bytes()),
    sizeof(trinity_item::synced_item),
    sizeof(trinity_item::local_item),
    sizeof(trinity_item::remote_item),
    sizeof(status_record),
    sizeof(twin_links),
    sizeof(tree_name),
    sizeof(content_digests),
    sizeof(file_record),
    sizeof(remote_identity),
    sizeof(void*),
    0x7a11a0ffu,
};

#if defined(__i386__)
// A change to one of these types stops the i386 build until the matching layout constant is
// changed too.
static_assert(sizeof(trinity_item) == trinity_i686_layout::item, "i686 layout of trinity_item changed");
static_assert(trinity::store_type::node_bytes() == trinity_i686_layout::node, "i686 layout of the store node changed");
static_assert(sizeof(trinity_item::synced_item) == trinity_i686_layout::synced, "i686 layout of synced_item changed");
static_assert(sizeof(twin_links) == trinity_i686_layout::twin_links, "i686 layout of the twin links changed");
static_assert(sizeof(tree_name) == trinity_i686_layout::key, "i686 layout of the store key changed");
#endif

using namespace trinity_internal;

// All three parts refer to nodes of one store and own none of them. An entry has to leave all
// three before its node is freed, and the whole set has to move together with its store.
class trinity_twins {
public:
  twin_table table;
  twin_order order;
  // Error codes of the entries that have one; few, so the first failing one is a short scan.
  std::map<const void*, std::int32_t> failing;

  void clear() {
    // Unlinking writes to the hooks inside the nodes, so the nodes must still exist here.
    order.clear();
    table.clear();
    failing.clear();
  }
};

md5_hash file_id_digest(const file_id& id) {
  // A zero id keeps a zero digest, so an absent id stays absent once it is turned into a digest.
  // Other ids are serialised and hashed, which lets departed ids and departed remote keys share
  // one kind of key.
  if (id.volume_serial == 0 && id.index_low == 0 && id.index_high == 0) return md5_hash();
  std::vector<char> bytes;
  stream_writer w(bytes);
  w.varint32(id.volume_serial);
  w.varint32(id.index_low);
  w.varint32(id.index_high);
  return md5_of_data(bytes.data(), bytes.size());
}

trinity::trinity(std::ostream* log_stream) : log(log_stream), twins_(new trinity_twins()) {}

trinity::~trinity() = default;

std::pair<trinity::iterator, bool> trinity::insert_child(const_iterator parent, const tree_path& name,
                                                         const trinity_item& item) {
  auto result = store.insert_child(parent, name, item);
  map_alias(result.first);
  index_entry(result.first);
  return result;
}

std::pair<trinity::iterator, bool> trinity::insert_child(const_iterator parent, const tree_path& name,
                                                         trinity_item&& item) {
  auto result = store.insert_child(parent, name, std::move(item));
  map_alias(result.first);
  index_entry(result.first);
  return result;
}

// Faster way in for runs of records with the same parent: for "a\b" followed by "a\c" the parent
// "a" is searched once. The record is moved into the store only when the child is new; otherwise
// the full merge below does the work.
void trinity::merge_record(const std::string& path_text, std::uint32_t kind, trinity_item&& record,
                           merge_hint& hint) {
  const std::size_t cut = path_text.find_last_of("\\/");
  const std::string parent_text = cut == std::string::npos ? std::string() : path_text.substr(0, cut);
  const std::string name_text = cut == std::string::npos ? path_text : path_text.substr(cut + 1);
  // A removal may erase the hinted parent itself, so the hint is dropped first. Text ending in a
  // separator leaves an empty name, and such names, like the dot names, go through the full path
  // lookup.
  if (kind == record_removal || name_text.empty() || name_text == "." || name_text == "..") {
    hint.valid = false;
    merge_record(path_text, kind, record);
    return;
  }
  if (!hint.valid || hint.parent_text != parent_text) {
    hint.parent = parent_text.empty() ? store.end() : store.find(boost::filesystem::path(utf8_to_wide(parent_text)));
    // An end() parent is right for a top-level record but means failure for any other, so the
    // outcome needs its own flag. Failure is remembered too: further records below the same
    // unknown parent are dropped without another search.
    hint.found = parent_text.empty() || hint.parent != store.end();
    hint.parent_text = parent_text;
    hint.valid = true;
  }
  if (!hint.found) return;  // dropped: the parent is unknown
  const std::wstring name = utf8_to_wide(name_text);
  if (store.find_child(hint.parent, name) == store.end()) {
    insert_child(hint.parent, name, std::move(record));
    return;
  }
  // The full merge erases only entries below this one, never its parent, so the hint remains
  // usable.
  merge_record(path_text, kind, record);
}

// Every level that has to be created gets the same item and is indexed at once. The last level is
// indexed again at the end, which finds nothing changed if it was new. An empty path gives end().
trinity::iterator trinity::insert_path(const boost::filesystem::path& p, const trinity_item& item) {
  iterator current = store.end();
  for (const auto& element : p) {
    auto result = store.insert_child(current, element.native(), item);
    current = result.first;
    if (result.second) index_entry(current);
  }
  if (current != store.end()) {
    map_alias(current);
    index_entry(current);
  }
  return current;
}

std::pair<trinity::iterator, bool> trinity::insert_top(const boost::filesystem::path& p, const trinity_item& item) {
  auto result = store.insert(store.end(), p, item);
  if (result.first != store.end()) {
    map_alias(result.first);
    index_entry(result.first);
  }
  return result;
}

trinity::iterator trinity::relocate(const_iterator entry, const tree_path& new_name) {
  // Done before the move because the cache is addressed by cloud_url, which is built from the
  // current parents and names. Only the entry itself is taken out; entries below it stay indexed
  // by node address, which rests on relocate keeping their nodes.
  unindex_entry(entry, false);
  const_iterator parent = store.parent(entry);
  boost::filesystem::path target = parent == store.end() ? boost::filesystem::path(new_name)
                                                         : store.path_of(parent) / new_name;
  auto result = store.relocate(store.end(), target, store, entry);
  // A clash leaves the source where it was: index it again.
  const iterator moved = result.second ? result.first : iterator(entry.raw());
  map_alias(moved);
  index_entry(moved);
  return moved;
}

// The whole subtree leaves the index first, while its nodes and parent links still exist. The
// iterator returned lets a caller erase while walking, as merge_record does.
trinity::iterator trinity::erase_entry(const_iterator entry) {
  if (entry == store.end()) return store.end();
  unindex_entry(entry, true);
  return store.erase(entry);
}

trinity::iterator trinity::erase_to_sibling(const_iterator entry) {
  if (entry == store.end()) return store.end();
  unindex_entry(entry, true);
  return store.erase_to_sibling(entry);
}

trinity::iterator trinity::erase_path(const_iterator start, const boost::filesystem::path& p) {
  iterator found = store.find(start, p);
  return found == store.end() ? store.end() : erase_entry(found);
}

namespace {

unsigned twin_presence(const trinity_item& item, std::int32_t error_code) {
  // One bit per fact: a local file with a digest and nothing else gives 0x3, and a remote side
  // with a digest as well gives 0x1b.
  unsigned flags = 0;
  if (!item.local.is_null()) flags |= 0x1;
  if (!item.local_sha256().is_zero() || !item.local_md5().is_zero()) flags |= 0x2;
  if (error_code) flags |= 0x4;
  if (!item.remote.is_null()) flags |= 0x8;
  if (!item.remote_sha256().is_zero() || !item.remote_md5().is_zero()) flags |= 0x10;
  return flags;
}

// Expects the folds under which the node is listed now, still stored in the node, as the table
// finds a slot by reading them there.
void twin_unlink(twin_table& table, const void* node, const std::uint32_t* folds) {
  for (unsigned k = 0; k < twin_key_kind_count; ++k)
    if (twin_linked(folds, k)) table.remove(folds[k], twin_table::tag(node, k));
}

// The node must already hold these folds, because later probes and a growing table read them from
// it.
void twin_link(twin_table& table, const void* node, const std::uint32_t* folds) {
  for (unsigned k = 0; k < twin_key_kind_count; ++k)
    if (twin_linked(folds, k)) table.add(folds[k], twin_table::tag(node, k));
}

// Every indexed entry holding a key of that kind and fold that the entry's own
// value matches; an absent key (fold 0) is in no list, so asking for it walks the store.
template <class Match>
std::vector<trinity::const_iterator> twin_lookup(const trinity::store_type& store, const trinity_twins& twins,
                                                 unsigned kind, std::uint32_t fold, Match match) {
  std::vector<trinity::const_iterator> out;
  // Asking for an absent key is a valid question, answered by a walk over the whole store. The
  // is_linked test limits it to indexed entries, as the table lookup does by its nature.
  if (fold == 0) {
    for (auto it = store.begin(); it != store.end(); ++it)
      if (store.extra(it).by_modified.is_linked() && match(it->second)) out.push_back(it);
    return out;
  }
  // One table serves all kinds, so a file id and a SHA-256 with equal folds meet in one group. The
  // tag sorts out the kinds, and match then compares the full value, which drops entries that only
  // share the fold.
  twins.table.visit(fold, [&](twin_table::member m) {
    const unsigned k = twin_table::kind_of(m);
    // A remote SHA-256 equal to the local one is listed as the local key.
    if (k != kind && !(kind == twin_key_remote_sha && k == twin_key_local_sha)) return;
    const auto it = store.iterator_of(static_cast<const trinity::store_type::value_type*>(twin_table::node_of(m)));
    if (match(it->second)) out.push_back(it);
  });
  return out;
}

}  // namespace

// Returns what the entry has now, while reindex_entry returns what changed for an entry already
// indexed.
unsigned trinity::index_entry(const_iterator entry) {
  if (entry == store.end()) return 0;
  reindex_entry(entry, false);
  const auto found = twins_->failing.find(static_cast<const void*>(entry.raw()));
  return twin_presence(entry->second, found == twins_->failing.end() ? 0 : found->second);
}

// Called after the item has changed: the earlier state is taken from the folds and time in the
// node and from the failing map, so callers need not pass it. A first call links the entry and
// returns its presence bits; later calls return change bits, with 0x20 for the departed key and
// 0x40 for the time. quiet silences the cache only, not the property log.
unsigned trinity::reindex_entry(const_iterator entry, bool quiet) {
  if (entry == store.end()) return 0;
  const trinity_item& item = entry->second;
  twin_links& links = store.extra(entry);
  const void* key = entry.raw();
  std::uint32_t folds[twin_key_kind_count];
  folds[twin_key_local_sha] = twin_fold(item.local_sha256());
  folds[twin_key_remote_sha] = twin_fold(item.remote_sha256());
  folds[twin_key_local_id] = twin_fold(item.local_file_id());
  folds[twin_key_remote_key] = twin_fold(item.remote_file_key());
  folds[twin_key_departed] = twin_fold(twin_departed(item));
  const std::int32_t error_code = item.error_code();
  std::int32_t old_error = 0;
  // The old code is read before the map is updated, since it is kept nowhere else and the change
  // bit 0x4 needs it. A code of 0 takes the entry out, so the map holds failing entries only.
  auto failing = twins_->failing.find(key);
  if (failing != twins_->failing.end()) {
    old_error = failing->second;
    if (error_code != 0)
      failing->second = error_code;
    else
      twins_->failing.erase(failing);
  } else if (error_code != 0) {
    twins_->failing.emplace(key, error_code);
  }
  auto tell_cache = [&] {
    if (quiet || !item_cache) return;
    const std::string url = cloud_url(entry);
    if (!url.empty()) item_cache->add_item(url, item.modified, store.path_of(entry), item, true);
  };
  if (!links.by_modified.is_linked()) {
    // Folds and time go into the node before it is linked: the table and the order both read their
    // keys from there.
    std::copy(folds, folds + twin_key_kind_count, links.folds);
    links.modified = item.modified;
    twin_link(twins_->table, key, links.folds);
    twins_->order.insert(links);
    const unsigned presence = twin_presence(item, error_code);
    // An entry with a local side and nothing more, not even a digest, is not logged.
    if (presence != 0x1) log_properties(entry);
    tell_cache();
    return presence;
  }
  unsigned changes = 0;
  if (links.folds[twin_key_departed] != folds[twin_key_departed]) changes |= 0x20;
  if (links.folds[twin_key_local_sha] != folds[twin_key_local_sha]) changes |= 0x2;
  if (links.folds[twin_key_remote_sha] != folds[twin_key_remote_sha]) changes |= 0x10;
  if (links.folds[twin_key_remote_key] != folds[twin_key_remote_key]) changes |= 0x8;
  if (old_error != error_code) changes |= 0x4;
  if (links.folds[twin_key_local_id] != folds[twin_key_local_id]) changes |= 0x1;
  if (links.modified != item.modified) changes |= 0x40;
  // The mask covers the five key bits, 0x20, 0x10, 0x8, 0x2 and 0x1. A change of error code or
  // time alone leaves the table untouched.
  if (changes & 0x3b) {
    // Whether each key was listed, from the old folds as a whole: the remote
    // SHA-256's depends on the local one.
    bool was[twin_key_kind_count];
    for (unsigned k = 0; k < twin_key_kind_count; ++k) was[k] = twin_linked(links.folds, k);
    // The table reads a member's fold from its node: each fold changes between
    // the key's removal and its addition.
    for (unsigned k = 0; k < twin_key_kind_count; ++k) {
      const bool is = twin_linked(folds, k);
      // Nothing moves if the key stays under the same fold or stays unlisted. An unchanged remote
      // key can still need work: with local and remote both at fold 7 only the local one is
      // listed, and when the local fold becomes 9, the remote key is added under 7.
      if (was[k] == is && (!is || links.folds[k] == folds[k])) {
        links.folds[k] = folds[k];
        continue;
      }
      if (was[k]) twins_->table.remove(links.folds[k], twin_table::tag(key, k));
      links.folds[k] = folds[k];
      if (is) twins_->table.add(folds[k], twin_table::tag(key, k));
    }
  }
  if (changes & 0x40) {
    // The entry keeps its place while its neighbours still frame the new time.
    links.modified = item.modified;
    auto& order = twins_->order;
    // The new time is already in the node, so the order may be wrong for a moment. iterator_to and
    // erase follow links without comparing, so they still work. Among times 9, 7, 5, changing 7 to
    // 6 leaves the entry in place, while changing it to 4 takes it out and inserts it again.
    auto pos = order.iterator_to(links);
    twin_newer_first newer;
    bool in_place = true;
    if (pos != order.begin()) in_place = !newer(links, *std::prev(pos));
    auto next = std::next(pos);
    if (in_place && next != order.end()) in_place = !newer(*next, links);
    if (!in_place) {
      order.erase(pos);
      order.insert(links);
    }
  }
  if (changes & 0x40) tell_cache();
  // A change of time alone goes to the cache but is not logged.
  if (changes != 0 && changes != 0x40) log_properties(entry);
  return changes;
}

// Must run while the entry still has its parents, from which the cache address is built. Entries
// that were never linked are passed over by the is_linked test, so a second call does no harm to
// the table or the order.
void trinity::unindex_entry(const_iterator entry, bool subtree) {
  unmap_alias(entry, false);
  auto drop = [&](const_iterator it) {
    twin_links& links = store.extra(it);
    if (links.by_modified.is_linked()) {
      twin_unlink(twins_->table, it.raw(), links.folds);
      twins_->order.erase(twins_->order.iterator_to(links));
    }
    if (!twins_->failing.empty()) twins_->failing.erase(static_cast<const void*>(it.raw()));
    if (item_cache) {
      const std::string url = cloud_url(it);
      if (!url.empty()) item_cache->replace_item(url);
    }
  };
  drop(entry);
  if (!subtree) return;
  auto range = store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it) drop(it);
}

std::vector<trinity::const_iterator> trinity::items_by_local_file_id(const file_id& id) const {
  return twin_lookup(store, *twins_, twin_key_local_id, twin_fold(id),
                     [&](const trinity_item& i) { return i.local_file_id() == id; });
}
std::vector<trinity::const_iterator> trinity::items_by_cloud_md5(const md5_hash& key) const {
  return twin_lookup(store, *twins_, twin_key_remote_key, twin_fold(key),
                     [&](const trinity_item& i) { return i.remote_file_key() == key; });
}
// Only the fold of the departed key is stored; the digest itself is worked out again from the item
// for each candidate.
std::vector<trinity::const_iterator> trinity::items_by_departed_digest(const md5_hash& key) const {
  return twin_lookup(store, *twins_, twin_key_departed, twin_fold(key),
                     [&](const trinity_item& i) { return twin_departed(i) == key; });
}
std::vector<trinity::const_iterator> trinity::items_by_departed_file_id(const file_id& id) const {
  // Departed ids are listed by their digest, so the id is converted the same way twin_departed
  // does it.
  return items_by_departed_digest(file_id_digest(id));
}
std::vector<trinity::const_iterator> trinity::items_by_local_sha256(const sha256_hash& h) const {
  return twin_lookup(store, *twins_, twin_key_local_sha, twin_fold(h),
                     [&](const trinity_item& i) { return i.local_sha256() == h; });
}
std::vector<trinity::const_iterator> trinity::items_by_remote_sha256(const sha256_hash& h) const {
  return twin_lookup(store, *twins_, twin_key_remote_sha, twin_fold(h),
                     [&](const trinity_item& i) { return i.remote_sha256() == h; });
}
std::size_t trinity::twins_size() const { return twins_->order.size(); }
std::size_t trinity::twins_capacity() const { return twins_->table.capacity(); }

// Goes from the newest to the oldest and stops when visit returns false. visit must not erase
// entries or reindex them with a new time, as the loop runs over the live order.
void trinity::walk_by_modified(const boost::function<bool(const_iterator)>& visit) const {
  for (const twin_links& links : twins_->order)
    if (!visit(store.iterator_of_extra(&links))) return;
}

// An unchanged time returns false and writes no journal record, so repeated calls do not make the
// state dirty.
bool trinity::set_modified(iterator entry, const boost::posix_time::ptime& t) {
  if (entry == store.end() || entry->second.modified == t) return false;
  entry->second.modified = t;
  index_entry(entry);
  journal_item(entry);
  return true;
}

// The failing map is sorted by node address, which says nothing about paths, so every failing
// entry is looked at. The lowest rank wins and path order settles ties: code 21 beats code 7
// wherever they are, and of two entries with equal codes the one earlier in path order is
// returned. Without failing entries the result is end().
trinity::const_iterator trinity::first_failing_entry() const {
  const_iterator best = store.end();
  int best_rank = 0;
  std::vector<tree_path> best_chain;
  for (const auto& failing : twins_->failing) {
    const void* raw = failing.first;
    const const_iterator it = store.iterator_of(static_cast<const store_type::value_type*>(raw));
    const int rank = twin_error_rank(it->second.error_code());
    // Skipping worse ranks here saves building their path chains, which takes a walk up to the
    // top.
    if (best != store.end() && rank > best_rank) continue;
    std::vector<tree_path> chain = trinity_chain(store, it);
    if (best == store.end() || rank < best_rank || trinity_path_before(chain, best_chain)) {
      best = it;
      best_rank = rank;
      best_chain.swap(chain);
    }
  }
  return best;
}

void trinity::journal_item(const_iterator entry) {
  if (entry == store.end()) return;
  const trinity_item& item = entry->second;
  const boost::filesystem::path p = store.path_of(entry);
  const std::string text = trinity_journal_text(store, entry);
  // An entry with neither remote nor synced state has nothing to restore, so it is journalled as
  // removed even if it still has a local side.
  const bool removal = item.remote.is_null() && !item.synced;
  if (removal) journal.erase(journal.find(p));
  // Gives the record's node a chain of parents to hang from. Parents created here have empty
  // records and add no bytes to the frame.
  if (p.has_parent_path()) journal.insert_path(journal.end(), p.parent_path(), journal_record());
  journal_type::iterator node = journal.find(p);
  if (node == journal.end()) {
    journal_record record;
    if (removal) {
      write_removal_record(record.bytes, text);
      // The prefix covers the whole removal, so a later resize keeps it. If the removal takes 20
      // bytes, the next state record starts at byte 20, and the one after that replaces it from
      // byte 20 on.
      record.prefix_length = static_cast<std::uint32_t>(record.bytes.size());
    } else {
      write_state_record(record.bytes, text, item, state_format_version);
    }
    journal.insert(journal.end(), p, record);
  } else {
    // A removal written since the last save stays in front.
    node->second.bytes.resize(node->second.prefix_length);
    write_state_record(node->second.bytes, text, item, state_format_version);
  }
  dirty = true;
}

// Appends to out and returns false, adding nothing, when there is no loaded state or no change. On
// success the journal is emptied, so out then holds the only copy of these records.
bool trinity::write_journal_frame(std::vector<char>& out) {
  if (!loaded || journal.empty()) return false;
  // Kept as an offset because appending may move the buffer. The digest covers this frame's
  // records and trailer text, not what was in out before.
  const std::size_t start = out.size();
  for (auto it = journal.begin(); it != journal.end(); ++it)
    out.insert(out.end(), it->second.bytes.begin(), it->second.bytes.end());
  write_frame_trailer_text(out, index_version);
  const md5_hash digest = md5_of_data(out.data() + start, out.size() - start);
  out.insert(out.end(), digest.data(), digest.data() + md5_hash::size());
  journal.clear();
  return true;
}

// Writes the full state with the same ending as a journal frame. A reader drops records whose
// parent it does not know, so this relies on the store giving a parent before its children.
void trinity::write_image(std::vector<char>& out, int format_version) const {
  const std::size_t start = out.size();
  for (auto it = store.begin(); it != store.end(); ++it)
    write_state_record(out, wide_to_utf8(store.path_of(it).native()), it->second, format_version);
  write_frame_trailer_text(out, index_version);
  const md5_hash digest = md5_of_data(out.data() + start, out.size() - start);
  out.insert(out.end(), digest.data(), digest.data() + md5_hash::size());
}

void trinity::merge_record(const std::string& path_text, std::uint32_t kind, const trinity_item& record) {
  const boost::filesystem::path p(utf8_to_wide(path_text));
  // Removal takes the whole subtree, and an unknown path is no error.
  if (kind == record_removal) {
    erase_path(store.end(), p);
    return;
  }
  iterator entry = store.find(p);
  if (entry == store.end()) {
    insert_top(p, record);  // dropped when the parent is unknown
    return;
  }
  trinity_item& item = entry->second;
  if (item.modified != record.modified) item.modified = record.modified;
  if (record.remote.is_null()) {
    item.remote.reset();
    auto range = store.subtree_range(entry);
    // No step in the loop header: each branch moves on in its own way, since erase_entry already
    // returns the place to go on from.
    for (auto it = range.first; it != range.second;) {
      if (!it->second.synced) {
        // Below a folder that lost its remote side, an unsynced entry goes with all it contains, a
        // synced one without a remote side is passed over with its subtree, and a synced one with
        // a remote side loses that side and stays.
        it = erase_entry(it);
      } else if (it->second.remote.is_null()) {
        it = store.subtree_range(it).second;
      } else {
        it->second.remote.reset();
        index_entry(it);
        ++it;
      }
    }
  } else if (!record.synced) {
    // A marker has its remote data in the synced state, so it is turned into a remote item of its
    // own before that state is forgotten.
    if (item.remote.is_marker()) item.materialise();
    item.forget_synced();
    auto range = store.subtree_range(entry);
    for (auto it = range.first; it != range.second;) {
      trinity_item& below = it->second;
      if (below.remote.is_null()) {
        it = erase_entry(it);
        continue;
      }
      bool forgot = false;
      if (below.remote.is_marker()) forgot = below.forget_synced();
      index_entry(it);
      // Goes down into an entry only if its synced state was just forgotten; otherwise its subtree
      // is skipped.
      it = forgot ? std::next(it) : store.subtree_range(it).second;
    }
  }
  if (record.synced) {
    // Merging would otherwise also change the remote side that the marker borrows from the synced
    // state.
    if (item.remote.is_marker()) item.materialise();
    item.merge_synced(*record.synced);
  }
  // Comes after the synced merge, so a marker finds the synced state it depends on. Without such a
  // state the marker is ignored.
  if (record.remote.is_marker()) {
    if (item.synced) item.remote.set_marker();
  } else if (const trinity_item::remote_item* r = record.remote.real()) {
    item.merge_remote(*r);
  }
  // One call after all the steps is enough, as the index compares the final item with what it last
  // recorded. Nothing is journalled for merged records.
  index_entry(entry);
}

void trinity::clear() {
  index_version.clear();
  // The twins first: their order refers into the store's nodes.
  twins_->clear();
  store.clear();
  // The end node carries an item of its own, which is set back to its defaults here.
  store.end()->second = trinity_item();
  journal.clear();
  dirty = false;
  loaded = false;
  pending_marks.clear();
  if (item_cache) item_cache->clear();
}

void trinity::swap(trinity& other) {
  index_version.swap(other.index_version);
  store.swap(other.store);
  // The twins point into the nodes of the store they were built for, so they have to change hands
  // together with it.
  twins_.swap(other.twins_);
  // Pending records of both sides belong to the contents they had before the swap and are
  // discarded.
  journal.clear();
  other.journal.clear();
  loaded = true;
  apply_pending_marks(index_version);
  notify_item_cache();
}

// Each level uses its remote cloud name, else the synced one, else its local name. Names are
// gathered upwards and joined in reverse, so "c" below "a" gives "a/c". For end() the result is
// empty, and callers skip the cache for an empty result.
std::string trinity::cloud_url(const_iterator entry) const {
  std::vector<std::string> names;
  for (const_iterator it = entry; it != store.end(); it = store.parent(it)) {
    const trinity_item& item = it->second;
    std::string name;
    if (const trinity_item::remote_item* r = item.remote.real()) name = r->identity.cloud_name;
    if (name.empty() && item.synced) name = item.synced->identity.cloud_name;
    if (name.empty()) name = wide_to_utf8(it->first);
    names.push_back(name);
  }
  std::string url;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!url.empty()) url += '/';
    url += *it;
  }
  return url;
}

trinity_sink::trinity_sink(std::shared_ptr<trinity> target, std::shared_ptr<trinity_sink_data> data,
                           int format_version)
    : target_(std::move(target)), data_(std::move(data)), format_version_(format_version) {
  hasher_.reset();
}

// Reports all n bytes as taken in every case, and damage shows only in error. Once the target has
// been released, further bytes are ignored.
std::size_t trinity_sink::write(const char* bytes, std::size_t n, boost::system::error_code& error) {
  error.clear();
  if (!target_) return n;
  input_.insert(input_.end(), bytes, bytes + n);
  for (;;) {
    // An incomplete record leaves input_pos_ at its start. If 60 of 100 bytes have come, nothing
    // is consumed, and the record is parsed from its first byte when the rest arrives.
    stream_status s = parse_one(error);
    if (s == stream_status::ok) continue;
    if (s == stream_status::damaged) {
      if (image_complete_) {
        // Later damage: keep the verified frames, ignore the rest.
        error.clear();
      } else {
        error = invalid_error();
      }
      target_.reset();
      waiting_.clear();
      input_.clear();
      input_pos_ = 0;
    }
    break;
  }
  // Parsed bytes are cut off only when they are many and more than half of the buffer, so little
  // is moved each time: at 70000 of 100000 bytes the remaining 30000 move, at 70000 of 200000
  // nothing does.
  if (input_pos_ > 65536 && input_pos_ * 2 > input_.size()) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_pos_));
    input_pos_ = 0;
  }
  return n;
}

stream_status trinity_sink::parse_one(boost::system::error_code&) {
  if (!target_) return stream_status::incomplete;
  stream_reader in(input_.data() + input_pos_, input_.size() - input_pos_);
  std::string path_text;
  stream_status s = in.text(path_text);
  if (s != stream_status::ok) return s;
  // An empty path marks the end of a frame: the version tag and then the digest follow.
  if (path_text.empty()) {
    std::string tag;
    md5_hash digest;
    if ((s = in.text(tag)) != stream_status::ok) return s;
    // Taken before the digest is read, because the digest covers the trailer text but not itself,
    // just as the writers compute it.
    const std::size_t trailer_length = in.consumed();
    if ((s = in.bytes(digest.data(), md5_hash::size())) != stream_status::ok) return s;
    // The hasher is fed only once the whole trailer is here. Fed earlier, an incomplete trailer
    // would be hashed again on the next attempt and the digest would not match.
    hasher_.update(input_.data() + input_pos_, trailer_length);
    if (hasher_.final() != digest) return stream_status::damaged;
    trinity& t = *target_;
    // For a marker the tag goes to the synced identity, where its remote data is kept.
    auto tag_item = [&tag](trinity_item& item) {
      if (trinity_item::remote_item* r = item.remote.real())
        r->identity.version_tag = tag;
      else if (item.remote.is_marker() && item.synced)
        item.synced->identity.version_tag = tag;
    };
    if (image_complete_) {
      // The digest matched, so the held records are applied in the order they came; a later record
      // for a path builds on the earlier ones.
      for (auto& w : waiting_) {
        tag_item(w.second.second);
        t.merge_record(w.first, w.second.first, w.second.second);
      }
      waiting_.clear();
    } else {
      // Image records are in the store already and only lack the tag. The tag is not among the
      // indexed keys, so no entry is indexed again.
      for (auto it = t.store.begin(); it != t.store.end(); ++it) tag_item(it->second);
      image_complete_ = true;
    }
    t.index_version = tag;
    hasher_.reset();
    input_pos_ += in.consumed();
    consumed_ += in.consumed();
    // Moves only at the end of a verified frame: after an image of 500 bytes and a frame of 80 it
    // is 580, whatever damage follows.
    data_->valid_length = consumed_;
    ++data_->frame_count;
    return stream_status::ok;
  }
  std::uint32_t kind = 0;
  trinity_item item;
  if ((s = read_state_record_body(in, format_version_, kind, item)) != stream_status::ok) return s;
  // An image lists what exists, so a removal in the first frame can only be damage.
  if (kind == record_removal && !image_complete_) return stream_status::damaged;
  hasher_.update(input_.data() + input_pos_, in.consumed());
  input_pos_ += in.consumed();
  consumed_ += in.consumed();
  // Image records go into the target at once, before their digest is checked, whereas records of
  // later frames wait for theirs. Damage in a later frame thus leaves the target as the last
  // verified frame made it.
  if (image_complete_)
    waiting_.emplace_back(path_text, std::make_pair(kind, item));
  else
    target_->merge_record(path_text, kind, std::move(item), hint_);
  return stream_status::ok;
}

}  // namespace sarvel::core::detail
