#pragma once
// What the engine's files share: a change of a filed task's order key that
// keeps the order index sorted.
#include "core/tasks/task_containers.hpp"

namespace sarvel::core::detail {

// To the given key, or back to the construction key when null.
void task_engine_modify_order(core_impl::task_container& tasks, const std::string& key,
                              const core_impl::task_order_key* order);

}  // namespace sarvel::core::detail
