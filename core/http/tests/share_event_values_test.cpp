/*
 * Checks how event numbers are sorted into groups and how UTF-8 text becomes paths, including the
 * edges of the ranges and malformed bytes.
 */
#include "core/http/share_event_values.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

// Zero and negative values count as none, 1 as one, and 2 upwards as many; some covers both one
// and many. Item events are 3 to 6, so 2 and 7 test the edges.
TEST(share_event_values, integer_tests) {
  struct test_case {
    std::int32_t value;
    bool one, many, none, some, item;
  } cases[] = {
      {-5, false, false, true, false, false}, {-1, false, false, true, false, false},
      {0, false, false, true, false, false},  {1, true, false, false, true, false},
      {2, false, true, false, true, false},   {3, false, true, false, true, true},
      {6, false, true, false, true, true},    {7, false, true, false, true, false},
      {8, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.one, is_one(c.value)) << c.value;
    EXPECT_EQ(c.many, is_many(c.value)) << c.value;
    EXPECT_EQ(c.none, is_none(c.value)) << c.value;
    EXPECT_EQ(c.some, is_some(c.value)) << c.value;
    EXPECT_EQ(c.item, is_item_event(c.value)) << c.value;
  }
  EXPECT_TRUE(is_item_event(4));
  EXPECT_TRUE(is_item_event(5));
}

TEST(share_event_values, path_conversions) {
  EXPECT_TRUE(utf8_to_path("").empty());
  // The literal is split because the b would otherwise be read as part of the hex escape.
  EXPECT_EQ(L"a?b", utf8_to_path("a\xff" "b").wstring());
  // The four bytes form one character, which becomes one question mark and not four.
  EXPECT_EQ(L"x?y", utf8_to_path("x\xf0\x9f\x98\x80y").wstring()) << "no surrogate pairs";
  EXPECT_EQ(L"Docs/\x0444.txt", utf8_to_path("Docs/\xd1\x84.txt").wstring()) << "separators kept";

  auto file = to_core_path({"", false});
  EXPECT_TRUE(file.text.empty());
  EXPECT_EQ(0, file.kind);
  auto folder = to_core_path({"Shared/\xd1\x84", true});
  EXPECT_EQ("Shared/\xd1\x84", folder.text);
  EXPECT_EQ(1, folder.kind);

  // A default-constructed value must start with zeroed fields.
  resource_changes fresh;
  EXPECT_TRUE(fresh.old_path.empty() && fresh.new_path.empty());
  EXPECT_EQ(0, fresh.change_mask);
  EXPECT_FALSE(fresh.is_directory);
}

}  // namespace
}  // namespace sarvel::core::detail
