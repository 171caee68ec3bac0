// Switching sync per folder: the questions and the switch the remote
// operations ask of the selective-sync rules, over the core's settings.
#include "core/engine/core_impl.hpp"

#include "core/state/sync_settings.hpp"
#include "core/trinity/trinity.hpp"

namespace sarvel::core::detail {

bool core_impl::is_sync_fully_enabled(const boost::filesystem::path& path) const {
  return !settings || settings->path_state(path) == state_synced;
}

void core_impl::turn_off_local_path(const boost::filesystem::path& path) {
  if (!settings) return;
  std::string url;
  md5_hash id;
  const auto entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    url = trinity_index->cloud_url(entry);
    id = entry->second.remote_file_key();
  }
  if (settings->turn_off_path(path, url, id).changed) settings->save(false, sync_settings::callback_type());
}

}  // namespace sarvel::core::detail
