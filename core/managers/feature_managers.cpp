#include "core/managers/feature_managers.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace sarvel::core::detail {

}  // namespace sarvel::core::detail
