#pragma once
// The telemetry calls the protocol layer makes; the telemetry manager of the
// layer above implements them.
#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class telemetry_events {
public:
  virtual ~telemetry_events() = default;
  virtual void count_event_id(std::uint64_t event_id) = 0;
  virtual void report_event_id_with_param(std::uint64_t event_id, const std::string& param) = 0;
};

}  // namespace sarvel::core::detail
