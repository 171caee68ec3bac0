#include "win/SarvelUploader/settings/migration_manager.hpp"

#include "win/SarvelUploader/util/protected_string.hpp"

#include "tools/test_support/log_text.hpp"
#include "win/SarvelUploader/settings/tests/legacy_archive.hpp"
#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <functional>

namespace {

using namespace settings_test;
using MigrationManager::UserMigration;
using MigrationManager::V1Settings;
using Settings::SettingsManager;

class MigrationTest : public SettingsTest {
protected:
  void SetUp() override {
    SettingsTest::SetUp();
    fs::create_directories(folder_);
  }
  const fs::path folder_ = LegacySettings::GetLegacySettingsFolder();
};

// alice: an excluded folder listed twice, once synchronised; two excluded
// entries of one address; bob: no photo-import settings.
std::string Users() {
  ArchiveBytes a;
  a.Class(0).Count(2).Class(0).Wide(L"alice").Class(2).Class(0).Count(4).Class(1);
  a.Text("/disk/x").Wide(L"C:\\x").Bool(true);
  a.Text("/disk/x").Wide(L"C:\\x-excluded").Bool(false);
  a.Text("/disk/y").Wide(L"C:\\y1").Bool(false);
  a.Text("/disk/y").Wide(L"C:\\y2").Bool(false);
  a.Wide(L"C:\\Sync\\alice").Bool(false).Bool(false).I32(0);
  a.Wide(L"bob").Count(0).Wide(L"D:\\bob").Bool(false).Bool(false).I32(0);
  return a.bytes;
}

std::string Photostreams() {
  ArchiveBytes a;
  a.Class(0).Count(1).Class(0).Wide(L"alice").Class(1).Class(0).Count(1);
  a.Class(0).Wide(L"cam").Class(1).Bool(true).I32(0);
  a.Bool(false).Bool(true).Bool(true);
  return a.bytes;
}

TEST_F(MigrationTest, UserRecordsFromTheUsersAndPhotoArchives) {
  SettingsManager settings;
  V1Settings v1(folder_.wstring(), settings);
  EXPECT_FALSE(v1.ReadUsers()) << "no users archive";
  Write(folder_ / L"users_settings.dat", Users());
  ASSERT_TRUE(v1.ReadUsers()) << "the photo archive may be missing";
  EXPECT_TRUE(v1.records["alice"].devices.empty());
  Write(folder_ / L"photostream_settings.dat", Photostreams());
  ASSERT_TRUE(v1.ReadUsers());
  ASSERT_EQ(2u, v1.records.size());
  const Settings::MigrationInfo::UserRecord& alice = v1.records["alice"];
  EXPECT_EQ(L"C:\\Sync\\alice", alice.SyncFolder);
  const std::map<std::string, std::wstring> excluded = {{"/disk/x", L"C:\\x-excluded"}, {"/disk/y", L"C:\\y2"}};
  EXPECT_EQ(excluded, alice.excluded);
  EXPECT_FALSE(alice.EnableAutorun);
  EXPECT_TRUE(alice.EnableAutorunChanged && alice.ExperimentalEnabled);
  EXPECT_EQ((std::map<std::wstring, int>{{L"cam", 4}}), alice.devices);
  const Settings::MigrationInfo::UserRecord& bob = v1.records["bob"];
  EXPECT_TRUE(bob.EnableAutorun);
  EXPECT_TRUE(bob.devices.empty() && bob.excluded.empty());

  // Stored with the sync switch, written with the next save.
  v1.sync_enabled = false;
  v1.StoreUserRecords();
  EXPECT_FALSE(settings.Migration.SyncEnabled);
  settings.Save();
  SettingsManager again;
  ASSERT_TRUE(again.LoadCommon());
  EXPECT_EQ(2u, again.Migration.users.size());
  EXPECT_EQ(L"C:\\x-excluded", again.Migration.users["alice"].excluded["/disk/x"]);
  EXPECT_FALSE(again.Migration.SyncEnabled);

  // A damaged photo archive costs only the photo settings.
  Write(folder_ / L"photostream_settings.dat", Photostreams().substr(0, 60));
  ASSERT_TRUE(v1.ReadUsers());
  EXPECT_TRUE(v1.records["alice"].EnableAutorun);
  EXPECT_TRUE(v1.records["alice"].devices.empty());
}

const std::string FullConfig =
    "<Sarvel>"
    "<User><Login>old@example.com</Login><Uid>1234</Uid><Token>TOKEN</Token></User>"
    "<Account><StopSync>true</StopSync></Account>"
    "<General><Startup>false</Startup><ShareEvent>false</ShareEvent><RivuleLikesEvent>0</RivuleLikesEvent>"
    "<AutoUpdate>false</AutoUpdate></General>"
    "<Proxy><UseProxy>2</UseProxy><Server>proxy.local</Server><Port>3128</Port><UseAccount>yes</UseAccount>"
    "<Username>u</Username><Password>p</Password></Proxy>"
    "</Sarvel>";

std::string WithoutElement(std::string text, const std::string& element) {
  const auto begin = text.find("<" + element + ">");
  const auto end = text.find("</" + element + ">");
  text.erase(begin, end + element.size() + 3 - begin);
  return text;
}

std::string Swapped(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST_F(MigrationTest, ConfigFilesApplyAsFarAsTheyGo) {
  const std::string token = SecureString::Encrypt("v1-oauth-token");
  ASSERT_FALSE(token.empty());
  const std::string full = Swapped(FullConfig, "TOKEN", token);
  struct Expect {
    bool login;          // ReadLogin's answer, with login and uid read
    bool sync_enabled;   // ReadLogin's sync switch
    bool general;        // Startup and the notification switches applied
    bool proxy;          // the proxy values applied
    bool account;        // SyncEnabled and AutoUpdate applied
    std::uint32_t config;
    std::size_t login_lines;  // "Failed to retrive v1 login from file "
    std::size_t apply_lines;  // "Failed to read file "
  };
  const struct {
    const char* name;
    std::string text;  // empty: no file
    Expect expect;
  } rows[] = {
      {"complete", full, {true, false, true, true, true, 2, 0, 0}},
      {"empty token", Swapped(full, token, ""), {false, false, true, true, true, 2, 0, 0}},
      {"a token of another key", Swapped(full, token, "QUJDREVGR0g"), {false, false, true, true, true, 2, 0, 0}},
      {"no Proxy", WithoutElement(full, "Proxy"), {true, false, true, false, false, 1, 0, 1}},
      {"no General", WithoutElement(full, "General"), {true, false, false, false, false, 1, 0, 1}},
      {"no Account", WithoutElement(full, "Account"), {true, true, true, true, false, 2, 1, 1}},
      {"no User", WithoutElement(full, "User"), {false, true, true, true, true, 2, 1, 0}},
      {"another root", Swapped(Swapped(full, "<Sarvel>", "<Other>"), "</Sarvel>", "</Other>"),
       {false, true, false, false, false, 1, 1, 1}},
      {"UseProxy 7", Swapped(full, "<UseProxy>2", "<UseProxy>7"), {true, false, true, true, true, 1, 0, 0}},
      {"no UseProxy", Swapped(full, "<UseProxy>2</UseProxy>", ""), {true, false, true, true, true, 0, 0, 0}},
      {"garbage", "\x01\x02<<>>not xml", {false, true, false, false, false, 1, 1, 1}},
      {"nested too deep", [] {
         std::string text = "<Sarvel>";
         for (int i = 0; i < 100000; ++i) text += "<a>";
         return text;
       }(), {false, true, false, false, false, 1, 1, 1}},
      {"no file", "", {false, true, false, false, false, 1, 1, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = folder_ / L"config.xml";
    fs::remove(file);
    if (!row.text.empty()) Write(file, row.text);
    Logging::CloseGuiLog();
    fs::remove(logs_ / L"log" / L"gui.log");
    Logging::OpenGuiLog((logs_ / L"log").wstring());

    SettingsManager settings;
    settings.Proxy.Config.Assign(1);  // "no proxy" must be told, not assumed
    settings.Proxy.SetDirty(false);
    V1Settings v1(folder_.wstring(), settings);
    const Expect& e = row.expect;
    EXPECT_EQ(e.login, v1.ReadLogin());
    EXPECT_EQ(e.login ? "old@example.com" : "", v1.login);
    EXPECT_EQ(e.login ? "1234" : "", v1.uid);
    EXPECT_EQ(e.login ? "v1-oauth-token" : "", v1.token);
    EXPECT_EQ(e.sync_enabled, v1.sync_enabled);

    v1.ApplyConfigSettings();
    EXPECT_EQ(!e.general, settings.General.AutoStart.Get());
    EXPECT_EQ(!e.general, settings.Notifications.Share.Get());
    EXPECT_EQ(!e.general, settings.Notifications.RivuleLikes.Get());
    EXPECT_TRUE(settings.Notifications.RivuleComment) << "absent: unchanged";
    EXPECT_FALSE(settings.General.IsDirty() || settings.Notifications.IsDirty()) << "written directly";
    EXPECT_EQ(e.proxy ? "proxy.local" : "", settings.Proxy.Server.Get());
    EXPECT_EQ(e.proxy ? 3128u : 0u, settings.Proxy.Port.Get());
    EXPECT_EQ(e.proxy, settings.Proxy.UseAuth.Get());
    EXPECT_EQ(e.proxy ? "p" : "", settings.Proxy.Password.Get());
    EXPECT_EQ(e.config, settings.Proxy.Config.Get());
    EXPECT_EQ(e.account, !settings.Advanced.SyncEnabled);
    EXPECT_EQ(e.account, settings.Advanced.IsDirty()) << "SyncEnabled is assigned";
    EXPECT_EQ(e.account, !settings.Advanced.AutoUpdate);
    const std::string log = LogText();
    const std::string quoted = LegacySettings::QuotedPath(file.wstring());
    EXPECT_EQ(e.login_lines, sarvel::test::count_of(log, "Failed to retrive v1 login from file " + quoted + ": "))
        << log;
    EXPECT_EQ(e.apply_lines, sarvel::test::count_of(log, "Failed to read file " + quoted + ": ")) << log;
    EXPECT_EQ(std::string::npos, log.find("v1-oauth-token"));
  }
}

std::string Menu(std::int64_t marker) {
  ArchiveBytes a;
  a.Class(3).I32(0).I32(0).Class(0).Count(3);
  a.Class(1).I32(0).I32(0x32).Bool(true).Bool(false).Bool(true).Bool(false).Bool(false).Bool(false).I32(2);
  a.I32(0).I32(0x41).Bool(false).Bool(true).Bool(false).Bool(true).Bool(false).Bool(false).I32(5);
  a.I32(0).I32(0x31).Bool(true).Bool(false).Bool(true).Bool(false).Bool(false).Bool(false).I32(1);  // the default
  a.Bool(false).Bool(true).I64(marker).I32(7).Bool(false);
  return a.bytes;
}

TEST_F(MigrationTest, MenuSettingsBecomeHotKeysAndSwitches) {
  const struct {
    std::int64_t marker;
    bool show_area_promo;
  } rows[] = {{-1, false}, {0, true}, {12345, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.marker);
    Write(folder_ / L"menu_settings.dat", Menu(row.marker));
    SettingsManager settings;
    V1Settings v1(folder_.wstring(), settings);
    v1.ApplyMenuSettings();
    EXPECT_EQ(row.show_area_promo, settings.Screenshots.ShowAreaPromo.Get());
    EXPECT_FALSE(settings.HotKeys.ScreenshotsHotKeysEnabled) << "disabled in the archive";
    EXPECT_FALSE(settings.HotKeys.HandleDesktopSnapshot);
    EXPECT_TRUE(settings.HotKeys.HandleWindowSnapshot);
    EXPECT_EQ((Settings::HotKey{6, 0x32}), settings.HotKeys.CaptureWindow.Get());
    EXPECT_EQ((Settings::HotKey{6, '1'}), settings.HotKeys.CaptureRegion.Get());
    EXPECT_EQ((Settings::HotKey{6, '2'}), settings.HotKeys.CaptureAndPublish.Get()) << "id 5 changes nothing";
  }
  EXPECT_EQ(3u, sarvel::test::count_of(LogText(), "Invalid hot key id 5"));
  // Without the archive nothing changes.
  fs::remove(folder_ / L"menu_settings.dat");
  SettingsManager settings;
  V1Settings(folder_.wstring(), settings).ApplyMenuSettings();
  EXPECT_TRUE(settings.HotKeys.ScreenshotsHotKeysEnabled && settings.Screenshots.ShowAreaPromo);
  EXPECT_FALSE(settings.HotKeys.IsDirty());
}

TEST_F(MigrationTest, ARecordIsAppliedOnceAtTheUsersCoreStart) {
  const sarvel::test::temp_folder sync;
  SettingsManager settings;
  Settings::MigrationInfo::UserRecord record;
  record.SyncFolder = sync.path().wstring();
  record.EnableAutorun = false;
  record.devices[L"cam"] = 8;
  settings.Migration.users["here"] = record;
  record.SyncFolder = (sync.path() / L"gone").wstring();
  settings.Migration.users["gone"] = record;

  EXPECT_EQ(nullptr, UserMigration::Create("nobody", settings));
  EXPECT_EQ(nullptr, UserMigration::Create("gone", settings));
  EXPECT_EQ(0u, settings.Migration.users.count("gone")) << "dropped at once";
  EXPECT_TRUE(settings.Migration.IsDirty());
  {
    const std::shared_ptr<UserMigration> migration = UserMigration::Create("here", settings);
    ASSERT_NE(nullptr, migration);
    migration->ApplySettings();
    EXPECT_EQ(sync.path().wstring(), settings.User.SyncFolder.Get());
    EXPECT_FALSE(settings.PhotoDevices.Enabled);
    EXPECT_EQ((std::map<std::wstring, int>{{L"cam", 8}}), settings.PhotoDevices.devices);
    EXPECT_TRUE(settings.PhotoDevices.IsDirty());
    EXPECT_TRUE(settings.User.ShowMigrationWizard);
    EXPECT_EQ(1u, settings.Migration.users.count("here")) << "kept while it is held";
  }
  EXPECT_TRUE(settings.Migration.users.empty());
  settings.Save();
  EXPECT_EQ(std::string::npos, Read(CommonFile()).find("<Migration")) << Read(CommonFile());
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Migration: User gone migration failed. Target folder doesn't exist"));
  EXPECT_EQ(std::string::npos, log.find("Migration: User nobody"));
  EXPECT_NE(std::string::npos, log.find("Migration: Applying settings for 'here'"));
}

TEST_F(MigrationTest, TrashFilesOfTheFirstGenerationAreDeleted) {
  const sarvel::test::temp_folder sync;
  const wchar_t* const names[] = {L"\x041A\x043E\x0440\x0437\x0438\x043D\x0430.sarvelTrash", L"Recycle Bin.sarvelTrash",
                                  L"Geri D\x00F6n\x00FC\x015F\x00FCm Kutusu.sarvelTrash",
                                  L"\x041A\x043E\x0448\x0438\x043A.sarvelTrash"};
  for (const wchar_t* name : names) Write(sync.path() / name, "trash");
  Write(sync.path() / L"other.sarvelTrash", "kept");
  MigrationManager::DeleteTrashFiles(sync.path().wstring());
  for (const wchar_t* name : names) EXPECT_FALSE(fs::exists(sync.path() / name));
  EXPECT_TRUE(fs::exists(sync.path() / L"other.sarvelTrash"));
  MigrationManager::DeleteTrashFiles(sync.path().wstring());
  EXPECT_EQ(std::string::npos, LogText().find("Migration: Failed to delete file")) << "none there: nothing to say";

  fs::create_directories(sync.path() / names[1]);
  MigrationManager::DeleteTrashFiles(sync.path().wstring());
  EXPECT_TRUE(fs::is_directory(sync.path() / names[1]));
  const std::string log = LogText();
  const std::string line = "Migration: Failed to delete file " +
                           LegacySettings::QuotedPath((sync.path() / names[1]).wstring()) + ". Error code: ";
  const auto at = log.find(line);
  ASSERT_NE(std::string::npos, at) << log;
  // Windows and Wine both refuse a directory with ERROR_ACCESS_DENIED.
  EXPECT_EQ("5", log.substr(at + line.size(), log.find_first_of("\r\n", at) - at - line.size()));
}

}  // namespace
