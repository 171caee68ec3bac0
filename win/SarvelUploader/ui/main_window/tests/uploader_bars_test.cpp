// The tool bar, the status bar and the news band of a main window, each in a
// plain top-level window that plays the main window: it answers the state
// questions (0x8004) from a table, records the commands that reach it and
// hands out a menu for the shown-view request (0x8005). The service layer is
// the real holder signed in against the emulator: free space, transfers and
// news come from there, telemetry is read back from the emulator's counter.
#include "win/SarvelUploader/ui/main_window/uploader_news_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_status_bar.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_toolbar.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/facade_transfer_summary.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/managers/news.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/state/common_db.hpp"
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <commctrl.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Cmd = MainWindowCommand;
using Node = CTreeNode<Uploader::CDiskNodeData>;
using NodePtr = boost::shared_ptr<Node>;

// Upper bound for the waits below. It is a ceiling and not a delay: a wait ends as soon as its
// condition holds, so only a condition that fails to come true costs the full minute.
constexpr std::chrono::seconds patience(60);

using signed_in_test::RemoveState;

// Builds a tree node that hangs in no tree, for use in a selection. A selection is a set of shared
// pointers, so two nodes count as two even when their names are equal.
NodePtr Item(const std::string& name, bool folder, std::int64_t size) {
  Uploader::CDiskNodeData data(name);
  data.isDirectory = folder;
  data.size = size;
  return boost::make_shared<Node>(data);
}

// Plays the main window of the bars: states from a table, commands recorded,
// the shown view's menu made on request, notifications reflected to the bars.
class CHostWindow : public ATL::CWindowImpl<CHostWindow, ATL::CWindow, ATL::CFrameWinTraits>,
                    public Uploader::IUploaderMainWindow {
public:
  DECLARE_WND_CLASS(L"SarvelTest.BarsHost")
  BEGIN_MSG_MAP(CHostWindow)
    MESSAGE_HANDLER(RoutedMessage::CommandState, OnState)
    MESSAGE_HANDLER(RoutedMessage::Command, OnRoutedCommand)
    MESSAGE_HANDLER(RoutedMessage::Request, OnRequest)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  struct State {
    bool enabled;
    bool checked;
  };

  // The low word of wparam is the command id. The return value tells the asker whether the
  // question was answered: 1 with the state filled in, or 0 for an id missing from the table, with
  // the state left as it came. Tests use the second case on purpose by leaving an id out of the
  // table.
  LRESULT OnState(UINT, WPARAM wparam, LPARAM lparam, BOOL&) {
    ++stateQuestions;
    const auto found = states.find(LOWORD(wparam));
    if (found == states.end()) return 0;
    // The structure belongs to the sender and is written in place, which works because the message
    // is sent and its sender waits for the return.
    auto* state = reinterpret_cast<CommandUIState*>(lparam);
    state->enabled = found->second.enabled;
    state->checked = found->second.checked;
    return 1;
  }
  // Commands by the routed message and by plain WM_COMMAND end in the same list, so a test need
  // not know which road a bar takes. The second half of each entry is the window handle that came
  // in lparam.
  LRESULT OnRoutedCommand(UINT, WPARAM wparam, LPARAM lparam, BOOL&) {
    commands.push_back({LOWORD(wparam), reinterpret_cast<HWND>(lparam)});
    return 1;
  }
  // The high word of wparam, the notification code, is dropped here; only the id and the handle
  // are kept.
  LRESULT OnCommand(UINT, WPARAM wparam, LPARAM lparam, BOOL&) {
    commands.push_back({LOWORD(wparam), reinterpret_cast<HWND>(lparam)});
    return 0;
  }
  LRESULT OnRequest(UINT, WPARAM wparam, LPARAM lparam, BOOL&) {
    auto* request = reinterpret_cast<ContextMenuRequest*>(wparam);
    // The code is recorded before the decision to answer, so a refused request still shows up in
    // the list. DropDown waits on exactly that when no menu is expected.
    requests.push_back(request->code);
    // A return of 0 leaves the request and the output value untouched, which tells the bar that
    // there is no menu.
    if (request->code != ContextMenuRequest::ShownViewMenu || !answerMenu) return 0;
    HMENU menu = ::CreatePopupMenu();
    for (UINT id : menuIds) ::AppendMenuW(menu, MF_STRING, id, (L"Item " + std::to_wstring(id)).c_str());
    // The handle travels in a 32-bit field. Windows keeps only 32 significant bits in its menu and
    // window handles, also in a 64-bit process, so the cast loses nothing.
    request->data1 = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(menu));
    *reinterpret_cast<std::uint32_t*>(lparam) = 1;
    // Ownership of the menu goes to the asker with the answer. This copy is kept only to test
    // later, with IsMenu, that the asker destroyed it.
    lastMenu = menu;
    return 1;
  }
  // Both handles are null while the host window is being created and stay null for the bar a
  // fixture does not use, so each is checked. The tool bar is given the new client width and a
  // fixed height; the status bar gets an empty WM_SIZE because that control works out its place
  // from its parent.
  LRESULT OnSize(UINT, WPARAM, LPARAM lparam, BOOL&) {
    if (toolbar) ::SetWindowPos(toolbar, nullptr, 0, 0, LOWORD(lparam), toolbarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    if (status) ::SendMessageW(status, WM_SIZE, 0, 0);
    return 0;
  }

  HWND GetHwnd() const override { return m_hWnd; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string&, bool, bool) override { return true; }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return false; }
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>&) override { return false; }
  bool SelectQuickAccessNode() override { return false; }
  // These answers come from plain fields that a test sets before it makes a bar update.
  // HasSelectedTreeNode follows cloudNode alone, so it can be true although GetSelectedTreeNode
  // returns null.
  bool HasSelectedTreeNode() const override { return cloudNode; }
  bool IsTasksSelected() const override { return tasks; }
  bool IsQuickAccessSelected() const override { return quickAccess; }
  std::set<boost::shared_ptr<Node>> GetSelectedNodes() const override { return selection; }

  // Answers for OnState, keyed by command id.
  std::map<UINT, State> states;
  std::vector<std::pair<UINT, HWND>> commands;
  std::vector<std::uint32_t> requests;
  int stateQuestions = 0;
  bool answerMenu = false;
  std::vector<UINT> menuIds;
  HMENU lastMenu = nullptr;
  // Handles of the bars to lay out in OnSize. The host does not own them; the fixture that creates
  // a bar fills them in.
  HWND toolbar = nullptr;
  int toolbarHeight = 0;
  HWND status = nullptr;
  bool cloudNode = false;
  bool tasks = false;
  bool quickAccess = false;
  std::set<boost::shared_ptr<Node>> selection;
};

// The popup a modal menu loop shows: read from inside the loop (a thread
// timer runs there), then a chosen item is entered with the keys or Escape.
struct MenuPick {
  UINT choose = 0;  // 0: close with Escape
  std::string shot;
  // Set once the menu has been read. It also makes a second timer tick return without doing
  // anything.
  bool seen = false;
  // ids, checked and texts run in parallel: the same index in all three is the same menu item.
  std::vector<UINT> ids;
  std::vector<bool> checked;
  std::vector<std::wstring> texts;
};
// A thread timer's callback gets no pointer of its own, so the pick reaches MenuTimer through this
// global. It points at a local of the running test and is set only for the length of DropDown.
MenuPick* active_pick = nullptr;

// Finds an open popup menu by the system's window class for menus, #32768. Hidden windows of the
// class and those without a menu handle are passed over. Null means no menu is open, which
// DropDown also uses to learn that a menu has closed.
HWND ShownMenuWindow() {
  // Passing the last window found as the starting point continues the search behind it, so all
  // top-level windows of the class are visited.
  for (HWND w = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w; w = ::FindWindowExW(nullptr, w, L"#32768", nullptr))
    if (::IsWindowVisible(w) && ::SendMessageW(w, MN_GETHMENU, 0, 0)) return w;
  return nullptr;
}

