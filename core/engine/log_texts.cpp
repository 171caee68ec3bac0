// How the core log writes paths, statuses, durations and the error's telemetry event.
#include "core/engine/core_impl.hpp"

#include "core/http/http_client.hpp"

#include <map>

namespace sarvel::core::detail {

namespace {

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 to UTF-8 for log lines: a unit that is half of no pair has no
// UTF-8 form and is written as '?'.
std::string lossy_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF)
      out.push_back('?');
    else
      append_code_point(out, unit);
  }
  return out;
}

}  // namespace

std::string core_impl::http_status_text(std::int32_t status) const { return detail::http_status_text(status); }

std::string core_impl::duration_text(const duration& value) {
  if (value < boost::posix_time::seconds(10)) return std::to_string(value.total_milliseconds()) + " ms";
  if (value < boost::posix_time::minutes(10)) return std::to_string(value.total_seconds()) + " seconds";
  if (value < boost::posix_time::hours(10)) return std::to_string(value.total_seconds() / 60) + " minutes";
  return std::to_string(value.total_seconds() / 3600) + " hours";
}

std::string core_impl::quote(const boost::filesystem::path& path) {
  return "\"" + lossy_utf8(path.generic_wstring()) + "\"";
}

std::string core_impl::quote(const std::string& text) { return "\"" + text + "\""; }

std::uint32_t core_impl::sync_error_event_id(std::int32_t code) {
  static const std::map<std::int32_t, std::uint32_t> events = {
      {1, 5101},  {2, 5102},  {3, 5103},  {4, 5104},  {5, 5105},  {6, 5106},  {7, 5107},
      {8, 5108},  {10, 5109}, {11, 5110}, {12, 5111}, {13, 5112}, {14, 5113}, {15, 5114},
      {16, 5115}, {17, 5116}, {18, 5117}, {19, 5118}, {20, 5119}, {21, 5121}, {22, 5120}};
  const auto found = events.find(code);
  return found == events.end() ? 0 : found->second;
}

void core_impl::report_sync_error_event() {
  const std::int32_t code = internal_state == 5 ? error_code : 0;
  if (const std::uint32_t id = sync_error_event_id(code)) telemetry_event_id(id, false);
}

}  // namespace sarvel::core::detail
