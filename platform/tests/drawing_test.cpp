// Painting mix-ins on real windows: the off-screen buffer read back pixel by
// pixel, the theme's life with its window, the themed client edge, the
// owner-draw messages direct and reflected, and the compositor as Wine has it.
#include <gtest/gtest.h>
#include <vssym32.h>

#include <string>
#include <vector>

#include "platform/atl_window.hpp"
#include "platform/wtl_drawing.hpp"
#include "platform/wtl_theme.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"

namespace drawing_test {

namespace ui = sarvel::test::ui;

using PopupTraits = ATL::CWinTraits<WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW>;
using ChildTraits = ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;

RECT At(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

// One shown top-level window per test holds the windows that must be seen:
// without a window manager Wine waits seconds for every top-level window
// that is hidden or destroyed.
class CHost : public ATL::CWindowImpl<CHost, ATL::CWindow, PopupTraits> {
public:
  DECLARE_EMPTY_MSG_MAP()
  CHost() {
    RECT rc = At(20, 20, 560, 400);
    Create(nullptr, rc, L"host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
  }
  ~CHost() override {
    if (m_hWnd) DestroyWindow();
  }
};

// The colour of one pixel of a bitmap selected into a memory DC.
COLORREF PixelOf(HDC dc, int x, int y) { return ::GetPixel(dc, x, y) & 0xFFFFFF; }

// ---- Double buffer ----------------------------------------------------------

class CBufferedWindow : public ATL::CWindowImpl<CBufferedWindow, ATL::CWindow, ChildTraits>,
                        public WTL::CDoubleBufferImpl<CBufferedWindow> {
public:
  BEGIN_MSG_MAP(CBufferedWindow)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CBufferedWindow>)
  END_MSG_MAP()

  // Left half one colour, right half the other, drawn in client coordinates.
  void DoPaint(WTL::CDCHandle dc) {
    ++paints;
    paintedDc = dc.m_hDC;
    paintedKind = ::GetObjectType(dc.m_hDC);
    RECT rc = {};
    GetClientRect(&rc);
    RECT left = rc, right = rc;
    left.right = right.left = rc.right / 2;
    dc.FillSolidRect(&left, leftColour);
    dc.FillSolidRect(&right, rightColour);
  }

  COLORREF leftColour = RGB(200, 0, 0);
  COLORREF rightColour = RGB(0, 0, 200);
  int paints = 0;
  HDC paintedDc = nullptr;
  DWORD paintedKind = 0;
};

TEST(Drawing, DoubleBufferPaintsThroughAMemoryDcCopiedOnRelease) {
  CHost host;
  CBufferedWindow w;
  RECT rc = At(10, 10, 120, 60);
  ASSERT_NE(w.Create(host, rc, L"buffered"), nullptr);
  EXPECT_EQ(w.SendMessage(WM_ERASEBKGND, 0, 0), 1) << "the buffer covers the background";

  // WM_PRINTCLIENT into a DC of ours: drawn off-screen, then copied whole.
  HDC screen = ::GetDC(nullptr);
  HDC target = ::CreateCompatibleDC(screen);
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, 120, 60);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ old = ::SelectObject(target, bmp);
  RECT all = At(0, 0, 120, 60);
  ::FillRect(target, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(w.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(target), PRF_CLIENT), 0);
  EXPECT_EQ(w.paintedKind, static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_NE(w.paintedDc, target) << "DoPaint draws into the buffer, not the target";
  EXPECT_EQ(PixelOf(target, 10, 30), RGB(200, 0, 0));
  EXPECT_EQ(PixelOf(target, 110, 30), RGB(0, 0, 200));

  // WM_PAINT: only the update rectangle is copied, at its own place.
  ::UpdateWindow(w);
  const int paintsBefore = w.paints;
  w.leftColour = RGB(0, 150, 0);
  RECT part = At(10, 10, 10, 10);
  w.InvalidateRect(&part, FALSE);
  ::UpdateWindow(w);
  EXPECT_EQ(w.paints, paintsBefore + 1);
  EXPECT_EQ(w.paintedKind, static_cast<DWORD>(OBJ_MEMDC));
  HDC wdc = ::GetDC(w);
  EXPECT_EQ(PixelOf(wdc, 15, 15), RGB(0, 150, 0)) << "inside the update rectangle";
  EXPECT_EQ(PixelOf(wdc, 30, 40), RGB(200, 0, 0)) << "outside it the earlier picture stays";
  EXPECT_EQ(PixelOf(wdc, 100, 40), RGB(0, 0, 200));
  ::ReleaseDC(w, wdc);

  ::SelectObject(target, old);
  ::DeleteObject(bmp);
  ::DeleteDC(target);
  w.DestroyWindow();
}

// Paints through a kept buffer, reporting what each paint found in its DC and
// leaving the DC's state changed, as careless drawing code would.
class CKeptBufferWindow : public ATL::CWindowImpl<CKeptBufferWindow, ATL::CWindow, ChildTraits>,
                          public WTL::CDoubleBufferImpl<CKeptBufferWindow> {
public:
  BEGIN_MSG_MAP(CKeptBufferWindow)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CKeptBufferWindow>)
  END_MSG_MAP()

  void DoPaint(WTL::CDCHandle dc) {
    ++paints;
    dcs.push_back(dc.m_hDC);
    ::GetClipBox(dc.m_hDC, &clip);
    textColour = ::GetTextColor(dc.m_hDC);
    brush = ::GetCurrentObject(dc.m_hDC, OBJ_BRUSH);
    ::GetViewportOrgEx(dc.m_hDC, &origin);
    RECT rc = {};
    GetClientRect(&rc);
    RECT left = rc, right = rc;
    left.right = right.left = rc.right / 2;
    dc.FillSolidRect(&left, leftColour);
    dc.FillSolidRect(&right, rightColour);
    ::SetTextColor(dc.m_hDC, RGB(255, 0, 0));
    ::SelectObject(dc.m_hDC, ::GetStockObject(BLACK_BRUSH));
    ::IntersectClipRect(dc.m_hDC, 0, 0, 1, 1);
  }

  COLORREF leftColour = RGB(200, 0, 0);
  COLORREF rightColour = RGB(0, 0, 200);
  int paints = 0;
  std::vector<HDC> dcs;
  RECT clip = {};
  COLORREF textColour = 0;
  HGDIOBJ brush = nullptr;
  POINT origin = {};
};

TEST(Drawing, KeptPaintBufferPaintsAsAFreshOneWouldAndServesEveryPaint) {
  CHost host;
  CKeptBufferWindow w;
  RECT rc = At(10, 10, 120, 60);
  ASSERT_NE(w.Create(host, rc, L"kept"), nullptr);
  w.KeepPaintBuffer(true);
  ::UpdateWindow(w);
  const struct {
    const char* step;
    SIZE size;           // the window's size for this paint
    RECT update;         // the part invalidated (empty: all of it)
    COLORREF left, right;
    POINT inside;        // a pixel inside the update, in the left or right half
    COLORREF expected;   // its colour
    POINT outside;       // a pixel outside the update (x -1: none)
    COLORREF kept;       // its colour from an earlier paint
  } steps[] = {
      {"the whole window", {120, 60}, {}, RGB(200, 0, 0), RGB(0, 0, 200), {110, 50}, RGB(0, 0, 200), {-1, 0}, 0},
      {"a part on the left", {120, 60}, {10, 10, 20, 20}, RGB(0, 150, 0), RGB(0, 0, 200), {15, 15}, RGB(0, 150, 0),
       {30, 40}, RGB(200, 0, 0)},
      {"a part at the bottom right", {120, 60}, {100, 40, 120, 60}, RGB(0, 150, 0), RGB(90, 90, 0), {110, 50},
       RGB(90, 90, 0), {70, 10}, RGB(0, 0, 200)},
      {"grown: a larger buffer", {200, 100}, {}, RGB(10, 20, 30), RGB(40, 50, 60), {195, 95}, RGB(40, 50, 60), {-1, 0}, 0},
      {"shrunk: the larger buffer serves", {80, 40}, {}, RGB(70, 80, 90), RGB(1, 2, 3), {75, 35}, RGB(1, 2, 3), {-1, 0}, 0},
      {"a part of the shrunk window", {80, 40}, {0, 0, 10, 10}, RGB(9, 9, 9), RGB(1, 2, 3), {5, 5}, RGB(9, 9, 9),
       {30, 30}, RGB(70, 80, 90)},
  };
  std::vector<HDC> step_dcs;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    RECT now = {};
    w.GetClientRect(&now);
    if (now.right != s.size.cx || now.bottom != s.size.cy) {
      w.SetWindowPos(nullptr, 0, 0, s.size.cx, s.size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      ::UpdateWindow(w);
    }
    w.leftColour = s.left;
    w.rightColour = s.right;
    const bool whole = ::IsRectEmpty(&s.update) != FALSE;
    w.InvalidateRect(whole ? nullptr : &s.update, FALSE);
    const int before = w.paints;
    ::UpdateWindow(w);
    ASSERT_EQ(before + 1, w.paints);
    step_dcs.push_back(w.dcs.back());
    // What a bitmap of the update's size would give: a clip of the update
    // in client coordinates, and a DC with its defaults whatever the last paint left.
    const RECT expected_clip = whole ? RECT{0, 0, s.size.cx, s.size.cy} : s.update;
    EXPECT_TRUE(::EqualRect(&expected_clip, &w.clip) != FALSE)
        << w.clip.left << "," << w.clip.top << "," << w.clip.right << "," << w.clip.bottom;
    EXPECT_EQ(RGB(0, 0, 0), w.textColour);
    EXPECT_EQ(::GetStockObject(WHITE_BRUSH), w.brush);
    EXPECT_EQ(-expected_clip.left, w.origin.x);
    EXPECT_EQ(-expected_clip.top, w.origin.y);
    HDC wdc = ::GetDC(w);
    EXPECT_EQ(s.expected, PixelOf(wdc, s.inside.x, s.inside.y)) << "inside the update";
    if (s.outside.x >= 0) EXPECT_EQ(s.kept, PixelOf(wdc, s.outside.x, s.outside.y)) << "outside it";
    ::ReleaseDC(w, wdc);
  }
  // One buffer until the window grew, one since (the shrunk window's paints included).
  EXPECT_EQ(step_dcs[0], step_dcs[1]);
  EXPECT_EQ(step_dcs[0], step_dcs[2]);
  EXPECT_EQ(step_dcs[3], step_dcs[4]);
  EXPECT_EQ(step_dcs[3], step_dcs[5]);

  // Off again: every paint has a DC of its own, and the picture is the same.
  w.KeepPaintBuffer(false);
  w.leftColour = RGB(5, 6, 7);
  w.InvalidateRect(nullptr, FALSE);
  ::UpdateWindow(w);
  EXPECT_EQ(RGB(0, 0, 0), w.textColour);
  HDC wdc = ::GetDC(w);
  EXPECT_EQ(RGB(5, 6, 7), PixelOf(wdc, 5, 5));
  ::ReleaseDC(w, wdc);
  w.DestroyWindow();
}

// ---- Theme support ------------------------------------------------------------

class CThemedWindow : public ATL::CWindowImpl<CThemedWindow, ATL::CWindow, PopupTraits>,
                      public WTL::CThemeImpl<CThemedWindow> {
public:
  explicit CThemedWindow(LPCWSTR classList) { SetThemeClassList(classList); }

  BEGIN_MSG_MAP(CThemedWindow)
    CHAIN_MSG_MAP(WTL::CThemeImpl<CThemedWindow>)
    MESSAGE_HANDLER(WM_CREATE, OnLater)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnLater)
    MESSAGE_HANDLER(WM_DESTROY, OnLater)
    MESSAGE_HANDLER(WM_NCPAINT, OnLaterNcPaint)
  END_MSG_MAP()

