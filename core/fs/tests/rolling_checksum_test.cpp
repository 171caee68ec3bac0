#include "core/fs/rolling_checksum.hpp"

#include <gtest/gtest.h>
#include <string>

namespace sarvel::core::detail {
namespace {

std::uint32_t pack(std::uint32_t s2, std::uint32_t s1) { return ((s2 & 0xFFFF) << 16) | (s1 & 0xFFFF); }

TEST(rollsum, known_values) {
  struct case_t {
    std::string bytes;
    std::uint32_t expected;
  };
  const case_t cases[] = {
      {"", 0},
      {"abc", 0x03280195},
      {"abcd", pack(1350, 542)},
      {std::string(70000, '\xFF'), pack(static_cast<std::uint32_t>((70000ull * 70001 / 2 * 292) % 65536), 58304)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rollsum_of_block(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.expected)
        << c.bytes.size() << " bytes";
  }
}

TEST(rollsum, update_in_pieces_and_rotation_agree_with_one_update) {
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + i / 7);
  rollsum whole;
  whole.update(bytes.data(), 1000);
  rollsum single;
  rollsum rotated;
  for (char& ch : bytes) {
    single.update(&ch, 1);
    rotated.rotate(reinterpret_cast<const unsigned char*>(&ch), nullptr);
  }
  EXPECT_EQ(single.value(), whole.value());
  EXPECT_EQ(single.count(), 1000u);
  EXPECT_EQ(rotated.value(), whole.value());
  EXPECT_EQ(rotated.count(), 1000u);
}

TEST(rollsum, rotate_slides_the_window) {
  rollsum sum;
  sum.update("abc", 3);
  const unsigned char in = 'd', out = 'a';
  EXPECT_EQ(sum.rotate(&in, &out), pack(814, 408));
  EXPECT_EQ(sum.count(), 3u);
  EXPECT_EQ(sum.value(), rollsum_of_block("bcd", 3));

  rollsum empty;
  EXPECT_EQ(empty.rotate(nullptr, &out), 0u);  // nothing to take away
  EXPECT_EQ(empty.count(), 0u);
}

}  // namespace
}  // namespace sarvel::core::detail
