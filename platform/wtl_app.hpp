#pragma once
// The GUI thread's message loop with its filters and idle handlers, and the
// application module that keeps one loop per thread.
#include <windows.h>

#include <vector>

#include "platform/atl_module.hpp"

namespace WTL {

class CMessageFilter {
public:
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

class CIdleHandler {
public:
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
public:
  CMessageLoop() = default;
  CMessageLoop(const CMessageLoop&) = delete;
  CMessageLoop& operator=(const CMessageLoop&) = delete;
  virtual ~CMessageLoop() = default;

  // Adding or removing while the loop calls filters or handlers is safe: a
  // removed one is not called again, an added one from the next message on.
  BOOL AddMessageFilter(CMessageFilter* pMessageFilter);
  BOOL RemoveMessageFilter(CMessageFilter* pMessageFilter);
  BOOL AddIdleHandler(CIdleHandler* pIdleHandler);
  BOOL RemoveIdleHandler(CIdleHandler* pIdleHandler);

  // Runs until WM_QUIT and answers its wParam.
  int Run();

  // Filters are asked newest first; the first that consumes the message ends it.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // Every idle handler in the order added; one idle pass per empty queue.
  virtual BOOL OnIdle(int nIdleCount);
  // Messages that come on their own (mouse moves, painting, the caret's
  // blink) do not start another idle pass.
  static BOOL IsIdleMessage(MSG* pMsg);

  MSG m_msg = {};

private:
  template <class T>
  struct Registry {
    std::vector<T*> items;
    int calling = 0;
    bool holes = false;
    BOOL Add(T* p);
    BOOL Remove(T* p);
    void Compact();
  };
  Registry<CMessageFilter> m_filters;
  Registry<CIdleHandler> m_idle;
};

class CAppModule : public ATL::CComModule {
public:
  CAppModule();
  ~CAppModule() override;

  HRESULT Init(ATL::_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInstance, const GUID* pLibID = nullptr);
  // Also destroys the window that passes setting changes on.
  void Term();

  // One loop per thread: a second one for the same thread is refused.
  BOOL AddMessageLoop(CMessageLoop* pMsgLoop);
  BOOL RemoveMessageLoop();
  CMessageLoop* GetMessageLoop(DWORD dwThreadID = ::GetCurrentThreadId()) const;

  // Top-level windows that get WM_SETTINGCHANGE and WM_SYSCOLORCHANGE passed on.
  BOOL AddSettingChangeNotify(HWND hWnd);
  BOOL RemoveSettingChangeNotify(HWND hWnd);
  HWND SettingChangeWindow() const { return m_hSettingChange; }

private:
  static LRESULT CALLBACK SettingChangeProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  CRITICAL_SECTION m_lock;
  struct LoopEntry {
    DWORD thread;
    CMessageLoop* loop;
  };
  std::vector<LoopEntry> m_loops;
  std::vector<HWND> m_settingWindows;
  HWND m_hSettingChange = nullptr;
};

}  // namespace WTL

namespace ATL {

// Control hosting: registers its window messages and, when absent, its two
// window classes. No control is ever hosted; the classes do default processing.
BOOL AtlAxWinInit();

}  // namespace ATL
