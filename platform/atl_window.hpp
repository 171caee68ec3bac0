#pragma once
// Window objects: the handle wrapper, window traits, message maps and the
// window implementation whose procedure reaches its object through a thunk.
#include <windows.h>

#include "platform/atl_module.hpp"
#include "platform/atl_thunk.hpp"

namespace ATL {

// A rectangle argument that may be left out (the system's default place).
class _U_RECT {
public:
  _U_RECT(LPRECT lpRect) : m_lpRect(lpRect) {}
  _U_RECT(RECT& rc) : m_lpRect(&rc) {}
  _U_RECT(decltype(nullptr)) : m_lpRect(nullptr) {}
  LPRECT m_lpRect;
};

// A menu handle or a child id, as CreateWindowEx takes either.
class _U_MENUorID {
public:
  _U_MENUorID(HMENU hMenu) : m_hMenu(hMenu) {}
  _U_MENUorID(UINT nID) : m_hMenu(reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID))) {}
  HMENU m_hMenu;
};

class CWindow {
public:
  static RECT rcDefault;
  HWND m_hWnd = nullptr;

  CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
  // Control wrappers give their system class; a window implementation on such
  // a base becomes a superclass of it.
  static LPCWSTR GetWndClassName() { return nullptr; }
  CWindow& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
  operator HWND() const { return m_hWnd; }
  void Attach(HWND hWnd) { m_hWnd = hWnd; }
  HWND Detach() { HWND h = m_hWnd; m_hWnd = nullptr; return h; }

