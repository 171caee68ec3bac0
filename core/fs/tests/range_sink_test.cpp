#include "core/fs/range_sink.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <sstream>
#include <vector>

namespace sarvel::core::detail {
namespace {

std::string part(const std::string& range_line, const std::string& data) {
  return "--b0undary\r\nContent-Type: application/octet-stream\r\n" + range_line + "\r\n\r\n" + data + "\r\n";
}

struct outcome {
  std::string file;
  std::string log;
  std::streamsize taken;
};

outcome run(const std::string& body, const std::string& old, std::uint64_t expected_size = range_sink::unknown_size,
            std::size_t piece = 7) {
  test::temp_folder dir;
  test::io_thread io;
  const auto p = old.empty() ? dir / L"t.bin" : dir.write_file(L"t.bin", old);
  std::ostringstream log;
  std::streamsize taken = 0;
  {
    range_sink sink(p, io.io, log, expected_size);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::streamsize n = static_cast<std::streamsize>(std::min(piece, body.size() - at));
      const std::streamsize got = sink.write(body.data() + at, n);
      taken += got;
      if (got < n) break;
    }
    sink.close();
  }
  return {test::temp_folder::read_file(p), log.str(), taken};
}

TEST(range_sink, writes_each_part_at_its_range) {
  const std::string old(1000, '.');
  const std::string a = test::pattern(100, 1), b = test::pattern(100, 2);
  const std::string body =
      part("Content-Range: bytes 0-99/1000", a) + part("Content-Range: bytes 200-299/1000", b) + "--b0undary--\r\n";
  const outcome r = run(body, old);
  std::string expected = old;
  expected.replace(0, 100, a);
  expected.replace(200, 100, b);
  EXPECT_EQ(r.file, expected);
  EXPECT_EQ(r.log, "RANGE 0 - 99\nRANGE 200 - 299\n");
  EXPECT_EQ(r.taken, static_cast<std::streamsize>(body.size()));
}

TEST(range_sink, header_forms) {
  const std::string old(20, '.');
  struct case_t {
    std::string line;
    std::string data;
    std::string expected;
  };
  const case_t cases[] = {
      {"CONTENT-RANGE: BYTES 5-9/*", "abcde", ".....abcde.........."},
      {"Content-Range: bytes 7-7/20", "z", ".......z............"},
      {"Content-Range: bytes 0-4", "abcde", old},      // no total
      {"Content-Range: bytes=0-4/20", "abcde", old},   // not the form
      {"Content-Range: bytes abc-4/20", "abcde", old}, // not a number
  };
  for (const auto& c : cases) EXPECT_EQ(run(part(c.line, c.data), old).file, c.expected) << c.line;
}

TEST(range_sink, large_parts_empty_bodies_and_truncated_bodies) {
  const std::string data = test::pattern(40000);
  const outcome big = run(part("Content-Range: bytes 10-40009/40010", data), "", range_sink::unknown_size, 5000);
  EXPECT_EQ(big.file, std::string(10, '\0') + data);

  EXPECT_EQ(run("", "").file, "");           // created empty
  EXPECT_EQ(run("", "keep").file, "keep");   // left as it was

  const std::string cut = part("Content-Range: bytes 0-99/100", data.substr(0, 100)).substr(0, 120);
  const outcome partial = run(cut, std::string(100, '.'));
  EXPECT_EQ(partial.file.substr(0, 10), data.substr(0, 10));
}

TEST(range_sink, a_failed_write_stops_the_stream_and_close_does_not_throw) {
  test::temp_folder dir;
  test::io_thread io;
  // The target's folder does not exist: the first buffer's write fails.
  const auto target = dir / L"missing" / L"t.bin";
  const std::string data = test::pattern(60000);
  const std::string body = part("Content-Range: bytes 0-59999/60000", data);
  const std::size_t head = body.size() - data.size() - 2;
  std::ostringstream log;
  range_sink sink(target, io.io, log);
  const std::streamsize piece = 10000;
  std::vector<std::streamsize> taken;
  for (std::size_t at = 0; at < body.size(); at += piece)
    taken.push_back(sink.write(body.data() + at, std::min<std::streamsize>(piece, body.size() - at)));
  // Two buffers fill; the call that must wait for the failed first one
  // returns what it took, and every later call takes nothing.
  const std::size_t accepted = head + 2 * 16384;
  const std::size_t full_calls = accepted / piece;
  ASSERT_GT(taken.size(), full_calls + 1);
  for (std::size_t i = 0; i < full_calls; ++i) EXPECT_EQ(taken[i], piece) << i;
  EXPECT_EQ(taken[full_calls], static_cast<std::streamsize>(accepted % piece));
  for (std::size_t i = full_calls + 1; i < taken.size(); ++i) EXPECT_EQ(taken[i], 0) << i;
  EXPECT_NO_THROW(sink.close());
  EXPECT_FALSE(boost::filesystem::exists(target));
}

TEST(range_sink, a_body_cut_inside_a_part_writes_what_arrived) {
  const std::string old = test::pattern(100, 7);
  struct case_t {
    std::uint64_t first, last;
    std::size_t arrived;  // data bytes of the part before the cut
  };
  const case_t cases[] = {{0, 99, 37}, {20, 79, 25}, {20, 79, 0}};
  for (const auto& c : cases) {
    const std::string data = test::pattern(c.last - c.first + 1, 9);
    const std::string line = "Content-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/100";
    const std::string whole = part(line, data);
    const std::string cut = whole.substr(0, whole.size() - 2 - data.size() + c.arrived);
    std::string expected = old;
    expected.replace(c.first, c.arrived, data.substr(0, c.arrived));
    const outcome r = run(cut, old);
    EXPECT_EQ(r.file, expected) << line << " cut after " << c.arrived;
    EXPECT_EQ(r.taken, static_cast<std::streamsize>(cut.size()));
  }
}

TEST(range_sink, refuses_ranges_outside_the_file) {
  const std::string old(100, '.');
  struct case_t {
    std::string line;
    std::uint64_t expected_size;
  };
  const case_t cases[] = {
      {"Content-Range: bytes 90-109/110", 100},  // past the end of the new file
      {"Content-Range: bytes 50-10/100", 100},   // reversed
      {"Content-Range: bytes 50-10/100", range_sink::unknown_size},
  };
  for (const auto& c : cases) {
    const std::string body = part(c.line, std::string(20, 'x'));
    const outcome r = run(body, old, c.expected_size);
    EXPECT_EQ(r.file, old) << c.line;
    EXPECT_LT(r.taken, static_cast<std::streamsize>(body.size()));
    EXPECT_EQ(r.log, "");
  }
}

}  // namespace
}  // namespace sarvel::core::detail
