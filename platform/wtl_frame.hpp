#pragma once
// Top-level frame windows: a bar window at the top (a rebar holding tool
// bars), a status bar at the bottom and a client window filling the rest,
// with the accelerator table the message loop's filter applies. Also the
// command bar: the top items of a menu as buttons of a tool bar that drop
// their submenus down, for a menu shown inside the rebar.
#include <windows.h>
#include <commctrl.h>

#include "platform/atl_window.hpp"

namespace WTL {

enum : UINT {
  ATL_IDW_TOOLBAR = 0xE800,
  ATL_IDW_STATUS_BAR = 0xE801,
  ATL_IDW_CLIENT = 0xE900,
  ATL_IDS_IDLEMESSAGE = 0xE001,
};

constexpr DWORD ATL_SIMPLE_REBAR_NOBORDER_STYLE =
    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_AUTOSIZE | RBS_VARHEIGHT | CCS_NODIVIDER;
constexpr DWORD ATL_SIMPLE_STATUSBAR_STYLE = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | SBARS_SIZEGRIP;
constexpr DWORD ATL_SIMPLE_CMDBAR_PANE_STYLE = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_LIST |
                                               TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE;

// A frame's class also names the resources (title, menu, accelerators) CreateEx loads.
struct CFrameWndClassInfo : ATL::CWndClassInfo {
  UINT m_uCommonResourceID;
};

#define DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, style, bkgnd)                           \
  static ::WTL::CFrameWndClassInfo& GetWndClassInfo() {                                                     \
    static ::WTL::CFrameWndClassInfo wc = {                                                                 \
        {{sizeof(WNDCLASSEXW), static_cast<UINT>(style), StartWindowProc, 0, 0, nullptr, nullptr, nullptr,  \
          reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((bkgnd) + 1)), nullptr, WndClassName, nullptr},     \
         nullptr, nullptr, IDC_ARROW, TRUE, 0, L""},                                                        \
        uCommonResourceID};                                                                                 \
    return wc;                                                                                              \
  }

// A frame paints nothing itself (its children cover it): class style 0.
#define DECLARE_FRAME_WND_CLASS(WndClassName, uCommonResourceID) \
  DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, 0, COLOR_WINDOW)

namespace frame_detail {
HWND CreateReBar(HWND hWndParent, DWORD dwStyle, UINT nID);
BOOL AddReBarBand(HWND hWndReBar, HWND hWndBand, int nID, LPCWSTR lpstrTitle, BOOL bNewRow, int cxExtra);
HWND CreateStatusBar(HWND hWndParent, LPCWSTR lpstrText, DWORD dwStyle, UINT nID);
// The buttons a band cannot show, as a menu dropped down from its chevron.
void ShowChevronMenu(HWND hWndFrame, const NMREBARCHEVRON* pChevron);
void ShowMenuPrompt(HWND hWndStatusBar, UINT nItemID, UINT nFlags, HMENU hMenu);
void FillToolTipText(NMTTDISPINFOW* pInfo);
void FillToolTipText(NMTTDISPINFOA* pInfo);
}  // namespace frame_detail

