/*
 * Runs file_reader and file_writer against real files in a temporary folder, with in-memory
 * objects at the other end of the transfer. A test starts an operation, waits on a completion that
 * records error, byte count and number of calls, and then compares the bytes. Objects used by an
 * operation have to outlive its handler, so targets, sources and completions are declared before
 * the wait and outside any block that destroys the reader early. Besides plain transfers the tests
 * cover short reads, refusals, aborts and a source that throws.
 */
#include "core/fs/file_reader.hpp"
#include "core/fs/file_writer.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using test::completion;

using test::string_target;

// An in-memory source for the writer. limit caps a single read, so 100 bytes with a limit of 30
// are handed out as 30, 30, 30 and 10, and then -1 marks the end.
struct string_source {
  std::string bytes;
  std::size_t pos = 0;
  std::size_t limit = ~std::size_t(0);
  std::streamsize read(char* s, std::streamsize n) {
    // pos grows by no more than what is left, so it stays within the size and the unsigned
    // subtraction cannot wrap.
    const std::size_t k = std::min({static_cast<std::size_t>(n), limit, bytes.size() - pos});
    std::copy_n(bytes.data() + pos, k, s);
    pos += k;
    return k ? static_cast<std::streamsize>(k) : -1;
  }
};

TEST(file_reader, reads_ranges_into_a_sink) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string content = test::pattern(40000);
  const auto p = dir.write_file(L"a.bin", content);
  const auto empty = dir.write_file(L"empty.bin", "");

  struct case_t {
    bool empty_file;
    std::uint64_t count;
    std::uint64_t offset;
    std::size_t sink_limit;
    std::uint64_t expected;
  };
  const case_t cases[] = {
      {false, 0, 0, ~std::size_t(0), 0},
      {false, file_reader::whole_file, 0, ~std::size_t(0), 40000},
      {false, file_reader::whole_file, 0, 1000, 40000},  // partial sink writes
      {false, 100, 39950, ~std::size_t(0), 50},          // shorter than asked
      {false, 100, 40000, ~std::size_t(0), 0},
      {false, 30000, 5000, ~std::size_t(0), 30000},
      {false, 5000, 1234, 1000, 5000},  // a read below the chunk, taken in parts
      {false, 1, 39999, ~std::size_t(0), 1},
      {true, file_reader::whole_file, 0, ~std::size_t(0), 0},
  };
  for (const auto& c : cases) {
    // A new reader per case, so no position or open handle carries over from the row before.
    file_reader reader(io.io, c.empty_file ? empty : p, 0x4000);
    string_target target;
    target.limit = c.sink_limit;
    completion done;
    reader.async_read(target, c.count, c.offset, done.handler());
    ASSERT_TRUE(done.wait());
    io.drain();
    // A handler called twice would also satisfy the wait, so the calls are counted after the
    // drain.
    EXPECT_EQ(done.calls(), 1);
    EXPECT_FALSE(done.error()) << done.error().message();
    EXPECT_EQ(done.count(), c.expected);
    // An offset equal to the size is legal for substr and gives an empty string, which the row at
    // 40000 relies on; a larger offset would throw. A range that runs past the end is no error
    // here: 100 bytes asked at 39950 give 50.
    EXPECT_EQ(target.bytes, c.empty_file ? "" : content.substr(c.offset, c.expected));
  }
}

TEST(file_reader, errors_of_the_file_and_of_the_sink) {
  test::temp_folder dir;
  test::io_thread io;
  const auto missing = dir / L"later.bin";
  // Building the reader on a missing path succeeds; the open error arrives through the handler of
  // the read. The same reader serves the three reads below, so a failed open must leave it usable.
  file_reader reader(io.io, missing, 0x4000);
  string_target target;
  completion failed;
  reader.async_read(target, 10, 0, failed.handler());
  ASSERT_TRUE(failed.wait());
  EXPECT_TRUE(failed.error() == boost::system::errc::no_such_file_or_directory);

  // The next read opens again.
  dir.write_file(L"later.bin", "0123456789");
  completion again;
  reader.async_read(target, 10, 0, again.handler());
  ASSERT_TRUE(again.wait());
  EXPECT_FALSE(again.error());
  EXPECT_EQ(target.bytes, "0123456789");

  // A target that accepts nothing must end the read with an error, since retrying the same bytes
  // would make no progress.
  string_target refusing;
  refusing.limit = 0;
  completion refused;
  reader.async_read(refusing, 10, 0, refused.handler());
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.error(), boost::asio::error::invalid_argument);
  EXPECT_EQ(refused.count(), 0u);
}

