#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"

#include "tools/test_support/log_text.hpp"
#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <vector>

namespace {

using namespace settings_test;
using Settings::Change;
using Calls = std::vector<std::pair<std::string, Change>>;

// Listeners that write into one timeline, so that the order across them shows.
struct Recorder : Settings::Listener {
  Recorder(const char* n, Calls& sink) : name(n), calls(sink) {}
  void OnSettingsChanged(Change change) override { calls.emplace_back(name, change); }
  std::string name;
  Calls& calls;
};

std::wstring RunValue(DWORD* type = nullptr, DWORD* bytes = nullptr) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, AppRegistry::RunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return L"<no key>";
  wchar_t buffer[2048] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD kind = 0;
  const LONG result = ::RegQueryValueExW(key, L"Sarvel2", nullptr, &kind, reinterpret_cast<BYTE*>(buffer), &size);
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS) return L"<none>";
  if (type) *type = kind;
  if (bytes) *bytes = size;
  return buffer;
}

void EnsureRunKey() {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, AppRegistry::RunKey, 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &key, nullptr));
  ::RegCloseKey(key);
}

std::string ElementNames(const Settings::Tree& node) {
  std::string names;
  for (const auto& child : node) names += child.first + " ";
  return names;
}

class SettingsManagerTest : public SettingsTest {};

TEST_F(SettingsManagerTest, ChangesReachListenersOnceInTableAndSectionOrder) {
  Settings::SettingsManager settings;
  Calls calls;
  Recorder first("first", calls);
  Recorder second("second", calls);
  for (Settings::SettingsBase* section : settings.GetSections()) {
    section->AddListener(&first);
    section->AddListener(&first);  // twice: still once per change
    section->AddListener(&second);
  }
  settings.User.RemoveListener(&second);
  settings.User.RemoveListener(&second);  // absent now: ignored

  // Made in the reverse of the order in which they must arrive.
  settings.User.MonitorLocalFreeSpace.Assign(false);
  settings.User.NewsEnabled.Assign(false);
  settings.User.PhotoDownloadPath.Assign(L"C:\\p");
  settings.User.GallerixAutoUpload.Assign(true);
  settings.User.SyncFolder.Assign(L"C:\\s");
  settings.Proxy.Port.Assign(8080);
  settings.Proxy.Server.Assign("proxy");
  settings.LastAuth.LastUserID.Assign("42");
  settings.LastAuth.LastUserName.Assign("login");
  settings.HotKeys.CaptureWindow.Assign(Settings::HotKey{1, 'Z'});
  settings.HotKeys.NotesHotKeysFailed.Assign(true);
  settings.HotKeys.ShowHotKeyRegFailureWarning.Assign(false);
  settings.General.ShowDropZone.Assign(true);
  settings.General.Migrated.Assign(true);
  settings.Advanced.AutoUpdate.Assign(false);
  settings.Advanced.SyncEnabled.Assign(false);
  settings.Advanced.HideExtensions.Assign(false);
  settings.Advanced.HideExtensions.Assign(true);
  settings.Advanced.HideExtensions.Assign(false);
  settings.Notifications.Share.Assign(true);  // equal: nothing
  EXPECT_FALSE(settings.Notifications.IsDirty());

  settings.Save();
  const Calls expected = {
      {"first", Change::LastUserNameChanged},       {"second", Change::LastUserNameChanged},
      {"first", Change::LastUserIdChanged},         {"second", Change::LastUserIdChanged},
      {"first", Change::ShowDropZoneChanged},       {"second", Change::ShowDropZoneChanged},
      {"first", Change::SyncFolderChanged},         {"first", Change::PhotoDownloadChanged},
      {"first", Change::NewsEnabledChanged},        {"first", Change::MonitorLocalFreeSpaceChanged},
      {"first", Change::ProxyChanged},              {"second", Change::ProxyChanged},
      {"first", Change::HotKeyRegistrationChanged}, {"second", Change::HotKeyRegistrationChanged},
      {"first", Change::HotKeysChanged},            {"second", Change::HotKeysChanged},
      {"first", Change::HideExtensionsChanged},     {"second", Change::HideExtensionsChanged},
      {"first", Change::SyncEnabledChanged},        {"second", Change::SyncEnabledChanged},
      {"first", Change::AutoUpdateChanged},         {"second", Change::AutoUpdateChanged},
  };
  EXPECT_EQ(expected, calls);
  calls.clear();
  settings.Save();
  EXPECT_TRUE(calls.empty()) << "delivered once";
}

