#include "core/managers/quick_access_item_manager.hpp"

#include "core/managers/quick_access_item_storage.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/recent_list.hpp"
#include "core/util/quick_access_items.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sarvel::core::detail {
namespace {

constexpr std::int32_t qa_photostream_kind = 2;
constexpr std::int32_t qa_screenshots_kind = 3;
constexpr std::int32_t qa_downloads_kind = 4;

std::set<std::string> item_urls_of(const quick_access_item_list& list) {
  std::set<std::string> urls;
  for (const auto& item : list)
    if (item && !item->path.empty()) urls.insert(item->path);
  return urls;
}

std::string system_folder_path(const boost::optional<std::string>& value) {
  if (!value) return std::string();
  std::string p = *value;
  strip_disk_prefix(p);
  return p;
}

bool path_at_or_below(const std::string& folder, const std::string& p) {
  return p == folder || is_path_in_folder(folder, p);
}

// The prefix `from` of each matching url becomes `to`; special items of the pinned list leave an
// empty item of their kind behind them. Answers whether anything changed.
bool move_item_urls(quick_access_item_list& list, const std::string& from, const std::string& to, bool pinned) {
  bool changed = false;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const quick_access_item_ptr& item = *it;
    if (!item || !path_at_or_below(from, item->path)) continue;
    item->path = to + item->path.substr(from.size());
    if (pinned && item->kind != quick_access_item::kind_by_path) {
      list.insert(it, boost::make_shared<quick_access_item>(item->kind, std::string(), std::uint8_t(1)));
      item->kind = quick_access_item::kind_by_path;
    }
    changed = true;
  }
  return changed;
}

}  // namespace

boost::shared_ptr<quick_access_item_manager> quick_access_item_manager::create(
    boost::asio::io_service& io, const boost::shared_ptr<quick_access_sources>& sources,
    const boost::filesystem::path& settings_folder) {
  return boost::make_shared<quick_access_item_manager_impl>(io, sources, settings_folder / L"favorites_settings.xml");
}

void quick_access_item_manager::attach_disk_info(const boost::shared_ptr<quick_access_item_manager>& manager,
                                                 const boost::shared_ptr<disk_info>& info) {
  if (const auto own = boost::dynamic_pointer_cast<quick_access_item_manager_ex>(manager)) own->set_disk_info(info);
}

quick_access_item_manager_impl::quick_access_item_manager_impl(boost::asio::io_service& io,
                                                               boost::shared_ptr<quick_access_sources> sources,
                                                               const boost::filesystem::path& file)
    : io_(io), sources_(std::move(sources)), storage_(boost::make_shared<quick_access_item_storage>(file)) {
  for (const std::int32_t kind : {qa_photostream_kind, qa_screenshots_kind, qa_downloads_kind}) folders_[kind];
  storage_->load();
}

quick_access_item_manager_impl::~quick_access_item_manager_impl() {
  if (getter_ && getter_listener_) getter_->remove_listener(getter_listener_);
  if (const auto info = disk_info_.lock())
    if (disk_info_listener_) info->remove_listener(disk_info_listener_);
  if (const auto recent = recent_source_.lock())
    if (recent_listener_) recent->remove_listener(recent_listener_);
}

// ---- the lists and their publishing ----

void quick_access_item_manager_impl::set_listeners(list_listener pinned, list_listener recent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pinned_listener_ = std::move(pinned);
    recent_listener_fn_ = std::move(recent);
  }
  listeners_set_ = true;
  post_first_load_if_ready();
  const auto cache = sources_ ? sources_->path_item_cache() : boost::shared_ptr<recent_list>();
  if (!cache) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (recent_listener_) return;
  const auto weak = weak_self();
  recent_source_ = cache;
  recent_listener_ = cache->add_listener([weak](const recent_list_event_info&) {
    if (const auto self = weak.lock()) self->rebuild_recent();
  });
}

