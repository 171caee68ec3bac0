#pragma once
// One telemetry counter and the map of counters by id text, as the manager
// keeps them and the companion programs leave them in their event files.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace sarvel::core::core_utils {

struct activity_item {
  enum kind_type : std::int32_t { none = 0, reported = 1, counted = 2, valued = 3 };

  activity_item() = default;
  explicit activity_item(std::string id_value) : id(std::move(id_value)), kind(reported) {}
  activity_item(std::string id_value, std::uint32_t n) : id(std::move(id_value)), kind(counted), count(n) {}
  activity_item(std::string id_value, std::string text)
      : id(std::move(id_value)), kind(valued), value(std::move(text)) {}
  activity_item(const activity_item&) = default;
  activity_item& operator=(const activity_item&) = default;

  // What stands for the record in a click-counter request.
  std::string value_text() const;

  std::string id;
  std::int32_t kind = none;
  std::uint32_t count = 0;
  std::string value;
};

// Ordered by the byte order of the id texts: the click path lists them so.
typedef std::map<std::string, std::shared_ptr<activity_item>> telemetry_chunk;

}  // namespace sarvel::core::core_utils
