// The core's side of the index: binding the action callback.
#include "core/engine/core_impl.hpp"

#include <boost/bind/bind.hpp>

namespace sarvel::core::detail {

void core_impl::setup_trinity() {
  action_callback = boost::bind(&core_impl::on_trinity_action, this, boost::weak_ptr<core_impl>(shared_from_this()),
                                boost::placeholders::_1, boost::placeholders::_2);
  trinity_index->set_action_callback(action_callback);
  setup_listing_hooks();
  bind_state_file_hooks();
}

}  // namespace sarvel::core::detail
