/*
 * Checks the transfer list from its window mix-ins down to the row index behind it. The window
 * tests create a real parent that reflects notifications, put a recording list or task view in it,
 * send messages or move the real pointer, and compare what was recorded with a table of cases.
 * Drawing, updates and sort requests are noted by the test classes on their way through, so most
 * checks need no pixels. The last tests use the row set alone and compare its orders with fixed
 * lists or a simple model. Windows are destroyed child first, and an overridden system version or
 * a static of the wheel target is shared state that must be set again or reset between cases.
 */
#include "win/SarvelUploader/ui/main_window/list_view_mixins.hpp"
#include "win/SarvelUploader/ui/main_window/sort_list_view.hpp"
#include "win/SarvelUploader/ui/main_window/task_row_set.hpp"
#include "win/SarvelUploader/ui/main_window/task_view.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/mouse_event_tracker.hpp"

#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "platform/wtl_drawing.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <commctrl.h>
#include <shlwapi.h>

namespace {

namespace ui = sarvel::test::ui;
using sarvel::core::detail::task2;

// A top-level window that hands its children's notifications back to them.
class CReflectingParent : public ATL::CWindowImpl<CReflectingParent, ATL::CWindow, ATL::CFrameWinTraits> {
public:
  DECLARE_WND_CLASS(L"SarvelTest.ReflectingParent")
  BEGIN_MSG_MAP(CReflectingParent)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifySeen)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  LRESULT OnNotifySeen(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    // The code is noted before the map goes on to reflect the message, so the record holds what
    // the child sent whatever the child then answers.
    notifications.push_back(static_cast<int>(reinterpret_cast<const NMHDR*>(lParam)->code));
    if (reinterpret_cast<const NMHDR*>(lParam)->code == LVN_COLUMNCLICK) {
      // The wider structure is read just for this code: lParam points to a structure whose type
      // depends on the notification, and others may be nothing more than the NMHDR.
      last_column = reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem;
      last_from = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
    }
    // ATL takes a handler as having finished the message unless it clears this flag. Left set, the
    // map would stop before REFLECT_NOTIFICATIONS, and the lists would get neither their custom
    // draw nor their column clicks back.
    bHandled = FALSE;
    return 0;
  }
  std::vector<int> notifications;
  // -1 means that no column click has come yet, since 0 is a real column.
  int last_column = -1;
  HWND last_from = nullptr;
};

// The caller owns the object and must destroy the window before the object goes. With the default
// position the window covers x from 200 to 840, which leaves the screen from 900 on free for the
// wheel test's second window.
HWND MakeParent(CReflectingParent& parent, int x = 200, int y = 150) {
  RECT rc = {x, y, x + 640, y + 420};
  parent.Create(nullptr, rc, L"transfers test", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
  return parent.m_hWnd;
}

// A plain report list with every mix-in, chained first as the product's lists do.
class CMixinList : public ATL::CWindowImpl<CMixinList, WTL::CListViewCtrlT<ATL::CWindow>>,
                   public CExplorerThemedListCtrl<CMixinList>,
                   public CMouseEventTracker<CMixinList>,
                   public WTL::CDoubleBufferImpl<CMixinList>,
                   public CInactiveMouseScroll<CMixinList>,
                   public CTouchableListCtrl<CMixinList> {
public:
  // The window is a real list view under a class name of its own: messages pass through this
  // class's map first, and what the map leaves goes on to the control's own procedure.
  DECLARE_WND_SUPERCLASS(L"SarvelTest.MixinList", WTL::CListViewCtrlT<ATL::CWindow>::GetWndClassName())

  explicit CMixinList(DWORD flags = TME_LEAVE) : CMouseEventTracker<CMixinList>(flags) {}

  // The order carries meaning. LVM_UPDATE is recorded before a mix-in can take it, while the wheel
  // and leave handlers stand behind the mix-ins, so own_wheels and leaves count just the messages
  // that the mix-ins let through.
  BEGIN_MSG_MAP(CMixinList)
    MESSAGE_HANDLER(LVM_UPDATE, OnUpdate)
    CHAIN_MSG_MAP(CMouseEventTracker<CMixinList>)
    CHAIN_MSG_MAP(CExplorerThemedListCtrl<CMixinList>)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CMixinList>)
    CHAIN_MSG_MAP(CInactiveMouseScroll<CMixinList>)
    CHAIN_MSG_MAP(CTouchableListCtrl<CMixinList>)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnOwnWheel)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnLeave)
  END_MSG_MAP()

  LRESULT OnUpdate(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // wParam is the row to redraw. The cast keeps -1 as -1, which is how the mix-in's "no row"
    // shows up in the expected lists.
    updates.push_back(static_cast<int>(wParam));
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnOwnWheel(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ++own_wheels;
    // The count is a side effect: the message still goes on to the control, which can scroll as
    // usual.
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnLeave(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ++leaves;
    bHandled = FALSE;
    return 0;
  }

  // One call of DrawSubItem, kept by value because the rectangle is handed over by reference and
  // may change for the next cell.
  struct Cell {
    int item;
    int column;
    RECT rect;
    bool focused;
  };
  // Takes the place of a list's cell painting and draws nothing. The themed mix-in calls it per
  // cell, so a test can check which cells were asked for, where they lie and which focus state
  // they got.
  void DrawSubItem(HDC, int item, int column, bool focused, bool, bool, const RECT& rect) {
    cells.push_back(Cell{item, column, rect, focused});
  }

  // The records grow until a test clears them, so a loop over several steps has to empty them
  // before each one.
  std::vector<int> updates;
  std::vector<Cell> cells;
  int own_wheels = 0;
  int leaves = 0;
};

void MakeList(CMixinList& list, HWND parent, DWORD view = LVS_REPORT, int rows = 10) {
  RECT rc = {0, 0, 600, 380};
  list.Create(parent, rc, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | view, 0, 1001U);
  // As the product's lists: a row is hit over its whole width.
  list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT);
  // Five columns of 100 pixels end at 100, 200 and so on up to 500. That fits the list's 600
  // pixels, so there is no horizontal scrolling, and the cell checks can work out each right edge
  // from the column number.
  for (int c = 0; c < 5; ++c) list.InsertColumn(c, L"c", LVCFMT_LEFT, 100);
  for (int i = 0; i < rows; ++i) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    // The structure is shared with messages that write text, hence the non-const pointer. An
    // insertion just reads it, so casting away const of a literal does no harm here.
    item.pszText = const_cast<LPWSTR>(L"row");
    ::SendMessageW(list.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
}

// Gives the middle of a row in the list's client coordinates. With the five standard columns a
// report row spans 500 pixels, so x is 250, well inside the list.
POINT RowCentre(HWND list, int row) {
  RECT rc = {};
  // The field is an input as well: LVM_GETITEMRECT reads from it which part of the item is wanted,
  // then overwrites the whole rectangle with the answer.
  rc.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rc));
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// Each coordinate is cut to 16 bits, as in a real mouse message. A negative value survives if the
// receiver reads the word as signed.
LPARAM ClientPoint(POINT p) { return MAKELPARAM(p.x, p.y); }

// ---- mouse tracking ----------------------------------------------------

TEST(MouseEventTracker, MovesOverTheWindowArmLeaveTracking) {
  // Wine's TrackMouseEvent, as Windows', holds a request only while the
  // pointer is over the window, so the pointer is really moved there.
  const struct {
    DWORD flags;
  } cases[] = {{TME_LEAVE}, {TME_LEAVE | TME_HOVER}};
  // The whole setting is built anew for each set of flags, because the flags go in through the
  // list's constructor and tracking belongs to one window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CReflectingParent parent;
    MakeParent(parent);
    CMixinList list(c.flags);
    MakeList(list, parent.m_hWnd);
    // The pointer's moves go to whichever window is in front at that place, so going on behind
    // another window would just run into the timeouts below.
    ASSERT_TRUE(ui::make_foreground(parent.m_hWnd));
    EXPECT_EQ(c.flags, list.GetTrackFlags());
    ui::move_mouse(list.m_hWnd, RowCentre(list.m_hWnd, 1));
    // Moving the pointer merely queues input. The list asks for tracking when it handles the
    // resulting WM_MOUSEMOVE, so messages have to be pumped until the request is seen.
    ASSERT_TRUE(ui::pump_until([&] { return MouseTracking::IsActive(list.m_hWnd, TME_LEAVE); },
                               std::chrono::seconds(20)));
    EXPECT_TRUE(MouseTracking::IsActive(list.m_hWnd, c.flags));
    // A window that is not tracked is not reported as tracked.
    EXPECT_FALSE(MouseTracking::IsActive(parent.m_hWnd, TME_LEAVE));

    // Leaving the window brings the one leave message, and the request ends.
    const int before = list.leaves;
    // The point lies in the parent's coordinates and beyond the list's 600 by 380 pixels, so the
    // pointer leaves the list.
    ui::move_mouse(parent.m_hWnd, POINT{620, 400});
    EXPECT_TRUE(ui::pump_until([&] { return list.leaves > before; }, std::chrono::seconds(20)));
    // Windows drops a leave request once it has delivered the message, so a list that wants the
    // next leave has to ask again on the next move.
    EXPECT_FALSE(MouseTracking::IsActive(list.m_hWnd, TME_LEAVE));
    list.DestroyWindow();
    parent.DestroyWindow();
  }
}

