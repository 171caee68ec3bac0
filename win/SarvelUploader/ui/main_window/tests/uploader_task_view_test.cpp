// The transfer list in a real window, fed by the service road: task events
// of the core listener collected by the task manager of the real holder
// (the hidden main frame), whose batches reach the list on this GUI thread.
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/tests/main_window_stand_in.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/tasks/task2.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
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
using sarvel::core::detail::task2;

constexpr std::chrono::seconds patience(30);

using signed_in_test::RemoveState;

// The test window that plays the main window's content pane: it reflects
// the lists' notifications back to them.
class CTestHost : public ATL::CWindowImpl<CTestHost, ATL::CWindow, ATL::CFrameWinTraits> {
public:
  DECLARE_WND_CLASS(L"SarvelTest.TransfersHost")
  BEGIN_MSG_MAP(CTestHost)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
};

boost::shared_ptr<task2> Task(std::uint32_t id, std::int32_t type, std::int32_t state, const std::string& cloud_path,
                              std::uint32_t parent_id = 0) {
  auto task = boost::make_shared<task2>(type, id);
  task->state = state;
  task->cloud_path = cloud_path;
  task->parent_id = parent_id;
  task->progress.total = 2048;
  task->progress.done = 1024;
  return task;
}

class TaskViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    signed_in_test::UseEmulatedCore(emulator);
    frame.reset(new CMainFrame);
    ASSERT_TRUE(frame->Create());
    listener = frame->GetCoreListener();
    ASSERT_TRUE(listener);
    RECT rc = {100, 100, 100 + 700, 100 + 500};
    host.Create(nullptr, rc, L"Transfers", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    ASSERT_TRUE(upper.Create(host.m_hWnd, 1001, frame.get(), SavedColumnWidths(), 0u) != nullptr);
    ASSERT_TRUE(lower.Create(host.m_hWnd, 1002, frame.get(), SavedColumnWidths(), boost::none) != nullptr);
    upper.MoveWindow(0, 0, 680, 230);
    lower.MoveWindow(0, 240, 680, 220);
    upper.AttachToTaskManager(680);
    lower.AttachToTaskManager(680);
  }
  void TearDown() override {
    if (lower.m_hWnd) lower.DestroyWindow();
    if (upper.m_hWnd) upper.DestroyWindow();
    if (host.m_hWnd) host.DestroyWindow();
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // Core event kinds: 0 added, 3 removed, 8 updated, others changed.
  void Deliver(const std::vector<std::pair<std::int32_t, boost::shared_ptr<task2>>>& events) {
    for (const auto& event : events) listener->on_task_event(event.first, event.second, true);
    frame->OnTaskEvent();
  }
  bool Settled(CUploaderTaskView& list) {
    return ui::pump_until([&] { return !list.IsRefreshPending(); }, patience);
  }
  std::vector<std::wstring> Column(CUploaderTaskView& list, int column) {
    std::vector<std::wstring> texts;
    const int count = static_cast<int>(::SendMessageW(list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    for (int p = 0; p < count; ++p) texts.push_back(list.GetCellTextAt(p, column));
    return texts;
  }
  void Shot(const std::string& state) {
    ::RedrawWindow(host.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
    ui::save_screenshot(host.m_hWnd, "TransferList", state);
  }

  sarvel::test::cloud_emulator emulator;
  std::unique_ptr<CMainFrame> frame;
  boost::shared_ptr<CUploaderCoreListener> listener;
  CTestHost host;
  CUploaderTaskView upper;
  CUploaderTaskView lower;
};

TEST_F(TaskViewTest, RowsArriveByTheTaskManagersBatches) {
  Shot("empty");
  // The row icons fit 16 pixels at the test screen's DPI.
  const auto icon = upper.GetTaskIcon(*Task(1, 2, 2, "/a"));
  ASSERT_TRUE(icon != nullptr);
  EXPECT_EQ(static_cast<UINT>(::MulDiv(16, ui::expected_dpi(), 96)), icon->GetWidth());
  auto failed = Task(1, 2, 6, "/a");
  EXPECT_NE(icon.get(), upper.GetTaskIcon(*failed).get());
  // An empty list shows its markup; Wine's list may not ask for it, so it is asked here.
  NMLVEMPTYMARKUP markup = {};
  markup.hdr.hwndFrom = upper.m_hWnd;
  markup.hdr.idFrom = 1001;
  markup.hdr.code = LVN_GETEMPTYMARKUP;
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, WM_NOTIFY, 1001, reinterpret_cast<LPARAM>(&markup)));
  EXPECT_EQ(Localization::GetString(31793), std::wstring(markup.szMarkup));
  EXPECT_EQ(static_cast<DWORD>(EMF_CENTERED), markup.dwFlags);

  auto folder = Task(1, 2, 2, "/Docs");
  folder->directory = true;
  auto member = Task(3, 2, 2, "/Docs/B/c.txt", 1);
  auto upload = Task(2, 4, 2, "/up/a.txt");
  auto photos = Task(10, 10, 2, "gallerix:/p");
  auto error = Task(12, 4, 6, "/sh/x");
  auto orphan = Task(13, 2, 2, "/o/y", 77);  // its parent is unknown
  Deliver({{0, folder}, {0, member}, {0, upload}, {0, photos}, {0, error}, {0, orphan}, {0, Task(0, 2, 2, "/zero")}});
  EXPECT_TRUE(upper.IsRefreshPending());
  ASSERT_TRUE(Settled(upper));
  EXPECT_EQ((std::vector<std::wstring>{L"1", L"2", L"10", L"12"}), Column(upper, CTaskView::IdColumn));
  EXPECT_EQ((std::vector<std::wstring>{Localization::GetString(31834) + L" \u00ABDocs\u00BB", L"a.txt",
                                       Localization::GetString(31888), L"x"}),
            Column(upper, CTaskView::NameColumn));
  EXPECT_EQ(Localization::GetString(31828), upper.GetCellTextAt(0, CTaskView::StatusColumn));
  EXPECT_EQ(Localization::GetString(31827), upper.GetCellTextAt(1, CTaskView::StatusColumn));
  EXPECT_EQ(L"50 %", upper.GetCellTextAt(0, CTaskView::ProgressColumn));
  EXPECT_EQ(0, ::SendMessageW(lower.m_hWnd, LVM_GETITEMCOUNT, 0, 0)) << "no task selected: the lower list is empty";

  // The lower list shows the members of the task, named below its path.
  lower.SetParentFilter(1u);
  ASSERT_TRUE(Settled(lower));
  EXPECT_EQ((std::vector<std::wstring>{L"B/c.txt"}), Column(lower, CTaskView::NameColumn));
  Util::SelectListViewItem(upper.m_hWnd, 0);
  Shot("folder_task_selected");

  // A member's change leaves the upper list alone.
  member->progress.done = 2048;
  Deliver({{6, member}});
  EXPECT_FALSE(upper.IsRefreshPending());
  ASSERT_TRUE(Settled(lower));
  EXPECT_EQ(L"100 %", lower.GetCellTextAt(0, CTaskView::ProgressColumn));

  // The shown task goes: the lower list empties at once.
  Deliver({{3, folder}});
  EXPECT_EQ(0, ::SendMessageW(lower.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  EXPECT_EQ((std::vector<std::wstring>{L"2", L"10", L"12"}), Column(upper, CTaskView::IdColumn));
}

TEST_F(TaskViewTest, StoredAgainARowMovesAndTheOrderHolds) {
  std::vector<boost::shared_ptr<task2>> tasks;
  std::vector<std::pair<std::int32_t, boost::shared_ptr<task2>>> added;
  for (std::uint32_t id = 1; id <= 30; ++id) {
    tasks.push_back(Task(id, 2, 2, "/t" + std::to_string(id)));
    tasks.back()->progress.total = id * 1024;
    added.push_back({0, tasks.back()});
  }
  Deliver(added);
  ASSERT_TRUE(Settled(upper));
  upper.SortByColumn(CTaskView::SizeColumn);
  // The core changes its records; only those it reports move.
  for (auto& task : tasks) task->progress.total = (40 - task->id) * 1024;
  EXPECT_EQ(L"1", upper.GetCellTextAt(0, CTaskView::IdColumn));
  Deliver({{6, tasks[0]}});
  ASSERT_TRUE(Settled(upper));
  EXPECT_EQ(L"2", upper.GetCellTextAt(0, CTaskView::IdColumn));
  EXPECT_EQ(L"1", upper.GetCellTextAt(29, CTaskView::IdColumn));
  // Removing every row by id finds each of them.
  std::vector<std::pair<std::int32_t, boost::shared_ptr<task2>>> removed;
  for (auto& task : tasks) removed.push_back({3, task});
  Deliver(removed);
  EXPECT_EQ(0, ::SendMessageW(upper.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  EXPECT_EQ(0u, upper.Rows().size());
}

TEST_F(TaskViewTest, APendingRowTakesItsLastBatchsRecordAndGoesWithItsRemoval) {
  // Ids in every order, so that the queue is not only appended to.
  Deliver({{0, Task(7, 2, 2, "/seven")}, {0, Task(4, 2, 2, "/four")}, {0, Task(9, 2, 2, "/nine")}});
  ASSERT_TRUE(upper.IsRefreshPending());
  // Before the refresh: the service stores a new record for 4 and drops 9.
  auto renewed = Task(4, 2, 2, "/renamed");
  renewed->progress.done = 2048;
  Deliver({{8, renewed}});
  Deliver({{3, Task(9, 2, 2, "/nine")}});
  Deliver({{0, Task(2, 2, 2, "/two")}});
  ASSERT_TRUE(upper.IsRefreshPending());
  ASSERT_TRUE(Settled(upper));
  EXPECT_EQ((std::vector<std::wstring>{L"2", L"4", L"7"}), Column(upper, CTaskView::IdColumn));
  EXPECT_EQ((std::vector<std::wstring>{L"two", L"renamed", L"seven"}), Column(upper, CTaskView::NameColumn));
  EXPECT_EQ(L"100 %", upper.GetCellTextAt(1, CTaskView::ProgressColumn));
  EXPECT_TRUE(upper.GetPendingIds().empty());
  ASSERT_NE(nullptr, upper.Rows().Find(4));
  EXPECT_EQ(renewed, upper.Rows().Find(4)->task);
  EXPECT_EQ(nullptr, upper.Rows().Find(9));

  // A file action (kind 9) that only comes as changed is not the service's:
  // no row. One the service stored when it was added keeps its row and record.
  auto action = Task(20, 9, 2, "/action");
  auto stored_action = Task(21, 9, 2, "/stored action");
  Deliver({{0, stored_action}});
  ASSERT_TRUE(Settled(upper));
  Deliver({{6, action}, {6, Task(21, 9, 2, "/changed action")}});
  ASSERT_TRUE(Settled(upper));
  EXPECT_EQ((std::vector<std::wstring>{L"2", L"4", L"7", L"21"}), Column(upper, CTaskView::IdColumn));
  ASSERT_NE(nullptr, upper.Rows().Find(21));
  EXPECT_EQ(stored_action, upper.Rows().Find(21)->task);
}

TEST_F(TaskViewTest, SelectingAPendingTaskSelectsItAfterTheRefresh) {
  Deliver({{0, Task(5, 2, 2, "/a")}, {0, Task(6, 2, 2, "/b")}});
  ASSERT_TRUE(upper.IsRefreshPending());
  upper.SelectTask(6);
  ASSERT_TRUE(Settled(upper));
  EXPECT_EQ((std::vector<int>{1}), ui::list_view_selection(upper.m_hWnd));
  // An id that never comes clears the selection.
  upper.SelectTask(99);
  EXPECT_TRUE(ui::list_view_selection(upper.m_hWnd).empty());
}

TEST_F(TaskViewTest, HeaderWidths) {
  Deliver({{0, Task(5, 2, 2, "/a")}});
  ASSERT_TRUE(Settled(upper));
  HWND header = upper.GetHeader();
  const int minimum = 4 * ::GetSystemMetrics(SM_CXSMICON);
  const struct {
    int asked;
    int expected;
  } drags[] = {{5, minimum}, {minimum - 1, minimum}, {minimum + 30, minimum + 30}};
  for (const auto& d : drags) {
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = d.asked;
    NMHEADERW change = {};
    change.hdr.hwndFrom = header;
    change.hdr.code = HDN_ITEMCHANGINGW;
    change.iItem = 2;
    change.pitem = &item;
    ::SendMessageW(upper.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
    EXPECT_EQ(d.expected, item.cxy) << d.asked;
  }
  // A double click on the divider of "Progress": the widest percent text plus 2.
  NMHEADERW divider = {};
  divider.hdr.hwndFrom = header;
  divider.hdr.code = HDN_DIVIDERDBLCLICKW;
  divider.iItem = CTaskView::ProgressColumn;
  ::SendMessageW(upper.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&divider));
  HDC dc = ::GetDC(upper.m_hWnd);
  HGDIOBJ old = ::SelectObject(dc, upper.GetFont());
  RECT rc = {};
  ::DrawTextW(dc, L"50 %", -1, &rc, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  ::SelectObject(dc, old);
  ::ReleaseDC(upper.m_hWnd, dc);
  EXPECT_EQ(rc.right - rc.left + 2, ::SendMessageW(upper.m_hWnd, LVM_GETCOLUMNWIDTH, CTaskView::ProgressColumn, 0));
}

// A new list is in "#" order and says so with the up arrow on that column
// only; its default widths share the given width, whatever the least width a
// user may drag a column to.
TEST_F(TaskViewTest, NewListsShowTheirOrderAndShareTheirWidth) {
  const int scroll = ::GetSystemMetrics(SM_CXVSCROLL);
  for (const int total : {200, 680, 1200}) {
    CUploaderTaskView list;
    ASSERT_TRUE(list.Create(host.m_hWnd, 1003, frame.get(), SavedColumnWidths(), 0u) != nullptr) << total;
    list.MoveWindow(0, 0, total, 200);
    list.AttachToTaskManager(total);
    HWND header = list.GetHeader();
    ASSERT_EQ(CTaskView::ColumnCount, ::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) << total;
    const int wide = (total - scroll) / 2;
    const int other = (total - scroll - wide) / (CTaskView::ColumnCount - 1);
    for (int i = 0; i < CTaskView::ColumnCount; ++i) {
      HDITEMW item = {};
      item.mask = HDI_FORMAT;
      ASSERT_TRUE(::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item))) << total << " " << i;
      EXPECT_EQ(i == CTaskView::IdColumn ? HDF_SORTUP : 0, item.fmt & (HDF_SORTUP | HDF_SORTDOWN))
          << "the arrow of column " << i << " at " << total;
      EXPECT_EQ(i == CTaskView::NameColumn ? wide : other, ::SendMessageW(list.m_hWnd, LVM_GETCOLUMNWIDTH, i, 0))
          << "the width of column " << i << " at " << total;
    }
    if (total == 200) ui::save_screenshot(list.m_hWnd, "TransferList", "new_narrow_list");
    list.DestroyWindow();
  }
}

// A selected row stays marked when the list loses the focus: its fill is not
// the list's background, whatever the colour scheme of the system.
TEST_F(TaskViewTest, ASelectedRowStaysMarkedWithoutTheFocus) {
  Deliver({{0, Task(2, 2, 2, "/Docs/a.pdf")}, {0, Task(3, 2, 2, "/Docs/b.pdf")}, {0, Task(4, 2, 2, "/Docs/c.pdf")}});
  ASSERT_TRUE(Settled(upper));
  ASSERT_EQ(3, ::SendMessageW(upper.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  upper.SetFocus();
  upper.SelectTask(3);
  ASSERT_TRUE(Settled(upper));
  const std::vector<int> selected = ui::list_view_selection(upper.m_hWnd);
  ASSERT_EQ(1u, selected.size());
  ::SetFocus(host.m_hWnd);
  ASSERT_NE(upper.m_hWnd, ::GetFocus());
  ui::move_mouse(host.m_hWnd, POINT{690, 475});

  RECT client = {};
  upper.GetClientRect(&client);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC memory = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(bitmap && bits);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::SendMessageW(upper.m_hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
  ::GdiFlush();
  auto pixel = [&](int row) {
    RECT bounds = {};
    upper.GetItemRect(row, &bounds, LVIR_BOUNDS);
    // The right end of the last cell: no text there, only the row's fill.
    const int x = std::min<int>(bounds.right, client.right) - 4, y = (bounds.top + bounds.bottom) / 2;
    return static_cast<const DWORD*>(bits)[y * client.right + x] & 0xFFFFFF;
  };
  const DWORD marked = pixel(selected[0]);
  const DWORD plain = pixel(selected[0] == 0 ? 1 : 0);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  Shot("selected_row_without_focus");
  EXPECT_NE(plain, marked) << std::hex << "the selected row's fill " << marked << " is the background " << plain;
}

// Real clicks on the "Status" header sort by the effective state, the second
// one descending with the header's arrow; the row under the pointer is hot
// beside a selected one.
TEST_F(TaskViewTest, StatusHeaderClicksAndTheRowsUnderThePointer) {
  auto folder = Task(1, 2, 2, "/Docs");
  folder->directory = true;
  auto done = Task(5, 2, 5, "/Docs/done.pdf");
  done->progress.done = 2048;
  auto paused = Task(6, 2, 0, "/Music/paused.mp3");
  paused->progress.done = 0;
  Deliver({{0, folder}, {0, Task(3, 2, 2, "/Docs/B/c.txt", 1)}, {0, Task(2, 2, 2, "/Docs/report.pdf")},
           {0, Task(4, 4, 2, "/up/a.txt")}, {0, Task(10, 10, 2, "gallerix:/p")}, {0, Task(12, 4, 6, "/sh/x")},
           {0, done}, {0, paused}});
  ASSERT_TRUE(Settled(upper));
  ASSERT_EQ(7, ::SendMessageW(upper.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  Shot("download_upload_folder_photo_store_error");

  ui::make_foreground(host.m_hWnd);
  HWND header = upper.GetHeader();
  RECT status = {};
  ASSERT_TRUE(::SendMessageW(header, HDM_GETITEMRECT, CTaskView::StatusColumn, reinterpret_cast<LPARAM>(&status)));
  const POINT at = {(status.left + status.right) / 2, (status.top + status.bottom) / 2};
  auto arrows = [&] {
    std::vector<int> formats;
    for (int i = 0; i < CTaskView::ColumnCount; ++i) {
      HDITEMW item = {};
      item.mask = HDI_FORMAT;
      ::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
      formats.push_back(item.fmt & (HDF_SORTUP | HDF_SORTDOWN));
    }
    return formats;
  };
  // A first click may sort either way; two in turn give both directions.
  std::vector<bool> directions;
  for (int click = 0; click < 2; ++click) {
    const bool before = upper.GetSortColumn() == CTaskView::StatusColumn && upper.IsSortAscending(CTaskView::StatusColumn);
    const bool sorted_before = upper.GetSortColumn() == CTaskView::StatusColumn;
    // Apart by more than the double-click area: two clicks on one spot would be a double click.
    ui::click_at(header, POINT{at.x + click * 3 * ::GetSystemMetrics(SM_CXDOUBLECLK), at.y});
    ASSERT_TRUE(ui::pump_until([&] {
      return upper.GetSortColumn() == CTaskView::StatusColumn &&
             (!sorted_before || upper.IsSortAscending(CTaskView::StatusColumn) != before);
    }, patience)) << click;
    directions.push_back(upper.IsSortAscending(CTaskView::StatusColumn));
    if (!directions.back()) break;
  }
  ASSERT_FALSE(directions.back()) << "descending after at most two clicks";
  std::vector<int> expected_arrows(CTaskView::ColumnCount, 0);
  expected_arrows[CTaskView::StatusColumn] = HDF_SORTDOWN;
  EXPECT_EQ(expected_arrows, arrows());
  // Failed first, then complete, running, paused.
  const std::vector<std::wstring> ids = Column(upper, CTaskView::IdColumn);
  ASSERT_EQ(7u, ids.size());
  EXPECT_EQ(L"12", ids[0]);
  EXPECT_EQ(L"5", ids[1]);
  EXPECT_EQ(L"6", ids[6]);
  EXPECT_EQ(Localization::GetString(31829), upper.GetCellTextAt(1, CTaskView::StatusColumn));
  Shot("status_sorted_descending");

  // One row selected, the pointer over another: that one is hot. Focused, as
  // without a theme an unfocused list draws no hot row.
  upper.SetFocus();
  upper.SelectTask(2);
  ASSERT_TRUE(Settled(upper));
  const std::vector<int> selected = ui::list_view_selection(upper.m_hWnd);
  ASSERT_EQ(1u, selected.size());
  const int hot = selected[0] == 3 ? 4 : 3;
  RECT row = {};
  upper.GetItemRect(hot, &row, LVIR_BOUNDS);
  ui::move_mouse(upper.m_hWnd, POINT{row.left + 60, (row.top + row.bottom) / 2});
  EXPECT_TRUE(ui::pump_until([&] { return upper.GetHotRow() == hot; }, patience)) << upper.GetHotRow();
  Shot("hot_and_selected_rows");
  // The pointer off the lists again, for the pictures of the tests after this one.
  ui::move_mouse(host.m_hWnd, POINT{690, 475});
}

TEST_F(TaskViewTest, LogPrefixAndDestroyLeavesTheListeners) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "TaskView(%llx) ",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(upper.m_hWnd)));
  EXPECT_EQ(expected, upper.GetLogPrefix());
  const std::size_t before = frame->GetTaskListeners().size();
  upper.DestroyWindow();
  EXPECT_EQ(before - 1, frame->GetTaskListeners().size());
  // Later batches do not reach the destroyed list.
  Deliver({{0, Task(8, 2, 2, "/late")}});
  EXPECT_FALSE(upper.IsRefreshPending());
}

// The test window plays the main window: the account's layout and a recorder of the saves.
class CTestMainWindow : public CTestHost, public CMainWindowStandIn<CTestMainWindow> {
public:
  void SaveDisplayInfo(bool tree_state) override { saves.push_back(tree_state ? 1 : 0); }

  std::vector<std::int32_t> saves;
};

TEST_F(TaskViewTest, SplitterPage) {
  CTestMainWindow window;
  Uploader::CUploaderDisplayInfo info;
  Uploader::ColumnWidths widths = {};
  widths[0] = 44;
  widths[1] = 222;
  info.mainWindow.transferList1Columns = widths;
  info.mainWindow.transfersSplitterPos = 150;
  window.display.Set(info);
  RECT frame_rect = {150, 150, 150 + 700, 150 + 520};
  window.Create(nullptr, frame_rect, L"Transfers page", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
  CTaskViewSplitterWindow page;
  EXPECT_EQ(nullptr, page.Create(window.m_hWnd, nullptr, frame.get(), nullptr)) << "no main window, no page";
  RECT rc = {0, 0, 680, 480};
  ASSERT_TRUE(page.Create(window.m_hWnd, &rc, frame.get(), &window) != nullptr);
  EXPECT_EQ(static_cast<DWORD>(WTL::SPLIT_BOTTOMALIGNED), page.GetSplitterExtendedStyle());
  EXPECT_EQ(150, page.GetSavedSplitPosition());
  EXPECT_EQ(1001, ::GetDlgCtrlID(page.UpperList().m_hWnd));
  EXPECT_EQ(1002, ::GetDlgCtrlID(page.LowerList().m_hWnd));
  EXPECT_EQ(44, ::SendMessageW(page.UpperList().m_hWnd, LVM_GETCOLUMNWIDTH, 0, 0)) << "the saved widths";
  EXPECT_EQ(222, ::SendMessageW(page.UpperList().m_hWnd, LVM_GETCOLUMNWIDTH, 1, 0));
  page.SetSplitterPos(page.GetSavedSplitPosition());
  page.UpperList().AttachToTaskManager(680);
  page.LowerList().AttachToTaskManager(680);

  Deliver({{0, Task(1, 2, 2, "/A")}, {0, Task(2, 2, 2, "/B")}, {0, Task(3, 2, 2, "/A/x", 1)},
           {0, Task(4, 2, 2, "/B/y", 2)}, {0, Task(5, 2, 2, "/B/z", 2)}});
  ASSERT_TRUE(Settled(page.UpperList()));
  // A reader asking the list (LVM_GETITEMTEXTW, as accessibility tools and
  // other processes do) gets each cell as it is drawn, also a text cut to its buffer.
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < CTaskView::ColumnCount; ++column) {
      wchar_t text[64] = L"?";
      LVITEMW item = {};
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = 64;
      const LRESULT length =
          ::SendMessageW(page.UpperList().m_hWnd, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
      const std::wstring drawn = page.UpperList().GetCellTextAt(row, column);
      EXPECT_FALSE(drawn.empty()) << row << "," << column;
      EXPECT_EQ(drawn, std::wstring(item.pszText)) << row << "," << column;
      EXPECT_EQ(static_cast<LRESULT>(drawn.size()), length) << row << "," << column;
      wchar_t cut[3] = L"??";
      item.pszText = cut;
      item.cchTextMax = 3;
      ::SendMessageW(page.UpperList().m_hWnd, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
      EXPECT_EQ(drawn.substr(0, 2), std::wstring(item.pszText)) << row << "," << column;
    }
  // Several rows selected: the first in display order gives the members.
  Util::SetListViewSelection(page.UpperList().m_hWnd, {1, 0});
  page.OnIdle();
  ASSERT_TRUE(Settled(page.LowerList()));
  EXPECT_EQ(boost::optional<std::uint32_t>(1u), page.LowerList().GetParentFilter());
  EXPECT_EQ((std::vector<std::wstring>{L"x"}), Column(page.LowerList(), CTaskView::NameColumn));
  Util::SetListViewSelection(page.UpperList().m_hWnd, {1});
  page.OnIdle();
  ASSERT_TRUE(Settled(page.LowerList()));
  EXPECT_EQ((std::vector<std::wstring>{L"y", L"z"}), Column(page.LowerList(), CTaskView::NameColumn));
  ::RedrawWindow(window.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
  ui::save_screenshot(window.m_hWnd, "TransferList", "folder_task_with_members");
  Util::ClearListViewSelection(page.UpperList().m_hWnd);
  page.OnIdle();
  EXPECT_EQ(boost::none, page.LowerList().GetParentFilter());
  EXPECT_EQ(0, ::SendMessageW(page.LowerList().m_hWnd, LVM_GETITEMCOUNT, 0, 0));

  // The end of a column drag and the release of the bar save the layout once each.
  NMHEADERW end = {};
  end.hdr.hwndFrom = page.LowerList().GetHeader();
  end.hdr.code = HDN_ENDTRACKW;
  ::SendMessageW(page.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ((std::vector<std::int32_t>{0}), window.saves);
  ::SendMessageW(page.m_hWnd, WM_CAPTURECHANGED, 0, 0);
  EXPECT_EQ((std::vector<std::int32_t>{0, 0}), window.saves);

  // Resizing keeps the lower pane's height; no pane gets below 70.
  RECT lower = {};
  ::GetWindowRect(page.LowerList().m_hWnd, &lower);
  page.MoveWindow(0, 0, 680, 400);
  RECT lower_after = {};
  ::GetWindowRect(page.LowerList().m_hWnd, &lower_after);
  EXPECT_EQ(lower.bottom - lower.top, lower_after.bottom - lower_after.top);
  const struct {
    int asked;
  } positions[] = {{5}, {395}};
  for (const auto& p : positions) {
    page.SetSplitterPos(p.asked);
    RECT upper_rc = {}, lower_rc = {};
    ::GetWindowRect(page.UpperList().m_hWnd, &upper_rc);
    ::GetWindowRect(page.LowerList().m_hWnd, &lower_rc);
    EXPECT_GE(upper_rc.bottom - upper_rc.top, CTaskViewSplitterWindow::MinPaneHeight) << p.asked;
    EXPECT_GE(lower_rc.bottom - lower_rc.top, CTaskViewSplitterWindow::MinPaneHeight) << p.asked;
  }
  page.DestroyWindow();
  window.DestroyWindow();
}

// The list's client area below the header as 32-bit pixels: what the
// screen shows, or what a print of the list into a DC of its own draws.
std::vector<std::uint32_t> ListPixels(HWND list, bool print) {
  RECT client = {};
  ::GetClientRect(list, &client);
  RECT header = {};
  ::GetWindowRect(reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
  const int top = header.bottom - header.top;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = ::CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  if (print) {
    ::SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  } else {
    HDC screen = ::GetDC(list);
    ::BitBlt(dc, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
    ::ReleaseDC(list, screen);
  }
  ::GdiFlush();
  std::vector<std::uint32_t> pixels;
  const auto* row_bits = static_cast<const std::uint32_t*>(bits);
  for (int y = top; bits && y < client.bottom; ++y)
    for (int x = 0; x < client.right; ++x) pixels.push_back(row_bits[y * client.right + x] & 0xFFFFFF);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return pixels;
}

// The screen's picture comes through the list's kept paint buffer; a print
// draws into a buffer made for it. The two must agree through rows coming,
// a selection, progress and sizes that shrink and grow.
TEST_F(TaskViewTest, ScreenPicturesAreWhatAFreshPrintDraws) {
  auto download = Task(1, 2, 2, "/Docs/download.bin");
  Deliver({{0, download}, {0, Task(2, 4, 2, "/Up/upload.txt")}, {0, Task(3, 2, 6, "/Docs/failed.bin")}});
  ASSERT_TRUE(Settled(upper));
  ASSERT_EQ(3, ::SendMessageW(upper.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  const struct {
    const char* step;
    int action;  // 0: nothing, 1: a row selected, 2: progress, 3: narrower, 4: wider than at first
  } steps[] = {
      {"the rows", 0}, {"a row selected", 1}, {"progress moved", 2}, {"narrower", 3}, {"wider", 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.action == 1) upper.SelectTask(2);
    if (s.action == 2) {
      download->progress.done = 1900;
      Deliver({{1, download}});
      ASSERT_TRUE(Settled(upper));
    }
    if (s.action == 3) upper.MoveWindow(0, 0, 420, 160);
    if (s.action == 4) upper.MoveWindow(0, 0, 690, 236);
    ::RedrawWindow(upper.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const std::vector<std::uint32_t> screen = ListPixels(upper.m_hWnd, false);
    const std::vector<std::uint32_t> printed = ListPixels(upper.m_hWnd, true);
    ASSERT_FALSE(screen.empty());
    ASSERT_EQ(screen.size(), printed.size());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < screen.size(); ++i)
      if (screen[i] != printed[i] && differing++ == 0) first = i;
    EXPECT_EQ(0u, differing) << "first at pixel " << first;
    // Not a blank picture: the rows' text and icons are in it.
    EXPECT_GT(std::count_if(screen.begin(), screen.end(), [&](std::uint32_t p) { return p != screen.front(); }), 100);
  }
}

TEST(UploaderTaskView, ProgressBarsAreTheThemesOwn) {
  // With a main frame the themed bar runs (Wine's built-in theme has one);
  // each case compares the list's bar with the theme routine's own.
  HWND frame = ::CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MainFrameRegistry::Set(frame, nullptr);
  const int width = 160, height = 24;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    std::uint32_t* bits = nullptr;
  } direct, listed;
  for (Canvas* canvas : {&direct, &listed}) {
    canvas->dc = ::CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    canvas->bitmap = ::CreateDIBSection(canvas->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    canvas->bits = static_cast<std::uint32_t*>(bits);
    canvas->old = ::SelectObject(canvas->dc, canvas->bitmap);
  }
  ASSERT_TRUE(direct.bits && listed.bits);
  CUploaderTaskView list;
  const struct {
    int percent;
    RECT rect;
    COLORREF background;
  } cases[] = {
      {0, {2, 2, 122, 18}, RGB(255, 255, 255)},    {37, {2, 2, 122, 18}, RGB(255, 255, 255)},
      {37, {2, 2, 122, 18}, RGB(0x33, 0x66, 0x99)}, {100, {2, 2, 122, 18}, RGB(0, 0, 0)},
      {37, {10, 4, 150, 20}, RGB(200, 30, 30)},     {100, {10, 4, 150, 20}, RGB(255, 255, 255)},
      // Outside 0 to 100 the theme routine itself decides.
      {101, {2, 2, 122, 18}, RGB(255, 255, 255)},   {-5, {2, 2, 122, 18}, RGB(255, 255, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " % over " << std::hex << c.background << " in "
                                    << c.rect.right - c.rect.left);
    for (int round = 0; round < 2; ++round) {  // the second one blends what the first kept
      const RECT all = {0, 0, width, height};
      for (Canvas* canvas : {&direct, &listed}) {
        HBRUSH brush = ::CreateSolidBrush(c.background);
        ::FillRect(canvas->dc, &all, brush);
        ::DeleteObject(brush);
      }
      Theme::DrawProgressBar(direct.dc, c.rect, c.percent);
      list.DrawProgress(listed.dc, c.rect, c.percent);
      ::GdiFlush();
      int worst = 0;
      for (int i = 0; i < width * height; ++i)
        for (int shift = 0; shift <= 16; shift += 8)
          worst = std::max(worst, std::abs(static_cast<int>((direct.bits[i] >> shift) & 0xFF) -
                                           static_cast<int>((listed.bits[i] >> shift) & 0xFF)));
      // Blending rounds a partly covered pixel by a step or two.
      EXPECT_LE(worst, 2) << "round " << round;
    }
  }
  for (Canvas* canvas : {&direct, &listed}) {
    ::SelectObject(canvas->dc, canvas->old);
    ::DeleteObject(canvas->bitmap);
    ::DeleteDC(canvas->dc);
  }
  MainFrameRegistry::Clear();
  ::DestroyWindow(frame);
}

}  // namespace
