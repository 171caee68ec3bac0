// The message loop's filters and idle handlers, the module's one loop per
// thread and its setting-change window, and control-hosting registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atl_window.hpp"
#include "platform/wtl_app.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace message_loop_test {

std::vector<std::string> g_log;
constexpr UINT kWork = WM_APP + 10;

class CRecordingWindow : public ATL::CWindowImpl<CRecordingWindow, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>> {
public:
  BEGIN_MSG_MAP(CRecordingWindow)
    MESSAGE_HANDLER(kWork, OnWork)
  END_MSG_MAP()
  LRESULT OnWork(UINT, WPARAM wParam, LPARAM, BOOL&) {
    g_log.push_back("dispatched:" + std::to_string(wParam));
    return 0;
  }
};

struct Filter : WTL::CMessageFilter {
  std::string name;
  WTL::CMessageLoop* loop = nullptr;
  WPARAM consumes = 0;
  bool removeSelf = false;
  BOOL PreTranslateMessage(MSG* pMsg) override {
    if (pMsg->message != kWork) return FALSE;
    g_log.push_back(name + ":" + std::to_string(pMsg->wParam));
    if (removeSelf) loop->RemoveMessageFilter(this);
    return pMsg->wParam == consumes;
  }
};

struct Idle : WTL::CIdleHandler {
  std::string name;
  int calls = 0;
  BOOL OnIdle() override {
    ++calls;
    g_log.push_back(name);
    return FALSE;
  }
};

// Ends the loop from its first idle pass after the scripted messages ran.
struct Quitter : WTL::CIdleHandler {
  int passes = 0;
  int quitAfter = 1;
  BOOL OnIdle() override {
    if (++passes == quitAfter) ::PostQuitMessage(41);
    return FALSE;
  }
};

TEST(MessageLoop, FiltersNewestFirstIdleInOrderAndTheQuitCode) {
  CRecordingWindow w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  WTL::CMessageLoop loop;
  Filter older, newer;
  older.name = "older";
  older.consumes = 2;
  older.loop = &loop;
  newer.name = "newer";
  newer.consumes = 1;
  newer.loop = &loop;
  newer.removeSelf = false;
  loop.AddMessageFilter(&older);
  loop.AddMessageFilter(&newer);
  Idle first, second;
  first.name = "idle:first";
  second.name = "idle:second";
  Quitter quit;
  loop.AddIdleHandler(&first);
  loop.AddIdleHandler(&second);
  loop.AddIdleHandler(&quit);

  g_log.clear();
  // Queued before the loop starts: three work messages; the mouse move and
  // WM_PAINT after them must not start a second idle pass by themselves.
  w.PostMessage(kWork, 1);
  w.PostMessage(kWork, 2);
  w.PostMessage(kWork, 3);
  EXPECT_EQ(loop.Run(), 41);
  const std::vector<std::string> expected = {
      "newer:1",                             // consumed by the newest filter
      "newer:2", "older:2",                  // consumed by the older one
      "newer:3", "older:3", "dispatched:3",  // consumed by none: dispatched
      "idle:first", "idle:second",           // one idle pass once the queue is empty, in order added
  };
  EXPECT_EQ(g_log, expected);
  w.DestroyWindow();
}

void CALLBACK QuitOnTimer(HWND h, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(h, id);
  ::PostQuitMessage(5);
}

TEST(MessageLoop, MouseMovesAndPaintDoNotRestartIdle) {
  CRecordingWindow w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  WTL::CMessageLoop loop;
  Idle counter;
  counter.name = "idle";
  struct Driver : WTL::CIdleHandler {
    HWND hwnd;
    int pass = 0;
    BOOL OnIdle() override {
      ++pass;
      if (pass == 1) {
        // Only messages that come on their own: no new idle pass.
        ::PostMessageW(hwnd, WM_MOUSEMOVE, 0, 0);
        ::PostMessageW(hwnd, WM_NCMOUSEMOVE, HTCAPTION, 0);
        ::PostMessageW(hwnd, 0x0118, 0, 0);
        ::PostMessageW(hwnd, kWork, 9, 0);  // this one does
      } else if (pass == 2) {
        ::PostQuitMessage(0);
      }
      return FALSE;
    }
  } driver;
  driver.hwnd = w;
  loop.AddIdleHandler(&counter);
  loop.AddIdleHandler(&driver);
  g_log.clear();
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(counter.calls, 2);
  EXPECT_EQ(g_log, (std::vector<std::string>{"idle", "dispatched:9", "idle"}));

  // Without the work message the three alone leave idle asleep until the quit.
  counter.calls = 0;
  struct Driver2 : WTL::CIdleHandler {
    HWND hwnd;
    int pass = 0;
    BOOL OnIdle() override {
      if (++pass == 1) {
        ::PostMessageW(hwnd, WM_MOUSEMOVE, 0, 0);
        ::PostMessageW(hwnd, 0x0118, 0, 0);
        ::PostMessageW(hwnd, WM_MOUSEMOVE, 0, 0);
      }
      return FALSE;
    }
  } driver2;
  driver2.hwnd = w;
  WTL::CMessageLoop loop2;
  loop2.AddIdleHandler(&counter);
  loop2.AddIdleHandler(&driver2);
  // A timer message ends the run: it restarts idle, so it is posted through one.
  ::SetTimer(w, 1, 200, QuitOnTimer);
  EXPECT_EQ(loop2.Run(), 5);
  EXPECT_EQ(counter.calls, 1);
  w.DestroyWindow();
}

