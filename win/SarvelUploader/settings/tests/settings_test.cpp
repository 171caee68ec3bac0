/*
 * Checks the settings folder, the interface language, the stored device id and the UAC reading
 * against the registry and folders of the running system. Two environment variables choose the
 * cases that need a process of their own; without them those cases skip themselves. The device id
 * and UAC cases write under a registry override, while the fallback case changes the user's real
 * shell folder value and puts it back. The fallback needs its own process because the folder, once
 * asked for, has to stay the same string.
 */
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The entries that run one process per case set these.
const char* Case(const char* variable) { return std::getenv(variable); }

TEST(settings, settings_folder_under_local_application_data) {
  if (Case("SARVEL_SETTINGS_FALLBACK")) GTEST_SKIP() << "the fallback entry moves the folder";
  const std::wstring local = Util::GetKnownFolderPath(FOLDERID_LocalAppData);
  ASSERT_FALSE(local.empty());
  const std::wstring& folder = Settings::GetSettingsFolder();
  EXPECT_EQ(local + L"\\Quorin\\Sarvel.2", folder);
  EXPECT_TRUE(boost::filesystem::is_directory(folder));
  // Compares addresses, not texts: each call has to hand out a reference to one lasting string.
  EXPECT_EQ(&folder, &Settings::GetSettingsFolder());
}

TEST(settings, application_language_from_the_interface_language) {
  // Several interface languages may share one code. German, which has no texts of its own here,
  // and the id 0 both have to end at "en".
  const struct {
    LANGID language;
    const char* code;
  } cases[] = {
      {MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), "ru"},   {MAKELANGID(LANG_BELARUSIAN, SUBLANG_DEFAULT), "ru"},
      {MAKELANGID(LANG_KAZAK, SUBLANG_DEFAULT), "ru"},     {MAKELANGID(LANG_TURKISH, SUBLANG_DEFAULT), "tr"},
      {MAKELANGID(LANG_UKRAINIAN, SUBLANG_DEFAULT), "uk"}, {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), "en"},
      {MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT), "en"},    {0, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, ApplicationLanguageOf(c.language)) << c.language;
  EXPECT_EQ(ApplicationLanguageOf(::GetUserDefaultUILanguage()), GetApplicationLanguage());
}

TEST(settings, application_language_of_the_process) {
  const char* expected = Case("SARVEL_EXPECTED_LANGUAGE");
  if (!expected) GTEST_SKIP() << "run by the per-language entries";
  std::printf("LANG %s: interface language 0x%04x\n", std::getenv("LANG"), ::GetUserDefaultUILanguage());
  EXPECT_EQ(expected, GetApplicationLanguage());
}

TEST(settings, settings_folder_fallback) {
  if (!Case("SARVEL_SETTINGS_FALLBACK")) GTEST_SKIP() << "run by the fallback entry, in a prefix of its own";
  // The local application data folder is a file's path: nothing can be made in it.
  const wchar_t* const shell_folders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const wchar_t* const value = L"Local AppData";
  HKEY key = nullptr;
  // The query right serves to save the old value, the set right to replace it and later restore
  // it.
  ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, shell_folders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key));
  wchar_t previous[MAX_PATH * 2] = {};
  // The size is in bytes and leaves out the last character of the zeroed buffer, so the text read
  // ends in a null even if the stored one has none.
  DWORD size = sizeof(previous) - sizeof(wchar_t);
  DWORD type = 0;
  // Type and size come back as stored and go into the restoring call unchanged, so the value
  // returns byte for byte.
  ASSERT_EQ(ERROR_SUCCESS, ::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(previous), &size));
  // Registry text sizes count bytes with the closing null: these 18 characters are written as 38
  // bytes.
  const std::wstring blocked = L"C:\\windows\\win.ini";
  ::RegSetValueExW(key, value, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(blocked.c_str()),
                   static_cast<DWORD>((blocked.size() + 1) * sizeof(wchar_t)));
  // Both folders are asked for while the value is changed and checked only after it is restored.
  // An ASSERT between the two writes would return early and leave the user's value changed.
  const std::wstring local = Util::GetKnownFolderPath(FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, L"APPDATA");
  const std::wstring folder = Settings::GetSettingsFolder();
  ::RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(previous), size);
  ::RegCloseKey(key);
  std::printf("local application data: %ls\n", local.c_str());
  EXPECT_EQ(L"C:\\UploaderSettings", folder);
  EXPECT_FALSE(boost::filesystem::exists(L"C:\\UploaderSettings")) << "not made here";
  EXPECT_EQ(&Settings::GetSettingsFolder(), &Settings::GetSettingsFolder());
  // A settings folder that does not exist has no further log folders.
  const std::vector<std::wstring> expected = {L"C:\\UploaderSettings", L"C:\\dumps"};
  EXPECT_EQ(expected, Util::ListLogFolders(L"C:\\dumps"));
}

