// The synchronization switch: syncing on and off, the sync state of single
// cloud folders with the results of changes still being applied, and the
// engine's synchronization events relayed to the switch's listeners.
#include "core/engine/synchronization.hpp"

#include "core/engine/sync_status.hpp"
#include "core/sharing/synchronization_state.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// A change whose result is one of these is still being applied.
bool change_pending(std::int32_t result) { return result == 5 || result == 6; }

}  // namespace

// The engine is not touched here: its callback needs a weak pointer to this object, which exists
// only once a shared pointer owns it. make_synchronization does that second step.
synchronization_impl::synchronization_impl(const boost::shared_ptr<core_impl>& core, boost::asio::io_service& io,
                                           std::int32_t value)
    : synchronization(io), engine(core), tag(value), state_object(boost::make_shared<synchronization_state>(io)) {}

// Undoes both registrations of make_synchronization before the state object is let go.
synchronization_impl::~synchronization_impl() {
  std::lock_guard<std::mutex> lock(sync_mutex);
  if (engine) {
    engine->set_synchronization_state(boost::shared_ptr<synchronization_state>());
    engine->set_synchronization_event_callback(boost::function<void(const synchronization_event&)>());
  }
  state_object.reset();
  result_cache.clear();
}

boost::shared_ptr<synchronization> make_synchronization(const boost::shared_ptr<core_impl>& engine,
                                                        boost::asio::io_service& io, std::int32_t tag) {
  const auto made = boost::make_shared<synchronization_impl>(engine, io, tag);
  engine->set_synchronization_state(made->state_object);
  // The switch owns the engine, so an owning pointer in the engine's callback would close a cycle
  // and keep both alive. With the weak one, an event that comes after the switch is gone is
  // dropped.
  const boost::weak_ptr<synchronization_impl> weak = made;
  engine->set_synchronization_event_callback([weak](const synchronization_event& event) {
    if (auto self = weak.lock()) self->relay(event);
  });
  return made;
}

// sync_mutex is taken first and the engine's own mutex inside it, the same order as in disable()
// and is_enabled().
void synchronization_impl::enable() {
  std::lock_guard<std::mutex> lock(sync_mutex);
  engine->enable_sync();
}

void synchronization_impl::disable() {
  std::lock_guard<std::mutex> lock(sync_mutex);
  engine->disable_sync();
}

bool synchronization_impl::is_enabled() {
  std::lock_guard<std::mutex> lock(sync_mutex);
  return engine->syncing_enabled();
}

boost::shared_ptr<core_impl::sync_status> synchronization_impl::status() {
  std::lock_guard<std::mutex> lock(sync_mutex);
  return engine->sync_status_snapshot();
}

boost::shared_ptr<synchronization_state> synchronization_impl::state() {
  std::lock_guard<std::mutex> lock(sync_mutex);
  return state_object;
}

// Folds the folders into one answer and stops asking once a flag is settled. With selective states
// 3 and 1 for the first two urls, has_partial and has_unsynced are both set and a third url is not
// asked for its state. An empty list gives the defaults, with all_local at 1.
aggregate_sync_state synchronization_impl::aggregate_state(const std::vector<std::string>& urls, bool check_local) {
  aggregate_sync_state answer;
  for (const std::string& url : urls) {
    if (!answer.has_partial || !answer.has_unsynced) {
      const std::int32_t selective = engine->url_selective_state(url);
      if (selective == 2 || selective == 3 || selective == 4) answer.has_partial = 1;
      if (selective == 1 || selective == 2 || selective == 4) answer.has_unsynced = 1;
    }
    if (check_local && answer.all_local && !engine->url_has_local_copy(url, true)) answer.all_local = 0;
    // root_state stays 0 when the list holds no empty url.
    if (url.empty()) answer.root_state = engine->url_sync_state(url, false, false, false) ? 1 : 0;
  }
  return answer;
}

// While a change is pending its result answers further calls for the url, whichever way they
// point. The 6 for an ignored url is not cached, so the ignore list is asked again each time.
std::int32_t synchronization_impl::set_sync(const std::string& url, bool on) {
  std::lock_guard<std::mutex> lock(sync_mutex);
  const auto cached = result_cache.find(url);
  if (cached != result_cache.end()) return cached->second;
  // A folder whose local copy could not be removed waits on the ignore list.
  if (engine->is_ignored_path(url)) return 6;
  const std::int32_t result = on ? engine->turn_sync_on(url) : engine->turn_sync_off(url);
  // Final results are not kept, so the next call reaches the engine again.
  if (change_pending(result)) result_cache[url] = result;
  return result;
}

// Gives 1 for synced and 3 for not synced, or 5 or 6 while a change is pending.
std::int32_t synchronization_impl::path_state(const std::string& url) {
  std::lock_guard<std::mutex> lock(sync_mutex);
  const auto cached = result_cache.find(url);
  if (cached != result_cache.end()) return cached->second;
  return engine->url_sync_state(url, false, false, false) ? 1 : 3;
}

// Shares result_cache with set_sync, so a change pending from one of them also answers the other.
std::int32_t synchronization_impl::invert_sync(const std::string& url, bool on) {
  std::lock_guard<std::mutex> lock(sync_mutex);
  const auto cached = result_cache.find(url);
  if (cached != result_cache.end()) return cached->second;
  if (engine->is_ignored_path(url)) return 6;
  const std::int32_t result = engine->invert_sync(url, on);
  if (change_pending(result)) result_cache[url] = result;
  return result;
}

// An empty path tells that the url has no local place.
boost::filesystem::path synchronization_impl::local_path_of_url(const std::string& url, bool flag) {
  // With the flag only a folder that is synced and not excluded below has a local place.
  const bool synced =
      flag ? engine->url_synced_not_excluded(url, false) : engine->url_sync_state(url, false, false, false);
  if (!synced) return boost::filesystem::path();
  return engine->indexed_local_path(url);
}

std::string synchronization_impl::url_of_local_path(const boost::filesystem::path& path) {
  return engine->indexed_cloud_path(path);
}

void synchronization_impl::refresh_local_path(const boost::filesystem::path& path, bool flag) {
  engine->refresh_local_status(path, flag);
}

void synchronization_impl::rescan_cloud_path(const std::string& cloud_path) {
  if (cloud_path.empty()) return;
  engine->rescan_cloud_path(cloud_path);
}

// The entry is erased before listeners are told, so one that asks path_state gets the engine's
// answer. notify runs outside the lock because sync_mutex is not recursive and a listener may call
// back into the switch.
void synchronization_impl::relay(const synchronization_event& event) {
  // The engine tells a change once it is applied; only a result still pending would stay cached.
  if (!change_pending(event.status)) {
    std::lock_guard<std::mutex> lock(sync_mutex);
    result_cache.erase(event.url);
  }
  notify(event);
}

}  // namespace sarvel::core::detail
