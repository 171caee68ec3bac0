// Delta planning: whether a plan's Range value can be sent, and its limit.
#include "core/engine/core_impl.hpp"

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t delta_plan_default_max_length = 32768;

// Decimal digits only, within 32 bits; a sign, blanks or an overflow read as nothing.
boost::optional<std::uint32_t> delta_plan_whole_number(const std::string& text) {
  if (text.empty() || text.size() > 10) return boost::none;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return boost::none;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return boost::none;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool core_impl::delta_range_fits(const std::string& range) const {
  return range.size() < delta_range_header_max_length;
}

void core_impl::apply_delta_range_header_max_length(const boost::optional<std::string>& configured) {
  const auto value = configured ? delta_plan_whole_number(*configured) : boost::none;
  delta_range_header_max_length = value && *value != 0 ? *value : delta_plan_default_max_length;
}

}  // namespace sarvel::core::detail