TEST_F(SettingsManagerTest, ResetAllQueuesTheFourResetsAndKeepsLoginDevicesAndRecords) {
  EnsureRunKey();
  Settings::SettingsManager settings;
  settings.LastAuth.LastUserID.Assign("7");
  settings.Advanced.SyncEnabled.Assign(false);
  settings.PhotoDevices.devices[L"cam"] = 3;
  settings.Migration.users["old"].SyncFolder = L"C:\\old";
  settings.General.AutoStart.Assign(false);
  EXPECT_EQ(L"<none>", RunValue());
  settings.Save();
  Settings::SettingsFile(settings.GetSections()).SaveCommon();

  Calls calls;
  Recorder recorder("r", calls);
  for (Settings::SettingsBase* section : settings.GetSections()) section->AddListener(&recorder);
  const fs::path editor = fs::path(Settings::GetSettingsFolder()) / L"screenshot_editor.dat";
  Write(editor, "state");
  settings.ResetAll();
  EXPECT_FALSE(fs::exists(editor));
  // AutoStart false -> true writes the Run value at once.
  EXPECT_NE(std::wstring::npos, RunValue().find(L" -autostart"));
  EXPECT_EQ(1u, settings.General.DefaultSection.Get()) << "not the constructed 0";
  settings.Save();
  // Sections in their pass order: general, screenshots, proxy, hot keys.
  const Calls expected = {{"r", Change::GeneralReset},
                          {"r", Change::ScreenshotsReset},
                          {"r", Change::ProxyReset},
                          {"r", Change::HotKeysReset}};
  EXPECT_EQ(expected, calls);
  EXPECT_EQ("7", settings.LastAuth.LastUserID.Get());
  EXPECT_FALSE(settings.Advanced.SyncEnabled);
  EXPECT_EQ(1u, settings.PhotoDevices.devices.size());
  EXPECT_EQ(1u, settings.Migration.users.size());
  // Nothing changed, yet the resets are delivered again.
  calls.clear();
  settings.ResetAll();
  settings.Save();
  EXPECT_EQ(expected, calls);
}

