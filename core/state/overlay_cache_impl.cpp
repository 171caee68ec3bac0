/*
 * Keeps a stored state for each path and derives from it the state to show, using the enabled and
 * online switches and the selective-sync rules. Changes go through publish, which passes on only
 * those that a folder watch or the watch filter asks for. The cache starts disabled, so stored
 * states show as 4 until enable is called. One recursive lock covers states, watches and keys, and
 * it is held while the rules, the filter and the listeners' notification are called.
 */
#include "core/state/overlay_cache_impl.hpp"

#include "core/state/sync_settings.hpp"
#include "core/util/text.hpp"

#include <boost/make_shared.hpp>

#include <vector>

namespace sarvel::core::detail {

boost::shared_ptr<overlay_cache> make_overlay_cache(boost::asio::io_service& io,
                                                    const boost::shared_ptr<sync_settings>& rules) {
  return boost::make_shared<overlay_cache_impl>(io, rules);
}

overlay_cache_impl::overlay_cache_impl(boost::asio::io_service& io, const boost::shared_ptr<sync_settings>& rules)
    : overlay_cache(io), rules_(rules) {}

// The rules matter only for stored state 1. While enabled and online, 2, 3 and 4 show unchanged;
// while disabled or offline every stored state but 0 shows as 4. A path can therefore be stored as
// 1 and show as 5.
std::int32_t overlay_cache_impl::visible_state(const std::string& path, std::int32_t stored) {
  if (stored == 0) return 0;
  if (!enabled_ || !online_) return 4;
  if (stored != 1) return stored;
  switch (rules_->url_state(path)) {
    case state_excluded_synced_below:
      return 5;
    case state_excluded:
      // In sync but no longer kept here: the entry and those below it go.
      remove(path, true);
      return 0;
    default:
      return 1;
  }
}

// Not a pure read: through visible_state it may remove an excluded entry and those below it. A
// path without an entry shows 0 if excluded and 4 otherwise.
std::int32_t overlay_cache_impl::get_state(const std::string& path) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  const auto found = states_.find(path);
  if (found == states_.end() || found->second == 0) {
    const sync_state r = rules_->url_state(path);
    return r == state_excluded ? 0 : 4;
  }
  return visible_state(path, found->second);
}

// Taking the lock is the whole wait. On a thread that already holds it, it returns at once.
void overlay_cache_impl::barrier() { boost::recursive_mutex::scoped_lock lock(mutex_); }

void overlay_cache_impl::set_state(const std::string& path, std::int32_t state) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  const auto found = states_.find(path);
  // Setting the same stored state again publishes nothing.
  if (found != states_.end() && found->second == state) return;
  // Stored before visible_state runs, because that may erase the entry again when the rules
  // exclude the path.
  states_[path] = state;
  publish(path, visible_state(path, state));
}

void overlay_cache_impl::remove(const std::string& path, bool recursive) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  const auto found = states_.find(path);
  if (found != states_.end()) {
    states_.erase(found);
    publish(path, 0);
  }
  // The entries below are searched even if the folder itself had none.
  if (!recursive) return;
  for (auto it = states_.begin(); it != states_.end();) {
    if (is_path_in_folder(path, it->first)) {
      // Copied because erasing the entry destroys the key that publish still needs.
      const std::string gone = it->first;
      it = states_.erase(it);
      publish(gone, 0);
    } else {
      ++it;
    }
  }
}

// Publishes nothing, unlike remove.
void overlay_cache_impl::clear() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  states_.clear();
}

// Publishes nothing; entries that reset_all_states set to 4 stay so until set_state gives them a
// new state.
void overlay_cache_impl::enable() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  enabled_ = true;
}

void overlay_cache_impl::reset_all_states() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  enabled_ = false;
  // A copy, since set_state works on states_ itself. Entries already at 4 publish nothing.
  const std::map<std::string, std::int32_t> copy = states_;
  for (const auto& entry : copy) set_state(entry.first, 4);
}

void overlay_cache_impl::set_mode(bool online) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (online == online_) return;
  online_ = online;
  // visible_state can erase entries from states_, which would invalidate an iterator over it.
  // Stored 4 is skipped below because it shows as 4 in either mode.
  const std::map<std::string, std::int32_t> copy = states_;
  for (const auto& entry : copy)
    if (entry.second != 4) publish(entry.first, visible_state(entry.first, entry.second));
}

void overlay_cache_impl::set_watch_filter(const boost::weak_ptr<overlay_watch_filter>& filter) {
  boost::mutex::scoped_lock lock(filter_mutex_);
  watch_filter_ = filter;
}

void overlay_cache_impl::add_path_key(const std::string& folder, std::int32_t key) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // A multimap would accept the same pair twice; keeping pairs unique lets remove_path_key stop at
  // its first match.
  for (auto range = watches_.equal_range(folder); range.first != range.second; ++range.first)
    if (range.first->second == key) return;
  watches_.emplace(folder, key);
}

void overlay_cache_impl::remove_path_key(const std::string& folder, std::int32_t key) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  for (auto range = watches_.equal_range(folder); range.first != range.second; ++range.first) {
    if (range.first->second == key) {
      watches_.erase(range.first);
      return;
    }
  }
}

// Forgets the key altogether, in all folders and in keys_; erase_key leaves the folder watches
// alone.
void overlay_cache_impl::drop_key(std::int32_t key) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (it->second == key)
      it = watches_.erase(it);
    else
      ++it;
  }
  keys_.erase(key);
}

void overlay_cache_impl::insert_key(std::int32_t key) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  keys_.insert(key);
}

void overlay_cache_impl::erase_key(std::int32_t key) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  keys_.erase(key);
}

// A watch covers the path itself and its direct children: "a/b" matches "a/b/c" but not "a/b/c/d".
// A path without a slash has the empty string as its parent.
void overlay_cache_impl::publish(const std::string& path, std::int32_t visible) {
  bool watched = watches_.count(path) != 0;
  if (!watched) {
    const std::size_t slash = path.rfind('/');
    watched = watches_.count(slash == std::string::npos ? std::string() : path.substr(0, slash)) != 0;
  }
  // The filter is asked only if no folder watch matched and at least one key is registered.
  if (!watched && !keys_.empty()) {
    boost::shared_ptr<overlay_watch_filter> filter;
    {
      boost::mutex::scoped_lock lock(filter_mutex_);
      // Locked into a shared pointer so the filter outlives the call, which is made after
      // filter_mutex_ is released.
      filter = watch_filter_.lock();
    }
    watched = filter && filter->is_watched(path, 0);
  }
  if (watched) notify(overlay_info{path, visible});
}

}  // namespace sarvel::core::detail
