// The drain of uploads refused because the quota of a shared folder's owner
// was full: one path at a time, every 10 minutes, smallest first.
#include "core/engine/core_impl.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

bool core_impl::process_pending_paths() {
  pending_paths_waiting.clear();
  if (pending_paths_timer) pending_paths_timer->cancel();
  bool handed_back = false;
  // Every entry visited leaves the queue; the one handed back is waited for.
  while (!owner_quota_map.empty()) {
    const boost::filesystem::path path = owner_quota_map.begin()->second;
    owner_quota_map.erase(owner_quota_map.begin());
    if (retry_owner_quota_path(path)) {
      pending_paths_waiting = path;
      handed_back = true;
      break;
    }
  }
  if (owner_quota_map.empty()) {
    pending_paths_timer.reset();
    return handed_back;
  }
  arm_pending_paths_timer();
  return handed_back;
}

void core_impl::drain_after_upload(const boost::filesystem::path& path) {
  if (!pending_paths_waiting.empty() && pending_paths_waiting == path) process_pending_paths();
}

void core_impl::arm_pending_paths_timer() {
  if (!pending_paths_timer) pending_paths_timer = boost::make_shared<timer>(io);
  pending_paths_timer->expires_from_now(scaled(boost::posix_time::minutes(10)));
  const boost::weak_ptr<core_impl> self(shared_from_this());
  const boost::weak_ptr<timer> armed(pending_paths_timer);
  pending_paths_timer->async_wait(strand.wrap([self, armed](const boost::system::error_code& error) {
    if (error) return;
    const auto core = self.lock();
    if (!core) return;
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // A timer dropped or re-armed after this wait fired is not due.
    const auto fired = armed.lock();
    if (!fired || fired != core->pending_paths_timer || fired->expires_at() > timer::traits_type::now()) return;
    core->process_pending_paths();
  }));
}

bool core_impl::retry_owner_quota_path(const boost::filesystem::path& path) {
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return false;
  const trinity_item& item = entry->second;
  // Still called for: a local file whose content the cloud side does not hold.
  const trinity_item::local_item* local = item.local.real();
  if (!local || item.local_is_directory() || !local->digests) return false;
  if (!item.remote.is_null() && item.remote_sha256() == local->digests.sha256()) return false;
  if (trinity_index->suspended()) {
    const boost::weak_ptr<core_impl> self(shared_from_this());
    defer_operation([self, path] {
      if (const auto core = self.lock()) core->retry_owner_quota_path(path);
    });
    return true;
  }
  trinity_index->clear_error(entry, action_callback);
  trinity_index->reduce_at(path, trinity_item::local_ready | trinity_item::cloud_ready, action_callback, 2);
  return true;
}

}  // namespace sarvel::core::detail
