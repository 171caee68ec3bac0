// Splitters on real windows: the bar dragged with the mouse and moved with the
// keys, its limits, how it follows a resize, one pane alone, the pane a click
// activates, and the end of a drag when the capture goes elsewhere.
#include <gtest/gtest.h>

#include "platform/wtl_splitter.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace splitter_test {

namespace ui = sarvel::test::ui;

class CHost : public ATL::CWindowImpl<CHost, ATL::CWindow, ATL::CWinTraits<WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0>> {
public:
  DECLARE_EMPTY_MSG_MAP()
};

// Counts what reaches the splitter's own map before the base, as a frame's
// splitter that saves its layout at the end of a drag does.
class CTestSplitter : public WTL::CSplitterWindowImpl<CTestSplitter> {
public:
  explicit CTestSplitter(bool bVertical) : WTL::CSplitterWindowImpl<CTestSplitter>(bVertical) {}
  BEGIN_MSG_MAP(CTestSplitter)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    CHAIN_MSG_MAP(WTL::CSplitterWindowImpl<CTestSplitter>)
  END_MSG_MAP()
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ++captureChanges;
    bHandled = FALSE;
    return 0;
  }
  int captureChanges = 0;
};

INPUT MouseAt(HWND hwnd, POINT client, DWORD flags) {
  ::ClientToScreen(hwnd, &client);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  const int cx = ::GetSystemMetrics(SM_CXSCREEN);
  const int cy = ::GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = static_cast<LONG>((client.x * 65535LL + cx / 2) / (cx - 1));
  in.mi.dy = static_cast<LONG>((client.y * 65535LL + cy / 2) / (cy - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  return in;
}

// The left button pressed (or released) at a client point, as real input.
void Press(HWND hwnd, POINT client) {
  INPUT in[2] = {MouseAt(hwnd, client, 0), MouseAt(hwnd, client, MOUSEEVENTF_LEFTDOWN)};
  ::SendInput(2, in, sizeof(INPUT));
  ui::pump_pending();
}
void MoveTo(HWND hwnd, POINT client) {
  INPUT in = MouseAt(hwnd, client, 0);
  ::SendInput(1, &in, sizeof(INPUT));
  ui::pump_pending();
}
void Release(HWND hwnd, POINT client) {
  INPUT in = MouseAt(hwnd, client, MOUSEEVENTF_LEFTUP);
  ::SendInput(1, &in, sizeof(INPUT));
  ui::pump_pending();
}

struct Fixture {
  explicit Fixture(bool bVertical = true, int width = 600, int height = 400, DWORD exStyle = 0) : splitter(bVertical) {
    RECT rc = {40, 40, 40 + width, 40 + height};
    host.Create(nullptr, rc, L"splitter host");
    RECT inner = {0, 0, width, height};
    splitter.Create(host, inner, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, exStyle);
    left = ::CreateWindowExW(0, L"EDIT", L"left", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, 10, 10, splitter, nullptr, nullptr, nullptr);
    right = ::CreateWindowExW(0, L"EDIT", L"right", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, 10, 10, splitter, nullptr, nullptr, nullptr);
    splitter.SetSplitterPanes(left, right);
    EXPECT_TRUE(ui::make_foreground(host));
    ui::pump_pending();
  }
  ~Fixture() {
    if (::GetCapture()) ::ReleaseCapture();
    host.DestroyWindow();
    ui::pump_pending();
  }
  // A point in the middle of the bar, in the splitter's client coordinates.
  POINT BarCentre() const {
    RECT bar = {0, 0, 0, 0};
    EXPECT_TRUE(splitter.GetSplitterBarRect(&bar));
    return POINT{(bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2};
  }
  CHost host;
  CTestSplitter splitter;
  HWND left = nullptr;
  HWND right = nullptr;
};

TEST(Splitter, StartsInTheMiddleAndTheUpdateFlagDecidesWhenPanesMove) {
  Fixture f;
  // 600 wide, a bar of 4: the middle leaves 298 on either side.
  EXPECT_EQ(f.splitter.GetSplitterPos(), 298);
  EXPECT_EQ(ui::rect_in_parent(f.left).right, 298);
  EXPECT_EQ(ui::rect_in_parent(f.right).left, 302);
  EXPECT_EQ(ui::rect_in_parent(f.right).right, 600);

  EXPECT_TRUE(f.splitter.SetSplitterPos(100, false));
  EXPECT_EQ(f.splitter.GetSplitterPos(), 100);
  EXPECT_EQ(ui::rect_in_parent(f.left).right, 298) << "no layout without the update flag";
  f.splitter.UpdateSplitterLayout();
  EXPECT_EQ(ui::rect_in_parent(f.left).right, 100);
  EXPECT_FALSE(f.splitter.SetSplitterPos(100)) << "the same place is no move";
  EXPECT_TRUE(f.splitter.SetSplitterPos(-1));
  EXPECT_EQ(f.splitter.GetSplitterPos(), 298);
  EXPECT_EQ(ui::rect_in_parent(f.left).right, 298);
}

TEST(Splitter, ASunkenEdgeWidensTheBarByItsEdges) {
  Fixture f(true, 600, 400, WS_EX_CLIENTEDGE);
  const int edge = 2 * ::GetSystemMetrics(SM_CXEDGE);
  EXPECT_EQ(f.splitter.m_cxyBarEdge, edge);
  f.splitter.SetSplitterPos(200);
  RECT client;
  f.splitter.GetClientRect(&client);
  EXPECT_EQ(ui::rect_in_parent(f.left).right, 200);
  EXPECT_EQ(ui::rect_in_parent(f.right).left, 200 + 4 + edge);
  EXPECT_TRUE(f.splitter.IsOverSplitterBar(200 + 4 + edge - 1, 10));
  EXPECT_FALSE(f.splitter.IsOverSplitterBar(200 + 4 + edge, 10));
  // The middle leaves the same room on both sides of bar and edges.
  f.splitter.SetSplitterPos(-1);
  EXPECT_EQ(f.splitter.GetSplitterPos(), (client.right - 4 - edge) / 2);
}

TEST(Splitter, TheBarIsPaintedInTheFaceColour) {
  Fixture f;
  f.splitter.m_cxySplitBar = 8;
  f.splitter.SetSplitterPos(200);
  f.splitter.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = ::GetDC(f.splitter);
  const COLORREF bar = ::GetPixel(dc, 204, 200);
  ::ReleaseDC(f.splitter, dc);
  EXPECT_EQ(bar, ::GetSysColor(COLOR_3DFACE));
  EXPECT_FALSE(ui::save_screenshot(f.host, "Splitter", "bar_at_200").empty());
}

TEST(Splitter, MouseDragsMoveTheBarWithinTheMinimumPaneSize) {
  struct Case {
    const char* name;
    bool fullDrag;
    int toX;  // where the pointer ends, the grab point being the bar's centre
    int expected;
  };
  // Width 600, bar 4, minimum 120: the bar stays within 120 .. 600 - 4 - 120.
  const Case cases[] = {
      {"full drag right", true, 400, 398},
      {"full drag left", true, 200, 198},
      {"full drag past the left minimum", true, 20, 120},
      {"full drag past the right minimum", true, 590, 476},
      {"ghost drag", false, 350, 348},
      {"ghost drag past the right minimum", false, 599, 476},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.splitter.m_cxyMin = 120;
    f.splitter.m_bFullDrag = c.fullDrag;
    const POINT grab = f.BarCentre();
    ui::drag(f.splitter, grab, POINT{c.toX, grab.y});
    ui::pump_until([&] { return f.splitter.GetSplitterPos() == c.expected; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(f.splitter.GetSplitterPos(), c.expected);
    EXPECT_EQ(ui::rect_in_parent(f.left).right, c.expected);
    EXPECT_EQ(ui::rect_in_parent(f.right).left, c.expected + 4);
    EXPECT_EQ(::GetCapture(), nullptr);
    EXPECT_FALSE(f.splitter.m_bDragging);
    EXPECT_EQ(f.splitter.captureChanges, 1) << "one capture change ends the drag";
  }
}

TEST(Splitter, KeysMoveTheBarWhileDraggingReturnKeepsEscapeGoesBack) {
  struct Case {
    const char* name;
    bool vertical;
    WORD key;
    int presses;
    WORD end;
    int delta;  // from the start, once the drag ended
  };
  const Case cases[] = {
      {"right twice, return", true, VK_RIGHT, 2, VK_RETURN, 20},
      {"left once, return", true, VK_LEFT, 1, VK_RETURN, -10},
      {"right three times, escape", true, VK_RIGHT, 3, VK_ESCAPE, 0},
      {"up and down do not move a vertical bar", true, VK_DOWN, 2, VK_RETURN, 0},
      {"down twice on a horizontal bar", false, VK_DOWN, 2, VK_RETURN, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.vertical);
    HWND before = ::SetFocus(f.left);
    (void)before;
    const int start = f.splitter.GetSplitterPos();
    const POINT grab = f.BarCentre();
    Press(f.splitter, grab);
    ASSERT_TRUE(ui::pump_until([&] { return f.splitter.m_bDragging; }));
    EXPECT_EQ(::GetFocus(), f.splitter.m_hWnd) << "the bar takes the keys while it is dragged";
    for (int i = 0; i < c.presses; ++i) {
      ui::key_chord({c.key});
      ui::pump_pending();
    }
    ui::key_chord({c.end});
    ui::pump_until([&] { return !f.splitter.m_bDragging; }, std::chrono::milliseconds(1000));
    EXPECT_FALSE(f.splitter.m_bDragging);
    EXPECT_EQ(::GetCapture(), nullptr);
    EXPECT_EQ(f.splitter.GetSplitterPos(), start + c.delta);
    EXPECT_EQ(::GetFocus(), f.left) << "the focus goes back where it was";
    // Moving on with the button still down is no drag any more.
    POINT away = grab;
    (c.vertical ? away.x : away.y) += 60;
    MoveTo(f.splitter, away);
    Release(f.splitter, away);
    EXPECT_EQ(f.splitter.GetSplitterPos(), start + c.delta);
  }
}

TEST(Splitter, LosingTheCaptureEndsADrag) {
  struct Case {
    const char* name;
    bool fullDrag;
  };
  const Case cases[] = {{"full drag", true}, {"ghost drag", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.splitter.m_bFullDrag = c.fullDrag;
    ::SetFocus(f.right);
    const POINT grab = f.BarCentre();
    Press(f.splitter, grab);
    ASSERT_TRUE(ui::pump_until([&] { return f.splitter.m_bDragging; }));
    MoveTo(f.splitter, POINT{grab.x + 50, grab.y});
    ui::pump_pending();
    // Another window of the thread takes the mouse.
    ::SetCapture(f.left);
    ui::pump_pending();
    EXPECT_FALSE(f.splitter.m_bDragging);
    EXPECT_EQ(f.splitter.captureChanges, 1);
    // The place reached so far stays (a ghost bar is applied when it goes).
    EXPECT_EQ(f.splitter.GetSplitterPos(), 348);
    EXPECT_EQ(ui::rect_in_parent(f.left).right, 348);
    EXPECT_EQ(::GetFocus(), f.right);
    ::ReleaseCapture();
    MoveTo(f.splitter, POINT{grab.x + 120, grab.y});
    Release(f.splitter, POINT{grab.x + 120, grab.y});
    EXPECT_EQ(f.splitter.GetSplitterPos(), 348) << "moves after the capture loss do not drag";
  }
}

TEST(Splitter, AResizeKeepsWhatTheExtendedStyleAnchors) {
  struct Case {
    const char* name;
    bool vertical;
    DWORD style;
    int pos;
    int newSize;
    int expected;
  };
  // Bar 4. Proportional: the share of the room beside the bar is kept;
  // right or bottom aligned: the second pane's size; neither: the first pane's.
  const Case cases[] = {
      {"proportional grows", true, WTL::SPLIT_PROPORTIONAL, 150, 900, ::MulDiv(::MulDiv(150, 10000, 596), 896, 10000)},
      {"proportional shrinks", true, WTL::SPLIT_PROPORTIONAL, 300, 300, ::MulDiv(::MulDiv(300, 10000, 596), 296, 10000)},
      {"right aligned grows", true, WTL::SPLIT_RIGHTALIGNED, 400, 900, 900 - 4 - 196},
      {"right aligned shrinks to the minimum", true, WTL::SPLIT_RIGHTALIGNED, 100, 400, 100},
      {"left keeps its size", true, 0, 150, 900, 150},
      {"left clamped by the minimum of the right", true, 0, 450, 400, 400 - 4 - 100},
      {"bottom aligned", false, WTL::SPLIT_BOTTOMALIGNED, 250, 800, 800 - 4 - 346},
      {"horizontal proportional", false, WTL::SPLIT_PROPORTIONAL, 100, 800, ::MulDiv(::MulDiv(100, 10000, 596), 796, 10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.vertical, 600, 600);
    f.splitter.m_cxyMin = 100;
    f.splitter.SetSplitterExtendedStyle(c.style);
    f.splitter.SetSplitterPos(c.pos);
    ASSERT_EQ(f.splitter.GetSplitterPos(), c.pos);
    const int w = c.vertical ? c.newSize : 600;
    const int h = c.vertical ? 600 : c.newSize;
    f.host.SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
    f.splitter.SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(f.splitter.GetSplitterPos(), c.expected);
    const RECT second = ui::rect_in_parent(f.right);
    EXPECT_EQ(c.vertical ? second.left : second.top, c.expected + 4);
    EXPECT_EQ(c.vertical ? second.right : second.bottom, c.newSize);
  }
}

TEST(Splitter, OnePaneAloneFillsTheWindowAndTakesTheFocus) {
  Fixture f;
  ::SetFocus(f.left);
  ASSERT_TRUE(f.splitter.SetSinglePaneMode(WTL::SPLIT_PANE_RIGHT));
  EXPECT_EQ(f.splitter.GetSinglePaneMode(), WTL::SPLIT_PANE_RIGHT);
  EXPECT_FALSE(ui::is_visible(f.left));
  EXPECT_TRUE(ui::is_visible(f.right));
  const RECT whole = ui::rect_in_parent(f.right);
  EXPECT_EQ(whole.left, 0);
  EXPECT_EQ(whole.right, 600);
  EXPECT_EQ(::GetFocus(), f.right) << "the focus leaves the hidden pane";
  RECT bar;
  EXPECT_FALSE(f.splitter.GetSplitterBarRect(&bar));
  EXPECT_FALSE(f.splitter.IsOverSplitterBar(300, 200));
  EXPECT_FALSE(ui::save_screenshot(f.host, "Splitter", "single_right").empty());

  // A drag where the bar was does nothing now.
  ui::drag(f.splitter, POINT{300, 200}, POINT{450, 200});
  EXPECT_EQ(f.splitter.GetSplitterPos(), 298);
  EXPECT_FALSE(f.splitter.SetSinglePaneMode(5));

  ASSERT_TRUE(f.splitter.SetSinglePaneMode(WTL::SPLIT_PANE_NONE));
  EXPECT_TRUE(ui::is_visible(f.left));
  EXPECT_EQ(ui::rect_in_parent(f.left).right, 298);
  EXPECT_EQ(ui::rect_in_parent(f.right).left, 302);
}

TEST(Splitter, AClickActivatesItsPaneAndTheFocusFollowsIt) {
  Fixture f;
  EXPECT_EQ(f.splitter.GetDefaultActivePane(), WTL::SPLIT_PANE_NONE);
  ui::click_at(f.splitter, POINT{450, 100});
  ui::pump_until([&] { return f.splitter.GetDefaultActivePane() == 1; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(f.splitter.GetDefaultActivePane(), 1);
  EXPECT_EQ(f.splitter.GetActivePane(), 1);
  ui::click_at(f.splitter, POINT{100, 100});
  ui::pump_until([&] { return f.splitter.GetDefaultActivePane() == 0; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(f.splitter.GetDefaultActivePane(), 0);
  // The focus given to the splitter goes on to the pane last clicked.
  ::SetFocus(f.host);
  f.splitter.SetFocus();
  EXPECT_EQ(::GetFocus(), f.left);
  // A click on the bar activates no pane.
  ui::click_at(f.splitter, f.BarCentre());
  ui::pump_pending();
  EXPECT_EQ(f.splitter.GetDefaultActivePane(), 0);
}

}  // namespace splitter_test