TEST_F(SettingsManagerTest, CommonFileLayoutAndPerUserFileHeldUntilTheUserIsKnown) {
  Settings::SettingsManager settings;
  settings.User.SyncFolder.Assign(L"C:\\Users\\Пользователь\\Sarvel");
  settings.Save();
  EXPECT_FALSE(fs::exists(CommonFile())) << "only a per-user section changed";
  EXPECT_TRUE(settings.User.IsDirty());

  settings.FilesAssocs.SetAssociation(L".txt", {L"notepad", true, L"sys"});
  settings.Migration.users["old"].SyncFolder = L"C:\\old";
  settings.Migration.SetDirty(true);
  settings.LastAuth.LastUserID.Assign("42");
  fs::create_directories(fs::path(Settings::GetSettingsFolder()) / L"42");
  settings.Save();
  EXPECT_FALSE(settings.User.IsDirty());
  const std::string common = Read(CommonFile());
  EXPECT_EQ(0u, common.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << common;
  EXPECT_NE(std::string::npos, common.find("<QuorinUploaderSettings>\n  <User UID=\"Default\">\n    <LastUserID>42<"))
      << common;

  Settings::Tree document;
  std::istringstream stream(common);
  boost::property_tree::read_xml(stream, document);
  const Settings::Tree& root = document.get_child("QuorinUploaderSettings");
  EXPECT_EQ("User FilesAssociations Screenshots Proxy HotKeys Migration ", ElementNames(root));
  EXPECT_EQ("<xmlattr> LastUserID LastUserName LastUserToken DropZoneWelcomeBalloonIsShown ShowDropZone AutoStart "
            "RememberLoginAndToken ShowLoginLicenseText Migrated DownloadsFolder DefaultSection "
            "ForbidQuickAccessWarning Notifications AutoUpdate HideExtensions SyncEnabled ",
            ElementNames(root.front().second));
  EXPECT_EQ(1u, root.front().second.get_child("<xmlattr>").size());
  EXPECT_NE(std::string::npos, common.find("<Binding Extension=\".txt\" Default=\"notepad\" Custom=\"true\" "
                                           "SystemDefault=\"sys\"/>"));
  EXPECT_NE(std::string::npos, common.find("<HotKey Action=\"CaptureRegion\" KeyCode=\"49\" Modifiers=\"6\"/>"));
  EXPECT_NE(std::string::npos, common.find("<HotKey Action=\"CreateNewNote\" KeyCode=\"78\" Modifiers=\"3\"/>"));

  const std::string user = Read(fs::path(Settings::GetSettingsFolder()) / L"42" / L"settings.xml");
  EXPECT_NE(std::string::npos, user.find("<SyncFolder>C:\\Users\\\xD0\x9F\xD0\xBE"));
  Settings::Tree user_document;
  std::istringstream user_stream(user);
  boost::property_tree::read_xml(user_stream, user_document);
  EXPECT_EQ("SyncFolder DownloadsFolder TempFolder ShowMigrationWizard PhotoDownload PhotoDevices ",
            ElementNames(user_document.get_child("Settings")));

  // And it all reads back into a fresh container.
  Settings::SettingsManager again;
  EXPECT_TRUE(again.LoadCommon());
  EXPECT_EQ("42", again.LastAuth.LastUserID.Get());
  EXPECT_TRUE(again.LoadUser("42"));
  EXPECT_EQ(settings.User.SyncFolder.Get(), again.User.SyncFolder.Get());
  EXPECT_EQ(L"notepad", again.FilesAssocs.bindings[L".txt"].Default);
  EXPECT_EQ(L"C:\\old", again.Migration.users["old"].SyncFolder);
  for (Settings::SettingsBase* section : again.GetSections()) EXPECT_FALSE(section->IsDirty());
  EXPECT_NE(std::string::npos, LogText().find("Association for .txt is changed to notepad"));
}

TEST_F(SettingsManagerTest, NothingDirtyTouchesNoFile) {
  Settings::SettingsManager settings;
  // A missing file is no damage: logged, defaults kept, the first change writes it.
  EXPECT_FALSE(settings.LoadCommon());
  EXPECT_NE(std::string::npos, LogText().find("Failed to load " + CommonFile().string() + ". Error: "));
  settings.General.Migrated.Assign(true);
  settings.Save();
  ASSERT_TRUE(fs::exists(CommonFile()));
  fs::last_write_time(CommonFile(), 1000000000);
  settings.Save();
  EXPECT_EQ(1000000000, fs::last_write_time(CommonFile()));
  EXPECT_FALSE(fs::exists(CommonFile().wstring() + L".damaged"));
}

TEST_F(SettingsManagerTest, AFailedWriteKeepsTheOldFileAndTheSectionDirtyUntilItIsWritten) {
  Settings::SettingsManager settings;
  std::uint64_t now = 5000;
  settings.SetClock([&] { return now; });
  settings.General.Migrated.Assign(true);
  settings.Save();
  const std::string before = Read(CommonFile());
  ASSERT_FALSE(before.empty());

  // The new contents cannot be written beside the file. (Wine replaces a
  // read-only file, which Windows refuses, so that cannot make it fail.)
  const fs::path blocker = CommonFile().wstring() + L".new";
  fs::create_directories(blocker);
  settings.Proxy.Server.Assign("host");
  settings.Save();
  settings.Save();  // within the second: not tried
  now += 1000;
  settings.Save();  // tried again, fails again: no second line
  EXPECT_TRUE(settings.Proxy.IsDirty());
  EXPECT_EQ(before, Read(CommonFile()));
  const std::string log = LogText();
  EXPECT_EQ(1u, sarvel::test::count_of(log, "Failed to save " + CommonFile().string() + ". Error: ")) << log;

  fs::remove(blocker);
  settings.Save();  // within the second of the last failure
  EXPECT_TRUE(settings.Proxy.IsDirty());
  now += 1000;
  settings.Save();
  EXPECT_FALSE(settings.Proxy.IsDirty());
  EXPECT_NE(std::string::npos, Read(CommonFile()).find("<Server>host</Server>"));
  EXPECT_FALSE(fs::exists(blocker)) << "no new file left beside it";

  // A missing per-user folder fails the same way and is retried.
  settings.LastAuth.LastUserID.Assign("9");
  settings.User.TempFolder.Assign(L"C:\\t");
  now += 1000;
  settings.Save();
  EXPECT_TRUE(settings.User.IsDirty());
  fs::create_directories(fs::path(Settings::GetSettingsFolder()) / L"9");
  now += 1000;
  settings.Save();
  EXPECT_FALSE(settings.User.IsDirty());
}

TEST_F(SettingsManagerTest, TheTokenIsStoredProtectedAndOnlyADigitIdNamesAFolder) {
  Settings::SettingsManager settings;
  const std::string token = "AQAAAAAplainTOKENvalue1234567890";
  settings.LastAuth.SetToken(token);
  EXPECT_TRUE(settings.LastAuth.IsDirty());
  EXPECT_EQ(token, SecureString::Decrypt(settings.LastAuth.LastUserToken));
  EXPECT_FALSE(settings.LastAuth.CanAutoLogin()) << "no user id";

  const struct {
    const char* id;
    bool names_folder;
  } ids[] = {
      {"42", true},         {"12345678901234567890", true}, {"123456789012345678901", false},
      {"..\\..\\x", false}, {"4 2", false},                  {"", false},
      {"-1", false},        {"C:", false},
  };
  for (const auto& c : ids) {
    settings.LastAuth.LastUserID.Assign(c.id);
    EXPECT_EQ(c.names_folder, settings.LastAuth.CanAutoLogin()) << c.id;
    EXPECT_EQ(c.names_folder ? c.id : "", settings.LastAuth.UserId()) << c.id;
  }
  settings.Proxy.Password.Assign("proxy-secret-42");
  settings.Proxy.Username.Assign("me");
  settings.Save();
  const std::string common = Read(CommonFile());
  EXPECT_EQ(std::string::npos, common.find(token));
  EXPECT_EQ(std::string::npos, common.find("proxy-secret-42"));
  EXPECT_EQ(std::string::npos, common.find("<Password/>"));

  Settings::SettingsManager again;
  again.LoadCommon();
  EXPECT_EQ("proxy-secret-42", again.Proxy.Password.Get());
  EXPECT_TRUE(again.LastAuth.HasToken());

  // Altered or cut by hand: no token, log in again.
  const struct {
    const char* name;
    std::string stored;
  } damaged[] = {
      {"cut", again.LastAuth.LastUserToken.substr(0, again.LastAuth.LastUserToken.size() / 2)},
      {"altered", std::string(1, again.LastAuth.LastUserToken[0] == 'A' ? 'B' : 'A') +
                      again.LastAuth.LastUserToken.substr(1)},
      {"not base64", "!!!!"},
  };
  for (const auto& c : damaged) {
    again.LastAuth.LastUserToken = c.stored;
    EXPECT_FALSE(again.LastAuth.HasToken()) << c.name;
  }
  again.LastAuth.Clear();
  EXPECT_TRUE(again.LastAuth.LastUserID.Get().empty());
  const std::string log = LogText();
  EXPECT_EQ(std::string::npos, log.find(token));
  EXPECT_EQ(std::string::npos, log.find("proxy-secret-42"));
}

TEST_F(SettingsManagerTest, HasCoreStateLooksInTheUsersFolderOrTheSettingsFolder) {
  const fs::path folder = Settings::GetSettingsFolder();
  EXPECT_FALSE(Settings::HasCoreState(""));
  Write(folder / L"42" / L"~core_application", "x");
  EXPECT_TRUE(Settings::HasCoreState("42"));
  EXPECT_FALSE(Settings::HasCoreState(""));
  EXPECT_FALSE(Settings::HasCoreState("..\\42"));
  Write(folder / L"~core_application", "x");
  EXPECT_TRUE(Settings::HasCoreState(""));
}

}  // namespace