template <class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CFrameWindowImplBase : public ATL::CWindowImplBaseT<TBase, TWinTraits> {
public:
  HWND m_hWndToolBar = nullptr;
  HWND m_hWndStatusBar = nullptr;
  HWND m_hWndClient = nullptr;
  HACCEL m_hAccel = nullptr;

  // The accelerator filter; a frame that is a message filter calls it from its own.
  BOOL PreTranslateMessage(MSG* pMsg) {
    return m_hAccel != nullptr && ::TranslateAcceleratorW(this->m_hWnd, m_hAccel, pMsg) != 0;
  }

  static HWND CreateSimpleReBarCtrl(HWND hWndParent, DWORD dwStyle = ATL_SIMPLE_REBAR_NOBORDER_STYLE,
                                    UINT nID = ATL_IDW_TOOLBAR) {
    return frame_detail::CreateReBar(hWndParent, dwStyle, nID);
  }
  BOOL CreateSimpleReBar(DWORD dwStyle = ATL_SIMPLE_REBAR_NOBORDER_STYLE, UINT nID = ATL_IDW_TOOLBAR) {
    m_hWndToolBar = CreateSimpleReBarCtrl(this->m_hWnd, dwStyle, nID);
    return m_hWndToolBar != nullptr;
  }
  // A band on its own line when bNewRow, without gripper, as wide as the
  // child (a tool bar: up to its last button's right edge) plus cxExtra, and
  // at least as high as the child's buttons.
  static BOOL AddSimpleReBarBandCtrl(HWND hWndReBar, HWND hWndBand, int nID = 0, LPCWSTR lpstrTitle = nullptr,
                                     BOOL bNewRow = FALSE, int cxExtra = 0) {
    return frame_detail::AddReBarBand(hWndReBar, hWndBand, nID, lpstrTitle, bNewRow, cxExtra);
  }
  BOOL AddSimpleReBarBand(HWND hWndBand, LPCWSTR lpstrTitle = nullptr, BOOL bNewRow = FALSE, int cxExtra = 0) {
    return AddSimpleReBarBandCtrl(m_hWndToolBar, hWndBand, 0, lpstrTitle, bNewRow, cxExtra);
  }

  BOOL CreateSimpleStatusBar(LPCWSTR lpstrText, DWORD dwStyle = ATL_SIMPLE_STATUSBAR_STYLE, UINT nID = ATL_IDW_STATUS_BAR) {
    m_hWndStatusBar = frame_detail::CreateStatusBar(this->m_hWnd, lpstrText, dwStyle, nID);
    return m_hWndStatusBar != nullptr;
  }
  BOOL CreateSimpleStatusBar(UINT nTextID = ATL_IDS_IDLEMESSAGE, DWORD dwStyle = ATL_SIMPLE_STATUSBAR_STYLE,
                             UINT nID = ATL_IDW_STATUS_BAR) {
    wchar_t text[128] = L"";
    ::LoadStringW(ATL::AtlModuleInstance(), nTextID, text, 128);
    return CreateSimpleStatusBar(text, dwStyle, nID);
  }

  // Gives the bars their places and takes their room out of rect. A bar
  // counts by its own visible style, so that a frame is laid out before it is shown.
  void UpdateBarsPosition(RECT& rect, BOOL bResizeBars = TRUE) {
    if (m_hWndToolBar && HasVisibleStyle(m_hWndToolBar)) {
      if (bResizeBars) {
        ::SendMessageW(m_hWndToolBar, WM_SIZE, 0, 0);
        ::InvalidateRect(m_hWndToolBar, nullptr, TRUE);
      }
      RECT rc;
      ::GetWindowRect(m_hWndToolBar, &rc);
      rect.top += rc.bottom - rc.top;
    }
    if (m_hWndStatusBar && HasVisibleStyle(m_hWndStatusBar)) {
      if (bResizeBars) ::SendMessageW(m_hWndStatusBar, WM_SIZE, 0, 0);
      RECT rc;
      ::GetWindowRect(m_hWndStatusBar, &rc);
      rect.bottom -= rc.bottom - rc.top;
    }
  }

  BEGIN_MSG_MAP(CFrameWindowImplBase)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnToolTipTextW)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOA, OnToolTipTextA)
  END_MSG_MAP()

  // The main window of the thread ends its loop; child and pop-up frames do not.
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if ((this->GetStyle() & (WS_CHILD | WS_POPUP)) == 0) ::PostQuitMessage(1);
    bHandled = FALSE;
    return 1;
  }
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_hWndClient && HasVisibleStyle(m_hWndClient)) ::SetFocus(m_hWndClient);
    bHandled = FALSE;
    return 1;
  }
  // With a client window everything is covered: no erasing, no flicker.
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_hWndClient) return 1;
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnMenuSelect(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    bHandled = FALSE;
    if (m_hWndStatusBar) frame_detail::ShowMenuPrompt(m_hWndStatusBar, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
    return 1;
  }
  LRESULT OnToolTipTextW(int, LPNMHDR pnmh, BOOL&) {
    frame_detail::FillToolTipText(reinterpret_cast<NMTTDISPINFOW*>(pnmh));
    return 0;
  }
  LRESULT OnToolTipTextA(int, LPNMHDR pnmh, BOOL&) {
    frame_detail::FillToolTipText(reinterpret_cast<NMTTDISPINFOA*>(pnmh));
    return 0;
  }

private:
  static bool HasVisibleStyle(HWND hWnd) { return (::GetWindowLongW(hWnd, GWL_STYLE) & WS_VISIBLE) != 0; }
};

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CFrameWindowImpl : public CFrameWindowImplBase<TBase, TWinTraits> {
  typedef CFrameWindowImplBase<TBase, TWinTraits> baseClass;

public:
  using baseClass::StartWindowProc;
  DECLARE_FRAME_WND_CLASS(nullptr, 0)

  HWND Create(HWND hWndParent = nullptr, ATL::_U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, HMENU hMenu = nullptr, LPVOID lpCreateParam = nullptr) {
    if (T::GetWndClassInfo().m_lpszOrigName == nullptr) T::GetWndClassInfo().m_lpszOrigName = this->GetWndClassName();
    ATOM atom = T::GetWndClassInfo().Register(&this->m_pfnSuperWindowProc);
    dwStyle = T::GetWndStyle(dwStyle);
    dwExStyle = T::GetWndExStyle(dwExStyle);
    if (!rect.m_lpRect) rect.m_lpRect = &TBase::rcDefault;
    return baseClass::Create(hWndParent, rect, szWindowName, dwStyle, dwExStyle, hMenu, atom, lpCreateParam);
  }

  // Title, menu and accelerators from the resources the class names; a
  // resource the program lacks is simply absent.
  HWND CreateEx(HWND hWndParent = nullptr, ATL::_U_RECT rect = nullptr, DWORD dwStyle = 0, DWORD dwExStyle = 0,
                LPVOID lpCreateParam = nullptr) {
    const UINT id = T::GetWndClassInfo().m_uCommonResourceID;
    HINSTANCE inst = ATL::AtlModuleInstance();
    wchar_t title[256] = L"";
    HMENU hMenu = nullptr;
    if (id != 0) {
      ::LoadStringW(inst, id, title, 256);
      hMenu = ::LoadMenuW(inst, MAKEINTRESOURCEW(id));
    }
    HWND hWnd = static_cast<T*>(this)->Create(hWndParent, rect, title, dwStyle, dwExStyle, hMenu, lpCreateParam);
    if (!hWnd) {
      // A menu no window took would leak.
      if (hMenu) ::DestroyMenu(hMenu);
      return nullptr;
    }
    if (id != 0) this->m_hAccel = ::LoadAcceleratorsW(inst, MAKEINTRESOURCEW(id));
    return hWnd;
  }

  // Rebar at the top, status bar at the bottom, the client in between.
  void UpdateLayout(BOOL bResizeBars = TRUE) {
    RECT rect;
    this->GetClientRect(&rect);
    this->UpdateBarsPosition(rect, bResizeBars);
    if (this->m_hWndClient)
      ::SetWindowPos(this->m_hWndClient, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
  }

  BEGIN_MSG_MAP(CFrameWindowImpl)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    NOTIFY_CODE_HANDLER(RBN_AUTOSIZE, OnReBarAutoSize)
    NOTIFY_CODE_HANDLER(RBN_CHEVRONPUSHED, OnChevronPushed)
    CHAIN_MSG_MAP(baseClass)
  END_MSG_MAP()

  LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != SIZE_MINIMIZED) static_cast<T*>(this)->UpdateLayout();
    bHandled = FALSE;
    return 1;
  }
  LRESULT OnReBarAutoSize(int, LPNMHDR, BOOL&) {
    // The rebar already sized itself: only the client follows.
    static_cast<T*>(this)->UpdateLayout(FALSE);
    return 0;
  }
  LRESULT OnChevronPushed(int, LPNMHDR pnmh, BOOL&) {
    frame_detail::ShowChevronMenu(this->m_hWnd, reinterpret_cast<NMREBARCHEVRON*>(pnmh));
    return 0;
  }
};

