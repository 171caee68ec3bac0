// The hyperlink control on real statics: hover, click and keys open the link
// (through a Navigate that opens nothing here), the visited colour after it,
// labels with tags, the ideal size and the tool tip.
#include <gtest/gtest.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/wtl_hyperlink.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace hyperlink_test {

namespace ui = sarvel::test::ui;

// Counts what the control would open; the command and notify styles keep
// the control's own behaviour.
class CTestLink : public WTL::CHyperLinkImpl<CTestLink> {
public:
  explicit CTestLink(DWORD style = HLINK_UNDERLINED) : WTL::CHyperLinkImpl<CTestLink>(style) {}
  bool Navigate() {
    ++navigations;
    if (IsCommandButton() || IsNotifyButton()) return WTL::CHyperLinkImpl<CTestLink>::Navigate();
    return true;
  }
  int navigations = 0;
};

// The links' parent: a white background, and a record of what links tell it.
class CLinkHost : public ATL::CWindowImpl<CLinkHost, ATL::CWindow, ATL::CWinTraits<WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW>> {
public:
  BEGIN_MSG_MAP(CLinkHost)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
    ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
    return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
  }
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    return 0;
  }
  LRESULT OnNotify(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    const NMHDR* nm = reinterpret_cast<const NMHDR*>(lParam);
    notifies.push_back({static_cast<UINT>(wParam), nm->code, nm->hwndFrom});
    return 0;
  }

  struct Told {
    UINT id;
    UINT code;
    HWND from;
  };
  std::vector<Told> commands;
  std::vector<Told> notifies;
};

// One shown host for the whole suite: without a window manager Wine waits
// seconds for each top-level window that goes away.
class HyperLink : public testing::Test {
protected:
  static void SetUpTestSuite() {
    g_linkHost = new CLinkHost;
    RECT rc = {30, 30, 430, 230};
    g_linkHost->Create(nullptr, rc, L"links");
  }
  static void TearDownTestSuite() {
    g_linkHost->DestroyWindow();
    delete g_linkHost;
    g_linkHost = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(g_linkHost->IsWindow());
    g_linkHost->commands.clear();
    g_linkHost->notifies.clear();
  }

