// Whether the selective-sync rules leave a path out, and the rules kept bound
// to the folders of the index. The rules take their own lock in each call.
#include "core/engine/core_impl.hpp"
#include "core/state/sync_settings.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>

#include <set>
#include <vector>

namespace sarvel::core::detail {

bool core_impl::is_sync_excluded(const boost::filesystem::path& path) const {
  return settings && settings->is_path_excluded(local_path(path), false);
}

bool core_impl::is_sync_fully_excluded(const boost::filesystem::path& path) const {
  return settings && settings->is_path_fully_excluded(local_path(path), false);
}

bool core_impl::is_sync_fully_enabled(const boost::filesystem::path& path) const {
  // The rules are kept by full local paths.
  return !settings || settings->path_state(local_path(path)) == state_synced;
}

bool core_impl::is_ignored_path(const std::string& url) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!settings) return false;
  boost::filesystem::path found;
  if (!url.empty() && trinity_index->loaded) {
    const trinity::const_iterator entry = trinity_index->lookup_path(url);
    if (entry != trinity_index->store.end()) found = trinity_index->store.path_of(entry);
  }
  if (found.empty() && !url.empty()) return false;
  return settings->is_ignored(local_path(found));
}

void core_impl::rescan_cloud_path(const std::string& cloud_path) {
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  boost::asio::post(io, [weak, cloud_path] {
    const auto self = weak.lock();
    if (!self) return;
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    if (!self->trinity_index->loaded) return;
    const trinity::const_iterator entry = self->trinity_index->lookup_path(cloud_path);
    if (entry == self->trinity_index->store.end()) return;
    const boost::filesystem::path relative = self->trinity_index->store.path_of(entry);
    boost::system::error_code error;
    if (!boost::filesystem::exists(self->local_path(relative), error)) return;
    self->request_local_status(relative.parent_path(), false, false, false, false, false);
  });
}

void core_impl::setup_selective_sync() {
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const auto fully_excluded = [weak](const boost::filesystem::path& p) {
    auto self = weak.lock();
    return self && self->is_sync_fully_excluded(p);
  };
  is_path_excluded_entirely = fully_excluded;
  is_path_excluded_entirely_hook = fully_excluded;
  map_sync_settings_url_hook = [weak](trinity_entry entry) {
    if (auto self = weak.lock()) self->map_sync_settings_url(entry);
  };
}

void core_impl::map_sync_settings_url(trinity_entry entry) {
  if (!settings || entry == trinity_index->store.end()) return;
  const md5_hash id = entry->second.remote_md5();
  if (id.is_zero()) return;
  const std::string url = trinity_index->cloud_url(entry);
  if (url.empty()) return;
  settings->map_url({sync_rule_keys{url, local_path(trinity_index->store.path_of(entry)), id}});
}

void core_impl::refresh_sync_settings_urls() {
  if (!settings) return;
  const std::vector<std::string> urls = settings->mapped_urls();
  if (urls.empty()) return;
  std::vector<sync_rule_keys> bound;
  for (const std::string& url : urls) {
    const trinity::const_iterator entry = trinity_index->lookup_path(url);
    const md5_hash id = entry != trinity_index->store.end() ? entry->second.remote_md5() : md5_hash();
    if (!id.is_zero())
      bound.push_back(sync_rule_keys{url, local_path(trinity_index->store.path_of(entry)), id});
    else
      bound.push_back(sync_rule_keys{url, boost::filesystem::path(), md5_hash()});
  }
  settings->map_url(bound);
}

void core_impl::flush_sync_settings() {
  if (!settings) return;
  // The rules keep the folders the cloud still has.
  std::set<md5_hash> existing;
  for (const md5_hash& id : settings->rule_ids())
    if (!trinity_index->items_by_cloud_md5(id).empty()) existing.insert(id);
  settings->flush(existing);
}

}  // namespace sarvel::core::detail
