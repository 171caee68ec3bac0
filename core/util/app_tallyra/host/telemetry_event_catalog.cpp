#include "core/util/app_tallyra/host/telemetry_event_catalog.hpp"

namespace sarvel::core::detail {

// Empty until the telemetry manager's catalogue fills it.
std::map<std::string, std::vector<std::string>> telemetry_event_catalog;

}  // namespace sarvel::core::detail
