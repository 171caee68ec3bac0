#include "win/SarvelUploader/startup/protected_value.hpp"

#include "core/util/build_values.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/settings/base64.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

TEST(ProtectedValue, DecodeBase64StopsAtTheFirstPaddedGroup) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zm9v", "foo"},
      {"Zm8=", "fo"},
      {"Zg==", "f"},
      {"Zm9vYmFy", "foobar"},
      {"Zg==Zm9v", "f"},                          // the rest after a padded group is ignored
      {"Z=9v", "d\x0f"},                          // "=" inside a group only lowers the count
      {"Z===", std::string("\x64", 1)},            // one data character still gives one byte
      {"====", std::string(1, '\0')},
      {"Zm9v!!!!", std::string("foo\0\0\0", 6)},   // characters outside the alphabet count as "A"
      {"Zm9vY", ""},                              // not a multiple of four
      {"Zm9vYmF", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, Bytes(ProtectedValue::DecodeBase64(c.text))) << c.text;
}

// The value as whatever starts the program protects it: for the user, with
// the build's entropy, in padded base64.
std::string Protect(const std::string& plain, const std::string& entropy_text) {
  DATA_BLOB input{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(entropy_text.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy_text.data()))};
  DATA_BLOB output{};
  EXPECT_TRUE(::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, 0, &output));
  std::string text = Base64Encode(std::string(reinterpret_cast<const char*>(output.pbData), output.cbData));
  ::LocalFree(output.pbData);
  while (text.size() % 4) text += '=';
  return text;
}

TEST(ProtectedValue, UnprotectOpensOnlyValuesProtectedWithTheBuildsEntropy) {
  const std::string entropy = sarvel::util::build_values::settoken_entropy();
  ASSERT_EQ(32u, entropy.size());

  std::string error = "untouched";
  EXPECT_EQ("y0_token-\xd0\x96", ProtectedValue::Unprotect(Protect("y0_token-\xd0\x96", entropy), error));
  EXPECT_EQ("untouched", error) << "success leaves the error text";

  for (const char* text : {"", "Zm9vY"}) {
    error.clear();
    EXPECT_EQ("", ProtectedValue::Unprotect(text, error));
    EXPECT_EQ("eData is empty.", error) << text;
  }

  if (sarvel::test::running_under_wine()) {
    // Wine checks no byte of its blob's header: a change there still opens.
    std::string header_changed = Protect("y0_token", entropy);
    header_changed.replace(60, 4, "AAAA");
    EXPECT_EQ("y0_token", ProtectedValue::Unprotect(header_changed, error));
  }

  std::string other = entropy;
  other[0] = other[0] == '0' ? '1' : '0';
  std::string damaged = Protect("y0_token", entropy);
  damaged.replace(damaged.size() - 16, 4, "AAAA");
  for (const std::string& text : {Protect("y0_token", other), damaged, std::string("Zm9vYmFy")}) {
    error.clear();
    EXPECT_EQ("", ProtectedValue::Unprotect(text, error)) << text;
    std::smatch code;
    ASSERT_TRUE(std::regex_match(error, code, std::regex("CryptUnprotectData failed with error \x07 ([0-9]+)\\.")))
        << error;
    EXPECT_NE("0", code[1].str()) << error;
    // Wine answers a wrong entropy, damaged or foreign data alike with
    // ERROR_INVALID_DATA.
    if (sarvel::test::running_under_wine()) {
      EXPECT_EQ("13", code[1].str()) << error;
    }
  }
}

// The installer's side played by its own program: what it protects for
// "-settoken" opens here, and only with the build's entropy.
TEST(ProtectedValue, TokensOfTheProtectProgram) {
  const std::wstring program = Util::GetExecutableFolder() + L"dpapi_protect.exe";
  const sarvel::test::temp_folder folder;
  const std::wstring out = (folder.path() / L"token.txt").wstring();
  const struct {
    std::wstring entropy;
    bool opens;
  } cases[] = {
      {L"", true},
      {L"00000000000000000000000000000000", false},
  };
  for (const auto& c : cases) {
    std::wstring line = L"\"" + program + L"\" y0_program_token \"" + out + L"\" " + c.entropy;
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.hProcess, 60000));
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ASSERT_EQ(0u, code);
    std::string error;
    const std::string plain = ProtectedValue::Unprotect(sarvel::test::temp_folder::read_file(out), error);
    EXPECT_EQ(c.opens ? "y0_program_token" : "", plain);
    EXPECT_EQ(c.opens, error.empty()) << error;
  }
}

}  // namespace