  HWND Create(LPCWSTR lpstrWndClass, HWND hWndParent, _U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr,
              DWORD dwStyle = 0, DWORD dwExStyle = 0, _U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    if (!rect.m_lpRect) rect.m_lpRect = &rcDefault;
    m_hWnd = ::CreateWindowExW(dwExStyle, lpstrWndClass, szWindowName, dwStyle, rect.m_lpRect->left,
                               rect.m_lpRect->top, rect.m_lpRect->right - rect.m_lpRect->left,
                               rect.m_lpRect->bottom - rect.m_lpRect->top, hWndParent, MenuOrID.m_hMenu,
                               AtlModuleInstance(), lpCreateParam);
    return m_hWnd;
  }
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
  BOOL IsChild(HWND hWnd) const { return ::IsChild(m_hWnd, hWnd); }
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
  BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }

  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) { return ModifyLong(GWL_STYLE, dwRemove, dwAdd, nFlags); }
  BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) { return ModifyLong(GWL_EXSTYLE, dwRemove, dwAdd, nFlags); }
  LONG_PTR GetWindowLongPtr(int nIndex) const { return ::GetWindowLongPtrW(m_hWnd, nIndex); }
  LONG_PTR SetWindowLongPtr(int nIndex, LONG_PTR v) { return ::SetWindowLongPtrW(m_hWnd, nIndex, v); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  int SetDlgCtrlID(int nID) { return static_cast<int>(::SetWindowLongPtrW(m_hWnd, GWLP_ID, nID)); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::SendMessageW(m_hWnd, message, wParam, lParam); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::PostMessageW(m_hWnd, message, wParam, lParam); }
  void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL bDeep = TRUE);

  BOOL SetWindowText(LPCWSTR lpszString) { return ::SetWindowTextW(m_hWnd, lpszString); }
  int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const { return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetFont(HFONT hFont, BOOL bRedraw = TRUE) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(hFont), MAKELPARAM(bRedraw, 0)); }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
  HICON SetIcon(HICON hIcon, BOOL bBigIcon = TRUE) { return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon, reinterpret_cast<LPARAM>(hIcon))); }
  HMENU GetMenu() const { return ::GetMenu(m_hWnd); }
  BOOL SetMenu(HMENU hMenu) { return ::SetMenu(m_hWnd, hMenu); }

  BOOL GetWindowRect(LPRECT lpRect) const { return ::GetWindowRect(m_hWnd, lpRect); }
  BOOL GetClientRect(LPRECT lpRect) const { return ::GetClientRect(m_hWnd, lpRect); }
  BOOL ClientToScreen(LPPOINT lpPoint) const { return ::ClientToScreen(m_hWnd, lpPoint); }
  BOOL ClientToScreen(LPRECT lpRect) const;
  BOOL ScreenToClient(LPPOINT lpPoint) const { return ::ScreenToClient(m_hWnd, lpPoint); }
  BOOL ScreenToClient(LPRECT lpRect) const;
  int MapWindowPoints(HWND hWndTo, LPPOINT lpPoint, UINT nCount) const { return ::MapWindowPoints(m_hWnd, hWndTo, lpPoint, nCount); }
  int MapWindowPoints(HWND hWndTo, LPRECT lpRect) const { return ::MapWindowPoints(m_hWnd, hWndTo, reinterpret_cast<LPPOINT>(lpRect), 2); }
  BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint); }
  BOOL MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) { return MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint); }
  BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) { return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags); }
  BOOL SetWindowPos(HWND hWndInsertAfter, LPCRECT lpRect, UINT nFlags) { return SetWindowPos(hWndInsertAfter, lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, nFlags); }
  BOOL GetWindowPlacement(WINDOWPLACEMENT* p) const { p->length = sizeof(*p); return ::GetWindowPlacement(m_hWnd, p); }
  BOOL SetWindowPlacement(const WINDOWPLACEMENT* p) { return ::SetWindowPlacement(m_hWnd, p); }
  // Centres over the owner (or the given window) when it is shown, else in the
  // work area of the window's monitor; kept inside that work area.
  BOOL CenterWindow(HWND hWndCenter = nullptr);

  BOOL Invalidate(BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, bErase); }
  BOOL InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, lpRect, bErase); }
  BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, HRGN hRgnUpdate = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) { return ::RedrawWindow(m_hWnd, lpRectUpdate, hRgnUpdate, flags); }
  void SetRedraw(BOOL bRedraw = TRUE) { SendMessage(WM_SETREDRAW, bRedraw); }
  HDC GetDC() { return ::GetDC(m_hWnd); }
  HDC GetWindowDC() { return ::GetWindowDC(m_hWnd); }
  int ReleaseDC(HDC hDC) { return ::ReleaseDC(m_hWnd, hDC); }
  HDC BeginPaint(LPPAINTSTRUCT lpPaint) { return ::BeginPaint(m_hWnd, lpPaint); }
  void EndPaint(LPPAINTSTRUCT lpPaint) { ::EndPaint(m_hWnd, lpPaint); }

  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) { return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer); }
  BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  static HWND GetFocus() { return ::GetFocus(); }
  HWND SetCapture() { return ::SetCapture(m_hWnd); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND SetParent(HWND hWndNewParent) { return ::SetParent(m_hWnd, hWndNewParent); }
  HWND GetWindow(UINT nCmd) const { return ::GetWindow(m_hWnd, nCmd); }
  HWND GetTopLevelParent() const;
  HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
  BOOL SetDlgItemText(int nID, LPCWSTR lpszString) { return ::SetDlgItemTextW(m_hWnd, nID, lpszString); }
  UINT GetDlgItemText(int nID, LPWSTR lpStr, int nMaxCount) const { return ::GetDlgItemTextW(m_hWnd, nID, lpStr, nMaxCount); }
  BOOL CheckDlgButton(int nIDButton, UINT nCheck) { return ::CheckDlgButton(m_hWnd, nIDButton, nCheck); }
  UINT IsDlgButtonChecked(int nIDButton) const { return ::IsDlgButtonChecked(m_hWnd, nIDButton); }
  LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::SendDlgItemMessageW(m_hWnd, nID, message, wParam, lParam); }
  HWND GotoDlgCtrl(HWND hWndCtrl) const;
  int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = L"", UINT nType = MB_OK) { return ::MessageBoxW(m_hWnd, lpszText, lpszCaption, nType); }
  BOOL FlashWindow(BOOL bInvert) { return ::FlashWindow(m_hWnd, bInvert); }
  BOOL ShowScrollBar(UINT nBar, BOOL bShow = TRUE) { return ::ShowScrollBar(m_hWnd, nBar, bShow); }
  DWORD GetWindowThreadID() const { return ::GetWindowThreadProcessId(m_hWnd, nullptr); }

