/*
 * Keeps an index entry's local and cloud views consistent with the synced record they last shared.
 * A view that is a marker holds no data, so the getters read through it to the synced record, and
 * that record may be replaced or dropped only after dependent markers have become real copies. The
 * merge methods compare first and report whether anything changed, which lets callers skip
 * needless work. Counters, the error code and the pending list sit in a status record that is
 * created on demand and freed once empty. Pending entries are matched by key alone, never by their
 * text.
 */
#include "core/trinity/trinity_item.hpp"

#include "core/trinity/block_pool.hpp"

#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

bool same_digests(const digests_ptr& a, const digests_ptr& b) {
  // get() returns null for absent digests, so these cases must be settled before the dereferences
  // below.
  if (!a || !b) return !a && !b;
  return a.get()->md5 == b.get()->md5 && a.get()->sha256 == b.get()->sha256;
}

bool same_file_record(const file_record& a, const file_record& b) {
  return a.kind_word.word() == b.kind_word.word() && a.id == b.id && a.write_time == b.write_time &&
         a.size == b.size;
}

bool pending_entry::same_key(const pending_entry& o) const {
  // Two entries without a key match each other, and one without a key never matches one that has
  // it.
  if (!key || !o.key) return !key && !o.key;
  return *key == *o.key;
}

void* trinity_item::synced_item::operator new(std::size_t n) {
  // The pool serves blocks of exactly this size; another size, as from a larger derived type, goes
  // to the global heap. The delete below makes the same test, so each block returns to where it
  // came from.
  return n == sizeof(synced_item) ? fixed_block_pool::of<sizeof(synced_item)>().allocate() : ::operator new(n);
}

void trinity_item::synced_item::operator delete(void* p, std::size_t n) noexcept {
  if (n == sizeof(synced_item))
    fixed_block_pool::of<sizeof(synced_item)>().release(p);
  else
    ::operator delete(p);
}

pending_entry pending_entry::fixed(unsigned char which, const std::string& text) {
  pending_entry entry;
  entry.key.reset(new sha256_hash());
  std::memset(entry.key->data(), 0, sha256_hash::size());
  entry.key->data()[0] = which;
  entry.text = text;
  return entry;
}

pending_entry pending_entry::content(const sha256_hash& h, const std::string& text) {
  pending_entry entry;
  entry.key.reset(new sha256_hash(h));
  // Clearing the bit turns a first byte of 0xA7 into 0xA6. Two hashes that differ in this bit
  // alone therefore give the same key.
  entry.key->data()[0] &= 0xfe;
  entry.text = text;
  return entry;
}

pending_entry pending_entry::identity(const md5_hash& key, bool file, const std::string& text) {
  pending_entry entry;
  entry.key.reset(new sha256_hash(key.data(), md5_hash::size()));
  // The bit keeps a file and a directory with the same identity apart: a first byte of 0x3C stays
  // 0x3C for a file and becomes 0x3D otherwise.
  if (file)
    entry.key->data()[0] &= 0xfe;
  else
    entry.key->data()[0] |= 0x01;
  entry.text = text;
  return entry;
}

trinity_item::remote_item::remote_item(const md5_hash& key, const std::string& cloud_name, std::uint32_t kind_value,
                                       std::uint32_t flag_bits, const std::string& version_tag,
                                       std::uint64_t size_value, const digests_ptr& digest_values)
    : digests(digest_values), size(size_value) {
  identity.file_key = key;
  identity.cloud_name = cloud_name;
  identity.version_tag = version_tag;
  // Flag n is the bit 1 << n, so flag 1 adds 2 and flag 2 adds 4: a file passed with flag_bits 8
  // ends up with 10. Other kinds keep the bits as given.
  if (kind_value == item_kind_word::kind_file) flag_bits |= 1u << 1;
  if (kind_value == item_kind_word::kind_directory) flag_bits |= 1u << 2;
  kind.assign(kind_value, flag_bits);
}

trinity_item::trinity_item(const trinity_item& o)
    : local(o.local), remote(o.remote), synced(o.synced ? new synced_item(*o.synced) : nullptr),
      flags(o.flags), mark(0), modified(o.modified) {
  // A source whose status holds nothing but pending entries gives no status record at all, since
  // an empty one must not exist.
  if (o.status && (o.status->busy_count || o.status->error_count || o.status->error_code)) {
    status.reset(new status_record());
    status->busy_count = o.status->busy_count;
    status->error_count = o.status->error_count;
    status->error_code = o.status->error_code;
  }
}

trinity_item& trinity_item::operator=(const trinity_item& o) {
  if (this != &o) {
    // The copy constructor already decides what travels, so its results are taken over here. The
    // target loses its own alias and pending list as well.
    trinity_item copy(o);
    local = copy.local;
    remote = copy.remote;
    synced = std::move(copy.synced);
    alias.reset();
    status = std::move(copy.status);
    flags = copy.flags;
    modified = copy.modified;
    mark = false;
  }
  return *this;
}

