/*
 * Streams content against the digest of a reference and checks the two results: a diff describes
 * the stream as copies from the reference and literals, a patch describes the reference as pieces
 * of the stream and of the remote copy. The delta tests turn a diff into a body and apply it to
 * the old content, which must give the new content back. The rest covers the search filter, whose
 * partial match is carried from one write to the next, and base64.
 */
#include "core/digest/delta_upload.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "core/digest/digest_match.hpp"
#include "core/digest/varint.hpp"
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/device/null.hpp>
#include <algorithm>
#include <gtest/gtest.h>

namespace io = boost::iostreams;
using namespace sarvel::core::detail;

namespace {


// Streams the bytes in uneven pieces, as file reads deliver them.
template <class Sink>
void stream(Sink& sink, const std::string& bytes) {
  // Piece lengths run 1, 4, 13, 40, 121 and so on, between 1 and 5000. The + 1 keeps a piece from
  // being empty, which would stop the loop from advancing.
  for (std::size_t i = 0, piece = 1; i < bytes.size(); i += piece, piece = piece * 3 % 5000 + 1)
    sink.write(bytes.data() + i, std::min(piece, bytes.size() - i));
  sink.close();
}

// Only the digest of the reference reaches the sink, not its bytes. If built is given, the sink
// fills it with the digest of the streamed bytes in the same pass.
digest_diff diff_of(const std::string& reference, const std::string& stream_bytes, digest_ptr built = {}) {
  auto diff = boost::make_shared<digest_diff>();
  digest_diff_sink sink(diff, built, build(reference));
  stream(sink, stream_bytes);
  return *diff;
}

digest_patch patch_of(const std::string& reference, const std::string& stream_bytes) {
  auto patch = boost::make_shared<digest_patch>();
  digest_patch_sink sink(patch, digest_ptr(), build(reference));
  stream(sink, stream_bytes);
  return *patch;
}

// Local offsets are positions in the streamed bytes, remote ones positions in the reference, and
// the pieces joined in order must give the reference.
std::string assemble(const digest_patch& patch, const std::string& local, const std::string& remote) {
  std::string out;
  for (const auto& piece : patch.pieces)
    out += (piece.from_remote ? remote : local).substr(piece.offset, piece.length);
  return out;
}

}  // namespace

TEST(digest_match, diff_and_patch_of_simple_edits) {
  const std::string ref = pattern(100000, 7);  // block size 2000: 50 frames
  typedef std::vector<digest_diff::run> runs;
  const std::uint64_t L = digest_diff::literal;
  // Neighbouring frames that match in sequence join into one run, so 50 frames after an inserted
  // byte are still a single copy of 100000 from 0. A literal is marked by L in place of a source
  // offset.
  const struct {
    const char* what;
    std::string streamed;
    runs expected_runs;
  } cases[] = {
      {"same content", ref, {{100000, 0}}},
      {"nothing streamed", "", {}},
      {"byte inserted at the front", "x" + ref, {{1, L}, {100000, 0}}},
      {"first frame changed", pattern(2000, 9) + ref.substr(2000), {{2000, L}, {98000, 2000}}},
  };
  for (const auto& c : cases) {
    const digest_diff diff = diff_of(ref, c.streamed);
    ASSERT_EQ(diff.runs.size(), c.expected_runs.size()) << c.what;
    for (std::size_t i = 0; i < diff.runs.size(); ++i) {
      EXPECT_EQ(diff.runs[i].length, c.expected_runs[i].length) << c.what << " run " << i;
      EXPECT_EQ(diff.runs[i].source_offset, c.expected_runs[i].source_offset) << c.what << " run " << i;
    }
    const digest_patch patch = patch_of(ref, c.streamed);
    EXPECT_EQ(assemble(patch, c.streamed, ref), ref) << c.what;
  }
  EXPECT_FALSE(patch_of(ref, ref).differs_from_local(ref.size()));
  EXPECT_FALSE(diff_of(ref, ref).is_partial_match(ref.size()));
  // The reference lies whole in the stream from byte 1 on, so one local piece is enough and
  // nothing is fetched.
  const digest_patch front = patch_of(ref, "x" + ref);
  ASSERT_EQ(front.pieces.size(), 1u);
  EXPECT_EQ(front.pieces[0].offset, 1u);
  EXPECT_FALSE(front.pieces[0].from_remote);
  // A changed first frame: the patch fetches exactly that frame and copies
  // the rest from where it lies in the stream.
  const digest_patch first = patch_of(ref, pattern(2000, 9) + ref.substr(2000));
  ASSERT_EQ(first.pieces.size(), 2u);
  EXPECT_TRUE(first.pieces[0].from_remote);
  EXPECT_EQ(first.pieces[0].offset, 0u);
  EXPECT_EQ(first.pieces[0].length, 2000u);
  EXPECT_FALSE(first.pieces[1].from_remote);
  EXPECT_EQ(first.pieces[1].offset, 2000u);
  EXPECT_EQ(first.pieces[1].length, 98000u);
  EXPECT_TRUE(first.differs_from_local(ref.size()));
  const digest_patch none = patch_of(ref, "");
  ASSERT_EQ(none.pieces.size(), 1u);
  EXPECT_TRUE(none.pieces[0].from_remote);
  EXPECT_EQ(none.pieces[0].length, ref.size());
}

