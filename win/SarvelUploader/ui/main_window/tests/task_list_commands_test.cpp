// The transfer lists' commands, state answers and context menus in real
// windows: tasks come by the service road (core events, the core listener,
// the task manager of the real holder), menus are read from the system's
// menu window and chosen with the keyboard; the places where a command
// leaves the program record what they were given.
#include "win/SarvelUploader/ui/main_window/task_list_commands.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/tasks/task2.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <commctrl.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Command = TaskListCommand;
using sarvel::core::detail::task2;

constexpr std::chrono::seconds patience(30);

using signed_in_test::RemoveState;

// Plays the main window: its messages 0x8003 to 0x8005 go to the transfers page.
class CTestMainWindow : public ATL::CWindowImpl<CTestMainWindow, ATL::CWindow, ATL::CFrameWinTraits>,
                        public Uploader::IUploaderMainWindow {
public:
  DECLARE_WND_CLASS(L"SarvelTest.CommandsHost")
  BEGIN_MSG_MAP(CTestMainWindow)
    MESSAGE_RANGE_HANDLER(0x8003, 0x8005, OnRouted)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  LRESULT OnRouted(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    return page ? ::SendMessageW(page, message, wParam, lParam) : 0;
  }

  HWND GetHwnd() const override { return m_hWnd; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  bool IsQuickAccessSelected() const override { return false; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string&, bool, bool) override { return true; }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return false; }
  bool SelectTasksNode(const boost::shared_ptr<task2>&) override { return false; }
  bool SelectQuickAccessNode() override { return false; }
  Uploader::CUploaderDisplayInfoHolder* GetDisplayInfoHolder() override { return &display; }

  Uploader::CUploaderDisplayInfoHolder display;
  HWND page = nullptr;
};

struct MenuEntry {
  UINT id = 0;
  std::wstring text;
  bool separator = false;
  bool isDefault = false;
  bool grayed = false;
  bool checked = false;
  std::vector<MenuEntry> submenu;
};

std::vector<MenuEntry> ReadMenu(HMENU menu) {
  std::vector<MenuEntry> entries;
  const int count = ::GetMenuItemCount(menu);
  for (int index = 0; index < count; ++index) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU;
    ::GetMenuItemInfoW(menu, index, TRUE, &info);
    MenuEntry entry;
    entry.id = info.wID;
    entry.separator = (info.fType & MFT_SEPARATOR) != 0;
    entry.isDefault = (info.fState & MFS_DEFAULT) != 0;
    entry.grayed = (info.fState & MFS_GRAYED) != 0;
    entry.checked = (info.fState & MFS_CHECKED) != 0;
    if (!entry.separator) entry.text = Util::GetMenuItemText(menu, index).data();
    if (info.hSubMenu) {
      entry.id = 0;
      entry.submenu = ReadMenu(info.hSubMenu);
    }
    entries.push_back(entry);
  }
  return entries;
}

// Ids in order, 0 for a separator or a submenu.
std::vector<UINT> Ids(const std::vector<MenuEntry>& entries) {
  std::vector<UINT> ids;
  for (const MenuEntry& entry : entries) ids.push_back(entry.id);
  return ids;
}

const MenuEntry* Find(const std::vector<MenuEntry>& entries, UINT id) {
  for (const MenuEntry& entry : entries)
    if (entry.id == id && !entry.separator) return &entry;
  return nullptr;
}

HWND FindShownMenuWindow(HMENU wanted) {
  for (HWND w = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w; w = ::FindWindowExW(nullptr, w, L"#32768", nullptr)) {
    if (!::IsWindowVisible(w)) continue;
    HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(w, MN_GETHMENU, 0, 0));
    // A menu window still shown for a destroyed menu is on its way out.
    if (menu && ::IsMenu(menu) && (!wanted || menu == wanted)) return w;
  }
  return nullptr;
}

int HilitedIndex(HMENU menu) {
  const int count = ::GetMenuItemCount(menu);
  for (int index = 0; index < count; ++index)
    if (::GetMenuState(menu, index, MF_BYPOSITION) & MF_HILITE) return index;
  return -1;
}