private:
  BOOL ModifyLong(int index, DWORD dwRemove, DWORD dwAdd, UINT nFlags);
};

// Window styles a class creates its windows with unless Create is given some.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
public:
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};

// Styles always added to what the given traits produce.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0, class TWinTraits = CWinTraits<>>
class CWinTraitsOR {
public:
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle | t_dwStyle | TWinTraits::GetWndStyle(dwStyle); }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle | t_dwExStyle | TWinTraits::GetWndExStyle(dwExStyle); }
};

typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CControlWinTraits;
typedef CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE> CFrameWinTraits;
typedef CWinTraits<WS_OVERLAPPEDWINDOW | WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_MDICHILD> CMDIChildWinTraits;
typedef CWinTraits<0, 0> CNullTraits;

// Its one virtual is the first slot of every window object's table.
class CMessageMap {
public:
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;
};

// Message maps of other objects, chained in and out at run time by id.
class CDynamicChain {
public:
  CDynamicChain() = default;
  CDynamicChain(const CDynamicChain&) = delete;
  CDynamicChain& operator=(const CDynamicChain&) = delete;
  ~CDynamicChain();
  BOOL SetChainEntry(DWORD dwChainID, CMessageMap* pObject, DWORD dwMsgMapID = 0);
  BOOL RemoveChainEntry(DWORD dwChainID);
  BOOL CallChain(DWORD dwChainID, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

private:
  struct Entry {
    DWORD chain;
    CMessageMap* object;
    DWORD map;
  };
  Entry* m_entries = nullptr;
  int m_count = 0;
};

// The window's class: registered on the first Create, under a generated name
// when none is declared; a superclass keeps the procedure of the class it extends.
struct CWndClassInfo {
  WNDCLASSEXW m_wc;
  LPCWSTR m_lpszOrigName;
  WNDPROC pWndProc;
  LPCWSTR m_lpszCursorID;
  BOOL m_bSystemCursor;
  ATOM m_atom;
  WCHAR m_szAutoName[5 + sizeof(void*) * 2 + 1];
  ATOM Register(WNDPROC* pProc);
};

#define DECLARE_WND_CLASS(WndClassName) DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                                 \
  static ::ATL::CWndClassInfo& GetWndClassInfo() {                                                       \
    static ::ATL::CWndClassInfo wc = {                                                                   \
        {sizeof(WNDCLASSEXW), static_cast<UINT>(style), StartWindowProc, 0, 0, nullptr, nullptr, nullptr, \
         reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((bkgnd) + 1)), nullptr, WndClassName, nullptr},   \
        nullptr, nullptr, IDC_ARROW, TRUE, 0, L""};                                                      \
    return wc;                                                                                           \
  }

#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                         \
  static ::ATL::CWndClassInfo& GetWndClassInfo() {                                                     \
    static ::ATL::CWndClassInfo wc = {                                                                 \
        {sizeof(WNDCLASSEXW), 0, StartWindowProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,   \
         WndClassName, nullptr},                                                                       \
        OrigWndClassName, nullptr, nullptr, TRUE, 0, L""};                                             \
    return wc;                                                                                         \
  }

#define DECLARE_EMPTY_MSG_MAP()                                                                       \
 public:                                                                                              \
  BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD = 0) { return FALSE; }

// The message being handled, for handlers that need its time or position.
struct _ATL_MSG : public MSG {};

template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
public:
  CWndProcThunk m_thunk;
  const MSG* m_pCurrentMsg = nullptr;
  DWORD m_dwState = 0;
  enum { WINSTATE_DESTROYED = 0x00000001 };

  CWindowImplRoot() = default;
  virtual ~CWindowImplRoot() = default;

  const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

  // Sends the notifications a parent got back to the control that sent them.
  LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  static BOOL DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
  LRESULT ForwardNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    LRESULT lResult = 0;
    switch (uMsg) {
      case WM_COMMAND: case WM_NOTIFY: case WM_PARENTNOTIFY: case WM_DRAWITEM: case WM_MEASUREITEM:
      case WM_COMPAREITEM: case WM_DELETEITEM: case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_HSCROLL:
      case WM_VSCROLL: case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORMSGBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
        lResult = ::SendMessageW(this->GetParent(), uMsg, wParam, lParam);
        break;
      default:
        bHandled = FALSE;
        break;
    }
    return lResult;
  }
};

