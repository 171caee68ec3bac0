#include "win/SarvelUploader/settings/base64.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesWithoutPaddingAndDecodesBack) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"", ""},          {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef", "++8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, Base64Encode(c.bytes)) << c.bytes;
    EXPECT_EQ(c.bytes, Base64Decode(c.text)) << c.text;
  }
  // Every byte value at every length round-trips, never with "=" or a line break.
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string text = Base64Encode(bytes);
    ASSERT_EQ(std::string::npos, text.find_first_of("=\r\n")) << i;
    ASSERT_EQ((bytes.size() * 4 + 2) / 3, text.size()) << i;
    ASSERT_EQ(bytes, Base64Decode(text)) << i;
    bytes += static_cast<char>(255 - i % 256);
  }
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtANul) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"Zm8=", "fo"},
      {"Zg==", "f"},
      {"Zm9vYmFy\r\n", "foobar"},             // padded and broken into lines
      {"Zm9v\nYmFy", "foobar"},
      {"Zm9v Ym Fy", "foobar"},
      {"Zg==Zg==", "f\x06\x60"},               // "=" is skipped, not an end
      {"Z=m=9=v", "foo"},
      {"Zm9v!YmFy", "foobar"},
      {"Zm9vY", "foo"},                         // a lone last character gives nothing
      {"Zm9vYm", "foob"},
      {"Zm9vYmF", "fooba"},
      {"Z", ""},
      {"====", ""},
      {"!@#$%^&*()", ""},
      {"\xc3\x80\xc3\x80", ""},                  // bytes above 127 are no digits
      {std::string("Zm9v\0YmFy", 9), "foo"},    // up to an embedded NUL
      {std::string("\0Zm9v", 5), ""},
      {"Zh", "f"},                              // unused low bits are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, Base64Decode(c.text)) << c.text;
}

TEST(Base64, DigitValues) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    const auto at = alphabet.find(static_cast<char>(c));
    EXPECT_EQ(at == std::string::npos ? -1 : static_cast<int>(at), Base64DigitValue(static_cast<char>(c))) << c;
  }
}

}  // namespace
