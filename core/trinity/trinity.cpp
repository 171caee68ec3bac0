#include "core/trinity/trinity.hpp"

#include "core/trinity/trinity_layout.hpp"
#include "core/trinity/trinity_patterns.hpp"

#include "core/digest/md5.hpp"
#include "core/fs/path_rules.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

namespace trinity_internal {

// Keys are held as 32-bit folds: the index copies no digests, and every
// lookup compares the entry's own value, so a fold collision costs a compare.
std::uint32_t twin_fold(const unsigned char* data, std::size_t n) {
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
std::uint32_t twin_fold(const file_id& id) {
  const std::uint32_t words[3] = {id.volume_serial, id.index_low, id.index_high};
  return twin_fold(reinterpret_cast<const unsigned char*>(words), sizeof words);
}

// Rank of a sync error code: the lower, the more it matters.
int twin_error_rank(std::int32_t code) {
  static const int order[] = {10, 21, 11, 7, 8, 5, 3, 22, 19, 18, 17, 4, 6, 16, 2, 20, 1, 0};
  for (int i = 0; i < static_cast<int>(sizeof order / sizeof order[0]); ++i)
    if (order[i] == code) return i;
  return 0;  // ranks with code 10
}

md5_hash twin_departed(const trinity_item& item) {
  if (!item.synced) return md5_hash();
  if (item.local_file_id() != item.synced->record.id) return file_id_digest(item.synced->record.id);
  if (item.remote_file_key() != item.synced->identity.file_key) return item.synced->identity.file_key;
  return md5_hash();
}

struct twin_element {
  trinity::const_iterator entry;
  std::uint32_t local_sha256;
  std::uint32_t remote_sha256;
  std::uint32_t local_id;
  std::uint32_t remote_key;
  std::uint32_t departed;
  std::int32_t error_code;
  boost::posix_time::ptime modified;
};

struct twin_entry_key {
  using result_type = const void*;
  result_type operator()(const twin_element& e) const { return e.entry.raw(); }
};

struct twin_fold_hash {
  std::size_t operator()(std::uint32_t v) const { return v; }
};

// Newest first, times not known last.
struct twin_newer_first {
  bool operator()(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) const {
    if (a.is_special() || b.is_special()) return !a.is_special() && b.is_special();
    return a > b;
  }
};

namespace bmi = boost::multi_index;
struct by_entry {};
struct by_local_id {};
struct by_remote_key {};
struct by_departed {};
struct by_local_sha {};
struct by_remote_sha {};
struct by_modified {};

template <std::uint32_t twin_element::*Field>
using twin_fold_index = bmi::hashed_non_unique<bmi::member<twin_element, std::uint32_t, Field>, twin_fold_hash>;

using twin_container = bmi::multi_index_container<
    twin_element,
    bmi::indexed_by<
        bmi::hashed_unique<bmi::tag<by_entry>, twin_entry_key>,
        bmi::hashed_non_unique<bmi::tag<by_local_id>, bmi::member<twin_element, std::uint32_t, &twin_element::local_id>,
                               twin_fold_hash>,
        bmi::hashed_non_unique<bmi::tag<by_remote_key>,
                               bmi::member<twin_element, std::uint32_t, &twin_element::remote_key>, twin_fold_hash>,
        bmi::hashed_non_unique<bmi::tag<by_departed>,
                               bmi::member<twin_element, std::uint32_t, &twin_element::departed>, twin_fold_hash>,
        bmi::hashed_non_unique<bmi::tag<by_local_sha>,
                               bmi::member<twin_element, std::uint32_t, &twin_element::local_sha256>, twin_fold_hash>,
        bmi::hashed_non_unique<bmi::tag<by_remote_sha>,
                               bmi::member<twin_element, std::uint32_t, &twin_element::remote_sha256>, twin_fold_hash>,
        bmi::ordered_non_unique<bmi::tag<by_modified>,
                                bmi::member<twin_element, boost::posix_time::ptime, &twin_element::modified>,
                                twin_newer_first>>>;

// An absent (all-zero) key is spread by its entry instead: a million equal
// keys in one hash group make every update of the group slow. Asking for the
// zero key is rare and walks every element.
std::uint32_t twin_spread(std::uint32_t fold, const void* entry) {
  if (fold != 0) return fold;
  const std::uint64_t p = reinterpret_cast<std::uintptr_t>(entry);
  return static_cast<std::uint32_t>((p >> 4) * 2654435761u) | 0x80000000u;
}

template <class Tag, class Match>
std::vector<trinity::const_iterator> twin_lookup(const twin_container& c, std::uint32_t fold, Match match) {
  std::vector<trinity::const_iterator> out;
  if (fold == 0) {
    for (const twin_element& e : c)
      if (match(e.entry->second)) out.push_back(e.entry);
    return out;
  }
  auto range = c.get<Tag>().equal_range(fold);
  for (auto it = range.first; it != range.second; ++it)
    if (match(it->entry->second)) out.push_back(it->entry);
  return out;
}

// The path keys from the top down, for path-order comparisons.
std::vector<tree_path> trinity_chain(const trinity::store_type& store, trinity::const_iterator it) {
  std::vector<tree_path> keys;
  for (; it != store.end(); it = store.parent(it)) keys.push_back(it->first);
  std::reverse(keys.begin(), keys.end());
  return keys;
}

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
    sizeof(trinity_internal::twin_element),
    sizeof(tree_path),
    sizeof(content_digests),
    sizeof(file_record),
    sizeof(remote_identity),
    sizeof(void*),
    0x7a11a0ffu,
};

#if defined(__i386__)
static_assert(sizeof(trinity_item) == trinity_i686_layout::item, "i686 layout of trinity_item changed");
static_assert(trinity::store_type::node_bytes() == trinity_i686_layout::node, "i686 layout of the store node changed");
static_assert(sizeof(trinity_item::synced_item) == trinity_i686_layout::synced, "i686 layout of synced_item changed");
static_assert(sizeof(trinity_internal::twin_element) == trinity_i686_layout::twin_element,
              "i686 layout of the twin element changed");
static_assert(sizeof(tree_path) == trinity_i686_layout::key, "i686 layout of the store key changed");
#endif

using namespace trinity_internal;

class trinity_twins : public twin_container {
public:
  // Entries with an error code; few, so the first failing one is a short scan.
  std::set<const void*> failing;
};

md5_hash file_id_digest(const file_id& id) {
  if (id.volume_serial == 0 && id.index_low == 0 && id.index_high == 0) return md5_hash();
  std::vector<char> bytes;
  stream_writer w(bytes);
  w.varint32(id.volume_serial);
  w.varint32(id.index_low);
  w.varint32(id.index_high);
  return md5_of_data(bytes.data(), bytes.size());
}

trinity::trinity(std::ostream* log_stream) : log(log_stream), twins_(new trinity_twins()) {
  // Two elements to a bucket: the bucket arrays of six hashed indexes
  // would otherwise cost more than a twin element per path.
  const float load = 2.0f;
  twins_->get<by_entry>().max_load_factor(load);
  twins_->get<by_local_id>().max_load_factor(load);
  twins_->get<by_remote_key>().max_load_factor(load);
  twins_->get<by_departed>().max_load_factor(load);
  twins_->get<by_local_sha>().max_load_factor(load);
  twins_->get<by_remote_sha>().max_load_factor(load);
}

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

void trinity::merge_record(const std::string& path_text, std::uint32_t kind, trinity_item&& record,
                           merge_hint& hint) {
  const std::size_t cut = path_text.find_last_of("\\/");
  const std::string parent_text = cut == std::string::npos ? std::string() : path_text.substr(0, cut);
  const std::string name_text = cut == std::string::npos ? path_text : path_text.substr(cut + 1);
  if (kind == record_removal || name_text.empty() || name_text == "." || name_text == "..") {
    hint.valid = false;
    merge_record(path_text, kind, record);
    return;
  }
  if (!hint.valid || hint.parent_text != parent_text) {
    hint.parent = parent_text.empty() ? store.end() : store.find(boost::filesystem::path(utf8_to_wide(parent_text)));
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
  merge_record(path_text, kind, record);
}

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

unsigned twin_presence(const trinity_item& item, const twin_element& e) {
  unsigned flags = 0;
  if (!item.local.is_null()) flags |= 0x1;
  if (!item.local_sha256().is_zero() || !item.local_md5().is_zero()) flags |= 0x2;
  if (e.error_code) flags |= 0x4;
  if (!item.remote.is_null()) flags |= 0x8;
  if (!item.remote_sha256().is_zero() || !item.remote_md5().is_zero()) flags |= 0x10;
  return flags;
}

}  // namespace

unsigned trinity::index_entry(const_iterator entry) {
  if (entry == store.end()) return 0;
  reindex_entry(entry, false);
  auto& index = twins_->get<by_entry>();
  auto found = index.find(static_cast<const void*>(entry.raw()));
  return found == index.end() ? 0 : twin_presence(entry->second, *found);
}

unsigned trinity::reindex_entry(const_iterator entry, bool quiet) {
  if (entry == store.end()) return 0;
  const trinity_item& item = entry->second;
  twin_element e;
  e.entry = entry;
  const void* raw = entry.raw();
  e.local_sha256 = twin_spread(twin_fold(item.local_sha256()), raw);
  e.remote_sha256 = twin_spread(twin_fold(item.remote_sha256()), raw);
  e.local_id = twin_spread(twin_fold(item.local_file_id()), raw);
  e.remote_key = twin_spread(twin_fold(item.remote_file_key()), raw);
  e.departed = twin_spread(twin_fold(twin_departed(item)), raw);
  e.error_code = item.error_code();
  e.modified = item.modified;
  auto& index = twins_->get<by_entry>();
  const void* key = entry.raw();
  auto found = index.find(key);
  if (e.error_code != 0)
    twins_->failing.insert(key);
  else if (!twins_->failing.empty())
    twins_->failing.erase(key);
  auto tell_cache = [&] {
    if (quiet || !item_cache) return;
    const std::string url = cloud_url(entry);
    if (!url.empty()) item_cache->add_item(url, item.modified, store.path_of(entry), item, true);
  };
  if (found == index.end()) {
    index.insert(e);
    const unsigned presence = twin_presence(item, e);
    if (presence != 0x1) log_properties(entry);
    tell_cache();
    return presence;
  }
  unsigned changes = 0;
  if (found->departed != e.departed) changes |= 0x20;
  if (found->local_sha256 != e.local_sha256) changes |= 0x2;
  if (found->remote_sha256 != e.remote_sha256) changes |= 0x10;
  if (found->remote_key != e.remote_key) changes |= 0x8;
  if (found->error_code != e.error_code) changes |= 0x4;
  if (found->local_id != e.local_id) changes |= 0x1;
  if (found->modified != e.modified) changes |= 0x40;
  if (changes) index.replace(found, e);
  if (changes & 0x40) tell_cache();
  if (changes != 0 && changes != 0x40) log_properties(entry);
  return changes;
}

void trinity::unindex_entry(const_iterator entry, bool subtree) {
  unmap_alias(entry, false);
  auto& index = twins_->get<by_entry>();
  auto drop = [&](const_iterator it) {
    index.erase(static_cast<const void*>(it.raw()));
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
  return twin_lookup<by_local_id>(*twins_, twin_fold(id),
                                  [&](const trinity_item& i) { return i.local_file_id() == id; });
}
std::vector<trinity::const_iterator> trinity::items_by_cloud_md5(const md5_hash& key) const {
  return twin_lookup<by_remote_key>(*twins_, twin_fold(key),
                                    [&](const trinity_item& i) { return i.remote_file_key() == key; });
}
std::vector<trinity::const_iterator> trinity::items_by_departed_digest(const md5_hash& key) const {
  return twin_lookup<by_departed>(*twins_, twin_fold(key),
                                  [&](const trinity_item& i) { return twin_departed(i) == key; });
}
std::vector<trinity::const_iterator> trinity::items_by_departed_file_id(const file_id& id) const {
  return items_by_departed_digest(file_id_digest(id));
}
std::vector<trinity::const_iterator> trinity::items_by_local_sha256(const sha256_hash& h) const {
  return twin_lookup<by_local_sha>(*twins_, twin_fold(h),
                                   [&](const trinity_item& i) { return i.local_sha256() == h; });
}
std::vector<trinity::const_iterator> trinity::items_by_remote_sha256(const sha256_hash& h) const {
  return twin_lookup<by_remote_sha>(*twins_, twin_fold(h),
                                    [&](const trinity_item& i) { return i.remote_sha256() == h; });
}
std::size_t trinity::twins_size() const { return twins_->size(); }

void trinity::walk_by_modified(const boost::function<bool(const_iterator)>& visit) const {
  for (const twin_element& e : twins_->get<by_modified>())
    if (!visit(e.entry)) return;
}

bool trinity::set_modified(iterator entry, const boost::posix_time::ptime& t) {
  if (entry == store.end() || entry->second.modified == t) return false;
  entry->second.modified = t;
  index_entry(entry);
  journal_item(entry);
  return true;
}

trinity::const_iterator trinity::first_failing_entry() const {
  const_iterator best = store.end();
  int best_rank = 0;
  std::vector<tree_path> best_chain;
  for (const void* raw : twins_->failing) {
    const const_iterator it = store.iterator_of(static_cast<const store_type::value_type*>(raw));
    const int rank = twin_error_rank(it->second.error_code());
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
  const bool removal = item.remote.is_null() && !item.synced;
  if (removal) journal.erase(journal.find(p));
  if (p.has_parent_path()) journal.insert_path(journal.end(), p.parent_path(), journal_record());
  journal_type::iterator node = journal.find(p);
  if (node == journal.end()) {
    journal_record record;
    if (removal) {
      write_removal_record(record.bytes, text);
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

bool trinity::write_journal_frame(std::vector<char>& out) {
  if (!loaded || journal.empty()) return false;
  const std::size_t start = out.size();
  for (auto it = journal.begin(); it != journal.end(); ++it)
    out.insert(out.end(), it->second.bytes.begin(), it->second.bytes.end());
  write_frame_trailer_text(out, index_version);
  const md5_hash digest = md5_of_data(out.data() + start, out.size() - start);
  out.insert(out.end(), digest.data(), digest.data() + md5_hash::size());
  journal.clear();
  return true;
}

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
    for (auto it = range.first; it != range.second;) {
      if (!it->second.synced) {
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
      it = forgot ? std::next(it) : store.subtree_range(it).second;
    }
  }
  if (record.synced) {
    if (item.remote.is_marker()) item.materialise();
    item.merge_synced(*record.synced);
  }
  if (record.remote.is_marker()) {
    if (item.synced) item.remote.set_marker();
  } else if (const trinity_item::remote_item* r = record.remote.real()) {
    item.merge_remote(*r);
  }
  index_entry(entry);
}

void trinity::clear() {
  index_version.clear();
  store.clear();
  store.end()->second = trinity_item();
  twins_->clear();
  twins_->failing.clear();
  journal.clear();
  dirty = false;
  loaded = false;
  pending_marks.clear();
  if (item_cache) item_cache->clear();
}

void trinity::swap(trinity& other) {
  index_version.swap(other.index_version);
  store.swap(other.store);
  twins_.swap(other.twins_);
  journal.clear();
  other.journal.clear();
  loaded = true;
  apply_pending_marks(index_version);
  notify_item_cache();
}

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

std::size_t trinity_sink::write(const char* bytes, std::size_t n, boost::system::error_code& error) {
  error.clear();
  if (!target_) return n;
  input_.insert(input_.end(), bytes, bytes + n);
  for (;;) {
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
  if (path_text.empty()) {
    std::string tag;
    md5_hash digest;
    if ((s = in.text(tag)) != stream_status::ok) return s;
    const std::size_t trailer_length = in.consumed();
    if ((s = in.bytes(digest.data(), md5_hash::size())) != stream_status::ok) return s;
    hasher_.update(input_.data() + input_pos_, trailer_length);
    if (hasher_.final() != digest) return stream_status::damaged;
    trinity& t = *target_;
    auto tag_item = [&tag](trinity_item& item) {
      if (trinity_item::remote_item* r = item.remote.real())
        r->identity.version_tag = tag;
      else if (item.remote.is_marker() && item.synced)
        item.synced->identity.version_tag = tag;
    };
    if (image_complete_) {
      for (auto& w : waiting_) {
        tag_item(w.second.second);
        t.merge_record(w.first, w.second.first, w.second.second);
      }
      waiting_.clear();
    } else {
      for (auto it = t.store.begin(); it != t.store.end(); ++it) tag_item(it->second);
      image_complete_ = true;
    }
    t.index_version = tag;
    hasher_.reset();
    input_pos_ += in.consumed();
    consumed_ += in.consumed();
    data_->valid_length = consumed_;
    ++data_->frame_count;
    return stream_status::ok;
  }
  std::uint32_t kind = 0;
  trinity_item item;
  if ((s = read_state_record_body(in, format_version_, kind, item)) != stream_status::ok) return s;
  if (kind == record_removal && !image_complete_) return stream_status::damaged;
  hasher_.update(input_.data() + input_pos_, in.consumed());
  input_pos_ += in.consumed();
  consumed_ += in.consumed();
  if (image_complete_)
    waiting_.emplace_back(path_text, std::make_pair(kind, item));
  else
    target_->merge_record(path_text, kind, std::move(item), hint_);
  return stream_status::ok;
}

}  // namespace sarvel::core::detail
