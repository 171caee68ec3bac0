// The transfers page and the navigation tree beside it while real transfers
// run: signed in through the real holder (the hidden main frame) against the
// emulator, the tasks reach both by the service road (the core's events, the
// core listener, the task manager's batches). A plain top-level window plays
// the main window and routes its command messages to the page.
#include "win/SarvelUploader/ui/main_window/task_list_commands.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"
#include "win/SarvelUploader/ui/main_window/tests/main_window_stand_in.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/core_impl.hpp"
#include "core/tasks/task2.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/pattern_bytes.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_status_bar.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <commctrl.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Command = TaskListCommand;

constexpr std::chrono::seconds patience(60);

using signed_in_test::RemoveState;

// Plays the main window: the tree and the transfers page side by side, its
// messages 0x8003 to 0x8005 going to the page.
class CTestMainWindow : public ATL::CWindowImpl<CTestMainWindow, ATL::CWindow, ATL::CFrameWinTraits>,
                        public CMainWindowStandIn<CTestMainWindow> {
public:
  DECLARE_WND_CLASS(L"SarvelTest.TransfersEndToEnd")
  BEGIN_MSG_MAP(CTestMainWindow)
    MESSAGE_RANGE_HANDLER(0x8003, 0x8005, OnRouted)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  LRESULT OnRouted(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    return page ? ::SendMessageW(page, message, wParam, lParam) : 0;
  }

  HWND page = nullptr;
};

class TransfersEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-transfers");
    signed_in_test::UseEmulatedCore(emulator);
    auto& settings = Settings::SettingsManager::Instance();
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    settings.Advanced.SyncEnabled.Assign(false);
    settings.General.DownloadsFolder.Assign(Downloads().wstring());
    frame.reset(new CMainFrame);
  }
  void TearDown() override {
    if (frame) {
      frame->closeAllWindows();
      ui::pump_until([&] { return frame->GetMainWindows().empty(); }, patience);
    }
    if (page.m_hWnd) page.DestroyWindow();
    if (tree.m_hWnd) tree.DestroyWindow();
    if (window.m_hWnd) window.DestroyWindow();
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    signed_in_test::UseRealCore();
    RemoveState();
  }

  fs::path Downloads() const { return temp.path() / L"Downloads"; }

  // Signed in, then the window with the tree on the left and the page on the right.
  void SignInAndShow() {
    ASSERT_TRUE(frame->Create());
    frame->OnLoggedIn("tok-transfers", signed_in_test::Uid, signed_in_test::Login);
    ASSERT_TRUE(frame->GetCore());
    ASSERT_TRUE(ui::pump_until([&] { return frame->IsCoreStarted() && frame->IsConnected() && frame->GetDiskInfo(); },
                               patience));
    RECT rc = {60, 60, 60 + 960, 60 + 540};
    window.Create(nullptr, rc, L"Transfers", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    ASSERT_TRUE(tree.Create(window.m_hWnd, frame.get(), &window) != nullptr);
    tree.MoveWindow(0, 0, 240, 500);
    RECT page_rc = {248, 0, 248 + 690, 500};
    ASSERT_TRUE(page.Create(window.m_hWnd, &page_rc, frame.get(), &window) != nullptr);
    window.page = page.m_hWnd;
    page.SetSplitterPos(250);
    Upper().AttachToTaskManager(690);
    Lower().AttachToTaskManager(690);
    ui::make_foreground(window.m_hWnd);
    Upper().SetFocus();
  }

  CUploaderTaskView& Upper() { return page.UpperList(); }
  CUploaderTaskView& Lower() { return page.LowerList(); }
  int Count(CUploaderTaskView& list) { return static_cast<int>(::SendMessageW(list.m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }
  std::vector<std::wstring> Column(CUploaderTaskView& list, int column) {
    std::vector<std::wstring> texts;
    for (int p = 0; p < Count(list); ++p) texts.push_back(list.GetCellTextAt(p, column));
    return texts;
  }
  // The answer of 0x8004 through the test main window: absent when nobody answered.
  boost::optional<bool> Enabled(UINT id) {
    CommandUIState state;
    state.window = window.m_hWnd;
    const LRESULT answered = ::SendMessageW(window.m_hWnd, WM_COMMAND_UI_STATE, id, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(answered == 1, state.enabled.has_value()) << id;
    return state.enabled;
  }
  std::string CoreLog() const {
    const std::string text = sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) /
                                                                  signed_in_test::Uid / L"core2.log");
    return text.size() > 8000 ? text.substr(text.size() - 8000) : text;
  }
  std::string GuiLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / signed_in_test::Uid /
                                                L"gui.log");
  }
  void Shot(const std::string& state) {
    ::RedrawWindow(window.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
    ui::save_screenshot(window.m_hWnd, "TransferList", state);
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
  CTestMainWindow window;
  CUploaderTreeView tree;
  CTaskViewSplitterWindow page;
};

// A folder three levels deep, each file's body held mid-way for a while:
// the folder's row runs with a rising percent, its members show below it,
// it completes with the files on the disk, and clearing the queue empties
// the page and takes the tree's Tasks item away.
TEST_F(TransfersEndToEndTest, AHeldFolderDownloadRunsToCompletionAndTheQueueClears) {
  const struct {
    const char* cloud;
    const wchar_t* local;
    std::size_t size;
  } files[] = {
      {"Docs/a.txt", L"Docs\\a.txt", 30000},
      {"Docs/B/c.txt", L"Docs\\B\\c.txt", 50000},
      {"Docs/B/D/e.txt", L"Docs\\B\\D\\e.txt", 70000},
  };
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Docs/B");
  emulator.tree().make_folder("Docs/B/D");
  std::size_t total = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    emulator.tree().put_file(files[i].cloud, sarvel::test::pattern_bytes(files[i].size, static_cast<unsigned>(i + 1)));
    total += files[i].size;
  }
  ASSERT_NO_FATAL_FAILURE(SignInAndShow());
  ASSERT_EQ(0, Count(Upper()));
  ASSERT_FALSE(tree.GetTasksItem());

  // Each file's answer: its head and part of its body, then nothing for 3, 6
  // and 9 seconds: the folder's percent rises in steps while it runs.
  for (int seconds : {3, 6, 9}) {
    sarvel::test::fault stall;
    stall.kind = sarvel::test::fault::stall;
    stall.bytes = 12000;
    stall.duration = std::chrono::seconds(seconds);
    stall.method = "GET";
    stall.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
    emulator.script_next_fault(stall);
  }

  ASSERT_NE(0u, frame->Download("Docs", Downloads().wstring(), L"Docs")) << GuiLog();
  const std::wstring folder_name = Localization::GetString(31834) + L" \u00ABDocs\u00BB";
  const std::wstring downloading = Localization::GetString(31828);
  const std::wstring complete = Localization::GetString(31829);

  // Running: the folder's row with its percent, seen while the bodies are held.
  std::vector<int> percents;
  bool tasks_first = false;
  std::vector<std::wstring> tops;
  bool members_shown = false;
  const auto watch = [&] {
    if (Count(Upper()) != 1) return false;
    const std::wstring status = Upper().GetCellTextAt(0, CTaskView::StatusColumn);
    if (status == downloading) {
      const std::wstring text = Upper().GetCellTextAt(0, CTaskView::ProgressColumn);
      const int percent = _wtoi(text.c_str());
      if (percents.empty() || percents.back() != percent) percents.push_back(percent);
      if (!tasks_first && tree.GetTasksItem()) {
        const std::vector<std::wstring> top = ui::tree_texts(tree.m_hWnd, nullptr);
        if (!top.empty() && (tops.empty() || tops.back() != top[0])) tops.push_back(top[0]);
        // The count is the core's running downloads: the folder's files, which run side by side.
        for (const wchar_t* count : {L" (1)", L" (2)", L" (3)"})
          tasks_first = tasks_first || (!top.empty() && top[0] == Localization::GetString(31281) + count);
      }
      if (!members_shown && percent > 0 && percent < 100) {
        EXPECT_EQ(folder_name, Upper().GetCellTextAt(0, CTaskView::NameColumn));
        // The row selected: its members come below, named from the folder down.
        Util::SelectListViewItem(Upper().m_hWnd, 0);
        page.OnIdle();
        if (ui::pump_until([&] { return !Lower().IsRefreshPending() && Count(Lower()) == 3; }, patience)) {
          std::vector<std::wstring> names = Column(Lower(), CTaskView::NameColumn);
          std::sort(names.begin(), names.end());
          EXPECT_EQ((std::vector<std::wstring>{L"B/D/e.txt", L"B/c.txt", L"a.txt"}), names);
          members_shown = true;
          Shot("folder_download_running_with_members");
        }
      }
    }
    return status == complete;
  };
  ASSERT_TRUE(ui::pump_until(watch, patience)) << GuiLog();
  EXPECT_TRUE(members_shown);
  EXPECT_TRUE(tasks_first) << "the tree's first item counts the running download: " << testing::PrintToString(tops);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << testing::PrintToString(percents);
  EXPECT_GE(std::count_if(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }), 2)
      << "the percent rises while the row runs: " << testing::PrintToString(percents);
  EXPECT_TRUE(emulator.unfired_faults().empty()) << testing::PrintToString(emulator.unfired_faults());

  // Complete: the folder's size, and the completed rows can be cleared.
  EXPECT_EQ(folder_name, Upper().GetCellTextAt(0, CTaskView::NameColumn));
  EXPECT_EQ(L"100 %", Upper().GetCellTextAt(0, CTaskView::ProgressColumn));
  EXPECT_EQ(std::to_wstring((total + 1023) / 1024) + L" " + Localization::GetString(30514),
            Upper().GetCellTextAt(0, CTaskView::SizeColumn));
  EXPECT_EQ(boost::optional<bool>(true), Enabled(Command::ClearCompleted));
  for (const auto& f : files) {
    const std::string bytes = sarvel::test::temp_folder::read_file(Downloads() / f.local);
    EXPECT_TRUE(bytes == *emulator.tree().content(f.cloud)) << f.cloud << ": " << bytes.size() << " bytes on the disk";
  }
  // The frame's tick refreshes the Tasks item of its own main windows from the
  // summary; the test window is none of them, so it asks as they are asked.
  ASSERT_TRUE(ui::pump_until([&] {
    tree.UpdateTasksNode();
    const std::vector<std::wstring> top = ui::tree_texts(tree.m_hWnd, nullptr);
    return !top.empty() && top[0] == Localization::GetString(31281);
  }, patience)) << "no download runs any more";
  Shot("folder_download_complete");

  // Clear entire queue: both lists empty and the tree's Tasks item goes.
  EXPECT_EQ(1, ::SendMessageW(window.m_hWnd, CTaskViewSplitterWindow::CommandMessage, Command::ClearQueue, 0));
  ASSERT_TRUE(ui::pump_until([&] {
    return !Upper().IsRefreshPending() && Count(Upper()) == 0 && Count(Lower()) == 0 && !tree.GetTasksItem();
  }, patience)) << GuiLog();
  EXPECT_EQ((std::vector<std::wstring>{Localization::GetString(31284), Localization::GetString(31282),
                                       Localization::GetString(31283)}),
            ui::tree_texts(tree.m_hWnd, nullptr));
  EXPECT_NE(std::string::npos, GuiLog().find(Upper().GetLogPrefix() + "Clear entire queue"));
}

