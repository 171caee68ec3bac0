#include "platform/atl_window.hpp"

#include <cstdlib>
#include <cwchar>

namespace ATL {

RECT CWindow::rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

BOOL CWindow::ModifyLong(int index, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
  DWORD old = static_cast<DWORD>(::GetWindowLongW(m_hWnd, index));
  DWORD now = (old & ~dwRemove) | dwAdd;
  if (old == now) return FALSE;
  ::SetWindowLongW(m_hWnd, index, static_cast<LONG>(now));
  if (nFlags != 0)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
  return TRUE;
}

void CWindow::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep) {
  for (HWND child = ::GetTopWindow(m_hWnd); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::SendMessageW(child, message, wParam, lParam);
    if (bDeep && ::GetTopWindow(child)) CWindow(child).SendMessageToDescendants(message, wParam, lParam, bDeep);
  }
}

BOOL CWindow::ClientToScreen(LPRECT lpRect) const {
  if (!::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect))) return FALSE;
  return ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

BOOL CWindow::ScreenToClient(LPRECT lpRect) const {
  if (!::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect))) return FALSE;
  return ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

HWND CWindow::GetTopLevelParent() const {
  HWND h = m_hWnd;
  while (h && (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  return h;
}

HWND CWindow::GotoDlgCtrl(HWND hWndCtrl) const {
  ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hWndCtrl), 1);
  return hWndCtrl;
}

BOOL CWindow::CenterWindow(HWND hWndCenter) {
  const DWORD style = GetStyle();
  if (!hWndCenter) {
    hWndCenter = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  }
  RECT rcDlg;
  ::GetWindowRect(m_hWnd, &rcDlg);
  RECT rcArea;
  RECT rcCenter;
  if (!(style & WS_CHILD)) {
    // Over a shown, not minimized owner; else in the work area of our monitor.
    if (hWndCenter) {
      DWORD centerStyle = static_cast<DWORD>(::GetWindowLongW(hWndCenter, GWL_STYLE));
      if (!(centerStyle & WS_VISIBLE) || (centerStyle & WS_MINIMIZE)) hWndCenter = nullptr;
    }
    HMONITOR mon = ::MonitorFromWindow(hWndCenter ? hWndCenter : m_hWnd, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi = {sizeof(mi)};
    if (!::GetMonitorInfoW(mon, &mi)) return FALSE;
    rcArea = mi.rcWork;
    if (hWndCenter)
      ::GetWindowRect(hWndCenter, &rcCenter);
    else
      rcCenter = rcArea;
  } else {
    HWND parent = ::GetParent(m_hWnd);
    ::GetClientRect(parent, &rcArea);
    ::GetClientRect(hWndCenter, &rcCenter);
    ::MapWindowPoints(hWndCenter, parent, reinterpret_cast<LPPOINT>(&rcCenter), 2);
  }
  const int w = rcDlg.right - rcDlg.left;
  const int h = rcDlg.bottom - rcDlg.top;
  int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
  int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;
  if (x + w > rcArea.right) x = rcArea.right - w;
  if (x < rcArea.left) x = rcArea.left;
  if (y + h > rcArea.bottom) y = rcArea.bottom - h;
  if (y < rcArea.top) y = rcArea.top;
  return ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CDynamicChain::~CDynamicChain() { std::free(m_entries); }

BOOL CDynamicChain::SetChainEntry(DWORD dwChainID, CMessageMap* pObject, DWORD dwMsgMapID) {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].chain == dwChainID) {
      m_entries[i].object = pObject;
      m_entries[i].map = dwMsgMapID;
      return TRUE;
    }
  }
  auto* grown = static_cast<Entry*>(std::realloc(m_entries, sizeof(Entry) * (m_count + 1)));
  if (!grown) return FALSE;
  m_entries = grown;
  m_entries[m_count++] = Entry{dwChainID, pObject, dwMsgMapID};
  return TRUE;
}

BOOL CDynamicChain::RemoveChainEntry(DWORD dwChainID) {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].chain == dwChainID) {
      m_entries[i] = m_entries[--m_count];
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CDynamicChain::CallChain(DWORD dwChainID, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].chain == dwChainID) {
      Entry e = m_entries[i];
      return e.object && e.object->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, e.map);
    }
  }
  return FALSE;
}

namespace {

struct ClassLock {
  ClassLock() { ::InitializeCriticalSection(&cs); }
  CRITICAL_SECTION cs;
};

CRITICAL_SECTION& RegisterLock() {
  static ClassLock lock;
  return lock.cs;
}

}  // namespace

ATOM CWndClassInfo::Register(WNDPROC* pProc) {
  if (m_atom != 0) {
    if (m_lpszOrigName) *pProc = pWndProc;
    return m_atom;
  }
  CRITICAL_SECTION& lock = RegisterLock();
  ::EnterCriticalSection(&lock);
  if (m_atom == 0) {
    HINSTANCE inst = AtlModuleInstance();
    WNDCLASSEXW wc = m_wc;
    wc.hInstance = inst;
    if (m_lpszOrigName) {
      // A superclass: the system class's settings with our name and procedure;
      // the original procedure is kept for default processing.
      WNDCLASSEXW orig = {sizeof(orig)};
      if (!::GetClassInfoExW(nullptr, m_lpszOrigName, &orig) && !::GetClassInfoExW(inst, m_lpszOrigName, &orig)) {
        ::LeaveCriticalSection(&lock);
        return 0;
      }
      pWndProc = orig.lpfnWndProc;
      WNDPROC start = wc.lpfnWndProc;
      LPCWSTR name = wc.lpszClassName;
      wc = orig;
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = start;
      wc.lpszClassName = name;
      wc.hInstance = inst;
      // The system classes are global; ours is local to this module.
      wc.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
    } else {
      if (m_lpszCursorID) wc.hCursor = ::LoadCursorW(m_bSystemCursor ? nullptr : inst, m_lpszCursorID);
    }
    if (wc.lpszClassName == nullptr) {
      std::swprintf(m_szAutoName, sizeof(m_szAutoName) / sizeof(m_szAutoName[0]), L"ATL:%p", static_cast<void*>(this));
      wc.lpszClassName = m_szAutoName;
    }
    m_wc.lpszClassName = wc.lpszClassName;
    m_atom = ::RegisterClassExW(&wc);
    if (m_atom == 0 && ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
      WNDCLASSEXW existing = {sizeof(existing)};
      m_atom = static_cast<ATOM>(::GetClassInfoExW(inst, wc.lpszClassName, &existing));
    }
  }
  ::LeaveCriticalSection(&lock);
  if (m_lpszOrigName) *pProc = pWndProc;
  return m_atom;
}

}  // namespace ATL