// While a popup menu is open the thread sits in the menu's own message loop and the test's code
// cannot go on. That loop still dispatches timer messages, so this callback is where the menu is
// read and the answer is given.
void CALLBACK MenuTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  MenuPick* pick = active_pick;
  const HWND window = ShownMenuWindow();
  // Ticks that come before the menu is on the screen return here with the timer still running, and
  // the next one tries again. The timer is killed only once there is a menu to read.
  if (!pick || !window || pick->seen) return;
  ::KillTimer(nullptr, timer);
  // Set ahead of the reading and the screenshot: KillTimer does not take back a tick already in
  // the queue, and such a tick must find the pick marked as done.
  pick->seen = true;
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
  // Stays -1 when no item has the chosen id; the menu is then closed with Escape.
  int position = -1;
  for (int index = 0; index < ::GetMenuItemCount(menu); ++index) {
    const UINT id = ::GetMenuItemID(menu, index);
    pick->ids.push_back(id);
    // The loop counts positions, hence MF_BYPOSITION; without it the index would be taken for a
    // command id.
    pick->checked.push_back((::GetMenuState(menu, index, MF_BYPOSITION) & MF_CHECKED) != 0);
    wchar_t text[128] = L"";
    ::GetMenuStringW(menu, index, text, 128, MF_BYPOSITION);
    pick->texts.push_back(text);
    if (id == pick->choose) position = index;
  }
  // The picture has to be taken before the keys below are posted, since they close the menu.
  if (!pick->shot.empty()) ui::save_screenshot(window, "Toolbar", pick->shot);
  EXPECT_EQ("", ui::menu_text_misfits(menu, nullptr));
  if (position < 0) {
    ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    return;
  }
  // A menu opened with the mouse has no item highlighted, and the first Down goes to item 0.
  // Position n therefore needs n + 1 presses: for the second item, position 1, the loop posts two.
  // The keys are posted and not sent, so the menu's loop takes them after this callback has
  // returned.
  for (int step = 0; step <= position; ++step) ::PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
}

// A 24-bit bitmap file of one colour.
void WriteBitmapFile(const fs::path& file, int width, int height) {
  // Rows of a bitmap file are padded to a multiple of four bytes. A width of 80 gives 240 bytes
  // and needs no padding; a width of 1 gives 3 bytes, rounded up to 4.
  const int stride = (width * 3 + 3) & ~3;
  BITMAPFILEHEADER head = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = static_cast<DWORD>(stride * height);
  // The letters BM in file order, the mark at the start of a bitmap file.
  head.bfType = 0x4D42;
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes. An 80 by 60 picture then makes
  // a file of 54 + 240 * 60 = 14454 bytes.
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = head.bfOffBits + info.biSizeImage;
  // One byte value throughout gives equal red, green and blue, a grey, and fills any row padding
  // as well.
  std::string pixels(static_cast<std::size_t>(stride * height), '\x60');
  // Binary mode keeps the stream from expanding line-feed bytes in the headers, which would shift
  // all that follows. The stream closes when the function returns, so the caller finds a complete
  // file.
  std::ofstream out(file.string(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&head), sizeof head);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// A news entry as the remote configuration carries it, one per interface language.
std::string NewsJson(int id, const std::string& url, const std::string& icon, const std::string& buttons) {
  // icon and buttons are pasted in as raw JSON and must be whole values, such as an object or a
  // list. url goes between quotes without escaping, so it may hold no quote or backslash. The id
  // ends the header, which lets a test recognise the item by its title.
  const std::string block = R"({"header":"Sarvel news )" + std::to_string(id) +
                            R"(","body":"A body text that says what is new.","url":")" + url + R"(","icon":)" + icon +
                            R"(,"buttons":)" + buttons + "}";
  std::string languages;
  // The same block serves every language. The comma goes in front of each entry but the first, so
  // the list has none at its end.
  for (const char* language : {"ru", "en", "uk", "tr"}) {
    if (!languages.empty()) languages += ",";
    languages += std::string("\"") + language + R"(":{"menu_block":)" + block + R"(,"balloon_block":)" + block +
                 R"(,"advanced_balloon_block":{}})";
  }
  return R"({"news_id":)" + std::to_string(id) +
         R"(,"min_target_version":"","max_target_version":"","type":"classic",)" + languages + "}";
}

// Makes a news item for the band without the service: the JSON goes through the real parser, and
// the picture's file paths are then set by hand, as nothing is downloaded here. The paths must be
// set after the parsing, because the news object only exists from then on.
boost::shared_ptr<NewsItem> GivenItem(int id, const std::string& icon, const std::string& buttons,
                                      const std::string& sd_file = "", const std::string& full_file = "") {
  boost::property_tree::ptree root;
  std::istringstream text(NewsJson(id, "https://news.example.test/" + std::to_string(id), icon, buttons));
  boost::property_tree::read_json(text, root);
  auto news = boost::make_shared<sarvel::core::detail::news>(root, "en");
  news->menu_block.icon.url_sd_file = sd_file;
  news->menu_block.icon.url_file = full_file;
  auto item = boost::make_shared<NewsItem>();
  item->id = id;
  item->news = news;
  return item;
}

// Width in cx and height in cy, so that tests can compare sizes without regard to position.
SIZE RectSize(const RECT& rect) { return SIZE{rect.right - rect.left, rect.bottom - rect.top}; }

// Common ground of the three bar fixtures. It starts signed out, and tests that need the core's
// data call SignIn. The order in SetUp matters: the old state is removed first, the account and
// the emulated core are in place before the frame is made, because the frame takes its core from
// them, and the host window comes last.
class BarsTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    // The settings manager is one per process, so the last user written by an earlier test would
    // otherwise still be there.
    Settings::SettingsManager::Instance().LastAuth.Clear();
    AppStatusRegistry::Instance().Remove(1);
    signed_in_test::AddAccount(emulator, "tok-bars");
    emulator.tree().put_file("a.txt", "12345");
    Settings::SettingsManager::Instance().User.NewsEnabled.Raw() = true;
    Settings::SettingsManager::Instance().User.LeastNewsId.Raw() = 0;
    // The callback routes the core's telemetry to the emulator before the frame below uses that
    // core.
    signed_in_test::UseEmulatedCore(emulator, [this](sarvel::core::detail::core_application& facade) {
      signed_in_test::RouteTelemetryThroughEmulator(facade, emulator);
    });
    Settings::SettingsManager::Instance().User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    // Web pages are not opened in these tests; the addresses are collected, so a test can check
    // which one was asked for, or that none was.
    SetWebPageOpener([this](const std::wstring& address) { opened.push_back(address); });
    frame.reset(new CMainFrame);
    ASSERT_TRUE(frame->Create());
    ReachClickHost();

    RECT rc = {60, 60, 60 + 800, 60 + 300};
    host.Create(nullptr, rc, L"Bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    ASSERT_TRUE(host.m_hWnd);
  }
  // Runs after failed tests too, so each window is checked before it is destroyed. The pick goes
  // first, so that a late timer tick finds nothing. The host is destroyed while the frame still
  // exists. The page opener holds a pointer to this fixture and has to be taken out before the
  // fixture dies.
  void TearDown() override {
    active_pick = nullptr;
    if (host.m_hWnd) host.DestroyWindow();
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    // The override is static and would carry over into the next test.
    CUploaderToolbar::SetHighContrastBlackForTest(-1);
    SetWebPageOpener(nullptr);
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // The holder's own proxy settings replace the test's: the click host is reached through the tunnel again.
  void ReachClickHost() {
    signed_in_test::RouteTelemetryThroughEmulator(*frame->GetCore(), emulator);
  }
  // Signs in and then waits for one telemetry report. Flushed returns the counters of the newest
  // report, so without this the sign-in's own counters would mix with the exact numbers a test
  // expects.
  void SignIn() {
    const std::size_t before = emulator.clicks().requests().size();
    frame->OnLoggedIn("tok-bars", "4001", "ann");
    ASSERT_TRUE(frame->IsCoreStarted());
    ReachClickHost();
    // The counters of the sign-in wait in a report of their own: it goes first. The core may
    // send it by itself when its start finds the network, before this flush: counted from
    // before the sign-in, either send ends the wait, which otherwise lasted until the first
    // periodic report a minute later.
    Flushed(before);
    // The user's own settings were loaded at sign-in.
    Settings::SettingsManager::Instance().User.NewsEnabled.Raw() = true;
    Settings::SettingsManager::Instance().User.LeastNewsId.Raw() = 0;
  }

  // The counters of the next click request after a flush; `since`, the count of click requests
  // the wait starts from, is the count now unless given.
  std::map<std::string, std::string> Flushed(std::optional<std::size_t> since = std::nullopt) {
    // The count is taken before send_now, so a report that arrives at once is not missed. With
    // three requests seen and no argument, the wait ends at the fourth. Given an earlier count of
    // two, it ends at once if a third has already come.
    const std::size_t before = since ? *since : emulator.clicks().requests().size();
    frame->GetCoreTelemetry()->send_now();
    EXPECT_TRUE(ui::pump_until([&] { return emulator.clicks().requests().size() > before; }, patience));
    std::map<std::string, std::string> counters;
    const auto requests = emulator.clicks().requests();
    // On a timeout the empty map is returned and Count then reads every counter as "0".
    if (requests.size() <= before) return counters;
    // Only the newest request is read; counters from reports before it are not added up.
    for (const auto& [name, value] : requests.back().counters) counters[name] = value;
    return counters;
  }
  // Counter values are strings as they came in the request. A counter that was not sent reads as
  // "0", so a test can state that something was not counted in the same way as a number.
  static std::string Count(const std::map<std::string, std::string>& counters, int id) {
    const auto found = counters.find(std::to_string(id));
    return found == counters.end() ? "0" : found->second;
  }
  std::string UserLog() const {
    // Flushed first because the last lines may still be in the logger's buffer and not in the
    // file.
    if (const auto log = Logging::GetGuiLog()) log->flush();
    // The folder is named after the user id that SignIn passes, so the file is of use only after a
    // sign-in.
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }

  // Members are destroyed in reverse order, so the emulator and the temporary folder outlive the
  // frame and the host window that depend on them.
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
  CHostWindow host;
  std::vector<std::wstring> opened;
};