// An upload into a shared folder whose owner has no space left: the row
// shows the quota text with the file name cut short, and the failed task
// can be started again or stopped.
TEST_F(TransfersEndToEndTest, AnUploadIntoAFullSharedFolderShowsTheQuotaError) {
  emulator.tree().make_folder("Shared");
  emulator.tree().share("Shared", false, false);
  sarvel::test::fault full;
  full.kind = sarvel::test::fault::status;
  full.status_code = 507;
  full.method = "PUT";
  full.times = 0;
  full.body = "{\"error\":\"DiskOwnerStorageQuotaExhaustedError\",\"message\":\"m\",\"description\":\"owner is out of space\"}";
  emulator.script_fault("/v1/disk/resources/upload", full);
  const fs::path local = temp.write_file(L"out\\abcdefghijklmnopqrstuvwxyz.txt", "the file's bytes");
  // The core's minute tick runs a hundred times faster: the failed upload's
  // automatic retries come 0.6 s apart, and after the last one the task fails.
  signed_in_test::UseEmulatedCore(emulator, [](sarvel::core::detail::core_application& facade) {
    boost::recursive_mutex::scoped_lock lock(facade.engine->mutex);
    facade.engine->test_clock_scale = 0.01;
  });
  frame.reset(new CMainFrame);  // the holder makes its core as it is made
  ASSERT_NO_FATAL_FAILURE(SignInAndShow());

  frame->Upload(local.wstring(), "Shared/abcdefghijklmnopqrstuvwxyz.txt", false, false);
  const std::wstring expected =
      Localization::GetString(31830) + L" - " + LocalizedText(30088).Arg(L"file", L"abcdefghijklmnopqrst...").Str();
  ASSERT_TRUE(ui::pump_until([&] {
    return Count(Upper()) == 1 && Upper().GetCellTextAt(0, CTaskView::StatusColumn) == expected;
  }, patience)) << (Count(Upper()) ? sarvel::core::detail::wide_to_utf8(Upper().GetCellTextAt(0, CTaskView::StatusColumn))
                                  : std::string("no row"))
                << "\n" << GuiLog() << CoreLog();
  EXPECT_EQ(L"abcdefghijklmnopqrstuvwxyz.txt", Upper().GetCellTextAt(0, CTaskView::NameColumn));
  EXPECT_FALSE(emulator.tree().content("Shared/abcdefghijklmnopqrstuvwxyz.txt")) << "nothing reached the cloud";
  // The owner's quota is not among the errors an upload gives up on at once:
  // the first refusal and nine automatic retries, each refused.
  std::size_t asked = 0;
  for (const auto& r : emulator.requests_seen()) asked += r.method == "PUT" && r.path == "/v1/disk/resources/upload";
  EXPECT_EQ(10u, asked);

  // The failed row selected: Start and Stop both answer enabled (state 6).
  Util::SelectListViewItem(Upper().m_hWnd, 0);
  page.OnIdle();
  const auto selected = Upper().GetSelectedTasks();
  ASSERT_EQ(1u, selected.size());
  EXPECT_EQ(6, selected[0]->effective_state());
  EXPECT_EQ(boost::optional<bool>(true), Enabled(Command::Start));
  EXPECT_EQ(boost::optional<bool>(true), Enabled(Command::Stop));
  EXPECT_EQ(boost::optional<bool>(false), Enabled(Command::ClearCompleted)) << "nothing completed";
  Shot("upload_quota_error_row");
}