TEST(file_reader, close_aborts_a_read_in_flight) {
  test::temp_folder dir;
  test::io_thread io;
  const auto p = dir.write_file(L"big.bin", test::pattern(4 << 20));
  string_target target;
  completion done;
  {
    // Leaving the block destroys the reader while the 4 MiB read is still under way. The handler
    // must still run, once.
    file_reader reader(io.io, p, 0x4000);
    reader.async_read(target, file_reader::whole_file, 0, done.handler());
  }
  ASSERT_TRUE(done.wait());
  io.drain();
  EXPECT_EQ(done.calls(), 1);
  EXPECT_EQ(done.error().value(), ERROR_OPERATION_ABORTED);
  // The count given with the abort covers the bytes that had already reached the target.
  EXPECT_EQ(done.count(), target.bytes.size());
}

TEST(file_writer, writes_in_place_and_creates_missing_files) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string old = test::pattern(1000, 2);
  const auto p = dir.write_file(L"a.bin", old);
  {
    file_writer writer(io.io, p, 0x4000);
    string_source source{test::pattern(100, 3)};
    source.limit = 30;  // short reads are asked again
    completion done;
    writer.async_write(source, 100, 50, done.handler());
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.error());
    EXPECT_EQ(done.count(), 100u);
  }
  // Bytes 50 to 149 are replaced and the file keeps its 1000 bytes: opening an existing file for
  // writing must not cut it.
  EXPECT_EQ(test::temp_folder::read_file(p), old.substr(0, 50) + test::pattern(100, 3) + old.substr(150));

  const auto fresh = dir / L"new.bin";
  {
    file_writer writer(io.io, fresh, 0x4000);
    string_source nothing;
    completion opened;
    // A write of zero bytes completes without error even though its source is empty. The same
    // writer then takes the real write.
    writer.async_write(nothing, 0, 0, opened.handler());
    ASSERT_TRUE(opened.wait());
    EXPECT_FALSE(opened.error());
    string_source source{test::pattern(40000)};
    completion done;
    writer.async_write(source, 40000, 10, done.handler());
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.error());
    EXPECT_EQ(done.count(), 40000u);
  }
  // Writing at offset 10 of an empty file leaves a gap that reads back as ten zero bytes.
  EXPECT_EQ(test::temp_folder::read_file(fresh), std::string(10, '\0') + test::pattern(40000));
}

TEST(file_writer, space_monitor_and_throwing_source_stop_the_write) {
  test::temp_folder dir;
  test::io_thread io;
  const auto p = dir / L"full.bin";
  // Both values are half the 64-bit range, about 9.2e18, far above the free bytes of a real disk,
  // so the monitor stops the write before its first byte.
  auto monitor = boost::make_shared<space_monitor>(dir.path(), ~std::uint64_t(0) / 2, ~std::uint64_t(0) / 2);
  file_writer writer(io.io, p, 0x4000, monitor);
  string_source source{test::pattern(100)};
  completion done;
  writer.async_write(source, 100, 0, done.handler());
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.error(), make_core_error_code(7));
  EXPECT_EQ(done.count(), 0u);
  // The file exists with size 0: it is opened before the monitor's refusal ends the write.
  // file_size would throw if it were missing.
  EXPECT_EQ(boost::filesystem::file_size(p), 0u);

  struct throwing {
    // The thrown object is an error_code itself, not a system_error, and its value has to reach
    // the handler unchanged.
    std::streamsize read(char*, std::streamsize) { throw boost::system::error_code(5, boost::system::system_category()); }
  } bad;
  file_writer plain(io.io, dir / L"other.bin", 0x4000);
  completion thrown;
  plain.async_write(bad, 10, 0, thrown.handler());
  ASSERT_TRUE(thrown.wait());
  io.drain();
  EXPECT_EQ(thrown.calls(), 1);
  EXPECT_EQ(thrown.error().value(), 5);
}

}  // namespace
}  // namespace sarvel::core::detail
