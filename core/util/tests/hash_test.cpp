#include "core/util/byte_buffer.hpp"
#include "core/util/hash.hpp"
#include "core/util/url_escape.hpp"

#include <gtest/gtest.h>

namespace d = sarvel::core::detail;

namespace {
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

TEST(Sha256Hash, DigestsAndHasher) {
  EXPECT_EQ(d::sha256_hash(std::string("abc")).to_hex(), abc_sha256);
  EXPECT_EQ(d::sha256_hash::of_buffer("abc", 3).to_hex(), abc_sha256);

  d::sha256_hasher hasher;
  hasher.reset();
  hasher.update("a", 1);
  d::sha256_hasher copy = hasher;  // continues independently
  hasher.update("bc", 2);
  EXPECT_EQ(hasher.final().to_hex(), abc_sha256);
  copy.update("x", 1);
  EXPECT_EQ(copy.final(), d::sha256_hash(std::string("ax")));
  EXPECT_EQ(d::sha256_hasher("abc", 3).result().to_hex(), abc_sha256);

  d::md5_hasher md5;
  md5.reset();
  md5.update("abc", 3);
  md5.final();
  d::md5_hash out;
  EXPECT_TRUE(out.is_zero());
  md5.result(out);
  EXPECT_EQ(out.to_hex(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha256Hash, TextForms) {
  const d::sha256_hash zero;
  EXPECT_TRUE(zero.is_zero());
  EXPECT_EQ(zero.to_hex(), std::string(64, '0'));
  EXPECT_EQ(zero.to_base32(), std::string(52, '0'));

  d::sha256_hash first;
  first.data()[0] = 0x01;
  EXPECT_EQ(first.to_base32(), "1" + std::string(51, '0'));
  d::sha256_hash last;
  last.data()[31] = 0x80;
  EXPECT_EQ(last.to_base32(), std::string(51, '0') + "1");
  d::sha256_hash across;  // bits 5..9 straddle bytes 0 and 1
  across.data()[0] = 0xE0;
  across.data()[1] = 0x03;
  EXPECT_EQ(across.to_base32().substr(0, 3), "0v0");
  EXPECT_FALSE(first.is_zero());
}

TEST(Sha256Hash, FromHex) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct {
    std::string text;
    bool present;
  } cases[] = {
      {abc_sha256, true},
      {upper, true},
      {abc_sha256 + "zz", true},
      {abc_sha256.substr(0, 63), false},
      {abc_sha256.substr(0, 10) + "g" + abc_sha256.substr(11), false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto value = d::sha256_hash::from_hex(c.text);
    ASSERT_EQ(value.has_value(), c.present) << c.text;
    if (value) {
      EXPECT_EQ(value->to_hex(), abc_sha256);
    }
  }
}

TEST(Sha256Hash, CompareIsUnsignedBytewise) {
  d::sha256_hash low, high;
  low.data()[0] = 0x7F;
  high.data()[0] = 0x80;
  EXPECT_EQ(low.compare(high), -1);
  EXPECT_EQ(high.compare(low), 1);
  EXPECT_EQ(low.compare(low), 0);
  d::sha256_hash later;
  later.data()[31] = 1;
  EXPECT_TRUE(d::sha256_hash() < later);
}

TEST(Sha256Hash, WriteAndReadThroughDevices) {
  const d::sha256_hash value(std::string("abc"));
  std::vector<char> bytes;
  {
    d::byte_output_vector<std::vector<char>> out(bytes);
    value.write_to(out);
  }
  ASSERT_EQ(bytes.size(), 32u);
  std::deque<char> queue(bytes.begin(), bytes.end());
  queue.push_back('x');
  d::sha256_hash read_back;
  {
    d::byte_input_vector<std::deque<char>> in(queue);
    EXPECT_TRUE(read_back.read_from(in));
  }
  EXPECT_EQ(read_back, value);
  EXPECT_EQ(queue.size(), 1u);

  // A short record leaves both the value and the queue as they were.
  std::deque<char> short_queue(bytes.begin(), bytes.begin() + 20);
  d::sha256_hash untouched;
  {
    d::byte_input_vector<std::deque<char>> in(short_queue);
    EXPECT_FALSE(untouched.read_from(in));
    EXPECT_TRUE(in.failed());
  }
  EXPECT_TRUE(untouched.is_zero());
  EXPECT_EQ(short_queue.size(), 20u);
}

TEST(UrlEscape, ReservedFormEscapesTheListedBytesOnly) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"a b<c", "a%20b%3Cc"},
      {"C:/x=1", "C%3A/x=1"},
      {"\xC3\xA9", "%C3%A9"},
      {" \"#%&'*+,:;<>?[]^`{|}", "%20%22%23%25%26%27%2A%2B%2C%3A%3B%3C%3E%3F%5B%5D%5E%60%7B%7C%7D"},
      {std::string("\x01\x1f\x7f\x80", 4), "%01%1F\x7f%80"},
      {"az09/=-._~!$()@\\", "az09/=-._~!$()@\\"},
      {"", ""},
      {"a b", "a%20b"},
      {"a/b=c", "a/b=c"},
      {"100%", "100%25"},
      {"{0A1B2C3D-0000-4000-8000-00000000abcd}", "%7B0A1B2C3D-0000-4000-8000-00000000abcd%7D"},
      {"\t", "%09"},
      {std::string("a\0b c", 5), "a%00b%20c"},
      {"\xff\xfe", "%FF%FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(d::url_escape_reserved(c.text), c.escaped) << c.text;
}

TEST(UrlEscape, EscapeAndUnescape) {
  EXPECT_EQ(d::url_escape_path("a b/c"), "a%20b/c");
  EXPECT_EQ(d::url_escape_uri("k=v&x"), "k=v%26x");
  EXPECT_EQ(d::url_escape_path("\xD0\xAF"), "%D0%AF");
  EXPECT_EQ(d::url_escape("A-z_0.9~/", ""), "A-z_0.9%7E%2F");
  EXPECT_EQ(d::url_escape(std::string("\0+", 2), "+"), "%00+");

  struct {
    std::string in, out;
  } cases[] = {
      {"%41%4a%zz%", "AJ%zz%"}, {"100%", "100%"}, {"a+b", "a+b"},   {"%4", "%4"},
      {"%%41", "%A"},           {"%D0%af", "\xD0\xAF"}, {"", ""}, {"%2541", "%41"},
  };
  for (const auto& c : cases) EXPECT_EQ(d::url_unescape(c.in), c.out) << c.in;
}