  HTHEME OpenThemeData() {
    ++opens;
    return WTL::CThemeImpl<CThemedWindow>::OpenThemeData();
  }
  HRESULT CloseThemeData() {
    ++closes;
    return WTL::CThemeImpl<CThemedWindow>::CloseThemeData();
  }
  // The edit's border part, as an edit control draws it.
  bool DrawThemeClientEdge(HRGN hRgnUpdate) {
    return WTL::CThemeImpl<CThemedWindow>::DrawThemeClientEdge(hRgnUpdate, nullptr, EP_EDITBORDER_NOSCROLL,
                                                               EPSN_NORMAL);
  }

  LRESULT OnLater(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
    later.push_back(uMsg);
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnLaterNcPaint(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ++laterNcPaints;
    bHandled = FALSE;
    return 0;
  }

  int opens = 0;
  int closes = 0;
  int laterNcPaints = 0;
  std::vector<UINT> later;
};

TEST(Drawing, ThemeOpensWithTheWindowReopensOnChangeAndClosesWithIt) {
  CThemedWindow w(L"BUTTON");
  EXPECT_EQ(w.opens, 0) << "nothing is opened before the window exists";
  RECT place1 = At(40, 120, 80, 40);
  ASSERT_NE(w.Create(nullptr, place1, L"themed"), nullptr);
  EXPECT_EQ(w.opens, 1);
  EXPECT_NE(w.m_hTheme, nullptr) << "the prefix has a theme with BUTTON";

  w.SendMessage(WM_THEMECHANGED);
  EXPECT_EQ(w.closes, 1);
  EXPECT_EQ(w.opens, 2);
  EXPECT_NE(w.m_hTheme, nullptr);

  HWND h = w;
  ::DestroyWindow(h);
  EXPECT_EQ(w.closes, 2);
  EXPECT_EQ(w.m_hTheme, nullptr);
  // None of the three ended the message: the later entries saw each.
  EXPECT_EQ(w.later, (std::vector<UINT>{WM_CREATE, WM_THEMECHANGED, WM_DESTROY}));
  EXPECT_STREQ(w.GetThemeClassList(), L"BUTTON");

  // Without a list nothing is opened, and a change opens nothing either.
  CThemedWindow none(nullptr);
  RECT place2 = At(40, 120, 80, 40);
  ASSERT_NE(none.Create(nullptr, place2, L"plain"), nullptr);
  none.SendMessage(WM_THEMECHANGED);
  EXPECT_EQ(none.opens, 0);
  EXPECT_EQ(none.m_hTheme, nullptr);
  none.DestroyWindow();
}

TEST(Drawing, ThemeClassesThatWineHas) {
  // Wine's built-in theme knows the common control classes but not the
  // shell's sub-application lists nor the task dialog's text styles.
  struct Case {
    const wchar_t* list;
    bool opensOnWine;
  } cases[] = {
      {L"BUTTON", true}, {L"EDIT", true}, {L"PROGRESS", true}, {L"Explorer::Listview", false}, {L"TEXTSTYLE", false},
  };
  CThemedWindow w(nullptr);
  RECT place3 = At(40, 120, 80, 40);
  ASSERT_NE(w.Create(nullptr, place3, L"lists"), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.list);
    HTHEME h = w.WTL::CThemeImpl<CThemedWindow>::OpenThemeData(c.list);
    if (sarvel::test::running_under_wine()) {
      EXPECT_EQ(h != nullptr, c.opensOnWine);
    }
    w.WTL::CTheme::CloseThemeData();
  }
  w.DestroyWindow();
}