quick_access_item_list quick_access_item_manager_impl::get_pinned_items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  quick_access_item_list items;
  std::copy_if(pinned_.begin(), pinned_.end(), std::back_inserter(items), item_present_and_valid{false});
  return items;
}

quick_access_item_list quick_access_item_manager_impl::get_recent_items(bool without_pinned) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> pinned_paths;
  if (without_pinned)
    for (const auto& item : pinned_)
      if (item_present_and_valid{false}(item)) pinned_paths.insert(item->path);
  quick_access_item_list items;
  for (const auto& item : recent_)
    if (item_present_and_valid{true}(item) && !pinned_paths.count(item->path)) items.push_back(item);
  return items;
}

std::int32_t quick_access_item_manager_impl::kind_of(const std::string& path) const {
  for (const auto& entry : folders_)
    if (!entry.second.path.empty() && entry.second.path == path) return entry.first;
  return quick_access_item::kind_by_path;
}

void quick_access_item_manager_impl::set_pinned_items(const quick_access_item_list& items) {
  quick_access_item_list result;
  {
    // System-folder items whose folder is not known yet stay in front.
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy_if(pinned_.begin(), pinned_.end(), std::back_inserter(result), item_absent_or_invalid{false});
  }
  std::unordered_map<std::string, quick_access_item_ptr> current;
  for (const auto& item : get_pinned_items())
    if (!item->path.empty()) current.emplace(item->path, item);
  std::set<std::string> seen;
  for (const auto& item : items) {
    if (!item) continue;
    std::int32_t kind = item->kind;
    if (!item->path.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      kind = kind_of(item->path);
    }
    if (item->path.empty() && kind == quick_access_item::kind_by_path) continue;
    const quick_access_item probe(kind, item->path, std::uint8_t(1));
    if (!seen.insert(item_key(probe)).second) continue;
    const auto existing = item->path.empty() ? current.end() : current.find(item->path);
    if (existing != current.end())
      result.push_back(existing->second);
    else
      result.push_back(boost::make_shared<quick_access_item>(item->path, std::uint8_t(1), item->title, kind, nullptr));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_equal_deep(result, pinned_, true)) return;
    pinned_ = std::move(result);
    pinned_urls_ = item_urls_of(pinned_);
  }
  request_save();
  publish_pinned(false);
}

void quick_access_item_manager_impl::add_pinned_items(const quick_access_item_list& items) {
  quick_access_item_list list = get_pinned_items();
  list.insert(list.end(), items.begin(), items.end());
  set_pinned_items(list);
}

void quick_access_item_manager_impl::remove_pinned_items(const quick_access_item_list& items) {
  std::set<std::string> gone;
  for (const auto& item : items)
    if (item) gone.insert(item->path);
  quick_access_item_list list = get_pinned_items();
  list.remove_if([&](const quick_access_item_ptr& item) { return gone.count(item->path) != 0; });
  set_pinned_items(list);
}

bool quick_access_item_manager_impl::recent_items_have_been_changed() const {
  return storage_->recent_items_have_been_changed();
}

bool quick_access_item_manager_impl::is_quick_access_path(const std::string& path, bool recent_only) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recent_urls_.count(path) || (!recent_only && pinned_urls_.count(path));
}

bool quick_access_item_manager_impl::install_recent(const quick_access_item_list& list, bool first_load) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A rebuild from the recent list came first: the file's copy is older.
    if (first_load && recent_set_) return false;
    recent_ = list;
    recent_urls_ = item_urls_of(recent_);
    recent_set_ = true;
    saved_ = false;
  }
  if (!first_load) request_save();
  return true;
}

void quick_access_item_manager_impl::publish_pinned(bool save) {
  list_listener listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener = pinned_listener_;
  }
  if (listener) boost::asio::post(io_, [listener, items = get_pinned_items()] { listener(items); });
  if (save) request_save();
}

void quick_access_item_manager_impl::publish_recent() {
  list_listener listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener = recent_listener_fn_;
  }
  if (listener) boost::asio::post(io_, [listener, items = get_recent_items(false)] { listener(items); });
  request_save();
}

