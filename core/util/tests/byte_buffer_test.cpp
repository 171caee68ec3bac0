#include "core/util/byte_buffer.hpp"

#include <gtest/gtest.h>

namespace d = sarvel::core::detail;

namespace {

// Stores at most `room` more bytes; records what was taken back.
class limited_output : public d::byte_output_buffer {
public:
  explicit limited_output(std::size_t room) : room_(room) {}
  std::size_t write(const char* data, std::size_t length) override {
    const std::size_t n = std::min(length, room_);
    stored.append(data, n);
    room_ -= n;
    return n;
  }
  void shrink(std::size_t n) override {
    shrunk = n;
    stored.erase(stored.size() - std::min(n, stored.size()));
  }

  std::string stored;
  std::size_t shrunk = 0;

private:
  std::size_t room_;
};

}  // namespace

TEST(ByteOutput, VectorAppendsAndCounts) {
  std::vector<char> bytes(10, 'x');
  d::byte_output_vector<std::vector<char>> out(bytes);
  EXPECT_EQ(out.write("abcd", 4), 4u);
  EXPECT_EQ(out.total(), 4u);
  EXPECT_EQ(out.device().count(), 14u);
  EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "abcd");
  EXPECT_FALSE(out.failed());
}

TEST(ByteOutput, ShortWriteTakesBackTheWholeRecord) {
  limited_output device(9);
  d::byte_output out(&device);
  EXPECT_EQ(out.write("1234567", 7), 7u);
  EXPECT_EQ(out.write("abcde", 5), 2u);
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.total(), 9u);
  EXPECT_EQ(device.shrunk, 9u);
  EXPECT_EQ(device.stored, "");
  EXPECT_EQ(out.write("z", 1), 0u);
  EXPECT_EQ(device.stored, "");

  // Over a vector that held bytes before, only this writer's bytes go.
  std::vector<char> bytes{'k', 'e', 'e', 'p'};
  d::byte_output_vector<std::vector<char>>::buffer vector_device(bytes);
  vector_device.write("ab", 2);
  vector_device.shrink(2);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
  EXPECT_EQ(vector_device.count(), 4u);
}

TEST(ByteInput, DequeConsumesWhatWasRead) {
  const std::string ten = "0123456789";
  struct {
    std::size_t start, read, unread, left;
    std::string kept;
  } cases[] = {
      {0, 4, 0, 6, "456789"},
      {0, 4, 4, 10, ten},
      {2, 3, 0, 7, "0156789"},  // bytes before the start stay
  };
  for (const auto& c : cases) {
    std::deque<char> queue(ten.begin(), ten.end());
    {
      d::byte_input_vector<std::deque<char>>::buffer device(queue, c.start);
      char buffer[16];
      EXPECT_EQ(device.read(buffer, c.read), c.read);
      EXPECT_EQ(std::string(buffer, c.read), ten.substr(c.start, c.read));
      device.unread(c.unread);
    }
    EXPECT_EQ(queue.size(), c.left);
    EXPECT_EQ(std::string(queue.begin(), queue.end()), c.kept);
  }
}

TEST(ByteInput, ShortReadRewindsAndFails) {
  std::deque<char> queue{'a', 'b', 'c', 'd', 'e'};
  {
    d::byte_input_vector<std::deque<char>> in(queue);
    char buffer[8];
    EXPECT_EQ(in.read(buffer, 2), 2u);
    EXPECT_EQ(in.read(buffer, 8), 3u);
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.device().position(), 0u);
    EXPECT_EQ(in.read(buffer, 1), 0u);
  }
  EXPECT_EQ(queue.size(), 5u);
}

TEST(ItemKindWord, FlagsAndComparisons) {
  d::item_kind_word dir, dir_flagged, file, file_flagged;
  dir.assign(2, 0);
  dir_flagged.assign(2, 1u << 2);
  file.assign(1, 0);
  file_flagged.assign(1, 1u << 1);
  EXPECT_TRUE(dir.same_kind(dir_flagged));
  EXPECT_FALSE(dir.same_kind(file));
  EXPECT_TRUE(file.same_kind(file_flagged));

  d::item_kind_word other_flag;
  other_flag.assign(1, 1u << 7);
  EXPECT_FALSE(file.same_kind(other_flag));
  EXPECT_TRUE(file.same_basic_kind(other_flag));

  d::item_kind_word w;
  w.assign(1, 1u << 5);
  const std::uint32_t before = w.word();
  EXPECT_TRUE(w.set_flag(5, true));
  EXPECT_EQ(w.word(), before);
  EXPECT_FALSE(w.set_flag(6, false));
  EXPECT_FALSE(w.set_flag(6, true));
  EXPECT_TRUE(w.flag(6));
  EXPECT_TRUE(w.set_flag(6, false));
  EXPECT_FALSE(w.flag(6));
  EXPECT_FALSE(w.set_flag(22, true));  // outside the flag field: nothing written
  EXPECT_EQ(w.word(), before);

  // Assign keeps flags within 22 bits and clears the top bits.
  d::item_kind_word wide;
  wide.assign(9, 0xFFFFFFFFu);
  EXPECT_EQ(wide.word(), 0x01FFFFF9u);
}

TEST(ItemKindWord, TopBitsSurviveFlagChangesButNotAssign) {
  const d::item_kind_word stored(0xFE000001u);
  d::item_kind_word w;
  w.copy(stored);
  w.set_flags(0x3FFFFF);
  EXPECT_EQ(w.word(), 0xFFFFFFF9u);
  d::item_kind_word plain_file;
  plain_file.assign(1, 0x3FFFFF);
  EXPECT_FALSE(w.same_kind(plain_file));  // the top bits take part
  w.set_flag(0, false);
  EXPECT_EQ(w.word() & 0xFE000000u, 0xFE000000u);
  w = w;
  EXPECT_EQ(w.word() & 0xFE000000u, 0xFE000000u);
  w.assign(1, 0);
  EXPECT_EQ(w.word(), 1u);
}

TEST(ItemKindWord, FromAttributes) {
  const auto link = d::item_kind_word::from_attributes(0x400 | 0x10);
  const auto dir = d::item_kind_word::from_attributes(0x10);
  const auto file = d::item_kind_word::from_attributes(0x20);
  EXPECT_EQ(link.kind(), 3u);
  EXPECT_EQ(link.flags(), 0u);
  EXPECT_EQ(dir.kind(), 2u);
  EXPECT_TRUE(dir.flag(2));
  EXPECT_EQ(file.kind(), 1u);
  EXPECT_TRUE(file.flag(1));
}
