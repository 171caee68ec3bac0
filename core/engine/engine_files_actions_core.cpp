#include "core/engine/engine_files_actions_core.hpp"

#include "core/engine/core_impl.hpp"

#include <boost/filesystem/operations.hpp>

namespace sarvel::core::detail {

namespace {

// The manager's cloud paths may start with "/"; the engine's URLs never do.
std::string engine_url(const std::string& cloud_path) {
  std::size_t from = 0;
  while (from < cloud_path.size() && cloud_path[from] == '/') ++from;
  std::string url = cloud_path.substr(from);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

bool engine_files_actions_core::has_local_copy(const std::string& cloud_path, bool synced_below) {
  const auto core = core_.lock();
  if (!core) return false;
  const std::string url = engine_url(cloud_path);
  // A switched-off item has no copy, unless asked for a folder with switched-on folders below it.
  if (!core->url_sync_state(url, false, false, false) && !(synced_below && core->url_selective_state(url) == 2))
    return false;
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  if (core->sync_folder.empty()) return false;
  const boost::filesystem::path local = core->indexed_local_path(url);
  if (local.empty() && !url.empty()) return false;
  boost::system::error_code error;
  return boost::filesystem::exists(core->local_path(local), error) && !error;
}

bool engine_files_actions_core::is_cloud_path_synced(const std::string& cloud_path, bool check_exclusions,
                                                     bool as_folder, bool option) {
  const auto core = core_.lock();
  return core && core->url_sync_state(engine_url(cloud_path), check_exclusions, as_folder, option);
}

boost::filesystem::path engine_files_actions_core::local_sync_path(const std::string& cloud_path) {
  const auto core = core_.lock();
  if (!core) return boost::filesystem::path();
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  return core->local_path_of_cloud_path(engine_url(cloud_path));
}

void engine_files_actions_core::refresh_local_path(const boost::filesystem::path& folder, bool recursive,
                                                   bool check_content) {
  if (const auto core = core_.lock()) core->refresh_full_path(folder, recursive, check_content);
}

}  // namespace sarvel::core::detail
