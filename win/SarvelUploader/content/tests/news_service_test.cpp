// The news service on a GUI thread of its own, with the real facade's news
// manager reading the "News" record of the emulator's DataSync database and
// fetching its pictures from it; the tray above is a recorder.
#include "win/SarvelUploader/content/news_service.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/managers/news.hpp"
#include "core/state/common_db.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "win/SarvelUploader/content/tests/tree_test_support.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvel::test::ui::pump_until;
using NewsPtr = NewsService::NewsPtr;
using boost::posix_time::hours;
using boost::posix_time::ptime;

const std::chrono::seconds patience(60);

Settings::UserInfo& User() { return Settings::SettingsManager::Instance().User; }
ptime Now() { return boost::posix_time::second_clock::universal_time(); }

class RecordingTray : public INewsTray {
public:
  void SetNewsStatus() override { status = true; }
  void RemoveNewsStatus() override { status = false; }
  void ShowOrQueue(const NewsBalloon& balloon) override { balloons.push_back(balloon); }
  void ShowMainWindow() override { ++mainWindowShown; }

  bool status = false;
  std::vector<NewsBalloon> balloons;
  int mainWindowShown = 0;
};

std::string Block(const std::string& header, const std::string& body, const std::string& url,
                  const std::string& icon) {
  return R"({"header":")" + header + R"(","body":")" + body + R"(","url":")" + url + R"(","icon":)" + icon +
         R"(,"buttons":[]})";
}

// One item for every interface language, so that the language of the prefix does not matter.
std::string Item(int id, const std::string& balloon_block) {
  std::string languages;
  for (const char* language : {"ru", "en", "uk", "tr"}) {
    if (!languages.empty()) languages += ",";
    languages += std::string("\"") + language + R"(":{"menu_block":)" +
                 Block("menu", "menu body", "", R"({"type":"info"})") + R"(,"balloon_block":)" + balloon_block +
                 R"(,"advanced_balloon_block":{}})";
  }
  return R"({"news_id":)" + std::to_string(id) +
         R"(,"min_target_version":"","max_target_version":"","type":"classic",)" + languages + "}";
}

std::string PlainItem(int id = 17, const std::string& url = "https://news.example.test/17") {
  return Item(id, Block("Title", "Body text", url, R"({"type":"editor"})"));
}

// A 16 x 16 icon of one colour, 32 bits per pixel.
std::string IconFile() {
  std::string bytes;
  const auto put16 = [&bytes](unsigned v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto put32 = [&](unsigned v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const unsigned image = 40 + 16 * 16 * 4 + 16 * 4;
  put16(0), put16(1), put16(1);
  bytes.push_back(16), bytes.push_back(16), bytes.push_back(0), bytes.push_back(0);
  put16(1), put16(32), put32(image), put32(22);
  put32(40), put32(16), put32(32), put16(1), put16(32), put32(0), put32(16 * 16 * 4), put32(0), put32(0), put32(0),
      put32(0);
  for (int i = 0; i < 16 * 16; ++i) put32(0xFF2080C0u);
  for (int i = 0; i < 16; ++i) put32(0);
  return bytes;
}

// The user counts as present only after real input.
void TouchInput() {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = MOUSEEVENTF_MOVE;
  input.mi.dx = 1;
  ::SendInput(1, &input, sizeof(input));
  input.mi.dx = -1;
  ::SendInput(1, &input, sizeof(input));
}

DWORD IdleMilliseconds() {
  LASTINPUTINFO input = {sizeof(input), 0};
  if (!::GetLastInputInfo(&input)) return 0;
  return ::GetTickCount() - input.dwTime;
}

// Waits for the condition while this thread's queue is left as it is.
bool WaitWithoutRunning(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_POSTMESSAGE);
  }
  return true;
}

// A post to the invoker waits in this thread's queue.
bool QueuedPost() {
  MSG message;
  return ::PeekMessageW(&message, nullptr, GUIThreadInvoker::ProcessQueueMessage,
                        GUIThreadInvoker::ProcessQueueMessage, PM_NOREMOVE) != FALSE;
}

