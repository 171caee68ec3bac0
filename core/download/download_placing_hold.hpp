#pragma once
// A test's hold on the overwrite's file calls: when set, the pool thread calls
// it just before them, so that a test can change things meanwhile.
#include <boost/function.hpp>

namespace sarvel::core::detail {

extern boost::function<void()> placing_calls_hold;

}  // namespace sarvel::core::detail
