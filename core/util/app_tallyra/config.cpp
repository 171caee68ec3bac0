/*
 * Checks UUID texts, builds query strings, escapes JSON text and tells the SDK's time. The
 * configuration constructors pass their API key through validate_uuid, so a record with a
 * malformed key throws and never comes into being. The query helpers build on one another: the
 * default form picks a value, the optional form drops an empty one, and the required form appends
 * or throws. The clock reads a mode and a value shared by the whole process, which the test
 * functions change.
 */
#include "core/util/app_tallyra/config.hpp"

#include "core/util/url_escape.hpp"

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace app_tallyra {

namespace {

// Indexed by byte value and built once, on the first call.
const std::bitset<256>& hex_digits() {
  static const std::bitset<256> set = [] {
    std::bitset<256> s;
    for (const char c : std::string("0123456789abcdefABCDEF")) s.set(static_cast<unsigned char>(c));
    return s;
  }();
  return set;
}

}  // namespace

void validate_uuid(const std::string& value, bool without_hyphens, const std::string& name) {
  const std::size_t expected = without_hyphens ? 32 : 36;
  bool good = value.size() == expected;
  // A wrong length skips the loop, and the first wrong character ends it.
  for (std::size_t i = 0; good && i < value.size(); ++i) {
    // Groups of 8, 4, 4 and 4 digits put the hyphens at 8, 13, 18 and 23.
    const bool hyphen_place = !without_hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
    // Without the cast a byte above 0x7F could be a negative char and become an index far outside
    // the set.
    good = hyphen_place ? value[i] == '-' : hex_digits().test(static_cast<unsigned char>(value[i]));
  }
  if (good) return;
  throw std::runtime_error("Object '" + name + "'(" + name + ") is not UUID. Example of correct value: " +
                           (without_hyphens ? "0123456789abcdef0123456789abcdef"
                                            : "01234567-89ab-cdef-0123-456789abcdef"));
}

bool is_uuid(const std::string& value, bool without_hyphens) {
  try {
    validate_uuid(value, without_hyphens, "<empty>");
    return true;
  } catch (...) {
    return false;
  }
}

app_info::app_info(std::string api_key_value, std::string app_version_name_value)
    : api_key(std::move(api_key_value)), app_version_name(std::move(app_version_name_value)) {
  validate_uuid(api_key, false, "AppTallyra API key");
}

reporter_config::reporter_config(std::string api_key_value) : api_key(std::move(api_key_value)) {
  validate_uuid(api_key, false, "AppTallyra API key");
}

reporter_internal_config::reporter_internal_config(std::string api_key_value, std::uint32_t dispatch_period_value,
                                                   std::uint32_t count_value, std::uint32_t max_report_events_value,
                                                   std::map<std::string, std::string> map_value)
    : reporter_config(std::move(api_key_value)), dispatch_period(dispatch_period_value), count(count_value),
      max_report_events(max_report_events_value), extra(std::move(map_value)) {}

void add_required_param(std::string& query, const std::string& key, const std::string& value) {
  // Thrown before the query is touched, so the caller's text stays as it was.
  if (value.empty()) throw std::runtime_error("Query string contains empty value for key \"" + key + "\"");
  query += query.empty() ? "?" : "&";
  query += key + "=" + sarvel::core::detail::url_escape_reserved(value);
}

void add_optional_param(std::string& query, const std::string& key, const std::string& value) {
  if (!value.empty()) add_required_param(query, key, value);
}

void add_param_with_default(std::string& query, const std::string& key, const std::string& value,
                            const std::string& default_value) {
  // With both the value and the default empty, nothing is added and nothing throws.
  add_optional_param(query, key, value.empty() ? default_value : value);
}

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  append_json_escaped(out, text);
  return out;
}

void append_json_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Compared as unsigned: where char is signed, the bytes of UTF-8 text from 0x80 up would be
    // negative and pass for control characters. They are copied unchanged instead.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
}

namespace {

// 0: system clock; 1: fixed; 2: offset.
std::atomic<int> clock_mode{0};
// The time itself in mode 1, the seconds added to the system clock in mode 2, and unread in mode
// 0.
std::atomic<std::int64_t> clock_value{0};

}  // namespace

std::int64_t now_seconds() {
  const int mode = clock_mode.load();
  if (mode == 1) return clock_value.load();
  const std::int64_t system =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return mode == 2 ? system + clock_value.load() : system;
}

void set_fixed_clock_for_tests(std::int64_t seconds) {
  // Stored before the mode, so that leaving the system clock never shows a fixed mode whose value
  // is not yet set.
  clock_value = seconds;
  clock_mode = 1;
}

void set_clock_offset_for_tests(std::int64_t seconds) {
  clock_value = seconds;
  clock_mode = 2;
}

void reset_clock_for_tests() {
  // The mode goes first: with the value cleared first, a call starting between the two stores
  // could answer 0 as the fixed time.
  clock_mode = 0;
  clock_value = 0;
}

}  // namespace app_tallyra