// Runs what the invoker holds now: its queue is run in order.
void RunQueuedPosts() {
  bool ran = false;
  GUIThreadInvoker::Post([&ran] { ran = true; }, std::string());
  EXPECT_TRUE(pump_until([&] { return ran; }, patience));
}

class NewsServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    sarvel::test::cloud_account account;
    account.login = "petra";
    account.password = "pw";
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);
    settings = folder.path() / L"settings";
    for (const wchar_t* name : {L"settings", L"sync", L"tmp"}) boost::filesystem::create_directories(folder / name);
    // The settings are the process's: each test starts from their initial values.
    User().NewsEnabled.Raw() = true;
    User().LeastNewsId.Raw() = 0;
    User().LastShownNewsId.Raw() = 0;
    User().LastNewsShowTime.Raw() = ptime(boost::posix_time::neg_infin);
    NewsService::SetTray(&tray);
    NewsService::SetAutostart(true);
    SetWebPageOpener([this](const std::wstring& address) { opened.push_back(address); });
    core = sarvel::core::detail::make_emulated_facade(emulator, settings);
    core->configure(sarvel::core::detail::emulated_start_values(token, uid, folder / L"sync", settings,
                                                                folder / L"tmp"));
    core->start(false, false);
  }
  void TearDown() override {
    const boost::filesystem::path resources =
        NewsService::Instance() ? NewsService::Instance()->GetResourcesFolder() : boost::filesystem::path();
    NewsService::ReleaseInstance();
    NewsService::SetTray(nullptr);
    NewsService::SetAutostart(boost::none);
    SetWebPageOpener(nullptr);
    if (core) core->reset();
    boost::system::error_code ignored;
    if (!resources.empty()) boost::filesystem::remove_all(resources, ignored);
  }

  // The facade's configuration after one more DataSync cycle with this "News".
  void Configure(const std::string& news) {
    emulator.datasync().set_client_configuration("", {{"UpdateGroup", "500"}, {"News", news}});
    const auto db = core->common_db();
    ASSERT_TRUE(db);
    std::atomic<bool> cycled{false};
    const auto id = db->add_listener([&cycled](const boost::shared_ptr<sarvel::core::detail::common_db>&) {
      cycled = true;
    });
    db->refresh();
    EXPECT_TRUE(pump_until([&] { return cycled.load(); }, patience)) << "no DataSync cycle";
    db->remove_listener(id);
  }

  NewsService::NewsHandler Handler() {
    return [this](const NewsPtr& item) {
      handed.push_back(item);
      return windowsOpen;
    };
  }
  std::size_t Checks() const {
    return log.Count("News: news id=") + log.Count("News: no news") + log.Count("News: check failed");
  }
  // Starts the service on the first call, then checks once more; waits for the check's end.
  void CheckNews() {
    const std::size_t before = Checks();
    if (NewsService* service = NewsService::Instance())
      service->RequestNews();
    else
      NewsService::StartInstance(core, Handler());
    ASSERT_TRUE(pump_until([&] { return Checks() > before; }, patience)) << log.Text();
  }
  NewsService& Service() { return *NewsService::Instance(); }

  tree_test::FrameWindow frame;
  tree_test::GuiLog log;
  sarvel::test::temp_folder folder;
  sarvel::test::cloud_emulator emulator;
  const std::string uid = "4001", token = "news-token";
  boost::filesystem::path settings;
  boost::shared_ptr<sarvel::core::detail::core_application> core;
  RecordingTray tray;
  std::vector<NewsPtr> handed;
  std::vector<std::wstring> opened;
  bool windowsOpen = false;
};