// Null means there is no local view, or a marker without a synced record. The pointer belongs to
// the entry and dies when the slot or the synced record is replaced.
const file_record* trinity_item::local_record() const {
  if (local.is_marker()) return synced ? &synced->record : nullptr;
  return local.is_real() ? &local.real()->record : nullptr;
}

bool trinity_item::local_is_directory() const {
  const file_record* r = local_record();
  return r && r->kind_word.kind() == item_kind_word::kind_directory;
}

bool trinity_item::remote_is_directory() const { return remote_kind() == item_kind_word::kind_directory; }

std::uint32_t trinity_item::remote_kind() const {
  if (remote.is_marker()) return synced ? synced->record.kind_word.kind() : 0;
  return remote.is_real() ? remote.real()->kind.kind() : 0;
}

std::uint32_t trinity_item::remote_flags() const {
  if (remote.is_marker()) return synced ? synced->record.kind_word.flags() : 0;
  return remote.is_real() ? remote.real()->kind.flags() : 0;
}

std::uint64_t trinity_item::remote_size() const {
  // The size goes through remote_from_synced because the record holds the disk's size, which
  // counts as 0 for directories and links on the cloud side.
  if (remote.is_marker()) return synced ? remote_from_synced(*synced).size : 0;
  return remote.is_real() ? remote.real()->size : 0;
}

// An empty result can mean no cloud view or a cloud name equal to the local one; callers that need
// the name then use the entry's own key, as lookup_path does.
std::string trinity_item::remote_cloud_name() const {
  if (remote.is_real()) return remote.real()->identity.cloud_name;
  if (remote.is_marker() && synced) return synced->identity.cloud_name;
  return std::string();
}

std::string trinity_item::remote_version_tag() const {
  if (remote.is_real()) return remote.real()->identity.version_tag;
  if (remote.is_marker() && synced) return synced->identity.version_tag;
  return std::string();
}

md5_hash trinity_item::remote_file_key() const {
  if (remote.is_real()) return remote.real()->identity.file_key;
  if (remote.is_marker() && synced) return synced->identity.file_key;
  return md5_hash();
}

file_id trinity_item::local_file_id() const {
  const file_record* r = local_record();
  return r ? r->id : file_id();
}

file_id trinity_item::synced_file_id() const { return synced ? synced->record.id : file_id(); }

md5_hash trinity_item::local_md5() const {
  if (local.is_marker()) return synced ? synced->digests.md5() : md5_hash();
  return local.is_real() ? local.real()->digests.md5() : md5_hash();
}

sha256_hash trinity_item::local_sha256() const {
  if (local.is_marker()) return synced ? synced->digests.sha256() : sha256_hash();
  return local.is_real() ? local.real()->digests.sha256() : sha256_hash();
}

md5_hash trinity_item::remote_md5() const {
  if (remote.is_marker()) return synced ? synced->digests.md5() : md5_hash();
  return remote.is_real() ? remote.real()->digests.md5() : md5_hash();
}

sha256_hash trinity_item::remote_sha256() const {
  if (remote.is_marker()) return synced ? synced->digests.sha256() : sha256_hash();
  return remote.is_real() ? remote.real()->digests.sha256() : sha256_hash();
}

trinity_item::local_item trinity_item::local_from_synced(const synced_item& s) {
  local_item l;
  l.digests = s.digests;
  l.record = s.record;
  return l;
}

trinity_item::remote_item trinity_item::remote_from_synced(const synced_item& s) {
  remote_item r;
  r.digests = s.digests;
  r.identity = s.identity;
  r.kind.copy(s.record.kind_word);
  const std::uint32_t k = s.record.kind_word.kind();
  r.size = (k == item_kind_word::kind_directory || k == item_kind_word::kind_link) ? 0 : s.record.size;
  return r;
}

void trinity_item::materialise() {
  if (!synced) return;
  if (local.is_marker()) local.assign(local_from_synced(*synced));
  if (remote.is_marker()) remote.assign(remote_from_synced(*synced));
}

bool trinity_item::forget_synced() {
  if (!synced) return false;
  // Markers must be filled before the record goes, otherwise both views would lose their data with
  // it.
  materialise();
  synced.reset();
  return true;
}

bool trinity_item::merge_local(const local_item& item) {
  // Behind a marker only the file record is compared, so digests that arrive with an unchanged
  // record are ignored. A real view is compared with its digests too.
  if (local.is_marker() && synced && same_file_record(item.record, synced->record)) return false;
  if (const local_item* old = local.real())
    if (same_digests(old->digests, item.digests) && same_file_record(old->record, item.record)) return false;
  local.assign(item);
  return true;
}

