// Least shapes of the construction's and the push channel's parts that the
// engine settings call; their owners replace them.
#include "core/engine/core_impl.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

namespace sarvel::core::detail {

std::string core_impl::new_run_id() {
  std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// The push state is not kept yet: nothing to re-apply.
void core_impl::reapply_push_state() {}

}  // namespace sarvel::core::detail
