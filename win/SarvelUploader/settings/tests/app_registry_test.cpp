#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <vector>

namespace {

using namespace settings_test;

struct Value {
  LONG result = ERROR_FILE_NOT_FOUND;
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

Value Query(const wchar_t* key_path, const wchar_t* name) {
  Value value;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.result = ::RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  value.bytes.resize(size);
  if (value.result == ERROR_SUCCESS && size)
    value.result = ::RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
  ::RegCloseKey(key);
  return value;
}

std::vector<BYTE> StringBytes(const std::wstring& text) {
  const BYTE* data = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(data, data + (text.size() + 1) * sizeof(wchar_t));
}

void Set(const wchar_t* key_path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  ::RegCloseKey(key);
}

class AppRegistryTest : public SettingsTest {
protected:
  void TearDown() override {
    AppRegistry::SetTodayForTests(nullptr);
    SettingsTest::TearDown();
  }
};

TEST_F(AppRegistryTest, RunValueAndShellExtensionValues) {
  HKEY run = nullptr;
  const bool had_run_key = ::RegOpenKeyExW(HKEY_CURRENT_USER, AppRegistry::RunKey, 0, KEY_READ, &run) == ERROR_SUCCESS;
  if (run) ::RegCloseKey(run);
  if (!had_run_key) {
    // Some fresh Wine prefixes lack it; the value is not written then.
    AppRegistry::SetAutoStart(true);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(AppRegistry::RunKey, L"Sarvel2").result);
    Set(AppRegistry::RunKey, L"", REG_SZ, L"", 2);
  }
  std::printf("The prefix %s a Run key.\n", had_run_key ? "has" : "lacks");
  AppRegistry::SetAutoStart(true);
  const std::wstring path = Util::GetModulePath();
  const std::wstring expected =
      (path.find(L' ') == std::wstring::npos ? path : L"\"" + path + L"\"") + L" -autostart";
  const Value written = Query(AppRegistry::RunKey, L"Sarvel2");
  EXPECT_EQ(DWORD(REG_SZ), written.type);
  EXPECT_EQ(StringBytes(expected), written.bytes);
  AppRegistry::SetAutoStart(false);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(AppRegistry::RunKey, L"Sarvel2").result);
  AppRegistry::SetAutoStart(false);  // missing: nothing happens

  Util::WriteRegistryString(L"DownloadsPath", L"C:\\kept", AppRegistry::OlderGenerationKey);
  AppRegistry::WriteShellExtensionInfo(L"");
  EXPECT_EQ(StringBytes(L"C:\\kept"), Query(AppRegistry::OlderGenerationKey, L"DownloadsPath").bytes);
  EXPECT_EQ(StringBytes(path), Query(AppRegistry::OlderGenerationKey, L"SyncManPath").bytes);
  const Value version = Query(AppRegistry::OlderInstallerKey, L"FullVersion");
  EXPECT_EQ(DWORD(REG_SZ), version.type);
  EXPECT_EQ(22u, version.bytes.size());
  EXPECT_EQ(StringBytes(L"3.0.8.2489"), version.bytes);
  AppRegistry::WriteShellExtensionInfo(L"C:\\Sync\\Downloads");
  EXPECT_EQ(StringBytes(L"C:\\Sync\\Downloads"), Query(AppRegistry::OlderGenerationKey, L"DownloadsPath").bytes);
}

TEST_F(AppRegistryTest, StringValuesOfEveryKind) {
  const DWORD number = 5;
  const struct {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    const wchar_t* read;
  } cases[] = {
      {"missing", REG_NONE, nullptr, 0, L""},
      {"REG_SZ", REG_SZ, L"C:\\Sync", 16, L"C:\\Sync"},
      {"empty", REG_SZ, L"", 2, L""},
      {"REG_EXPAND_SZ unexpanded", REG_EXPAND_SZ, L"%TEMP%\\x", 18, L"%TEMP%\\x"},
      {"without its NUL", REG_SZ, L"C:\\Sync", 14, L"C:\\Sync"},
      {"a DWORD", REG_DWORD, &number, 4, L""},
      {"binary", REG_BINARY, L"C:\\Sync", 16, L""},
  };
  for (const auto& c : cases) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
    if (c.type != REG_NONE) Set(AppRegistry::ApplicationKey, L"RootFolder", c.type, c.data, c.size);
    EXPECT_EQ(std::wstring(c.read), AppRegistry::GetRootFolder()) << c.name;
  }
}