  // A STATIC with the default GUI font, as a dialog would have it.
  static HWND MakeStatic(const wchar_t* text, DWORD style = SS_LEFT, int id = 501, int width = 300) {
    HWND h = ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, 40, *g_linkHost,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return h;
  }
  static SIZE TextSize(const wchar_t* text) {
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {};
    ::GetTextExtentPoint32W(dc, text, ::lstrlenW(text), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return size;
  }
  static POINT Centre(const RECT& rc) { return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }
  // Pixels of exactly this colour in the control's picture.
  static int CountColour(HWND h, COLORREF colour) {
    RECT rc = {};
    ::GetClientRect(h, &rc);
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP bmp = ::CreateCompatibleBitmap(screen, rc.right, rc.bottom);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
    int n = 0;
    for (int y = 0; y < rc.bottom; ++y)
      for (int x = 0; x < rc.right; ++x)
        if ((::GetPixel(mem, x, y) & 0xFFFFFF) == colour) ++n;
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    return n;
  }

  static CLinkHost* g_linkHost;
};

CLinkHost* HyperLink::g_linkHost = nullptr;

TEST_F(HyperLink, HoverClickAndKeysOpenTheLink) {
  CTestLink link(HLINK_UNDERLINEHOVER);
  link.m_clrLink = RGB(200, 0, 0);
  link.SetHyperLink(L"https://example.invalid/help");
  ASSERT_TRUE(link.SubclassWindow(MakeStatic(L"Справка по облаку")));
  const RECT rcLink = link.m_rcLink;
  ASSERT_GT(rcLink.right, rcLink.left);
  ASSERT_LT(rcLink.right, 300) << "the link is the text, not the whole static";
  ASSERT_TRUE(ui::make_foreground(*g_linkHost));

  // Hover: the hand over the link, the underline only while hovered.
  const int plain = CountColour(link, RGB(200, 0, 0));
  ui::move_mouse(link, Centre(rcLink));
  ASSERT_TRUE(ui::pump_until([&] { return link.m_bHover; }));
  EXPECT_TRUE(link.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(link.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND));
  EXPECT_GE(CountColour(link, RGB(200, 0, 0)), plain + (rcLink.right - rcLink.left) / 2) << "the underline is drawn";
  ui::move_mouse(*g_linkHost, POINT{380, 180});
  EXPECT_TRUE(ui::pump_until([&] { return !link.m_bHover; })) << "leaving ends the hover";
  EXPECT_FALSE(link.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(link.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));

  struct Case {
    const char* name;
    void (*act)(CTestLink&, const RECT&);
    int opened;
  } cases[] = {
      {"click on the link", [](CTestLink& l, const RECT& r) { ui::click_at(l, Centre(r)); }, 1},
      {"click beside the text", [](CTestLink& l, const RECT& r) { ui::click_at(l, POINT{r.right + 20, Centre(r).y}); }, 0},
      {"Enter while focused", [](CTestLink& l, const RECT&) { l.SetFocus(); ui::key_chord({VK_RETURN}); }, 1},
      {"space while focused", [](CTestLink& l, const RECT&) { l.SetFocus(); ui::key_chord({VK_SPACE}); }, 1},
      {"another key", [](CTestLink& l, const RECT&) { l.SetFocus(); ui::key_chord({'A'}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = link.navigations;
    c.act(link, rcLink);
    ui::pump_until([&] { return link.navigations > before; }, std::chrono::milliseconds(c.opened ? 3000 : 300));
    EXPECT_EQ(link.navigations - before, c.opened);
  }
  EXPECT_TRUE(link.m_bVisited);
  EXPECT_FALSE(ui::save_screenshot(*g_linkHost, "HyperLink", "focused_visited").empty());
  link.DestroyWindow();
}

TEST_F(HyperLink, VisitedColourAfterOpening) {
  CTestLink link;
  link.m_clrLink = RGB(200, 0, 0);
  link.m_clrVisited = RGB(0, 140, 0);
  ASSERT_TRUE(link.SubclassWindow(MakeStatic(L"Получить больше места")));
  EXPECT_GT(CountColour(link, RGB(200, 0, 0)), 0);
  EXPECT_EQ(CountColour(link, RGB(0, 140, 0)), 0);
  link.SendMessage(WM_CHAR, VK_RETURN);
  EXPECT_EQ(link.navigations, 1);
  EXPECT_TRUE(link.m_bVisited);
  EXPECT_EQ(CountColour(link, RGB(200, 0, 0)), 0);
  EXPECT_GT(CountColour(link, RGB(0, 140, 0)), 0);
  link.DestroyWindow();
}

TEST_F(HyperLink, CommandAndNotifyStylesTellTheParentInstead) {
  struct Case {
    const char* name;
    DWORD style;
    size_t commands;
    size_t notifies;
  } cases[] = {
      {"command button", HLINK_COMMANDBUTTON, 1, 0},
      {"notify button", HLINK_NOTIFYBUTTON, 0, 1},
      {"both", HLINK_COMMANDBUTTON | HLINK_NOTIFYBUTTON, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_linkHost->commands.clear();
    g_linkHost->notifies.clear();
    CTestLink link(c.style | HLINK_UNDERLINEHOVER);
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(L"Забыли пароль?", SS_LEFT, 1005)));
    ui::click_at(link, Centre(link.m_rcLink));
    ui::pump_until([&] { return link.navigations > 0; });
    EXPECT_EQ(link.navigations, 1);
    ASSERT_EQ(g_linkHost->commands.size(), c.commands);
    ASSERT_EQ(g_linkHost->notifies.size(), c.notifies);
    if (c.commands) {
      EXPECT_EQ(g_linkHost->commands[0].id, 1005u);
      EXPECT_EQ(g_linkHost->commands[0].code, 0u);
      EXPECT_EQ(g_linkHost->commands[0].from, link.m_hWnd);
    }
    if (c.notifies) {
      EXPECT_EQ(g_linkHost->notifies[0].id, 1005u);
      EXPECT_EQ(g_linkHost->notifies[0].code, static_cast<UINT>(NM_CLICK));
      EXPECT_EQ(g_linkHost->notifies[0].from, link.m_hWnd);
    }
    link.DestroyWindow();
  }
}

TEST_F(HyperLink, TagsMarkThePartOfTheLabelThatIsTheLink) {
  struct Case {
    const wchar_t* label;
    bool useTags;
    const wchar_t* before;
    const wchar_t* link;
    const wchar_t* after;
  } cases[] = {
      {L"plain text", true, L"", L"plain text", L""},
      {L"(<a>open folder</a>)", true, L"(", L"open folder", L")"},
      {L"Нет? <A>Войти</A> сейчас", true, L"Нет? ", L"Войти", L" сейчас"},
      {L"go <a>to the end", true, L"go ", L"to the end", L""},
      {L"</a>only a close", true, L"", L"</a>only a close", L""},
      {L"(<a>open folder</a>)", false, L"", L"(<a>open folder</a>)", L""},
      {L"", true, L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const void*>(c.label) << " tags " << c.useTags);
    WTL::HyperLinkLayout parts;
    WTL::SplitHyperLinkLabel(c.label, c.useTags, parts);
    EXPECT_EQ(std::wstring(parts.before, parts.beforeLen), c.before);
    EXPECT_EQ(std::wstring(parts.link, parts.linkLen), c.link);
    EXPECT_EQ(std::wstring(parts.after, parts.afterLen), c.after);
  }

  // On a real static: the window shows the text without tags, and only the
  // tagged part answers the mouse.
  CTestLink link(HLINK_USETAGS | HLINK_UNDERLINEHOVER | HLINK_SINGLELINE);
  ASSERT_TRUE(link.SubclassWindow(MakeStatic(L"(<a>open folder</a>)")));
  EXPECT_EQ(ui::window_text(link), L"(open folder)");
  wchar_t label[32];
  ASSERT_TRUE(link.GetLabel(label, 32));
  EXPECT_STREQ(label, L"(<a>open folder</a>)");
  EXPECT_EQ(link.m_rcLink.left, TextSize(L"(").cx);
  EXPECT_EQ(link.m_rcLink.right - link.m_rcLink.left, TextSize(L"open folder").cx);
  ui::click_at(link, POINT{1, Centre(link.m_rcLink).y});
  ui::pump_until([&] { return link.navigations > 0; }, std::chrono::milliseconds(300));
  EXPECT_EQ(link.navigations, 0) << "the bracket is not the link";
  ui::click_at(link, Centre(link.m_rcLink));
  EXPECT_TRUE(ui::pump_until([&] { return link.navigations == 1; }));
  link.DestroyWindow();
}

TEST_F(HyperLink, IdealSizeOfTheLabel) {
  const SIZE space = TextSize(L"Получить больше места");
  const SIZE target = TextSize(L"https://example.invalid/space");
  const SIZE b = TextSize(L"("), l = TextSize(L"open folder"), a = TextSize(L")");
  struct Case {
    const char* name;
    const wchar_t* text;  // the static's own text
    const wchar_t* hyperlink;
    DWORD style;
    DWORD staticType;
    SIZE expected;
  } cases[] = {
      {"no label, no link", L"", nullptr, HLINK_UNDERLINED, SS_LEFT, {0, 0}},
      {"label", L"Получить больше места", nullptr, HLINK_UNDERLINED, SS_LEFT, space},
      {"link text only", L"", L"https://example.invalid/space", HLINK_UNDERLINED, SS_LEFT, target},
      {"tags, one line", L"(<a>open folder</a>)", nullptr, HLINK_USETAGS, SS_LEFT, {b.cx + l.cx + a.cx, l.cy}},
      {"a picture static paints no label", L"Картинка", nullptr, HLINK_UNDERLINED, SS_BITMAP, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestLink link(c.style);
    if (c.hyperlink) link.SetHyperLink(c.hyperlink);
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(c.text, c.staticType)));
    SIZE ideal = {-1, -1};
    const bool ok = link.GetIdealSize(ideal);
    EXPECT_EQ(ok, c.expected.cx != 0);
    EXPECT_EQ(ideal.cx, c.expected.cx);
    EXPECT_EQ(ideal.cy, c.expected.cy);
    EXPECT_EQ(link.m_bPaintLabel, c.staticType != SS_BITMAP);
    link.DestroyWindow();
  }

  // In a static narrower than the label the link wraps, unless single-line;
  // the ideal size stays the label's own.
  struct Wrap {
    const char* name;
    DWORD style;
    int lines;
  } wraps[] = {{"wrapped", HLINK_UNDERLINED, 2}, {"single line", HLINK_UNDERLINED | HLINK_SINGLELINE, 1}};
  for (const Wrap& w : wraps) {
    SCOPED_TRACE(w.name);
    CTestLink link(w.style);
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(L"Получить больше места", SS_LEFT, 501, space.cx * 2 / 3)));
    EXPECT_EQ(link.m_rcLink.bottom - link.m_rcLink.top, w.lines * space.cy);
    SIZE ideal = {};
    EXPECT_TRUE(link.GetIdealSize(ideal));
    EXPECT_EQ(ideal.cx, space.cx);
    link.DestroyWindow();
  }