// ---- tool bar ----

class ToolbarTest : public BarsTest {
protected:
  void SetUp() override {
    BarsTest::SetUp();
    ASSERT_TRUE(toolbar.Create(host.m_hWnd, &host, frame.get()));
    host.toolbar = toolbar.m_hWnd;
    // The high word of the answer is the button height, which follows the icon size and so the
    // screen's DPI; four more pixels leave room around the buttons.
    host.toolbarHeight = HIWORD(toolbar.SendMessage(TB_GETBUTTONSIZE)) + 4;
    RECT client = {};
    host.GetClientRect(&client);
    // The host got its first WM_SIZE before there was a tool bar to place. The message is sent
    // again now that the handle and the height are set.
    host.SendMessage(WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
  }
  void TearDown() override {
    if (toolbar.m_hWnd) toolbar.DestroyWindow();
    BarsTest::TearDown();
  }
  bool Hidden(UINT id) { return toolbar.SendMessage(TB_ISBUTTONHIDDEN, id) != 0; }
  bool Enabled(UINT id) { return toolbar.SendMessage(TB_ISBUTTONENABLED, id) != 0; }
  // Takes a position and not a command id; callers that have an id go through IndexOf. The
  // rectangle stays all zero if the control does not fill it in.
  RECT ItemRect(int index) {
    RECT rect = {};
    toolbar.SendMessage(TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
    return rect;
  }
  int IndexOf(UINT id) { return static_cast<int>(toolbar.SendMessage(TB_COMMANDTOINDEX, id)); }
  std::wstring ButtonText(UINT id) {
    wchar_t text[64] = L"";
    // The control answers -1 when it has no text for the button. That and an empty text both come
    // back as an empty string.
    const LRESULT length = toolbar.SendMessage(TB_GETBUTTONTEXTW, id, reinterpret_cast<LPARAM>(text));
    return length > 0 ? std::wstring(text) : std::wstring();
  }
  void ClickButton(UINT id) {
    const RECT rect = ItemRect(IndexOf(id));
    ui::click_at(toolbar.m_hWnd, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
  }
  // Opens a drop-down with a click and lets the pick answer its menu.
  // Without a menu to show, the request's answer is the end of it.
  void DropDown(UINT id, MenuPick& pick, bool expect_menu = true) {
    // The pick and the timer must be in place before the click: the click opens a menu whose loop
    // may keep this thread until the menu closes, and only the timer can close it.
    active_pick = &pick;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, MenuTimer);
    ui::make_foreground(host.m_hWnd);
    ClickButton(id);
    // With a menu expected, the wait is for it to be read and gone from the screen. Otherwise the
    // recorded request is the end, so host.requests has to be empty before the call.
    EXPECT_TRUE(ui::pump_until(
        [&] { return expect_menu ? pick.seen && !ShownMenuWindow() : !host.requests.empty(); }, patience));
    ::KillTimer(nullptr, timer);
    // The pick is a local of the caller and must not be reachable after the return.
    active_pick = nullptr;
  }

  CUploaderToolbar toolbar;
};

TEST_F(ToolbarTest, window_buttons_and_texts) {
  EXPECT_EQ(L"ToolbarWindow32", ui::class_name(toolbar.m_hWnd));
  EXPECT_EQ(0xE800, ::GetDlgCtrlID(toolbar.m_hWnd));
  const DWORD style = static_cast<DWORD>(toolbar.GetWindowLongPtr(GWL_STYLE));
  // Only the required bits are compared, since the window may carry further ones.
  EXPECT_EQ(CUploaderToolbar::Style, style & CUploaderToolbar::Style);
  // The expected buttons from left to right, with 0 for the separator. The spacer's id stands in
  // it twice, at positions 3 and 11, so the buttons are read by position: a search by id could not
  // tell the two apart.
  const std::vector<UINT> order = {Cmd::Back,         Cmd::Next,           Cmd::ToolbarMenuDropDown, Cmd::ToolbarSpacer,
                                   0,                 Cmd::UploadToFolder, Cmd::CopyLink,            Cmd::SaveToComputer,
                                   Cmd::KeepOnlineOnly, Cmd::StopAllTasks, Cmd::StartAllTasks,       Cmd::ToolbarSpacer,
                                   Cmd::ToolbarViewsDropDown};
  ASSERT_EQ(static_cast<LRESULT>(order.size()), toolbar.SendMessage(TB_BUTTONCOUNT));
  for (std::size_t index = 0; index < order.size(); ++index) {
    TBBUTTON button = {};
    toolbar.SendMessage(TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button));
    SCOPED_TRACE(index);
    if (order[index] == 0) {
      EXPECT_TRUE(button.fsStyle & BTNS_SEP);
      continue;
    }
    EXPECT_EQ(static_cast<int>(order[index]), button.idCommand);
    const bool spacer = order[index] == Cmd::ToolbarSpacer;
    EXPECT_EQ(!spacer, (button.fsState & TBSTATE_ENABLED) != 0) << "spacers are disabled";
    if (spacer) {
      EXPECT_EQ(I_IMAGENONE, button.iBitmap);
    }
    // With this style the whole button opens the menu, not just an arrow beside it.
    const bool drop_down = order[index] == Cmd::ToolbarMenuDropDown || order[index] == Cmd::ToolbarViewsDropDown;
    EXPECT_EQ(drop_down, (button.fsStyle & BTNS_WHOLEDROPDOWN) != 0);
  }
  // Buttons that show only a picture have an empty text here.
  const struct {
    UINT id;
    const wchar_t* text;
  } texts[] = {{Cmd::UploadToFolder, L"Upload"},      {Cmd::CopyLink, L"Copy link"},
               {Cmd::SaveToComputer, L"Save to computer"}, {Cmd::KeepOnlineOnly, L"Keep online only"},
               {Cmd::StopAllTasks, L"Stop all"},      {Cmd::StartAllTasks, L"Start all"},
               {Cmd::Back, L""},                      {Cmd::ToolbarViewsDropDown, L""}};
  for (const auto& t : texts) EXPECT_EQ(t.text, ButtonText(t.id)) << t.id;
  // The icons are 32 pixels at 96 DPI, scaled to the screen.
  HIMAGELIST images = reinterpret_cast<HIMAGELIST>(toolbar.SendMessage(TB_GETIMAGELIST));
  ASSERT_TRUE(images);
  int cx = 0, cy = 0;
  ::ImageList_GetIconSize(images, &cx, &cy);
  // At 144 DPI, for instance, the icons are 32 * 144 / 96 = 48 pixels wide.
  EXPECT_EQ(::MulDiv(32, ui::expected_dpi(), 96), cx);
  // Thirteen buttons less two spacers and one separator leave ten with a picture.
  EXPECT_EQ(10, ::ImageList_GetImageCount(images)) << "one icon per button with a picture";
  EXPECT_TRUE(toolbar.SendMessage(TB_GETDISABLEDIMAGELIST));
}

TEST_F(ToolbarTest, modes_show_the_buttons_that_fit) {
  const struct {
    int mode;
    std::set<UINT> shown;
    bool viewsEnabled;
    const char* shot;
  } cases[] = {
      {0, {Cmd::UploadToFolder}, true, "mode0-items"},
      {1, {Cmd::UploadToFolder, Cmd::CopyLink, Cmd::KeepOnlineOnly}, true, "mode1-keep-online"},
      {2, {Cmd::UploadToFolder, Cmd::CopyLink, Cmd::SaveToComputer}, true, "mode2-save"},
      {3, {Cmd::StopAllTasks, Cmd::StartAllTasks}, false, "mode3-tasks"},
  };
  // The buttons that the modes turn on and off. The four in the loop further down stay visible in
  // each mode.
  const std::vector<UINT> switched = {Cmd::UploadToFolder, Cmd::CopyLink, Cmd::SaveToComputer, Cmd::KeepOnlineOnly,
                                      Cmd::StopAllTasks, Cmd::StartAllTasks};
  // Start from the last mode so that every case changes something.
  toolbar.SetMode(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    toolbar.SetMode(c.mode);
    EXPECT_EQ(c.mode, toolbar.GetMode());
    // Compares both ways: a button that should show but is hidden fails, and so does one that
    // shows but should not.
    for (UINT id : switched) EXPECT_EQ(c.shown.count(id) == 0, Hidden(id)) << id;
    for (UINT id : {Cmd::Back, Cmd::Next, Cmd::ToolbarMenuDropDown, Cmd::ToolbarViewsDropDown})
      EXPECT_FALSE(Hidden(id)) << id;
    // Mode 3 keeps the views button visible but disables it.
    EXPECT_EQ(c.viewsEnabled, Enabled(Cmd::ToolbarViewsDropDown));
    // The views drop-down stays at the right edge in every mode.
    RECT client = {};
    toolbar.GetClientRect(&client);
    const RECT last = ItemRect(IndexOf(Cmd::ToolbarViewsDropDown));
    EXPECT_LE(client.right - last.right, 2) << last.right << " of " << client.right;
    toolbar.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ui::save_screenshot(host.m_hWnd, "Toolbar", c.shot);
  }
}

TEST_F(ToolbarTest, only_the_stretchable_spacer_takes_the_width) {
  // The first spacer has a fixed width of 3 pixels at 96 DPI. MulDiv rounds to the nearest, so 144
  // DPI gives 4.5 and thus 5.
  const int fixed = ::MulDiv(3, ui::expected_dpi(), 96);
  // Positions of the two spacers in the button order. They share one command id, so a position is
  // the only way to name one of them.
  const int first = 3;
  const int stretch = 11;
  std::vector<int> stretch_widths;
  for (int width : {500, 800, 1100}) {
    SCOPED_TRACE(width);
    // Resizing the host goes through its OnSize, which hands the new width to the tool bar as a
    // real window would.
    host.SetWindowPos(nullptr, 0, 0, width, 200, SWP_NOMOVE | SWP_NOZORDER);
    ui::pump_pending();
    RECT client = {};
    toolbar.GetClientRect(&client);
    EXPECT_EQ(fixed, RectSize(ItemRect(first)).cx);
    stretch_widths.push_back(RectSize(ItemRect(stretch)).cx);
    const RECT last = ItemRect(IndexOf(Cmd::ToolbarViewsDropDown));
    EXPECT_LE(client.right - last.right, 2);
    EXPECT_GE(client.right - last.right, 0);
  }
  ASSERT_EQ(3u, stretch_widths.size());
  // The window's frame is equally wide at each size, so the step from 500 to 800 adds 300 pixels
  // of client width, and all of them have to land in the second spacer.
  EXPECT_EQ(300, stretch_widths[1] - stretch_widths[0]);
  EXPECT_EQ(300, stretch_widths[2] - stretch_widths[1]);
  // Narrower than the buttons: the spacer keeps one pixel.
  toolbar.LayoutSpacers(10);
  // Ten pixels cannot hold the buttons, so the space left over is negative; the spacer must stop
  // at one pixel and not take a negative width.
  EXPECT_EQ(1, RectSize(ItemRect(stretch)).cx);
  EXPECT_EQ(fixed, RectSize(ItemRect(first)).cx);
}

TEST_F(ToolbarTest, tips_come_only_for_upload_and_fit_the_buffer) {
  const struct {
    UINT id;
    int buffer;
    const wchar_t* expected;
  } cases[] = {
      {Cmd::UploadToFolder, 80, L"Upload to Sarvel"},
      {Cmd::UploadToFolder, 5, L"Uplo"},
      {Cmd::CopyLink, 80, L"untouched"},
      {Cmd::Back, 80, L"untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Filled in advance, so that a handler that writes nothing can be told from one that writes an
    // empty tip.
    wchar_t buffer[80] = L"untouched";
    NMTBGETINFOTIPW tip = {};
    tip.hdr.hwndFrom = toolbar.m_hWnd;
    tip.hdr.idFrom = CUploaderToolbar::ControlId;
    tip.hdr.code = TBN_GETINFOTIPW;
    tip.pszText = buffer;
    // The size includes the closing null: with 5, four letters of the tip fit, giving "Uplo".
    tip.cchTextMax = c.buffer;
    tip.iItem = static_cast<int>(c.id);
    // The notification goes to the host, as the control would send it to its parent, and the
    // host's message map reflects it to the window in hwndFrom. Thus the test covers the
    // reflection too.
    host.SendMessage(WM_NOTIFY, CUploaderToolbar::ControlId, reinterpret_cast<LPARAM>(&tip));
    EXPECT_EQ(std::wstring(c.expected), buffer);
  }
}

TEST_F(ToolbarTest, menu_drop_down_tracks_the_shown_views_menu) {
  // The signed-in core is needed for the telemetry counters read at the end.
  SignIn();
  const struct {
    bool answer;
    int mode;
    UINT choose;
    bool shown;
    const char* shot;
  } cases[] = {
      {true, 0, Cmd::CopyLink, true, "menu-drop-down"},
      {true, 3, 0, true, ""},
      {false, 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    host.answerMenu = c.answer;
    host.menuIds = {Cmd::UploadToFolder, Cmd::CopyLink};
    host.states = {{Cmd::UploadToFolder, {true, false}}, {Cmd::CopyLink, {true, false}}};
    // Cleared for each row: DropDown waits on the requests, and the checks below look at the first
    // command.
    host.commands.clear();
    host.requests.clear();
    host.lastMenu = nullptr;
    toolbar.SetMode(c.mode);
    MenuPick pick;
    pick.choose = c.choose;
    pick.shot = c.shot;
    DropDown(Cmd::ToolbarMenuDropDown, pick, c.shown);
    ASSERT_EQ(std::vector<std::uint32_t>{ContextMenuRequest::ShownViewMenu}, host.requests);
    EXPECT_EQ(c.shown, pick.seen);
    if (c.shown) {
      EXPECT_EQ(host.menuIds, pick.ids);
      // The menu was handed over with the answer to the request, so it must no longer exist once
      // the drop-down has ended.
      EXPECT_FALSE(::IsMenu(host.lastMenu)) << "the bar destroys the menu";
    }
    if (c.choose != 0) {
      ASSERT_TRUE(ui::pump_until([&] { return !host.commands.empty(); }, patience));
      // The command carries the tool bar's handle as its source, although the item was picked in a
      // popup menu.
      EXPECT_EQ(c.choose, host.commands.front().first);
      EXPECT_EQ(toolbar.m_hWnd, host.commands.front().second);
    } else {
      // Gives a command sent by mistake the chance to arrive before the list is checked to be
      // empty.
      ui::pump_pending();
      EXPECT_TRUE(host.commands.empty());
    }
  }
  // Flushed once, after the loop, so the counters cover all three rows.
  const auto counters = Flushed();
  EXPECT_EQ("2", Count(counters, 20124));
  EXPECT_EQ("1", Count(counters, 20123));
}

TEST_F(ToolbarTest, views_drop_down_offers_the_four_modes_with_their_states) {
  SignIn();
  // One mode is checked and one disabled, so that a state given to the wrong item shows up in the
  // list of check marks.
  host.states = {{Cmd::ViewTable, {true, false}},
                 {Cmd::ViewMediumIcons, {true, false}},
                 {Cmd::ViewLargeIcons, {true, true}},
                 {Cmd::ViewExtraLargeIcons, {false, false}}};
  MenuPick pick;
  pick.choose = Cmd::ViewMediumIcons;
  pick.shot = "views-drop-down";
  DropDown(Cmd::ToolbarViewsDropDown, pick);
  ASSERT_TRUE(pick.seen);
  const std::vector<UINT> ids = {Cmd::ViewTable, Cmd::ViewMediumIcons, Cmd::ViewLargeIcons, Cmd::ViewExtraLargeIcons};
  EXPECT_EQ(ids, pick.ids);
  EXPECT_EQ((std::vector<bool>{false, false, true, false}), pick.checked);
  // A menu text may carry its shortcut after a tab. Only the part in front of the tab is compared;
  // without a tab, find returns npos and the whole text is used.
  for (std::size_t i = 0; i < ids.size() && i < pick.texts.size(); ++i)
    EXPECT_EQ(CommandMenuText(ids[i]), pick.texts[i].substr(0, pick.texts[i].find(L'\t')));
  ASSERT_TRUE(ui::pump_until([&] { return !host.commands.empty(); }, patience));
  EXPECT_EQ(Cmd::ViewMediumIcons, host.commands.front().first);
  EXPECT_EQ("1", Count(Flushed(), 20125));
}

// The colour of the first icon's centre pixel as the bar's current list draws it.
COLORREF IconCentre(HIMAGELIST images, int index) {
  int cx = 0, cy = 0;
  ::ImageList_GetIconSize(images, &cx, &cy);
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  // The bitmap is made from the screen's device context because a fresh memory context is
  // monochrome, and the colour would be lost.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, cx, cy);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  // The mid-grey ground has equal channels of 128. If the icon were transparent at the tested
  // point, the result would be neither blue nor white and both colour checks would fail.
  RECT all = {0, 0, cx, cy};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
  ::ImageList_Draw(images, index, dc, 0, 0, ILD_NORMAL);
  // The back arrow's stem runs through the middle row, right of the centre.
  const COLORREF colour = ::GetPixel(dc, cx * 6 / 10, cy / 2);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return colour;
}

TEST_F(ToolbarTest, high_contrast_with_a_black_window_takes_the_high_contrast_icons) {
  // Both sets are taken twice in turn, so that coming back to a set is tested as well as the first
  // switch to it.
  const struct {
    int highContrastBlack;
    bool normal;
  } cases[] = {{0, true}, {1, false}, {0, true}, {1, false}};
  // -1 means that no count has been taken yet; the first row sets it and the later rows must match
  // it.
  int normal_count = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.highContrastBlack);
    CUploaderToolbar::SetHighContrastBlackForTest(c.highContrastBlack);
    // The override changes no window by itself, so the bar is told to choose its image lists
    // again.
    toolbar.UpdateImageLists();
    EXPECT_EQ(c.normal, toolbar.HasNormalColours());
    HIMAGELIST images = reinterpret_cast<HIMAGELIST>(toolbar.SendMessage(TB_GETIMAGELIST));
    ASSERT_TRUE(images);
    HIMAGELIST disabled = reinterpret_cast<HIMAGELIST>(toolbar.SendMessage(TB_GETDISABLEDIMAGELIST));
    ASSERT_TRUE(disabled);
    // Each set holds one icon per button at the same index, however often it is switched to.
    const int count = ::ImageList_GetImageCount(images);
    EXPECT_EQ(count, ::ImageList_GetImageCount(disabled));
    if (normal_count < 0) normal_count = count;
    EXPECT_EQ(normal_count, count);
    const COLORREF centre = IconCentre(images, 0);
    if (c.normal) {
      // The margin of 60 rules out greys, where blue and red are equal.
      EXPECT_GT(GetBValue(centre), GetRValue(centre) + 60) << std::hex << centre << " blue";
    } else {
      EXPECT_GT(GetRValue(centre), 0xF0) << std::hex << centre << " white";
      EXPECT_GT(GetBValue(centre), 0xF0) << std::hex << centre;
    }
    if (!c.normal) ui::save_screenshot(host.m_hWnd, "Toolbar", "high-contrast");
  }
}

TEST_F(ToolbarTest, button_states_come_from_the_window_that_owns_the_command) {
  toolbar.SetMode(2);
  // KeepOnlineOnly is left out on purpose: the host gives no answer for it, and the button is
  // expected to end up disabled.
  host.states = {{Cmd::Back, {true, false}},
                 {Cmd::Next, {false, false}},
                 {Cmd::UploadToFolder, {true, false}},
                 {Cmd::CopyLink, {false, false}},
                 {Cmd::SaveToComputer, {true, true}},
                 {Cmd::ToolbarMenuDropDown, {true, false}},
                 {Cmd::ToolbarViewsDropDown, {true, false}}};
  // Asks the host about the buttons and applies its answers, so the table above has to be complete
  // before this call.
  Util::UpdateToolbarCommandStates(toolbar.m_hWnd);
  const struct {
    UINT id;
    bool enabled;
    bool checked;
  } expected[] = {{Cmd::Back, true, false},          {Cmd::Next, false, false},
                  {Cmd::UploadToFolder, true, false}, {Cmd::CopyLink, false, false},
                  {Cmd::SaveToComputer, true, true},  {Cmd::KeepOnlineOnly, false, false}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.enabled, Enabled(e.id));
    EXPECT_EQ(e.checked, toolbar.SendMessage(TB_ISBUTTONCHECKED, e.id) != 0);
  }
  // A click on an enabled button reaches the main window as its command.
  host.commands.clear();
  ui::make_foreground(host.m_hWnd);
  // The click only yields a command because the update above left this button enabled.
  ClickButton(Cmd::UploadToFolder);
  ASSERT_TRUE(ui::pump_until([&] { return !host.commands.empty(); }, patience));
  EXPECT_EQ(Cmd::UploadToFolder, host.commands.front().first);
}

