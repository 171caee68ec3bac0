#include "win/SarvelUploader/util/protected_string.hpp"

#include "core/util/hash.hpp"
#include "win/SarvelUploader/settings/base64.hpp"
#include "win/SarvelUploader/startup/machine_text.hpp"
#include "win/SarvelUploader/startup/tests/install_date.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Another processor than the one the test runs on.
MachineText::CpuidResult OtherCpuid(std::uint32_t function) {
  static const char brand[49] = "Some Other Processor";
  MachineText::CpuidResult r{};
  if (function == 0x80000000u) r.eax = 0x80000006u;
  if (function >= 0x80000002u && function <= 0x80000004u) std::memcpy(&r, brand + 16 * (function - 0x80000002u), 16);
  if (function == 0x80000006u) r.ecx = 0x01006140;
  return r;
}

struct OtherProcessor {
  OtherProcessor() : previous(MachineText::SetCpuidFunction(&OtherCpuid)) {}
  ~OtherProcessor() { MachineText::SetCpuidFunction(previous); }
  MachineText::CpuidFunction previous;
};

std::string Md5Hex(const std::string& bytes) {
  return sarvel::core::detail::md5_of_data(bytes.data(), bytes.size()).to_hex();
}

// A value as the build's key protects the given plain bytes.
std::string Protect(const std::string& plain) {
  CryptoContext context;
  return Base64Encode(context.Encrypt(plain));
}

TEST(SecureString, TextsReadBackOnTheMachineThatWroteThem) {
  const std::string texts[] = {
      "y0_AgAAAAAAxyz-token",
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80",  // Cyrillic UTF-8
      "x",
      std::string(1000, 'q') + std::string("\0\xff", 2),
  };
  for (const std::string& text : texts) {
    const std::string value = SecureString::Encrypt(text);
    ASSERT_FALSE(value.empty()) << text;
    EXPECT_EQ(std::string::npos, value.find_first_of("=\r\n")) << value;
    EXPECT_EQ(std::string::npos, Base64Decode(value).find(text)) << "never in the clear";
    EXPECT_EQ(text, SecureString::Decrypt(value));
  }
  EXPECT_EQ("", SecureString::Encrypt("")) << "not the base64 of a bare tag";
  EXPECT_EQ("", SecureString::Decrypt(""));
}

TEST(SecureString, ValuesOfAnotherMachineReadAsAbsent) {
  const std::string text = "y0_token";
  std::string foreign;
  {
    const OtherProcessor other;
    foreign = SecureString::Encrypt(text);
    ASSERT_EQ(text, SecureString::Decrypt(foreign)) << "readable where it was written";
  }
  EXPECT_EQ("", SecureString::Decrypt(foreign));
  // A bare tag, and a tag of another text.
  EXPECT_EQ("", SecureString::Decrypt(Protect(MachineBoundDigest(""))));
  EXPECT_EQ("", SecureString::Decrypt(Protect(MachineBoundDigest("other") + text)));
}

TEST(SecureString, ValuesOfEarlierInstallationsStillRead) {
  const std::string text = "y0_legacy-token";
  sarvel::test::InstallDate date;
  date.Set(0x5F5E1234);
  const std::string legacy = Protect(Md5Hex(text + GetMachineInfoText()) + text);
  ASSERT_NE(GetMachineInfoText(), GetProcessorInfoText());
  EXPECT_EQ(text, SecureString::Decrypt(legacy));
  {
    const OtherProcessor other;
    EXPECT_EQ("", SecureString::Decrypt(legacy)) << "a legacy value of another processor";
  }
  date.Set(0x5F5E1235);
  EXPECT_EQ("", SecureString::Decrypt(legacy)) << "a legacy value of another installation";
}

TEST(SecureString, CutOrAlteredValuesReadAsAbsent) {
  const std::string value = SecureString::Encrypt("y0_token-of-some-length");
  ASSERT_EQ("y0_token-of-some-length", SecureString::Decrypt(value));
  for (std::size_t length = 1; length < value.size(); ++length) {
    EXPECT_EQ("", SecureString::Decrypt(value.substr(0, length))) << length;
  }
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t at = 0; at < value.size(); ++at) {
    std::string altered = value;
    altered[at] = alphabet[(alphabet.find(value[at]) + 1 + at % 63) % 64];
    EXPECT_EQ("", SecureString::Decrypt(altered)) << at;
  }
  for (const char* text : {"!", "not base64 at all", "A", "===="}) EXPECT_EQ("", SecureString::Decrypt(text)) << text;
}

// A table in the build's layout around a plain key blob: blob byte j, inverted,
// at 70 - 2j, noise between.
std::vector<unsigned char> ScrambledTable(const std::vector<unsigned char>& blob) {
  std::vector<unsigned char> table(72);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i * 37 + 11);
  for (std::size_t j = 0; j < blob.size(); ++j) table[70 - 2 * j] = static_cast<unsigned char>(~blob[j]);
  return table;
}

std::string Hex(const std::string& bytes) { return sarvel::core::detail::to_hex(bytes.data(), bytes.size()); }

TEST(CryptoContext, TripleDesOfAKnownKeyGivesKnownBytes) {
  // PLAINTEXTKEYBLOB of triple DES, key bytes 01 to 18.
  std::vector<unsigned char> blob = {0x08, 0x02, 0x00, 0x00, 0x03, 0x66, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00};
  for (unsigned char b = 1; b <= 24; ++b) blob.push_back(b);
  const std::vector<unsigned char> table = ScrambledTable(blob);
  CryptoContext context(table.data(), table.size());
  // Computed apart from CryptoAPI: CBC with a zero IV and PKCS#5 padding.
  const std::string cipher = context.Encrypt("Sixteen byte txtand more");
  EXPECT_EQ("570c3d041f6e21b279d05bc61311734940605b90b76ec259d19da0330f2cdbc0", Hex(cipher));
  EXPECT_EQ("8f45b5be23f16c4e", Hex(context.Encrypt("")));
  EXPECT_EQ("Sixteen byte txtand more", context.Decrypt(cipher));
  EXPECT_THROW(context.Decrypt(cipher.substr(0, 16) + cipher.substr(24)), int) << "bad padding";
  context.Release();
  EXPECT_THROW(context.ImportKey(), int) << "no context after the release";

  // A table whose blob names no cipher the provider has.
  blob[4] = 0x34;
  blob[5] = 0x12;
  const std::vector<unsigned char> bad = ScrambledTable(blob);
  CryptoContext bad_context(bad.data(), bad.size());
  EXPECT_THROW(bad_context.Encrypt("text"), int);
}

}  // namespace
