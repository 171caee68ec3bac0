#include "win/SarvelUploader/settings/legacy_settings.hpp"

#include "tools/test_support/log_text.hpp"
#include "win/SarvelUploader/settings/tests/legacy_archive.hpp"
#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <shlobj.h>

#include <functional>

namespace {

using namespace settings_test;
using LegacySettings::MenuSettings;
using LegacySettings::PhotostreamInfo;
using LegacySettings::UserInfo;

// Two users: the first with class versions 2 and 1 and two folders, the
// second reusing the class information.
ArchiveBytes TwoUsers(unsigned user_version = 2, unsigned folder_version = 1) {
  ArchiveBytes a;
  a.Class(0).Count(2);                                   // the map
  a.Class(0).Wide(L"alice");                             // its first pair
  a.Class(user_version).Class(0).Count(2);               // UserInfo, its vector
  a.Class(folder_version);
  if (folder_version >= 1) a.Text("/disk/a");
  a.Wide(L"C:\\a").Bool(false);
  if (folder_version >= 1) a.Text("/disk/b");
  a.Wide(L"C:\\b").Bool(true);
  a.Wide(L"C:\\Sync\\alice");
  if (user_version >= 1) a.Bool(true).Bool(false);
  if (user_version >= 2) a.I32(7);
  a.Wide(L"\x0411\x043E\x0431").Count(0).Wide(L"D:\\bob");  // the second pair
  if (user_version >= 1) a.Bool(false).Bool(false);
  if (user_version >= 2) a.I32(0);
  return a;
}

class LegacySettingsTest : public SettingsTest {
protected:
  void SetUp() override {
    SettingsTest::SetUp();
    fs::create_directories(folder_);
  }
  const fs::path folder_ = LegacySettings::GetLegacySettingsFolder();
  const fs::path file_ = folder_ / L"users_settings.dat";
};

TEST_F(LegacySettingsTest, TheFolderIsBesideTheSettingsFolder) {
  EXPECT_EQ(Util::GetKnownFolderPath(FOLDERID_LocalAppData) + L"\\Quorin\\Sarvel", folder_.wstring());
  EXPECT_EQ("\"C:\\a&\"b&&c\"", LegacySettings::QuotedPath(L"C:\\a\"b&c"));
}

TEST_F(LegacySettingsTest, UserArchivesOfEveryClassVersion) {
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
    std::function<bool(std::map<std::wstring, UserInfo>&)> holds;
  } rows[] = {
      {"versions 2 and 1", TwoUsers().bytes, true,
       [](std::map<std::wstring, UserInfo>& users) {
         const UserInfo& alice = users[L"alice"];
         return users.size() == 2 && alice.sync_folder == L"C:\\Sync\\alice" && alice.folders.size() == 2 &&
                alice.folders[0].url == "/disk/a" && alice.folders[0].path == L"C:\\a" &&
                !alice.folders[0].synchronised && alice.folders[1].synchronised && alice.unused_flag1 &&
                alice.unused_number == 7 && users[L"\x0411\x043E\x0431"].sync_folder == L"D:\\bob";
       }},
      {"version 0 folders take their address from the path", TwoUsers(0, 0).bytes, true,
       [](std::map<std::wstring, UserInfo>& users) {
         const UserInfo& alice = users[L"alice"];
         return users.size() == 2 && alice.folders.size() == 2 && alice.folders[0].url == "C:\\a" &&
                alice.folders[1].url == "C:\\b" && alice.folders[1].synchronised &&
                users[L"\x0411\x043E\x0431"].sync_folder == L"D:\\bob";
       }},
      {"version 1 users", TwoUsers(1, 1).bytes, true,
       [](std::map<std::wstring, UserInfo>& users) { return users.size() == 2 && users[L"alice"].unused_flag1; }},
      {"a newer user class is refused", TwoUsers(3, 1).bytes, false, nullptr},
      {"a newer folder class is refused", TwoUsers(2, 2).bytes, false, nullptr},
      {"cut inside the second user", TwoUsers().bytes.substr(0, TwoUsers().bytes.size() - 6), false, nullptr},
      {"cut inside the header", TwoUsers().bytes.substr(0, 20), false, nullptr},
      {"a count of 2^31 with 10 bytes left", ArchiveBytes().Class(0).U32(0x80000000u).U32(0).Class(0).U8(1).bytes,
       false, nullptr},
      {"a folder count of 2^31",
       ArchiveBytes().Class(0).Count(1).Class(0).Wide(L"a").Class(2).Class(0).U32(0x80000000u).U32(0).bytes, false,
       nullptr},
      {"a string length past the end", ArchiveBytes().Class(0).Count(1).Class(0).U32(0xFFFFFFF0u).U8(65).bytes, false,
       nullptr},
      {"a 64-bit writer's lengths", [] {
         ArchiveBytes a;
         a.bytes = std::string("\x16\0\0\0\0\0\0\0serialization::archive\x13\0\x04\x04\x04\x08\x01\0\0\0", 40);
         return a.Class(0).U32(0).U32(0).U32(0).bytes;
       }(), false, nullptr},
      {"no signature", std::string(64, '\0'), false, nullptr},
      {"0 bytes", "", false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Write(file_, row.bytes);
    std::map<std::wstring, UserInfo> users;
    EXPECT_EQ(row.loads, LegacySettings::LoadUserInfos(file_.wstring(), users));
    if (row.holds) EXPECT_TRUE(row.holds(users));
  }
  fs::remove(file_);
  std::map<std::wstring, UserInfo> users;
  EXPECT_FALSE(LegacySettings::LoadUserInfos(file_.wstring(), users));
  const std::string log = LogText();
  const std::string line = "Failed to read file " + LegacySettings::QuotedPath(file_.wstring()) + ": ";
  EXPECT_EQ(11u, sarvel::test::count_of(log, line)) << log;
  EXPECT_NE(std::string::npos, log.find(line + "couldn't open")) << log;
  EXPECT_NE(std::string::npos, log.find(line + "class version LegacySettings::UserInfo")) << log;
}

TEST_F(LegacySettingsTest, PhotoDeviceStatesOfEveryClassVersion) {
  const fs::path file = folder_ / L"photostream_settings.dat";
  const auto archive = [](unsigned info_version, unsigned device_version) {
    ArchiveBytes a;
    a.Class(0).Count(1).Class(0).Wide(L"alice");
    a.Class(info_version).Class(0).Count(3);  // PhotostreamInfo and its device map
    a.Class(0).Wide(L"cam").Class(device_version).Bool(true);
    if (device_version >= 1) a.I32(0);
    a.Wide(L"phone").Bool(false);
    if (device_version >= 1) a.I32(0);
    a.Wide(L"tab").Bool(true);
    if (device_version >= 1) a.I32(3);
    a.Bool(true);
    if (info_version >= 1) a.Bool(true).Bool(true);
    return a.bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
    int tab_state;
    bool experimental;
  } rows[] = {
      {"versions 1 and 1", archive(1, 1), true, 3, true},
      {"version 0 devices", archive(1, 0), true, 4, true},
      {"version 0 info", archive(0, 1), true, 3, false},
      {"a newer device class", archive(1, 2), false, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Write(file, row.bytes);
    std::map<std::wstring, PhotostreamInfo> infos;
    ASSERT_EQ(row.loads, LegacySettings::LoadPhotostreamInfos(file.wstring(), infos));
    if (!row.loads) continue;
    PhotostreamInfo& alice = infos[L"alice"];
    EXPECT_EQ(4, alice.devices[L"cam"].state) << "enabled, no state";
    EXPECT_EQ(8, alice.devices[L"phone"].state) << "disabled, no state";
    EXPECT_EQ(row.tab_state, alice.devices[L"tab"].state);
    EXPECT_TRUE(alice.import_enabled);
    EXPECT_EQ(row.experimental, alice.experimental);
    EXPECT_EQ(row.experimental, alice.import_choice_changed);
  }
}

TEST_F(LegacySettingsTest, MenuSettingsOfEveryClassVersion) {
  const fs::path file = folder_ / L"menu_settings.dat";
  const auto archive = [](unsigned version) {
    ArchiveBytes a;
    a.Class(version).I32(9).I32(1).Class(0).Count(2);
    a.Class(1).I32(0).I32(0x32).Bool(true).Bool(false).Bool(true).Bool(false).Bool(false).Bool(false).I32(2);
    a.I32(0).I32(0x41).Bool(false).Bool(true).Bool(false).Bool(true).Bool(true).Bool(true).I32(5);
    if (version >= 1) a.Bool(true);
    if (version >= 2) a.Bool(true);
    if (version >= 3) a.I64(-1).I32(0).Bool(false);
    return a.bytes;
  };
  const struct {
    unsigned version;
    bool loads;
    bool hot_keys_disabled;
    std::int64_t marker;
    std::int32_t window_snapshot;
  } rows[] = {
      {3, true, true, -1, 0}, {2, true, true, 0, 1}, {1, true, false, 0, 1}, {0, true, false, 0, 1},
      {4, false, false, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    Write(file, archive(row.version));
    MenuSettings menu;
    menu.hot_keys_disabled = true;  // a loaded object starts from zero
    ASSERT_EQ(row.loads, LegacySettings::LoadMenuSettings(file.wstring(), menu));
    if (!row.loads) continue;
    EXPECT_EQ(1, menu.desktop_snapshot);
    EXPECT_EQ(row.window_snapshot, menu.window_snapshot);
    EXPECT_EQ(row.hot_keys_disabled, menu.hot_keys_disabled);
    EXPECT_EQ(row.marker, menu.area_promo_marker);
    ASSERT_EQ(2u, menu.shortcuts.size());
    EXPECT_EQ(0x32, menu.shortcuts[0].key_code);
    EXPECT_TRUE(menu.shortcuts[0].ctrl && menu.shortcuts[0].shift && !menu.shortcuts[0].alt);
    EXPECT_EQ(2, menu.shortcuts[0].id);
    EXPECT_TRUE(menu.shortcuts[1].alt && menu.shortcuts[1].win);
    EXPECT_EQ(5, menu.shortcuts[1].id);
  }
  EXPECT_NE(std::string::npos, LogText().find("menu_settings.dat\": class version LegacySettings::MenuSettings"));
}

}  // namespace