// Runs the message map with this message as the current one; a nested call
// sees its own and the outer one is back afterwards.
template <class T>
BOOL RunMessageMap(T* pThis, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  MSG msg = {pThis->m_hWnd, uMsg, wParam, lParam, 0, {0, 0}};
  const MSG* pOldMsg = pThis->m_pCurrentMsg;
  pThis->m_pCurrentMsg = &msg;
  BOOL bRet = pThis->ProcessWindowMessage(pThis->m_hWnd, uMsg, wParam, lParam, lRes, 0);
  pThis->m_pCurrentMsg = pOldMsg;
  return bRet;
}

// After a window or dialog procedure ran: the final message comes, with the handle cleared,
// when the outermost call for a destroyed window returns.
template <class T>
void EndOfMessage(T* pThis, UINT uMsg, const MSG* pOldMsg) {
  if (uMsg == WM_NCDESTROY) pThis->m_dwState |= T::WINSTATE_DESTROYED;
  if ((pThis->m_dwState & T::WINSTATE_DESTROYED) && pOldMsg == nullptr) {
    HWND hWndThis = pThis->m_hWnd;
    pThis->m_hWnd = nullptr;
    pThis->m_dwState &= ~static_cast<DWORD>(T::WINSTATE_DESTROYED);
    pThis->OnFinalMessage(hWndThis);
  }
}

// Reflected notifications arrive at the control with this added.
#define OCM__BASE (WM_USER + 0x1c00)
#define OCM_COMMAND (OCM__BASE + WM_COMMAND)
#define OCM_CTLCOLORBTN (OCM__BASE + WM_CTLCOLORBTN)
#define OCM_CTLCOLOREDIT (OCM__BASE + WM_CTLCOLOREDIT)
#define OCM_CTLCOLORDLG (OCM__BASE + WM_CTLCOLORDLG)
#define OCM_CTLCOLORLISTBOX (OCM__BASE + WM_CTLCOLORLISTBOX)
#define OCM_CTLCOLORMSGBOX (OCM__BASE + WM_CTLCOLORMSGBOX)
#define OCM_CTLCOLORSCROLLBAR (OCM__BASE + WM_CTLCOLORSCROLLBAR)
#define OCM_CTLCOLORSTATIC (OCM__BASE + WM_CTLCOLORSTATIC)
#define OCM_DRAWITEM (OCM__BASE + WM_DRAWITEM)
#define OCM_MEASUREITEM (OCM__BASE + WM_MEASUREITEM)
#define OCM_DELETEITEM (OCM__BASE + WM_DELETEITEM)
#define OCM_VKEYTOITEM (OCM__BASE + WM_VKEYTOITEM)
#define OCM_CHARTOITEM (OCM__BASE + WM_CHARTOITEM)
#define OCM_COMPAREITEM (OCM__BASE + WM_COMPAREITEM)
#define OCM_HSCROLL (OCM__BASE + WM_HSCROLL)
#define OCM_VSCROLL (OCM__BASE + WM_VSCROLL)
#define OCM_PARENTNOTIFY (OCM__BASE + WM_PARENTNOTIFY)
#define OCM_NOTIFY (OCM__BASE + WM_NOTIFY)