TEST(digest_match, empty_reference_and_short_last_frame) {
  const digest_patch empty = patch_of("", "");
  ASSERT_EQ(empty.pieces.size(), 1u);
  EXPECT_EQ(empty.pieces[0].length, 0u);
  EXPECT_FALSE(empty.pieces[0].from_remote);
  // The empty frame of an empty reference must not match anything here: all ten bytes stay
  // literal.
  const digest_diff all_literal = diff_of("", "some bytes");
  ASSERT_EQ(all_literal.runs.size(), 1u);
  EXPECT_TRUE(all_literal.runs[0].is_literal());
  EXPECT_EQ(all_literal.runs[0].length, 10u);

  // 2001 bytes: frames of 1001 and 1000; the short one matches only at close,
  // here after a byte inserted in front of it.
  const std::string ref = pattern(2001, 3);
  const std::string edited = ref.substr(0, 1001) + "y" + ref.substr(1001);
  const digest_diff diff = diff_of(ref, edited);
  ASSERT_EQ(diff.runs.size(), 3u);
  EXPECT_EQ(diff.runs[0].source_offset, 0u);
  EXPECT_TRUE(diff.runs[1].is_literal());
  EXPECT_EQ(diff.runs[2].source_offset, 1001u);
  EXPECT_EQ(diff.runs[2].length, 1000u);
}

TEST(digest_match, equal_frames_choose_the_nearest) {
  const std::string a = pattern(2000, 11);
  const std::string ref = a + pattern(2000, 12) + a + pattern(2000, 13);
  // The reference holds a at 0 and at 4000; the copy at 4000 is the one nearest to the stream
  // position.
  const std::string streamed = pattern(2000, 14) + pattern(2000, 15) + a;  // a at stream position 4000
  const digest_diff diff = diff_of(ref, streamed);
  ASSERT_EQ(diff.runs.size(), 2u);
  EXPECT_EQ(diff.runs[1].source_offset, 4000u);
  const digest_ptr d = build(ref);
  const md5_hash m = md5_of_string(a);
  const std::uint32_t w = rollsum_of_block(a.data(), 2000);
  // From 900 the distances are 900 and 3100, so frame 0 wins; from 3100 they are 3100 and 900, so
  // 4000 wins.
  const std::uint64_t near_start = 900, near_end = 3100;
  EXPECT_EQ(digest_find_block(*d, m, w, &near_start), 0u);
  EXPECT_EQ(digest_find_block(*d, m, w, &near_end), 4000u);
  // A right MD5 is not enough, the weak sum has to agree too.
  EXPECT_EQ(digest_find_block(*d, m, w + 1, &near_end), no_frame);

  // Two streamed copies of one reference frame: the patch takes the earlier.
  const digest_patch patch = patch_of(ref, a + ref);
  EXPECT_EQ(assemble(patch, a + ref, ref), ref);
  EXPECT_FALSE(patch.pieces.empty());
  EXPECT_EQ(patch.pieces[0].offset, 0u);
}

TEST(delta_body, round_trip_of_edits) {
  const std::string old_content = pattern(300000, 21);  // block size 2000
  const std::string block = old_content.substr(40000, 2000);
  std::string moved = old_content;
  moved.erase(100000, 2000);
  // The string is already 2000 bytes shorter, so the insertion lands at old offset 202000, a frame
  // boundary, and cuts no other frame.
  moved.insert(200000, old_content.substr(100000, 2000));
  const struct {
    const char* what;
    std::string new_content;
  } cases[] = {
      {"insertion", old_content.substr(0, 150001) + "inserted text" + old_content.substr(150001)},
      {"deletion", old_content.substr(0, 7777) + old_content.substr(9999)},
      {"changed block", old_content.substr(0, 60000) + pattern(2000, 99) + old_content.substr(62000)},
      {"moved block", moved},
      {"one byte changed", old_content.substr(0, 123456) + "!" + old_content.substr(123457)},
  };
  for (const auto& c : cases) {
    auto built = boost::make_shared<digest>(digest_block_size(c.new_content.size()), c.new_content.size());
    const digest_diff diff = diff_of(old_content, c.new_content, built);
    const std::string body = body_of(diff, c.new_content);
    EXPECT_EQ(body.size(), patch_size(diff)) << c.what;
    EXPECT_EQ(apply_body(old_content, body), c.new_content) << c.what;
    // An edit makes literal just the frames it touches. The deletion cuts the frames at 6000 and
    // 8000 and leaves 1777 + 1 of their bytes; the insertion costs one frame and its 13 new bytes.
    // The 200 bytes above two frames are room for headers.
    EXPECT_LT(body.size(), 4200u) << c.what;  // at most two frames of literal bytes
    EXPECT_EQ(built->sha256, sha256_hash(c.new_content)) << c.what;
  }
}

