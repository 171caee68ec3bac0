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

TEST(Base64, TextsTheEncoderCannotHaveWrittenGiveNoBytes) {
  EXPECT_EQ("fo", Base64Decode("Zm8="));
  EXPECT_EQ("f", Base64Decode("Zg=="));
  for (const char* text : {"Z", "Zm9vY", "Zm9v!g", "Zm9v Yg", "Zm9v\nYg", "Zm-v", "Zm_v", "Zh", "Zm9", "Zm9w=",
                           "Zg=", "Zg===", "Z===", "====", "Zg==Zg==", "Z=g=", "\xc3\x80\xc3\x80"}) {
    EXPECT_EQ("", Base64Decode(text)) << text;
  }
}

TEST(Base64, DigitValues) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    const auto at = alphabet.find(static_cast<char>(c));
    EXPECT_EQ(at == std::string::npos ? -1 : static_cast<int>(at), Base64DigitValue(static_cast<char>(c))) << c;
  }
}

}  // namespace
