// The PUT body source gives exactly the declared bytes or fails with 42.
#include "core/digest/delta_upload.hpp"
#include "core/digest/digest_match.hpp"
#include "core/fs/file_source.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/upload/upload_body_source.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <string>

namespace d = sarvel::core::detail;
namespace io = boost::iostreams;

namespace {

// Reads the chain the way the body write does; the error it ended with, if any.
boost::system::error_code upload_body_drain(io::filtering_istream& in, std::string& out) {
  // The chain reports failure by throwing a bare error_code, not an exception class, so the catch
  // below names that type. Bytes read before the throw stay in `out`.
  char buffer[16384];
  try {
    for (;;) {
      const std::streamsize n = io::read(in, buffer, sizeof buffer);
      // A negative count is the end of the stream and the only way to a successful result.
      if (n < 0) return {};
      out.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const boost::system::error_code& error) {
    return error;
  }
}

std::string upload_body_bytes(std::size_t n) {
  std::string s(n, '\0');
  // 13 is odd, so i * 13 repeats every 256 bytes; i / 777 shifts that pattern. Byte 0 is 0 while
  // byte 16384 is 21, so a body with blocks swapped or read from a wrong offset would not compare
  // equal.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + i / 777);
  return s;
}

}  // namespace

TEST(upload_body, file_body_of_exactly_the_declared_length) {
  sarvel::test::temp_folder folder;
  d::thread_pool pool;
  pool.add_thread();
  pool.add_thread();
  // 49152 bytes, three full drain buffers.
  const std::string content = upload_body_bytes(3 * 16384);
  const auto file = folder.write_file(L"body.bin", content);
  const struct {
    const char* what;
    std::uint64_t offset;
    std::uint64_t declared;
    bool fails;
  } cases[] = {
      {"whole file", 0, content.size(), false},
      {"resumed inside a block", 1000, content.size() - 1000, false},
      {"file shorter by a block than declared", 0, content.size() + 16384, true},
      {"file shorter by a byte", 0, content.size() + 1, true},
      {"file longer than declared", 0, content.size() - 1, true},
      {"empty body of an empty rest", content.size(), 0, false},
  };
  for (const auto& c : cases) {
    io::filtering_istream in;
    // The guard counts what leaves the source, so `declared` is the rest after `offset`: resuming
    // at 1000 declares 48152. Both 49153 and 49151 must fail for the whole file.
    in.push(d::guard_upload_length(d::file_source(file, c.offset, pool.get_io_service()), c.declared));
    std::string sent;
    const boost::system::error_code error = upload_body_drain(in, sent);
    if (c.fails) {
      EXPECT_EQ(error, d::upload_content_changed_error()) << c.what;
      EXPECT_EQ(error.value(), 42) << c.what;
    } else {
      EXPECT_FALSE(error) << c.what << ": " << error.message();
      // For the empty rest, the offset equals the size, where substr gives an empty string and
      // does not throw.
      EXPECT_EQ(sent, content.substr(c.offset, c.declared)) << c.what;
    }
  }
}

TEST(upload_body, delta_body_over_a_short_file_fails) {
  sarvel::test::temp_folder folder;
  d::thread_pool pool;
  pool.add_thread();
  pool.add_thread();
  // The diff expects 20480 bytes of literal data; the file was cut to 10240.
  auto diff = boost::make_shared<d::digest_diff>();
  // The runs add up to 30720 bytes, the size of whole.bin. The cut file ends at 20480, halfway
  // through the literal run.
  diff->runs = {{10240, 0}, {20480, d::digest_diff::literal}};
  // Taken from the diff alone, so both files are held to the same length.
  const std::uint64_t declared = d::patch_size(*diff);
  const auto whole = folder.write_file(L"whole.bin", upload_body_bytes(30720));
  const auto cut = folder.write_file(L"cut.bin", upload_body_bytes(20480));
  for (const bool short_file : {false, true}) {
    io::filtering_istream in;
    in.push(d::guard_upload_length(d::patch_source(short_file ? cut : whole, diff, 0, pool.get_io_service()), declared));
    std::string sent;
    const boost::system::error_code error = upload_body_drain(in, sent);
    if (short_file) {
      EXPECT_EQ(error.value(), 42);
    } else {
      EXPECT_FALSE(error) << error.message();
      // Only the length is compared, as the stream is a patch and not the file's own bytes.
      EXPECT_EQ(sent.size(), declared);
    }
  }
}