// The tree of a main window of the holder counts the running downloads from
// the transfer summary, which the frame's one-second tick takes: the count
// comes while the file's body is held and goes when the download ends, with
// no task batch needed for either.
TEST_F(TransfersEndToEndTest, AMainWindowsTasksItemFollowsTheTransferSummary) {
  emulator.tree().put_file("big.bin", sarvel::test::pattern_bytes(80000, 7));
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  stall.bytes = 20000;
  stall.duration = std::chrono::milliseconds(5000);
  stall.method = "GET";
  emulator.script_fault(std::string(sarvel::test::cloud_emulator::download_link_prefix()) + "*", stall);
  ASSERT_TRUE(frame->Create());
  frame->OnLoggedIn("tok-transfers", signed_in_test::Uid, signed_in_test::Login);
  ASSERT_TRUE(ui::pump_until([&] { return frame->IsCoreStarted() && frame->IsConnected() && frame->GetDiskInfo(); },
                             patience));
  frame->OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::Transfers, 0, ""));
  ASSERT_TRUE(ui::pump_until([&] { return !frame->GetMainWindows().empty(); }, patience));
  auto* main = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
  ASSERT_TRUE(main && main->GetTree());
  HWND main_tree = main->GetTree()->m_hWnd;
  const std::wstring tasks = Localization::GetString(31281);
  const auto first = [&] {
    const std::vector<std::wstring> top = ui::tree_texts(main_tree, nullptr);
    return top.empty() ? std::wstring() : top[0];
  };

  ASSERT_NE(0u, frame->Download("big.bin", Downloads().wstring(), L"big.bin"));
  EXPECT_TRUE(ui::pump_until([&] { return first() == tasks + L" (1)"; }, patience))
      << sarvel::core::detail::wide_to_utf8(first());
  ASSERT_TRUE(ui::pump_until([&] {
    return fs::exists(Downloads() / L"big.bin") &&
           sarvel::test::temp_folder::read_file(Downloads() / L"big.bin") == *emulator.tree().content("big.bin");
  }, patience)) << GuiLog();
  EXPECT_TRUE(ui::pump_until([&] { return first() == tasks; }, patience))
      << "the finished download is counted no more: " << sarvel::core::detail::wide_to_utf8(first());
}


