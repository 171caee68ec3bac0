// Frame windows on real windows: the end of the thread's main window, the
// layout of bars and client, the accelerators in the loop's filter, the menu
// prompt, the command bar and the chevron menu, the status bar's panes; and
// the sample window a user sees.
#include <gtest/gtest.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/wtl_app.hpp"
#include "platform/wtl_frame.hpp"
#include "platform/wtl_splitter.hpp"
#include "platform/wtl_statusbar.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace frame_test {

namespace ui = sarvel::test::ui;

// One id serves as the accelerator's command in the loop test, as the entry expected in the loaded
// resources, and as the text id behind the prompt and tip tests. The expected texts are written
// beside the literal 4242 there, so a new value here means changing those rows too.
constexpr int kCommand = 4242;

// The frame under test records what reaches it, in commands and popups, so that the tests can
// check the counts after a loop or a menu has ended. It is also a message filter, which lets a
// test choose whether a loop asks it about each message.
class CTestFrame : public WTL::CFrameWindowImpl<CTestFrame>, public WTL::CMessageFilter {
public:
  // The frame's own handlers stand before the chain, so they see a message first. What they leave
  // unhandled goes on to the base's map, which is how WM_DESTROY still gets its default treatment
  // there.
  BEGIN_MSG_MAP(CTestFrame)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    COMMAND_ID_HANDLER(kCommand, OnCommand)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CTestFrame>)
  END_MSG_MAP()

  BOOL PreTranslateMessage(MSG* pMsg) override {
    // Accelerators are translated in the base's version, so this override has to forward to it. A
    // plain FALSE here would let every key pass and the Ctrl+K case would get no command.
    return WTL::CFrameWindowImpl<CTestFrame>::PreTranslateMessage(pMsg);
  }

  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // With consumeDestroy set the message stops here and the base never sees it, so no WM_QUIT is
    // posted. With it clear the base decides.
    bHandled = consumeDestroy;
    return 0;
  }
  // A popup that opens is read and closed again at once.
  LRESULT OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    auto menu = reinterpret_cast<HMENU>(wParam);
    // The list is filled by position, and an item that has a submenu gets a leading ">". A submenu
    // named "File" is thus recorded as ">File", a plain item as "File", the same form that
    // CutOffButtons builds.
    std::vector<std::wstring> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = L"";
      ::GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
      items.push_back(::GetSubMenu(menu, i) ? std::wstring(L">") + text : std::wstring(text));
    }
    // The items are stored before EndMenu. Closing the menu at once is what makes the modal menu
    // loop return, so a test that opens a popup goes on without a user's choice.
    popups.push_back(items);
    ::EndMenu();
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnCommand(WORD, WORD, HWND, BOOL&) {
    ++commands;
    ::PostQuitMessage(7);
    return 0;
  }

  // Set before the window is destroyed; it decides what OnDestroy reports as handled.
  bool consumeDestroy = false;
  int commands = 0;
  // One entry for each popup opened, in order of opening, so the size of the outer list is also
  // the number of popups.
  std::vector<std::vector<std::wstring>> popups;
};

// Takes a WM_QUIT the window's end left in the thread's queue.
bool TakeQuit(WPARAM* code) {
  MSG msg;
  // The filter takes WM_QUIT alone and leaves other messages queued. When there is none, code
  // keeps its old value, so a caller that checks it has to set it first.
  if (!::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  *code = msg.wParam;
  return true;
}

// Makes a tool bar of text buttons without images and returns it for a rebar band. It is created
// with no size and told not to align or resize itself, since the rebar places it.
HWND AddTextToolBar(HWND parent, const std::vector<std::wstring>& texts, int firstId) {
  HWND tb = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_LIST | TBSTYLE_FLAT |
                                  TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE,
                              0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(WTL::ATL_IDW_TOOLBAR)),
                              nullptr, nullptr);
  ::SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  ::SendMessageW(tb, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
  std::vector<TBBUTTON> buttons;
  for (size_t i = 0; i < texts.size(); ++i) {
    TBBUTTON b = {};
    b.iBitmap = I_IMAGENONE;
    // Ids run on from firstId in the order of the texts: with 100 and five texts the buttons are
    // 100 to 104. Bars in the same frame need ranges that do not meet.
    b.idCommand = firstId + static_cast<int>(i);
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
    // The button holds only a pointer into texts, so the strings must live until TB_ADDBUTTONSW
    // below has been sent; the caller's vector does.
    b.iString = reinterpret_cast<INT_PTR>(texts[i].c_str());
    buttons.push_back(b);
  }
  ::SendMessageW(tb, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  ::SendMessageW(tb, TB_AUTOSIZE, 0, 0);
  return tb;
}

TEST(Frame, DestroyOfTheMainWindowEndsTheLoopWithOne) {
  struct Case {
    const char* name;
    DWORD style;
    bool child;
    bool consumed;
    bool quits;
  };
  // Of these four, only the overlapped frame whose WM_DESTROY reaches the base ends the loop. A
  // pop-up or child frame can go without taking the thread's loop with it.
  const Case cases[] = {
      {"overlapped frame", WS_OVERLAPPEDWINDOW, false, false, true},
      {"a handler consumed the message", WS_OVERLAPPEDWINDOW, false, true, false},
      {"pop-up frame", WS_POPUP, false, false, false},
      {"child frame", WS_CHILD | WS_VISIBLE, true, false, false},
  };
  HWND parent = ::CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WPARAM code = 0;
    // A WM_QUIT still queued from earlier would be taken for this frame's own, so the queue is
    // emptied of them first.
    while (TakeQuit(&code)) {
    }
    CTestFrame frame;
    frame.consumeDestroy = c.consumed;
    ASSERT_NE(frame.Create(c.child ? parent : nullptr, nullptr, L"frame", c.style), nullptr);
    EXPECT_EQ(static_cast<UINT>(::GetClassLongPtrW(frame, GCL_STYLE)), 0u) << "class style 0";
    // A class brush may be a system colour index plus one instead of a real brush handle, hence
    // the + 1.
    EXPECT_EQ(::GetClassLongPtrW(frame, GCLP_HBRBACKGROUND), COLOR_WINDOW + 1);
    frame.DestroyWindow();
    // Cleared again because TakeQuit does not touch it when it finds nothing.
    code = 0;
    EXPECT_EQ(TakeQuit(&code), c.quits);
    if (c.quits) {
      EXPECT_EQ(code, 1u);
    }
  }
  ::DestroyWindow(parent);
}