// The tracker is chained ahead of the themed mix-in, which keeps the hot row. If the tracker
// marked WM_MOUSEMOVE as handled, the hot row would stay at -1 instead of becoming 3. The message
// is sent directly, so no real pointer is needed here.
TEST(MouseEventTracker, MovesAreNotConsumed) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  // The hot row behind the tracker still sees the move.
  ::SendMessageW(list.m_hWnd, WM_MOUSEMOVE, 0, ClientPoint(RowCentre(list.m_hWnd, 3)));
  EXPECT_EQ(3, list.GetHotRow());
  list.SetTrackFlags(TME_LEAVE | TME_NONCLIENT);
  EXPECT_EQ(static_cast<DWORD>(TME_LEAVE | TME_NONCLIENT), list.GetTrackFlags());
  list.DestroyWindow();
  parent.DestroyWindow();
}

// ---- hot rows and row drawing -------------------------------------------

TEST(ExplorerThemedList, HotRowRedrawsOnlyTheTwoRowsConcerned) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  // Each step starts from the hot row the step before left. A change sends two updates, first the
  // row that loses the mark and then the row that gets it, with -1 for none: going from row 2 to
  // row 5 gives 2, 5, and leaving row 5 gives 5, -1. No change of row means no update, even if the
  // mouse moved.
  const struct {
    const char* step;
    int row;  // -2: leave; -3: a point left of the client area
    std::vector<int> updates;
    int hot;
  } steps[] = {
      {"onto row 2", 2, {-1, 2}, 2},
      {"within row 2", 2, {}, 2},
      {"onto row 5", 5, {2, 5}, 5},
      {"leave", -2, {5, -1}, -1},
      {"leave again", -2, {}, -1},
      {"onto row 0", 0, {-1, 0}, 0},
      {"negative coordinate", -3, {0, -1}, -1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    // The hot row is meant to carry over between steps, the recorded updates are not.
    list.updates.clear();
    if (s.row == -2) {
      ::SendMessageW(list.m_hWnd, WM_MOUSELEAVE, 0, 0);
    } else if (s.row == -3) {
      // The y is that of row 0, so only x can make this a miss. MAKELPARAM stores -5 as 65531 in
      // the low word, and it counts as left of the window only if it is read back as a signed
      // value.
      POINT p = RowCentre(list.m_hWnd, 0);
      ::SendMessageW(list.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(-5, p.y));
    } else {
      ::SendMessageW(list.m_hWnd, WM_MOUSEMOVE, 0, ClientPoint(RowCentre(list.m_hWnd, s.row)));
    }
    EXPECT_EQ(s.updates, list.updates);
    EXPECT_EQ(s.hot, list.GetHotRow());
  }
  list.DestroyWindow();
  parent.DestroyWindow();
}

// In icon view the themed mix-in has to stay out of the way: the pointer is over a real item, yet
// no hot row is set and no LVM_UPDATE is sent.
TEST(ExplorerThemedList, OtherViewsKeepTheControlsOwnDrawingAndNoHotRow) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd, LVS_ICON);
  ::SendMessageW(list.m_hWnd, WM_MOUSEMOVE, 0, ClientPoint(RowCentre(list.m_hWnd, 1)));
  EXPECT_EQ(-1, list.GetHotRow());
  EXPECT_TRUE(list.updates.empty());
  NMLVCUSTOMDRAW draw = {};
  draw.nmcd.hdr.hwndFrom = list.m_hWnd;
  draw.nmcd.hdr.code = NM_CUSTOMDRAW;
  draw.nmcd.dwDrawStage = CDDS_PREPAINT;
  // OCM_NOTIFY is what the parent's reflection would send, so the message goes straight to the
  // list. Answering CDRF_NOTIFYITEMDRAW would ask for the per-item stages and with them the report
  // view's row drawing.
  EXPECT_NE(CDRF_NOTIFYITEMDRAW, ::SendMessageW(list.m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)));
  list.DestroyWindow();
  parent.DestroyWindow();
}

TEST(ExplorerThemedList, CustomDrawStagesAndCells) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  HDC dc = ::GetDC(list.m_hWnd);
  // The stages depend on one another. Unless the first is answered with CDRF_NOTIFYITEMDRAW, the
  // control sends no item stage, and unless the item stage returns CDRF_SKIPDEFAULT, the control
  // paints its own row over the cells.
  const struct {
    DWORD stage;
    LRESULT answer;
    size_t cells;
  } cases[] = {
      {CDDS_PREPAINT, CDRF_NOTIFYITEMDRAW, 0},
      {CDDS_ITEMPREPAINT, CDRF_SKIPDEFAULT, 5},
      {CDDS_ITEMPOSTPAINT, CDRF_DODEFAULT, 0},
      {CDDS_POSTPAINT, CDRF_DODEFAULT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    list.cells.clear();
    NMLVCUSTOMDRAW draw = {};
    draw.nmcd.hdr.hwndFrom = list.m_hWnd;
    draw.nmcd.hdr.idFrom = 1001;
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = c.stage;
    // The row is filled in for the whole-control stages too, where it has to make no difference:
    // those cases expect no cell.
    draw.nmcd.dwItemSpec = 4;
    draw.nmcd.hdc = dc;
    EXPECT_EQ(c.answer, ::SendMessageW(list.m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)));
    ASSERT_EQ(c.cells, list.cells.size());
    // The other stages have been checked once their count is known to be 0; reading cells[0] below
    // would go past the end.
    if (c.cells == 0) continue;
    RECT row = {};
    row.left = LVIR_BOUNDS;
    ::SendMessageW(list.m_hWnd, LVM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&row));
    // The first cell starts half a small icon in; each spans its header item.
    EXPECT_EQ(row.left + ::GetSystemMetrics(SM_CXSMICON) / 2, list.cells[0].rect.left);
    // A cell's right edge comes from its header item alone. With a small icon 16 pixels wide, cell
    // 0 runs from 8 to 100 and cell 1 from 100 to 200: the indent narrows the first cell and does
    // not shift the rest.
    for (size_t i = 0; i < list.cells.size(); ++i) {
      EXPECT_EQ(4, list.cells[i].item);
      EXPECT_EQ(static_cast<int>(i), list.cells[i].column);
      EXPECT_EQ(row.top, list.cells[i].rect.top);
      EXPECT_EQ(row.bottom, list.cells[i].rect.bottom);
      EXPECT_EQ(static_cast<LONG>(100 * (i + 1)), list.cells[i].rect.right);
    }
  }
  ::ReleaseDC(list.m_hWnd, dc);
  list.DestroyWindow();
  parent.DestroyWindow();
}

TEST(ExplorerThemedList, RowLook) {
  // A state of 0 means no theme part and a colour of -1 means no fill of its own; no case has both
  // a theme state and a colour. With a theme, selected and hot together have their own state, and
  // focus decides between the two plain selected ones. Without a theme, selected wins over hot.
  const struct {
    bool themed, selected, hot, focused;
    bool expect_themed;
    int state;
    int colour;
  } cases[] = {
      {true, true, true, true, true, LISS_HOTSELECTED, -1},
      {true, false, true, false, true, LISS_HOT, -1},
      {true, true, false, true, true, LISS_SELECTED, -1},
      {true, true, false, false, true, LISS_SELECTEDNOTFOCUS, -1},
      {true, false, false, true, false, 0, -1},
      {false, true, false, true, false, 0, COLOR_MENUHILIGHT},
      {false, false, true, true, false, 0, COLOR_HOTLIGHT},
      {false, true, true, true, false, 0, COLOR_MENUHILIGHT},
      {false, true, false, false, false, 0, COLOR_MENUBAR},
      // No hot colour without the focus.
      {false, false, true, false, false, 0, -1},
      {false, false, false, false, false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.themed << c.selected << c.hot << c.focused);
    const ListViewMixins::RowLook look = ListViewMixins::ChooseRowLook(c.themed, c.selected, c.hot, c.focused);
    EXPECT_EQ(c.expect_themed, look.themed);
    EXPECT_EQ(c.state, look.theme_state);
    EXPECT_EQ(c.colour, look.system_colour);
  }
}

// The colour schemes an unthemed list meets: one whose menu bar is the
// window's white and whose hot-tracking colour is light grey, and the usual
// one. A marked row never takes the list's own background, and its text
// reads on the fill.
COLORREF LightScheme(int index) {
  // Here the menu bar has the list's own white, so a selected row in an unfocused list would
  // vanish if it were filled with it. The hot colour is so light that white text on it could not
  // be read.
  switch (index) {
    case COLOR_MENUBAR: return RGB(255, 255, 255);
    case COLOR_HOTLIGHT: return RGB(224, 224, 224);
    case COLOR_MENUHILIGHT: return RGB(48, 150, 250);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_BTNSHADOW: return RGB(166, 166, 166);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    // An index outside the table comes back white, which equals the list's background, so a fill
    // taken from an unexpected index would show up as a wrong colour for a marked row.
    default: return RGB(255, 255, 255);
  }
}

