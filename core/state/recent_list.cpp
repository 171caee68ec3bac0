/*
 * Keeps the newest files and folders in two capped sets, each ordered by cloud path and by time. A
 * walk of the index and single additions both go through upsert, which inserts or refreshes an
 * entry and tells whether anything changed; trim then drops the oldest beyond the limit. A change
 * leads to schedule_notification, which notifies at once or arms one timer for the rest of the
 * gap. The sets, the timer and the last notification time are shared under one mutex, which the
 * public methods and the timer handler take and the helpers expect to be held.
 */
#include "core/state/recent_list.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

const boost::posix_time::time_duration recent_notification_gap = boost::posix_time::seconds(2);

// A zero or negative limit turns that list off: upsert then refuses new entries and trim empties
// the set.
std::size_t recent_limit(std::int32_t limit) { return limit > 0 ? static_cast<std::size_t>(limit) : 0; }

}  // namespace

bool recent_list::newer_first::operator()(const boost::posix_time::ptime& a,
                                          const boost::posix_time::ptime& b) const {
  // Two not-a-date-time values compare false both ways and so count as equal, which keeps this the
  // strict ordering that the time index needs.
  if (a.is_not_a_date_time()) return false;
  if (b.is_not_a_date_time()) return true;
  return a > b;
}

recent_list::recent_list(std::int32_t file_limit, std::int32_t folder_limit, boost::asio::io_service& io)
    : event_source_base<listener_type, const recent_list_event_info&>(io),
      file_limit_(file_limit),
      folder_limit_(folder_limit),
      io_(io) {}

recent_list::~recent_list() = default;

bool recent_list::is_folder(const recent_items_source& trinity, item_ref item) {
  using side = recent_items_source::side;
  using record = recent_items_source::record;
  if (trinity.side_is_directory(item, side::cloud) || trinity.side_is_directory(item, side::local)) return true;
  // The first own record found settles the answer, even when it says file; the later ones are not
  // asked.
  for (const record which : {record::local, record::cloud, record::synced})
    if (trinity.has_own_record(item, which)) return trinity.record_is_directory(item, which);
  return false;
}

bool recent_list::is_unusable(const recent_items_source& trinity, item_ref item) {
  using side = recent_items_source::side;
  // The null test comes first so that the source is never asked about a null item.
  return item == nullptr || (!trinity.has_side(item, side::cloud) && !trinity.has_side(item, side::local));
}

void recent_list::rebuild(const recent_items_source& trinity) {
  // The mutex stays locked for the whole walk and is not recursive, so the source must not call
  // back into this list.
  boost::mutex::scoped_lock lock(mutex_);
  if (refill(trinity)) schedule_notification();
}

void recent_list::add_item(const std::string& key, const boost::posix_time::ptime& modified, const std::string& path,
                           const recent_items_source& trinity, item_ref item, bool not_synced) {
  // Infinite times are refused along with not-a-date-time, as in refill, so the sets hold only
  // ordinary times.
  if (modified.is_special()) return;
  const bool folder = is_folder(trinity, item);
  const bool published = trinity.published(item);
  boost::mutex::scoped_lock lock(mutex_);
  if (upsert(key, modified, path, trinity, item, folder, not_synced, published)) {
    // A newcomer may have taken the set one over its limit; this drops the oldest entry again.
    trim();
    schedule_notification();
  }
}

void recent_list::remove_item(const std::string& key, const recent_items_source& trinity) {
  boost::mutex::scoped_lock lock(mutex_);
  // files_ is searched only when folders_ held no such key. An unknown key ends here, with no
  // refill and no notification.
  if (folders_.erase(key) == 0 && files_.erase(key) == 0) return;
  // Walks the index again so that the next newest item takes the freed place. The index must
  // already have dropped the item, or the walk brings it back.
  refill(trinity);
  schedule_notification();
}

boost::shared_ptr<recent_list::item_map> recent_list::export_items() const {
  auto items = boost::make_shared<item_map>();
  boost::mutex::scoped_lock lock(mutex_);
  // emplace keeps the first value of a key, so a file wins over a folder with the same path.
  for (const entry& e : files_) items->emplace(e.key, e.item);
  for (const entry& e : folders_) items->emplace(e.key, e.item);
  return items;
}

// Schedules no notification; a timer already waiting still runs.
void recent_list::clear() {
  boost::mutex::scoped_lock lock(mutex_);
  files_.clear();
  folders_.clear();
}

void recent_list::set_owner(void* owner) {
  boost::mutex::scoped_lock lock(mutex_);
  owner_ = owner;
}

// Merges the newest index items into the sets without clearing them first; entries already held
// stay until trim pushes them out.
bool recent_list::refill(const recent_items_source& trinity) {
  bool changed = false;
  std::size_t files_seen = 0;
  std::size_t folders_seen = 0;
  const std::size_t file_limit = recent_limit(file_limit_);
  const std::size_t folder_limit = recent_limit(folder_limit_);
  trinity.walk_cloud_time_index([&](item_ref item, const boost::posix_time::ptime& modified) {
    if (is_unusable(trinity, item) || modified.is_special()) return true;
    const bool folder = is_folder(trinity, item);
    std::size_t& seen = folder ? folders_seen : files_seen;
    // This kind is full, but the walk goes on because the other kind may still need items.
    if (seen >= (folder ? folder_limit : file_limit)) return true;
    const std::string key = trinity.cloud_path_of(item);
    // Without a cloud path there is no key. The item is skipped before it is counted, so it uses
    // up no place.
    if (key.empty()) return true;
    if (upsert(key, modified, trinity.item_path(item), trinity, item, folder, !trinity.is_cloud_path_synced(item),
               trinity.published(item)))
      changed = true;
    // Counts items accepted from the walk, changed or not. With limits of 2 files and 1 folder the
    // walk stops once 2 files and 1 folder were seen, even if all were already listed.
    ++seen;
    return !(files_seen == file_limit && folders_seen == folder_limit);
  });
  if (trim()) changed = true;
  return changed;
}

