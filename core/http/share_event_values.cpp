#include "core/http/share_event_values.hpp"

namespace sarvel::core::detail {

boost::filesystem::path utf8_to_path(const std::string& text) {
  return boost::filesystem::path(utf8_to_wide(text));
}

path to_core_path(const std::pair<std::string, bool>& collected) {
  // The core's path keeps UTF-8 text; going through the wide form gives the
  // same '?' replacements as the path conversion itself.
  return path(wide_to_utf8(utf8_to_path(collected.first).wstring()),
              static_cast<std::uint8_t>(collected.second ? 1 : 0));
}

bool is_one(std::int32_t value) { return value == 1; }
bool is_many(std::int32_t value) { return value > 1; }
bool is_none(std::int32_t value) { return value <= 0; }
bool is_some(std::int32_t value) { return !is_none(value); }
bool is_item_event(std::int32_t type) { return type >= 3 && type <= 6; }

}  // namespace sarvel::core::detail