TEST_F(AppRegistryTest, ScreenshotValuesLiveOutsideTheFile) {
  const DWORD one = 1;
  const DWORD two = 2;
  const struct {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    int loaded;
    bool written;  // REG_DWORD 1 after the next save, else no value
  } cases[] = {
      {"missing", REG_NONE, nullptr, 0, 0, false},   {"a DWORD 1", REG_DWORD, &one, 4, 1, true},
      {"a DWORD 2", REG_DWORD, &two, 4, 2, false},   {"a text 1", REG_SZ, L"1", 4, 0, false},
      {"binary 1", REG_BINARY, &one, 4, 0, false},   {"a DWORD cut short", REG_DWORD, &one, 2, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
    if (c.type != REG_NONE) {
      Set(AppRegistry::OlderGenerationKey, L"ScreenshotName", c.type, c.data, c.size);
      Set(AppRegistry::OlderGenerationKey, L"ScreenshotType", c.type, c.data, c.size);
    }
    Settings::SettingsManager settings;
    settings.Screenshots.Load(Settings::Tree());
    EXPECT_EQ(c.loaded, settings.Screenshots.ScreenshotName.Get());
    EXPECT_EQ(c.loaded, settings.Screenshots.ScreenshotType.Get());
    Settings::Tree node;
    settings.Screenshots.Save(node);
    for (const wchar_t* name : {L"ScreenshotName", L"ScreenshotType"}) {
      const Value value = Query(AppRegistry::OlderGenerationKey, name);
      if (c.written) {
        EXPECT_EQ(DWORD(REG_DWORD), value.type);
        EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), value.bytes);
      } else {
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, value.result);
      }
    }
    EXPECT_EQ("true", node.get<std::string>("Screenshots.<xmlattr>.ShowPromo"));
  }
}

TEST_F(AppRegistryTest, CrashDaysAroundMidnight) {
  boost::gregorian::date today(2019, boost::gregorian::Mar, 7);
  AppRegistry::SetTodayForTests([&] { return today; });
  EXPECT_FALSE(AppRegistry::IsLastCrashToday()) << "missing";
  EXPECT_TRUE(AppRegistry::RegisterCrash());
  EXPECT_EQ(StringBytes(L"2019-Mar-07"), Query(AppRegistry::CrashKey, L"LastCrashDate").bytes);
  const Value count = Query(AppRegistry::CrashKey, L"CrashNumberOnLastDay");
  EXPECT_EQ(DWORD(REG_DWORD), count.type);
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), count.bytes);
  EXPECT_TRUE(AppRegistry::IsLastCrashToday());
  Util::WriteDwordValue(L"CrashNumberOnLastDay", 2, AppRegistry::CrashKey);
  EXPECT_FALSE(AppRegistry::RegisterCrash()) << "the same day";
  EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), Query(AppRegistry::CrashKey, L"CrashNumberOnLastDay").bytes);

  today = boost::gregorian::date(2019, boost::gregorian::Mar, 8);  // past midnight
  EXPECT_FALSE(AppRegistry::IsLastCrashToday());
  EXPECT_TRUE(AppRegistry::RegisterCrash());
  EXPECT_EQ(StringBytes(L"2019-Mar-08"), Query(AppRegistry::CrashKey, L"LastCrashDate").bytes);
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), Query(AppRegistry::CrashKey, L"CrashNumberOnLastDay").bytes);

  const struct {
    const wchar_t* stored;
    bool today;
  } texts[] = {{L"2019/3/8", true}, {L"2019-mar-08", true}, {L"2019-Foo-08", false}, {L"yesterday", false},
               {L"2019-Mar-07", false}, {L"", false}};
  for (const auto& t : texts) {
    Util::WriteRegistryString(L"LastCrashDate", t.stored, AppRegistry::CrashKey);
    EXPECT_EQ(t.today, AppRegistry::IsLastCrashToday()) << t.stored;
  }
  AppRegistry::SetAllowedCrashSendingNumberPerDay(5);
  EXPECT_EQ((std::vector<BYTE>{5, 0, 0, 0}), Query(AppRegistry::CrashKey, L"AllowedCrashSendingNumberPerDay").bytes);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(AppRegistry::ApplicationKey, L"AllowedCrashSendingNumberPerDay").result);
}

TEST(AppRegistryDumps, BuildNumberOfADumpName) {
  const struct {
    const wchar_t* name;
    std::int64_t number;
  } cases[] = {
      {L"Sarvel2.exe-2489-123456.dmp", 2489}, {L"Sarvel2.exe-2489.dmp", -1}, {L"a--b", -1},
      {L"a-12x-b", 12},                        {L"a-x12-b", -1},              {L"a-99999999999999999999-b", -1},
      {L"nodash.dmp", -1},                     {L"a- 7-b", 7},  {L"a-+7-b", 7},              {L"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.number, Util::ParseDumpBuildNumber(c.name)) << c.name;
}

TEST_F(AppRegistryTest, LogFoldersForTheProblemReport) {
  const fs::path settings = Settings::GetSettingsFolder();
  const fs::path dumps = settings / L"dumps";
  for (const wchar_t* name : {L"preview_cache", L"sv2_tmp", L"dumps", L"42"}) fs::create_directories(settings / name);
  Write(settings / L"settings.xml", "x");
  const std::vector<std::wstring> expected = {settings.wstring(), dumps.wstring(), (settings / L"42").wstring()};
  EXPECT_EQ(expected, Util::ListLogFolders(dumps.wstring()));
}

}  // namespace
