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

void core_impl::replay_local_status_backlog() { ++listing_stand_ins.backlog_replays; }
void core_impl::post_local_status_pass() { ++listing_stand_ins.status_passes; }

}  // namespace sarvel::core::detail