// Returns true when an entry was added or refreshed. An entry with the same time and the same two
// flags is left alone, even if path differs.
bool recent_list::upsert(const std::string& key, const boost::posix_time::ptime& modified, const std::string& path,
                         const recent_items_source& trinity, item_ref item, bool folder, bool not_synced,
                         bool published) {
  entry_set& entries = folder ? folders_ : files_;
  const std::size_t limit = recent_limit(folder ? folder_limit_ : file_limit_);
  auto& by_key = entries.get<0>();
  const auto found = by_key.find(key);
  if (found == by_key.end()) {
    if (limit == 0) return false;
    // A full set admits only a strictly newer item. With a limit of 3 and the oldest at 10:00, an
    // item of 10:00 is refused and one of 10:01 enters, after which trim drops the oldest.
    if (entries.size() >= limit) {
      const auto& by_time = entries.get<1>();
      const entry& oldest = *by_time.rbegin();
      // Too old to enter.
      if (!newer_first()(modified, oldest.modified)) return false;
    }
    return entries.insert(entry{key, modified, make_item(key, modified, path, trinity, item, folder, not_synced,
                                                         published)})
        .second;
  }
  if (found->modified != modified) {
    // A new item replaces the old one instead of being edited in place, so maps exported earlier
    // keep what they had.
    item_ptr fresh = make_item(key, modified, path, trinity, item, folder, not_synced, published);
    // modify moves the entry to its new place in the time order.
    by_key.modify(found, [&](entry& e) {
      e.item = fresh;
      e.modified = modified;
    });
    return true;
  }
  if (found->item->not_synced == static_cast<std::uint8_t>(not_synced) &&
      found->item->published == static_cast<std::uint8_t>(published))
    return false;
  item_ptr fresh = make_item(key, modified, path, trinity, item, folder, not_synced, published);
  by_key.modify(found, [&](entry& e) { e.item = fresh; });
  return true;
}

recent_list::item_ptr recent_list::make_item(const std::string& key, const boost::posix_time::ptime& modified,
                                             const std::string& path, const recent_items_source& trinity,
                                             item_ref item, bool folder, bool not_synced, bool published) const {
  using side = recent_items_source::side;
  using record = recent_items_source::record;
  // The shown name is the last part of the key: "Docs/a.txt" gives "a.txt", and a key without a
  // slash is used whole.
  const std::size_t slash = key.rfind('/');
  const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  item_ptr made;
  if (folder) {
    made = boost::make_shared<directory_contents_item>(name, path, modified, 0);
  } else {
    std::string sha256;
    // The cloud side's digest is preferred to the local one; with neither, the text stays empty.
    if (auto digest = trinity.side_file_digest(item, side::cloud))
      sha256 = digest->to_hex();
    else if (auto local_digest = trinity.side_file_digest(item, side::local))
      sha256 = local_digest->to_hex();
    std::int64_t size = 0;
    for (const record which : {record::local, record::synced, record::cloud}) {
      if (trinity.has_own_record(item, which)) {
        size = trinity.record_size(item, which);
        break;
      }
    }
    // The record's size is unsigned; an unknown size (negative) shows as 0.
    made = boost::make_shared<directory_contents_item>(name, path, static_cast<std::uint64_t>(size < 0 ? 0 : size),
                                                       modified, 0, sha256);
  }
  made->not_synced = not_synced ? 1 : 0;
  made->published = published ? 1 : 0;
  return made;
}

bool recent_list::trim() {
  bool erased = false;
  for (entry_set* entries : {&files_, &folders_}) {
    const std::size_t limit = recent_limit(entries == &files_ ? file_limit_ : folder_limit_);
    auto& by_time = entries->get<1>();
    while (entries->size() > limit) {
      // The time index runs newest first, so its last element is the oldest.
      by_time.erase(std::prev(by_time.end()));
      erased = true;
    }
  }
  return erased;
}

void recent_list::schedule_notification() {
  // A waiting timer will announce this change too.
  if (timer_) return;
  if (last_notification_.is_not_a_date_time()) {
    notify_now();
    return;
  }
  const boost::posix_time::time_duration elapsed =
      boost::posix_time::microsec_clock::universal_time() - last_notification_;
  if (elapsed >= recent_notification_gap) {
    notify_now();
    return;
  }
  timer_ = boost::make_shared<boost::asio::deadline_timer>(io_);
  // Waits only for the rest of the gap: a change 0.5 seconds after the last notification is
  // announced 1.5 seconds later.
  timer_->expires_from_now(recent_notification_gap - elapsed);
  // The handler holds a weak pointer, so a waiting timer does not keep the list alive.
  const boost::weak_ptr<recent_list> weak_self = shared_from_this();
  timer_->async_wait([weak_self](const boost::system::error_code& error) { on_timer(weak_self, error); });
}

void recent_list::notify_now() {
  notify(recent_list_event_info());
  last_notification_ = boost::posix_time::microsec_clock::universal_time();
}

void recent_list::on_timer(const boost::weak_ptr<recent_list>& weak_self, const boost::system::error_code& error) {
  // Declared before the lock, so the mutex is released before what may be the last reference to
  // the list goes.
  const boost::shared_ptr<recent_list> self = weak_self.lock();
  if (!self) return;
  boost::mutex::scoped_lock lock(self->mutex_);
  // Reset even on error, or schedule_notification would take the timer as still waiting and never
  // notify again.
  self->timer_.reset();
  if (!error) self->notify_now();
}

}  // namespace sarvel::core::detail
