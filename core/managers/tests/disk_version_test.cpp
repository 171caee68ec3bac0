// Client versions as the news filter reads them: what parses, what each
// failing text throws, and how two versions order.
#include "core/managers/disk_version.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

TEST(disk_version_test, parses_or_throws_by_kind) {
  enum outcome { parses, conversion, invalid };
  // The rows that throw leave out the last three fields, which are read only for texts that parse.
  struct case_row {
    const char* text;
    outcome expected;
    std::vector<std::int32_t> numbers;
    boost::optional<std::int32_t> build;
    boost::optional<std::int32_t> major;
  };
  // One number is a build without a major, two or three give a major without a build, and four
  // give both. A single trailing dot is accepted, so "3.0." reads as 3 and 0, while an empty part
  // elsewhere fails. Each number must fit 32 signed bits: -2147483648 parses and 2147483648, one
  // past the maximum, throws.
  const case_row cases[] = {
      {"3.0.8.2489", parses, {3, 0, 8, 2489}, 2489, 3},
      {"2489", parses, {2489}, 2489, boost::none},
      {"3.0.", parses, {3, 0}, boost::none, 3},
      {"3.0.8", parses, {3, 0, 8}, boost::none, 3},
      {"+3.-1", parses, {3, -1}, boost::none, 3},
      {"-2147483648", parses, {INT32_MIN}, INT32_MIN, boost::none},
      {"3..0", conversion},
      {".3", conversion},
      {".", conversion},
      {"3.x", conversion},
      {"3. 0", conversion},
      {" 3", conversion},
      {"3.0+", conversion},
      {"+", conversion},
      {"99999999999", conversion},
      {"2147483648", conversion},
      {"", invalid},
      {"1.2.3.4.5", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    switch (c.expected) {
      case parses: {
        const disk_version v(c.text);
        EXPECT_EQ(c.numbers, v.numbers());
        EXPECT_EQ(c.build, v.build());
        EXPECT_EQ(c.major, v.major());
        break;
      }
      case conversion:
        EXPECT_THROW(disk_version{c.text}, boost::bad_lexical_cast);
        break;
      case invalid:
        // Caught by hand because the message is checked as well as the type.
        try {
          disk_version v{c.text};
          ADD_FAILURE() << "parsed";
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ("Invalid argument: invalid disk version string", e.what());
        }
        break;
    }
  }
}

TEST(disk_version_test, orders_by_build_else_by_leading_numbers) {
  struct case_row {
    const char* a;
    const char* b;
    bool less;
    bool greater;
  };
  const case_row cases[] = {
      {"3.0.8.2489", "3.0.8.2500", true, false},
      {"3.1.0.100", "3.0.8.2489", true, false},  // builds alone decide
      {"2489", "3.0.8.2500", true, false},
      {"3.0.8.2489", "3.0.8.2489", false, false},
      {"3.0", "3.0.8.2489", false, false},  // equal common numbers
      {"3.0.8.2489", "3.0", false, false},
      {"3.1", "3.0.8", false, true},
      {"3.0.9", "3.1", true, false},
      {"3.0.-1", "3.0.0", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    EXPECT_EQ(c.less, compare_disk_versions(disk_version(c.a), disk_version(c.b)));
    EXPECT_EQ(c.greater, disk_version(c.a) > disk_version(c.b));
  }

  // One side of each pair is a lone build and the other has no build, so neither rule applies, and
  // the comparison throws whichever side comes first.
  for (const auto& [a, b] : {std::pair<const char*, const char*>{"2489", "3.0"}, {"3.0", "2489"}, {"7", "3.0.8"}}) {
    SCOPED_TRACE(std::string(a) + " against " + b);
    try {
      compare_disk_versions(disk_version(a), disk_version(b));
      ADD_FAILURE() << "compared";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Disk versions are not comparable", e.what());
    }
  }
}

}  // namespace
}  // namespace sarvel::core::detail
