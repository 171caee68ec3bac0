/*
 * Checks the text forms of MD5, the block sizes, and the byte form in which a digest is written
 * and read back. Content goes through build into a digest, serialize turns that into bytes, and
 * parse feeds bytes to a reader that fills another digest. The golden bytes are put together by
 * hand from separately computed hashes, so a changed field order shows up even while writer and
 * reader still agree.
 */
#include "core/digest/digest.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "core/digest/md5.hpp"
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

namespace io = boost::iostreams;
using namespace sarvel::core::detail;

namespace {

std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string raw(const md5_hash& h) { return std::string(reinterpret_cast<const char*>(h.data()), 16); }
std::string raw(const sha256_hash& h) { return std::string(reinterpret_cast<const char*>(h.data()), 32); }

std::string serialize(const digest_ptr& d) {
  std::string bytes;
  io::filtering_istream in;
  in.push(digest_stream_source(d));
  io::copy(in, io::back_inserter(bytes));
  return bytes;
}

// Feeds the bytes to a reader in pieces of the given length, then closes it.
void parse(const digest_ptr& d, const std::string& bytes, std::size_t piece = 7) {
  digest_stream_sink sink(d);
  // Seven does not divide 16, so hashes arrive split over several writes. Empty input makes no
  // write and reaches the reader through close alone.
  for (std::size_t i = 0; i < bytes.size(); i += piece)
    sink.write(bytes.data() + i, std::min(piece, bytes.size() - i));
  sink.close();
}

}  // namespace

TEST(md5_value, text_forms) {
  md5_hash bit0;
  // One low bit shows the digit order of base32: the lowest five bits come first, so 0x01 gives a
  // leading 1. In the hash of "abc", 0x90 has the low bits 10000, which is 16, written g.
  bit0.data()[0] = 1;
  const struct {
    md5_hash value;
    const char* hex;
    const char* base32;
  } cases[] = {
      {md5_of_string("abc"), "900150983cd24fb0d6963f7d28e17f72", "gc005ci7iuj0bbriv9vgigvfi3"},
      {md5_of_string(""), "d41d8cd98f00b204e9800998ecf8427e", "ke7oocvh0gc9gk3g906pesb8u3"},
      {md5_hash(), "00000000000000000000000000000000", "00000000000000000000000000"},
      {bit0, "01000000000000000000000000000000", "10000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.to_hex(), c.hex);
    EXPECT_EQ(md5_to_base32(c.value), c.base32);
  }
  EXPECT_TRUE(md5_is_null(md5_hash()));
  EXPECT_FALSE(md5_is_null(bit0));
}

TEST(md5_value, from_hex) {
  const md5_hash abc = md5_of_string("abc");
  // Either case is read and text after the 32nd character is ignored, but a missing digit or a
  // non-hex character must give false.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", true},
      {"900150983CD24FB0D6963F7D28E17F72", true},
      {"900150983cd24fb0d6963f7d28e17f72z", true},
      {"900150983cd24fb0d6963f7d28e17f7", false},
      {"900150983cd24fb0d6963f7d28e17fg2", false},
      {"900150983cd24fb0 6963f7d28e17f72", false},
  };
  for (const auto& c : cases) {
    md5_hash value;
    ASSERT_EQ(md5_from_hex(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, abc) << c.text;
    }
  }
}

TEST(digest_sizes, block_and_serialized_lengths) {
  // Larger content is divided evenly and rounded up: 4001 bytes make three frames of at most 1334,
  // not two of 2000 and a single byte. From 4,000,000 on the block grows about as the square root,
  // so 2^32 gives 65536.
  const struct {
    std::uint64_t n;
    std::uint32_t block;
  } blocks[] = {{0, 0},          {2000, 2000},        {2001, 1001},          {4001, 1334},
                {1000000, 2000}, {4000000, 2000},     {4000001, 2001},       {1000000000, 31624},
                {1ull << 32, 65536}};
  for (const auto& c : blocks) EXPECT_EQ(digest_block_size(c.n), c.block) << c.n;
  // Block size varint, 20 bytes a frame and a 48-byte trailer: 1,000,000 bytes give 2 + 500 * 20 +
  // 48 = 10050.
  const struct {
    std::uint64_t n, serialized;
  } sizes[] = {{0, 69}, {2000, 70}, {2001, 90}, {1000000, 10050}};
  for (const auto& c : sizes) EXPECT_EQ(digest_serialized_size(c.n), c.serialized) << c.n;
}