template <class TBase>
LRESULT CWindowImplRoot<TBase>::ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  HWND hWndChild = nullptr;
  switch (uMsg) {
    case WM_COMMAND:
      if (lParam != 0) hWndChild = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      hWndChild = reinterpret_cast<LPNMHDR>(lParam)->hwndFrom;
      break;
    case WM_PARENTNOTIFY:
      switch (LOWORD(wParam)) {
        case WM_CREATE: case WM_DESTROY:
          hWndChild = reinterpret_cast<HWND>(lParam);
          break;
        default:
          hWndChild = this->GetDlgItem(HIWORD(wParam));
          break;
      }
      break;
    case WM_DRAWITEM:
      if (wParam) hWndChild = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)->hwndItem;
      break;
    case WM_MEASUREITEM:
      if (wParam) hWndChild = this->GetDlgItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)->CtlID);
      break;
    case WM_COMPAREITEM:
      if (wParam) hWndChild = reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam)->hwndItem;
      break;
    case WM_DELETEITEM:
      if (wParam) hWndChild = reinterpret_cast<LPDELETEITEMSTRUCT>(lParam)->hwndItem;
      break;
    case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_HSCROLL: case WM_VSCROLL:
    case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
      hWndChild = reinterpret_cast<HWND>(lParam);
      break;
    default:
      break;
  }
  if (!hWndChild) {
    bHandled = FALSE;
    return 1;
  }
  return ::SendMessageW(hWndChild, OCM__BASE + uMsg, wParam, lParam);
}

template <class TBase>
BOOL CWindowImplRoot<TBase>::DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  switch (uMsg) {
    case OCM_COMMAND: case OCM_NOTIFY: case OCM_PARENTNOTIFY: case OCM_DRAWITEM: case OCM_MEASUREITEM:
    case OCM_COMPAREITEM: case OCM_DELETEITEM: case OCM_VKEYTOITEM: case OCM_CHARTOITEM: case OCM_HSCROLL:
    case OCM_VSCROLL: case OCM_CTLCOLORBTN: case OCM_CTLCOLORDLG: case OCM_CTLCOLOREDIT: case OCM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORMSGBOX: case OCM_CTLCOLORSCROLLBAR: case OCM_CTLCOLORSTATIC:
      lResult = ::DefWindowProcW(hWnd, uMsg - OCM__BASE, wParam, lParam);
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
public:
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

  // An object that ends before its window gives the window back the
  // procedure it replaced, so that later messages do not reach freed memory.
  ~CWindowImplBaseT() override {
    if (this->m_hWnd && ::IsWindow(this->m_hWnd))
      ::SetWindowLongPtrW(this->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
  }

  static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

  virtual WNDPROC GetWindowProc() { return WindowProc; }
  // Called once the window is gone (after WM_NCDESTROY), with the handle cleared.
  virtual void OnFinalMessage(HWND /*hWnd*/) {}

  static LRESULT CALLBACK StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND Create(HWND hWndParent, _U_RECT rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
              _U_MENUorID MenuOrID, ATOM atom, LPVOID lpCreateParam);

  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A window of our own class goes straight to the system's procedure; a
    // superclass or subclass reaches the procedure it replaced.
    if (m_pfnSuperWindowProc == ::DefWindowProcW) return ::DefWindowProcW(this->m_hWnd, uMsg, wParam, lParam);
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
  }
  LRESULT DefWindowProc() {
    const MSG* pMsg = this->m_pCurrentMsg;
    return pMsg ? DefWindowProc(pMsg->message, pMsg->wParam, pMsg->lParam) : 0;
  }

  // Takes over an existing window; false when it already has an object or no thunk can be made.
  BOOL SubclassWindow(HWND hWnd);
  // Gives the window its old procedure back; with bForce, even when someone subclassed it after us.
  HWND UnsubclassWindow(BOOL bForce = FALSE);
};

template <class TBase, class TWinTraits>
LRESULT CALLBACK CWindowImplBaseT<TBase, TWinTraits>::StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* pThis = static_cast<CWindowImplBaseT*>(AtlExtractCreateWndData());
  if (!pThis) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
  pThis->m_hWnd = hWnd;
  // The thunk was made before creation (Create fails without one).
  pThis->m_thunk.Init(pThis->GetWindowProc(), pThis);
  WNDPROC pProc = pThis->m_thunk.GetWNDPROC();
  ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pProc));
  return pProc(hWnd, uMsg, wParam, lParam);
}

