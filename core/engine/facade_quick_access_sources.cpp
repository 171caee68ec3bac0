/*
 * Answers the quick-access manager by locking the weak facade on each call and passing the
 * question on; once the facade is gone, both methods return an empty pointer.
 */
#include "core/engine/facade_quick_access_sources.hpp"

#include "core/engine/core_application.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/recent_list.hpp"

namespace sarvel::core::detail {

boost::shared_ptr<directory_contents_getter> facade_quick_access_sources::directory_contents_getter() const {
  const auto facade = facade_.lock();
  // The detail:: prefix is needed because inside this class the method's name hides the type's.
  return facade ? facade->directory_contents_getter() : boost::shared_ptr<detail::directory_contents_getter>();
}

boost::shared_ptr<recent_list> facade_quick_access_sources::path_item_cache() const {
  const auto facade = facade_.lock();
  return facade ? facade->recent_list() : boost::shared_ptr<detail::recent_list>();
}

}  // namespace sarvel::core::detail