TEST(Drawing, ThemedClientEdgeIsPaintedForClientEdgeWindowsOnly) {
  struct Case {
    const char* name;
    DWORD exStyle;
    DWORD themeStyle;
    bool themedEdge;
  } cases[] = {
      {"client edge, themed style", WS_EX_CLIENTEDGE, THEME_EX_THEMECLIENTEDGE, true},
      {"client edge, style 0", WS_EX_CLIENTEDGE, 0, false},
      {"no client edge", 0, THEME_EX_THEMECLIENTEDGE, false},
  };
  CHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CThemedWindow w(L"EDIT");
    w.SetThemeExtendedStyle(c.themeStyle);
    RECT place4 = At(200, 120, 80, 40);
    ASSERT_NE(w.Create(host, place4, L"edge", WS_CHILD | WS_VISIBLE, c.exStyle), nullptr);
    ASSERT_NE(w.m_hTheme, nullptr);
    const int before = w.laterNcPaints;
    w.RedrawWindow(nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    // A painted edge ends the message (the default painting already ran inside it).
    if (c.themedEdge) {
      EXPECT_EQ(w.laterNcPaints, before);
    } else {
      EXPECT_GT(w.laterNcPaints, before);
    }

    if (c.themedEdge) {
      // The border shows the theme's part as drawn straight into a bitmap.
      RECT rcWindow = {};
      w.GetWindowRect(&rcWindow);
      const int ww = rcWindow.right - rcWindow.left, wh = rcWindow.bottom - rcWindow.top;
      HDC screen = ::GetDC(nullptr);
      HDC ref = ::CreateCompatibleDC(screen);
      HBITMAP bmp = ::CreateCompatibleBitmap(screen, ww, wh);
      ::ReleaseDC(nullptr, screen);
      HGDIOBJ old = ::SelectObject(ref, bmp);
      RECT all = At(0, 0, ww, wh);
      ::DrawThemeBackground(w.m_hTheme, ref, EP_EDITBORDER_NOSCROLL, EPSN_NORMAL, &all, nullptr);
      HDC wdc = ::GetWindowDC(w);
      EXPECT_EQ(PixelOf(wdc, 0, wh / 2), PixelOf(ref, 0, wh / 2));
      EXPECT_EQ(PixelOf(wdc, ww / 2, 0), PixelOf(ref, ww / 2, 0));
      ::ReleaseDC(w, wdc);
      ::SelectObject(ref, old);
      ::DeleteObject(bmp);
      ::DeleteDC(ref);
    }
    w.DestroyWindow();
  }
}