// Waits on its own thread for the popup menu the GUI thread tracks, reads it,
// then walks the path of ids with the arrow keys (a submenu is entered with
// Right) and presses Enter; an empty path closes the menu with Escape.
class MenuDriver {
public:
  MenuDriver(std::vector<UINT> path, std::string shot) : path_(std::move(path)), shot_(std::move(shot)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~MenuDriver() {
    if (thread_.joinable()) thread_.join();
  }
  bool Finished() const { return finished_; }
  bool Seen() const { return seen_; }
  const std::vector<MenuEntry>& Entries() const { return entries_; }

private:
  template <class F>
  static bool WaitFor(F done) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool Walk(HWND window, HMENU menu, std::size_t step) {
    const UINT wanted = path_[step];
    for (int presses = 0; presses < 40; ++presses) {
      const int index = HilitedIndex(menu);
      if (index >= 0) {
        HMENU sub = ::GetSubMenu(menu, index);
        const bool hit = wanted == 0 ? sub != nullptr : ::GetMenuItemID(menu, index) == wanted;
        if (hit && step + 1 == path_.size()) {
          ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
          return true;
        }
        if (hit && sub) {
          ::PostMessageW(window, WM_KEYDOWN, VK_RIGHT, 0);
          HWND sub_window = nullptr;
          if (!WaitFor([&] { return (sub_window = FindShownMenuWindow(sub)) != nullptr; })) return false;
          return Walk(sub_window, sub, step + 1);
        }
      }
      ::PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
      if (!WaitFor([&] { return HilitedIndex(menu) != index; })) return false;
    }
    return false;
  }

  void Run() {
    HWND window = nullptr;
    if (WaitFor([&] { return (window = FindShownMenuWindow(nullptr)) != nullptr; })) {
      HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
      entries_ = ReadMenu(menu);
      if (!shot_.empty()) ui::save_screenshot(window, "TransferList", shot_);
      seen_ = true;
      if (path_.empty() || !Walk(window, menu, 0)) ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
      // A walk that failed inside a submenu leaves menus open: one Escape each.
      if (!WaitFor([] { return FindShownMenuWindow(nullptr) == nullptr; }))
        while (HWND open = FindShownMenuWindow(nullptr)) {
          ::PostMessageW(open, WM_KEYDOWN, VK_ESCAPE, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    finished_ = true;
  }

  std::vector<UINT> path_;
  std::string shot_;
  std::vector<MenuEntry> entries_;
  std::atomic<bool> seen_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

boost::shared_ptr<task2> Task(std::uint32_t id, std::int32_t type, std::int32_t state, const std::string& cloud_path,
                              std::uint32_t parent_id = 0) {
  auto task = boost::make_shared<task2>(type, id);
  task->state = state;
  task->cloud_path = cloud_path;
  task->parent_id = parent_id;
  task->path = L"C:\\t\\" + std::to_wstring(id) + L".bin";
  task->progress.total = 2048;
  task->progress.done = 1024;
  return task;
}

// The photo page's link text ("photo" and the address) is not in the text
// tables yet; without it OpenWebPage refuses the empty address.
std::size_t PhotoPages() { return Localization::GetString(31886).empty() ? 0u : 1u; }

class TaskListCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    fs::create_directories(log.path());
    Logging::OpenGuiLog(log.path().wstring());
    signed_in_test::UseEmulatedCore(emulator);
    frame.reset(new CMainFrame);
    ASSERT_TRUE(frame->Create());
    listener = frame->GetCoreListener();
    ASSERT_TRUE(listener);
    TaskListExits exits;
    exits.explorer = [this](const std::wstring& path, bool itself) {
      explorer.push_back((itself ? L"open " : L"select ") + path);
      return true;
    };
    exits.openLocalPath = [this](const std::wstring& path) {
      opened.push_back(path);
      return true;
    };
    exits.showCloudItem = [this](const std::string& path, std::int32_t select) {
      shown.push_back(path + "|" + std::to_string(select));
    };
    exits.showSettings = [this](int page) { settings.push_back(page); };
    SetTaskListExitsForTests(exits);
    SetWebPageOpener([this](const std::wstring& address) { pages.push_back(address); });

    RECT rc = {100, 100, 100 + 700, 100 + 520};
    window.Create(nullptr, rc, L"Transfers", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    RECT page_rc = {0, 0, 680, 480};
    ASSERT_TRUE(page.Create(window.m_hWnd, &page_rc, frame.get(), &window) != nullptr);
    window.page = page.m_hWnd;
    page.SetSplitterPos(240);
    page.UpperList().AttachToTaskManager(680);
    page.LowerList().AttachToTaskManager(680);
    ui::make_foreground(window.m_hWnd);
    Upper().SetFocus();
  }
  void TearDown() override {
    if (page.m_hWnd) page.DestroyWindow();
    if (window.m_hWnd) window.DestroyWindow();
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    SetTaskListExitsForTests(TaskListExits());
    SetWebPageOpener(nullptr);
    signed_in_test::UseRealCore();
    Logging::CloseGuiLog();
    RemoveState();
  }

  CUploaderTaskView& Upper() { return page.UpperList(); }
  CUploaderTaskView& Lower() { return page.LowerList(); }

  void Deliver(const std::vector<boost::shared_ptr<task2>>& added) {
    for (const auto& task : added) listener->on_task_event(0, task, true);
    frame->OnTaskEvent();
    ASSERT_TRUE(ui::pump_until([&] { return !Upper().IsRefreshPending(); }, patience));
  }
  int PositionOf(CUploaderTaskView& list, std::uint32_t id) {
    const int count = static_cast<int>(::SendMessageW(list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    for (int p = 0; p < count; ++p)
      if (list.GetRowTaskId(p) == id) return p;
    return -1;
  }
  void Select(CUploaderTaskView& list, std::initializer_list<std::uint32_t> ids) {
    std::vector<int> positions;
    for (std::uint32_t id : ids) positions.push_back(PositionOf(list, id));
    Util::SetListViewSelection(list.m_hWnd, positions);
  }
  // The answer of the test window's state query: absent when nobody answered.
  boost::optional<bool> Enabled(UINT id, bool* checked = nullptr) {
    CommandUIState state;
    state.window = window.m_hWnd;
    const LRESULT answered = ::SendMessageW(window.m_hWnd, WM_COMMAND_UI_STATE, id, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(answered == 1, state.enabled.has_value()) << id;
    if (checked) *checked = state.checked;
    return state.enabled;
  }
  POINT RowPoint(CUploaderTaskView& list, int position) {
    RECT rc = {};
    list.GetItemRect(position, &rc, LVIR_BOUNDS);
    return POINT{rc.left + 40, (rc.top + rc.bottom) / 2};
  }
  // A right click by the system's input; the driver reads and answers the menu.
  // The menu of the last command gone first, so the driver cannot take it for the next one.
  void WaitForNoMenu() {
    EXPECT_TRUE(ui::pump_until([] { return FindShownMenuWindow(nullptr) == nullptr; }, patience));
  }
  std::vector<MenuEntry> RightClick(CUploaderTaskView& list, POINT client, std::vector<UINT> path = {},
                                    std::string shot = std::string()) {
    WaitForNoMenu();
    MenuDriver driver(std::move(path), std::move(shot));
    POINT screen = client;
    ::ClientToScreen(list.m_hWnd, &screen);
    ::SetCursorPos(screen.x, screen.y);
    INPUT in[3] = {};
    in[0].type = in[1].type = in[2].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    // Then off the menu's way: a pointer moving over the menu changes the
    // highlighted item under the keyboard walk.
    in[2].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(3, in, sizeof(INPUT));
    EXPECT_TRUE(ui::pump_until([&] { return driver.Finished(); }, patience));
    EXPECT_TRUE(driver.Seen()) << "no menu came";
    ui::pump_pending();
    return driver.Entries();
  }
  std::vector<MenuEntry> ShiftF10(std::vector<UINT> path = {}) {
    WaitForNoMenu();
    ::SetCursorPos(0, 0);
    MenuDriver driver(std::move(path), std::string());
    ui::key_chord({VK_SHIFT, VK_F10});
    EXPECT_TRUE(ui::pump_until([&] { return driver.Finished(); }, patience));
    EXPECT_TRUE(driver.Seen()) << "no menu came";
    ui::pump_pending();
    return driver.Entries();
  }
  std::string Log() {
    Logging::CloseGuiLog();
    const std::string text = sarvel::test::temp_folder::read_file(log.path() / L"gui.log");
    Logging::OpenGuiLog(log.path().wstring());
    return text;
  }

  sarvel::test::temp_folder log;
  sarvel::test::cloud_emulator emulator;
  std::unique_ptr<CMainFrame> frame;
  boost::shared_ptr<CUploaderCoreListener> listener;
  CTestMainWindow window;
  CTaskViewSplitterWindow page;
  std::vector<std::wstring> explorer;
  std::vector<std::wstring> opened;
  std::vector<std::string> shown;
  std::vector<int> settings;
  std::vector<std::wstring> pages;
};

TEST_F(TaskListCommandsTest, StateAnswersFollowTheSelectedTasks) {
  // A complete member does not make "Clear all completed" available.
  Deliver({Task(3, 4, 2, "/up/a.txt"), Task(4, 2, 0, "/p"), Task(5, 4, 6, "/sh/x"), Task(6, 2, 7, "/q"),
           Task(7, 2, 5, "/up/a.txt/m", 3)});
  EXPECT_EQ(boost::optional<bool>(false), Enabled(Command::ClearCompleted));
  Deliver({Task(1, 2, 5, "/d1"), Task(2, 2, 5, "/d2")});
  EXPECT_EQ(boost::optional<bool>(true), Enabled(Command::ClearCompleted));

  struct Case {
    const char* name;
    std::initializer_list<std::uint32_t> selected;
    bool open, start, stop, remove;
  } cases[] = {
      {"two complete downloads", {1, 2}, true, false, false, true},
      {"a complete download and a running upload", {1, 3}, false, false, true, true},
      {"a paused download", {4}, false, true, false, true},
      {"an upload in error", {5}, false, true, true, true},
      {"a queued download", {6}, false, false, true, true},
      {"one of two stopped", {3, 4}, false, true, true, true},
      {"paused and complete", {4, 1}, false, true, false, true},
      {"nothing", {}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select(Upper(), c.selected);
    EXPECT_EQ(boost::optional<bool>(c.open), Enabled(Command::Open));
    EXPECT_EQ(boost::optional<bool>(c.start), Enabled(Command::Start));
    EXPECT_EQ(boost::optional<bool>(c.stop), Enabled(Command::Stop));
    EXPECT_EQ(boost::optional<bool>(c.remove), Enabled(Command::Remove));
    for (UINT always : {Command::SelectAll, Command::InvertSelection, Command::ClearQueue, Command::ShowInExplorer,
                        Command::ShowInMainWindow, Command::AutouploadSettings})
      EXPECT_EQ(boost::optional<bool>(true), Enabled(always)) << always;
  }

  // Unknown ids and a missing record are left alone.
  EXPECT_EQ(boost::none, Enabled(12345));
  EXPECT_EQ(0, ::SendMessageW(window.m_hWnd, WM_COMMAND_UI_STATE, Command::Open, 0));

  // The sort items: checked at the primary column and at its direction.
  const int column = Upper().GetSortColumn();
  ASSERT_GE(column, 0);
  const bool ascending = Upper().IsSortAscending(column);
  bool checked = false;
  EXPECT_EQ(boost::optional<bool>(true), Enabled(Command::SortByColumnFirst + column, &checked));
  EXPECT_TRUE(checked);
  Enabled(Command::SortByColumnFirst + (column + 1) % CTaskView::ColumnCount, &checked);
  EXPECT_FALSE(checked);
  Enabled(Command::SortAscending, &checked);
  EXPECT_EQ(ascending, checked);
  Enabled(Command::SortDescending, &checked);
  EXPECT_EQ(!ascending, checked);

  // A list without a service answers, with every service command disabled.
  CUploaderTaskView bare;
  ASSERT_TRUE(bare.Create(window.m_hWnd, 1003, nullptr, SavedColumnWidths(), 0u) != nullptr);
  bare.AttachToTaskManager(300);
  for (UINT id : {Command::ClearCompleted, Command::Open, Command::ShowInExplorer, Command::Start, Command::Stop,
                  Command::Remove}) {
    bool on = true, ignored = false;
    EXPECT_TRUE(bare.GetCommandState(id, on, ignored)) << id;
    EXPECT_FALSE(on) << id;
    EXPECT_FALSE(bare.RunCommand(id)) << id;
  }
  bare.DestroyWindow();
}

TEST_F(TaskListCommandsTest, CommandsRunOnlyWhenEnabled) {
  Deliver({Task(1, 2, 5, "/d1"), Task(2, 2, 5, "/d2"), Task(3, 4, 2, "/up/a.txt"), Task(10, 10, 2, "gallerix:/p"),
           Task(11, 10, 2, "gallerix:/p/m", 10)});
  auto command = [&](UINT id) { return ::SendMessageW(window.m_hWnd, 0x8003, id, 0); };

  EXPECT_EQ(1, command(Command::SelectAll));
  EXPECT_EQ(4u, Util::GetSelectedListViewItems(Upper().m_hWnd).size());
  Select(Upper(), {1});
  EXPECT_EQ(1, command(Command::InvertSelection));
  EXPECT_EQ(3u, Util::GetSelectedListViewItems(Upper().m_hWnd).size());

  // Disabled: an upload is selected; nothing opens.
  Select(Upper(), {1, 3});
  EXPECT_EQ(0, command(Command::Open));
  EXPECT_TRUE(opened.empty());
  Select(Upper(), {2, 1});
  EXPECT_EQ(1, command(Command::Open));
  EXPECT_EQ(2u, opened.size());
  EXPECT_NE(opened.end(), std::find(opened.begin(), opened.end(), std::wstring(L"C:\\t\\1.bin")));
  EXPECT_NE(opened.end(), std::find(opened.begin(), opened.end(), std::wstring(L"C:\\t\\2.bin")));

  // Explorer: the path itself, but a top-level photo-store download selected in its folder.
  Select(Upper(), {1, 10});
  EXPECT_EQ(1, command(Command::ShowInExplorer));
  std::sort(explorer.begin(), explorer.end());
  EXPECT_EQ((std::vector<std::wstring>{L"open C:\\t\\1.bin", L"select C:\\t\\10.bin"}), explorer);

  // The main window: cloud paths; the photo store opens the web page instead.
  Select(Upper(), {3, 10});
  EXPECT_EQ(1, command(Command::ShowInMainWindow));
  EXPECT_EQ((std::vector<std::string>{"/up/a.txt|1"}), shown);
  EXPECT_EQ(PhotoPages(), pages.size());

  // By WM_COMMAND straight to the list: 0 when handled.
  EXPECT_EQ(0, ::SendMessageW(Upper().m_hWnd, WM_COMMAND, Command::AutouploadSettings, 0));
  EXPECT_EQ((std::vector<int>{4}), settings);
  EXPECT_EQ(0, command(54321)) << "unknown";

  const std::string text = Log();
  const std::string prefix = Upper().GetLogPrefix();
  for (const char* line : {"Select All", "Invert selection", "Open 2 task(s)", "Show in Explorer 2 task(s)",
                           "Show in Sarvel 2 task(s)", "Open Autoupload Settings"})
    EXPECT_NE(std::string::npos, text.find(prefix + line)) << line << "\n" << text;
  EXPECT_EQ(std::string::npos, text.find(prefix + "Open 2 task(s)", text.find(prefix + "Open 2 task(s)") + 1))
      << "the disabled Open ran";

  // The sort commands: a checked column chosen again reverses its direction.
  const int column = Upper().GetSortColumn();
  const bool ascending = Upper().IsSortAscending(column);
  EXPECT_EQ(1, command(Command::SortByColumnFirst + column));
  EXPECT_EQ(!ascending, Upper().IsSortAscending(column));
  EXPECT_EQ(1, command(Command::SortDescending));
  EXPECT_FALSE(Upper().IsSortAscending(Upper().GetSortColumn()));
  EXPECT_EQ(1, command(Command::SortAscending));
  EXPECT_TRUE(Upper().IsSortAscending(Upper().GetSortColumn()));
  EXPECT_EQ(1, command(Command::SortByColumnLast)) << "no such column: answered, nothing sorted";
  EXPECT_EQ(column, Upper().GetSortColumn());
  const std::string sorted = Log();
  EXPECT_NE(std::string::npos, sorted.find(prefix + "Sort descending"));
  EXPECT_NE(std::string::npos, sorted.find(prefix + "Sort ascending"));
}

TEST_F(TaskListCommandsTest, ContextMenus) {
  Deliver({Task(1, 2, 5, "/d1"), Task(3, 4, 2, "/up/a.txt"), Task(10, 10, 0, "gallerix:/p"), Task(12, 7, 2, "/other"),
           Task(20, 2, 2, "/Docs"), Task(21, 2, 2, "/Docs/m", 20)});
  const std::vector<UINT> download = {Command::Open, Command::ShowInExplorer, Command::ShowInMainWindow, 0,
                                      Command::Start, Command::Stop, 0, Command::Remove};
  const std::vector<UINT> upload = {Command::ShowInExplorer, Command::ShowInMainWindow, 0, Command::Start,
                                    Command::Stop, 0, Command::Remove};
  const std::vector<UINT> photos = {Command::ShowInExplorer, Command::ShowInMainWindow, 0, Command::Start,
                                    Command::Stop, 0, Command::AutouploadSettings};
  struct Case {
    const char* name;
    std::uint32_t task;
    const std::vector<UINT>& ids;
    UINT defaultId;
    std::vector<UINT> grayed;
    const char* shot;
  } cases[] = {
      {"download", 1, download, Command::ShowInExplorer, {Command::Start, Command::Stop}, "menu_download_row"},
      {"upload", 3, upload, Command::ShowInMainWindow, {Command::Start}, "menu_upload_row"},
      {"photo store", 10, photos, Command::ShowInExplorer, {Command::Stop}, "menu_photo_store_row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int position = PositionOf(Upper(), c.task);
    ASSERT_GE(position, 0);
    const std::vector<MenuEntry> menu = RightClick(Upper(), RowPoint(Upper(), position), {}, c.shot);
    EXPECT_EQ(c.ids, Ids(menu));
    for (const MenuEntry& entry : menu) {
      if (entry.separator) continue;
      EXPECT_EQ(entry.id == c.defaultId, entry.isDefault) << entry.id;
      const bool grayed = std::find(c.grayed.begin(), c.grayed.end(), entry.id) != c.grayed.end();
      EXPECT_EQ(grayed, entry.grayed) << entry.id;
    }
    if (const MenuEntry* entry = Find(menu, Command::ShowInMainWindow)) {
      EXPECT_EQ(Localization::GetString(31885), entry->text);
    }
    EXPECT_EQ(std::vector<int>{position}, Util::GetSelectedListViewItems(Upper().m_hWnd)) << "the click selects";
    EXPECT_EQ(-1, Upper().GetMenuRow()) << "the row is let go when the menu closes";
  }

  // A task of another type gets no menu.
  Select(Upper(), {12});
  EXPECT_EQ(nullptr, Upper().BuildContextMenu(PositionOf(Upper(), 12)));

  // The empty area: "Sort" everywhere, the clearing commands in the upper list only.
  RECT client = {};
  Upper().GetClientRect(&client);
  std::vector<MenuEntry> empty = RightClick(Upper(), POINT{client.right / 2, client.bottom - 10}, {}, "menu_empty_upper");
  EXPECT_EQ((std::vector<UINT>{0, Command::ClearCompleted, Command::ClearQueue}), Ids(empty));
  ASSERT_FALSE(empty.empty());
  EXPECT_EQ(Localization::GetString(31079), empty[0].text);
  const std::vector<UINT> sort_ids = {Command::SortByColumnFirst,     Command::SortByColumnFirst + 1,
                                      Command::SortByColumnFirst + 2, Command::SortByColumnFirst + 3,
                                      Command::SortByColumnFirst + 4, 0,
                                      Command::SortAscending,         Command::SortDescending};
  EXPECT_EQ(sort_ids, Ids(empty[0].submenu));
  const int column = Upper().GetSortColumn();
  const bool ascending = Upper().IsSortAscending(column);
  for (const MenuEntry& entry : empty[0].submenu) {
    if (entry.separator) continue;
    const bool want = entry.id == Command::SortByColumnFirst + static_cast<UINT>(column) ||
                      entry.id == (ascending ? Command::SortAscending : Command::SortDescending);
    EXPECT_EQ(want, entry.checked) << entry.id;
  }
  const std::vector<std::wstring> titles = Upper().GetColumnTitles();
  ASSERT_EQ(8u, empty[0].submenu.size());
  for (std::size_t k = 0; k < titles.size() && k < 5; ++k) EXPECT_EQ(titles[k], empty[0].submenu[k].text) << k;

  Select(Upper(), {20});
  page.OnIdle();
  ASSERT_TRUE(ui::pump_until([&] { return !Lower().IsRefreshPending(); }, patience));
  Lower().SetFocus();
  Lower().GetClientRect(&client);
  EXPECT_EQ((std::vector<UINT>{0}), Ids(RightClick(Lower(), POINT{client.right / 2, client.bottom - 10})));

  // Shift+F10 with nothing selected: the no-row menu.
  Upper().SetFocus();
  Util::ClearListViewSelection(Upper().m_hWnd);
  EXPECT_EQ((std::vector<UINT>{0, Command::ClearCompleted, Command::ClearQueue}), Ids(ShiftF10()));
  Select(Upper(), {3});
  EXPECT_EQ(upload, Ids(ShiftF10()));

  const std::string text = Log();
  // One menu per click or key: the consumed right click brings no second one by WM_CONTEXTMENU.
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(6u, count(Upper().GetLogPrefix() + "show ContextMenu")) << text;
  EXPECT_EQ(1u, count(Lower().GetLogPrefix() + "show ContextMenu")) << text;
}

TEST_F(TaskListCommandsTest, MenuChoicesAndDoubleClicks) {
  Deliver({Task(1, 2, 5, "/d1"), Task(3, 4, 2, "/up/a.txt"), Task(10, 10, 0, "gallerix:/p")});
  struct Case {
    const char* name;
    std::uint32_t task;
    std::vector<UINT> path;
    std::vector<std::wstring> explorer, opened;
    std::vector<std::string> shown;
    std::vector<int> settings;
    std::size_t pages;
  } cases[] = {
      {"download: Open", 1, {Command::Open}, {}, {L"C:\\t\\1.bin"}, {}, {}, 0},
      {"download: Show in Explorer", 1, {Command::ShowInExplorer}, {L"open C:\\t\\1.bin"}, {}, {}, {}, 0},
      {"upload: Show in Sarvel", 3, {Command::ShowInMainWindow}, {}, {}, {"/up/a.txt|1"}, {}, 0},
      {"photo store: Show in Sarvel", 10, {Command::ShowInMainWindow}, {}, {}, {}, {}, PhotoPages()},
      {"photo store: Settings", 10, {Command::AutouploadSettings}, {}, {}, {}, {4}, 0},
      {"photo store: Show in Explorer", 10, {Command::ShowInExplorer}, {L"select C:\\t\\10.bin"}, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    explorer.clear();
    opened.clear();
    shown.clear();
    settings.clear();
    pages.clear();
    RightClick(Upper(), RowPoint(Upper(), PositionOf(Upper(), c.task)), c.path);
    EXPECT_EQ(c.explorer, explorer);
    EXPECT_EQ(c.opened, opened);
    EXPECT_EQ(c.shown, shown);
    EXPECT_EQ(c.settings, settings);
    EXPECT_EQ(c.pages, pages.size());
  }

  // The sort submenu of the empty area: the checked column again reverses it.
  const int column = Upper().GetSortColumn();
  const bool ascending = Upper().IsSortAscending(column);
  RECT client = {};
  Upper().GetClientRect(&client);
  RightClick(Upper(), POINT{client.right / 2, client.bottom - 10}, {0, Command::SortByColumnFirst + column});
  EXPECT_EQ(column, Upper().GetSortColumn());
  EXPECT_EQ(!ascending, Upper().IsSortAscending(column));

  // Double clicks: a download opens in Explorer, an upload in the main window.
  explorer.clear();
  shown.clear();
  for (std::uint32_t id : {1u, 3u}) {
    POINT screen = RowPoint(Upper(), PositionOf(Upper(), id));
    ::ClientToScreen(Upper().m_hWnd, &screen);
    ::SetCursorPos(screen.x, screen.y);
    INPUT in[4] = {};
    for (INPUT& i : in) i.type = INPUT_MOUSE;
    in[0].mi.dwFlags = in[2].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = in[3].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(4, in, sizeof(INPUT));
    ASSERT_TRUE(ui::pump_until([&] { return explorer.size() + shown.size() == (id == 1 ? 1u : 2u); }, patience)) << id;
  }
  EXPECT_EQ((std::vector<std::wstring>{L"open C:\\t\\1.bin"}), explorer);
  EXPECT_EQ((std::vector<std::string>{"/up/a.txt|1"}), shown);
}

TEST_F(TaskListCommandsTest, ContextSubmenuRequests) {
  Deliver({Task(3, 4, 2, "/up/a.txt")});
  Select(Upper(), {3});
  struct Case {
    const char* name;
    bool withRecord;
    std::uint32_t code;
    bool givenMenu;
    BOOL doneBefore;
    bool filled;
  } cases[] = {
      {"the list's menu into a new popup", true, ContextMenuRequest::TransferListMenu, false, FALSE, true},
      {"the list's menu into the given popup", true, ContextMenuRequest::TransferListMenu, true, FALSE, true},
      {"another menu", true, 29002, false, FALSE, false},
      {"already filled", true, ContextMenuRequest::TransferListMenu, false, TRUE, false},
      {"no record", false, 0, false, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextMenuRequest request;
    request.sender = window.m_hWnd;
    request.code = c.code;
    HMENU given = c.givenMenu ? ::CreatePopupMenu() : nullptr;
    request.data1 = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(given));
    BOOL done = c.doneBefore;
    ::SendMessageW(window.m_hWnd, ContextMenuRequest::Message, c.withRecord ? reinterpret_cast<WPARAM>(&request) : 0,
                   reinterpret_cast<LPARAM>(&done));
    EXPECT_EQ(c.filled || c.doneBefore, done != FALSE);
    HMENU menu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request.data1));
    if (c.filled) {
      ASSERT_TRUE(::IsMenu(menu));
      if (given) {
        EXPECT_EQ(given, menu);
      }
      const std::vector<MenuEntry> entries = ReadMenu(menu);
      EXPECT_EQ((std::vector<UINT>{Command::ShowInExplorer, Command::ShowInMainWindow, 0, Command::Start, Command::Stop,
                                   0, Command::Remove}),
                Ids(entries));
      const MenuEntry* start = Find(entries, Command::Start);
      ASSERT_TRUE(start);
      EXPECT_TRUE(start->grayed) << "a running upload cannot start";
      EXPECT_EQ(Command::ShowInMainWindow, ::GetMenuDefaultItem(menu, FALSE, 0));
    } else {
      EXPECT_EQ(given, menu) << "left alone";
    }
    if (menu) ::DestroyMenu(menu);
  }
}


// The list's own popups: their items take the list's states as they open
// (the default item kept: the state answers carry none), their pictures are
// measured and deleted by the list, and released when a popup closes.
TEST_F(TaskListCommandsTest, MenuMessagesReachTheItemPictures) {
  Deliver({Task(1, 2, 5, "/d1"), Task(4, 2, 0, "/p")});
  Select(Upper(), {4});
  ASSERT_EQ(boost::optional<bool>(false), Enabled(Command::Stop));
  ASSERT_EQ(boost::optional<bool>(true), Enabled(Command::Start));
  for (const bool window_menu : {true, false}) {
    HMENU popup = ::CreatePopupMenu();
    ::AppendMenuW(popup, MF_STRING, Command::Stop, L"Stop");
    ::AppendMenuW(popup, MF_STRING | MF_GRAYED, Command::Start, L"Start");
    ::SetMenuDefaultItem(popup, Command::Start, FALSE);
    ::SendMessageW(Upper().m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(0, window_menu ? 1 : 0));
    EXPECT_EQ(window_menu ? 0u : static_cast<UINT>(MF_GRAYED), ::GetMenuState(popup, Command::Stop, MF_BYCOMMAND) & MF_GRAYED)
        << window_menu;
    EXPECT_EQ(window_menu ? static_cast<UINT>(MF_GRAYED) : 0u, ::GetMenuState(popup, Command::Start, MF_BYCOMMAND) & MF_GRAYED)
        << window_menu;
    EXPECT_EQ(Command::Start, ::GetMenuDefaultItem(popup, FALSE, GMDI_USEDISABLED)) << "the row's default stays: " << window_menu;
    ::DestroyMenu(popup);
  }
  MEASUREITEMSTRUCT measure = {};
  measure.CtlType = ODT_MENU;
  measure.itemHeight = 1;
  EXPECT_EQ(TRUE, ::SendMessageW(Upper().m_hWnd, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)));
  EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CYSMICON) + 4), measure.itemHeight);
  HBITMAP deleted = ::CreateBitmap(16, 16, 1, 32, nullptr);
  DELETEITEMSTRUCT gone = {};
  gone.CtlType = ODT_MENU;
  gone.itemData = reinterpret_cast<ULONG_PTR>(deleted);
  EXPECT_EQ(TRUE, ::SendMessageW(Upper().m_hWnd, WM_DELETEITEM, 0, reinterpret_cast<LPARAM>(&gone)));
  EXPECT_EQ(0u, ::GetObjectType(deleted));
  HMENU popup = ::CreatePopupMenu();
  HBITMAP picture = ::CreateBitmap(16, 16, 1, 32, nullptr);
  MENUITEMINFOW item = {};
  item.cbSize = sizeof(item);
  item.fMask = MIIM_ID | MIIM_STRING | MIIM_BITMAP;
  item.wID = Command::Stop;
  item.dwTypeData = const_cast<wchar_t*>(L"Stop");
  item.hbmpItem = picture;
  ASSERT_TRUE(::InsertMenuItemW(popup, 0, TRUE, &item));
  ::SendMessageW(Upper().m_hWnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  EXPECT_EQ(0u, ::GetObjectType(picture)) << "released as the popup closed";
  ::DestroyMenu(popup);
}

}  // namespace