// A shown frame with a rebar, a status bar and an edit as its client, built anew for each test or
// case. The constructor ends with everything laid out and the pending messages handled; the
// destructor leaves no window and no WM_QUIT behind for the next one.
struct LaidOutFrame {
  explicit LaidOutFrame(DWORD style = 0) {
    // RECT takes edges, not sizes: 30 + 640 gives a right edge of 670 and so a window 640 wide.
    RECT rc = {30, 30, 30 + 640, 30 + 480};
    frame.Create(nullptr, rc, L"layout", style);
    frame.CreateSimpleReBar();
    toolbar = AddTextToolBar(frame, {L"Back", L"Forward", L"Upload", L"Copy link", L"Keep online only"}, 100);
    // This is band 0 of the rebar, on a row of its own, with 2 pixels added to the buttons' width.
    // The band and chevron tests count on both the index and the extra.
    frame.AddSimpleReBarBand(toolbar, nullptr, TRUE, 2);
    frame.CreateSimpleStatusBar(L"Ready");
    client = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"client", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, frame, nullptr, nullptr, nullptr);
    // The layout works on the handle in m_hWndClient, so it is set before UpdateLayout. The 10 by
    // 10 size given at creation is then replaced.
    frame.m_hWndClient = client;
    frame.ShowWindow(SW_SHOWNORMAL);
    ui::make_foreground(frame);
    frame.UpdateLayout();
    ui::pump_pending();
  }
  ~LaidOutFrame() {
    // A test may have destroyed the frame already. Destroying it can post WM_QUIT, which is taken
    // out before the last pump and before another loop could stop on it.
    if (frame.m_hWnd) frame.DestroyWindow();
    WPARAM code;
    while (TakeQuit(&code)) {
    }
    ui::pump_pending();
  }
  // Rebar at the top over the whole width, status bar at the bottom, the client between.
  void ExpectLayout() const {
    // All the rectangles are in the frame's client coordinates. Bottom and right edges are
    // exclusive, so two windows that touch share one number: a bar ending at 28 has the client
    // starting at 28.
    RECT rcClient;
    ::GetClientRect(frame, &rcClient);
    const RECT bar = ui::rect_in_parent(frame.m_hWndToolBar);
    const RECT status = ui::rect_in_parent(frame.m_hWndStatusBar);
    const RECT inner = ui::rect_in_parent(client);
    EXPECT_EQ(bar.top, 0);
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.right, rcClient.right);
    EXPECT_GT(bar.bottom, 0);
    EXPECT_EQ(status.bottom, rcClient.bottom);
    EXPECT_EQ(status.right, rcClient.right);
    EXPECT_EQ(inner.top, bar.bottom);
    EXPECT_EQ(inner.bottom, status.top);
    EXPECT_EQ(inner.left, 0);
    EXPECT_EQ(inner.right, rcClient.right);
  }
  CTestFrame frame;
  HWND toolbar = nullptr;
  HWND client = nullptr;
};

