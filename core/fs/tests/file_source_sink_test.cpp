/*
 * Tests the blocking stream devices file_source and file_sink, which do file I/O through an
 * io_context that runs on another thread. Contents are written and read back at various offsets
 * and piece sizes, and compared with a string built in memory. Two tests also bound the number of
 * handlers the service ran, and one counts CreateFileW calls, so a change that keeps the bytes
 * right but adds queued work or opens can still fail. The service has to outlive the devices that
 * use it, hence the nested blocks. The last test chains both devices with gzip filters.
 */
#include "core/fs/file_sink.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/bench_calls.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <windows.h>

namespace sarvel::core::detail {
namespace {

namespace io = boost::iostreams;

// Reads until the source answers -1. A read of 0 bytes is reported as a failure and also ends the
// loop, which would otherwise spin forever on a source that stops making progress.
std::string drain_source(file_source& source, std::streamsize piece) {
  std::string out;
  std::vector<char> buffer(static_cast<std::size_t>(piece));
  for (;;) {
    const std::streamsize got = source.read(buffer.data(), piece);
    if (got < 0) break;
    EXPECT_GT(got, 0);
    out.append(buffer.data(), static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return out;
}

// An I/O service whose thread counts the handlers it ran: each queued read or
// write of a file costs at least one.
class counting_io_thread {
public:
  // run_one returns 0 once the service has no work left, which ends the thread. The work guard is
  // declared before the thread and so exists when the loop starts; without it the thread could end
  // before the first read is queued.
  counting_io_thread() : work_(io.get_executor()), thread_([this] {
                                                    while (io.run_one() > 0) ++handlers_;
                                                  }) {}
  ~counting_io_thread() {
    // The guard goes first: while it holds work, run_one keeps blocking and the join would not
    // return. Handlers already queued still run before the thread ends.
    work_.reset();
    thread_.join();
  }
  int handlers() const { return handlers_.load(); }

  boost::asio::io_context io;

private:
  // Atomic because the service's thread raises it while the test thread reads it.
  std::atomic<int> handlers_{0};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST(file_source, streams_from_an_offset_to_the_end) {
  test::temp_folder dir;
  test::io_thread io;
  struct case_t {
    std::size_t size;
    std::uint64_t offset;
    std::streamsize piece;
  };
  const case_t cases[] = {
      {0, 0, 16384}, {16384, 0, 16384}, {40000, 0, 16384}, {40000, 0, 1000}, {40000, 12345, 7000}, {100, 100, 10},
      {100, 5000, 10},
  };
  for (const auto& c : cases) {
    const std::string content = test::pattern(c.size, static_cast<unsigned>(c.size));
    const auto p = dir.write_file(L"s.bin", content);
    file_source source(p, c.offset, io.io);
    // substr throws when the offset lies beyond the end, as in the row with 100 bytes and offset
    // 5000, where the source must simply deliver nothing.
    const std::string expected = c.offset < c.size ? content.substr(c.offset) : std::string();
    EXPECT_EQ(drain_source(source, c.piece), expected) << c.size << " at " << c.offset;
    char byte;
    // The end is repeatable: another read gives -1 again, but a request for 0 bytes gives 0 even
    // there.
    EXPECT_EQ(source.read(&byte, 1), -1);
    EXPECT_EQ(source.read(&byte, 0), 0);
  }
}

// A large file is read in large pieces: 16 KiB a read made 256 queued reads of
// 4 MiB. Around the sizes where the pieces change, every byte comes in order.
TEST(file_source, a_large_file_takes_few_queued_reads) {
  test::temp_folder dir;
  struct case_t {
    std::size_t size;
    std::uint64_t offset;
    std::streamsize piece;
    // An upper bound, not an exact count. 4 MiB in pieces of 262144 bytes is 16 pieces, so 60
    // leaves ample room yet stays far below 256.
    int most_handlers;
  };
  const case_t cases[] = {
      {2 * 16384, 0, 16384, 10},
      {2 * 16384 + 1, 0, 16384, 10},
      {2 * 16384 + 262144, 0, 16384, 16},
      {2 * 16384 + 262144 + 1, 0, 5000, 16},
      {4u << 20, 0, 16384, 60},
      {(4u << 20) + 777, 100000, 65536, 60},
  };
  for (const auto& c : cases) {
    const std::string content = test::pattern(c.size, static_cast<unsigned>(c.size));
    const auto p = dir.write_file(L"s.bin", content);
    std::string got;
    int handlers = 0;
    {
      counting_io_thread io;
      {
        // The source is destroyed in the inner block while its service still runs, and the
        // handlers are read before the service goes too.
        file_source source(p, c.offset, io.io);
        got = drain_source(source, c.piece);
      }
      handlers = io.handlers();
    }
    // Compared inside EXPECT_TRUE, so a mismatch prints the size and offset instead of megabytes
    // of content.
    EXPECT_TRUE(got == content.substr(static_cast<std::size_t>(c.offset))) << c.size << " at " << c.offset;
    EXPECT_LE(handlers, c.most_handlers) << c.size << " at " << c.offset;
  }
}

TEST(file_source, small_reads_return_exactly_what_was_asked) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string content = test::pattern(20000);
  file_source source(dir.write_file(L"s.bin", content), 0, io.io);
  char buffer[100];
  ASSERT_EQ(source.read(buffer, 100), 100);
  EXPECT_EQ(std::string(buffer, 100), content.substr(0, 100));
  // The second read goes on at byte 100: the position advances by what the caller took, not by
  // what was read from the file.
  ASSERT_EQ(source.read(buffer, 100), 100);
  EXPECT_EQ(std::string(buffer, 100), content.substr(100, 100));
}

TEST(file_source, missing_file_throws_the_open_error_every_time) {
  test::temp_folder dir;
  test::io_thread io;
  file_source source(dir / L"missing.bin", 0, io.io);
  char buffer[10];
  // The second round shows that a failed open is not remembered as the end of the data: the read
  // must throw again, not return -1. The error is thrown as a plain error_code.
  for (int i = 0; i < 2; ++i) {
    try {
      source.read(buffer, 10);
      ADD_FAILURE() << "no error";
    } catch (const boost::system::error_code& error) {
      EXPECT_TRUE(error == boost::system::errc::no_such_file_or_directory) << error.message();
    }
  }
}

TEST(file_sink, writes_bodies_from_an_offset) {
  test::temp_folder dir;
  test::io_thread io;
  struct case_t {
    std::size_t body;
    std::uint64_t offset;
    bool existing;
  };
  // Bodies below one buffer are written at once on the closing thread: in
  // place into an existing file, past its end, and into a new one.
  const case_t cases[] = {{0, 0, false},      {0, 0, true},       {100, 0, false},   {100, 500, true},
                          {100, 3000, true},  {16383, 0, true},   {16384, 0, false}, {40000, 1000, true},
                          {40000, 0, false}};
  const std::string old = test::pattern(2000, 9);
  for (const auto& c : cases) {
    const auto p = dir / L"t.bin";
    // The path is shared by the rows, so the file of the row before has to go, or a case meant to
    // create a file would find one. Removing a missing file is no error.
    boost::filesystem::remove(p);
    if (c.existing) dir.write_file(L"t.bin", old);
    const std::string body = test::pattern(c.body, 4);
    {
      file_sink sink(p, c.offset, io.io, {});
      EXPECT_EQ(sink.write(body.data(), static_cast<std::streamsize>(body.size())),
                static_cast<std::streamsize>(body.size()));
      // Closed by hand because close is where a failed write is thrown.
      sink.close();
    }
    std::string expected = c.existing ? old : std::string();
    // Builds the expected file: 100 bytes at 3000 over an old file of 2000 give 3100 bytes with
    // zeros from 2000 to 2999, while 100 bytes at 500 leave the size at 2000.
    if (expected.size() < c.offset + body.size()) expected.resize(c.offset + body.size());
    expected.replace(c.offset, body.size(), body);
    // Matters for the empty body without an existing file: closing the sink must create the file
    // even though nothing was written.
    EXPECT_TRUE(boost::filesystem::exists(p));
    EXPECT_EQ(test::temp_folder::read_file(p), expected) << c.body << " at " << c.offset;
  }
}

// A large body is written in large pieces (16 KiB a write made 256 queued
// writes of 4 MiB), whatever the pieces it is handed in; a small one still in
// one write on the closing thread.
TEST(file_sink, a_large_body_takes_few_queued_writes) {
  test::temp_folder dir;
  struct case_t {
    std::size_t body;
    std::uint64_t offset;
    std::size_t piece;
    int most_handlers;
  };
  const case_t cases[] = {
      {16383, 0, 16384, 0},
      {16385, 0, 16384, 6},
      {16384 + 262144, 0, 16384, 8},
      {16384 + 262144 + 1, 300, 1000, 10},
      {4u << 20, 0, 16384, 40},
      {(4u << 20) + 3, 5, 100000, 40},
  };
  for (const auto& c : cases) {
    const auto p = dir / L"t.bin";
    boost::filesystem::remove(p);
    const std::string body = test::pattern(c.body, 7);
    int handlers = 0;
    {
      counting_io_thread io;
      {
        file_sink sink(p, c.offset, io.io, {});
        for (std::size_t at = 0; at < body.size(); at += c.piece) {
          // The last piece is whatever is left: 16385 bytes go in as 16384 and 1.
          const std::size_t n = std::min(c.piece, body.size() - at);
          ASSERT_EQ(sink.write(body.data() + at, static_cast<std::streamsize>(n)), static_cast<std::streamsize>(n));
        }
        sink.close();
      }
      handlers = io.handlers();
    }
    std::string expected(static_cast<std::size_t>(c.offset), '\0');
    expected += body;
    EXPECT_TRUE(test::temp_folder::read_file(p) == expected) << c.body << " at " << c.offset;
    EXPECT_LE(handlers, c.most_handlers) << c.body << " at " << c.offset;
  }
}

// A small body reaches a new or an existing file with one open (a failed try
// and a second open cost a call into Wine's server each), and an existing file
// that another program holds open for writing takes it too.
TEST(file_sink, a_small_body_opens_its_file_once) {
  test::temp_folder dir;
  test::io_thread io;
  // The variable is set before install is called with its name.
  _putenv("SARVEL_TEST_FILE_SINK_CALLS=1");
  ASSERT_TRUE(test::bench_calls::install("SARVEL_TEST_FILE_SINK_CALLS"));
  struct case_t {
    bool existing;
    bool held_open;
    std::uint64_t offset;
  };
  const case_t cases[] = {{false, false, 0}, {true, false, 0}, {true, false, 3000}, {true, true, 100}};
  const std::string old = test::pattern(2000, 3);
  for (const auto& c : cases) {
    const auto p = dir / L"t.bin";
    boost::filesystem::remove(p);
    if (c.existing) dir.write_file(L"t.bin", old);
    HANDLE other = INVALID_HANDLE_VALUE;
    // Stands in for the other program. Its handle has write access, so the sink's own open must
    // share writing, or Windows refuses it with a sharing violation.
    if (c.held_open)
      other = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string body = test::pattern(100, 5);
    std::uint64_t opens = 0;
    {
      file_sink sink(p, c.offset, io.io, {});
      // Counting starts after the other handle was opened, so that call is left out and the total
      // covers the write and the close.
      test::bench_calls::start();
      EXPECT_EQ(sink.write(body.data(), 100), 100);
      EXPECT_NO_THROW(sink.close());
      opens = test::bench_calls::count("CreateFileW");
      test::bench_calls::stop();
    }
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    std::string expected = c.existing ? old : std::string();
    if (expected.size() < c.offset + body.size()) expected.resize(c.offset + body.size());
    expected.replace(c.offset, body.size(), body);
    EXPECT_EQ(opens, 1u) << c.existing << " " << c.held_open;
    EXPECT_EQ(test::temp_folder::read_file(p), expected) << c.existing << " " << c.held_open;
  }
}

TEST(file_sink, failed_write_is_thrown_by_close) {
  test::temp_folder dir;
  test::io_thread io;
  file_sink sink(dir / L"no such folder" / L"t.bin", 0, io.io, {});
  const std::string body = test::pattern(100);
  // The 100 bytes are fewer than one buffer, so this call just keeps them; the missing folder
  // comes to light in close, which must throw and not swallow the error.
  sink.write(body.data(), 100);
  EXPECT_THROW(sink.close(), boost::system::error_code);
}

TEST(file_source_sink, gzip_round_trip_through_both_devices) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string content = test::pattern(100000) + std::string(100000, 'x');
  const auto plain = dir.write_file(L"log.txt", content);
  const auto packed = dir / L"log.txt.gz";
  {
    io::filtering_istream in;
    // Filters go in before the device, since pushing the device completes the chain. Reading from
    // this stream therefore yields compressed bytes, which the plain output stream stores
    // unchanged.
    in.push(io::gzip_compressor());
    in.push(file_source(plain, 0, io.io));
    io::filtering_ostream out;
    out.push(file_sink(packed, 0, io.io, {}));
    io::copy(in, out);
  }
  io::filtering_istream unpacked;
  unpacked.push(io::gzip_decompressor());
  unpacked.push(file_source(packed, 0, io.io));
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string back((std::istreambuf_iterator<char>(unpacked)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, content);
}

}  // namespace
}  // namespace sarvel::core::detail
