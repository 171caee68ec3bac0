#include "core/digest/tests/digest_fixtures.hpp"
#include "core/fs/file_reader.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::completion;

// 100000 bytes make blocks of 2000 bytes; the reader's chunk becomes nine of them.
constexpr std::size_t file_length = 100000;
constexpr std::uint64_t block = 2000;
constexpr std::uint64_t chunk = 9 * block;

using sarvel::test::string_target;

class verified_reader : public ::testing::Test {
protected:
  void SetUp() override {
    content = test::pattern(file_length, 7);
    sum = test::build(content);
    ASSERT_EQ(sum->block_size, block);
  }

  // The file on disk with one byte changed at `changed_at` (none when beyond the end).
  boost::filesystem::path write(std::uint64_t changed_at) {
    std::string bytes = content;
    if (changed_at < bytes.size()) bytes[changed_at] = static_cast<char>(bytes[changed_at] ^ 0x55);
    return dir.write_file(L"v.bin", bytes);
  }

  sarvel::test::temp_folder dir;
  sarvel::test::io_thread io;
  std::string content;
  digest_ptr sum;
};

constexpr std::uint64_t unchanged = ~std::uint64_t(0);
constexpr std::uint64_t all = file_reader::whole_file;

TEST_F(verified_reader, delivers_only_the_asked_range_of_verified_blocks) {
  struct case_t {
    std::uint64_t offset, count;
    std::size_t sink_limit;
  };
  const case_t cases[] = {
      {0, all, ~std::size_t(0)},
      {3000, 5000, ~std::size_t(0)},       // starts in the middle of the second block
      {block * 3 + 7, all, 1000},          // a sink that takes part of each offer
      {chunk - 10, 20, ~std::size_t(0)},   // straddles two chunks
      {block - 1, 2, 1},                   // two bytes of two blocks, one at a time
      {file_length - 5, all, ~std::size_t(0)},
      {file_length + 100, all, ~std::size_t(0)},
      {4000, 0, ~std::size_t(0)},
  };
  const auto p = write(unchanged);
  for (const auto& c : cases) {
    file_reader reader(io.io, p, sum, 0x4000);
    string_target target;
    target.limit = c.sink_limit;
    completion done;
    reader.async_read(target, c.count, c.offset, done.handler());
    ASSERT_TRUE(done.wait());
    const std::string expected =
        c.offset < content.size() ? content.substr(c.offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                 c.count, content.size() - c.offset)))
                                  : std::string();
    EXPECT_FALSE(done.error()) << c.offset << ": " << done.error().message();
    EXPECT_EQ(done.count(), expected.size()) << c.offset;
    EXPECT_EQ(target.bytes, expected) << c.offset;
  }
}

TEST_F(verified_reader, a_changed_block_fails_the_read_before_its_bytes_arrive) {
  struct case_t {
    std::uint64_t changed_at, offset, count, delivered;
  };
  const case_t cases[] = {
      // The second block of the first chunk: nothing of that read reaches the sink.
      {block + 5, 0, all, 0},
      {block + 5, 100, 3 * block, 0},
      // A later chunk: the earlier chunks were delivered whole.
      {2 * chunk + 10, 0, all, 2 * chunk},
      {2 * chunk + 10, 3000, all, block + chunk - 3000},
      // The bytes of a block before the asked range are checked too.
      {block + 10, block + 500, 100, 0},
  };
  for (const auto& c : cases) {
    const auto p = write(c.changed_at);
    file_reader reader(io.io, p, sum, 0x4000);
    string_target target;
    completion done;
    reader.async_read(target, c.count, c.offset, done.handler());
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.error(), boost::system::errc::illegal_byte_sequence) << c.changed_at << " " << c.offset;
    EXPECT_EQ(done.error().value(), 42);
    EXPECT_EQ(done.count(), c.delivered) << c.changed_at << " " << c.offset;
    EXPECT_EQ(target.bytes.size(), c.delivered);
    EXPECT_EQ(target.bytes, content.substr(c.offset, target.bytes.size()));
  }
}

TEST_F(verified_reader, file_source_throws_the_mismatch) {
  {
    file_source source(write(unchanged), sum, 5, io.io);
    std::string out;
    char buffer[5000];
    for (std::streamsize got; (got = source.read(buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    EXPECT_EQ(out, content.substr(5));
  }
  file_source source(write(3 * 16384 + 1), sum, 0, io.io);
  std::string out;
  char buffer[16384];
  try {
    for (std::streamsize got; (got = source.read(buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    ADD_FAILURE() << "no error";
  } catch (const boost::system::error_code& error) {
    EXPECT_EQ(error, boost::system::errc::illegal_byte_sequence);
  }
  // The buffers before the one that met the changed block arrived intact.
  EXPECT_EQ(out, content.substr(0, 2 * 16384));
}

TEST(verified_reader_edges, empty_file_and_its_digest) {
  sarvel::test::temp_folder dir;
  sarvel::test::io_thread io;
  const digest_ptr empty = test::build(std::string());
  ASSERT_EQ(empty->block_size, 0u);
  struct case_t {
    std::string on_disk;
    bool fails;
  };
  const case_t cases[] = {{"", false}, {"grew later", true}};
  for (const auto& c : cases) {
    file_reader reader(io.io, dir.write_file(L"e.bin", c.on_disk), empty, 0x4000);
    string_target target;
    completion done;
    reader.async_read(target, all, 0, done.handler());
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.error() == boost::system::errc::illegal_byte_sequence, c.fails) << done.error().message();
    EXPECT_EQ(done.count(), 0u);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