TEST(Frame, LayoutPutsTheRebarOnTopTheStatusBarBelowAndTheClientBetween) {
  LaidOutFrame f;
  {
    SCOPED_TRACE("first layout");
    f.ExpectLayout();
  }
  EXPECT_FALSE(ui::save_screenshot(f.frame, "Frame", "layout").empty());

  // No UpdateLayout call follows: the WM_SIZE sent by this resize has to bring about the new
  // layout by itself.
  f.frame.SetWindowPos(nullptr, 0, 0, 800, 560, SWP_NOMOVE | SWP_NOZORDER);
  {
    SCOPED_TRACE("after WM_SIZE");
    f.ExpectLayout();
  }

  // Minimized, nothing is laid out.
  ::MoveWindow(f.client, 5, 5, 50, 50, FALSE);
  // The client was just moved by hand to 5, 5 with a width of 50, so its right edge stays at 5 +
  // 50 = 55 if the message lays nothing out.
  f.frame.SendMessage(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
  EXPECT_EQ(ui::rect_in_parent(f.client).right, 55);
  // The size in lParam is 0, yet the full layout is expected: the frame has to measure its real
  // client area and not trust the message.
  f.frame.SendMessage(WM_SIZE, SIZE_RESTORED, 0);
  f.ExpectLayout();

  // A second row makes the rebar higher; its RBN_AUTOSIZE moves the client down.
  const LONG rowOne = ui::rect_in_parent(f.frame.m_hWndToolBar).bottom;
  // The ids start at 200 to stay clear of the first bar's 100 to 104.
  HWND second = AddTextToolBar(f.frame, {L"Second row"}, 200);
  f.frame.AddSimpleReBarBand(second, nullptr, TRUE);
  // The rebar's notification and the moves it causes are given time to arrive before the new
  // height is read.
  ui::pump_pending();
  const LONG rowTwo = ui::rect_in_parent(f.frame.m_hWndToolBar).bottom;
  EXPECT_GT(rowTwo, rowOne);
  {
    SCOPED_TRACE("after RBN_AUTOSIZE");
    f.ExpectLayout();
  }

  // The focus given to the frame goes on to its client; with a client there is no erasing.
  ::SetFocus(nullptr);
  // The focus was cleared just before, so the frame really receives WM_SETFOCUS and can pass it
  // on.
  f.frame.SetFocus();
  EXPECT_EQ(::GetFocus(), f.client);
  HDC dc = f.frame.GetDC();
  // A result of 1 tells the system that the background is dealt with. The client covers that area,
  // so erasing it first would only flicker.
  EXPECT_EQ(f.frame.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc)), 1);
  f.frame.ReleaseDC(dc);
}

TEST(Frame, AFrameIsLaidOutBeforeItIsShown) {
  // The frame is never shown in this test. IsWindowVisible also looks at the parents, so it is
  // false for every child here; a layout that relied on it would give the bars no room.
  CTestFrame frame;
  RECT rc = {30, 30, 30 + 500, 30 + 400};
  ASSERT_NE(frame.Create(nullptr, rc, L"hidden"), nullptr);
  frame.CreateSimpleReBar();
  frame.AddSimpleReBarBand(AddTextToolBar(frame, {L"Back", L"Forward"}, 100), nullptr, TRUE);
  frame.CreateSimpleStatusBar(L"Ready");
  frame.m_hWndClient = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, frame, nullptr, nullptr, nullptr);
  ASSERT_FALSE(frame.IsWindowVisible());
  frame.UpdateLayout();
  const RECT bar = ui::rect_in_parent(frame.m_hWndToolBar);
  const RECT inner = ui::rect_in_parent(frame.m_hWndClient);
  EXPECT_GT(bar.bottom, 0);
  EXPECT_EQ(inner.top, bar.bottom);
  EXPECT_EQ(inner.bottom, ui::rect_in_parent(frame.m_hWndStatusBar).top);
  frame.DestroyWindow();
  WPARAM code;
  while (TakeQuit(&code)) {
  }
}

TEST(Frame, BandsAreAsWideAsTheirButtonsPlusTheExtraWithoutGripper) {
  LaidOutFrame f;
  RECT last;
  // Buttons are counted from 0, so the last is count - 1. Its right edge is the width of the whole
  // row of buttons.
  const int count = static_cast<int>(::SendMessageW(f.toolbar, TB_BUTTONCOUNT, 0, 0));
  ::SendMessageW(f.toolbar, TB_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last));
  REBARBANDINFOW rbbi = {};
  // The control tells the version of the structure by cbSize and fills only the fields named in
  // fMask.
  rbbi.cbSize = REBARBANDINFOW_V6_SIZE;
  rbbi.fMask = RBBIM_IDEALSIZE | RBBIM_STYLE | RBBIM_CHILDSIZE | RBBIM_CHILD;
  ASSERT_TRUE(::SendMessageW(f.frame.m_hWndToolBar, RB_GETBANDINFOW, 0, reinterpret_cast<LPARAM>(&rbbi)));
  EXPECT_EQ(rbbi.hwndChild, f.toolbar);
  EXPECT_EQ(static_cast<int>(rbbi.cxIdeal), last.right + 2);
  // TB_GETBUTTONSIZE packs the width in the low word and the height in the high word; the band's
  // least height is one button's.
  EXPECT_EQ(static_cast<int>(rbbi.cyMinChild), HIWORD(::SendMessageW(f.toolbar, TB_GETBUTTONSIZE, 0, 0)));
  EXPECT_TRUE(rbbi.fStyle & RBBS_NOGRIPPER);
  EXPECT_TRUE(rbbi.fStyle & RBBS_BREAK);
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(f.frame.m_hWndToolBar, GWL_STYLE)) & WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE,
            WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE);
  EXPECT_EQ(::GetDlgCtrlID(f.frame.m_hWndToolBar), static_cast<int>(WTL::ATL_IDW_TOOLBAR));
  EXPECT_EQ(::GetDlgCtrlID(f.frame.m_hWndStatusBar), static_cast<int>(WTL::ATL_IDW_STATUS_BAR));
}