// ---- status bar ----

class StatusBarTest : public BarsTest {
protected:
  void SetUp() override {
    BarsTest::SetUp();
    const std::wstring initial = Localization::GetString(CUploaderStatusBar::InitialTextId);
    // The status window is first made as a plain system control with no size, and the bar then
    // attaches to it. The host's WM_SIZE below gives it its place.
    status_window = ::CreateWindowExW(0, STATUSCLASSNAMEW, initial.c_str(), CUploaderStatusBar::Style, 0, 0, 0, 0,
                                      host.m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(CUploaderStatusBar::ControlId)),
                                      ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(status_window);
    ASSERT_TRUE(bar.Attach(status_window, &host, frame.get()));
    host.status = status_window;
    // The zero size does no harm: the host has no tool bar in this fixture, and the status control
    // measures its parent itself.
    host.SendMessage(WM_SIZE, 0, 0);
  }
  void TearDown() override {
    if (bar.m_hWnd) bar.DestroyWindow();
    BarsTest::TearDown();
  }
  // The bar puts two blanks on each side of a text. An empty text therefore reads as four blanks,
  // the value other tests compare with directly.
  static std::wstring Padded(const std::wstring& text) { return L"  " + text + L"  "; }
  RECT LinkRect() { return ui::rect_in_parent(bar.GetLinkWindow()); }
  void Shot(const std::string& state) {
    bar.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ui::save_screenshot(host.m_hWnd, "StatusBar", state);
    EXPECT_EQ("", ui::text_misfits(host.m_hWnd)) << state;
  }