TEST_F(NewsServiceTest, an_item_goes_to_the_open_windows_or_to_the_tray) {
  const struct {
    const char* name;
    bool windows;
    bool autostart;
    std::uint32_t lastShownId;
    int hoursSinceShown;  // -1: never
    bool status;
    bool balloon;
  } cases[] = {
      {"a main window is open", true, true, 0, -1, false, false},
      {"no window, started at log-on", false, true, 0, -1, true, true},
      {"no window, started by the user", false, false, 0, -1, true, false},
      {"no window, the item was shown in one before", false, true, 17, -1, false, true},
      {"no window, a balloon 23 hours ago", false, true, 0, 23, true, false},
      {"no window, a balloon 25 hours ago", false, true, 0, 25, true, true},
  };
  Configure(PlainItem());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windowsOpen = c.windows;
    NewsService::SetAutostart(c.autostart);
    User().LastShownNewsId.Raw() = c.lastShownId;
    User().LastNewsShowTime.Raw() = c.hoursSinceShown < 0 ? ptime(boost::posix_time::neg_infin)
                                                           : Now() - hours(c.hoursSinceShown);
    const ptime before = User().LastNewsShowTime.Get();
    tray = RecordingTray();
    handed.clear();
    const std::size_t shown_lines = log.Count("News: show balloon, news id = 17");
    TouchInput();
    CheckNews();
    ASSERT_EQ(1u, handed.size());
    ASSERT_TRUE(handed[0]);
    EXPECT_EQ(17, handed[0]->id);
    ASSERT_TRUE(Service().GetCurrentNews());
    EXPECT_EQ(17, Service().GetCurrentItem()->id);
    EXPECT_NE(0u, Service().GetCheckTimerId()) << "the next check in an hour";
    EXPECT_EQ(c.status, tray.status);
    if (c.balloon && tray.balloons.empty()) {
      // The user must have touched the computer within the last second: the service tries every second.
      EXPECT_TRUE(pump_until([&] { TouchInput(); return !tray.balloons.empty(); }, patience));
    }
    EXPECT_EQ(c.balloon ? 1u : 0u, tray.balloons.size());
    EXPECT_EQ(0u, Service().GetBalloonRetryTimerId());
    EXPECT_EQ(shown_lines + (c.balloon ? 1 : 0), log.Count("News: show balloon, news id = 17"));
    if (c.windows) {
      EXPECT_EQ(17u, User().LastShownNewsId.Get());
    }
    if (c.windows || c.balloon) {
      EXPECT_LE((Now() - User().LastNewsShowTime.Get()).total_seconds(), 120);
    } else {
      EXPECT_EQ(before, User().LastNewsShowTime.Get());
    }
    if (!tray.balloons.empty()) {
      const NewsBalloon& balloon = tray.balloons[0];
      EXPECT_EQ(L"Title", balloon.title);
      EXPECT_EQ(L"Body text", balloon.text);
      EXPECT_EQ(20481, balloon.shownEvent);
      EXPECT_EQ(20482, balloon.clickedEvent);
      EXPECT_EQ(400, balloon.iconResourceId);
      EXPECT_EQ(nullptr, balloon.icon);
      EXPECT_TRUE(balloon.clickAction);
    }
  }

  // A failed check keeps the item; the next one comes in an hour.
  Configure("{\"news_id\":");
  handed.clear();
  CheckNews();
  EXPECT_EQ(1u, log.Count("News: check failed. Code: 2, error: ")) << log.Text();
  ASSERT_TRUE(Service().GetCurrentNews());
  EXPECT_EQ(17, Service().GetCurrentNews()->id);
  EXPECT_TRUE(handed.empty());
  EXPECT_NE(0u, Service().GetCheckTimerId());

  // A check that finds nothing for the smallest wanted id clears the item and the status.
  Configure(PlainItem());
  User().LeastNewsId.Raw() = 18;
  tray.status = true;
  handed.clear();
  CheckNews();
  EXPECT_EQ(1u, log.Count("News: no news")) << log.Text();
  EXPECT_FALSE(Service().GetCurrentNews());
  ASSERT_EQ(1u, handed.size());
  EXPECT_FALSE(handed[0]) << "the windows clear their news";
  EXPECT_FALSE(tray.status);
}