TEST(digest_form, golden_bytes) {
  // "abc": one 3-byte frame; weak checksum s1 = 405, s2 = 808.
  const auto abc = build("abc");
  // The weak sum is stored as two 16-bit halves, low byte first: 405 is 0x0195 and gives 95 01,
  // 808 is 0x0328 and gives 28 03.
  const std::string abc_form = bytes_of_hex("03") + raw(md5_of_string("abc")) + bytes_of_hex("95012803") +
                               raw(md5_of_string("abc")) + raw(sha256_hash(std::string("abc")));
  EXPECT_EQ(serialize(abc), abc_form);
  EXPECT_EQ(abc->serialized_size(), abc_form.size());

  // Empty content: a zero block size, one empty frame, the trailer: 69 bytes.
  const auto empty = build("");
  const std::string empty_form = bytes_of_hex("00") + raw(md5_of_string("")) + bytes_of_hex("00000000") +
                                 raw(md5_of_string("")) + raw(sha256_hash(std::string()));
  EXPECT_EQ(serialize(empty), empty_form);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->frame_count(), 1u);

  // A digest without frames is its block size varint alone.
  const struct {
    // Seven bits a byte, low group first, high bit set while more follow: 200 gives c8 01, and
    // 16383 is the last value to fit two bytes.
    std::uint32_t block;
    const char* varint;
  } varints[] = {{200, "c801"}, {2000, "d00f"}, {16383, "ff7f"}, {16384, "808001"}};
  for (const auto& c : varints)
    EXPECT_EQ(serialize(boost::make_shared<digest>(c.block, 0)), bytes_of_hex(c.varint)) << c.block;
}

TEST(digest_form, frames_and_round_trip) {
  const struct {
    std::size_t size;
    std::vector<std::uint64_t> frame_lengths;
  } cases[] = {{2000, {2000}}, {2001, {1001, 1000}}, {4002, {1334, 1334, 1334}}};
  for (const auto& c : cases) {
    const std::string content = pattern(c.size);
    const auto d = build(content);
    ASSERT_EQ(d->frame_count(), c.frame_lengths.size()) << c.size;
    std::uint64_t offset = 0;
    for (std::uint64_t len : c.frame_lengths) {
      const md5_hash m = md5_of_data(content.data() + offset, len);
      EXPECT_TRUE(d->has_frame(m, offset)) << c.size << " at " << offset;
      EXPECT_TRUE(d->has_weak_sum(rollsum_of_block(content.data() + offset, std::uint32_t(len))));
      offset += len;
    }
    EXPECT_EQ(d->md5, md5_of_string(content));
    EXPECT_EQ(d->sha256, sha256_hash(content));
    EXPECT_EQ(d->size, c.size);

    const std::string form = serialize(d);
    EXPECT_EQ(form.size(), digest_serialized_size(c.size));
    // The form carries neither the content size nor the frame offsets, so the size must be given
    // here; the offsets follow from the block size that is read.
    auto back = boost::make_shared<digest>(0, c.size);
    parse(back, form);
    EXPECT_EQ(back->block_size, d->block_size);
    EXPECT_EQ(back->md5, d->md5);
    EXPECT_EQ(back->sha256, d->sha256);
    ASSERT_EQ(back->frame_count(), d->frame_count());
    for (const auto& f : d->frames) EXPECT_TRUE(back->has_frame(f.first, f.second.offset));
    EXPECT_EQ(back->weak_sums, d->weak_sums);
  }
}

TEST(digest_form, repeated_frames_are_kept) {
  // Both frames have the same MD5, so the frames need a container that keeps equal keys.
  const auto twice = build(pattern(2000, 5) + pattern(2000, 5));
  ASSERT_EQ(twice->frame_count(), 2u);
  const md5_hash m = md5_of_string(pattern(2000, 5));
  EXPECT_TRUE(twice->has_frame(m, 0));
  EXPECT_TRUE(twice->has_frame(m, 2000));
}

TEST(digest_form, reader_trailers_and_errors) {
  const std::string content = pattern(2001);
  const auto d = build(content);
  const std::string form = serialize(d);

  // A cloud digest with a known SHA-256 takes the form with the MD5 trailer only.
  auto cloud = boost::make_shared<digest>(sha256_hash(std::string("known")), content.size());
  parse(cloud, form.substr(0, form.size() - 32));
  EXPECT_EQ(cloud->frame_count(), 2u);
  EXPECT_EQ(cloud->md5, d->md5);
  EXPECT_EQ(cloud->sha256, sha256_hash(std::string("known")));

  auto empty = boost::make_shared<digest>(0, 0);
  parse(empty, "");
  EXPECT_EQ(empty->frame_count(), 1u);
  EXPECT_EQ(empty->sha256, sha256_hash(std::string()));

  // Each of these must throw, from a write or from close, so that a half-filled digest is not
  // taken for a whole one. A 32-bit value needs at most five varint bytes, hence the sixth is
  // refused.
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t size;
  } bad[] = {
      {"no data for content", "", 1},
      {"six-byte varint", bytes_of_hex("808080808001"), 5},
      {"short trailer", form.substr(0, form.size() - 1), content.size()},
      {"varint only", bytes_of_hex("03"), 3},
  };
  for (const auto& c : bad) {
    auto target = boost::make_shared<digest>(0, c.size);
    try {
      parse(target, c.bytes);
      ADD_FAILURE() << c.what;
    } catch (const boost::system::error_code& ec) {
      EXPECT_EQ(ec.value(), 10022) << c.what;
    }
  }
}