// The transfers page of a main window the holder opened, as the program
// opens it: the window attaches its lists itself. The download's row shows
// while the file's answer is held and stays, finished, after it; the status
// bar shows the rates and the progress while it runs and clears them after.
TEST_F(TransfersEndToEndTest, AMainWindowsTransfersPageListsTheDownloadWhileItRunsAndAfter) {
  emulator.tree().put_file("big.bin", sarvel::test::pattern_bytes(200000, 9));
  sarvel::test::fault hold;
  hold.kind = sarvel::test::fault::hold;
  hold.method = "GET";
  hold.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
  emulator.script_next_fault(hold);
  ASSERT_TRUE(frame->Create());
  frame->OnLoggedIn("tok-transfers", signed_in_test::Uid, signed_in_test::Login);
  ASSERT_TRUE(ui::pump_until([&] { return frame->IsCoreStarted() && frame->IsConnected() && frame->GetDiskInfo(); },
                             patience));
  frame->OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::Transfers, 0, ""));
  ASSERT_TRUE(ui::pump_until([&] { return !frame->GetMainWindows().empty(); }, patience));
  auto* main = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
  ASSERT_TRUE(main && main->GetContentPane() && main->GetContentPane()->GetTaskView() && main->GetStatusBar());
  CUploaderTaskView& upper = main->GetContentPane()->GetTaskView()->UpperList();
  CUploaderStatusBar& bar = *main->GetStatusBar();
  const auto shot = [&](const std::string& state) {
    ::RedrawWindow(main->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ui::save_screenshot(main->m_hWnd, "MainWindowTransfers", state);
    EXPECT_EQ("", ui::text_misfits(bar.m_hWnd)) << state;
  };
  const std::wstring idle = L"    ";
  // Pixels of the highlight colour the bar paints outside its progress area.
  const auto highlighted = [](CUploaderStatusBar& status) {
    RECT client = {};
    ::GetClientRect(status.m_hWnd, &client);
    const RECT progress = status.ProgressRect();
    const HDC screen = ::GetDC(status.m_hWnd);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP picture = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
    const HGDIOBJ old = ::SelectObject(memory, picture);
    status.DoPaint(memory);
    const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    int count = 0;
    for (int y = client.top; y < client.bottom; ++y)
      for (int x = client.left; x < progress.left; ++x)
        if (::GetPixel(memory, x, y) == highlight) ++count;
    ::SelectObject(memory, old);
    ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(status.m_hWnd, screen);
    return count;
  };

  ASSERT_NE(0u, frame->Download("big.bin", Downloads().wstring(), L"big.bin")) << GuiLog();
  // The tree's Tasks item comes with the task; the page is shown from it.
  ASSERT_TRUE(ui::pump_until([&] { return main->SelectTasksNode(nullptr); }, patience));
  ASSERT_TRUE(ui::pump_until([&] { return Count(upper) == 1 && emulator.held_answers() > 0; }, patience))
      << "rows " << Count(upper) << ", held " << emulator.held_answers();
  EXPECT_EQ(L"big.bin", upper.GetCellTextAt(0, CTaskView::NameColumn));
  EXPECT_EQ(Localization::GetString(31828), upper.GetCellTextAt(0, CTaskView::StatusColumn));
  EXPECT_TRUE(ui::pump_until(
      [&] {
        bar.UpdateContent();
        return bar.GetTransferText() != idle;
      },
      patience))
      << "the rates show while the download runs";
  EXPECT_NE(std::wstring::npos, bar.GetTransferText().find(L"\x2193 "));
  shot("download-running");
  EXPECT_EQ(0, highlighted(bar)) << "the bar's face is drawn as a progress bar";

  emulator.release_held_answers();
  ASSERT_TRUE(ui::pump_until([&] {
    return fs::exists(Downloads() / L"big.bin") &&
           sarvel::test::temp_folder::read_file(Downloads() / L"big.bin") == *emulator.tree().content("big.bin");
  }, patience)) << GuiLog();
  const std::wstring complete = Localization::GetString(31829);
  EXPECT_TRUE(ui::pump_until(
      [&] { return Count(upper) == 1 && upper.GetCellTextAt(0, CTaskView::StatusColumn) == complete; }, patience))
      << "rows " << Count(upper) << ": " << sarvel::core::detail::wide_to_utf8(upper.GetCellTextAt(0, CTaskView::StatusColumn));
  EXPECT_TRUE(ui::pump_until(
      [&] {
        bar.UpdateContent();
        return bar.GetTransferText() == idle;
      },
      patience))
      << "no rates after the download: " << sarvel::core::detail::wide_to_utf8(bar.GetTransferText());
  shot("download-finished");
  EXPECT_EQ(0, highlighted(bar)) << "the bar's face is drawn as a progress bar";
}

}  // namespace