TEST_F(NewsServiceTest, a_click_opens_only_web_addresses_and_then_dismisses) {
  const struct {
    const char* name;
    std::string url;
    bool opened;
  } cases[] = {
      {"https", "https://news.example.test/17?a=1", true},
      {"http in capitals", "HTTP://news.example.test/17", true},
      {"a 10 KB address", "https://news.example.test/" + std::string(10240, 'a'), true},
      {"empty", "", false},
      {"a program's scheme", "sarvel://open", false},
      {"a local program", "C:\\\\Windows\\\\notepad.exe", false},
      {"a file address", "file:///C:/Windows/notepad.exe", false},
      {"no scheme", "news.example.test/17", false},
      {"a quote inside", "https://news.example.test/\\\"x", false},
  };
  std::uint32_t id = 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(PlainItem(static_cast<int>(id), c.url));
    User().LastNewsShowTime.Raw() = ptime(boost::posix_time::neg_infin);
    tray = RecordingTray();
    opened.clear();
    TouchInput();
    CheckNews();
    ASSERT_TRUE(pump_until([&] { TouchInput(); return !tray.balloons.empty(); }, patience));
    ASSERT_TRUE(tray.status);
    tray.balloons[0].clickAction();
    if (c.opened) {
      ASSERT_EQ(1u, opened.size());
      EXPECT_EQ(sarvel::core::detail::utf8_to_wide(c.url), opened[0]) << "the address itself, no other program";
      EXPECT_EQ(0, tray.mainWindowShown);
      EXPECT_FALSE(Service().GetCurrentNews()) << "dismissed";
      EXPECT_FALSE(tray.status);
      EXPECT_EQ(id + 1, User().LeastNewsId.Get());
      EXPECT_EQ(0u, User().LastShownNewsId.Get());
      // Later checks ask from the next id on: the same item is not offered again.
      CheckNews();
      EXPECT_FALSE(Service().GetCurrentNews());
      ++id;
    } else {
      EXPECT_TRUE(opened.empty());
      EXPECT_EQ(1, tray.mainWindowShown) << "acts as a balloon without a link";
      ASSERT_TRUE(Service().GetCurrentNews()) << "not dismissed";
      EXPECT_TRUE(tray.status);
      EXPECT_EQ(c.url.empty() ? 0u : 1u,
                log.Count("News: balloon link is not a web address, not opened, news id = " + std::to_string(id)));
      Service().DismissNews(static_cast<std::int32_t>(id));
      ++id;
    }
  }
}

TEST_F(NewsServiceTest, dismissing_another_item_or_turning_news_off) {
  Configure(PlainItem());
  windowsOpen = true;
  CheckNews();
  ASSERT_TRUE(Service().GetCurrentNews());
  EXPECT_EQ(17u, User().LastShownNewsId.Get());
  Service().DismissNews(16);
  Service().DismissNews(18);
  EXPECT_TRUE(Service().GetCurrentNews()) << "another id changes nothing";
  EXPECT_EQ(0u, User().LeastNewsId.Get());
  EXPECT_EQ(17u, User().LastShownNewsId.Get());

  // Off while a check is out: the item and the hourly check go, and the check's end changes nothing.
  handed.clear();
  const std::size_t checks = Checks();
  sarvel::test::ui::pump_pending();
  Service().RequestNews();
  ASSERT_TRUE(WaitWithoutRunning(QueuedPost)) << "the check's completion is queued";
  User().NewsEnabled.Assign(false);
  Settings::SettingsManager::Instance().Save();
  EXPECT_FALSE(Service().GetCurrentNews());
  EXPECT_EQ(0u, Service().GetCheckTimerId());
  ASSERT_EQ(1u, handed.size());
  EXPECT_FALSE(handed[0]);
  RunQueuedPosts();
  EXPECT_EQ(1u, handed.size());
  EXPECT_FALSE(Service().GetCurrentNews());
  EXPECT_EQ(0u, Service().GetCheckTimerId()) << "no next check either";
  Service().RequestNews();
  EXPECT_EQ(checks, Checks()) << "nothing is asked while news are off";
  EXPECT_EQ(0u, Service().GetCheckTimerId());

  // On again: checked at once.
  User().NewsEnabled.Assign(true);
  Settings::SettingsManager::Instance().Save();
  ASSERT_TRUE(pump_until([&] { return Checks() > checks; }, patience));
  EXPECT_TRUE(Service().GetCurrentNews());
  EXPECT_NE(0u, Service().GetCheckTimerId());
}