TEST(MessageLoop, FiltersAndHandlersMayBeRemovedWhileCalled) {
  CRecordingWindow w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  WTL::CMessageLoop loop;
  Filter keeper, leaver;
  keeper.name = "keeper";
  keeper.loop = &loop;
  leaver.name = "leaver";
  leaver.loop = &loop;
  leaver.removeSelf = true;
  loop.AddMessageFilter(&keeper);
  loop.AddMessageFilter(&leaver);
  struct SelfRemoving : WTL::CIdleHandler {
    WTL::CMessageLoop* loop;
    WTL::CIdleHandler* other;
    int calls = 0;
    BOOL OnIdle() override {
      ++calls;
      loop->RemoveIdleHandler(this);
      loop->RemoveIdleHandler(other);  // removed before its turn: not called
      return FALSE;
    }
  };
  Idle later;
  later.name = "later";
  SelfRemoving remover;
  remover.loop = &loop;
  remover.other = &later;
  Quitter quit;
  loop.AddIdleHandler(&remover);
  loop.AddIdleHandler(&later);
  loop.AddIdleHandler(&quit);
  g_log.clear();
  w.PostMessage(kWork, 1);
  w.PostMessage(kWork, 2);
  EXPECT_EQ(loop.Run(), 41);
  EXPECT_EQ(remover.calls, 1);
  EXPECT_EQ(later.calls, 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaver:1", "keeper:1", "dispatched:1", "keeper:2", "dispatched:2"}));
  EXPECT_FALSE(loop.RemoveMessageFilter(&leaver));
  w.DestroyWindow();
}

TEST(AppModule, OneLoopPerThreadAndTermEndsTheSettingWindow) {
  WTL::CAppModule module;
  ASSERT_EQ(module.Init(nullptr, ::GetModuleHandleW(nullptr)), S_OK);
  EXPECT_EQ(ATL::_pAtlModule, &module);
  WTL::CMessageLoop first, second;
  EXPECT_TRUE(module.AddMessageLoop(&first));
  EXPECT_FALSE(module.AddMessageLoop(&second));
  EXPECT_EQ(module.GetMessageLoop(), &first);
  // Another thread has a loop of its own.
  struct Other {
    WTL::CAppModule* module;
    WTL::CMessageLoop loop;
    BOOL added = FALSE;
    WTL::CMessageLoop* seen = nullptr;
    static DWORD WINAPI Run(LPVOID p) {
      auto* o = static_cast<Other*>(p);
      o->added = o->module->AddMessageLoop(&o->loop);
      o->seen = o->module->GetMessageLoop();
      o->module->RemoveMessageLoop();
      return 0;
    }
  } other;
  other.module = &module;
  HANDLE t = ::CreateThread(nullptr, 0, Other::Run, &other, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(::WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  ::CloseHandle(t);
  EXPECT_TRUE(other.added);
  EXPECT_EQ(other.seen, &other.loop);
  EXPECT_EQ(module.GetMessageLoop(), &first);
  EXPECT_TRUE(module.RemoveMessageLoop());
  EXPECT_FALSE(module.RemoveMessageLoop());
  EXPECT_EQ(module.GetMessageLoop(), nullptr);

  CRecordingWindow w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  ASSERT_TRUE(module.AddSettingChangeNotify(w));
  HWND setting = module.SettingChangeWindow();
  ASSERT_TRUE(::IsWindow(setting));
  module.Term();
  EXPECT_FALSE(::IsWindow(setting));
  w.DestroyWindow();
}

TEST(AppModule, ControlHostingRegistersItsClassesOnce) {
  ASSERT_TRUE(ATL::AtlAxWinInit());
  ASSERT_TRUE(ATL::AtlAxWinInit()) << "a second call finds the classes";
  for (const wchar_t* name : {L"AtlAxWin140", L"AtlAxWinLic140"}) {
    WNDCLASSEXW wc = {sizeof(wc)};
    EXPECT_TRUE(::GetClassInfoExW(ATL::AtlModuleInstance(), name, &wc));
    HWND h = ::CreateWindowExW(0, name, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, ATL::AtlModuleInstance(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(::SendMessageW(h, ::RegisterWindowMessageW(L"WM_ATLGETHOST"), 0, 0), 0);
    ::DestroyWindow(h);
  }
  EXPECT_NE(::RegisterWindowMessageW(L"WM_ATLGETCONTROL"), 0u);
}

}  // namespace message_loop_test