// ---- Owner draw ---------------------------------------------------------------

struct OwnerLog {
  int draws = 0;
  int measures = 0;
  int compares = 0;
  int deletes = 0;
};

// A control that draws itself from the messages its parent reflects.
template <DWORD t_dwStyle>
class COwnerDrawnControl : public ATL::CWindowImpl<COwnerDrawnControl<t_dwStyle>>,
                           public WTL::COwnerDraw<COwnerDrawnControl<t_dwStyle>> {
public:
  BEGIN_MSG_MAP(COwnerDrawnControl)
    CHAIN_MSG_MAP_ALT(WTL::COwnerDraw<COwnerDrawnControl>, 1)
  END_MSG_MAP()

  void DrawItem(LPDRAWITEMSTRUCT dis) {
    ++log.draws;
    ::FillRect(dis->hDC, &dis->rcItem, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
  }
  // Items a line taller the larger their value.
  void MeasureItem(LPMEASUREITEMSTRUCT mis) {
    ++log.measures;
    mis->itemHeight = static_cast<UINT>(10 + mis->itemData);
  }
  // Larger values first.
  int CompareItem(LPCOMPAREITEMSTRUCT cis) {
    ++log.compares;
    return cis->itemData1 > cis->itemData2 ? -1 : cis->itemData1 < cis->itemData2 ? 1 : 0;
  }
  void DeleteItem(LPDELETEITEMSTRUCT) { ++log.deletes; }

  OwnerLog log;
};

class CReflectingParent : public ATL::CWindowImpl<CReflectingParent, ATL::CWindow, ChildTraits> {
public:
  BEGIN_MSG_MAP(CReflectingParent)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
};

// A parent that draws its child button itself.
class COwningParent : public ATL::CWindowImpl<COwningParent, ATL::CWindow, ChildTraits>,
                      public WTL::COwnerDraw<COwningParent> {
public:
  BEGIN_MSG_MAP(COwningParent)
    CHAIN_MSG_MAP(WTL::COwnerDraw<COwningParent>)
  END_MSG_MAP()
  void DrawItem(LPDRAWITEMSTRUCT dis) {
    ++log.draws;
    drawnFor = dis->hwndItem;
  }
  OwnerLog log;
  HWND drawnFor = nullptr;
};

TEST(Drawing, OwnerDrawMessagesReachTheOwnerAndAreReflectedToTheControl) {
  CHost host;
  CReflectingParent parent;
  RECT place5 = At(10, 10, 200, 160);
  ASSERT_NE(parent.Create(host, place5, L"owner"), nullptr);

  // A button drawn by itself from the reflected WM_DRAWITEM.
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"drawn", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 5, 5, 80, 24, parent,
                                  reinterpret_cast<HMENU>(101), nullptr, nullptr);
  COwnerDrawnControl<0> ownButton;
  ASSERT_TRUE(ownButton.SubclassWindow(button));
  ::InvalidateRect(button, nullptr, TRUE);
  ::UpdateWindow(button);
  EXPECT_GE(ownButton.log.draws, 1);

  // A sorted owner-drawn list box without strings: measuring, comparing and
  // deleting all come back through the parent, and the answers count.
  HWND list = ::CreateWindowExW(0, L"LISTBOX", nullptr,
                                WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_SORT | LBS_NOINTEGRALHEIGHT, 5, 40,
                                120, 100, parent, reinterpret_cast<HMENU>(102), nullptr, nullptr);
  COwnerDrawnControl<1> ownList;
  ASSERT_TRUE(ownList.SubclassWindow(list));
  for (LPARAM v : {1, 3, 2}) ::SendMessageW(list, LB_ADDSTRING, 0, v);
  EXPECT_EQ(ownList.log.measures, 3);
  EXPECT_GE(ownList.log.compares, 2);
  const LRESULT order[] = {::SendMessageW(list, LB_GETITEMDATA, 0, 0), ::SendMessageW(list, LB_GETITEMDATA, 1, 0),
                           ::SendMessageW(list, LB_GETITEMDATA, 2, 0)};
  EXPECT_EQ(order[0], 3);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 1);
  EXPECT_EQ(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 13) << "the measured height of the item with 3";
  ::UpdateWindow(list);
  EXPECT_GE(ownList.log.draws, 1);
  ::SendMessageW(list, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(ownList.log.deletes, 1);
  parent.DestroyWindow();

  // Without reflection the owner's own map answers for its child.
  COwningParent owner;
  RECT place6 = At(220, 10, 120, 60);
  ASSERT_NE(owner.Create(host, place6, L"owning"), nullptr);
  HWND child = ::CreateWindowExW(0, L"BUTTON", L"drawn", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 5, 5, 80, 24, owner,
                                 reinterpret_cast<HMENU>(103), nullptr, nullptr);
  ::UpdateWindow(child);
  EXPECT_GE(owner.log.draws, 1);
  EXPECT_EQ(owner.drawnFor, child);
  owner.DestroyWindow();
}