// A timer procedure is called when the loop dispatches WM_TIMER, so it can end a loop that runs
// without any help from the test.
void CALLBACK QuitWithThree(HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(3); }

// Ctrl+K as real input, left in the queue for the loop under test (the test
// support's chord dispatches what it typed at once).
void QueueCtrlK() {
  INPUT in[4] = {};
  const WORD keys[4] = {VK_CONTROL, 'K', 'K', VK_CONTROL};
  // Keys go down in the order Ctrl, K and come up in the order K, Ctrl: events 0 and 1 are
  // presses, 2 and 3 releases. Ctrl has to be down when K arrives, or the accelerator does not
  // match.
  for (int i = 0; i < 4; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i];
    in[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  ::SendInput(4, in, sizeof(INPUT));
}

TEST(Frame, TheAcceleratorTableWorksInTheLoopsFilter) {
  struct Case {
    const char* name;
    bool table;
    bool filter;
    int commands;
  };
  // Both parts are needed: the table says which key gives the command, and the filter is how the
  // loop comes to ask the frame. With either missing the key goes to the edit and no command is
  // counted.
  const Case cases[] = {
      {"table and filter", true, true, 1},
      {"no table", false, true, 0},
      {"table but the frame is no filter", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidOutFrame f;
    ACCEL accel = {FCONTROL | FVIRTKEY, 'K', kCommand};
    if (c.table) f.frame.m_hAccel = ::CreateAcceleratorTableW(&accel, 1);
    WTL::CMessageLoop loop;
    if (c.filter) loop.AddMessageFilter(&f.frame);
    // Xvfb without a window manager sends the keys to the window under the
    // pointer: a click puts both the pointer and the focus into the client.
    ui::click_centre(f.client);
    // The keys go to the window with the focus, so they are not sent until the client has it.
    ui::pump_until([&] { return ::GetFocus() == f.client; });
    // Ends the loop when no command came.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 700, QuitWithThree);
    // The timer is already running, so the loop ends even if the keys bring no command.
    QueueCtrlK();
    const int code = loop.Run();
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(f.frame.commands, c.commands);
    // 7 comes from OnCommand and 3 from the timer, so the code confirms which of the two ended the
    // loop.
    EXPECT_EQ(code, c.commands ? 7 : 3);
    // The test made this table itself, so it destroys it, and clears the handle so that the frame
    // does not keep a dead one until its own end.
    if (f.frame.m_hAccel) ::DestroyAcceleratorTable(f.frame.m_hAccel);
    f.frame.m_hAccel = nullptr;
  }
}

std::wstring SimpleText(HWND status) {
  wchar_t text[128] = L"";
  // In simple mode any pane index reads the simple text (Wine answers nothing for SB_SIMPLEID).
  ::SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
  return text;
}

TEST(Frame, MenuSelectShowsThePromptLineUntilTheMenuCloses) {
  struct Case {
    const char* name;
    UINT id;
    UINT flags;
    const wchar_t* prompt;
  };
  // Command texts read "prompt\ntip"; the prompt is the part before the line break.
  const Case cases[] = {
      {"prompt and tip", 4242, MF_STRING, L"Opens the sample"},
      {"prompt only", 4243, MF_STRING, L"Only a prompt"},
      {"no text", 4999, MF_STRING, L""},
      {"a submenu", 4242, MF_POPUP, L""},
      {"a separator", 4242, MF_SEPARATOR, L""},
  };
  LaidOutFrame f;
  WTL::CStatusBarCtrl status(f.frame.m_hWndStatusBar);
  HMENU menu = ::CreatePopupMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the panes, which also proves that the case before it put them back.
    EXPECT_FALSE(status.IsSimple());
    f.frame.SendMessage(WM_MENUSELECT, MAKEWPARAM(c.id, c.flags), reinterpret_cast<LPARAM>(menu));
    // Simple mode is expected even where there is no prompt, so an item without text shows an
    // empty line and not the prompt of the item before.
    EXPECT_TRUE(status.IsSimple());
    EXPECT_EQ(SimpleText(status), c.prompt);
    // The menu closes: the panes come back.
    f.frame.SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    // Flags of 0xFFFF with a null menu are the system's sign that the menu has closed.
    EXPECT_FALSE(status.IsSimple());
  }
  ::DestroyMenu(menu);
}

TEST(Frame, ToolTipsTakeTheTextAfterTheLineBreak) {
  struct Case {
    const char* name;
    UINT id;
    UINT flags;
    const wchar_t* tip;
  };
  // With TTF_IDISHWND the id field holds a window handle, not a command. The last row therefore
  // gets no tip although its number has a text.
  const Case cases[] = {
      {"prompt and tip", 4242, 0, L"Sample"},
      {"prompt only", 4243, 0, L""},
      {"no text", 4999, 0, L""},
      {"a tool given by its window", 4242, TTF_IDISHWND, L""},
  };
  LaidOutFrame f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed first, so a tip the frame does not fill in reads as an empty string.
    NMTTDISPINFOW info = {};
    info.hdr.hwndFrom = f.toolbar;
    info.hdr.idFrom = c.id;
    info.hdr.code = TTN_GETDISPINFOW;
    info.uFlags = c.flags;
    f.frame.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(std::wstring(info.szText), c.tip);
    if (*c.tip) {
      // The text has to lie in the structure's own buffer, which is still there after the handler
      // has returned.
      EXPECT_EQ(info.lpszText, info.szText);
    }
  }
}

