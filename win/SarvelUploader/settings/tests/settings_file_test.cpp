#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "tools/test_support/log_text.hpp"
#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>
#include <random>

namespace {

using namespace settings_test;
using Settings::SettingsManager;

// Every section away from its defaults.
const std::string Good =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<QuorinUploaderSettings>\n"
    "  <User UID=\"Default\">\n"
    "    <LastUserID>42</LastUserID>\n"
    "    <LastUserName>me</LastUserName>\n"
    "    <ShowDropZone>true</ShowDropZone>\n"
    "    <AutoStart>false</AutoStart>\n"
    "    <DownloadsFolder>D:\\dl</DownloadsFolder>\n"
    "    <DefaultSection>2</DefaultSection>\n"
    "    <ForbidQuickAccessWarning>true</ForbidQuickAccessWarning>\n"
    "    <Notifications><FileChanges>true</FileChanges></Notifications>\n"
    "    <HideExtensions>false</HideExtensions>\n"
    "  </User>\n"
    "  <Screenshots ShowPromo=\"false\"/>\n"
    "  <Proxy><Config>2</Config><Server>h</Server><Port>3128</Port></Proxy>\n"
    "  <HotKeys><HotKey Action=\"CaptureRegion\" KeyCode=\"65\" Modifiers=\"1\"/></HotKeys>\n"
    "  <Migration><User Login=\"old\"><Folders SyncFolder=\"C:\\old\"/></User></Migration>\n"
    "</QuorinUploaderSettings>\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The values of Good, section by section.
bool UserLoaded(SettingsManager& s) {
  return s.LastAuth.LastUserID.Get() == "42" && s.General.ShowDropZone && !s.General.AutoStart &&
         s.General.DownloadsFolder.Get() == L"D:\\dl" && s.General.DefaultSection == 2u &&
         s.General.ForbidQuickAccessWarning && s.Notifications.FileChanges && !s.Advanced.HideExtensions;
}
bool UserDefault(SettingsManager& s) {
  return s.LastAuth.LastUserID.Get().empty() && !s.General.ShowDropZone && s.General.AutoStart &&
         s.General.DefaultSection == 0u && !s.Notifications.FileChanges && s.Advanced.HideExtensions;
}
bool RootLoaded(SettingsManager& s) {
  return !s.Screenshots.ShowPromo && s.Proxy.Config == 2u && s.Proxy.Server.Get() == "h" && s.Proxy.Port == 3128u &&
         s.HotKeys.CaptureRegion.Get() == Settings::HotKey{1, 65} && s.Migration.users.count("old") == 1;
}
bool RootDefault(SettingsManager& s) {
  return s.Screenshots.ShowPromo && s.Proxy.Config == 0u && s.Proxy.Server.Get().empty() &&
         s.HotKeys.CaptureRegion.Get() == Settings::HotKey{6, '1'} && s.Migration.users.empty();
}

std::string Nested(int depth) {
  std::string text = "<QuorinUploaderSettings>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</QuorinUploaderSettings>";
}

// 10,000 rather than 100,000: the test prefixes fill every freed heap block,
// which makes a tree of 100,000 elements take minutes to build and free.
std::string ManyHotKeys() {
  std::string keys;
  for (int i = 0; i < 10000; ++i) keys += "<HotKey Action=\"capturewindow\" KeyCode=\"" + std::to_string(i % 90) + "\"/>";
  return Replace(Good, "<HotKeys>", "<HotKeys>" + keys + "<HotKey Action=\"CAPTUREWINDOW\" KeyCode=\"77\" Modifiers=\"22\"/>");
}

class SettingsFileTest : public SettingsTest {};

TEST_F(SettingsFileTest, DamagedAndHostileCommonFilesCostOnlyWhatIsDamaged) {
  std::string random(4096, '\0');
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  const std::string long_name(1 << 20, 'n');

  const struct Row {
    const char* name;
    std::string bytes;
    bool loads;    // LoadCommon's answer
    bool damaged;  // kept aside before the first write
    std::function<bool(SettingsManager&)> holds;
  } rows[] = {
      {"good", Good, true, false, [](SettingsManager& s) { return UserLoaded(s) && RootLoaded(s); }},
      {"cut inside an element", Good.substr(0, Good.find("<Proxy>") + 4), false, true,
       [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"cut inside a UTF-8 sequence", Replace(Good, "<LastUserName>me", "<LastUserName>\xD0\x9F\xD1").substr(
                                          0, Good.find("<LastUserName>") + 17),
       false, true, [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"random bytes", random, false, true, [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"0 bytes", "", true, false, [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"only the declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", true, false,
       [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"another root", Replace(Replace(Good, "<QuorinUploaderSettings>", "<Other>"), "</QuorinUploaderSettings>",
                               "</Other>"),
       true, false, [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"User without UID", Replace(Good, "<User UID=\"Default\">", "<User>"), true, false,
       [](SettingsManager& s) { return UserDefault(s) && RootLoaded(s); }},
      {"UID default", Replace(Good, "UID=\"Default\"", "UID=\"default\""), true, false,
       [](SettingsManager& s) { return UserDefault(s) && RootLoaded(s); }},
      {"User twice", Replace(Good, "<User UID=\"Default\">",
                             "<User UID=\"x\"><LastUserID>1</LastUserID></User><User UID=\"Default\">"
                             "<LastUserID>2</LastUserID></User><User UID=\"Default\">"),
       true, false, [](SettingsManager& s) { return s.LastAuth.LastUserID.Get() == "2" && RootLoaded(s); }},
      {"1 MiB LastUserName", Replace(Good, "<LastUserName>me", "<LastUserName>" + long_name), true, false,
       [&](SettingsManager& s) { return s.LastAuth.LastUserName.Get() == long_name && UserLoaded(s); }},
      {"number 12abc", Replace(Good, "<DefaultSection>2", "<DefaultSection>12abc"), true, false,
       [](SettingsManager& s) { return s.General.DefaultSection == 0u && s.General.ForbidQuickAccessWarning; }},
      {"number -1", Replace(Good, "<Config>2", "<Config>-1"), true, false,
       [](SettingsManager& s) { return s.Proxy.Config == 0u && s.Proxy.Port == 3128u; }},
      {"number +5", Replace(Good, "<Config>2", "<Config>+5"), true, false,
       [](SettingsManager& s) { return s.Proxy.Config == 0u && s.Proxy.Server.Get() == "h"; }},
      {"number blank 7", Replace(Good, "<Config>2", "<Config> 7"), true, false,
       [](SettingsManager& s) { return s.Proxy.Config == 0u; }},
      {"number 99999999999", Replace(Good, "<Port>3128", "<Port>99999999999"), true, false,
       [](SettingsManager& s) { return s.Proxy.Port == 0u && s.Proxy.Config == 2u; }},
      {"Port 70000", Replace(Good, "<Port>3128", "<Port>70000"), true, false,
       [](SettingsManager& s) { return s.Proxy.Port == 0u && s.Proxy.Server.Get() == "h"; }},
      {"Port 65535", Replace(Good, "<Port>3128", "<Port>65535"), true, false,
       [](SettingsManager& s) { return s.Proxy.Port == 65535u; }},
      {"bool yes", Replace(Good, "<ShowDropZone>true", "<ShowDropZone>yes"), true, false, UserLoaded},
      {"bool YES", Replace(Good, "<ShowDropZone>true", "<ShowDropZone>YES"), true, false, UserLoaded},
      {"bool on", Replace(Good, "<ShowDropZone>true", "<ShowDropZone>on"), true, false,
       [](SettingsManager& s) { return !s.General.ShowDropZone && !s.General.AutoStart; }},
      {"bool 0", Replace(Good, "<HideExtensions>false", "<HideExtensions>0"), true, false,
       [](SettingsManager& s) { return !s.Advanced.HideExtensions; }},
      {"bool empty", Replace(Good, "<AutoStart>false</AutoStart>", "<AutoStart/>"), true, false,
       [](SettingsManager& s) { return s.General.AutoStart && s.General.ShowDropZone; }},
      {"element for an attribute", Replace(Good, "<Screenshots ShowPromo=\"false\"/>",
                                           "<Screenshots><ShowPromo>false</ShowPromo></Screenshots>"),
       true, false, [](SettingsManager& s) { return s.Screenshots.ShowPromo && s.Proxy.Server.Get() == "h"; }},
      {"attribute for an element", Replace(Good, "<User UID=\"Default\">", "<User UID=\"Default\" AutoStart=\"false\">"),
       true, false, [](SettingsManager& s) { return !s.General.AutoStart; }},
      {"invalid UTF-8 in a wide text", Replace(Good, "D:\\dl", "D:\\\xFF\xFE"), false, false,
       [](SettingsManager& s) {
         return s.General.DownloadsFolder.Get().empty() && s.General.DefaultSection == 2u &&
                s.General.ForbidQuickAccessWarning && s.Notifications.FileChanges && RootLoaded(s);
       }},
      {"100,000 nested elements", Nested(100000), false, true,
       [](SettingsManager& s) { return UserDefault(s) && RootDefault(s); }},
      {"64 nested levels", Nested(62), true, false, [](SettingsManager& s) { return RootDefault(s); }},
      {"10,000 HotKey children", ManyHotKeys(), true, false,
       [](SettingsManager& s) {
         return s.HotKeys.CaptureWindow.Get() == Settings::HotKey{6, 77} && UserLoaded(s) && RootLoaded(s);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveSettingsState();
    Write(CommonFile(), row.bytes);
    SettingsManager settings;
    EXPECT_EQ(row.loads, settings.LoadCommon());
    EXPECT_TRUE(row.holds(settings));
    for (Settings::SettingsBase* section : settings.GetSections()) EXPECT_FALSE(section->IsDirty());
    // The first write keeps an unreadable file aside, then writes a whole new one.
    settings.Notifications.Share.Assign(false);
    settings.Save();
    const fs::path aside = CommonFile().wstring() + L".damaged";
    EXPECT_EQ(row.damaged, fs::exists(aside));
    if (row.damaged) EXPECT_EQ(row.bytes, Read(aside));
    SettingsManager again;
    EXPECT_TRUE(again.LoadCommon());
    EXPECT_FALSE(again.Notifications.Share);
    EXPECT_TRUE(row.holds(again)) << "written back as loaded";
  }
  const std::string log = LogText();
  const std::string failed = "Failed to load " + CommonFile().string() + ". Error: ";
  EXPECT_EQ(5u, sarvel::test::count_of(log, failed)) << log;
  EXPECT_NE(std::string::npos, log.find(failed + "elements are nested deeper than 64 levels"));
  EXPECT_NE(std::string::npos, log.find(failed + "the value of DownloadsFolder is not UTF-8"));
}

TEST_F(SettingsFileTest, AFileOver8MiBIsRefusedUnreadAndKept) {
  {
    Write(CommonFile(), Good);
    // 200 MiB without writing them: the end of file is set past the text.
    const HANDLE file = ::CreateFileW(CommonFile().wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER size;
    size.QuadPart = 200ll << 20;
    ASSERT_TRUE(::SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file));
    ::CloseHandle(file);
  }
  SettingsManager settings;
  EXPECT_FALSE(settings.LoadCommon());
  EXPECT_TRUE(UserDefault(settings) && RootDefault(settings));
  EXPECT_EQ(200u << 20, fs::file_size(CommonFile())) << "not written before a change";
  settings.General.Migrated.Assign(true);
  settings.Save();
  EXPECT_EQ(200u << 20, fs::file_size(CommonFile().wstring() + L".damaged"));
  EXPECT_LT(fs::file_size(CommonFile()), 10000u);
  EXPECT_NE(std::string::npos, LogText().find(". Error: the file is larger than 8 MiB"));
}

TEST_F(SettingsFileTest, PerUserFileRows) {
  const fs::path file = fs::path(Settings::GetSettingsFolder()) / L"42" / L"settings.xml";
  const std::string good =
      "<Settings><SyncFolder>C:\\s</SyncFolder><NewsEnabled>false</NewsEnabled>"
      "<LastNewsShowTime>2024-03-07T10:11:12.5</LastNewsShowTime>"
      "<PhotoDownload Enable=\"true\" Path=\"C:\\p\"/><PhotoDevices Enabled=\"false\">"
      "<Device Id=\"a\" State=\"0\"/><Device State=\"3\"/><Device Id=\"b\" State=\"-2\"/></PhotoDevices></Settings>";
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
    bool damaged;
    std::function<bool(SettingsManager&)> holds;
  } rows[] = {
      {"good", good, true, false,
       [](SettingsManager& s) {
         return s.User.SyncFolder.Get() == L"C:\\s" && !s.User.NewsEnabled && s.User.PhotoDownloadEnable &&
                s.User.LastNewsShowTime.Get() == boost::posix_time::time_from_string("2024-03-07 10:11:12.5") &&
                !s.PhotoDevices.Enabled && s.PhotoDevices.devices.size() == 2 && s.PhotoDevices.devices[L"b"] == -2;
       }},
      {"cut", good.substr(0, 40), false, true,
       [](SettingsManager& s) { return s.User.SyncFolder.Get().empty() && s.PhotoDevices.Enabled; }},
      {"invalid UTF-8 in SyncFolder", Replace(good, "C:\\s", "C:\\\xC3"), false, false,
       [](SettingsManager& s) { return s.User.SyncFolder.Get().empty() && s.User.PhotoDownloadEnable; }},
      {"a time that is no date", Replace(good, "2024-03-07T10:11:12.5", "yesterday"), true, false,
       [](SettingsManager& s) { return s.User.LastNewsShowTime.Get().is_neg_infinity() && !s.User.NewsEnabled; }},
      {"another root", Replace(Replace(good, "<Settings>", "<Other>"), "</Settings>", "</Other>"), true, false,
       [](SettingsManager& s) { return s.User.SyncFolder.Get().empty() && s.User.NewsEnabled; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveSettingsState();
    Write(file, row.bytes);
    SettingsManager settings;
    EXPECT_EQ(row.loads, settings.LoadUser("42"));
    EXPECT_TRUE(row.holds(settings));
    settings.LastAuth.LastUserID.Assign("42");
    settings.User.TempFolder.Assign(L"C:\\t");
    settings.Save();
    EXPECT_EQ(row.damaged, fs::exists(file.wstring() + L".damaged"));
    SettingsManager again;
    EXPECT_TRUE(again.LoadUser("42"));
    EXPECT_EQ(L"C:\\t", again.User.TempFolder.Get());
    EXPECT_TRUE(row.holds(again));
  }
  SettingsManager settings;
  EXPECT_FALSE(settings.LoadUser("..\\42")) << "not a user id";
}

TEST(SettingsValues, NumbersAreCompleteUnsignedDecimalTexts) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t value;
  } cases[] = {
      {"0", true, 0},          {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"-1", false, 0},
      {"+5", false, 0},        {" 7", false, 0},                  {"7 ", false, 0},         {"12abc", false, 0},
      {"", false, 0},          {"00012", true, 12},               {"0x10", false, 0},       {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t value = 0;
    EXPECT_EQ(c.ok, Settings::ParseUnsigned(c.text, value)) << c.text;
    if (c.ok) EXPECT_EQ(c.value, value) << c.text;
  }
}

TEST(SettingsValues, NestingDepthIsCountedWithoutParsing) {
  const struct {
    const char* text;
    int depth;
  } cases[] = {
      {"<a/>", 1},
      {"<?xml version=\"1.0\"?><a><b/></a>", 2},
      {"<a x=\"/>\"><b><c></c></b></a>", 3},
      {"<a><!-- <b><c><d> --></a>", 1},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<a></a><a></a>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.depth, Settings::XmlNestingDepth(c.text, 64)) << c.text;
}

}  // namespace
