// Where the remote operations meet the engine and the index: the start
// routines and answers they were left to fill.
#include "core/engine/core_impl.hpp"

#include <boost/bind/bind.hpp>

namespace sarvel::core::detail {

// Fills the hooks through which the engine starts remote operations and receives their results,
// binding each to a method of this object. The bindings hold a plain this, so they do not keep the
// object alive and must not be called once it is gone.
void core_impl::setup_operations() {
  using boost::placeholders::_1;
  using boost::placeholders::_2;
  using boost::placeholders::_3;
  queue_propfind = boost::bind(&core_impl::queue_propfind_with_callback, this, _1, _2);
  start_mkcol = boost::bind(&core_impl::start_mkcol_step, this, _1);
  start_pending = boost::bind(&core_impl::start_pending_step, this, _1);
  verify_pending_delete_hook = boost::bind(&core_impl::verify_pending_delete, this, _1);
  start_link_update = boost::bind(&core_impl::start_link_update_step, this, _1);
  // The hook passes three arguments; the fourth is fixed to false here, so callers of the hook
  // cannot choose it.
  on_link_propfind_result_hook = boost::bind(&core_impl::on_link_propfind_result, this, _1, _2, _3, false);
  queue_link_tasks_hook = boost::bind(&core_impl::queue_link_tasks, this, _1);
  start_link_proppatch_hook = boost::bind(&core_impl::start_link_proppatch, this, _1, _2, _3);
  alias_link_target_hook = boost::bind(&core_impl::alias_link_target, this, _1);
  relative_to_root_hook = boost::bind(&core_impl::relative_to_root, this, _1);
  make_link_alias_id_hook = boost::bind(&core_impl::make_link_alias_id, this, _1, _2);
  verify_pending_operation_hook = boost::bind(&core_impl::verify_pending_operation, this, _1);
}

}  // namespace sarvel::core::detail
