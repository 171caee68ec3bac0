#include "core/fs/file_service.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace sarvel::core::detail {
namespace {

using test::completion;

boost::system::error_code open_file(iocp_file& file, const boost::filesystem::path& p, bool read_only) {
  completion c;
  file.async_open(p, read_only, c.error_handler());
  EXPECT_TRUE(c.wait());
  return c.error();
}

TEST(file_service, create_respects_overwrite) {
  test::temp_folder dir;
  test::io_thread io;
  const auto p = dir.write_file(L"a.bin", "old content");
  {
    iocp_file file(io.io);
    completion c;
    file.create(p, false, c.error_handler());
    ASSERT_TRUE(c.wait());
    EXPECT_TRUE(c.error() == boost::system::errc::file_exists) << c.error().message();
  }
  {
    iocp_file file(io.io);
    completion c;
    file.create(p, true, c.error_handler());
    ASSERT_TRUE(c.wait());
    EXPECT_FALSE(c.error());
  }
  EXPECT_EQ(boost::filesystem::file_size(p), 0u);
}

TEST(file_service, reads_whole_counts_and_reports_end_of_file) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string content = test::pattern(40000);
  const auto p = dir.write_file(L"a.bin", content);
  iocp_file file(io.io);
  ASSERT_FALSE(open_file(file, p, true));

  struct case_t {
    std::uint32_t count;
    std::uint64_t offset;
    bool eof;
    std::uint64_t expected;
  };
  const case_t cases[] = {
      {40000, 0, false, 40000},   // one completion
      {0, 0, false, 0},           // nothing asked
      {100, 39950, true, 50},     // straddles the end
      {100, 40000, true, 0},      // at the end
      {100, 90000, true, 0},      // beyond it
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.count + 1);
    completion done;
    file.async_read_at(buffer.data(), c.count, c.offset, done.handler());
    ASSERT_TRUE(done.wait());
    io.drain();
    EXPECT_EQ(done.calls(), 1);
    EXPECT_EQ(done.error() == boost::asio::error::eof, c.eof) << c.offset << ": " << done.error().message();
    if (!c.eof) {
      EXPECT_FALSE(done.error()) << done.error().message();
    }
    EXPECT_EQ(done.count(), c.expected);
    if (c.offset < content.size()) {
      EXPECT_EQ(std::string(buffer.data(), done.count()), content.substr(c.offset, done.count()));
    }
  }
}

TEST(file_service, writes_and_truncates_at_offsets) {
  test::temp_folder dir;
  test::io_thread io;
  const auto p = dir / L"w.bin";
  iocp_file file(io.io);
  completion created;
  file.create(p, false, created.error_handler());
  ASSERT_TRUE(created.wait());
  ASSERT_FALSE(created.error());

  const std::string data = test::pattern(20000);
  completion written;
  file.async_write_at(data.data(), 20000, 100, written.handler());
  ASSERT_TRUE(written.wait());
  EXPECT_FALSE(written.error());
  EXPECT_EQ(written.count(), 20000u);

  completion truncated;
  file.truncate(150, truncated.error_handler());
  ASSERT_TRUE(truncated.wait());
  EXPECT_FALSE(truncated.error());
  file.close();
  EXPECT_EQ(test::temp_folder::read_file(p), std::string(100, '\0') + data.substr(0, 50));
}

TEST(file_service, closed_file_fails_operations) {
  test::io_thread io;
  iocp_file file(io.io);
  char buffer[10];
  completion read;
  file.async_read_at(buffer, 10, 0, read.handler());
  ASSERT_TRUE(read.wait());
  EXPECT_EQ(read.error(), boost::asio::error::bad_descriptor);
  completion truncated;
  file.truncate(0, truncated.error_handler());
  ASSERT_TRUE(truncated.wait());
  EXPECT_EQ(truncated.error().value(), ERROR_INVALID_HANDLE);
  EXPECT_NO_THROW(file.close());
}

TEST(file_service, open_errors_and_destruction_during_a_read) {
  test::temp_folder dir;
  test::io_thread io;
  {
    iocp_file file(io.io);
    EXPECT_TRUE(open_file(file, dir / L"missing.bin", true) == boost::system::errc::no_such_file_or_directory);
  }
  const auto p = dir.write_file(L"big.bin", test::pattern(1 << 20));
  std::vector<char> buffer(1 << 20);
  completion done;
  {
    iocp_file file(io.io);
    ASSERT_FALSE(open_file(file, p, true));
    file.async_read_at(buffer.data(), 1 << 20, 0, done.handler());
  }
  ASSERT_TRUE(done.wait());
  io.drain();
  EXPECT_EQ(done.calls(), 1);
  if (!done.error()) {
    EXPECT_EQ(done.count(), 1u << 20);  // it may have finished before the close
  }
}

TEST(file_service, deleted_file_lets_go_of_its_handle) {
  test::temp_folder dir;
  test::io_thread io;
  const auto p = dir.write_file(L"doomed.bin", test::pattern(100));
  auto file = std::make_unique<iocp_file>(io.io);
  ASSERT_FALSE(open_file(*file, p, true));
  boost::system::error_code removed;
  boost::filesystem::remove(p, removed);
  ASSERT_FALSE(removed) << removed.message();
  char buffer[100];
  completion read;
  file->async_read_at(buffer, 100, 0, read.handler());
  ASSERT_TRUE(read.wait());
  // Windows keeps the name until the handle goes and reports the pending
  // deletion; Wine may keep serving the open handle. Either way the name
  // is gone once our handle is.
  if (read.error()) {
    EXPECT_EQ(read.error(), boost::asio::error::bad_descriptor);
  } else {
    EXPECT_EQ(read.count(), 100u);
  }
  file.reset();
  EXPECT_FALSE(boost::filesystem::exists(p));
}

// A read whose first piece comes short (it reaches the end of the file) goes
// on with another piece from the completion thread, while the caller closes
// the file at once. Its completion must come whichever goes first: the
// service waits for every one before its thread can end.
TEST(file_service, a_read_closed_right_after_its_start_completes) {
  test::temp_folder dir;
  auto io = std::make_unique<test::io_thread>();
  const std::string content = test::pattern(20000);
  const auto p = dir.write_file(L"a.bin", content);
  struct case_t {
    std::uint64_t offset;
    int rounds;
  };
  // The race is narrow: one round in a few hundred lost its completion.
  const case_t cases[] = {{0, 100}, {16384, 1500}};
  std::vector<char> buffer(16384);
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      completion done;
      {
        iocp_file file(io->io);
        ASSERT_FALSE(open_file(file, p, true));
        file.async_read_at(buffer.data(), 16384, c.offset, done.handler());
      }
      if (!done.wait()) {
        // The service waits for the lost completion in its end too: it is stopped and left.
        io->io.stop();
        static_cast<void>(io.release());
        FAIL() << "no completion at " << c.offset << ", round " << round;
      }
      if (!done.error()) {
        EXPECT_EQ(done.count(), std::min<std::uint64_t>(16384, content.size() - c.offset));
      } else {
        // Closed before the piece went out, or cancelled by the close.
        EXPECT_TRUE(done.error() == boost::asio::error::eof || done.error() == boost::asio::error::bad_descriptor ||
                    done.error() == boost::asio::error::operation_aborted)
            << done.error().message();
      }
    }
  }
  io->drain();
}

}  // namespace
}  // namespace sarvel::core::detail