  // A link window of its own class takes its label from the window text.
  WTL::CHyperLink own;
  RECT rc = {10, 60, 310, 90};
  ASSERT_NE(own.Create(*g_linkHost, rc, L"Получить больше места"), nullptr);
  own.SetFont(static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)));
  int cx = 0, cy = 0, baseline = 0;
  EXPECT_TRUE(own.GetIdealSize(cx, cy, baseline));
  EXPECT_EQ(cx, space.cx);
  EXPECT_EQ(cy, space.cy);
  EXPECT_GT(baseline, 0);
  EXPECT_LT(baseline, cy);
  own.DestroyWindow();
}

TEST_F(HyperLink, ToolTipShowsTheTargetUnlessTurnedOff) {
  CTestLink link;
  link.SetHyperLink(L"https://example.invalid/tip");
  ASSERT_TRUE(link.SubclassWindow(MakeStatic(L"Подсказка")));
  ASSERT_NE(link.m_hWndToolTip, nullptr);
  EXPECT_EQ(::SendMessageW(link.m_hWndToolTip, TTM_GETTOOLCOUNT, 0, 0), 1);
  wchar_t text[64] = {};
  TOOLINFOW ti = {};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  ti.hwnd = link;
  ti.uId = 1;
  ti.lpszText = text;
  ::SendMessageW(link.m_hWndToolTip, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&ti));
  EXPECT_STREQ(text, L"https://example.invalid/tip");
  ASSERT_TRUE(::SendMessageW(link.m_hWndToolTip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti)));
  EXPECT_TRUE(::EqualRect(&ti.rect, &link.m_rcLink)) << "the tip covers the link only";

  HWND tip = link.m_hWndToolTip;
  link.SetHyperLinkExtendedStyle(HLINK_NOTOOLTIP, HLINK_NOTOOLTIP);
  EXPECT_EQ(link.m_hWndToolTip, nullptr);
  EXPECT_FALSE(::IsWindow(tip));
  link.DestroyWindow();

  CTestLink quiet(HLINK_NOTOOLTIP);
  ASSERT_TRUE(quiet.SubclassWindow(MakeStatic(L"Без подсказки")));
  EXPECT_EQ(quiet.m_hWndToolTip, nullptr);
  quiet.DestroyWindow();
}

}  // namespace hyperlink_test
