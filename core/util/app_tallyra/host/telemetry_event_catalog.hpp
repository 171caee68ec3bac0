#pragma once
// The process-wide catalogue of telemetry events: id text to its category
// path, whose last text describes the event. Filled once at program start and
// only read afterwards; its entries come with the telemetry manager.
#include <map>
#include <string>
#include <vector>

namespace sarvel::core::detail {

extern std::map<std::string, std::vector<std::string>> telemetry_event_catalog;

}  // namespace sarvel::core::detail
