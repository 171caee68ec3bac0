#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DpiScale, ConversionsRoundHalvesAwayFromZero) {
  enum Op { ScaleX, ScaleY, UnscaleX, Capped };
  const struct {
    int dpi_x, dpi_y;
    Op op;
    int in, out;
  } cases[] = {
      {120, 120, ScaleX, 10, 13},  // 12.5 rounds up
      {144, 144, ScaleX, 10, 15},
      {144, 144, ScaleX, 1, 2},    // 1.5
      {144, 144, ScaleX, -1, -2},  // -1.5 rounds away from zero
      {144, 144, UnscaleX, 15, 10},
      {144, 144, Capped, 16, 20},
      {120, 120, Capped, 16, 16},  // 120 is not above 120
      {96, 96, Capped, 16, 16},
      {192, 192, Capped, 16, 20},  // the fixed 120/96, not the screen's
      {144, 96, ScaleY, 10, 10},
      {96, 144, ScaleY, 10, 15},
  };
  for (const auto& c : cases) {
    DpiScale scale = DpiScale::Fixed(c.dpi_x, c.dpi_y);
    int got = 0;
    switch (c.op) {
      case ScaleX: got = scale.ScaleX(c.in); break;
      case ScaleY: got = scale.ScaleY(c.in); break;
      case UnscaleX: got = scale.UnscaleX(c.in); break;
      case Capped: got = scale.ScaleXCapped(c.in); break;
    }
    EXPECT_EQ(c.out, got) << "dpi " << c.dpi_x << "x" << c.dpi_y << " op " << c.op << " of " << c.in;
  }
}

TEST(DpiScale, SizeUsesTheHorizontalDpiForBothMembers) {
  DpiScale scale = DpiScale::Fixed(144, 96);
  SIZE size = {10, 10};
  scale.ScaleSize(size);
  EXPECT_EQ(15, size.cx);
  EXPECT_EQ(15, size.cy);
  POINT point = {10, -10};
  scale.ScaleSize(point);
  EXPECT_EQ(15, point.x);
  EXPECT_EQ(-15, point.y);
  RECT rect = {10, 10, 10, 10};
  scale.ScaleRect(rect);
  EXPECT_EQ(15, rect.left);
  EXPECT_EQ(10, rect.top);
  EXPECT_EQ(15, rect.right);
  EXPECT_EQ(10, rect.bottom);
}

TEST(DpiScale, ReadsTheScreenOnce) {
  DpiScale scale;
  const int expected = sarvel::test::ui::expected_dpi();
  EXPECT_EQ(expected, scale.DpiX());
  EXPECT_EQ(expected, scale.DpiY());
  EXPECT_EQ(::MulDiv(100, expected, 96), scale.ScaleX(100));
}

}  // namespace
