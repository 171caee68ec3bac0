#include "core/protocol/cloud_path.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

TEST(cloud_path_test, split_disk_path_and_prefix) {
  using parts = std::vector<std::string>;
  const struct {
    const char* text;
    parts expected;
  } splits[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a/b", {"a", "b"}},
      {"a//b", {"a", "", "b"}},
      {"/a", {"", "a"}},
      {"a/", {"a"}},
      {"/", {""}},
      {"disk:/x/y", {"disk:", "x", "y"}},
  };
  for (const auto& c : splits) EXPECT_EQ(c.expected, split_cloud_path(c.text)) << c.text;

  const struct {
    const char* text;
    const char* expected;
  } disks[] = {{"disk:/a", "disk:/a"}, {"/a", "disk:/a"}, {"a", "disk:/a"}, {"", "disk:/"}, {"disk:a", "disk:/disk:a"}};
  for (const auto& c : disks) EXPECT_EQ(c.expected, to_disk_path(c.text)) << c.text;

  EXPECT_EQ("a/b", without_prefix("disk:/a/b", "disk:/"));
  EXPECT_EQ("app:/a", without_prefix("app:/a", "disk:/"));
  EXPECT_EQ("", without_prefix("disk:/", "disk:/"));
  EXPECT_EQ("x", without_prefix("x", ""));
}

}  // namespace
}  // namespace sarvel::core::detail
