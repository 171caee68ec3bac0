/*
 * Runs a GUI thread's message loop and keeps the table of such loops by thread. Run offers a
 * message to the filters before dispatching it and calls the idle handlers when the queue is
 * empty. Both lists may change while they are walked: a removal then leaves a null hole, which
 * Compact closes after the outermost walk. CAppModule guards its loops and its notified windows
 * with one critical section, and creates on demand a hidden window that forwards setting changes.
 * AtlAxWinInit stands apart and registers window classes.
 */
#include "platform/wtl_app.hpp"

#include <algorithm>

namespace WTL {

// The pointer is stored, not owned, so the caller must remove it before the object ends. A pointer
// added twice is called twice.
template <class T>
BOOL CMessageLoop::Registry<T>::Add(T* p) {
  if (!p) return FALSE;
  items.push_back(p);
  return TRUE;
}

// Takes out the first match, so a pointer added twice needs two removals.
template <class T>
BOOL CMessageLoop::Registry<T>::Remove(T* p) {
  auto it = std::find(items.begin(), items.end(), p);
  if (it == items.end()) return FALSE;
  if (calling > 0) {
    // The loop is walking the list: leave a hole, close it afterwards.
    *it = nullptr;
    holes = true;
  } else {
    items.erase(it);
  }
  return TRUE;
}

// Calls can nest when a filter or handler runs a loop of its own. Closing holes before the count
// is back to 0 would shift entries under the outer walk.
template <class T>
void CMessageLoop::Registry<T>::Compact() {
  if (calling == 0 && holes) {
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    holes = false;
  }
}

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* p) { return m_filters.Add(p); }
BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* p) { return m_filters.Remove(p); }
BOOL CMessageLoop::AddIdleHandler(CIdleHandler* p) { return m_idle.Add(p); }
BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* p) { return m_idle.Remove(p); }

int CMessageLoop::Run() {
  // Starts as TRUE so that one idle pass runs before the first message if the queue is empty.
  BOOL bDoIdle = TRUE;
  int nIdleCount = 0;
  for (;;) {
    while (bDoIdle && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // The OnIdle here answers FALSE, which ends the idle phase after one pass. An override that
      // answers TRUE is called again, with a higher count, until a message arrives.
      if (!OnIdle(nIdleCount++)) bDoIdle = FALSE;
    }
    BOOL bRet = ::GetMessageW(&m_msg, nullptr, 0, 0);
    if (bRet == -1) continue;  // an invalid filter window; nothing to dispatch
    if (!bRet) break;
    if (!PreTranslateMessage(&m_msg)) {
      ::TranslateMessage(&m_msg);
      ::DispatchMessageW(&m_msg);
    }
    if (IsIdleMessage(&m_msg)) {
      bDoIdle = TRUE;
      nIdleCount = 0;
    }
  }
  return static_cast<int>(m_msg.wParam);
}

BOOL CMessageLoop::PreTranslateMessage(MSG* pMsg) {
  BOOL consumed = FALSE;
  ++m_filters.calling;
  // Walks backwards by index, so a filter appended during the walk lies behind it and waits for
  // the next message.
  for (size_t i = m_filters.items.size(); i-- > 0;) {
    if (i >= m_filters.items.size()) continue;
    CMessageFilter* f = m_filters.items[i];
    if (f && f->PreTranslateMessage(pMsg)) {
      consumed = TRUE;
      break;
    }
  }
  --m_filters.calling;
  m_filters.Compact();
  return consumed;
}

BOOL CMessageLoop::OnIdle(int) {
  ++m_idle.calling;
  // The count is fixed beforehand, so handlers added during this pass wait for the next one.
  const size_t n = m_idle.items.size();
  for (size_t i = 0; i < n && i < m_idle.items.size(); ++i) {
    CIdleHandler* h = m_idle.items[i];
    if (h) h->OnIdle();
  }
  --m_idle.calling;
  m_idle.Compact();
  return FALSE;
}

// Without the exception for WM_PAINT, an idle handler that causes repainting would start its own
// next pass again and again.
BOOL CMessageLoop::IsIdleMessage(MSG* pMsg) {
  switch (pMsg->message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case 0x0118:  // the system timer of the caret blink
      return FALSE;
    default:
      return TRUE;
  }
}

namespace {
constexpr wchar_t kSettingChangeClass[] = L"Sarvel.SettingChangeWindow";
}

CAppModule::CAppModule() { ::InitializeCriticalSection(&m_lock); }

CAppModule::~CAppModule() { ::DeleteCriticalSection(&m_lock); }

HRESULT CAppModule::Init(ATL::_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInstance, const GUID* pLibID) {
  return ATL::CComModule::Init(pObjMap, hInstance, pLibID);
}

// The handle is taken under the lock but the window is destroyed outside it, because DestroyWindow
// runs window procedures. Windows lets only the creating thread destroy a window, so call this on
// the thread whose AddSettingChangeNotify made it.
void CAppModule::Term() {
  HWND h = nullptr;
  ::EnterCriticalSection(&m_lock);
  std::swap(h, m_hSettingChange);
  m_settingWindows.clear();
  ::LeaveCriticalSection(&m_lock);
  if (h) ::DestroyWindow(h);
  ATL::CComModule::Term();
}

