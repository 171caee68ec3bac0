#pragma once
// The catalogue of telemetry events of every client that shares the numbering:
// an id's category, in some rows a sub-category, and the event's text. The
// analytics glue names its events after it. Constant data, complete before any
// initializer runs, read from any thread without a lock.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sarvel::core::detail {

struct telemetry_event_entry {
  std::uint16_t id;
  // Category, [sub-category,] event text, UTF-8; a two-text path leaves the last place null.
  const char* texts[3];

  std::size_t size() const { return texts[2] ? 3 : 2; }
};

class telemetry_event_table {
public:
  // The entry whose id's decimal text is exactly `id` ("0311" and "311 " are not 311); null when absent.
  const telemetry_event_entry* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }

  // The entries in ascending order of id.
  const telemetry_event_entry* begin() const;
  const telemetry_event_entry* end() const;
  std::size_t size() const;
};

extern const telemetry_event_table telemetry_event_catalog;

}  // namespace sarvel::core::detail