// ---- Compositor ---------------------------------------------------------------

class CCompositedWindow : public ATL::CWindowImpl<CCompositedWindow, ATL::CWindow, PopupTraits>,
                          public WTL::CDwmImpl<CCompositedWindow> {
public:
  DECLARE_EMPTY_MSG_MAP()
};

TEST(Drawing, CompositorCallsAreLookedUpAtRunTime) {
  CCompositedWindow w;
  RECT place7 = At(40, 300, 80, 40);
  ASSERT_NE(w.Create(nullptr, place7, L"dwm"), nullptr);
  EXPECT_TRUE(CCompositedWindow::IsDwmSupported()) << "dwmapi.dll is there since Vista, and in Wine";
  MARGINS margins = {0, 0, 1, 0};
  const HRESULT extend = w.DwmExtendFrameIntoClientArea(&margins);
  LRESULT result = 0;
  const BOOL defHandled = w.DwmDefWindowProc(WM_NCHITTEST, 0, 0, &result);
  if (sarvel::test::running_under_wine()) {
    // Wine has no compositor: composition is off and the frame cannot grow.
    EXPECT_FALSE(CCompositedWindow::IsCompositionEnabled());
    // Its stub answers S_OK even so (Windows answers DWM_E_COMPOSITIONDISABLED).
    EXPECT_EQ(extend, S_OK);
    EXPECT_FALSE(defHandled);
  }
  w.DestroyWindow();
}

}  // namespace drawing_test
