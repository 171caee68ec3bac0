/*
 * Pins the small rules the SDK's configuration code applies to text and time: which ids are
 * accepted, how query and JSON text is escaped, and how the clock is replaced. The cases call free
 * functions and constructors directly, without a store or a reporter. The clock is shared by the
 * whole process, so the clock test puts the real one back before it ends and later tests are not
 * left at a false time.
 */
#include "core/util/app_tallyra/config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app_tallyra {
namespace {

// The second argument picks one form and shuts out the other: with compact false only the
// hyphenated 36 characters pass, with compact true only the 32 digits. Letter case is free, and an
// empty text fails in both.
TEST(app_tallyra_uuid, accepts_and_refuses_by_form) {
  struct test_case {
    const char* value;
    bool compact;
    bool valid;
  } cases[] = {
      {"01234567-89AB-CDEF-0123-456789ABCDEF", false, true},
      {"01234567-89ab-CDef-0123-456789abcdef", false, true},
      {"012345678-9ab-cdef-0123-456789abcdef", false, false},  // hyphen at 9
      {"0123456789abcdef0123456789abcdef", false, false},
      {"0123456789abcdef0123456789abcdef", true, true},
      {"01234567-89ab-cdef-0123-456789abcdef", true, false},
      {"01234567-89ab-cdef-0123-456789abcdeg", false, false},
      {"", false, false},
      {"", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, is_uuid(c.value, c.compact)) << c.value << " " << c.compact;
}

TEST(app_tallyra_uuid, failure_text_names_the_object_twice) {
  try {
    validate_uuid("abc", false, "AppTallyra API key");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Object 'AppTallyra API key'(AppTallyra API key) is not UUID. Example of correct value: "
                 "01234567-89ab-cdef-0123-456789abcdef",
                 e.what());
  }
  // The constructors validate too, so a bad key stops the set-up at once; app_info refuses the
  // compact form that is_uuid takes when asked for it.
  EXPECT_THROW(app_info("0123456789abcdef0123456789abcdef", "3.0"), std::runtime_error);
  EXPECT_THROW(reporter_config("x"), std::runtime_error);
}

TEST(app_tallyra_config, internal_copy_keeps_every_value) {
  reporter_internal_config config("01234567-89ab-cdef-0123-456789abcdef", 90, 7, 50, {{"k", "v"}});
  // Changed after construction, so a copy rebuilt from the constructor's arguments would show 90
  // and fail.
  config.dispatch_period = 30;
  const reporter_internal_config copy(config);
  EXPECT_EQ("01234567-89ab-cdef-0123-456789abcdef", copy.api_key);
  EXPECT_EQ(30u, copy.dispatch_period);
  EXPECT_EQ(7u, copy.count);
  EXPECT_EQ(50u, copy.max_report_events);
  EXPECT_EQ("v", copy.extra.at("k"));
}

TEST(app_tallyra_query, builds_in_order_with_defaults_and_optionals) {
  std::string query;
  add_param_with_default(query, "screen_height", "", "0");
  add_optional_param(query, "locale", "");
  add_required_param(query, "app_id", "42");
  EXPECT_EQ("?screen_height=0&app_id=42", query);
  EXPECT_THROW(add_required_param(query, "app_id", ""), std::exception);
  std::string none;
  // An empty value with an empty default adds nothing, not even the question mark.
  add_param_with_default(none, "k", "", "");
  EXPECT_EQ("", none);
}

// Outside texts (an OS description, versions, the uuid of an answer) cannot
// change the request; the values the SDK itself sends go out as they are.
TEST(app_tallyra_query, values_are_escaped_for_reserved_characters) {
  struct test_case {
    const char* value;
    const char* sent;
  } cases[] = {
      {"Windows 10", "Windows%2010"},
      {"a&b=c", "a%26b=c"},
      {"1#2", "1%232"},
      {"50%", "50%25"},
      {"1+1", "1%2B1"},
      {"\xd0\x96", "%D0%96"},
      {"x\r\ny", "x%0D%0Ay"},
      {"10.0.19045", "10.0.19045"},
      {"ru-RU", "ru-RU"},
      {"01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"cpp_source", "cpp_source"},
  };
  for (const auto& c : cases) {
    std::string query;
    add_required_param(query, "k", c.value);
    EXPECT_EQ(std::string("?k=") + c.sent, query) << c.value;
  }
}

TEST(app_tallyra_json, escapes_quotes_backslashes_and_controls_only) {
  struct test_case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain (42)", "plain (42)"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb\tc", "a\\nb\\tc"},
      {"\x01", "\\u0001"},
      {"\xd0\x96", "\xd0\x96"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.escaped, json_escape(c.text)) << c.text;
}

TEST(app_tallyra_clock, fixed_and_offset_modes) {
  set_fixed_clock_for_tests(1000);
  EXPECT_EQ(1000, now_seconds());
  set_clock_offset_for_tests(86400);
  const std::int64_t shifted = now_seconds();
  reset_clock_for_tests();
  const std::int64_t real = now_seconds();
  // The second may turn between the two reads, which makes the real time one larger and the
  // difference 86399 instead of 86400.
  EXPECT_GE(shifted - real, 86399);
  EXPECT_LE(shifted - real, 86400);
  EXPECT_GT(real, 1700000000);
}

}  // namespace
}  // namespace app_tallyra