COLORREF UsualScheme(int index) {
  switch (index) {
    // This menu bar colour differs from white and can be used as it is. COLOR_3DLIGHT is 227 here
    // as well, so a fill of 240 shows that the first choice was kept and not its replacement.
    case COLOR_MENUBAR: return RGB(240, 240, 240);
    case COLOR_HOTLIGHT: return RGB(0, 102, 204);
    case COLOR_MENUHILIGHT: return RGB(51, 153, 255);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    default: return RGB(255, 255, 255);
  }
}

TEST(ExplorerThemedList, UnthemedRowsStayVisibleAndReadable) {
  const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
  const struct {
    const char* what;
    // The colours are read through this function instead of from the system, so the results do not
    // depend on the scheme of the machine that runs the test.
    COLORREF (*scheme)(int);
    bool selected, hot, focused;
    COLORREF fill, text;
  } cases[] = {
      {"light: selected, list unfocused", &LightScheme, true, false, false, RGB(227, 227, 227), black},
      {"light: hot, list focused", &LightScheme, false, true, true, RGB(224, 224, 224), black},
      {"light: selected, list focused", &LightScheme, true, false, true, RGB(48, 150, 250), white},
      {"light: plain row", &LightScheme, false, false, true, white, black},
      {"usual: selected, list unfocused", &UsualScheme, true, false, false, RGB(240, 240, 240), black},
      {"usual: hot, list focused", &UsualScheme, false, true, true, RGB(0, 102, 204), white},
      {"usual: selected and hot, focused", &UsualScheme, true, true, true, RGB(51, 153, 255), white},
  };
  for (const auto& c : cases) {
    // Two stages run here: the look names a system colour, and the colours are then worked out
    // from the scheme and the background. For a selected row without focus the look gives
    // COLOR_MENUBAR; in the light scheme that is 255, the same as the background, so the fill
    // becomes 227, while the usual scheme keeps its 240. Text turns black or white to suit the
    // fill.
    const ListViewMixins::RowColours colours = ListViewMixins::ChooseRowColours(
        ListViewMixins::ChooseRowLook(false, c.selected, c.hot, c.focused), c.focused, white, c.scheme);
    EXPECT_EQ(c.fill, colours.fill) << c.what;
    EXPECT_EQ(c.text, colours.text) << c.what;
  }
}

// Follows a whole paint: the buffer mix-in takes WM_PRINTCLIENT, the control asks its parent about
// each row, the parent reflects the question, and the themed mix-in answers by drawing cells. A
// break in that chain leaves rows without cells.
TEST(ExplorerThemedList, DoubleBufferedPrintGoesThroughTheRowDrawing) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd, LVS_REPORT, 3);
  RECT rc = {};
  list.GetClientRect(&rc);
  HDC screen = ::GetDC(list.m_hWnd);
  HDC memory = ::CreateCompatibleDC(screen);
  // The bitmap has to be made from the screen's context. A new memory context holds a monochrome
  // bitmap of one pixel, and a bitmap compatible with that would be monochrome too.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, rc.right, rc.bottom);
  // The former bitmap is kept because it must be selected back before the new one is deleted; GDI
  // does not delete a bitmap that is still selected into a context.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  EXPECT_EQ(0, ::SendMessageW(list.m_hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT));
  // An answer of 1 says the background is done, so nothing is erased ahead of the buffered
  // painting and the list does not flicker.
  EXPECT_EQ(1, ::SendMessageW(list.m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0));
  // The control's own painting asked for every row, and each came back as five cells.
  std::vector<int> items;
  for (const auto& cell : list.cells) items.push_back(cell.item);
  // The count is exact: a row missed by the drawing gives 0, and a row drawn twice gives 10.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(5, std::count(items.begin(), items.end(), row)) << row;
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(list.m_hWnd, screen);
  list.DestroyWindow();
  parent.DestroyWindow();
}

// The rows of one paint share the header's rectangles and the focus taken
// for it; the next paint takes them again.
TEST(ExplorerThemedList, EachPaintsRowsFollowTheHeaderAndFocusOfThatPaint) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd, LVS_REPORT, 4);
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list.m_hWnd, LVM_GETHEADER, 0, 0));
  // The steps build on each other. Widening column 1 from 100 to 300 brings the columns to 700
  // pixels in a list of 600, and only that makes the next step's scrolling possible.
  const struct {
    const char* step;
    int action;  // 0: nothing, 1: column 1 widened, 2: scrolled right, 3: focus on the list, 4: focus away
    bool focused;
  } steps[] = {
      {"first paint", 0, false},
      {"a column widened past the window", 1, false},
      {"scrolled to the right", 2, false},
      {"the list focused", 3, true},
      {"the focus elsewhere", 4, false},
      {"again, nothing changed", 0, false},
  };
  ::SetFocus(parent.m_hWnd);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.action == 1) ::SendMessageW(list.m_hWnd, LVM_SETCOLUMNWIDTH, 1, 300);
    if (s.action == 2) ::SendMessageW(list.m_hWnd, LVM_SCROLL, 120, 0);
    if (s.action == 3) ::SetFocus(list.m_hWnd);
    if (s.action == 4) ::SetFocus(parent.m_hWnd);
    // Confirms that the focus really moved, since the cells are compared with the expected state
    // further down.
    ASSERT_EQ(s.focused, ::GetFocus() == list.m_hWnd);
    // Cleared after the action, because widening, scrolling or a focus change may already have
    // painted some rows.
    list.cells.clear();
    // The whole list is marked for painting, and UpdateWindow then sends WM_PAINT at once, so the
    // cells are there without pumping messages.
    list.InvalidateRect(nullptr, TRUE);
    ::UpdateWindow(list.m_hWnd);
    ASSERT_EQ(4u * 5u, list.cells.size()) << "every row of the paint, five cells each";
    // The position is asked for, not assumed: 120 pixels are requested, but the control stops at
    // the end of its range.
    const int scroll = ::GetScrollPos(list.m_hWnd, SB_HORZ);
    // Without this the scrolled step could pass with the list still at 0, where it would prove
    // nothing new.
    if (s.action == 2) EXPECT_GT(scroll, 0);
    for (const auto& cell : list.cells) {
      RECT column = {};
      ASSERT_TRUE(::SendMessageW(header, HDM_GETITEMRECT, cell.column, reinterpret_cast<LPARAM>(&column)));
      RECT row = {};
      row.left = LVIR_BOUNDS;
      ::SendMessageW(list.m_hWnd, LVM_GETITEMRECT, cell.item, reinterpret_cast<LPARAM>(&row));
      // A cell starts at its header item moved by the scroll position, but not left of the row's
      // indent. Scrolled by 100 with a 16 pixel icon, the row starts at -100, so cell 0 starts at
      // -92, not -100, and cell 1 at 0. Header rectangles do not include the scroll, row
      // rectangles do, which is why just the former have it subtracted.
      EXPECT_EQ(std::max(column.left - scroll, row.left + ::GetSystemMetrics(SM_CXSMICON) / 2), cell.rect.left)
          << cell.item << "/" << cell.column;
      EXPECT_EQ(column.right - scroll, cell.rect.right) << cell.item << "/" << cell.column;
      EXPECT_EQ(s.focused, cell.focused) << cell.item << "/" << cell.column;
    }
  }
  list.DestroyWindow();
  parent.DestroyWindow();
}

