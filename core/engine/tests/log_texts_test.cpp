// The texts the core log writes for paths, statuses, errors and durations,
// and the telemetry event of the current sync error.
#include "core/tasks/tests/engine_fixture.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

class log_texts_test : public engine_fixture {};

TEST_F(log_texts_test, paths_are_quoted_in_generic_utf8_form) {
  struct row {
    std::wstring path;
    std::string text;
  };
  // The expected texts are raw UTF-8 bytes. Backslashes turn into forward slashes, and the quotes
  // are there even around an empty path. A lone half costs one question mark and leaves its
  // neighbours alone.
  const row rows[] = {
      {L"", "\"\""},
      {L"a\\b\\c.txt", "\"a/b/c.txt\""},
      {L"C:\\Users\\x", "\"C:/Users/x\""},
      {L"\u00e9t\u00e9", "\"\xc3\xa9t\xc3\xa9\""},
      // A pair is one character; a lone half has no UTF-8 form.
      {L"\xd83d\xde00", "\"\xf0\x9f\x98\x80\""},
      {L"a\xd800z", "\"a?z\""},
      {L"\xdc00", "\"?\""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.text, core_impl::quote(boost::filesystem::path(r.path)));
}

TEST_F(log_texts_test, statuses_errors_and_durations_have_their_texts) {
  // A status that has no text of its own is written as the bare number, with no dash after it: 418
  // and 401 here.
  const std::pair<std::int32_t, std::string> statuses[] = {
      {200, "200"},
      {404, "404 - Not found"},
      {418, "418"},
      {401, "401"},
      {503, "503 - Service temporary unavailable"},
      {303, "303 - See other"},
      {507, "507 - Quota exceeded"}};
  for (const auto& s : statuses) EXPECT_EQ(s.second, core->http_status_text(s.first));

  // Codes can share a text, as 3 and 22 do, so the number cannot be read back from it. Zero and
  // negative codes fall to Unknown as well.
  const std::pair<std::int32_t, std::string> errors[] = {
      {1, "Unknown"},           {12, "Unknown"},      {24, "Unknown"}, {0, "Unknown"}, {-3, "Unknown"},
      {3, "Access denied"},     {22, "Access denied"}, {9, "Quota exceeded on owner"},
      {23, "Cannot connect to backend"}, {10, "Not authorized"}};
  for (const auto& e : errors) EXPECT_EQ(e.second, core_impl::error_name(e.first)) << e.first;

  using namespace boost::posix_time;
  // A larger unit takes over only from ten of it, and the remainder is cut off, not rounded: 9.5 s
  // stays 9500 ms, and 599.999 s gives 599 seconds.
  const std::pair<time_duration, std::string> durations[] = {
      {milliseconds(9500), "9500 ms"},
      {seconds(10), "10 seconds"},
      {minutes(10) - milliseconds(1), "599 seconds"},
      {minutes(10), "10 minutes"},
      {hours(9) + minutes(59), "599 minutes"},
      {hours(10), "10 hours"},
      {hours(12), "12 hours"}};
  for (const auto& d : durations) EXPECT_EQ(d.second, core_impl::duration_text(d.first));
}

TEST_F(log_texts_test, the_sync_error_reports_its_event_only_in_error_state) {
  struct row {
    std::int32_t state;
    std::int32_t code;
    std::uint32_t event;  // 0: none
  };
  // The event is no fixed offset from the code: 1 gives 5101 but 10 gives 5109. Code 10 appears
  // again in state 3, where the state alone keeps it silent.
  const row rows[] = {
      {5, 1, 5101}, {5, 12, 5111}, {5, 21, 5121}, {5, 22, 5120}, {5, 10, 5109},
      {5, 9, 0},    {5, 23, 0},    {5, 24, 0},    {5, 0, 0},
      {1, 3, 0},    {3, 10, 0},
  };
  for (const auto& r : rows) {
    // Without the reset, counts from earlier rows would break the zero checks below.
    reset_telemetry();
    core->internal_state = r.state;
    core->error_code = r.code;
    core->report_sync_error_event();
    if (r.event) {
      EXPECT_EQ(1u, telemetry->count_of(r.event)) << r.code;
    }
    // No other event of the table is counted.
    for (const auto& other : rows)
      if (other.event && other.event != r.event) EXPECT_EQ(0u, telemetry->count_of(other.event)) << r.code;
    EXPECT_TRUE(telemetry->reported_events().empty());
  }
  // Entering the error state reports it.
  reset_telemetry();
  core->internal_state = 1;
  // The code must be in place before the state changes, because set_status reports the error it
  // finds on entering state 5.
  core->error_code = 7;
  core->set_status(5);
  EXPECT_EQ(1u, telemetry->count_of(5107));
}

}  // namespace
}  // namespace sarvel::core::detail