template <class TBase, class TWinTraits>
LRESULT CALLBACK CWindowImplBaseT<TBase, TWinTraits>::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* pThis = reinterpret_cast<CWindowImplBaseT*>(hWnd);
  const MSG* pOldMsg = pThis->m_pCurrentMsg;
  LRESULT lRes = 0;
  BOOL bRet = RunMessageMap(pThis, uMsg, wParam, lParam, lRes);
  if (!bRet) {
    if (uMsg != WM_NCDESTROY) {
      lRes = pThis->DefWindowProc(uMsg, wParam, lParam);
    } else {
      // A subclassed window gets its old procedure back before it goes, so
      // that no late message reaches a dead object.
      const bool hooked = pThis->m_pfnSuperWindowProc != ::DefWindowProcW;
      LONG_PTR ours = hooked ? ::GetWindowLongPtrW(pThis->m_hWnd, GWLP_WNDPROC) : 0;
      lRes = pThis->DefWindowProc(uMsg, wParam, lParam);
      if (hooked && ::GetWindowLongPtrW(pThis->m_hWnd, GWLP_WNDPROC) == ours)
        ::SetWindowLongPtrW(pThis->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pThis->m_pfnSuperWindowProc));
    }
  }
  EndOfMessage(pThis, uMsg, pOldMsg);
  return lRes;
}

template <class TBase, class TWinTraits>
HWND CWindowImplBaseT<TBase, TWinTraits>::Create(HWND hWndParent, _U_RECT rect, LPCWSTR szWindowName, DWORD dwStyle,
                                                 DWORD dwExStyle, _U_MENUorID MenuOrID, ATOM atom, LPVOID lpCreateParam) {
  if (atom == 0 || this->m_hWnd) return nullptr;
  if (!this->m_thunk.Init(this->GetWindowProc(), this)) {
    ::SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  AtlAddCreateWndData(this);
  if (!rect.m_lpRect) rect.m_lpRect = &TBase::rcDefault;
  HWND hWnd = ::CreateWindowExW(dwExStyle, MAKEINTATOM(atom), szWindowName, dwStyle, rect.m_lpRect->left,
                                rect.m_lpRect->top, rect.m_lpRect->right - rect.m_lpRect->left,
                                rect.m_lpRect->bottom - rect.m_lpRect->top, hWndParent, MenuOrID.m_hMenu,
                                AtlModuleInstance(), lpCreateParam);
  if (!hWnd && !this->m_hWnd) {
    // No message reached the window: take our entry back.
    DWORD err = ::GetLastError();
    AtlRemoveCreateWndData(this);
    ::SetLastError(err);
  }
  return hWnd;
}

template <class TBase, class TWinTraits>
BOOL CWindowImplBaseT<TBase, TWinTraits>::SubclassWindow(HWND hWnd) {
  if (this->m_hWnd || !::IsWindow(hWnd)) return FALSE;
  if (!this->m_thunk.Init(GetWindowProc(), this)) return FALSE;
  WNDPROC pProc = this->m_thunk.GetWNDPROC();
  auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pProc)));
  if (!old) return FALSE;
  m_pfnSuperWindowProc = old;
  this->m_hWnd = hWnd;
  return TRUE;
}

template <class TBase, class TWinTraits>
HWND CWindowImplBaseT<TBase, TWinTraits>::UnsubclassWindow(BOOL bForce) {
  WNDPROC pOurProc = this->m_thunk.GetWNDPROC();
  auto pActive = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(this->m_hWnd, GWLP_WNDPROC));
  if (this->m_pCurrentMsg != nullptr) return nullptr;
  if (pOurProc != pActive && !bForce) return nullptr;
  if (!::SetWindowLongPtrW(this->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc))) return nullptr;
  m_pfnSuperWindowProc = ::DefWindowProcW;
  HWND hWnd = this->m_hWnd;
  this->m_hWnd = nullptr;
  return hWnd;
}

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
public:
  using CWindowImplBaseT<TBase, TWinTraits>::StartWindowProc;
  DECLARE_WND_CLASS(nullptr)

  static LPCWSTR GetWndCaption() { return nullptr; }

  HWND Create(HWND hWndParent, _U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, _U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    if (T::GetWndClassInfo().m_lpszOrigName == nullptr) T::GetWndClassInfo().m_lpszOrigName = this->GetWndClassName();
    ATOM atom = T::GetWndClassInfo().Register(&this->m_pfnSuperWindowProc);
    dwStyle = T::GetWndStyle(dwStyle);
    dwExStyle = T::GetWndExStyle(dwExStyle);
    if (szWindowName == nullptr) szWindowName = T::GetWndCaption();
    return CWindowImplBaseT<TBase, TWinTraits>::Create(hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                                                       MenuOrID, atom, lpCreateParam);
  }
};

}  // namespace ATL