// A menu shown as a row of tool bar buttons, one per top item; a click drops
// the item's submenu down, owned by the top-level window so that its
// WM_INITMENUPOPUP, WM_MENUSELECT and WM_COMMAND reach the frame as from a
// window menu. The bar owns the menu attached to it.
class CCommandBarCtrl : public ATL::CWindowImpl<CCommandBarCtrl> {
public:
  CCommandBarCtrl();
  ~CCommandBarCtrl() override;

  HWND Create(HWND hWndParent, ATL::_U_RECT rect = nullptr, DWORD dwStyle = ATL_SIMPLE_CMDBAR_PANE_STYLE, UINT nID = 0);
  // Replaces the buttons by the top items of hMenu (null: no buttons).
  BOOL AttachMenu(HMENU hMenu);
  HMENU GetMenu() const { return m_hMenu; }
  // Opens the submenu of the button at this index, as a click does.
  BOOL DropDown(int nIndex);

  // The window that had the keyboard focus before the bar took it.
  HWND m_hWndFocus = nullptr;

  // A band's child answers this with its menu when it is a command bar.
  static UINT GetMenuMessage();

  BEGIN_MSG_MAP(CCommandBarCtrl)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    if (uMsg == GetMenuMessage()) {
      lResult = reinterpret_cast<LRESULT>(m_hMenu);
      return TRUE;
    }
  END_MSG_MAP()

private:
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled);
  LRESULT OnSetFocus(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
  void RemoveButtons();

  HMENU m_hMenu = nullptr;
};

}  // namespace WTL