void quick_access_item_manager_impl::request_save() {
  saved_ = false;
  const auto weak = weak_self();
  boost::asio::post(io_, [weak] {
    if (const auto self = weak.lock()) self->save_now();
  });
}

void quick_access_item_manager_impl::save_now() {
  // Requests made before this ran are served by this one write.
  if (saved_.exchange(true)) return;
  quick_access_item_list pinned;
  quick_access_item_list recent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pinned = pinned_;
    recent = recent_;
  }
  storage_->save_if_changed(pinned, recent);
}

// ---- the first load, once both the listeners and the disk information are there ----

void quick_access_item_manager_impl::post_first_load_if_ready() {
  if (!listeners_set_ || !disk_info_set_ || loaded_) return;
  const auto weak = weak_self();
  boost::asio::post(io_, [weak] {
    if (const auto self = weak.lock()) self->first_load();
  });
}

void quick_access_item_manager_impl::first_load() {
  if (loaded_.exchange(true)) return;
  quick_access_item_list pinned;
  quick_access_item_list recent;
  storage_->get_lists(pinned, recent);
  set_pinned_items(pinned);
  install_recent(recent, true);
  apply_system_folders();
  refresh_details();
}

// ---- following the cloud ----

void quick_access_item_manager_impl::set_disk_info(const boost::shared_ptr<disk_info>& info) {
  const auto weak = weak_self();
  boost::asio::post(io_, [weak, info] {
    if (const auto self = weak.lock()) self->apply_disk_info(info);
  });
}

void quick_access_item_manager_impl::apply_disk_info(const boost::shared_ptr<disk_info>& info) {
  if (info) {
    const auto weak = weak_self();
    const std::uint64_t id = info->add_listener([weak](boost::shared_ptr<disk_info>) {
      if (const auto self = weak.lock()) self->on_disk_info_changed();
    });
    boost::shared_ptr<disk_info> previous;
    std::uint64_t previous_id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = disk_info_.lock();
      previous_id = disk_info_listener_;
      disk_info_ = info;
      disk_info_listener_ = id;
    }
    if (previous && previous_id) previous->remove_listener(previous_id);
    on_disk_info_changed();
  }
  disk_info_set_ = true;
  post_first_load_if_ready();
}

void quick_access_item_manager_impl::on_disk_info_changed() {
  boost::shared_ptr<disk_info> info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    info = disk_info_.lock();
  }
  const auto getter = contents_getter();
  if (!info || !getter) return;
  system_folder_table table;
  table[qa_photostream_kind].path = system_folder_path(info->photostream_folder());
  table[qa_screenshots_kind].path = system_folder_path(info->screenshots_folder());
  table[qa_downloads_kind].path = system_folder_path(info->downloads_folder());
  for (auto& entry : table) entry.second.available = !entry.second.path.empty() && getter->exists(entry.second.path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (table == folders_) return;
    folders_ = table;
  }
  apply_system_folders();
}

void quick_access_item_manager_impl::apply_system_folders() {
  bool pinned_changed = false;
  bool recent_changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    item_kind_paths kind_paths;
    item_path_kinds path_kinds;
    for (const auto& entry : folders_) {
      kind_paths[entry.first] = entry.second.available ? boost::make_optional(entry.second.path) : boost::none;
      if (!entry.second.path.empty()) path_kinds[entry.second.path] = entry.first;
    }
    // Copies: the items already handed out are not changed under their readers.
    quick_access_item_list pinned = copy_item_list(pinned_);
    if (normalize_items(pinned, kind_paths, path_kinds)) {
      pinned_ = std::move(pinned);
      pinned_urls_ = item_urls_of(pinned_);
      pinned_changed = true;
    }
    quick_access_item_list recent = copy_item_list(recent_);
    if (normalize_items(recent, kind_paths, path_kinds)) {
      recent_ = std::move(recent);
      recent_urls_ = item_urls_of(recent_);
      recent_changed = true;
    }
  }
  if (pinned_changed) publish_pinned(true);
  if (recent_changed) publish_recent();
}

