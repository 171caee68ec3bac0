/*
 * Lets the recent items list read the index through opaque references and passes index changes on
 * to that list. A reference is the address of a store entry's key and item pair: the walk by
 * modification time hands it out, and the query methods cast it back, so it is good only while the
 * entry stays in the store. Queries about a side count a marker as present, while queries about a
 * record accept only a record held in its own right. The cache half looks items up again by path
 * before it gives them to the list.
 */
#include "core/trinity/trinity_recent_items.hpp"

#include "core/state/recent_list.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"

namespace sarvel::core::detail {

namespace {

// An item reference is the entry's value pair; the store's nodes never move.
const trinity_item* recent_item_of(recent_items_source::item_ref ref) {
  // The cast fits only because references are made as &*it, the whole pair; the address of the
  // item inside it would be misread.
  return ref ? &static_cast<const trinity::store_type::value_type*>(ref)->second : nullptr;
}

}  // namespace

void trinity_recent_items::walk_cloud_time_index(const visitor& visit) const {
  index_.walk_by_modified([&](trinity::const_iterator it) {
    // Returning true passes over an entry without a cloud view and lets the walk go on; for the
    // others the visitor's own answer decides.
    if (it->second.remote.is_null()) return true;
    return visit(&*it, it->second.modified);
  });
}

std::string trinity_recent_items::cloud_path_of(item_ref ref) const {
  if (!ref) return std::string();
  return index_.cloud_url(index_.store.iterator_of(static_cast<const trinity::store_type::value_type*>(ref)));
}

std::string trinity_recent_items::item_path(item_ref ref) const {
  if (!ref) return std::string();
  auto it = index_.store.iterator_of(static_cast<const trinity::store_type::value_type*>(ref));
  return wide_to_utf8(index_.store.path_of(it).native());
}

// Nothing is excluded until the selective-sync rules are wired to the index.
bool trinity_recent_items::is_cloud_path_synced(item_ref) const { return true; }

bool trinity_recent_items::published(item_ref ref) const {
  const trinity_item* item = recent_item_of(ref);
  if (!item) return false;
  // The mark is the public link a REST answer told of.
  if (item->mark) return true;
  if (const trinity_item::remote_item* r = item->remote.real()) return r->kind.flag(7);
  // A marker has no flags of its own, so the flag is read from the synced record it stands for.
  return item->remote.is_marker() && item->synced && item->synced->record.kind_word.flag(7);
}

bool trinity_recent_items::has_side(item_ref ref, side which) const {
  const trinity_item* item = recent_item_of(ref);
  if (!item) return false;
  // For a file in sync both views are markers: has_side is true for both sides, while
  // has_own_record is true only for the synced record.
  return which == side::local ? !item->local.is_null() : !item->remote.is_null();
}

bool trinity_recent_items::side_is_directory(item_ref ref, side which) const {
  const trinity_item* item = recent_item_of(ref);
  if (!item) return false;
  return which == side::local ? item->local_is_directory() : item->remote_is_directory();
}

// None stands for a missing side, a directory or a digest not known yet, so a caller never gets an
// all-zero hash to compare.
boost::optional<sha256_hash> trinity_recent_items::side_file_digest(item_ref ref, side which) const {
  const trinity_item* item = recent_item_of(ref);
  if (!item || side_is_directory(ref, which) || !has_side(ref, which)) return boost::none;
  const sha256_hash h = which == side::local ? item->local_sha256() : item->remote_sha256();
  if (h.is_zero()) return boost::none;
  return h;
}

bool trinity_recent_items::has_own_record(item_ref ref, record which) const {
  const trinity_item* item = recent_item_of(ref);
  if (!item) return false;
  switch (which) {
    case record::local: return item->local.is_real();
    case record::cloud: return item->remote.is_real();
    case record::synced: return item->synced != nullptr;
  }
  return false;
}

// The has_own_record check is what makes the pointers below valid. Flag 2 is read instead of the
// kind, so a link that pending_checks logs as a link to a directory answers true as well.
bool trinity_recent_items::record_is_directory(item_ref ref, record which) const {
  const trinity_item* item = recent_item_of(ref);
  if (!item || !has_own_record(ref, which)) return false;
  switch (which) {
    case record::local: return item->local.real()->record.kind_word.flag(2);
    case record::cloud: return item->remote.real()->kind.flag(2);
    case record::synced: return item->synced->record.kind_word.flag(2);
  }
  return false;
}

std::int64_t trinity_recent_items::record_size(item_ref ref, record which) const {
  const trinity_item* item = recent_item_of(ref);
  // Zero is also the size of an empty file; has_own_record tells the two cases apart.
  if (!item || !has_own_record(ref, which)) return 0;
  switch (which) {
    case record::local: return static_cast<std::int64_t>(item->local.real()->record.size);
    case record::cloud: return static_cast<std::int64_t>(item->remote.real()->size);
    case record::synced: return static_cast<std::int64_t>(item->synced->record.size);
  }
  return 0;
}

void recent_list_cache::add_item(const std::string& cloud_path, const boost::posix_time::ptime& modified,
                                 const boost::filesystem::path& path, const trinity_item& item, bool included) {
  // The list names items by their store entry; the entry holds the item it was handed.
  const trinity::const_iterator entry = index_.store.find(path);
  // The item must be the very object stored at this path. A copy, or an item since moved
  // elsewhere, is ignored, as the list would otherwise hold a reference to the wrong entry.
  if (entry == index_.store.end() || &entry->second != &item) return;
  list_->add_item(cloud_path, modified, wide_to_utf8(path.native()), trinity_recent_items(index_), &*entry, !included);
}

// Takes the path out of the list and puts nothing in its place.
void recent_list_cache::replace_item(const std::string& cloud_path) {
  list_->remove_item(cloud_path, trinity_recent_items(index_));
}

void recent_list_cache::clear() { list_->clear(); }

// Rebuilds the whole list from the index passed in, whatever the change was.
void recent_list_cache::on_item_changed(const trinity& index) { list_->rebuild(trinity_recent_items(index)); }

}  // namespace sarvel::core::detail