// Finds the stored identity that the incoming item matches, in the synced record or in the real
// view. A match takes over a new version tag in place and still returns false, since a tag alone
// is no change. Otherwise the item becomes a real view and the synced record stays as the base.
bool trinity_item::merge_remote(const remote_item& item) {
  remote_identity* stored = nullptr;
  if (remote.is_marker() && synced && remote_equals_synced(item, *synced))
    stored = &synced->identity;
  else if (remote_item* old = remote.real())
    if (same_remote_content(*old, item) && old->kind.word() == item.kind.word()) stored = &old->identity;
  if (stored) {
    if (stored->version_tag != item.identity.version_tag) stored->version_tag = item.identity.version_tag;
    return false;
  }
  remote.assign(item);
  return true;
}

bool trinity_item::merge_synced(const synced_item& item) {
  if (synced && same_digests(synced->digests, item.digests) && same_file_record(synced->record, item.record) &&
      synced->identity == item.identity)
    return false;
  // A marker would silently take on the new record's values, so each view that differs is first
  // given a real copy of the old ones. If only the write time changes, the local view becomes real
  // with the old time, while the cloud view stays a marker because times are not compared for it.
  if (synced) {
    if (local.is_marker()) {
      local_item old = local_from_synced(*synced);
      if (!local_equals_synced(old, item)) local.assign(old);
    }
    if (remote.is_marker()) {
      remote_item old = remote_from_synced(*synced);
      if (!remote_equals_synced(old, item)) remote.assign(old);
    }
  }
  synced.reset(new synced_item(item));
  return true;
}

bool trinity_item::same_remote_content(const remote_item& a, const remote_item& b) {
  return same_digests(a.digests, b.digests) && a.identity == b.identity && a.kind.same_kind(b.kind) &&
         a.size == b.size;
}

bool trinity_item::remote_equals_synced(const remote_item& r, const synced_item& s) {
  return s.record.kind_word.kind() == r.kind.kind() && s.record.kind_word.flags() == r.kind.flags() &&
         same_digests(r.digests, s.digests) && r.identity == s.identity;
}

bool trinity_item::local_equals_synced(const local_item& l, const synced_item& s) {
  return same_digests(l.digests, s.digests) && same_file_record(l.record, s.record);
}

status_record& trinity_item::status_for_change() {
  if (!status) status.reset(new status_record());
  return *status;
}

void trinity_item::drop_status_if_empty() {
  if (status && status->empty()) status.reset();
}

void trinity_item::add_busy_count(std::int32_t delta) {
  // Lowering a count that does not exist must not create a record. Below, a count of 1 with a
  // delta of -3 stops at 0.
  if (!status && delta <= 0) return;
  status_record& s = status_for_change();
  s.busy_count = std::max(0, s.busy_count + delta);
  drop_status_if_empty();
}

void trinity_item::add_error_count(std::int32_t delta) {
  if (!status && delta <= 0) return;
  status_record& s = status_for_change();
  s.error_count = std::max(0, s.error_count + delta);
  drop_status_if_empty();
}

bool trinity_item::set_error_code(std::int32_t code) {
  if (error_code() == code) return false;
  status_for_change().error_code = code;
  drop_status_if_empty();
  return true;
}

void trinity_item::add_pending(const pending_entry& entry) {
  status_record& s = status_for_change();
  // Only the newest entry is checked: A, A is stored once, while A, B, A keeps all three.
  if (s.pending.empty() || !s.pending.back().same_key(entry)) s.pending.push_back(entry);
}

bool trinity_item::has_pending(const pending_entry& key) const {
  if (!status) return false;
  for (const pending_entry& e : status->pending)
    if (e.same_key(key)) return true;
  return false;
}

// Removes everything up to and including the first match, so consuming B from A, B, C leaves C. A
// key that is not in the list leaves it untouched.
bool trinity_item::consume_pending(const pending_entry& key) {
  if (!has_pending(key)) return false;
  auto& list = status->pending;
  while (!list.empty()) {
    // Compared before pop_front, which destroys the entry.
    const bool hit = list.front().same_key(key);
    list.pop_front();
    if (hit) break;
  }
  drop_status_if_empty();
  return true;
}

bool trinity_item::remove_pending(const pending_entry& key) {
  if (!status) return false;
  auto& list = status->pending;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->same_key(key)) {
      list.erase(it);
      // This may free the list that was just changed, so nothing may touch it or the iterator
      // afterwards.
      drop_status_if_empty();
      return true;
    }
  return false;
}

const pending_entry& trinity_item::last_pending() const {
  // The shared entry without a key lets the function return a reference even when nothing is
  // pending.
  static const pending_entry none;
  return status && !status->pending.empty() ? status->pending.back() : none;
}

std::string trinity_item::first_pending_text() const {
  return status && !status->pending.empty() ? status->pending.front().text : std::string();
}

void trinity_item::clear_pending() {
  if (!status) return;
  status->pending.clear();
  drop_status_if_empty();
}

}  // namespace sarvel::core::detail