TEST(settings, device_id_in_the_application_key) {
  const sarvel::test::registry_override user(HKEY_CURRENT_USER);
  // The writes below name HKEY_CURRENT_USER, so the test must stop here when the override is not
  // in force.
  ASSERT_TRUE(user.active());
  EXPECT_EQ("", AppRegistry::GetDeviceId());
  AppRegistry::SetDeviceId("0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", AppRegistry::GetDeviceId());
  std::wstring stored;
  // Reads past the getter, which pins the value name and the key path: a change made to getter and
  // setter alike would otherwise go unnoticed.
  ASSERT_TRUE(Util::ReadRegistryString(L"AppTallyraDeviceId", stored, L"Software\\Quorin\\Sarvel.2"));
  EXPECT_EQ(L"0123456789ABCDEF0123456789ABCDEF", stored);

  AppRegistry::SetDeviceId("\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ("\xD0\x9F\xD1\x80\xD0\xB8", AppRegistry::GetDeviceId());
  // Not UTF-8: nothing is written.
  AppRegistry::SetDeviceId("bad\xFF");
  // The earlier id has to remain, neither emptied nor replaced by the readable part "bad".
  EXPECT_EQ("\xD0\x9F\xD1\x80\xD0\xB8", AppRegistry::GetDeviceId());
  // A stored text that is no valid UTF-16 reads as none.
  Util::WriteRegistryString(L"AppTallyraDeviceId", std::wstring(1, wchar_t(0xD800)), AppRegistry::ApplicationKey);
  EXPECT_EQ("", AppRegistry::GetDeviceId());
}

TEST(settings, uac_is_off_only_for_a_dword_zero) {
  // Asked before any override exists, so this sees the prefix's own value.
  if (sarvel::test::running_under_wine()) {
    // Wine's prefix has "EnableLUA" 0.
    EXPECT_FALSE(Util::IsUacEnabled());
  }
  const wchar_t* const policy = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  const DWORD zero = 0;
  const DWORD one = 1;
  // The last two rows hold a zero in another registry type: the type has to be checked, not just
  // the bytes. The text "0" is 4 bytes, one character and its null.
  const struct {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    bool enabled;
  } cases[] = {
      {"missing", REG_NONE, nullptr, 0, true}, {"zero", REG_DWORD, &zero, 4, false}, {"one", REG_DWORD, &one, 4, true},
      {"text zero", REG_SZ, L"0", 4, true},    {"binary zero", REG_BINARY, &zero, 4, true},
  };
  for (const auto& c : cases) {
    // Made anew for each case and ended with it, so that no case sees the value written by the one
    // before.
    const sarvel::test::registry_override machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.active());
    if (c.type != REG_NONE) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, policy, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                                 nullptr));
      ::RegSetValueExW(key, L"EnableLUA", 0, c.type, static_cast<const BYTE*>(c.data), c.size);
      ::RegCloseKey(key);
    }
    EXPECT_EQ(c.enabled, Util::IsUacEnabled()) << c.name;
  }
}

}  // namespace
