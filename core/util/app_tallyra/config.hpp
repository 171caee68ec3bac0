#pragma once
// The records the host fills before it creates the SDK, the reporter's
// configuration, and the small helpers every part of the SDK shares: the UUID
// check, the query builder, JSON member text and the clock.
#include "core/util/app_tallyra/host_interfaces.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app_tallyra {

// Throws std::runtime_error naming `name` unless `value` is a UUID text:
// 32 hex digits, or with `without_hyphens` false the 8-4-4-4-12 form.
void validate_uuid(const std::string& value, bool without_hyphens, const std::string& name);
bool is_uuid(const std::string& value, bool without_hyphens);

struct app_info {
  app_info(std::string api_key_value, std::string app_version_name_value);

  std::string api_key;
  std::string app_version_name;
};

struct environment_config {
  std::string device_id;
  std::string os_version;
  std::string manufacturer;
  std::string model;
  std::string locale;
  std::string screen_width;
  std::string screen_height;
  std::shared_ptr<app_tallyra::http_client> http_client;
  bool use_test_startup_host = false;
  std::string app_id;
  std::wstring storage_path;
  std::shared_ptr<std::string> previous_crash_description;
  std::string app_build_number;
};

class reporter_config {
public:
  explicit reporter_config(std::string api_key_value);
  virtual ~reporter_config() = default;

  std::string api_key;
};

class reporter_internal_config : public reporter_config {
public:
  reporter_internal_config(std::string api_key_value, std::uint32_t dispatch_period_value, std::uint32_t count_value,
                           std::uint32_t max_report_events_value, std::map<std::string, std::string> map_value);

  std::uint32_t dispatch_period;
  // Carried along for the service's configuration; nothing reads them.
  std::uint32_t count;
  std::uint32_t max_report_events;
  std::map<std::string, std::string> extra;
};

// "?" or "&", key, "=", value. Values are percent-encoded for the reserved
// characters so that outside texts cannot change the request.
void add_required_param(std::string& query, const std::string& key, const std::string& value);
void add_optional_param(std::string& query, const std::string& key, const std::string& value);
void add_param_with_default(std::string& query, const std::string& key, const std::string& value,
                            const std::string& default_value);

// The text with '"', '\' and control characters escaped, for a JSON string.
std::string json_escape(const std::string& text);
// The same, appended to `out`.
void append_json_escaped(std::string& out, std::string_view text);

// Seconds since 1970-01-01 UTC. Every SDK time comes from here.
std::int64_t now_seconds();
// |a - b|: stored and answered times may lie ahead of the clock.
inline std::int64_t seconds_between(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// Test seam of the clock: a fixed time, or an offset added to the system
// clock; reset_clock_for_tests returns to the system clock.
void set_fixed_clock_for_tests(std::int64_t seconds);
void set_clock_offset_for_tests(std::int64_t seconds);
void reset_clock_for_tests();

}  // namespace app_tallyra
