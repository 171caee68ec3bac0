// Stand-ins for members other rooms define (see listing_stand_ins.hpp).
#include "core/trinity/tests/core/listing_stand_ins.hpp"

#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

listing_stand_in_calls listing_stand_ins;

thread_pool& core_impl::worker_pool() {
  // One worker from the start: the listing delay's timers run on it before
  // any listing has declared work.
  static thread_pool pool = [] {
    thread_pool p;
    p.add_thread();
    return p;
  }();
  return pool;
}

core_impl::duration core_impl::index_request_delay(std::uint8_t) const { return boost::posix_time::seconds(0); }

void core_impl::reschedule_index_task(const std::string& key, const duration& delay) {
  listing_stand_ins.reschedules.emplace_back(key, delay);
}

std::string core_impl::create_index_task(const std::string& version, std::uint8_t mode, const duration&,
                                         const std::string& busy_key, bool apply_only) {
  listing_stand_ins.created_index_busy_keys.push_back(busy_key);
  listing_stand_ins.created_index_versions.push_back(version);
  const std::string key = make_task_key(trinity_index_task::kind_tag(), boost::filesystem::path()) +
                          std::to_string(listing_stand_ins.created_index_versions.size());
  queue_task(boost::make_shared<trinity_index_task>(boost::make_shared<start_function>(), key, mode,
                                                    apply_only ? 1 : 0));
  return key;
}

void core_impl::save_state(bool) { ++listing_stand_ins.saves; }
void core_impl::replay_local_status_backlog() { ++listing_stand_ins.backlog_replays; }
void core_impl::post_local_status_pass() { ++listing_stand_ins.status_passes; }

}  // namespace sarvel::core::detail