TEST(delta_body, record_headers_and_sizes) {
  const std::uint64_t L = digest_diff::literal;
  // Kind 0 is a copy, with length and source offset as varints: 4096 is 80 20, 8192 is 80 40. A
  // literal has kind 1 and a length. The explicit string lengths keep the zero byte.
  EXPECT_EQ(patch_record_header({4096, 8192}), std::string("\x00\x80\x20\x80\x40", 5));
  EXPECT_EQ(patch_record_header({3, L}), std::string("\x01\x03", 2));
  digest_diff diff;
  EXPECT_EQ(patch_size(diff), 0u);
  diff.runs = {{3, L}, {4096, 8192}, {1ull << 40, L}};
  // Literal data counts towards the size, copied data does not. 2^40 takes a six-byte varint, and
  // the sum must stay 64 bits wide.
  EXPECT_EQ(patch_size(diff), (2 + 3) + 5 + (1 + 6 + (1ull << 40)));
}

TEST(delta_body, search_filter_reports_once) {
  // In "aaab" the third a breaks the partial "aa", and the scan does not go back to the second a,
  // so nothing is reported although a plain substring search would find the text.
  const struct {
    std::vector<std::string> writes;
    int reports;
  } cases[] = {
      {{"xxaa", "bzz"}, 1},
      {{"aaab"}, 0},
      {{"aab aab", "aab"}, 1},
      {{"a", "a", "b"}, 1},
      {{"ab", ""}, 0},
  };
  for (const auto& c : cases) {
    int reports = 0;
    std::string passed;
    io::filtering_ostream out;
    out.push(search_filter([&](bool found) { reports += found; }, "aab"));
    out.push(io::back_inserter(passed));
    std::string all;
    for (const auto& w : c.writes) {
      out.write(w.data(), w.size());
      // The stream has its own buffer; without the flush several writes could reach the filter as
      // one and the carried match would go untested.
      out.flush();
      all += w;
    }
    out.reset();
    EXPECT_EQ(reports, c.reports) << all;
    EXPECT_EQ(passed, all);
  }
}

TEST(delta_body, search_filter_carries_and_drops_partial_matches) {
  // In the second case the match grows from 1 byte to 3 and is completed by the d of the third
  // write.
  const struct {
    std::vector<std::string> writes;
    std::string pattern;
    int reports;
  } cases[] = {
      {{"xxabcdyy"}, "abcd", 1},
      {{"xxa", "bc", "dyy"}, "abcd", 1},
      // the partial "aa" is dropped at 'z' and the write is searched from its first byte
      {{"xaa", "zaab"}, "aab", 1},
      // a broken partial match is not looked at again
      {{"xaa", "ab"}, "aab", 0},
      {{"aab", "aab", "aab"}, "aab", 1},
  };
  for (const auto& c : cases) {
    int reports = 0;
    io::filtering_ostream out;
    out.push(search_filter([&](bool found) { reports += found; }, c.pattern));
    out.push(io::null_sink());
    for (const auto& w : c.writes) {
      out.write(w.data(), w.size());
      out.flush();
    }
    out.reset();
    EXPECT_EQ(reports, c.reports) << c.pattern << " in " << c.writes.size() << " writes";
  }
}

namespace {
// A next link that takes at most `room` bytes of each write.
struct delta_body_narrow_sink {
  typedef char char_type;
  typedef io::sink_tag category;
  std::streamsize write(const char* s, std::streamsize n) {
    const std::streamsize taken = std::min<std::streamsize>(n, room);
    taken_.append(s, static_cast<std::size_t>(taken));
    return taken;
  }
  std::streamsize room;
  std::string taken_;
};
}  // namespace

TEST(delta_body, search_filter_searches_only_accepted_bytes) {
  int reports = 0;
  search_filter filter([&](bool found) { reports += found; }, "aab");
  delta_body_narrow_sink next{4, {}};
  // Only "xxaa" is taken, so the match stands at two bytes. Searching the refused "b" as well
  // would report a match the next link has not received, and the caller sends that byte again.
  EXPECT_EQ(filter.write(next, "xxaab", 5), 4);
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(filter.found());
  // the refused "b" comes again and completes the carried "aa"
  EXPECT_EQ(filter.write(next, "b", 1), 1);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(next.taken_, "xxaab");
}

TEST(delta_body, base64) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
  // Bytes above 0x7f must not be sign-extended, and the explicit length keeps the final zero byte.
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}