TEST(ExplorerThemedList, SetRowHeightLeavesVistaAndLaterAlone) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  // Just the 5.1 case expects an image list: a report list makes its rows at least as high as its
  // small images, so an image list 30 pixels high sets the row height there. From 6 on the call
  // has to leave the list without one.
  const struct {
    DWORD major, minor;
    bool image_list;
  } cases[] = {{6, 1, false}, {10, 0, false}, {5, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major * 10 + c.minor);
    Util::SystemVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.platform = VER_PLATFORM_WIN32_NT;
    // The override holds for the whole process and outlasts the loop, so it has to be taken back
    // at the end or later tests would run under the last system set here.
    Util::OverrideSystemVersion(&version);
    ::SendMessageW(list.m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    list.SetRowHeight(30);
    HIMAGELIST images = reinterpret_cast<HIMAGELIST>(::SendMessageW(list.m_hWnd, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    EXPECT_EQ(c.image_list, images != nullptr);
    if (images) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(images, &cx, &cy);
      EXPECT_EQ(30, cy);
      ::SendMessageW(list.m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
      // The list has to let go of the images first. Otherwise it would keep a dead handle and, on
      // its own destruction, could destroy the image list a second time.
      ImageList_Destroy(images);
    }
  }
  Util::ResetSystemVersion();
  list.DestroyWindow();
  parent.DestroyWindow();
}

// ---- wheel forwarding -------------------------------------------------

struct WheelTarget {
  // A window procedure is a plain function without an object, so the answer, the echo target and
  // the count are static, and the test sets them afresh for each case.
  static LRESULT answer;
  static HWND echo_to;
  static int asked;
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_NULL is 0, so if ForwardWheel were 0 an ordinary empty message would be counted as a
    // wheel without the first test.
    if (msg != 0 && msg == WindowNames::ForwardWheel) {
      ++asked;
      // Sends a wheel back while the list is still waiting for this very call to return. A list
      // that did not notice it was forwarding would pass it on again, and the two windows would
      // call each other without end.
      if (echo_to) ::SendMessageW(echo_to, WM_MOUSEWHEEL, wParam, lParam);
      return answer;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
};
LRESULT WheelTarget::answer = 0;
HWND WheelTarget::echo_to = nullptr;
int WheelTarget::asked = 0;

TEST(InactiveMouseScroll, ForwardsToTheWindowUnderTheCursorBeforeWindows10) {
  // With 0 as the message the target could not recognise a forwarded wheel, and the counts below
  // would mean nothing.
  ASSERT_NE(0u, WindowNames::ForwardWheel);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &WheelTarget::Procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SarvelTest.WheelTarget";
  ::RegisterClassW(&wc);
  // A topmost popup from x 900 to 1100 and y 100 to 300, clear of the parent that ends at 840. The
  // point 1000, 200 used below is its centre.
  HWND target = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 900, 100, 200, 200,
                                  nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(target != nullptr);
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  // Wheel messages carry screen coordinates, unlike mouse moves, so the row's client point has to
  // be converted.
  POINT over_list = RowCentre(list.m_hWnd, 1);
  ::ClientToScreen(list.m_hWnd, &over_list);

  // The list's own processing sees the wheel exactly when no other window took it. Asked and
  // answering 1 leaves own_wheels at 0; declining with 0 gives it back, so both counts are 1. In
  // the echo case the wheel sent back also has to stop before the list's own handler, which keeps
  // that count at 0.
  const struct {
    const char* name;
    DWORD major, minor;
    bool over_target;
    bool disabled;
    bool echo;
    LRESULT answer;
    int asked;
    int own_wheels;  // the wheel messages the list's own processing saw
  } cases[] = {
      {"Windows 10 leaves it to the control", 10, 0, true, false, false, 1, 0, 1},
      {"8.1, the target takes it", 6, 3, true, false, false, 1, 1, 0},
      {"8.1, the target declines", 6, 3, true, false, false, 0, 1, 1},
      {"8.1, over the list itself", 6, 3, false, false, false, 1, 0, 1},
      {"8.1, a disabled target", 6, 3, true, true, false, 1, 0, 1},
      {"8.1, the echo is ignored", 6, 3, true, false, true, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Util::SystemVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&version);
    ::EnableWindow(target, c.disabled ? FALSE : TRUE);
    WheelTarget::answer = c.answer;
    WheelTarget::echo_to = c.echo ? list.m_hWnd : nullptr;
    WheelTarget::asked = 0;
    list.own_wheels = 0;
    const POINT at = c.over_target ? POINT{1000, 200} : over_list;
    ::SendMessageW(list.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(at.x, at.y));
    EXPECT_EQ(c.asked, WheelTarget::asked);
    EXPECT_EQ(c.own_wheels, list.own_wheels);
    // The mark has to be down again after each wheel, whatever the target answered. If it stayed
    // up, the next wheel would be taken for an echo and dropped.
    EXPECT_FALSE(list.IsForwarding());
  }
  Util::ResetSystemVersion();
  list.DestroyWindow();
  parent.DestroyWindow();
  ::DestroyWindow(target);
}

TEST(InactiveMouseScroll, ForwardedWheelIsTurnedIntoTheListsOwn) {
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  Util::SystemVersion version;
  // Under Windows 10 the list does not forward, so the turned message is handled here and goes to
  // no other window.
  version.major = 10;
  version.platform = VER_PLATFORM_WIN32_NT;
  Util::OverrideSystemVersion(&version);
  POINT p = RowCentre(list.m_hWnd, 1);
  ::ClientToScreen(list.m_hWnd, &p);
  // Returning 1 tells the sender that the wheel was taken, the same answer that keeps a forwarding
  // list from scrolling itself in the test above.
  EXPECT_EQ(1, ::SendMessageW(list.m_hWnd, WindowNames::ForwardWheel, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(p.x, p.y)));
  EXPECT_EQ(1, list.own_wheels);
  Util::ResetSystemVersion();
  list.DestroyWindow();
  parent.DestroyWindow();
}

TEST(TouchableList, GestureWithAZeroParameterIsRefused) {
  // Wine never sends WM_GESTURE; the test sends it.
  CReflectingParent parent;
  MakeParent(parent);
  CMixinList list;
  MakeList(list, parent.m_hWnd);
  // A zero in either parameter is enough for a refusal. In the last case lParam is not a real
  // gesture handle, so the answer has to come from checking wParam before the handle is used.
  const struct {
    WPARAM w;
    LPARAM l;
  } cases[] = {{0, 0}, {GID_PAN, 0}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "," << c.l);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, ::SendMessageW(list.m_hWnd, WM_GESTURE, c.w, c.l));
  }
  list.DestroyWindow();
  parent.DestroyWindow();
}

// ---- sortable list ------------------------------------------------------

class CTestSortList : public CSortListView {
public:
  int GetWideColumn() const override { return 1; }
  int GetColumnCount() const override { return CTaskView::ColumnCount; }
  SortListColumnInfo GetColumnInfo(int index) const override { return CTaskView::DescribeColumn(index); }
  // The sign gives the order and 0 passes the decision to the next key. The direction is not
  // applied here; that is left to CompareItems.
  int CompareRowsByKey(LPARAM a, LPARAM b, const SortKey& key) const override {
    // Keys named by their title: "#" compares the data, the others tie.
    if (key.title != Localization::GetString(31809)) return 0;
    // The difference itself is returned, so a test can tell the two orders apart by value: 3
    // against 5 gives -2, and 2 once mirrored.
    return static_cast<int>(a) - static_cast<int>(b);
  }
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD id = 0) override {
    // Counts the request before the base class sees it, so a sort counts even if the base handles
    // the message completely.
    if (uMsg == LVM_SORTITEMS) ++sorts;
    return CSortListView::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, id);
  }
  int sorts = 0;
};

// The order matters: the window must exist before columns go in, and the header needs its items
// before ApplySort can put an arrow on one. That first sort is counted too, which is why tests
// that count sorts set the counter back to 0 afterwards.
void MakeSortList(CTestSortList& list, HWND parent, int total, const SavedColumnWidths& saved = SavedColumnWidths()) {
  RECT rc = {0, 0, 600, 380};
  list.Create(parent, rc, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 1001U);
  list.InsertColumns(total, saved);
  list.ApplySort();
}

// Reads the arrows from the header control itself, not from the list's keys, so it shows what the
// user would see.
std::vector<int> HeaderArrows(HWND list) {
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  std::vector<int> arrows;
  const int count = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    HDITEMW item = {};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
    // The format also holds alignment and other bits; after the mask an entry is up, down or 0 for
    // no arrow.
    arrows.push_back(item.fmt & (HDF_SORTUP | HDF_SORTDOWN));
  }
  return arrows;
}

