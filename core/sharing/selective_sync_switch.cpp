// Turning synchronisation of a folder on and off: the rule is recorded at
// once, and the change is applied only after "~sync_settings" holds it, so a
// restart never finds removed copies without the rule that removed them.
#include "core/engine/core_impl.hpp"
#include "core/fs/attributes.hpp"
#include "core/logging/log_stream.hpp"
#include "core/fs/path_rules.hpp"
#include "core/state/sync_settings.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

// A URL names a folder by its cloud names; an empty, "." or ".." component or
// a backslash would make it name some other place, the sync root included.
bool usable_sync_url(const std::string& url) {
  if (url.empty()) return true;
  std::size_t start = 0;
  while (start <= url.size()) {
    std::size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    const std::string component = url.substr(start, end - start);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\\') != std::string::npos)
      return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string> url_components(const std::string& url) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < url.size()) {
    std::size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    if (end > start) components.push_back(url.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

}  // namespace

boost::filesystem::path core_impl::path_from_url(const std::string& url) const {
  const std::vector<std::string> components = url_components(url);
  boost::filesystem::path known;
  std::string prefix;
  std::size_t i = 0;
  for (; i < components.size(); ++i) {
    const std::string next = prefix.empty() ? components[i] : prefix + "/" + components[i];
    const trinity::const_iterator entry = trinity_index->lookup_path(next);
    if (entry == trinity_index->store.end()) break;
    known = trinity_index->store.path_of(entry);
    prefix = next;
  }
  for (; i < components.size(); ++i) known /= utf8_to_wide(components[i]);
  return known;
}

std::string core_impl::url_from_path(const boost::filesystem::path& path) const {
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    const std::string url = trinity_index->cloud_url(entry);
    if (!url.empty()) return url;
  }
  return path_to_utf8(path);
}

void core_impl::set_synchronization_event_callback(const boost::function<void(const synchronization_event&)>& callback) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  synchronization_event_callback = callback;
}

void core_impl::post_synchronization_event(const synchronization_event& event) {
  if (!synchronization_event_callback) return;
  const boost::function<void(const synchronization_event&)> callback = synchronization_event_callback;
  boost::asio::post(io, [callback, event] { callback(event); });
}

std::int32_t core_impl::turn_sync_on(const std::string& url) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded || sync_folder.empty() || !settings || !usable_sync_url(url)) return 0;
  synchronization_event event;
  event.kind = 1;
  event.state = 1;
  boost::filesystem::path path = path_from_url(url);
  md5_hash id;
  if (!url.empty()) {
    const trinity::const_iterator entry = trinity_index->lookup_path(url);
    if (entry != trinity_index->store.end()) {
      path = trinity_index->store.path_of(entry);
      id = entry->second.remote_md5();
    } else {
      event.status = 3;
    }
  }
  if (!settings->turn_on_url(url, local_path(path), id).changed) return 1;
  settings->set_mark(local_path(path), 1);
  const boost::shared_ptr<core_impl> self = shared_from_this();
  settings->save(true, [self, url, path, event](const boost::system::error_code& error) {
    self->on_sync_turned_on(error, url, path, event);
  });
  return 6;
}

std::int32_t core_impl::turn_sync_off(const std::string& url) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded || sync_folder.empty() || !settings || !usable_sync_url(url)) return 0;
  synchronization_event event;
  event.kind = 2;
  event.state = 3;
  boost::filesystem::path path = path_from_url(url);
  md5_hash id;
  if (!url.empty()) {
    const trinity::const_iterator entry = trinity_index->lookup_path(url);
    if (entry != trinity_index->store.end()) {
      path = trinity_index->store.path_of(entry);
      id = entry->second.remote_md5();
    } else {
      event.status = 3;
    }
  }
  if (!settings->turn_off_url(url, local_path(path), id).changed) return 3;
  settings->set_mark(local_path(path), 0);
  const boost::shared_ptr<core_impl> self = shared_from_this();
  settings->save(true, [self, url, path, event](const boost::system::error_code& error) {
    self->on_sync_turned_off(error, url, path, event, true);
  });
  return 6;
}

std::int32_t core_impl::invert_sync(const std::string& url, bool on) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded || sync_folder.empty() || !settings || !usable_sync_url(url)) return 0;
  boost::filesystem::path path;
  md5_hash id;
  trinity::const_iterator child = trinity_index->store.first_child(trinity_index->store.end());
  if (!url.empty()) {
    const trinity::const_iterator entry = trinity_index->lookup_path(url);
    if (entry == trinity_index->store.end()) return 0;
    path = trinity_index->store.path_of(entry);
    id = entry->second.remote_md5();
    child = trinity_index->store.first_child(entry);
  }
  std::vector<sync_rule_keys> children;
  for (; child != trinity_index->store.end(); child = trinity_index->store.next_sibling(child)) {
    const std::string child_url = trinity_index->cloud_url(child);
    if (!child_url.empty())
      children.push_back(sync_rule_keys{child_url, local_path(trinity_index->store.path_of(child)),
                                        child->second.remote_md5()});
  }
  if (!settings->invert(sync_rule_keys{url, local_path(path), id}, children, on)) return on ? 1 : 3;
  synchronization_event event;
  event.kind = on ? 1 : 2;
  event.state = on ? 1 : 3;
  const boost::shared_ptr<core_impl> self = shared_from_this();
  settings->save(true, [self, url, path, event, on](const boost::system::error_code& error) {
    // An inverted turn-off keeps the local copy.
    if (on)
      self->on_sync_turned_on(error, url, path, event);
    else
      self->on_sync_turned_off(error, url, path, event, false);
  });
  return on ? 5 : 6;
}