void quick_access_item_manager_impl::rebuild_recent() {
  const auto cache = sources_ ? sources_->path_item_cache() : boost::shared_ptr<recent_list>();
  if (!cache) return;
  const auto exported = cache->export_items();
  if (!exported) return;
  quick_access_item_list with_time;
  quick_access_item_list without_time;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : *exported) {
      auto item = boost::make_shared<quick_access_item>(entry.first, std::uint8_t(0), std::string(),
                                                        kind_of(entry.first), entry.second);
      (entry.second ? with_time : without_time).push_back(std::move(item));
    }
  }
  // Items without details have no time to order by: they go last, in path order.
  with_time.sort(item_newer_first);
  with_time.splice(with_time.end(), without_time);
  bool installed = false;
  {
    std::lock_guard<std::mutex> rebuild(rebuild_mutex_);
    bool differs = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      differs = !items_equal_deep(with_time, recent_, true);
    }
    if (differs) installed = install_recent(with_time, false);
  }
  if (installed) publish_recent();
}

boost::shared_ptr<directory_contents_getter> quick_access_item_manager_impl::contents_getter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (getter_) return getter_;
  }
  // Asked outside the list mutex: the facade's side takes locks of its own.
  const auto getter = sources_ ? sources_->directory_contents_getter() : boost::shared_ptr<directory_contents_getter>();
  if (!getter) return getter;
  std::lock_guard<std::mutex> lock(mutex_);
  if (getter_) return getter_;
  const auto weak = weak_self();
  getter_ = getter;
  getter_listener_ = getter->add_listener([weak](boost::shared_ptr<directory_contents_info> info) {
    if (const auto self = weak.lock()) self->on_listing(info);
  });
  return getter_;
}

void quick_access_item_manager_impl::refresh_details() {
  const auto getter = contents_getter();
  if (!getter) return;
  std::vector<std::string> pinned_paths;
  std::vector<std::string> recent_paths;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& item : pinned_)
      if (item && item->kind == quick_access_item::kind_by_path && !item->path.empty())
        pinned_paths.push_back(item->path);
    for (const auto& item : recent_)
      if (item) recent_paths.push_back(item->path);
  }
  std::set<std::string> folders;
  std::vector<std::string> unknown;
  for (const auto& p : pinned_paths)
    if (!getter->exists(p)) unknown.push_back(p);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& p : unknown) {
      waiting_pinned_[get_parent_path(p)].insert(p);
      folders.insert(get_parent_path(p));
    }
    for (const auto& p : recent_paths) {
      waiting_recent_[get_parent_path(p)].insert(p);
      folders.insert(get_parent_path(p));
    }
  }
  for (const auto& folder : folders) getter->refresh_contents(folder, true);
}

void quick_access_item_manager_impl::on_items_changed(const std::list<std::string>& paths) {
  std::set<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& changed : paths) {
      if (changed.empty()) continue;
      // The favourites at or below the path; an item edited in place is still there.
      for (const auto* urls : {&pinned_urls_, &recent_urls_})
        for (const auto& url : *urls)
          if (path_at_or_below(changed, url)) {
            waiting_changed_[get_parent_path(url)].insert(url);
            folders.insert(get_parent_path(url));
          }
    }
  }
  if (folders.empty()) return;
  const auto getter = contents_getter();
  if (!getter) return;
  for (const auto& folder : folders) getter->refresh_contents(folder, true);
}

