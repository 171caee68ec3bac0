// Delta planning: whether a plan's Range value can be sent, and its limit.
#include "core/engine/core_impl.hpp"
#include "core/util/text.hpp"

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t delta_plan_default_max_length = 32768;

}  // namespace

bool core_impl::delta_range_fits(const std::string& range) const {
  return range.size() < delta_range_header_max_length;
}

void core_impl::apply_delta_range_header_max_length(const boost::optional<std::string>& configured) {
  std::uint32_t value = 0;
  delta_range_header_max_length =
      configured && parse_decimal_u32(*configured, value) && value != 0 ? value : delta_plan_default_max_length;
}

}  // namespace sarvel::core::detail