TEST_F(NewsServiceTest, bad_items_show_no_balloon_or_a_balloon_without_icon) {
  const std::string icon_url = emulator.put_client_file("news-icon.ico", IconFile());
  const std::string png_url = emulator.put_client_file("news-picture.png", "\x89PNG\r\n\x1a\n not an icon");
  const std::string custom = R"({"type":"custom","url":")";
  const struct {
    const char* name;
    std::string header, body, url, icon;
    bool balloon;
    int iconResourceId;
    bool loadedIcon;
    bool utf8Line;
  } cases[] = {
      {"a custom icon", "H", "B", "", custom + icon_url + R"(","url_sd":")" + icon_url + R"("})", true, 0, true,
       false},
      {"a custom icon in the small picture only", "H", "B", "", custom + R"(","url_sd":")" + icon_url + R"("})", true,
       0, true, false},
      {"an unknown icon type reads as the disk", "H", "B", "", R"({"type":"video"})", true, 200, false, false},
      {"the info icon", "H", "B", "", R"({"type":"info"})", true, 0, false, false},
      {"custom without pictures", "H", "B", "", custom + R"(","url_sd":""})", true, 0, false, false},
      {"custom with a file that is no icon", "H", "B", "", custom + png_url + R"(","url_sd":")" + png_url + R"("})",
       true, 0, false, false},
      {"an empty body", "H", "", "", R"({"type":"disk"})", false, 0, false, false},
      {"a header that is no UTF-8", "H\xED\xA0\x80", "B", "", R"({"type":"disk"})", false, 0, false, true},
      {"a body with an overlong form", "H", "B\xE0\x80\xAF", "", R"({"type":"disk"})", false, 0, false, true},
      {"a link that is no UTF-8", "H", "B", "https://x.test/\xED\xBF\xBF", R"({"type":"disk"})", false, 0, false, true},
  };
  int id = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(Item(id, Block(c.header, c.body, c.url, c.icon)));
    User().LastNewsShowTime.Raw() = ptime(boost::posix_time::neg_infin);
    tray = RecordingTray();
    const std::size_t utf8_lines = log.Count("News: balloon texts are not UTF-8");
    TouchInput();
    CheckNews();
    ASSERT_EQ(1u, log.Count("News: news id=" + std::to_string(id))) << log.Text();
    ASSERT_TRUE(Service().GetCurrentNews()) << "the item stays for the windows";
    if (c.balloon) {
      ASSERT_TRUE(pump_until([&] { TouchInput(); return !tray.balloons.empty(); }, patience));
      EXPECT_EQ(c.iconResourceId, tray.balloons[0].iconResourceId);
      EXPECT_EQ(c.loadedIcon, tray.balloons[0].icon != nullptr);
    } else {
      // A refused balloon is not tried again.
      EXPECT_EQ(0u, Service().GetBalloonRetryTimerId());
      EXPECT_TRUE(tray.balloons.empty());
    }
    EXPECT_EQ(utf8_lines + (c.utf8Line ? 1 : 0), log.Count("News: balloon texts are not UTF-8"));
    Service().DismissNews(id);
    ++id;
  }
}

