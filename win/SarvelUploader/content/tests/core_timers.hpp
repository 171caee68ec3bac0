#pragma once
// The end of a test's facade: timers the core armed for seconds (the events
// poke, the state save, a parked connection) keep its thread busy until they
// fire, and the last reference's end waits for that thread. Let go after the
// reset, they end at once and their handlers find themselves gone.
#include "core/engine/core_application.hpp"
#include "core/engine/core_impl.hpp"

#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::test {

inline void let_go_of_core_timers(sarvel::core::detail::core_application& facade) {
  const auto& core = facade.engine;
  if (!core) return;
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  core->events_poke_timer.reset();
  core->save_timer.reset();
  core->parked_connections.clear();
}

}  // namespace sarvel::test