std::vector<int> ColumnWidths(HWND list) {
  std::vector<int> widths;
  for (int i = 0; i < 5; ++i) widths.push_back(static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
  return widths;
}

TEST(SortListView, DefaultColumnWidths) {
  // The scroll bar is taken off first, the wide column gets half of the rest rounded down, and the
  // others share what remains. For 600 and 17: 583 gives 291, and 292 over four columns gives 73.
  // With 0 the total is 10 times 17, so 153 gives 76, and 77 over four gives 19. A minimum raises
  // the others alone: at 80 the columns add up to 611, more than the list has.
  const struct {
    int total, scroll, columns, min;
    int wide, other;
  } cases[] = {
      {600, 17, 5, 0, 291, 73},
      {600, 16, 5, 0, 292, 73},
      {0, 17, 5, 0, 76, 19},     // 0: ten scroll bars
      {600, 17, 5, 80, 291, 80},  // raised to the minimum
      {100, 17, 2, 0, 41, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const DefaultColumnWidths w = ComputeDefaultColumnWidths(c.total, c.scroll, c.columns, c.min);
    EXPECT_EQ(c.wide, w.wide);
    EXPECT_EQ(c.other, w.other);
  }
}

TEST(SortListView, ColumnsAreCreatedOnceWithDefaultOrSavedWidths) {
  // Wine's SM_CXVSCROLL may differ from Windows' 17: the widths follow the metric.
  const DefaultColumnWidths d = ComputeDefaultColumnWidths(600, ::GetSystemMetrics(SM_CXVSCROLL), 5, 0);
  SavedColumnWidths saved;
  saved.present = true;
  // The 0 in the middle stands for a width that was not kept, so that one column falls back to its
  // default while its neighbours keep theirs.
  const int widths[5] = {50, 160, 0, 70, 90};
  std::copy(widths, widths + 5, saved.widths);
  const struct {
    const char* name;
    bool use_saved;
    std::vector<int> expected;
  } cases[] = {
      {"defaults", false, {d.other, d.wide, d.other, d.other, d.other}},
      {"saved, 0 takes the default", true, {50, 160, d.other, 70, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReflectingParent parent;
    MakeParent(parent);
    CTestSortList list;
    MakeSortList(list, parent.m_hWnd, 600, c.use_saved ? saved : SavedColumnWidths());
    EXPECT_EQ(c.expected, ColumnWidths(list.m_hWnd));
    const std::vector<std::wstring> titles = {L"#", L"Name", L"Size", L"Progress", L"Status"};
    // Titles are localized, so their text can be compared just when the interface is in English.
    if (::GetApplicationLanguage() == "en") EXPECT_EQ(titles, list.GetColumnTitles());
    // A second call changes nothing.
    list.InsertColumns(300, saved);
    // The second call passed another total and the saved widths, so inserting or resizing again
    // would change the numbers in the first case.
    EXPECT_EQ(c.expected, ColumnWidths(list.m_hWnd));
    EXPECT_EQ(5u, list.GetColumnTitles().size());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), list.GetSortOrder());
    list.DestroyWindow();
    parent.DestroyWindow();
  }
}

TEST(SortListView, SortKeysFollowTheCalls) {
  const int up = HDF_SORTUP, down = HDF_SORTDOWN;
  // Each column keeps a key with its own direction. Sorting by the primary column flips it;
  // sorting by another moves that key to the front with its direction as it was. For 1, 1, 3, 1:
  // column 1 goes first ascending, turns to descending, gives way to 3, then returns to the front
  // still descending, which makes four sorts.
  const struct {
    const char* name;
    std::vector<int> clicks;
    std::vector<int> order;
    std::vector<int> arrows;
    int sorts;  // after the first ApplySort
  } cases[] = {
      {"new list", {}, {0, 1, 2, 3, 4}, {up, 0, 0, 0, 0}, 0},
      {"column 0 once", {0}, {0, 1, 2, 3, 4}, {down, 0, 0, 0, 0}, 1},
      {"column 0 twice", {0, 0}, {0, 1, 2, 3, 4}, {up, 0, 0, 0, 0}, 2},
      {"column 3 then 1", {3, 1}, {1, 3, 0, 2, 4}, {0, up, 0, 0, 0}, 2},
      {"1 keeps its own direction", {1, 1, 3, 1}, {1, 3, 0, 2, 4}, {0, down, 0, 0, 0}, 4},
      {"out of range does nothing", {-1, 5, 99}, {0, 1, 2, 3, 4}, {up, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReflectingParent parent;
    MakeParent(parent);
    CTestSortList list;
    MakeSortList(list, parent.m_hWnd, 600);
    // Drops the sort made while the list was set up, so the count covers the clicks alone.
    list.sorts = 0;
    for (int column : c.clicks) list.SortByColumn(column);
    EXPECT_EQ(c.order, list.GetSortOrder());
    EXPECT_EQ(c.order.front(), list.GetSortColumn());
    EXPECT_EQ(c.arrows, HeaderArrows(list.m_hWnd));
    EXPECT_EQ(c.sorts, list.sorts);
    list.DestroyWindow();
    parent.DestroyWindow();
  }
}

TEST(SortListView, DirectionQueriesAndSetters) {
  CReflectingParent parent;
  MakeParent(parent);
  CTestSortList list;
  MakeSortList(list, parent.m_hWnd, 600);
  list.sorts = 0;
  // The direction the primary key has already: no header change, no sort.
  list.SetSortAscending(true);
  EXPECT_EQ(0, list.sorts);
  list.SetSortAscending(false);
  EXPECT_EQ(1, list.sorts);
  EXPECT_EQ((std::vector<int>{HDF_SORTDOWN, 0, 0, 0, 0}), HeaderArrows(list.m_hWnd));
  // Column 0 was just turned to descending and the others still have their initial direction.
  // Columns outside 0 to 4 answer false, so false alone does not prove that a column sorts
  // downwards.
  const struct {
    int column;
    bool ascending;
  } cases[] = {{0, false}, {1, true}, {4, true}, {-1, false}, {5, false}};
  for (const auto& c : cases) EXPECT_EQ(c.ascending, list.IsSortAscending(c.column)) << c.column;

  // Reset: keys rebuilt in column order, the column moved to the front, no sort.
  list.sorts = 0;
  list.ResetSortOrder(2, false);
  EXPECT_EQ((std::vector<int>{2, 0, 1, 3, 4}), list.GetSortOrder());
  EXPECT_FALSE(list.IsSortAscending(2));
  // Column 0 was descending just before, so this shows that a reset forgets the old directions and
  // does more than reorder the keys.
  EXPECT_TRUE(list.IsSortAscending(0));
  EXPECT_EQ(0, list.sorts);
  list.DestroyWindow();
  parent.DestroyWindow();
}

TEST(SortListView, CompareItems) {
  CReflectingParent parent;
  MakeParent(parent);
  CTestSortList list;
  MakeSortList(list, parent.m_hWnd, 600);
  // The comparison is static and gets its list as a number. The cast to the base comes first
  // because the number is turned back into a CSortListView pointer, whose address need not equal
  // that of the derived object.
  const LPARAM self = reinterpret_cast<LPARAM>(static_cast<CSortListView*>(&list));
  // Row data of 3 and 5 gives -2 ascending and 2 descending. With Name in front the tie passes on
  // to "#", so 5 against 3 gives 2. Negative data and a null list give 0, which counts as equal:
  // -1 against 5 is not compared to -6.
  const struct {
    const char* name;
    std::vector<int> clicks;
    LPARAM a, b, list;
    int expected;
  } cases[] = {
      {"primary key decides", {}, 3, 5, self, -2},
      {"descending mirrors", {0}, 3, 5, self, 2},
      // Name is primary and ties; "#" decides in its own direction.
      {"later key decides", {1}, 5, 3, self, 2},
      {"every key ties", {}, 4, 4, self, 0},
      {"negative data", {}, -1, 5, self, 0},
      {"no list", {}, 3, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clicks change the keys for good, so each case starts again from column 0 ascending; without
    // this the click in the second case would leave the third one's "#" descending.
    list.ResetSortOrder(0, true);
    for (int column : c.clicks) list.SortByColumn(column);
    EXPECT_EQ(c.expected, CSortListView::CompareItems(c.a, c.b, c.list));
  }
  list.DestroyWindow();
  parent.DestroyWindow();
}

TEST(SortListView, HeaderClicksOfTheRealControlSort) {
  CReflectingParent parent;
  MakeParent(parent);
  CTestSortList list;
  MakeSortList(list, parent.m_hWnd, 600);
  ASSERT_TRUE(ui::make_foreground(parent.m_hWnd));
  HWND header = list.GetHeader();
  ASSERT_TRUE(header != nullptr);
  // The rectangles are in the header's own coordinates, which is also what the clicks use. Sorting
  // changes arrows, not widths, so both can be read before the first click.
  RECT status = {};
  ::SendMessageW(header, HDM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&status));
  RECT size = {};
  ::SendMessageW(header, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&size));
  const int up = HDF_SORTUP;
  // Centres of two columns: a second click far from the first is never taken
  // for a double click. (Clicks near an item's edge do not reach Wine's
  // header as item clicks.)
  const struct {
    POINT at;
    int column;
    std::vector<int> arrows;
  } clicks[] = {{{(status.left + status.right) / 2, (status.top + status.bottom) / 2}, 4, {0, 0, 0, 0, up}},
                {{(size.left + size.right) / 2, (size.top + size.bottom) / 2}, 2, {0, 0, up, 0, 0}}};
  for (const auto& click : clicks) {
    const std::vector<int>& arrows = click.arrows;
    // The click takes the long way round: the header tells the list, the list tells its parent,
    // and the parent reflects the column click back to the list, which sorts. All of that happens
    // while messages are pumped.
    ui::click_at(header, click.at);
    EXPECT_TRUE(ui::pump_until([&] { return HeaderArrows(list.m_hWnd) == arrows; }, std::chrono::seconds(20)))
        << testing::PrintToString(HeaderArrows(list.m_hWnd));
    EXPECT_EQ(click.column, list.GetSortColumn());
  }
  // From 0, 1, 2, 3, 4 the click on 4 gives 4, 0, 1, 2, 3, and the click on 2 then puts it in
  // front of that.
  EXPECT_EQ((std::vector<int>{2, 4, 0, 1, 3}), list.GetSortOrder());
  ui::save_screenshot(parent.m_hWnd, "SortListView", "size_sorted");
  list.DestroyWindow();
  parent.DestroyWindow();
}

// ---- transfer rows --------------------------------------------------------

boost::shared_ptr<task2> Task(std::uint32_t id, std::int32_t type, std::int32_t state, const std::string& cloud_path,
                              std::int64_t total = -1, std::int64_t done = 0) {
  // The record's constructor takes the type first and the id second, the reverse of this helper. A
  // total of -1, the default, stands for an unknown size.
  auto task = boost::make_shared<task2>(type, id);
  task->state = state;
  task->cloud_path = cloud_path;
  task->progress.total = total;
  task->progress.done = done;
  return task;
}

class CTestTaskView : public CTaskView {
public:
  int GetWideColumn() const override { return NameColumn; }
  int GetColumnCount() const override { return ColumnCount; }
  SortListColumnInfo GetColumnInfo(int index) const override { return DescribeColumn(index); }
};

struct TaskViewFixture {
  TaskViewFixture() {
    MakeParent(parent);
    RECT rc = {0, 0, 600, 380};
    // With LVS_OWNERDATA the control holds no row texts of its own: rows live in the view's row
    // set and are looked up by position.
    view.Create(parent.m_hWnd, rc, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 1001U);
    view.InsertColumns(600, SavedColumnWidths());
    // Comes after the columns are in, since there are no titles to map before that.
    view.MapColumnTitles();
  }
  ~TaskViewFixture() {
    // The child goes first, while its parent is still there to receive what it sends.
    view.DestroyWindow();
    parent.DestroyWindow();
  }
  void Store(const boost::shared_ptr<task2>& task) {
    // The name is made without a parent task, so it is the one the upper list shows: the last
    // component of the cloud path.
    TaskRow row(task, CTaskView::MakeRowName(*task, nullptr));
    // Insert refuses an id that is already stored, and the row is then replaced, so storing a task
    // twice updates it.
    if (!view.Rows().Insert(row)) view.Rows().Replace(row);
  }
  std::vector<std::wstring> Column(int column_id) {
    std::vector<std::wstring> texts;
    // Goes by display position, so the texts come back in the current sort order and not in the
    // order of storing.
    for (size_t p = 0; p < view.Rows().size(); ++p) texts.push_back(view.GetCellTextAt(static_cast<int>(p), column_id));
    return texts;
  }
  CReflectingParent parent;
  CTestTaskView view;
};

std::wstring Text(int id) { return Localization::GetString(id); }

TEST(TaskView, CellTexts) {
  TaskViewFixture f;
  const std::wstring kb = L" " + Text(30514);
  auto done = Task(1, 2, 5, "/a", 1024, 1024);
  done->progress.finished = true;
  // The two records differ in parent_id, which decides the case: a complete type 10 task at the
  // top level shows no size, while one that belongs to another task does. Its 5000 bytes are 4.9
  // KB, shown as 5.
  auto photos_done = Task(2, 10, 5, "gallerix:/p", 5000, 5000);
  auto photos_member = Task(3, 10, 5, "gallerix:/p/x.jpg", 5000, 5000);
  photos_member->parent_id = 2;
  auto group = Task(4, 2, 2, "/g", 10, 0);
  group->group = true;
  // The group's own state and type would read as downloading. Its status is taken from the states
  // of its members instead, which is why another text is expected below.
  group->child_states = {{3, 1}, {4, 1}};  // none of the preferred states: -1
  // Sizes are rounded up to whole KB: 1 and 1024 bytes both show 1, while 1025 shows 2. An unknown
  // size shows 0 KB and 0 percent, even with 7 bytes done, so there is no division by it. A
  // running task's text depends on its type, and an unknown state, type or column gives an empty
  // text.
  const struct {
    const char* name;
    boost::shared_ptr<task2> task;
    int column;
    std::wstring expected;
  } cases[] = {
      {"id", Task(42, 2, 2, "/a"), 0, L"42"},
      {"1 byte", Task(5, 2, 2, "/a", 1), 2, L"1" + kb},
      {"1024 bytes", Task(5, 2, 2, "/a", 1024), 2, L"1" + kb},
      {"1025 bytes", Task(5, 2, 2, "/a", 1025), 2, L"2" + kb},
      {"0 bytes", Task(5, 2, 2, "/a", 0), 2, L"0" + kb},
      {"unknown size", Task(5, 2, 2, "/a", -1), 2, L"0" + kb},
      {"complete photo-store download", photos_done, 2, L""},
      {"its member keeps the size", photos_member, 2, L"5" + kb},
      {"percent", Task(5, 2, 2, "/a", 3, 1), 3, L"33 %"},
      {"percent, size unknown", Task(5, 2, 2, "/a", -1, 7), 3, L"0 %"},
      {"percent, finished", done, 3, L"100 %"},
      {"paused", Task(5, 2, 0, "/a"), 4, Text(31825)},
      {"stopped", Task(5, 2, 1, "/a"), 4, Text(31826)},
      {"uploading", Task(5, 4, 2, "/a"), 4, Text(31827)},
      {"downloading", Task(5, 2, 2, "/a"), 4, Text(31828)},
      {"photo-store downloading", Task(5, 10, 2, "/a"), 4, Text(31828)},
      {"type 7 running", Task(5, 7, 2, "/a"), 4, L""},
      {"processing", Task(5, 4, 3, "/a"), 4, Text(31832)},
      {"queued 4", Task(5, 4, 4, "/a"), 4, Text(31831)},
      {"queued 7", Task(5, 4, 7, "/a"), 4, Text(31831)},
      {"complete", Task(5, 4, 5, "/a"), 4, Text(31829)},
      {"error without detail", Task(5, 4, 6, "/a"), 4, Text(31830)},
      {"stopping", Task(5, 4, 8, "/a"), 4, Text(31835)},
      {"post-upload", Task(5, 4, 9, "/a"), 4, Text(31836)},
      {"state 42", Task(5, 4, 42, "/a"), 4, L""},
      {"members in no preferred state", group, 4, Text(31833)},
      {"unknown column", Task(5, 4, 5, "/a"), 7, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TaskRow row(c.task, L"n");
    EXPECT_EQ(c.expected, f.view.GetCellText(row, c.column));
  }
  // A row without a task shows nothing.
  EXPECT_EQ(L"", f.view.GetCellText(TaskRow(), 0));
  if (::GetApplicationLanguage() == "en") {
    EXPECT_EQ(L"Post-upload processing", f.view.GetCellText(TaskRow(Task(5, 4, 9, "/a"), L""), 4));
    EXPECT_EQ(L"1 KB", f.view.GetCellText(TaskRow(Task(5, 4, 9, "/a", 1), L""), 2).substr(0, 1) + kb);
  }
}

TEST(TaskView, ErrorDetails) {
  TaskViewFixture f;
  using sarvel::core::detail::core2_error;
  using sarvel::core::detail::rest_api_result;

  auto no_space = Task(1, 2, 6, "/a");
  no_space->error = boost::make_shared<core2_error>("GET", sarvel::core::detail::make_core_error_code(7));

  rest_api_result quota(507, 2);
  quota.error = "DiskOwnerStorageQuotaExhaustedError";
  auto long_file = Task(2, 4, 6, "/shared/f");
  // The name in the message comes from the local path, not the cloud path. Its 26 letters and
  // extension exceed the limit, so the first 20 letters, a to t, are kept and three dots follow.
  long_file->path = L"C:\\data\\abcdefghijklmnopqrstuvwxyz.txt";
  long_file->error = boost::make_shared<core2_error>("PUT", quota);
  auto short_folder = Task(3, 4, 6, "/shared/d");
  short_folder->path = L"C:\\data\\Docs";
  // The directory flag selects the folder's text, 30089 instead of 30088; the error itself is the
  // same for both tasks.
  short_folder->directory = true;
  short_folder->error = boost::make_shared<core2_error>("PUT", quota);

  // Carries a message and a description with different texts, so it can be seen which of the two
  // ends up in the cell.
  rest_api_result other(400, 2);
  other.error = "SomeError";
  other.message = "message in the service's language";
  other.description = "english description";
  auto generic = Task(4, 4, 6, "/x");
  generic->error = boost::make_shared<core2_error>("PUT", other);

  const std::wstring error = Text(31830) + L" - ";
  const struct {
    const char* name;
    boost::shared_ptr<task2> task;
    std::wstring expected;
  } cases[] = {
      {"no space", no_space, error + Text(35220)},
      {"quota, file cut to 20", long_file,
       error + LocalizedText(30088).Arg(L"file", L"abcdefghijklmnopqrst...").Str()},
      {"quota, folder", short_folder, error + LocalizedText(30089).Arg(L"file", L"Docs").Str()},
      {"other, in the interface language", generic,
       error + sarvel::core::detail::utf8_to_wide(generic->error->result_to_string(::GetApplicationLanguage()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, f.view.GetCellText(TaskRow(c.task, L"n"), CTaskView::StatusColumn));
  }
  // The expected text above comes from the same function the view may use, so this checks its
  // content as well: outside Russian the English description has to be shown and the service's
  // message left out.
  if (::GetApplicationLanguage() != "ru") {
    const std::wstring text = f.view.GetCellText(TaskRow(generic, L"n"), CTaskView::StatusColumn);
    EXPECT_NE(std::wstring::npos, text.find(L"english description")) << text;
    EXPECT_EQ(std::wstring::npos, text.find(L"message in the service")) << text;
  }
  if (::GetApplicationLanguage() == "en")
    EXPECT_EQ(L"Error - File \"abcdefghijklmnopqrst...\" was not uploaded. No space in shared folder.",
              f.view.GetCellText(TaskRow(long_file, L"n"), CTaskView::StatusColumn));
}

TEST(TaskView, RowNames) {
  // In the upper list a name is the last path component. A member shows its path below its task:
  // /A/B/c.txt under /A gives B/c.txt. If the path does not lie under the parent, it stays whole
  // apart from the leading slash, and an empty or bare root path gives an empty name.
  const struct {
    const char* name;
    std::string parent;  // empty: the upper list
    std::string own;
    std::int32_t type;
    std::uint32_t parent_id;
    bool folder;
    std::wstring expected;
  } cases[] = {
      {"upper list: last component", "", "/A/B/c.txt", 2, 0, false, L"c.txt"},
      {"upper list: trailing slash", "", "/A/B/", 2, 0, false, L"B"},
      {"member relative to its task", "/A", "/A/B/c.txt", 2, 1, false, L"B/c.txt"},
      {"empty components dropped", "/A/", "//A//B///c.txt/", 2, 1, false, L"B/c.txt"},
      {"member not below its parent", "/A", "/X/y", 2, 1, false, L"X/y"},
      {"empty path", "", "", 2, 0, false, L""},
      {"root", "", "/", 2, 0, false, L""},
      {"folder", "", "/A/Docs", 2, 0, true, Text(31834) + L" \u00ABDocs\u00BB"},
      {"top-level photo-store download", "", "gallerix:/a", 10, 0, false, Text(31888)},
      {"hostile name kept as text", "", "/&x %{file}@", 2, 0, false, L"&x %{file}@"},
      {"utf-8", "", "/\xD0\x94\xD0\xBE\xD0\xBA", 2, 0, false, L"\u0414\u043E\u043A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = Task(2, c.type, 2, c.own);
    task->parent_id = c.parent_id;
    task->directory = c.folder;
    auto parent = Task(1, 2, 2, c.parent);
    // An empty parent text becomes a null pointer, which is what asks for an upper-list name; a
    // parent record with an empty path would be something else.
    EXPECT_EQ(c.expected, CTaskView::MakeRowName(*task, c.parent.empty() ? nullptr : parent.get()));
  }
  if (::GetApplicationLanguage() == "en") {
    auto folder = Task(2, 2, 2, "/Docs");
    folder->directory = true;
    EXPECT_EQ(L"Folder \u00ABDocs\u00BB", CTaskView::MakeRowName(*folder, nullptr));
  }
}

TEST(TaskView, DisplayPositionsFollowTheSortOrder) {
  TaskViewFixture f;
  // Ids 1 to 10; the sizes run the other way.
  for (std::uint32_t id = 1; id <= 10; ++id) f.Store(Task(id, 2, 2, "/t" + std::to_string(id), (11 - id) * 1024));
  // Id 1 has 10 KB and id 10 has 1 KB, so sorting by size reverses the ids. Names are compared
  // with digits as numbers: t10 comes last, whereas plain text order would place it right after t1
  // and end with t9.
  const struct {
    const char* name;
    std::vector<int> clicks;
    std::wstring first_id, last_id;
  } cases[] = {
      {"id ascending", {}, L"1", L"10"},
      {"id descending: position 0 is rank 9", {0}, L"10", L"1"},
      {"size ascending", {2}, L"10", L"1"},
      {"size descending", {2, 2}, L"1", L"10"},
      {"name ascending, logical order", {1}, L"1", L"10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.view.ResetSortOrder(0, true);
    for (int column : c.clicks) f.view.SortByColumn(column);
    const std::vector<std::wstring> ids = f.Column(CTaskView::IdColumn);
    EXPECT_EQ(c.first_id, ids.front());
    EXPECT_EQ(c.last_id, ids.back());
    for (int p = 0; p < 10; ++p) {
      const TaskRow* row = f.view.GetRow(p);
      ASSERT_TRUE(row != nullptr);
      // The two lookups have to undo each other in both directions. Descending, position p shows
      // rank 9 - p, and going back has to mirror it the same way.
      EXPECT_EQ(p, f.view.GetRowIndex(*row));
    }
  }
  const struct {
    int position;
  } outside[] = {{-1}, {10}, {1000}};
  for (const auto& o : outside) {
    EXPECT_EQ(nullptr, f.view.GetRow(o.position)) << o.position;
    EXPECT_EQ(L"", f.view.GetCellTextAt(o.position, 0)) << o.position;
  }
  TaskRow missing;
  // An id that was never stored has no position, so the answer is -1 and not some neighbour's
  // place.
  missing.id = 99;
  EXPECT_EQ(-1, f.view.GetRowIndex(missing));
}

TEST(TaskView, SortItemsOnlyRedrawsAndColumnClicksSort) {
  TaskViewFixture f;
  for (std::uint32_t id = 1; id <= 3; ++id) f.Store(Task(id, 2, 2, "/t"));
  // The control has no items of its own to sort here, so the message needs neither a callback nor
  // data and has to return 0 even with both parameters empty.
  EXPECT_EQ(0, ::SendMessageW(f.view.m_hWnd, LVM_SORTITEMS, 0, 0));
  // Built by hand and sent to the parent, as the control would do, so the click reaches the view
  // through the reflection that a real one uses.
  NMLISTVIEW click = {};
  click.hdr.hwndFrom = f.view.m_hWnd;
  click.hdr.idFrom = 1001;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iSubItem = 4;
  ::SendMessageW(f.parent.m_hWnd, WM_NOTIFY, 1001, reinterpret_cast<LPARAM>(&click));  // reflected to the list
  EXPECT_EQ(4, f.view.GetSortColumn());
  EXPECT_EQ(CTaskView::StatusColumn, f.view.GetSortColumnId());
}

TEST(TaskView, WidestTexts) {
  TaskViewFixture f;
  // With no rows stored there is no widest text, and the answer is empty, not a failure.
  EXPECT_EQ(L"", f.view.GetWidestText(CTaskView::NameColumn));
  EXPECT_EQ(L"", f.view.GetWidestText(CTaskView::IdColumn));
  f.Store(Task(9, 2, 2, "/abc", 1, 1));
  f.Store(Task(100, 2, 2, "/a", 1, 0));
  f.Store(Task(20, 2, 2, "/abcdef", 1, 1));
  // The columns are searched separately: the widest id belongs to the task with the shortest name,
  // and the widest name to another task.
  EXPECT_EQ(L"100", f.view.GetWidestText(CTaskView::IdColumn));
  EXPECT_EQ(L"abcdef", f.view.GetWidestText(CTaskView::NameColumn));
  EXPECT_EQ(L"100 %", f.view.GetWidestText(CTaskView::ProgressColumn));
}

TEST(TaskRowSet, RowsKeepTheKeysTheyWereStoredWith) {
  // The core writes its live records while rows sit in the indexes.
  TaskRowSet rows;
  std::vector<boost::shared_ptr<task2>> tasks;
  for (std::uint32_t id = 1; id <= 200; ++id) {
    // Totals equal the ids, from 1 to 200, and states repeat every ten rows, so the indexes hold
    // both distinct and equal keys. The test keeps the records in order to change them while the
    // rows are stored.
    tasks.push_back(Task(id, 2, static_cast<std::int32_t>(id % 10), "/t", id, 0));
    ASSERT_TRUE(rows.Insert(TaskRow(tasks.back(), L"t" + std::to_wstring(id))));
  }
  // A second row for a stored id is refused, whatever its name.
  EXPECT_FALSE(rows.Insert(TaskRow(tasks[0], L"again")));
  for (auto& task : tasks) {
    // Turns the order round: id 1 goes from 1 to 999 and id 200 from 200 to 800. An index that
    // compared the live records would now be out of order and would miss rows.
    task->progress.total = 1000 - task->progress.total;
    task->progress.done = task->progress.total;
    task->state = 9 - task->state;
  }
  // Lookups, ranks and erasures still find every row where it was stored.
  for (int column = 0; column < TaskRowSet::ColumnCount; ++column) {
    for (std::size_t rank = 0; rank < rows.size(); ++rank) {
      const TaskRow* row = rows.RowAtRank(column, rank);
      ASSERT_TRUE(row != nullptr);
      // Going from rank to row and back has to end at the same rank. 9999 lies beyond the 200
      // ranks, so a missing answer cannot match by chance.
      EXPECT_EQ(rank, rows.RankOf(column, row->id).value_or(9999)) << column;
    }
  }
  // Erasing has to find the row in each index under its stored key, and taking half of them out
  // leaves gaps that the ranks must close.
  for (std::uint32_t id = 2; id <= 200; id += 2) ASSERT_TRUE(rows.Erase(id)) << id;
  EXPECT_EQ(100u, rows.size());
  for (std::size_t rank = 1; rank < rows.size(); ++rank)
    EXPECT_LE(rows.RowAtRank(2, rank - 1)->total, rows.RowAtRank(2, rank)->total);
  // Stored again, a row takes its new place.
  ASSERT_TRUE(rows.Replace(TaskRow(tasks[0], L"t1")));
  // Stored again, id 1 takes its live total of 999, while the other rows still hold the totals
  // they came with, at most 199. It therefore goes to the end.
  EXPECT_EQ(1u, rows.RowAtRank(2, rows.size() - 1)->id);
  EXPECT_EQ(999, rows.Find(1)->total);
  EXPECT_FALSE(rows.Erase(2));
  // Replace needs a row with that id and does not insert one; the helper of the view tests relies
  // on Insert for that.
  EXPECT_FALSE(rows.Replace(TaskRow(Task(500, 2, 2, "/n"), L"n")));
  EXPECT_EQ(nullptr, rows.RowAtRank(7, 0));
  EXPECT_FALSE(rows.RankOf(1, 2).has_value());
}

TEST(TaskRowSet, EqualKeysGoAfterTheirEquals) {
  TaskRowSet rows;
  const std::uint32_t ids[] = {5, 3, 9, 1};
  for (std::uint32_t id : ids) rows.Insert(TaskRow(Task(id, 2, 2, "/t", 100), L"same"));
  // Column 0 is left out because the ids differ and have an order of their own. In the other
  // columns all four keys are equal, so the rows keep the order they came in.
  for (int column : {1, 2, 3, 4}) {
    std::vector<std::uint32_t> order;
    for (std::size_t r = 0; r < rows.size(); ++r) order.push_back(rows.RowAtRank(column, r)->id);
    EXPECT_EQ((std::vector<std::uint32_t>{5, 3, 9, 1}), order) << column;
  }
}


// The names in their logical order, equal names in the order they got them.
std::vector<std::uint32_t> NameRanks(const TaskRowSet& rows) {
  std::vector<std::uint32_t> ids;
  for (std::size_t rank = 0; rank < rows.size(); ++rank) {
    const TaskRow* row = rows.RowAtRank(CTaskView::NameColumn, rank);
    // Ids start at 1, so a 0 marks a rank that had no row and makes the comparison fail visibly.
    ids.push_back(row ? row->id : 0);
  }
  return ids;
}

TEST(TaskRowSet, NameOrderIsMadeWhenAskedAndKeptInStep) {
  TaskRowSet rows;
  std::map<std::uint32_t, boost::shared_ptr<task2>> tasks;
  // The model: rows in the order they got their names, stably sorted by the logical order.
  std::vector<std::pair<std::uint32_t, std::wstring>> arrivals;
  auto expected = [&arrivals] {
    // Works on a copy, because the model needs the order of arrival again for the next question;
    // it is what decides between equal names.
    auto sorted = arrivals;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return ::StrCmpLogicalW(a.second.c_str(), b.second.c_str()) < 0;
    });
    std::vector<std::uint32_t> ids;
    for (const auto& entry : sorted) ids.push_back(entry.first);
    return ids;
  };
  auto add = [&](std::uint32_t id, const std::wstring& name) {
    tasks[id] = Task(id, 2, 2, "/t");
    // ASSERT_TRUE leaves the function with a plain return, which works here because the lambda
    // returns nothing.
    ASSERT_TRUE(rows.Insert(TaskRow(tasks[id], name)));
    arrivals.push_back({id, name});
  };
  const wchar_t* first[] = {L"b10", L"a", L"b9", L"same", L"same", L"B2", L"a"};
  std::uint32_t next = 1;
  for (const wchar_t* name : first) add(next++, name);
  // The ids come out as 2, 7, 6, 3, 1, 4, 5: both "a" in order of arrival, then B2, b9 and b10 by
  // number and regardless of case, then both "same".
  EXPECT_EQ(expected(), NameRanks(rows)) << "made at the first question";

  enum Op { Add, Rename, RenameSame, Remove, RefreshName };
  const struct {
    const char* what;
    Op op;
    std::uint32_t id;
    const wchar_t* name;
  } steps[] = {
      {"a new row goes after its equals", Add, 0, L"same"},
      {"a new first row", Add, 0, L"0"},
      {"renamed, it goes after its new equals", Rename, 1, L"a"},
      {"stored again under the same name, it keeps its place", RenameSame, 4, L"same"},
      {"removed", Remove, 2, nullptr},
      {"renamed by a refresh", RefreshName, 3, L"b1"},
      {"renamed to a name of the same place", Rename, 6, L"b2"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    switch (step.op) {
      case Add:
        add(next++, step.name);
        break;
      case Rename:
      case RenameSame: {
        ASSERT_TRUE(rows.Replace(TaskRow(tasks[step.id], step.name)));
        auto at = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& e) { return e.first == step.id; });
        ASSERT_TRUE(at != arrivals.end());
        // A changed name counts as a new arrival and goes behind its equals; the same name again
        // leaves the row where it was. In the last step "B2" becomes "b2": the text differs, so it
        // arrives anew, though its rank stays the same because no other row has an equal name.
        if (step.op == Rename && at->second != step.name) {
          arrivals.erase(at);
          arrivals.push_back({step.id, step.name});
        }
        break;
      }
      case Remove:
        ASSERT_TRUE(rows.Erase(step.id));
        arrivals.erase(std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& e) { return e.first == step.id; }));
        break;
      case RefreshName: {
        // Refresh takes the address of a string it may take the text out of, so the model below is
        // updated from the step's own name and not from this variable.
        std::wstring name = step.name;
        ASSERT_TRUE(rows.Refresh(step.id, tasks[step.id], &name, 7));
        arrivals.erase(std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& e) { return e.first == step.id; }));
        arrivals.push_back({step.id, step.name});
        EXPECT_EQ(7u, rows.Find(step.id)->name_source);
        break;
      }
    }
    const std::vector<std::uint32_t> order = expected();
    // Stops at the first wrong order, as the later steps build on it.
    ASSERT_EQ(order, NameRanks(rows));
    for (std::size_t rank = 0; rank < order.size(); ++rank)
      EXPECT_EQ(rank, rows.RankOf(CTaskView::NameColumn, order[rank]).value_or(9999)) << order[rank];
  }

  // Many changes at once: the order is dropped and made again, still right.
  for (int i = 0; i < 300; ++i) add(next++, L"n" + std::to_wstring((i * 37) % 101));
  for (std::uint32_t id = 20; id < 120; id += 3) {
    ASSERT_TRUE(rows.Erase(id));
    arrivals.erase(std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& e) { return e.first == id; }));
  }
  EXPECT_EQ(expected(), NameRanks(rows));
  // Clearing has to empty the name order too; rows left in it would still be found by rank or by
  // id.
  rows.clear();
  EXPECT_EQ(nullptr, rows.RowAtRank(CTaskView::NameColumn, 0));
  EXPECT_FALSE(rows.RankOf(CTaskView::NameColumn, 1).has_value());
}

