// The synchronization service hands the core the holder it publishes the
// public status into, and takes it back when the service goes.
#include "core/engine/core_impl.hpp"
#include "core/sharing/synchronization_state.hpp"

#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

void core_impl::set_synchronization_state(const boost::shared_ptr<synchronization_state>& holder) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  synchronization_state_holder = holder;
}

void core_impl::publish_sync_state(const status_record& record) {
  if (!synchronization_state_holder) return;
  synchronization_state_info info;
  info.state = record.status;
  info.error = record.error;
  info.path = record.path;
  synchronization_state_holder->notify(info);
}

}  // namespace sarvel::core::detail