  HWND status_window = nullptr;
  CUploaderStatusBar bar;
};

TEST_F(StatusBarTest, text_link_and_view_buttons_follow_the_selection) {
  SignIn();
  // The free space comes from the core some time after the sign-in. The expected text can only be
  // built once it is there.
  ASSERT_TRUE(ui::pump_until([&] { return !frame->GetFreeSpaceText(false).empty(); }, patience));
  const std::wstring free_text = LocalizedText(30833).Arg(L"free_space", frame->GetFreeSpaceText(false)).Str();
  // The three files add up to 1024 + 2048 + 3072 = 6144 bytes, the total in the first row below.
  // The folder serves to show that a selection with a folder in it names the count without a size.
  const NodePtr one = Item("one.txt", false, 1024), two = Item("two.txt", false, 2048),
                three = Item("three.txt", false, 3072), folder = Item("Photos", true, 0);
  // Each row is one state of the main window. The link goes with the free-space text; the view
  // buttons need a cloud folder or the quick access. The last row has none of the three flags set,
  // so it shows the text and the link but no buttons.
  const struct {
    const char* name;
    bool tasks;
    bool cloudNode;
    bool quickAccess;
    std::set<NodePtr> selection;
    std::wstring text;
    bool link;
    bool buttons;
  } cases[] = {
      {"three-files", false, true, false, {one, two, three},
       L"Elements selected: 3. Size: " + Util::FormatSize(false, 6144) + L".", false, true},
      {"file-and-folder", false, true, false, {one, folder}, L"Elements selected: 2.", false, true},
      {"nothing-selected", false, true, false, {}, free_text, true, true},
      {"quick-access", false, false, true, {}, free_text, true, true},
      {"tasks", true, false, false, {}, L"", false, false},
      {"trash", false, false, false, {}, free_text, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.tasks = c.tasks;
    host.cloudNode = c.cloudNode;
    host.quickAccess = c.quickAccess;
    host.selection = c.selection;
    // The bar reads the host's fields in this call, so they have to be set before it.
    bar.UpdateContent();
    EXPECT_EQ(Padded(c.text), bar.GetStatusText());
    EXPECT_EQ(c.link, ui::is_visible(bar.GetLinkWindow()));
    EXPECT_EQ(c.buttons, ui::is_visible(bar.GetViewsButtonsWindow()));
    Shot(c.name);
  }
  EXPECT_NE(std::wstring::npos, free_text.find(L" available"));
  // The sizes are summed in 64 bits.
  host.tasks = false;
  // Twice 3 GB is 6442450944 bytes, more than 32 bits can hold; a 32-bit sum would wrap round to
  // 2147483648 and show 2 GB.
  host.selection = {Item("big1.bin", false, 3ll << 30), Item("big2.bin", false, 3ll << 30)};
  bar.UpdateContent();
  EXPECT_EQ(Padded(L"Elements selected: 2. Size: " + Util::FormatSize(false, 6ull << 30) + L"."), bar.GetStatusText());
}

TEST_F(StatusBarTest, unknown_free_space_leaves_the_text_empty_and_the_link_at_the_left) {
  // There is no sign-in yet, so the free space is unknown although the window shows a cloud
  // folder.
  host.cloudNode = true;
  bar.UpdateContent();
  EXPECT_EQ(L"    ", bar.GetStatusText());
  ASSERT_TRUE(ui::is_visible(bar.GetLinkWindow()));
  const RECT at_left = LinkRect();
  HDC dc = ::GetDC(bar.m_hWnd);
  // The blanks have to be measured in the bar's own font. The device context starts with the
  // system's default font, whose blanks have another width.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(bar.SendMessage(WM_GETFONT)));
  SIZE blanks = {};
  ::GetTextExtentPoint32W(dc, L"    ", 4, &blanks);
  ::SelectObject(dc, old);
  ::ReleaseDC(bar.m_hWnd, dc);
  // The link begins where the status text ends. With an empty text that is the width of the four
  // blanks of padding.
  EXPECT_EQ(blanks.cx, at_left.left);
  EXPECT_GT(at_left.right, at_left.left);
  RECT client = {};
  bar.GetClientRect(&client);
  // For a bar 23 pixels high and a link of 15, the top is at (23 - 15) / 2 = 4.
  EXPECT_EQ((client.bottom - (at_left.bottom - at_left.top)) / 2, at_left.top) << "centred";
  Shot("free-space-unknown");

  SignIn();
  ASSERT_TRUE(ui::pump_until([&] { return !frame->GetFreeSpaceText(false).empty(); }, patience));
  bar.UpdateContent();
  EXPECT_GT(LinkRect().left, at_left.left) << "the link follows the free-space text";
  Shot("free-space-known");
}

TEST_F(StatusBarTest, link_opens_the_offer_page_with_the_user) {
  SignIn();
  // Set after the sign-in, so that the sign-in cannot replace them. The name holds an ampersand,
  // which must appear as %26 in the address; as it stands it would end the login parameter early.
  Settings::SettingsManager::Instance().LastAuth.LastUserID.Assign("4001");
  Settings::SettingsManager::Instance().LastAuth.LastUserName.Assign("ann&co");
  const std::wstring expected = Localization::GetString(30835) + L"?uid=4001&login=ann%26co";
  EXPECT_EQ(expected, CUploaderStatusBar::BuildSpaceOfferUrl());
  // Every ampersand is doubled, also when two stand together, so the three in the input become
  // six. In a window text a single one would mark the next letter as a shortcut.
  EXPECT_EQ(L"a&&b&&&&", CUploaderStatusBar::EscapeAmpersands(L"a&b&&"));
  EXPECT_NE(std::wstring::npos, expected.find(L"/storage-plans?uid="));
  host.cloudNode = true;
  bar.UpdateContent();
  ASSERT_TRUE(ui::is_visible(bar.GetLinkWindow()));
  // The link tells the bar; the bar opens the page.
  NMHDR click = {bar.GetLinkWindow(), static_cast<UINT_PTR>(::GetDlgCtrlID(bar.GetLinkWindow())), NM_CLICK};
  // The notification is made by hand and sent to the bar, which is the link's parent and so the
  // window that a real click would notify.
  bar.SendMessage(WM_NOTIFY, click.idFrom, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(1u, opened.size());
  EXPECT_EQ(expected, opened[0]);
  EXPECT_EQ("1", Count(Flushed(), 20316));
}

TEST_F(StatusBarTest, view_buttons_take_their_states_and_send_their_commands) {
  // Without a cloud folder or the quick access the bar would hide the buttons.
  host.cloudNode = true;
  host.states = {{Cmd::ViewTable, {true, true}}, {Cmd::ViewLargeIcons, {true, false}}};
  bar.UpdateContent();
  HWND buttons = bar.GetViewsButtonsWindow();
  ASSERT_TRUE(ui::is_visible(buttons));
  EXPECT_EQ(100, ::GetDlgCtrlID(buttons));
  EXPECT_EQ(2, ::SendMessageW(buttons, TB_BUTTONCOUNT, 0, 0));
  EXPECT_TRUE(::SendMessageW(buttons, TB_ISBUTTONCHECKED, Cmd::ViewTable, 0));
  EXPECT_FALSE(::SendMessageW(buttons, TB_ISBUTTONCHECKED, Cmd::ViewLargeIcons, 0));
  // Placed against the grip, centred.
  RECT client = {};
  bar.GetClientRect(&client);
  const RECT placed = ui::rect_in_parent(buttons);
  // The room kept for the size grip at the right end of the bar.
  const int grip = ::GetSystemMetrics(SM_CXVSCROLL) + 1;
  const int padding = LOWORD(::SendMessageW(buttons, TB_GETPADDING, 0, 0));
  SIZE size = {};
  ::SendMessageW(buttons, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size));
  // From the right: the grip, the padding, the buttons and one pixel. A bar 800 wide with a grip
  // of 18, padding of 7 and buttons 46 wide puts the left edge at 800 - 18 - 7 - 46 - 1 = 728.
  EXPECT_EQ(client.right - grip - padding - size.cx - 1, placed.left);
  // Centred by the buttons themselves, which the tool bar draws below a top margin.
  RECT first = {};
  ::SendMessageW(buttons, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  // What is centred is the button, not its window. In a bar 23 high, a button 22 high should start
  // at (23 - 22 + 1) / 2 = 1; if it lies 2 pixels down in its own window, the window itself has to
  // start at -1.
  EXPECT_EQ(std::max<LONG>(0, (client.bottom - (first.bottom - first.top) + 1) / 2) - first.top, placed.top);
  // The progress area sits left of the buttons while they show, else at the grip.
  EXPECT_EQ(client.right - 2 * padding - grip - size.cx - 2, bar.ProgressRect().right);
  // Each button whole inside the bar: none cut at its edges.
  for (int index = 0; index < 2; ++index) {
    RECT button = {};
    ::SendMessageW(buttons, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&button));
    ::MapWindowPoints(buttons, bar.m_hWnd, reinterpret_cast<POINT*>(&button), 2);
    RECT shown = {};
    ::IntersectRect(&shown, &button, &placed);
    // The part of the button inside its window must be the whole button. The two checks after it
    // do the same against the bar, because the window may reach beyond the bar's edges while the
    // buttons do not.
    EXPECT_TRUE(::EqualRect(&shown, &button)) << index << ": button " << button.top << ".." << button.bottom
                                              << ", its window " << placed.top << ".." << placed.bottom;
    EXPECT_GE(button.top, client.top) << index;
    EXPECT_LE(button.bottom, client.bottom) << index << ": the bar ends at " << client.bottom << ", max size " << size.cy;
  }
  Shot("view-buttons");

  // The check mark moves from one button to the other, which shows that an update clears an old
  // mark as well as setting a new one.
  host.states[Cmd::ViewTable].checked = false;
  host.states[Cmd::ViewLargeIcons].checked = true;
  bar.UpdateContent();
  EXPECT_FALSE(::SendMessageW(buttons, TB_ISBUTTONCHECKED, Cmd::ViewTable, 0));
  EXPECT_TRUE(::SendMessageW(buttons, TB_ISBUTTONCHECKED, Cmd::ViewLargeIcons, 0));

  host.commands.clear();
  ui::make_foreground(host.m_hWnd);
  RECT item = {};
  ::SendMessageW(buttons, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  POINT centre = {(item.left + item.right) / 2, (item.top + item.bottom) / 2};
  // A login dialog of the frame may lie over the bar: the click goes to the buttons' window itself.
  ::SendMessageW(buttons, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
  ::SendMessageW(buttons, WM_LBUTTONUP, 0, MAKELPARAM(centre.x, centre.y));
  ASSERT_TRUE(ui::pump_until([&] { return !host.commands.empty(); }, patience));
  EXPECT_EQ(Cmd::ViewTable, host.commands.front().first);

  host.cloudNode = false;
  bar.UpdateContent();
  EXPECT_FALSE(ui::is_visible(buttons));
  // With the buttons gone the progress area grows to the grip. In a bar 800 wide with a grip of 18
  // it ends at 782.
  EXPECT_EQ(client.right - grip, bar.ProgressRect().right);
}

TEST_F(StatusBarTest, transfers_show_progress_and_rates_while_they_run) {
  SignIn();
  host.cloudNode = true;
  bar.UpdateContent();
  EXPECT_EQ(L"    ", bar.GetTransferText()) << "no transfer yet";
  const int before = bar.GetProgress();
  // -1 is the value before any update, so anything else proves that the update stored a progress
  // even with no transfer.
  EXPECT_NE(-1, before) << "the first update stores the progress";

  // The upload's answer is held: the transfer stays active until released.
  sarvel::test::fault hold;
  // Scripted before the upload starts; otherwise the request could be answered before there is
  // anything to hold it, and the transfer could end before the bar is looked at.
  hold.kind = sarvel::test::fault::hold;
  hold.method = "PUT";
  emulator.script_next_fault(hold);
  const fs::path local = temp.path() / L"upload.bin";
  {
    // The inner block closes the stream, so all 300000 bytes are in the file before the upload
    // reads it.
    std::ofstream out(local.string(), std::ios::binary);
    out << std::string(300000, 'x');
  }
  frame->GetTaskManager()->Upload(local.wstring(), "/", false, false);
  ASSERT_TRUE(ui::pump_until(
      [&] {
        // Nothing in this fixture updates the bar on a timer, so the wait itself asks for an
        // update each time round.
        bar.UpdateContent();
        return bar.GetTransferText() != L"    ";
      },
      patience));
  const auto summary = frame->GetTaskManager()->GetTransferSummary();
  ASSERT_TRUE(summary);
  // The expected text is put together from the task manager's summary, so the test needs no fixed
  // speed. The arrows checked below give the order: upload first, then download.
  EXPECT_EQ(Padded(Util::FormatTransferSpeeds(summary->upload_rate, summary->download_rate)), bar.GetTransferText());
  EXPECT_NE(std::wstring::npos, bar.GetTransferText().find(L"\x2191 "));
  EXPECT_NE(std::wstring::npos, bar.GetTransferText().find(L" / \x2193 "));
  Shot("transfer-running");

  // The held answer goes out; the upload's end is the task manager's (tested there).
  emulator.release_held_answers();
  // Comes after the release, so that no script is left to hold a later request.
  emulator.clear_faults();
}

// ---- news band ----

class NewsViewTest : public BarsTest {
protected:
  void SetUp() override {
    BarsTest::SetUp();
    // Created without a size; Place gives the band its real one after the news is set, since the
    // height depends on the text and the picture.
    RECT rect = {0, 0, 0, 0};
    ASSERT_TRUE(view.Create(host.m_hWnd, rect, nullptr, WS_CHILD | WS_CLIPCHILDREN, 0, 1001));
  }
  void TearDown() override {
    if (view.m_hWnd) view.DestroyWindow();
    BarsTest::TearDown();
  }
  // Lays the band out at the width as the content pane does.
  SIZE Place(int width) {
    // Width and height here are the room on offer, and the band answers with what it needs. The
    // window is then given that size, so the rectangles the tests read belong to a band laid out
    // at this width.
    const SIZE size = view.GetDesiredSize(SIZE{width, 400});
    view.SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    return size;
  }
  void Shot(const std::string& state) {
    view.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ui::save_screenshot(host.m_hWnd, "NewsView", state);
  }
  // The service's item after a check with this "News" record.
  boost::shared_ptr<NewsItem> ServiceItem(int id, const std::string& url, const std::string& buttons = "[]") {
    // The client reads the configuration of the disk's prefix once it knows it, "test" in test mode.
    for (const char* mode : {"", "test", "sarvel_config"})
      emulator.datasync().set_client_configuration(
          mode, {{"UpdateGroup", "500"}, {"News", NewsJson(id, url, R"({"type":"disk"})", buttons)}});
    // Leads an item down the whole road: the emulator's configuration, the core's database, the
    // news service. Null is returned when the core's database or the service is absent, so callers
    // check the result before using it.
    const auto core = frame->GetCore();
    const auto db = core ? core->common_db() : nullptr;
    EXPECT_TRUE(db);
    if (!db) return nullptr;
    // Atomic because the listener may run on another thread than this one, which pumps messages
    // meanwhile.
    std::atomic<bool> cycled{false};
    const auto listener = db->add_listener(
        [&cycled](const boost::shared_ptr<sarvel::core::detail::common_db>&) { cycled = true; });
    // The listener has to be in place before the refresh, or a quick refresh could end unnoticed.
    // It refers to a local variable and must be removed before this function returns.
    db->refresh();
    EXPECT_TRUE(ui::pump_until([&] { return cycled.load(); }, patience));
    db->remove_listener(listener);
    NewsService* service = NewsService::Instance();
    EXPECT_TRUE(service);
    if (!service) return nullptr;
    // Asked for only after the refresh, so that the service finds the new record. The wait
    // compares the id, because an item from an earlier call could still be the current one.
    service->RequestNews();
    EXPECT_TRUE(ui::pump_until(
        [&] { return service->GetCurrentItem() && service->GetCurrentItem()->id == id; }, patience))
        << NewsLines();
    return service->GetCurrentItem();
  }
  // Picks the lines about news out of the user's log, to explain a wait that failed.
  std::string NewsLines() const {
    std::istringstream text(UserLog());
    std::string lines;
    for (std::string line; std::getline(text, line);)
      if (line.find("News") != std::string::npos) lines += line + "\n";
    return lines;
  }
  // Without a service the answer is false, so a missing service is not mistaken for an item that
  // was dismissed.
  bool Dismissed() {
    NewsService* service = NewsService::Instance();
    return service && !service->GetCurrentItem();
  }

  CUploaderNewsView view;
};

TEST_F(NewsViewTest, layout_follows_the_width_and_the_picture) {
  // Fixed at 96 DPI so that the pixel numbers below hold on any screen.
  view.SetDpiForTest(96, 96);
  // No such file is written. The built-in picture types show their picture all the same, while the
  // custom type is left without one.
  const std::string picture_file = (temp.path() / L"missing.png").string();
  // Without a picture, body and title are 84 pixels wider, the width of the picture's area: at 600
  // the body goes from 350 to 434 and the title from 400 to 484. The body grows with the band,
  // from 350 at 600 to 480 at 1000 with a picture; the title does not.
  const struct {
    const char* name;
    std::string icon;
    int width;
    bool picture;
    int body;
    int title;
  } cases[] = {
      {"disk-600", R"({"type":"disk"})", 600, true, 350, 400},
      {"none-600", R"({"type":"none"})", 600, false, 434, 484},
      {"editor-1000", R"({"type":"editor"})", 1000, true, 480, 400},
      {"info-1000", R"({"type":"info"})", 1000, true, 480, 400},
      {"none-1000", R"({"type":"none"})", 1000, false, 564, 484},
      {"custom-missing-700", R"({"type":"custom","url":"u","url_sd":"s"})", 700, false, 494, 484},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.SetNews(GivenItem(7, c.icon, "[]", picture_file, picture_file));
    EXPECT_TRUE(view.IsWindowVisible());
    const SIZE size = Place(c.width);
    EXPECT_EQ(c.picture, static_cast<bool>(view.GetPicture()));
    EXPECT_EQ(c.body, RectSize(view.GetBodyBlock().rect).cx);
    EXPECT_EQ(c.title, RectSize(view.GetTitleBlock().rect).cx);
    EXPECT_EQ(L"Sarvel news 7", view.GetTitleBlock().text);
    // The text starts 10 pixels from the edge, or 10 pixels after the picture's area of 84, which
    // makes 94. The icon itself is smaller than that area, 64 pixels.
    const int text_left = c.picture ? 84 + 10 : 10;
    EXPECT_EQ(text_left, view.GetTitleBlock().rect.left);
    EXPECT_EQ(16, view.GetTitleBlock().rect.top);
    EXPECT_EQ(text_left, view.GetBodyBlock().rect.left);
    EXPECT_EQ(view.GetTitleBlock().rect.bottom + 5, view.GetBodyBlock().rect.top);
    if (c.picture) {
      EXPECT_EQ(84, RectSize(view.GetPictureRect()).cx);
      EXPECT_EQ(84, RectSize(view.GetPictureRect()).cy);
      EXPECT_EQ(64u, view.GetPicture()->GetWidth()) << "icons are 64 pixels";
    }
    const RECT close = ui::rect_in_parent(view.GetCloseButton());
    // The button is 16 wide, so a left edge at width - 26 leaves 10 pixels to the right of it, the
    // same as above it.
    EXPECT_EQ(c.width - 26, close.left);
    EXPECT_EQ(10, close.top);
    EXPECT_EQ(16, RectSize(close).cx);
    EXPECT_EQ(16, RectSize(close).cy);
    EXPECT_EQ(c.width, size.cx);
    EXPECT_EQ(1, RectSize(view.GetSeparatorRect()).cy);
    // The separator is the band's last row of pixels, so its lower edge is the band's height.
    EXPECT_EQ(size.cy, view.GetSeparatorRect().bottom);
    EXPECT_GE(size.cy, 84);
    EXPECT_FALSE(ui::is_visible(view.GetLinkButton())) << "no button";
    Shot(c.name);
  }
  // Setting no item hides the band; this is how it disappears once its news has ended.
  view.SetNews(nullptr);
  EXPECT_FALSE(view.IsWindowVisible());
}

TEST_F(NewsViewTest, custom_pictures_by_dpi) {
  const fs::path standard = temp.path() / L"sd.bmp", full = temp.path() / L"full.bmp";
  WriteBitmapFile(standard, 80, 60);
  WriteBitmapFile(full, 300, 200);
  // The target height is 84 pixels at 96 DPI and 126 at 144. The full picture is 300 by 200, so it
  // becomes 300 * 84 / 200 = 126 wide in the first case and 300 * 126 / 200 = 189 in the second.
  // The standard one, 60 high, is below the target and keeps its size.
  const struct {
    int dpi;
    bool standardExists;
    SIZE expected;
  } cases[] = {
      {96, true, {80, 60}},     // the standard picture at 96 DPI
      {96, false, {126, 84}},   // the full one when the standard is missing, cut to 84 high
      {144, true, {189, 126}},  // never the standard at 144 DPI: target height 126
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    view.SetDpiForTest(c.dpi, c.dpi);
    // The file gone.bmp is not written, which sends the band on to the full picture.
    const std::string sd = c.standardExists ? standard.string() : (temp.path() / L"gone.bmp").string();
    view.SetNews(GivenItem(8, R"({"type":"custom","url":"u","url_sd":"s"})", "[]", sd, full.string()));
    ASSERT_TRUE(view.GetPicture());
    EXPECT_EQ(static_cast<UINT>(c.expected.cx), view.GetPicture()->GetWidth());
    EXPECT_EQ(static_cast<UINT>(c.expected.cy), view.GetPicture()->GetHeight());
    Place(800);
    EXPECT_GE(RectSize(view.GetPictureRect()).cx, c.expected.cx);
    // The picture's area does not shrink to a small picture: it keeps at least 84 pixels of
    // height, scaled by the DPI, so 126 at 144 DPI.
    EXPECT_GE(RectSize(view.GetPictureRect()).cy, std::max<LONG>(c.expected.cy, ::MulDiv(84, c.dpi, 96)));
    if (c.dpi == 144) Shot("custom-144dpi");
  }
}

TEST_F(NewsViewTest, link_button_only_with_a_button_address) {
  view.SetDpiForTest(96, 96);
  // An entry with a title but an empty address counts the same as no entry: a button that leads
  // nowhere is not shown.
  const struct {
    const char* buttons;
    bool shown;
  } cases[] = {
      {R"([{"title":"Read more","url":"https://news.example.test/more"}])", true},
      {R"([{"title":"Read more","url":""}])", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buttons);
    view.SetNews(GivenItem(9, R"({"type":"info"})", c.buttons));
    Place(800);
    EXPECT_EQ(c.shown, ui::is_visible(view.GetLinkButton()));
    if (c.shown) {
      EXPECT_EQ(L"Read more", ui::window_text(view.GetLinkButton()));
      const RECT link = ui::rect_in_parent(view.GetLinkButton());
      EXPECT_GE(RectSize(link).cx, 100);
      EXPECT_GE(RectSize(link).cy, 24);
      // The button stands 47 pixels to the right of the body text, so its place moves with the
      // body's width.
      EXPECT_EQ(view.GetBodyBlock().rect.right + 47, link.left);
      Shot("with-link-button");
    }
  }
}

TEST_F(NewsViewTest, clicks_open_only_web_addresses_and_end_the_item) {
  // The service instance asserted below is looked for only after the sign-in.
  SignIn();
  ASSERT_TRUE(NewsService::Instance());
  // Only the first address may be opened. A path to a program and a file address would start or
  // show something on this computer if they were passed on, so the band has to turn them down; the
  // empty one has nothing to open.
  const struct {
    const char* name;
    int id;
    std::string url;
    bool opens;
  } cases[] = {
      {"web address", 31, "https://news.example.test/31", true},
      {"program", 32, "C:/Windows/System32/calc.exe", false},
      {"file address", 33, "file:///C:/Windows/win.ini", false},
      {"empty", 34, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    const auto item = ServiceItem(c.id, c.url);
    ASSERT_TRUE(item);
    view.SetNews(item);
    // The band must have its size before the click, so that the point 300, 40 lies on it, clear of
    // the close button at the right.
    Place(700);
    if (c.id == 31) Shot("service-item");
    view.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 40));
    view.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(300, 40));
    // The item ends in every row, whether or not its address was opened.
    ASSERT_TRUE(ui::pump_until([&] { return Dismissed(); }, patience));
    if (c.opens) {
      EXPECT_EQ(std::vector<std::wstring>{L"https://news.example.test/31"}, opened);
    } else {
      EXPECT_TRUE(opened.empty());
    }
    // A refused address leaves a line in the log. For the empty address no such line is checked.
    if (!c.opens && !c.url.empty()) {
      EXPECT_NE(std::string::npos,
                UserLog().find("News: band link is not a web address, not opened, news id = " + std::to_string(c.id)));
    }
    // The pane hands the band the service's empty item.
    view.SetNews(NewsService::Instance()->GetCurrentItem());
    EXPECT_FALSE(view.IsWindowVisible());
  }
  const auto counters = Flushed();
  // Both counters stand at four, one for each row: a click is counted even when its address is not
  // opened.
  EXPECT_EQ("4", Count(counters, 20484));
  EXPECT_EQ("4", Count(counters, 20486));
}

TEST_F(NewsViewTest, release_without_a_press_on_the_band_does_nothing) {
  SignIn();
  const auto item = ServiceItem(41, "https://news.example.test/41");
  ASSERT_TRUE(item);
  view.SetNews(item);
  Place(700);
  // Only the release is sent, as when the button was pressed elsewhere and let go over the band.
  // Without a press of its own the band must not take it for a click.
  view.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(300, 40));
  ui::pump_pending();
  EXPECT_TRUE(opened.empty());
  // The service must still hold the same item, which shows that it was neither opened nor ended.
  ASSERT_TRUE(NewsService::Instance()->GetCurrentItem());
  EXPECT_EQ(41, NewsService::Instance()->GetCurrentItem()->id);
  EXPECT_TRUE(view.IsWindowVisible());
}

TEST_F(NewsViewTest, link_and_close_buttons_end_the_item) {
  SignIn();
  const struct {
    const char* name;
    int id;
    bool link;
    std::vector<std::wstring> opened;
  } cases[] = {
      {"link button", 51, true, {L"https://news.example.test/button"}},
      {"close button", 52, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    // The band and its button carry different addresses, so the address that was opened tells
    // which of the two was used.
    const auto item =
        ServiceItem(c.id, "https://news.example.test/band",
                    R"([{"title":"Open","url":"https://news.example.test/button"}])");
    ASSERT_TRUE(item);
    view.SetNews(item);
    Place(700);
    // Both buttons notify the band with the same message, and only the control id tells them
    // apart.
    const HWND button = c.link ? view.GetLinkButton() : view.GetCloseButton();
    ASSERT_TRUE(ui::is_visible(button));
    if (!c.link) Shot("close-button");
    ::SendMessageW(view.m_hWnd, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
    ASSERT_TRUE(ui::pump_until([&] { return Dismissed(); }, patience));
    EXPECT_EQ(c.opened, opened);
  }
  const auto counters = Flushed();
  // Only the link button's row raises the first counter, while both rows raise the second. The
  // third, which clicks on the band itself raise in the test above, must stay at zero here.
  EXPECT_EQ("1", Count(counters, 20485));
  EXPECT_EQ("2", Count(counters, 20486));
  EXPECT_EQ("0", Count(counters, 20484));
}

}  // namespace