TEST(TaskRowSet, RefreshTakesTheRecordsKeysNowAndLeavesTheRestInPlace) {
  TaskRowSet rows;
  std::vector<boost::shared_ptr<task2>> tasks;
  // Ids 1 to 6, sizes 100, 100, 200, 200, 300, 300.
  for (std::uint32_t id = 1; id <= 6; ++id) {
    tasks.push_back(Task(id, 2, 2, "/t", ((id + 1) / 2) * 100));
    ASSERT_TRUE(rows.Insert(TaskRow(tasks.back(), L"t")));
  }
  auto sizes = [&rows] {
    std::vector<std::uint32_t> ids;
    for (std::size_t rank = 0; rank < rows.size(); ++rank) ids.push_back(rows.RowAtRank(CTaskView::SizeColumn, rank)->id);
    return ids;
  };
  // The cases run on one set, each from the order the last one left. A change places the row
  // behind its new equals: with 200, id 1 goes after 3 and 4. An unchanged key keeps the place,
  // even before an equal. -2 marks "leave it alone" because -1 already means an unknown size.
  const struct {
    const char* what;
    std::uint32_t id;
    std::int64_t total;  // -2: the record is left as it is
    std::vector<std::uint32_t> order;
    bool by_row;  // refreshed through the row Find gave rather than the id
  } cases[] = {
      {"unchanged: it stays before its equal", 1, -2, {1, 2, 3, 4, 5, 6}, false},
      {"a new size: after its new equals", 1, 200, {2, 3, 4, 1, 5, 6}, false},
      {"the largest", 2, 1000, {3, 4, 1, 5, 6, 2}, false},
      {"the smallest", 6, 5, {6, 3, 4, 1, 5, 2}, false},
      {"by the row: a new size", 4, 50, {6, 4, 3, 1, 5, 2}, true},
      {"by the row: unchanged", 5, -2, {6, 4, 3, 1, 5, 2}, true},
      {"by the row: past its equals", 4, 250, {6, 3, 1, 4, 5, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::shared_ptr<task2>& task = tasks[c.id - 1];
    if (c.total != -2) task->progress.total = c.total;
    if (c.by_row) {
      // The row found lies inside the set, so Refresh is handed a reference to the very row it has
      // to move or rewrite.
      const TaskRow* stored = rows.Find(c.id);
      ASSERT_NE(nullptr, stored);
      ASSERT_TRUE(rows.Refresh(*stored, task, nullptr, 0));
    } else {
      ASSERT_TRUE(rows.Refresh(c.id, task, nullptr, 0));
    }
    EXPECT_EQ(c.order, sizes());
    // The stored total has to follow the record, since the order is made from the stored value.
    EXPECT_EQ(task->progress.total, rows.Find(c.id)->total);
  }
  // Another record object for the id, other keys too.
  auto replacement = Task(3, 4, 5, "/other", 300, 300);
  // The row switches to the new record and takes its keys from it: 300 of 300 done gives 100
  // percent, and the state becomes 5. Without a name pointer the name is left alone, although the
  // new record has another path.
  ASSERT_TRUE(rows.Refresh(3, replacement, nullptr, 0));
  EXPECT_EQ(replacement, rows.Find(3)->task);
  EXPECT_EQ(100, rows.Find(3)->percent);
  EXPECT_EQ(5, rows.Find(3)->state);
  EXPECT_EQ(L"t", rows.Find(3)->name) << "no name given: the name stays";
  // Refresh, like Replace, does not add an id that was not stored.
  EXPECT_FALSE(rows.Refresh(99, replacement, nullptr, 0));
  // A name given through the row: swapped in, with its source.
  std::wstring name = L"renamed";
  ASSERT_TRUE(rows.Refresh(*rows.Find(5), tasks[4], &name, 77));
  EXPECT_EQ(L"renamed", rows.Find(5)->name);
  EXPECT_EQ(77u, rows.Find(5)->name_source);
}

}  // namespace
