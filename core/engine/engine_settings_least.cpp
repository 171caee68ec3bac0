// Least shape of the push channel's part that the engine settings call; its
// owner replaces it.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

// The push state is not kept yet: nothing to re-apply.
void core_impl::reapply_push_state() {}

}  // namespace sarvel::core::detail