TEST_F(NewsServiceTest, a_picture_is_loaded_only_from_inside_the_resources_folder) {
  const std::string icon_url = emulator.put_client_file("news-icon.ico", IconFile());
  Configure(Item(40, Block("H", "B", "", R"({"type":"custom","url":")" + icon_url + R"(","url_sd":")" + icon_url +
                                            R"("})")));
  const boost::filesystem::path outside = folder.write_file(L"outside.ico", IconFile());
  const struct {
    const char* name;
    std::function<std::wstring(const boost::filesystem::path& downloaded)> file;
    bool loaded;
  } cases[] = {
      {"the downloaded picture", [](const boost::filesystem::path& d) { return d.wstring(); }, true},
      {"a picture outside", [&](const boost::filesystem::path&) { return outside.wstring(); }, false},
      {"out through \"..\"",
       [&](const boost::filesystem::path& d) {
         return (d.parent_path() / L".." / L".." / L"..").wstring() + L"\\" + outside.relative_path().wstring();
       },
       false},
      {"the folder itself", [](const boost::filesystem::path& d) { return d.parent_path().wstring(); }, false},
      {"a relative name", [](const boost::filesystem::path& d) { return d.filename().wstring(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    User().LastNewsShowTime.Raw() = ptime(boost::posix_time::neg_infin);
    tray = RecordingTray();
    // Away from the computer: the balloon waits for the user, with the item as it is then.
    ASSERT_TRUE(pump_until([] { return IdleMilliseconds() > 1500; }, patience));
    CheckNews();
    ASSERT_TRUE(tray.balloons.empty());
    ASSERT_NE(0u, Service().GetBalloonRetryTimerId());
    const NewsPtr item = Service().GetCurrentNews();
    ASSERT_TRUE(item);
    const boost::filesystem::path downloaded(sarvel::core::detail::utf8_to_wide(item->balloon_block.icon.url_file));
    ASSERT_TRUE(boost::filesystem::is_regular_file(downloaded));
    item->balloon_block.icon.url_file = sarvel::core::detail::wide_to_utf8(c.file(downloaded));
    item->balloon_block.icon.url_sd_file = item->balloon_block.icon.url_file;
    ASSERT_TRUE(pump_until([&] { TouchInput(); return !tray.balloons.empty(); }, patience));
    EXPECT_EQ(c.loaded, tray.balloons[0].icon != nullptr);
    EXPECT_EQ(0u, Service().GetBalloonRetryTimerId());
  }
}

TEST_F(NewsServiceTest, a_resources_folder_that_cannot_be_made_is_logged_and_the_check_goes_on) {
  // The temporary folder names a file: no folder can be made below it.
  const boost::filesystem::path file = folder.write_file(L"not-a-folder", "x");
  wchar_t old_tmp[MAX_PATH + 1] = {};
  const DWORD had_tmp = ::GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH + 1);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", file.c_str()));
  Configure(PlainItem());
  windowsOpen = true;
  CheckNews();
  ::SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);
  const std::string line = "News: Failed to create resources directory " +
                           sarvel::core::detail::wide_to_utf8((file / L"{07130D81-A60D-4F75-A10D-9B2A8F00DFBA}").wstring()) +
                           ". Error: system:";
  EXPECT_EQ(1u, log.Count(line)) << log.Text();
  ASSERT_TRUE(Service().GetCurrentNews()) << "the check went ahead";
  EXPECT_EQ(17, Service().GetCurrentNews()->id);
}

TEST_F(NewsServiceTest, a_check_ending_after_the_core_stopped_changes_nothing) {
  const std::string icon_url = emulator.put_client_file("late-icon.ico", IconFile());
  sarvel::test::fault hold;
  hold.kind = sarvel::test::fault::hold;
  emulator.script_fault(std::string(sarvel::test::cloud_emulator::client_file_prefix()) + "late-icon.ico", hold);
  Configure(Item(50, Block("H", "B", "", R"({"type":"custom","url":")" + icon_url + R"(","url_sd":")" + icon_url +
                                             R"("})")));
  NewsService::StartInstance(core, Handler());
  ASSERT_TRUE(pump_until([&] { return emulator.held_answers() == 1; }, patience)) << log.Text();
  const boost::filesystem::path resources = Service().GetResourcesFolder();
  // What the holder does when the sync core stops.
  NewsService::ReleaseInstance();
  EXPECT_EQ(nullptr, NewsService::Instance());
  sarvel::test::ui::pump_pending();
  emulator.release_held_answers();

  // The manager still ends its check: the item's folder appears, then its completion reaches this
  // thread's queue; the queue is run only after the completion is in it.
  ASSERT_TRUE(WaitWithoutRunning([&] {
    for (const wchar_t* language : {L"ru", L"en", L"uk", L"tr"})
      if (boost::filesystem::exists(resources / (std::wstring(L"news_resources_50_") + language))) return true;
    return false;
  }));
  ASSERT_TRUE(WaitWithoutRunning(QueuedPost)) << "the completion reached this thread";
  RunQueuedPosts();
  EXPECT_TRUE(handed.empty()) << "no window hears of it";
  EXPECT_TRUE(tray.balloons.empty());
  EXPECT_FALSE(tray.status);
  EXPECT_EQ(0u, log.Count("News: news id=")) << log.Text();
  EXPECT_EQ(0u, User().LastShownNewsId.Get());
  EXPECT_EQ(nullptr, NewsService::Instance());
  boost::system::error_code ignored;
  boost::filesystem::remove_all(resources, ignored);
}

}  // namespace
