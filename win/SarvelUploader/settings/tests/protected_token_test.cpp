#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "core/util/build_values.hpp"
#include "win/SarvelUploader/settings/base64.hpp"
#include "win/SarvelUploader/startup/protected_value.hpp"

#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <wincrypt.h>

namespace {

using namespace settings_test;

// The token as whatever starts the program hands it over: protected for the
// user with the build's entropy, in padded base64.
std::string Protect(const std::string& plain, const std::string& entropy_text) {
  DATA_BLOB input{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(entropy_text.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy_text.data()))};
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, 0, &output)) return std::string();
  std::string text = Base64Encode(std::string(reinterpret_cast<const char*>(output.pbData), output.cbData));
  ::LocalFree(output.pbData);
  while (text.size() % 4) text += '=';
  return text;
}

class ProtectedTokenTest : public SettingsTest {};

TEST_F(ProtectedTokenTest, AHandedOverTokenReachesSettingsOnlyProtected) {
  const std::string entropy = sarvel::util::build_values::settoken_entropy();
  const std::string token = "y0_handed-over-token-0123456789";
  const std::string first = Protect(token, entropy);
  const std::string second = Protect(token, entropy);
  ASSERT_FALSE(first.empty());
  // A random salt in every blob, on Windows and in Wine alike.
  EXPECT_NE(first, second);
  std::string error;
  EXPECT_EQ(token, ProtectedValue::Unprotect(first, error)) << error;
  EXPECT_EQ(token, ProtectedValue::Unprotect(second, error)) << error;

  std::string other_entropy = entropy;
  other_entropy[5] = other_entropy[5] == 'x' ? 'y' : 'x';
  // In the enciphered part and its signature at the end: Wine checks no byte
  // of the blob's header.
  std::string altered = first;
  const std::size_t at = first.find_last_not_of('=') - 8;
  altered[at] = altered[at] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"cut", first.substr(0, first.size() / 2 / 4 * 4)},
      {"altered", altered},
      {"other entropy", Protect(token, other_entropy)},
  };
  for (const auto& r : refused) EXPECT_EQ("", ProtectedValue::Unprotect(r.text, error)) << r.name;

  Settings::SettingsManager settings;
  settings.LastAuth.LastUserName.Assign("me");
  settings.LastAuth.SetToken(ProtectedValue::Unprotect(first, error));
  settings.LastAuth.LastUserID.Assign("42");
  EXPECT_TRUE(settings.LastAuth.CanAutoLogin());
  settings.Save();
  const std::string file = Read(CommonFile());
  EXPECT_NE(std::string::npos, file.find("<LastUserToken>" + settings.LastAuth.LastUserToken + "</LastUserToken>"));
  EXPECT_EQ(std::string::npos, file.find(token));
  EXPECT_EQ(std::string::npos, file.find(Base64Encode(token)));
  EXPECT_EQ(std::string::npos, file.find(first.substr(0, 40))) << "not the handed-over blob either";
  EXPECT_EQ(std::string::npos, LogText().find(token));
}

}  // namespace