void core_impl::turn_off_local_path(const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!settings) return;
  synchronization_event event;
  event.kind = 4;
  event.state = 3;
  std::string url = url_from_path(path);
  md5_hash id;
  if (!path.empty()) {
    const trinity::const_iterator entry = trinity_index->store.find(path);
    if (entry != trinity_index->store.end()) {
      url = trinity_index->cloud_url(entry);
      id = entry->second.remote_md5();
    }
  }
  if (!settings->turn_off_path(local_path(path), url, id).changed) return;
  settings->set_mark(local_path(path), 0);
  const boost::shared_ptr<core_impl> self = shared_from_this();
  settings->save(true, [self, url, path, event](const boost::system::error_code& error) {
    self->on_sync_turned_off(error, url, path, event, true);
  });
}

void core_impl::on_sync_turned_on(const boost::system::error_code& error, const std::string& url,
                                  const boost::filesystem::path& path, const synchronization_event& event) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (error) {
    // The rule stays recorded in memory; it is applied once a write holds it.
    log << "SYNC_SETTINGS " << quote(path) << " turn on waits for the list write" << error_text(error) << std::endl;
    const boost::shared_ptr<core_impl> self = shared_from_this();
    settings->save(false, [self, url, path, event](const boost::system::error_code& again) {
      self->on_sync_turned_on(again, url, path, event);
    });
    return;
  }
  const bool whole = url.empty() && path.empty();
  trinity& index = *trinity_index;
  trinity::iterator first = index.store.end();
  trinity::iterator last = index.store.end();
  if (whole) {
    first = index.store.begin();
  } else if (!url.empty()) {
    const trinity::const_iterator found = index.lookup_path(url);
    if (found != index.store.end()) {
      first = index.store.find(index.store.path_of(found));
      last = index.store.subtree_range(first).second;
    }
  }
  for (trinity::iterator it = first; it != last;) {
    const trinity_item& item = it->second;
    if (!item.local.is_null() && item.local_is_directory()) {
      index.set_state(it, trinity_item::local_ready);
      ++it;
    } else {
      it = index.store.subtree_range(it).second;
    }
  }
  if (whole || !path.empty()) {
    if (index.suspended()) {
      const boost::weak_ptr<core_impl> weak = shared_from_this();
      defer_operation([weak, path] {
        if (auto self = weak.lock()) self->rescan_turned_on_path(path, true);
      });
    } else {
      rescan_turned_on_path(path, true);
    }
  }
  settings->erase_mark(local_path(path));
  index.notify_item_cache();
  synchronization_event applied = event;
  applied.url = url;
  applied.local_path = path;
  post_synchronization_event(applied);
  notify_events_changed();
}

void core_impl::rescan_turned_on_path(const boost::filesystem::path& path, bool check_ancestors) {
  if (path.empty()) {
    update_local_status(boost::filesystem::path(), false, true, false);
    return;
  }
  if (check_ancestors && rescan_first_missing_ancestor(path)) return;
  update_local_status(path.parent_path(), false, true, false);
}

bool core_impl::rescan_first_missing_ancestor(const boost::filesystem::path& path) {
  boost::filesystem::path prefix;
  for (const boost::filesystem::path& element : path) {
    prefix /= element;
    const trinity::iterator entry = trinity_index->store.find(prefix);
    if (entry != trinity_index->store.end() && !entry->second.local.is_null() && path_exists(local_path(prefix))) {
      trinity_index->set_state(entry, trinity_item::local_ready);
      continue;
    }
    update_local_status(prefix, false, true, false);
    return true;
  }
  return false;
}

void core_impl::on_sync_turned_off(const boost::system::error_code& error, const std::string& url,
                                   const boost::filesystem::path& path, const synchronization_event& event,
                                   bool remove) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (error) {
    // Nothing is removed while the rule is not on disk: after a restart the
    // removed copies would look like local deletions.
    log << "SYNC_SETTINGS " << quote(path) << " turn off waits for the list write" << error_text(error) << std::endl;
    const boost::shared_ptr<core_impl> self = shared_from_this();
    settings->save(false, [self, url, path, event, remove](const boost::system::error_code& again) {
      self->on_sync_turned_off(again, url, path, event, remove);
    });
    return;
  }
  const bool whole = url.empty() && path.empty();
  // The folder's marks go before its copies; an inverted turn-off keeps those
  // below it. Taken under the core mutex, as the index's own overlay removals are.
  if ((whole || !url.empty()) && overlay_remove_hook) overlay_remove_hook(url, remove ? 1 : 0);
  synchronization_event applied = event;
  if (remove && (whole || !path.empty())) {
    applied.delete_errors = boost::make_shared<delete_error_map::element_type>();
    sync_off(path, applied.delete_errors);
    if (applied.delete_errors->empty())
      applied.delete_errors.reset();
    else if (synchronization_event_callback)
      applied.ignore_key = settings->add_to_ignore_list(local_path(path), applied.delete_errors);
  }
  settings->erase_mark(local_path(path));
  trinity_index->notify_item_cache();
  applied.url = url;
  applied.local_path = path;
  post_synchronization_event(applied);
  notify_events_changed();
}

}  // namespace sarvel::core::detail