// The loop is not owned: its thread should call RemoveMessageLoop before the loop object ends.
BOOL CAppModule::AddMessageLoop(CMessageLoop* pMsgLoop) {
  if (!pMsgLoop) return FALSE;
  const DWORD me = ::GetCurrentThreadId();
  ::EnterCriticalSection(&m_lock);
  bool taken = std::any_of(m_loops.begin(), m_loops.end(), [me](const LoopEntry& e) { return e.thread == me; });
  if (!taken) m_loops.push_back(LoopEntry{me, pMsgLoop});
  ::LeaveCriticalSection(&m_lock);
  return taken ? FALSE : TRUE;
}

BOOL CAppModule::RemoveMessageLoop() {
  const DWORD me = ::GetCurrentThreadId();
  ::EnterCriticalSection(&m_lock);
  auto it = std::find_if(m_loops.begin(), m_loops.end(), [me](const LoopEntry& e) { return e.thread == me; });
  bool found = it != m_loops.end();
  if (found) m_loops.erase(it);
  ::LeaveCriticalSection(&m_lock);
  return found ? TRUE : FALSE;
}

// Answers null for a thread without a loop. The cast is needed because entering the lock changes
// it.
CMessageLoop* CAppModule::GetMessageLoop(DWORD dwThreadID) const {
  auto* self = const_cast<CAppModule*>(this);
  CMessageLoop* loop = nullptr;
  ::EnterCriticalSection(&self->m_lock);
  for (const LoopEntry& e : m_loops)
    if (e.thread == dwThreadID) loop = e.loop;
  ::LeaveCriticalSection(&self->m_lock);
  return loop;
}

LRESULT CALLBACK CAppModule::SettingChangeProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SETTINGCHANGE || uMsg == WM_SYSCOLORCHANGE) {
    auto* self = reinterpret_cast<CAppModule*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (self) {
      ::EnterCriticalSection(&self->m_lock);
      // Works on a copy and sends without the lock, so a receiver may add or remove windows and a
      // slow one does not block other threads. A window removed meanwhile can still get this
      // message.
      std::vector<HWND> targets = self->m_settingWindows;
      ::LeaveCriticalSection(&self->m_lock);
      for (HWND t : targets) ::SendMessageW(t, uMsg, wParam, lParam);
    }
    return 0;
  }
  return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

// The first call creates the forwarding window, which belongs to the calling thread; that thread
// must keep handling messages. A window added twice is notified twice.
BOOL CAppModule::AddSettingChangeNotify(HWND hWnd) {
  ::EnterCriticalSection(&m_lock);
  if (!m_hSettingChange) {
    WNDCLASSEXW wc = {sizeof(wc)};
    wc.lpfnWndProc = SettingChangeProc;
    wc.hInstance = GetModuleInstance();
    wc.lpszClassName = kSettingChangeClass;
    WNDCLASSEXW existing = {sizeof(existing)};
    // The class outlives the window, so after Term and a new start it may already be registered.
    if (!::GetClassInfoExW(wc.hInstance, kSettingChangeClass, &existing)) ::RegisterClassExW(&wc);
    // A hidden top-level window: only those get the broadcasts.
    m_hSettingChange = ::CreateWindowExW(0, kSettingChangeClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                         wc.hInstance, nullptr);
    if (m_hSettingChange)
      ::SetWindowLongPtrW(m_hSettingChange, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  BOOL ok = m_hSettingChange != nullptr;
  if (ok) m_settingWindows.push_back(hWnd);
  ::LeaveCriticalSection(&m_lock);
  return ok;
}

BOOL CAppModule::RemoveSettingChangeNotify(HWND hWnd) {
  ::EnterCriticalSection(&m_lock);
  auto it = std::find(m_settingWindows.begin(), m_settingWindows.end(), hWnd);
  bool found = it != m_settingWindows.end();
  if (found) m_settingWindows.erase(it);
  ::LeaveCriticalSection(&m_lock);
  return found ? TRUE : FALSE;
}

}  // namespace WTL

namespace ATL {

// Can be called repeatedly, since registered classes are skipped. One failure does not stop the
// other class from being tried, but makes the answer FALSE.
BOOL AtlAxWinInit() {
  ::RegisterWindowMessageW(L"WM_ATLGETHOST");
  ::RegisterWindowMessageW(L"WM_ATLGETCONTROL");
  HINSTANCE inst = AtlModuleInstance();
  BOOL ok = TRUE;
  for (const wchar_t* name : {L"AtlAxWin140", L"AtlAxWinLic140"}) {
    WNDCLASSEXW wc = {sizeof(wc)};
    if (::GetClassInfoExW(inst, name, &wc)) continue;
    // Starts afresh, since the structure was just used as the query's output buffer.
    wc = WNDCLASSEXW{sizeof(wc)};
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = inst;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = name;
    if (!::RegisterClassExW(&wc)) ok = FALSE;
  }
  return ok;
}

}  // namespace ATL