// ---- Message maps -------------------------------------------------------

#define BEGIN_MSG_MAP(theClass)                                                                          \
 public:                                                                                                 \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,        \
                            DWORD dwMsgMapID = 0) {                                                      \
    BOOL bHandled = TRUE;                                                                                \
    (void)hWnd; (void)uMsg; (void)wParam; (void)lParam; (void)lResult; (void)bHandled;                   \
    switch (dwMsgMapID) {                                                                                \
      case 0:

#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:

#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
  }                   \
  return FALSE;       \
  }

#define MESSAGE_HANDLER(msg, func)                        \
  if (uMsg == (msg)) {                                    \
    bHandled = TRUE;                                      \
    lResult = func(uMsg, wParam, lParam, bHandled);       \
    if (bHandled) return TRUE;                            \
  }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)    \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {          \
    bHandled = TRUE;                                      \
    lResult = func(uMsg, wParam, lParam, bHandled);       \
    if (bHandled) return TRUE;                            \
  }

#define COMMAND_HANDLER(id, code, func)                                                              \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                    \
    bHandled = TRUE;                                                                                 \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
    if (bHandled) return TRUE;                                                                       \
  }

#define COMMAND_ID_HANDLER(id, func)                                                                 \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                \
    bHandled = TRUE;                                                                                 \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
    if (bHandled) return TRUE;                                                                       \
  }

#define COMMAND_CODE_HANDLER(code, func)                                                             \
  if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                              \
    bHandled = TRUE;                                                                                 \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
    if (bHandled) return TRUE;                                                                       \
  }

#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                                 \
  if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) {             \
    bHandled = TRUE;                                                                                 \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
    if (bHandled) return TRUE;                                                                       \
  }

#define NOTIFY_HANDLER(id, cd, func)                                                                 \
  if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom &&                      \
      (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                             \
    bHandled = TRUE;                                                                                 \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);           \
    if (bHandled) return TRUE;                                                                       \
  }

#define NOTIFY_ID_HANDLER(id, func)                                                                  \
  if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom) {                      \
    bHandled = TRUE;                                                                                 \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);           \
    if (bHandled) return TRUE;                                                                       \
  }

#define NOTIFY_CODE_HANDLER(cd, func)                                                                \
  if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                        \
    bHandled = TRUE;                                                                                 \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);           \
    if (bHandled) return TRUE;                                                                       \
  }

#define CHAIN_MSG_MAP(theChainClass)                                                          \
  {                                                                                           \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                  \
  {                                                                                           \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                       \
  {                                                                                                      \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE; \
  }

#define CHAIN_MSG_MAP_ALT_MEMBER(theChainMember, msgMapID)                                               \
  {                                                                                                      \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE; \
  }

#define CHAIN_MSG_MAP_DYNAMIC(dynaChainID)                                                \
  {                                                                                       \
    if (this->CallChain(dynaChainID, hWnd, uMsg, wParam, lParam, lResult)) return TRUE;   \
  }

#define REFLECT_NOTIFICATIONS()                                         \
  {                                                                     \
    bHandled = TRUE;                                                    \
    lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                                          \
  }

#define FORWARD_NOTIFICATIONS()                                           \
  {                                                                       \
    bHandled = TRUE;                                                      \
    lResult = this->ForwardNotifications(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                                            \
  }

#define DEFAULT_REFLECTION_HANDLER()                                                 \
  if (this->DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define REFLECTED_COMMAND_CODE_HANDLER(code, func)                                                   \
  if (uMsg == OCM_COMMAND && (code) == HIWORD(wParam)) {                                             \
    bHandled = TRUE;                                                                                 \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
    if (bHandled) return TRUE;                                                                       \
  }

#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func)                                                      \
  if (uMsg == OCM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                       \
    bHandled = TRUE;                                                                                 \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);           \
    if (bHandled) return TRUE;                                                                       \
  }