void quick_access_item_manager_impl::on_listing(const boost::shared_ptr<directory_contents_info>& info) {
  if (!info || (info->status != 0 && info->status != 2)) return;
  const bool listed = info->status == 0;
  const bool has_items = listed && info->contents && !info->contents->empty();
  std::set<std::string> noted;
  std::set<std::string> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty answer of a listed folder leaves the details refresh waiting, as the folder may
    // not be known yet; a path reported changed is settled by it.
    if (!listed || has_items) {
      for (auto* waiting : {&waiting_pinned_, &waiting_recent_}) {
        const auto found = waiting->find(info->path);
        if (found == waiting->end()) continue;
        noted.insert(found->second.begin(), found->second.end());
        waiting->erase(found);
      }
    }
    const auto found = waiting_changed_.find(info->path);
    if (found != waiting_changed_.end()) {
      changed = std::move(found->second);
      waiting_changed_.erase(found);
    }
  }
  if (noted.empty() && changed.empty()) return;
  std::map<std::string, boost::shared_ptr<directory_contents_item>> details;
  if (listed && info->contents)
    for (const auto& child : *info->contents) {
      if (!child.second) continue;
      const std::string p = join_path(info->path, get_path_name(child.first));
      if (noted.erase(p)) details[p] = child.second;
      changed.erase(p);
    }
  bool detailed = false;
  if (!details.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    quick_access_item_list recent = copy_item_list(recent_);
    for (auto& item : recent) {
      if (!item) continue;
      const auto found = details.find(item->path);
      if (found == details.end()) continue;
      item->info = found->second;
      detailed = true;
    }
    if (detailed) recent_ = std::move(recent);
  }
  noted.insert(changed.begin(), changed.end());
  if (!noted.empty()) on_items_deleted(noted);
  if (detailed) publish_recent();
}

void quick_access_item_manager_impl::on_item_moved(const std::string& old_path, const std::string& new_path) {
  if (old_path == new_path || old_path.empty() || new_path.empty()) return;
  bool pinned_changed = false;
  bool reapply = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quick_access_item_list pinned = copy_item_list(pinned_);
    if (move_item_urls(pinned, old_path, new_path, true)) {
      pinned_ = std::move(pinned);
      pinned_urls_ = item_urls_of(pinned_);
      pinned_changed = true;
    } else {
      reapply = kind_of(new_path) != quick_access_item::kind_by_path;
    }
  }
  if (pinned_changed) publish_pinned(true);
  if (pinned_changed || reapply) apply_system_folders();
  bool recent_changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quick_access_item_list recent = copy_item_list(recent_);
    if (move_item_urls(recent, old_path, new_path, false)) {
      recent_ = std::move(recent);
      recent_urls_ = item_urls_of(recent_);
      recent_changed = true;
    }
  }
  if (recent_changed) publish_recent();
}

void quick_access_item_manager_impl::on_items_deleted(const std::set<std::string>& paths) {
  if (paths.empty()) return;
  bool pinned_changed = false;
  bool recent_changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quick_access_item_list pinned = copy_item_list(pinned_);
    for (auto it = pinned.begin(); it != pinned.end();) {
      const quick_access_item_ptr& item = *it;
      if (!item) {
        it = pinned.erase(it);
        pinned_changed = true;
        continue;
      }
      if (!paths.count(item->path)) {
        ++it;
        continue;
      }
      pinned_changed = true;
      if (item->kind == quick_access_item::kind_by_path) {
        it = pinned.erase(it);
        continue;
      }
      // A system folder that went stays as its empty item until the account names a new one.
      const auto entry = folders_.find(item->kind);
      if (entry != folders_.end()) entry->second.available = false;
      item->clear();
      ++it;
    }
    if (pinned_changed) {
      pinned_ = std::move(pinned);
      pinned_urls_ = item_urls_of(pinned_);
    }
    const auto before = recent_.size();
    quick_access_item_list recent = recent_;
    recent.remove_if([&](const quick_access_item_ptr& item) { return !item || paths.count(item->path) != 0; });
    if (recent.size() != before) {
      recent_ = std::move(recent);
      recent_urls_ = item_urls_of(recent_);
      recent_changed = true;
    }
  }
  if (pinned_changed) publish_pinned(true);
  if (recent_changed) publish_recent();
}

}  // namespace sarvel::core::detail
