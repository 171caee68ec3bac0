// Message maps on real windows: extended maps chained three deep with the
// handled flag, alternate maps, dynamic chains and reflection to the sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atl_window.hpp"
#include "platform/wtl_crack.hpp"

#include <windows.h>

#include <commctrl.h>

namespace message_map_test {

using ATL::CWindow;
using ATL::CWindowImpl;

constexpr UINT kBaseOnly = WM_APP + 1;
constexpr UINT kPassedOn = WM_APP + 2;
constexpr UINT kNested = WM_APP + 3;
constexpr UINT kInner = WM_APP + 4;
constexpr UINT kNobody = WM_APP + 5;

std::vector<std::string> g_log;

class CBaseMap {
public:
  BEGIN_MSG_MAP_EX(CBaseMap)
    MESSAGE_HANDLER_EX(kBaseOnly, OnBaseOnly)
    MESSAGE_HANDLER_EX(kPassedOn, OnPassedOn)
  END_MSG_MAP()
  LRESULT OnBaseOnly(UINT, WPARAM, LPARAM) { g_log.push_back("base:only"); return 1; }
  LRESULT OnPassedOn(UINT, WPARAM, LPARAM) { g_log.push_back("base:passed"); return 3; }
};

class CMiddleMap : public CBaseMap {
public:
  BEGIN_MSG_MAP_EX(CMiddleMap)
    MESSAGE_HANDLER_EX(kPassedOn, OnPassedOn)
    MESSAGE_HANDLER_EX(kInner, OnInner)
    CHAIN_MSG_MAP(CBaseMap)
  END_MSG_MAP()
  LRESULT OnPassedOn(UINT, WPARAM, LPARAM) {
    g_log.push_back("middle:passed");
    SetMsgHandled(FALSE);
    return 0;
  }
  LRESULT OnInner(UINT, WPARAM, LPARAM) {
    g_log.push_back("middle:inner");
    SetMsgHandled(FALSE);
    return 0;
  }
};

class CChainedWindow : public CWindowImpl<CChainedWindow, CWindow, ATL::CWinTraits<WS_POPUP, 0>>, public CMiddleMap {
public:
  BEGIN_MSG_MAP_EX(CChainedWindow)
    MESSAGE_HANDLER_EX(kPassedOn, OnPassedOn)
    MESSAGE_HANDLER_EX(kNested, OnNested)
    MESSAGE_HANDLER_EX(kInner, OnInner)
    CHAIN_MSG_MAP(CMiddleMap)
  END_MSG_MAP()
  LRESULT OnPassedOn(UINT, WPARAM, LPARAM) {
    g_log.push_back("top:passed");
    SetMsgHandled(FALSE);
    return 0;
  }
  LRESULT OnInner(UINT, WPARAM, LPARAM) {
    g_log.push_back("top:inner");
    SetMsgHandled(FALSE);
    return 0;
  }
  // A message sent from inside a handler must not change this handler's flag.
  LRESULT OnNested(UINT, WPARAM, LPARAM) {
    SendMessage(kInner);
    g_log.push_back(IsMsgHandled() ? "top:still-handled" : "top:flag-lost");
    return 7;
  }
};

TEST(MessageMap, ExtendedMapsChainThreeDeepWithTheHandledFlag) {
  CChainedWindow w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  struct Case {
    UINT msg;
    LRESULT result;
    std::vector<std::string> log;
  } cases[] = {
      {kBaseOnly, 1, {"base:only"}},
      {kPassedOn, 3, {"top:passed", "middle:passed", "base:passed"}},
      {kNested, 7, {"top:inner", "middle:inner", "top:still-handled"}},
      // Nobody handles it: default processing answers 0.
      {kNobody, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg - WM_APP);
    g_log.clear();
    EXPECT_EQ(w.SendMessage(c.msg), c.result);
    EXPECT_EQ(g_log, c.log);
  }
  w.DestroyWindow();
}

// ---- classic maps: command and notify handlers, alternate maps, dynamic chains ----

class CAltSource : public ATL::CMessageMap {
public:
  BEGIN_MSG_MAP(CAltSource)
    MESSAGE_HANDLER(kBaseOnly, OnMap0)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(kBaseOnly, OnMap1)
  END_MSG_MAP()
  LRESULT OnMap0(UINT, WPARAM, LPARAM, BOOL&) { g_log.push_back("alt-source:0"); return 10; }
  LRESULT OnMap1(UINT, WPARAM, LPARAM, BOOL&) { g_log.push_back("alt-source:1"); return 11; }
};

class CDynamicTarget : public ATL::CMessageMap {
public:
  BEGIN_MSG_MAP(CDynamicTarget)
    MESSAGE_HANDLER(kNobody, OnNobody)
  END_MSG_MAP()
  LRESULT OnNobody(UINT, WPARAM, LPARAM, BOOL&) { g_log.push_back("dynamic"); return 55; }
};

class CCommandWindow : public CWindowImpl<CCommandWindow, CWindow, ATL::CWinTraits<WS_POPUP, 0>>,
                       public ATL::CDynamicChain {
public:
  CAltSource alt;
  BEGIN_MSG_MAP(CCommandWindow)
    COMMAND_HANDLER(100, BN_CLICKED, OnExact)
    COMMAND_ID_HANDLER(100, OnId)
    COMMAND_RANGE_HANDLER(200, 210, OnRange)
    COMMAND_CODE_HANDLER(EN_CHANGE, OnCode)
    NOTIFY_HANDLER(300, NM_CLICK, OnNotifyExact)
    NOTIFY_ID_HANDLER(300, OnNotifyId)
    NOTIFY_CODE_HANDLER(NM_DBLCLK, OnNotifyCode)
    CHAIN_MSG_MAP_ALT_MEMBER(alt, 1)
    CHAIN_MSG_MAP_DYNAMIC(5)
  END_MSG_MAP()
  LRESULT OnExact(WORD, WORD, HWND, BOOL&) { g_log.push_back("exact"); return 0; }
  LRESULT OnId(WORD, WORD, HWND, BOOL&) { g_log.push_back("id"); return 0; }
  LRESULT OnRange(WORD, WORD id, HWND, BOOL&) { g_log.push_back("range:" + std::to_string(id)); return 0; }
  LRESULT OnCode(WORD, WORD, HWND, BOOL&) { g_log.push_back("code"); return 0; }
  LRESULT OnNotifyExact(int, LPNMHDR, BOOL&) { g_log.push_back("notify-exact"); return 21; }
  LRESULT OnNotifyId(int, LPNMHDR, BOOL&) { g_log.push_back("notify-id"); return 22; }
  LRESULT OnNotifyCode(int, LPNMHDR, BOOL&) { g_log.push_back("notify-code"); return 23; }
};

TEST(MessageMap, CommandNotifyAlternateAndDynamicEntries) {
  CCommandWindow w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  struct CommandCase {
    WORD id, code;
    std::vector<std::string> log;
  } commands[] = {
      {100, BN_CLICKED, {"exact"}}, {100, BN_DBLCLK, {"id"}}, {200, 0, {"range:200"}}, {210, 0, {"range:210"}},
      {211, 0, {}},                 {5, EN_CHANGE, {"code"}},
  };
  for (const CommandCase& c : commands) {
    SCOPED_TRACE(c.id);
    g_log.clear();
    w.SendMessage(WM_COMMAND, MAKEWPARAM(c.id, c.code));
    EXPECT_EQ(g_log, c.log);
  }
  struct NotifyCase {
    UINT_PTR id;
    UINT code;
    LRESULT result;
  } notifies[] = {{300, static_cast<UINT>(NM_CLICK), 21}, {300, static_cast<UINT>(NM_RCLICK), 22},
                  {301, static_cast<UINT>(NM_DBLCLK), 23}, {301, static_cast<UINT>(NM_CLICK), 0}};
  for (const NotifyCase& c : notifies) {
    SCOPED_TRACE(c.id);
    NMHDR nm = {w, c.id, c.code};
    EXPECT_EQ(w.SendMessage(WM_NOTIFY, c.id, reinterpret_cast<LPARAM>(&nm)), c.result);
  }
  // The member's alternate map serves, not its map 0.
  g_log.clear();
  EXPECT_EQ(w.SendMessage(kBaseOnly), 11);
  EXPECT_EQ(g_log, std::vector<std::string>{"alt-source:1"});
  // A dynamic chain answers only while its entry is set.
  CDynamicTarget target;
  EXPECT_EQ(w.SendMessage(kNobody), 0);
  ASSERT_TRUE(w.SetChainEntry(5, &target));
  EXPECT_EQ(w.SendMessage(kNobody), 55);
  EXPECT_TRUE(w.RemoveChainEntry(5));
  EXPECT_FALSE(w.RemoveChainEntry(5));
  EXPECT_EQ(w.SendMessage(kNobody), 0);
  w.DestroyWindow();
}

// ---- reflection ----

class CReflectingParent : public CWindowImpl<CReflectingParent, CWindow, ATL::CWinTraits<WS_POPUP | WS_VISIBLE, 0>> {
public:
  BEGIN_MSG_MAP(CReflectingParent)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
};

class CReflectedButton : public CWindowImpl<CReflectedButton> {
public:
  DECLARE_WND_SUPERCLASS(L"Sarvel.Test.ReflectedButton", L"BUTTON")
  BEGIN_MSG_MAP(CReflectedButton)
    REFLECTED_COMMAND_CODE_HANDLER(BN_CLICKED, OnClicked)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
    MESSAGE_HANDLER(OCM_CTLCOLORBTN, OnColor)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()
  LRESULT OnClicked(WORD, WORD id, HWND, BOOL&) { g_log.push_back(name + ":clicked"); return 0; }
  LRESULT OnCustomDraw(int, LPNMHDR, BOOL&) { g_log.push_back(name + ":notify"); return CDRF_DODEFAULT; }
  LRESULT OnColor(UINT, WPARAM, LPARAM, BOOL&) {
    g_log.push_back(name + ":color");
    return reinterpret_cast<LRESULT>(::GetStockObject(GRAY_BRUSH));
  }
  std::string name;
};

TEST(MessageMap, NotificationsAreReflectedToTheSendingControl) {
  CReflectingParent parent;
  RECT prc = {0, 0, 300, 200};
  ASSERT_NE(parent.Create(nullptr, prc), nullptr);
  CReflectedButton first, second;
  first.name = "first";
  second.name = "second";
  RECT r1 = {10, 10, 110, 40}, r2 = {10, 50, 110, 80};
  ASSERT_NE(first.Create(parent, r1, L"one", WS_CHILD | WS_VISIBLE, 0, 1U), nullptr);
  ASSERT_NE(second.Create(parent, r2, L"two", WS_CHILD | WS_VISIBLE, 0, 2U), nullptr);

  g_log.clear();
  second.SendMessage(BM_CLICK);  // the button itself sends WM_COMMAND to its parent
  // Painting the pressed button brings its colour messages too: all to the sender.
  std::vector<std::string> clicks;
  for (const std::string& e : g_log) {
    EXPECT_EQ(e.rfind("second:", 0), 0u) << e;
    if (e.find(":clicked") != std::string::npos) clicks.push_back(e);
  }
  EXPECT_EQ(clicks, std::vector<std::string>{"second:clicked"});

  g_log.clear();
  NMHDR nm = {first, 1, static_cast<UINT>(NM_CUSTOMDRAW)};
  parent.SendMessage(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm));
  EXPECT_EQ(g_log, std::vector<std::string>{"first:notify"});

  g_log.clear();
  HDC dc = ::GetDC(parent);
  LRESULT brush = parent.SendMessage(WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(HWND(first)));
  ::ReleaseDC(parent, dc);
  EXPECT_EQ(g_log, std::vector<std::string>{"first:color"});
  EXPECT_EQ(brush, reinterpret_cast<LRESULT>(::GetStockObject(GRAY_BRUSH)));

  // A command without a control is not reflected anywhere.
  g_log.clear();
  parent.SendMessage(WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
  EXPECT_TRUE(g_log.empty());
  parent.DestroyWindow();
}

}  // namespace message_map_test