class CResourceFrame : public WTL::CFrameWindowImpl<CResourceFrame> {
public:
  // One id, 7101, names the title, the menu and the accelerator table alike. The null name leaves
  // the window class name to the library.
  DECLARE_FRAME_WND_CLASS(nullptr, 7101)
  BEGIN_MSG_MAP(CResourceFrame)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CResourceFrame>)
  END_MSG_MAP()
};

TEST(Frame, CreateExTakesTitleMenuAndAcceleratorsFromTheClassResources) {
  CResourceFrame frame;
  ASSERT_NE(frame.CreateEx(), nullptr);
  EXPECT_EQ(ui::window_text(frame), L"Sample frame");
  HMENU menu = frame.GetMenu();
  ASSERT_NE(menu, nullptr);
  wchar_t text[32] = L"";
  ::GetMenuStringW(menu, 0, text, 32, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), L"&File");
  ASSERT_NE(frame.m_hAccel, nullptr);
  ACCEL accel[4] = {};
  // There is room for four entries but one is expected, so an extra accelerator in the resource
  // would show up in the count.
  ASSERT_EQ(::CopyAcceleratorTableW(frame.m_hAccel, accel, 4), 1);
  EXPECT_EQ(accel[0].key, 'K');
  EXPECT_EQ(accel[0].cmd, kCommand);
  // Only these two bits are compared; the table may carry other flags.
  EXPECT_EQ(accel[0].fVirt & (FVIRTKEY | FCONTROL), FVIRTKEY | FCONTROL);
  frame.DestroyWindow();
  WPARAM code;
  while (TakeQuit(&code)) {
  }
}

// Builds a bar of three: two ordinary submenus and an empty one with a name of 120 characters,
// which tests how the command bar treats a very long text.
HMENU BuildMenuBar() {
  HMENU bar = ::CreateMenu();
  HMENU file = ::CreatePopupMenu();
  ::AppendMenuW(file, MF_STRING, 301, L"Settings");
  ::AppendMenuW(file, MF_STRING, 302, L"Exit");
  HMENU view = ::CreatePopupMenu();
  ::AppendMenuW(view, MF_STRING, 311, L"Refresh");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&View");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(::CreatePopupMenu()), std::wstring(120, L'x').c_str());
  return bar;
}

