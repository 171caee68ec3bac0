/*
 * Reads the upload body from a patch_source, which turns the runs of a diff into records and takes
 * literal bytes from the new file. Diffs are either written by hand, to fix exact bytes and buffer
 * limits, or made from two contents, to check that the body rebuilds the new one. The tests also
 * cover a start in mid-body, a file that has become shorter and, when a digest is passed along, a
 * file that has changed. File reads go through the io thread of the fixture.
 */
#include "core/digest/delta_upload.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/temp_folder.hpp"
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

namespace io = boost::iostreams;
using namespace sarvel::core::detail;

namespace {


const std::uint64_t L = digest_diff::literal;

// Runs are taken as given, without a check against any content, so a test can ask for copies from
// offsets that exist nowhere.
boost::shared_ptr<const digest_diff> patch_diff_of(std::vector<digest_diff::run> runs) {
  auto diff = boost::make_shared<digest_diff>();
  diff->runs = std::move(runs);
  return diff;
}

boost::shared_ptr<const digest_diff> patch_diff_of(const std::string& old_content, const std::string& new_content) {
  auto diff = boost::make_shared<digest_diff>();
  digest_diff_sink sink(diff, digest_ptr(), build(old_content));
  for (std::size_t i = 0; i < new_content.size(); i += 16384)
    sink.write(new_content.data() + i, std::min<std::size_t>(16384, new_content.size() - i));
  sink.close();
  return diff;
}

// Drains the source in uneven reads, as a consumer with its own buffer does.
std::string drain(patch_source& source) {
  std::string out;
  char buffer[7000];
  // The reads ask for 1, 8, 57, 400, 2801 bytes and so on, within the 7000 of the buffer and at
  // least one. A short read is normal; only a negative count ends the loop.
  for (std::streamsize ask = 1;; ask = ask * 7 % 6999 + 1) {
    const std::streamsize n = source.read(buffer, ask);
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

struct patch_fixture {
  sarvel::test::io_thread reader_thread;
  sarvel::test::temp_folder folder;

  // A nonzero start skips that many bytes of the body, headers included, not bytes of the file.
  std::string body(const boost::filesystem::path& file, const boost::shared_ptr<const digest_diff>& diff,
                   std::uint64_t start = 0) {
    patch_source source(file, diff, start, reader_thread.io);
    return drain(source);
  }
};

std::string spaced_hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would index before the digit table.
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TEST(patch_source, record_bytes) {
  patch_fixture f;
  // A literal run holds no file position; it follows from the lengths of the runs before it. After
  // a copy of 4096 the literal is read at 4096, so the x bytes must not appear and "abc" must.
  const auto file = f.folder.write_file(L"new.bin", std::string(4096, 'x') + "abc");
  const struct {
    const char* what;
    std::vector<digest_diff::run> runs;
    const char* expected;
  } cases[] = {
      {"empty diff", {}, ""},
      {"copy of 4096 from 8192", {{4096, 8192}}, "00 80 20 80 40"},
      {"copy then literal abc", {{4096, 8192}, {3, L}}, "00 80 20 80 40 01 03 61 62 63"},
      {"copy from 0", {{1, 0}}, "00 01 00"},
  };
  for (const auto& c : cases) {
    const auto diff = patch_diff_of(c.runs);
    const std::string body = f.body(file, diff);
    EXPECT_EQ(spaced_hex(body), c.expected) << c.what;
    EXPECT_EQ(patch_size(*diff), body.size()) << c.what;
  }
}

TEST(patch_source, any_start_offset_continues_the_same_body) {
  patch_fixture f;
  // A literal longer than a buffer, copies around it, and a buffer whose
  // free space ends exactly at a literal header.
  const std::string content = pattern(60000, 4);
  const auto file = f.folder.write_file(L"new.bin", content);
  // The last copy is empty: it still has its record.
  const std::vector<digest_diff::run> mixed = {{100, 5000}, {20000, L}, {300, 0}, {5, L}, {39495, 70000}, {0, 9}};
  std::vector<digest_diff::run> tight;
  // 5459 * 3 is 16,377, and the next header brings it to 16,382. These copies also move the file
  // position, so the first literal starts at byte 5460.
  for (int i = 0; i < 5459; ++i) tight.push_back({1, 1});  // 3-byte headers
  tight.push_back({1, 0x10000});                           // a 5-byte header: 16,382 bytes so far
  tight.push_back({5, L});                                 // its 2-byte header would end the buffer
  tight.push_back({2, L});
  const struct {
    const char* what;
    std::vector<digest_diff::run> runs;
    std::uint64_t step;
  } cases[] = {{"mixed", mixed, 997}, {"tight buffer", tight, 1231}};
  for (const auto& c : cases) {
    const auto diff = patch_diff_of(c.runs);
    const std::string expected = body_of(*diff, content);
    ASSERT_EQ(patch_size(*diff), expected.size()) << c.what;
    EXPECT_EQ(f.body(file, diff), expected) << c.what;
    // The small starts fall inside the first headers: in the mixed case the first copy record
    // takes four bytes, so 1 to 3 cut it, 4 is a boundary, and 5 and 6 cut the literal header. At
    // or past the end the body is empty.
    std::vector<std::uint64_t> starts = {1, 2, 3, 4, 5, 6, expected.size() - 1, expected.size(), expected.size() + 9};
    for (std::uint64_t s = 7; s < expected.size(); s += c.step) starts.push_back(s);
    for (const auto s : starts) {
      const std::string got = f.body(file, diff, s);
      ASSERT_EQ(got.size(), expected.size() - std::min<std::uint64_t>(s, expected.size())) << c.what << " start " << s;
      EXPECT_TRUE(got == expected.substr(std::min<std::uint64_t>(s, expected.size()))) << c.what << " start " << s;
    }
  }
}

TEST(patch_source, copies_only_never_read_the_file) {
  patch_fixture f;
  const auto diff = patch_diff_of({{4096, 8192}, {10, 0}});
  // The file does not exist: any read would fail and throw.
  EXPECT_EQ(spaced_hex(f.body(f.folder / L"missing.bin", diff)), "00 80 20 80 40 00 0a 00");
}

TEST(patch_source, read_counts_and_end) {
  patch_fixture f;
  const auto file = f.folder.write_file(L"new.bin", "abc");
  patch_source source(file, patch_diff_of({{3, L}}), 0, f.reader_thread.io);
  char buffer[16];
  // Asking for nothing gives 0, even after the end, so 0 must not be taken for the end of the
  // body.
  EXPECT_EQ(source.read(buffer, 0), 0);
  EXPECT_EQ(source.read(buffer, sizeof buffer), 5);
  // The literal is split because a hex escape takes every hex digit after it and would swallow
  // "abc".
  EXPECT_EQ(std::string(buffer, 5), "\x01\x03" "abc");
  EXPECT_EQ(source.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(source.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(source.read(buffer, 0), 0);
}

TEST(patch_source, a_file_cut_after_the_diff_ends_the_body_early) {
  patch_fixture f;
  const std::string content = pattern(40000, 6);
  const auto file = f.folder.write_file(L"new.bin", content.substr(0, 25000));
  // The literal covers file bytes 1000 to 40000 and the file stops at 25000, which leaves 24000.
  // The last copy record must not follow, as its place in the body would be wrong. Without a
  // digest the cut raises no error.
  const auto diff = patch_diff_of({{1000, 0}, {39000, L}, {500, 0}});
  const std::string full = body_of(*diff, content);
  std::string got;
  EXPECT_NO_THROW(got = f.body(file, diff));
  // The copy header, the literal header and the 24,000 data bytes that exist.
  EXPECT_EQ(got, full.substr(0, 4 + 4 + 24000));
}

TEST(patch_source, delta_round_trip_of_edited_files) {
  patch_fixture f;
  const std::string old_content = pattern(1 << 20, 11);
  const std::size_t block = digest_block_size(old_content.size());
  const std::string moved = old_content.substr(300000, 50000);
  const struct {
    const char* what;
    std::string new_content;
  } cases[] = {
      {"unchanged", old_content},
      {"bytes inserted", old_content.substr(0, 400000) + "inserted text" + old_content.substr(400000)},
      {"bytes deleted", old_content.substr(0, 500000) + old_content.substr(500777)},
      {"a block changed", old_content.substr(0, 2 * block) + pattern(block, 12) + old_content.substr(3 * block)},
      {"a block moved",
       old_content.substr(0, 300000) + old_content.substr(350000, 400000) + moved + old_content.substr(750000)},
  };
  for (const auto& c : cases) {
    const auto file = f.folder.write_file(L"edited.bin", c.new_content);
    const auto diff = patch_diff_of(old_content, c.new_content);
    // Through a stream, as the upload reads its body.
    std::string body;
    {
      // Stream and source end with this scope, before the next case writes the same file name
      // again.
      io::filtering_istream in;
      in.push(patch_source(file, diff, 0, f.reader_thread.io));
      io::copy(in, io::back_inserter(body));
    }
    EXPECT_EQ(body.size(), patch_size(*diff)) << c.what;
    EXPECT_TRUE(apply_body(old_content, body) == c.new_content) << c.what;
    // A small edit costs a few blocks of literal bytes at most.
    EXPECT_LT(body.size(), 4 * block + 200) << c.what;
  }
}

TEST(patch_source, verified_reads_refuse_a_file_changed_after_its_digest) {
  patch_fixture f;
  const std::string old_content = pattern(200000, 21);
  // With blocks of 2000 the replaced range is exactly frames 25 to 39, so it is sent as literal
  // bytes and has to be read from the file.
  std::string new_content = old_content.substr(0, 50000) + pattern(30000, 22) + old_content.substr(80000);
  const auto diff = patch_diff_of(old_content, new_content);
  const auto new_digest = build(new_content);
  const auto file = f.folder.write_file(L"edited.bin", new_content);
  {
    patch_source source(file, diff, new_digest, 0, f.reader_thread.io);
    const std::string body = drain(source);
    EXPECT_TRUE(apply_body(old_content, body) == new_content);
  }
  // One byte of the literal range changes on disk after the digest was made.
  new_content[60000] ^= 0x55;
  f.folder.write_file(L"edited.bin", new_content);
  patch_source source(file, diff, new_digest, 0, f.reader_thread.io);
  try {
    drain(source);
    ADD_FAILURE() << "a changed block was delivered";
  } catch (const boost::system::error_code& error) {
    EXPECT_EQ(error, boost::system::error_code(42, boost::system::generic_category()));
  }
}