TEST(Frame, TheCommandBarShowsTheTopItemsAndDropsTheirSubmenusDown) {
  LaidOutFrame f;
  WTL::CCommandBarCtrl bar;
  ASSERT_NE(bar.Create(f.frame), nullptr);
  // Wine adds TBSTYLE_TRANSPARENT and CCS_TOP to what the bar was created with.
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(bar, GWL_STYLE));
  // The first check wants every bit of the mask present; the second wants the bits outside it to
  // be exactly the two named, so any further style fails.
  EXPECT_EQ(style & 0x5600184Cu, 0x5600184Cu);
  EXPECT_EQ(style & ~0x5600184Cu, static_cast<DWORD>(TBSTYLE_TRANSPARENT | CCS_TOP));
  EXPECT_EQ(ui::class_name(bar), L"ToolbarWindow32");
  HMENU menu = BuildMenuBar();
  ASSERT_TRUE(bar.AttachMenu(menu));
  EXPECT_EQ(bar.GetMenu(), menu);
  EXPECT_EQ(bar.SendMessage(WTL::CCommandBarCtrl::GetMenuMessage()), reinterpret_cast<LRESULT>(menu));
  ASSERT_EQ(bar.SendMessage(TB_BUTTONCOUNT), 3);
  // The third button exists, but its long name is not expected to come back as text.
  const std::wstring expected[] = {L"&File", L"&View", L""};
  for (int i = 0; i < 3; ++i) {
    TBBUTTON b = {};
    bar.SendMessage(TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
    wchar_t text[128] = L"";
    const LRESULT len = bar.SendMessage(TB_GETBUTTONTEXTW, b.idCommand, reinterpret_cast<LPARAM>(text));
    // The message answers a negative length when there is no text, so both that and zero are read
    // as an empty string.
    EXPECT_EQ(len > 0 ? std::wstring(text) : std::wstring(), expected[i]) << "button " << i;
  }
  ASSERT_TRUE(f.frame.AddSimpleReBarBand(bar, nullptr, TRUE));
  ui::pump_pending();
  f.ExpectLayout();

  // A click on "View" opens its submenu, owned by the frame.
  RECT view;
  // Button 1 is "View", in the order of the menu's items.
  bar.SendMessage(TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&view));
  ui::click_at(bar, POINT{(view.left + view.right) / 2, (view.top + view.bottom) / 2});
  // The popup is recorded and closed by the frame's WM_INITMENUPOPUP handler. The wait is limited,
  // so a menu that never opens fails the next check instead of hanging.
  ui::pump_until([&] { return !f.frame.popups.empty(); }, std::chrono::milliseconds(2000));
  ASSERT_EQ(f.frame.popups.size(), 1u);
  EXPECT_EQ(f.frame.popups[0], (std::vector<std::wstring>{L"Refresh"}));
  ui::pump_pending();

  // The window that had the focus before the bar is remembered.
  ::SetFocus(f.client);
  bar.SetFocus();
  EXPECT_EQ(bar.m_hWndFocus, f.client);
  EXPECT_FALSE(ui::save_screenshot(f.frame, "Frame", "command_bar").empty());
}

// The texts of the buttons a band's child cannot show at its width.
std::vector<std::wstring> CutOffButtons(HWND tb, bool submenus) {
  RECT client;
  ::GetClientRect(tb, &client);
  std::vector<std::wstring> cut;
  const int count = static_cast<int>(::SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    RECT r;
    TBBUTTON b = {};
    ::SendMessageW(tb, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
    ::SendMessageW(tb, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
    wchar_t text[128] = L"";
    ::SendMessageW(tb, TB_GETBUTTONTEXTW, b.idCommand, reinterpret_cast<LPARAM>(text));
    // A button that shows only in part counts as cut off: one from 200 to 240 in a bar 220 wide is
    // listed, one ending exactly at 220 is not. Buttons without text are left out.
    if (r.right > client.right && text[0]) cut.push_back((submenus ? L">" : L"") + std::wstring(text));
  }
  return cut;
}

TEST(Frame, TheChevronDropsDownTheButtonsABandCannotShow) {
  struct Case {
    const char* name;
    bool commandBar;
    int width;
  };
  const Case cases[] = {
      {"tool bar band", false, 220},
      {"command bar band: the hidden items bring their submenus", true, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidOutFrame f;
    WTL::CCommandBarCtrl bar;
    HWND band = f.toolbar;
    // The tool bar is band 0 because the fixture adds it first; the command bar, added later,
    // becomes band 1.
    int index = 0;
    if (c.commandBar) {
      bar.Create(f.frame);
      HMENU menu = ::CreateMenu();
      for (const wchar_t* t : {L"File", L"Edit", L"View", L"Help"}) {
        HMENU sub = ::CreatePopupMenu();
        ::AppendMenuW(sub, MF_STRING, 700, L"Item");
        ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), t);
      }
      bar.AttachMenu(menu);
      f.frame.AddSimpleReBarBand(bar, nullptr, TRUE);
      band = bar;
      index = 1;
    }
    // Narrow enough that the last buttons are cut off.
    f.frame.SetWindowPos(nullptr, 0, 0, c.width, 300, SWP_NOMOVE | SWP_NOZORDER);
    ui::pump_pending();
    // The expected list is measured from the real buttons, since how many fit depends on the font.
    // It is taken before the menu opens, to compare with what the menu then shows.
    const std::vector<std::wstring> hidden = CutOffButtons(band, c.commandBar);
    ASSERT_FALSE(hidden.empty()) << "the band is not cut off at this width";
    RECT client;
    ::GetClientRect(band, &client);
    // The notification is made by hand, so the test needs no click on the chevron itself. It must
    // name the rebar and the right band, by which the frame finds the buttons.
    NMREBARCHEVRON chevron = {};
    chevron.hdr.hwndFrom = f.frame.m_hWndToolBar;
    chevron.hdr.idFrom = WTL::ATL_IDW_TOOLBAR;
    chevron.hdr.code = RBN_CHEVRONPUSHED;
    chevron.uBand = index;
    chevron.rc = RECT{client.right - 10, 0, client.right, 20};
    f.frame.SendMessage(WM_NOTIFY, WTL::ATL_IDW_TOOLBAR, reinterpret_cast<LPARAM>(&chevron));
    // The popup closes itself as it opens, so the menu is over when SendMessage returns and
    // nothing has to be pumped.
    ASSERT_EQ(f.frame.popups.size(), 1u);
    EXPECT_EQ(f.frame.popups[0], hidden);
    if (c.commandBar) {
      // The submenus went back to the bar's menu, whole.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(::GetMenuItemCount(::GetSubMenu(bar.GetMenu(), i)), 1);
    }
  }
}

TEST(MultiPaneStatusBar, PanesByIdTheDefaultOneStretches) {
  LaidOutFrame f;
  WTL::CMultiPaneStatusBarCtrl status;
  ASSERT_NE(status.Create(f.frame, L"Ready"), nullptr);
  EXPECT_EQ(status.GetDlgCtrlID(), static_cast<int>(WTL::ATL_IDW_STATUS_BAR));
  ::DestroyWindow(f.frame.m_hWndStatusBar);
  // The frame lays out whatever this handle names. The fixture's own status bar has just been
  // destroyed, so the new one has to take its place before the next resize.
  f.frame.m_hWndStatusBar = status;
  const int panes[] = {WTL::ID_DEFAULT_PANE, 501, 502};
  ASSERT_TRUE(status.SetPanes(panes, 3, false));
  EXPECT_EQ(status.GetPaneCount(), 3);
  EXPECT_EQ(status.GetPaneIndexFromID(502), 2);
  // An id that is not among the panes gives -1, and the setters below answer FALSE for it.
  EXPECT_EQ(status.GetPaneIndexFromID(999), -1);
  EXPECT_TRUE(status.SetPaneWidth(501, 90));
  EXPECT_TRUE(status.SetPaneWidth(502, 120));
  EXPECT_FALSE(status.SetPaneWidth(WTL::ID_DEFAULT_PANE, 50)) << "the default pane takes what is left";
  EXPECT_FALSE(status.SetPaneWidth(999, 50));
  EXPECT_TRUE(status.SetPaneText(501, L"Pane one"));
  EXPECT_FALSE(status.SetPaneText(999, L"none"));
  wchar_t text[64] = L"";
  int len = 0;
  ASSERT_TRUE(status.GetPaneText(501, text, &len));
  EXPECT_EQ(std::wstring(text), L"Pane one");
  // The length leaves out the closing null: "Pane one" has 8 characters.
  EXPECT_EQ(len, 8);

  const int grip = ::GetSystemMetrics(SM_CXVSCROLL) + ::GetSystemMetrics(SM_CXEDGE);
  for (int width : {640, 900}) {
    SCOPED_TRACE(width);
    f.frame.SetWindowPos(nullptr, 0, 0, width, 400, SWP_NOMOVE | SWP_NOZORDER);
    RECT rc;
    status.GetClientRect(&rc);
    int edges[3] = {};
    ASSERT_EQ(status.GetParts(3, edges), 3);
    // The default pane gets what the fixed widths and the grip leave. In a client 624 wide with a
    // grip of 19 that is 624 - 90 - 120 - 19 = 395, and the next edge is 485.
    EXPECT_EQ(edges[0], rc.right - 90 - 120 - grip);
    EXPECT_EQ(edges[1], edges[0] + 90);
    EXPECT_EQ(edges[2], -1) << "the last pane runs to the end";
    EXPECT_EQ(status.GetPaneWidth(501), 90);
  }
  f.ExpectLayout();
}

// The sample window: rebar with the menu and a tool bar, a status bar of
// panes and a vertical splitter with a tree and a list in Russian.
TEST(Frame, SampleWindowWithBarsAndASplitter) {
  // The tree and list classes must be registered before CreateWindowExW can make windows of them.
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);
  CTestFrame frame;
  RECT rc = {20, 20, 20 + 820, 20 + 520};
  ASSERT_NE(frame.Create(nullptr, rc, L"Sarvel"), nullptr);
  frame.CreateSimpleReBar();

  WTL::CCommandBarCtrl menuBar;
  menuBar.Create(frame);
  HMENU menu = ::CreateMenu();
  for (const wchar_t* t : {L"&Файл", L"&Правка", L"&Вид", L"&Справка"})
    ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(::CreatePopupMenu()), t);
  menuBar.AttachMenu(menu);
  // The menu goes in first and each band starts a new row, so it stands above the tool bar.
  frame.AddSimpleReBarBand(menuBar, nullptr, TRUE);
  HWND tools = AddTextToolBar(frame, {L"Назад", L"Вперёд", L"Загрузить", L"Копировать ссылку"}, 100);
  frame.AddSimpleReBarBand(tools, nullptr, TRUE, 2);

  WTL::CMultiPaneStatusBarCtrl status;
  status.Create(frame, L"");
  const int panes[] = {WTL::ID_DEFAULT_PANE, 601};
  status.SetPanes(panes, 2, false);
  status.SetPaneWidth(601, 160);
  status.SetPaneText(WTL::ID_DEFAULT_PANE, L"Выбрано элементов: 3");
  status.SetPaneText(601, L"Свободно 12,4 ГБ");
  frame.m_hWndStatusBar = status;

  WTL::CSplitterWindow splitter;
  splitter.Create(frame, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, WTL::ATL_IDW_CLIENT);
  // The bar's 3 pixels are the gap checked at the end: the tree ends at 230 and the list starts at
  // 233.
  splitter.m_cxySplitBar = 3;
  // The position set later, 230, is above this minimum, so it is not pushed to another value.
  splitter.m_cxyMin = 200;
  splitter.SetSplitterExtendedStyle(0);
  HWND tree = ::CreateWindowExW(0, WC_TREEVIEWW, nullptr,
                                WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                                0, 0, 10, 10, splitter, nullptr, nullptr, nullptr);
  // Returns the new item's handle, which the calls below pass as the parent of its children. The
  // cast is needed only because the structure's text pointer is not const; inserting just reads
  // it.
  auto addItem = [&](HTREEITEM parent, const wchar_t* text) {
    TVINSERTSTRUCTW ins = {};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<LPWSTR>(text);
    return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  };
  // The children are added before the expand messages further down, because an item without
  // children has nothing to expand.
  HTREEITEM quick = addItem(TVI_ROOT, L"Быстрый доступ");
  addItem(quick, L"Документы");
  addItem(quick, L"Фотографии");
  HTREEITEM disk = addItem(TVI_ROOT, L"Облачный диск");
  addItem(disk, L"Отчёты за год");
  addItem(disk, L"Музыка");
  addItem(TVI_ROOT, L"Задачи");
  addItem(TVI_ROOT, L"Корзина");
  ::SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(quick));
  ::SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(disk));
  ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(disk));

  HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 10, 10,
                                splitter, nullptr, nullptr, nullptr);
  const wchar_t* columns[] = {L"Имя", L"Размер", L"Изменён"};
  const int widths[] = {260, 90, 150};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<LPWSTR>(columns[i]);
    col.cx = widths[i];
    ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
  }
  const wchar_t* rows[][3] = {
      {L"Отчёт о поездке.docx", L"1 КБ", L"12.03.2024 10:15"},
      {L"Бюджет семьи.xlsx", L"2 КБ", L"02.04.2024 18:40"},
      {L"Фото с моря.jpg", L"3 КБ", L"21.07.2024 09:03"},
      {L"Ёлка и снег.png", L"48 КБ", L"31.12.2024 23:59"},
  };
  // Inserting a row sets only its first column. The others are set afterwards, since a subitem's
  // text needs a row that exists.
  for (int r = 0; r < 4; ++r) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = r;
    item.pszText = const_cast<LPWSTR>(rows[r][0]);
    ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (int s = 1; s < 3; ++s) {
      LVITEMW sub = {};
      sub.iSubItem = s;
      sub.pszText = const_cast<LPWSTR>(rows[r][s]);
      ::SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&sub));
    }
  }
  splitter.SetSplitterPanes(tree, list);
  frame.m_hWndClient = splitter;
  frame.ShowWindow(SW_SHOWNORMAL);
  ui::make_foreground(frame);
  frame.UpdateLayout();
  // Set after UpdateLayout, when the splitter has its real width; before that it has no room for
  // two panes.
  splitter.SetSplitterPos(230);
  // Paints the frame and all its children at once, so that the screenshot does not catch a
  // half-drawn window.
  frame.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ui::pump_pending();

  EXPECT_EQ(ui::rect_in_parent(tree).right, 230);
  EXPECT_EQ(ui::rect_in_parent(list).left, 233);
  EXPECT_EQ(ui::rect_in_parent(splitter).top, ui::rect_in_parent(frame.m_hWndToolBar).bottom);
  EXPECT_EQ(ui::rect_in_parent(splitter).bottom, ui::rect_in_parent(status).top);
  EXPECT_FALSE(ui::save_screenshot(frame, "Frame", "sample_window").empty());
  // The children go with the frame, while the objects for the splitter and the bars are still
  // alive to receive their last messages.
  frame.DestroyWindow();
  WPARAM code;
  // The main window's end leaves a WM_QUIT, which would stop the loop of a later test.
  while (TakeQuit(&code)) {
  }
}

}  // namespace frame_test
