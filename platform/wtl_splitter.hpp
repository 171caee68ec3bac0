#pragma once
// A window split in two panes by a bar the user drags with the mouse or moves
// with the arrow keys while dragging. The bar is vertical (panes side by side)
// or horizontal (panes above each other), chosen per object.
#include <windows.h>

#include "platform/atl_window.hpp"

namespace WTL {

enum : int { SPLIT_PANE_LEFT = 0, SPLIT_PANE_RIGHT = 1, SPLIT_PANE_TOP = 0, SPLIT_PANE_BOTTOM = 1, SPLIT_PANE_NONE = -1 };

// How the bar follows a resize: keep its share of the size, keep the right
// (bottom) pane's size, or (neither set) keep the left (top) pane's size.
enum : DWORD {
  SPLIT_PROPORTIONAL = 0x00000001,
  SPLIT_NONINTERACTIVE = 0x00000002,
  SPLIT_RIGHTALIGNED = 0x00000004,
  SPLIT_BOTTOMALIGNED = SPLIT_RIGHTALIGNED,
};

namespace splitter_detail {
// The inverted bar shown while a drag without full-window dragging runs.
void DrawGhostBar(HWND hWnd, const RECT& rcBar);
HCURSOR SizeCursor(bool bVertical);
}  // namespace splitter_detail

template <class T>
class CSplitterImpl {
public:
  enum { m_nPanesCount = 2, m_nPropMax = 10000, m_cxyStep = 10 };

  explicit CSplitterImpl(bool bVertical = true) : m_bVertical(bVertical) {}

  bool m_bVertical;
  HWND m_hWndPane[m_nPanesCount] = {nullptr, nullptr};
  RECT m_rcSplitter = {0, 0, 0, 0};
  int m_xySplitterPos = -1;  // -1: not placed yet, the middle once there is room
  int m_nDefActivePane = SPLIT_PANE_NONE;
  int m_cxySplitBar = 4;
  int m_cxyMin = 0;
  int m_cxyBarEdge = 0;
  bool m_bFullDrag = true;
  DWORD m_dwExtendedStyle = SPLIT_PROPORTIONAL;
  int m_nSinglePane = SPLIT_PANE_NONE;

  // Drag state: the grab offset within the bar, the place the bar started
  // from (Escape goes back there), the ghost bar's place when not full drag.
  bool m_bDragging = false;
  int m_cxyDragOffset = 0;
  int m_xySplitterPosStart = -1;
  int m_xySplitterPosNew = -1;
  HWND m_hWndFocusSave = nullptr;

  int m_nProportionalPos = 0;
  bool m_bUpdateProportionalPos = true;

  // ---- Geometry ------------------------------------------------------------

  void SetSplitterRect(LPRECT lpRect = nullptr, bool bUpdate = true) {
    T* pT = static_cast<T*>(this);
    if (lpRect)
      m_rcSplitter = *lpRect;
    else
      pT->GetClientRect(&m_rcSplitter);
    if (m_xySplitterPos == -1) {
      SetSplitterPos(-1, false);  // the middle, once there is room
    } else if (IsProportional()) {
      UpdateProportionalPos();
    } else if (IsRightAligned()) {
      UpdateRightAlignPos();
    } else {
      // The left pane keeps its size; only the clamping to the new size applies.
      m_bUpdateProportionalPos = false;
      SetSplitterPos(m_xySplitterPos, false);
    }
    if (bUpdate) UpdateSplitterLayout();
  }
  void GetSplitterRect(LPRECT lpRect) const { *lpRect = m_rcSplitter; }

  // -1 places the bar in the middle. Answers whether the bar moved.
  bool SetSplitterPos(int xyPos = -1, bool bUpdate = true) {
    const int total = Extent();
    if (xyPos == -1) {
      // Before the window has a size there is no middle: the bar stays unplaced.
      if (total <= 0) return false;
      xyPos = (total - m_cxySplitBar - m_cxyBarEdge) / 2;
    }
    // The left pane's minimum wins when there is no room for both.
    const int upper = total - m_cxySplitBar - m_cxyBarEdge - m_cxyMin;
    if (xyPos > upper) xyPos = upper;
    if (xyPos < m_cxyMin) xyPos = m_cxyMin;
    const bool changed = m_xySplitterPos != xyPos;
    m_xySplitterPos = xyPos;
    if (m_bUpdateProportionalPos) {
      if (IsProportional())
        StoreProportionalPos();
      else if (IsRightAligned())
        StoreRightAlignPos();
    } else {
      m_bUpdateProportionalPos = true;
    }
    if (bUpdate && changed) UpdateSplitterLayout();
    return changed;
  }
  int GetSplitterPos() const { return m_xySplitterPos; }
  bool SetSplitterPosPct(int nPct, bool bUpdate = true) {
    if (nPct < 0 || nPct > 100) return false;
    return SetSplitterPos(::MulDiv(Extent() - m_cxySplitBar - m_cxyBarEdge, nPct, 100), bUpdate);
  }

  bool SetSinglePaneMode(int nPane = SPLIT_PANE_NONE) {
    if (nPane != SPLIT_PANE_NONE && nPane != 0 && nPane != 1) return false;
    if (nPane != SPLIT_PANE_NONE) {
      const int other = nPane ^ 1;
      if (m_hWndPane[nPane] && !::IsWindowVisible(m_hWndPane[nPane])) ::ShowWindow(m_hWndPane[nPane], SW_SHOW);
      // The focus must not stay in a pane nobody sees.
      HWND focus = ::GetFocus();
      if (m_hWndPane[other]) {
        if (focus && (focus == m_hWndPane[other] || ::IsChild(m_hWndPane[other], focus)) && m_hWndPane[nPane])
          ::SetFocus(m_hWndPane[nPane]);
        ::ShowWindow(m_hWndPane[other], SW_HIDE);
      }
    } else if (m_nSinglePane != SPLIT_PANE_NONE) {
      const int other = m_nSinglePane ^ 1;
      if (m_hWndPane[other]) ::ShowWindow(m_hWndPane[other], SW_SHOW);
    }
    m_nSinglePane = nPane;
    UpdateSplitterLayout();
    return true;
  }
  int GetSinglePaneMode() const { return m_nSinglePane; }

  DWORD GetSplitterExtendedStyle() const { return m_dwExtendedStyle; }
  DWORD SetSplitterExtendedStyle(DWORD dwExtendedStyle, DWORD dwMask = 0) {
    const DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = dwMask == 0 ? dwExtendedStyle : ((m_dwExtendedStyle & ~dwMask) | (dwExtendedStyle & dwMask));
    // The anchor of the new mode is taken from where the bar is now.
    if (IsProportional())
      StoreProportionalPos();
    else if (IsRightAligned())
      StoreRightAlignPos();
    return old;
  }

  bool IsVertical() const { return m_bVertical; }

  // ---- Panes ---------------------------------------------------------------

  void SetSplitterPanes(HWND hWndLeftTop, HWND hWndRightBottom, bool bUpdate = true) {
    m_hWndPane[0] = hWndLeftTop;
    m_hWndPane[1] = hWndRightBottom;
    if (bUpdate) UpdateSplitterLayout();
  }
  bool SetSplitterPane(int nPane, HWND hWnd, bool bUpdate = true) {
    if (nPane != 0 && nPane != 1) return false;
    m_hWndPane[nPane] = hWnd;
    if (bUpdate) UpdateSplitterLayout();
    return true;
  }
  HWND GetSplitterPane(int nPane) const { return (nPane == 0 || nPane == 1) ? m_hWndPane[nPane] : nullptr; }

  // The pane that holds the keyboard focus, or SPLIT_PANE_NONE.
  int GetActivePane() const {
    HWND focus = ::GetFocus();
    if (!focus) return SPLIT_PANE_NONE;
    for (int i = 0; i < m_nPanesCount; ++i)
      if (m_hWndPane[i] && (m_hWndPane[i] == focus || ::IsChild(m_hWndPane[i], focus))) return i;
    return SPLIT_PANE_NONE;
  }
  bool SetActivePane(int nPane) {
    if (nPane != 0 && nPane != 1) return false;
    if (m_nSinglePane != SPLIT_PANE_NONE && nPane != m_nSinglePane) return false;
    if (!m_hWndPane[nPane]) return false;
    ::SetFocus(m_hWndPane[nPane]);
    m_nDefActivePane = nPane;
    return true;
  }
  bool ActivateNextPane(bool bNext = true) {
    (void)bNext;  // two panes: the next one either way is the other
    if (m_nSinglePane != SPLIT_PANE_NONE) return false;
    const int active = GetActivePane();
    return SetActivePane(active == SPLIT_PANE_NONE ? 0 : active ^ 1);
  }
  // The pane the user last clicked into (SPLIT_PANE_NONE before the first click).
  int GetDefaultActivePane() const { return m_nDefActivePane; }
  bool SetDefaultActivePane(int nPane) {
    if (nPane != 0 && nPane != 1) return false;
    m_nDefActivePane = nPane;
    return true;
  }

  // ---- Layout and painting -------------------------------------------------

  void UpdateSplitterLayout() {
    if (m_nSinglePane == SPLIT_PANE_NONE && m_xySplitterPos == -1) return;
    T* pT = static_cast<T*>(this);
    RECT rc;
    if (m_nSinglePane == SPLIT_PANE_NONE) {
      if (GetSplitterBarRect(&rc)) pT->InvalidateRect(&rc);
      for (int i = 0; i < m_nPanesCount; ++i) {
        if (!GetSplitterPaneRect(i, &rc)) continue;
        if (m_hWndPane[i])
          ::SetWindowPos(m_hWndPane[i], nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
        else
          pT->InvalidateRect(&rc);
      }
    } else if (GetSplitterPaneRect(m_nSinglePane, &rc)) {
      if (m_hWndPane[m_nSinglePane])
        ::SetWindowPos(m_hWndPane[m_nSinglePane], nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
      else
        pT->InvalidateRect(&rc);
    }
  }

  bool GetSplitterBarRect(LPRECT lpRect) const {
    if (m_xySplitterPos == -1 || m_nSinglePane != SPLIT_PANE_NONE) return false;
    if (m_bVertical) {
      *lpRect = {m_rcSplitter.left + m_xySplitterPos, m_rcSplitter.top,
                 m_rcSplitter.left + m_xySplitterPos + m_cxySplitBar + m_cxyBarEdge, m_rcSplitter.bottom};
    } else {
      *lpRect = {m_rcSplitter.left, m_rcSplitter.top + m_xySplitterPos, m_rcSplitter.right,
                 m_rcSplitter.top + m_xySplitterPos + m_cxySplitBar + m_cxyBarEdge};
    }
    return true;
  }

  bool GetSplitterPaneRect(int nPane, LPRECT lpRect) const {
    if (nPane != 0 && nPane != 1) return false;
    if (m_nSinglePane == nPane) {
      *lpRect = m_rcSplitter;
      return true;
    }
    if (m_nSinglePane != SPLIT_PANE_NONE || m_xySplitterPos == -1) return false;
    const int cut = m_xySplitterPos + (nPane == 0 ? 0 : m_cxySplitBar + m_cxyBarEdge);
    *lpRect = m_rcSplitter;
    if (m_bVertical) {
      if (nPane == 0)
        lpRect->right = m_rcSplitter.left + cut;
      else
        lpRect->left = m_rcSplitter.left + cut;
    } else {
      if (nPane == 0)
        lpRect->bottom = m_rcSplitter.top + cut;
      else
        lpRect->top = m_rcSplitter.top + cut;
    }
    return true;
  }

  bool IsOverSplitterRect(int x, int y) const {
    return x >= m_rcSplitter.left && x <= m_rcSplitter.right && y >= m_rcSplitter.top && y <= m_rcSplitter.bottom;
  }
  bool IsOverSplitterBar(int x, int y) const {
    if (m_nSinglePane != SPLIT_PANE_NONE || m_xySplitterPos == -1 || !IsOverSplitterRect(x, y)) return false;
    const int xy = (m_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top);
    return xy >= m_xySplitterPos && xy < m_xySplitterPos + m_cxySplitBar + m_cxyBarEdge;
  }

  void DrawSplitter(HDC hDC) {
    T* pT = static_cast<T*>(this);
    if (m_nSinglePane == SPLIT_PANE_NONE && m_xySplitterPos == -1) return;
    if (m_nSinglePane == SPLIT_PANE_NONE) {
      pT->DrawSplitterBar(hDC);
      for (int i = 0; i < m_nPanesCount; ++i)
        if (!m_hWndPane[i]) pT->DrawSplitterPane(hDC, i);
    } else if (!m_hWndPane[m_nSinglePane]) {
      pT->DrawSplitterPane(hDC, m_nSinglePane);
    }
  }
  // Overridable in T: the bar in the face colour with a raised edge when it has one.
  void DrawSplitterBar(HDC hDC) {
    RECT rc;
    if (!GetSplitterBarRect(&rc)) return;
    ::FillRect(hDC, &rc, ::GetSysColorBrush(COLOR_3DFACE));
    if (m_cxyBarEdge > 0) ::DrawEdge(hDC, &rc, EDGE_RAISED, m_bVertical ? (BF_LEFT | BF_RIGHT) : (BF_TOP | BF_BOTTOM));
  }
  // Overridable in T: a pane without a window.
  void DrawSplitterPane(HDC hDC, int nPane) {
    RECT rc;
    if (!GetSplitterPaneRect(nPane, &rc)) return;
    if ((static_cast<T*>(this)->GetExStyle() & WS_EX_CLIENTEDGE) == 0)
      ::DrawEdge(hDC, &rc, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    ::FillRect(hDC, &rc, ::GetSysColorBrush(COLOR_APPWORKSPACE));
  }

  // ---- Messages ------------------------------------------------------------

  BEGIN_MSG_MAP(CSplitterImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    if (IsInteractive()) {
      MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
      MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
      MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
      MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
      MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDoubleClick)
      MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
      MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    }
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_MOUSEACTIVATE, OnMouseActivate)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // A sunken window edge is drawn on both sides of the bar.
    if (static_cast<T*>(this)->GetExStyle() & WS_EX_CLIENTEDGE) m_cxyBarEdge = 2 * ::GetSystemMetrics(SM_CXEDGE);
    bHandled = FALSE;
    return 1;
  }

  LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM, BOOL&) {
    T* pT = static_cast<T*>(this);
    if (wParam) {
      pT->DrawSplitter(reinterpret_cast<HDC>(wParam));
    } else {
      PAINTSTRUCT ps;
      HDC dc = pT->BeginPaint(&ps);
      pT->DrawSplitter(dc);
      pT->EndPaint(&ps);
    }
    (void)uMsg;
    return 0;
  }

  LRESULT OnSetCursor(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    T* pT = static_cast<T*>(this);
    if (reinterpret_cast<HWND>(wParam) == pT->m_hWnd && LOWORD(lParam) == HTCLIENT) {
      POINT pt;
      ::GetCursorPos(&pt);
      pT->ScreenToClient(&pt);
      if (IsOverSplitterBar(pt.x, pt.y)) {
        ::SetCursor(splitter_detail::SizeCursor(m_bVertical));
        return 1;
      }
    }
    bHandled = FALSE;
    return 0;
  }

  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    T* pT = static_cast<T*>(this);
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    if (m_bDragging && ::GetCapture() == pT->m_hWnd) {
      const int xyNew = (m_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top) - m_cxyDragOffset;
      MoveDraggedBar(xyNew);
    } else if (IsOverSplitterBar(x, y)) {
      ::SetCursor(splitter_detail::SizeCursor(m_bVertical));
    } else {
      bHandled = FALSE;
    }
    return 0;
  }

  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    T* pT = static_cast<T*>(this);
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    if (!m_bDragging && IsOverSplitterBar(x, y)) {
      m_bDragging = true;
      m_xySplitterPosStart = m_xySplitterPos;
      m_xySplitterPosNew = m_xySplitterPos;
      m_cxyDragOffset = (m_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top) - m_xySplitterPos;
      pT->SetCapture();
      // The arrow keys reach the bar only while it has the focus.
      m_hWndFocusSave = pT->SetFocus();
      ::SetCursor(splitter_detail::SizeCursor(m_bVertical));
      if (!m_bFullDrag) DrawGhost();
    } else {
      bHandled = FALSE;
    }
    return 1;
  }

  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_bDragging)
      ::ReleaseCapture();  // the drag ends in WM_CAPTURECHANGED
    else
      bHandled = FALSE;
    return 1;
  }

  LRESULT OnLButtonDoubleClick(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    if (IsOverSplitterBar(x, y))
      SetSplitterPos();
    else
      bHandled = FALSE;
    return 0;
  }

  // Every way a drag ends comes here: the button released, Return, Escape,
  // or the capture taken away by another window.
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (!m_bDragging) {
      bHandled = FALSE;
      return 0;
    }
    m_bDragging = false;
    if (!m_bFullDrag) {
      DrawGhost();
      SetSplitterPos(m_xySplitterPosNew);
      static_cast<T*>(this)->UpdateWindow();
    }
    HWND focus = m_hWndFocusSave;
    m_hWndFocusSave = nullptr;
    if (focus && ::IsWindow(focus)) ::SetFocus(focus);
    return 0;
  }

  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    T* pT = static_cast<T*>(this);
    if (!m_bDragging || ::GetCapture() != pT->m_hWnd) {
      bHandled = FALSE;
      return 1;
    }
    const int now = m_bFullDrag ? m_xySplitterPos : m_xySplitterPosNew;
    switch (wParam) {
      case VK_RETURN:
        ::ReleaseCapture();
        break;
      case VK_ESCAPE:
        if (m_bFullDrag) {
          SetSplitterPos(m_xySplitterPosStart);
        } else {
          DrawGhost();
          m_xySplitterPosNew = m_xySplitterPosStart;
          DrawGhost();
        }
        ::ReleaseCapture();
        break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN: {
        const bool ours = m_bVertical ? (wParam == VK_LEFT || wParam == VK_RIGHT) : (wParam == VK_UP || wParam == VK_DOWN);
        if (!ours) break;
        const int step = (wParam == VK_LEFT || wParam == VK_UP) ? -m_cxyStep : m_cxyStep;
        MoveDraggedBar(now + step);
        // The pointer follows the bar, so that the next mouse move does not jump it back.
        POINT pt;
        ::GetCursorPos(&pt);
        pT->ScreenToClient(&pt);
        const int xy = (m_bFullDrag ? m_xySplitterPos : m_xySplitterPosNew) + m_cxyDragOffset;
        if (m_bVertical)
          pt.x = m_rcSplitter.left + xy;
        else
          pt.y = m_rcSplitter.top + xy;
        pT->ClientToScreen(&pt);
        ::SetCursorPos(pt.x, pt.y);
        break;
      }
      default:
        break;
    }
    return 0;
  }

  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // While dragging the bar itself keeps the focus for the arrow keys.
    if (!m_bDragging) {
      const int pane = m_nSinglePane != SPLIT_PANE_NONE ? m_nSinglePane : m_nDefActivePane;
      if ((pane == 0 || pane == 1) && m_hWndPane[pane] && ::IsWindowVisible(m_hWndPane[pane])) ::SetFocus(m_hWndPane[pane]);
    }
    bHandled = FALSE;
    return 1;
  }

  LRESULT OnMouseActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    T* pT = static_cast<T*>(this);
    LRESULT lRet = pT->DefWindowProc(uMsg, wParam, lParam);
    if (lRet == MA_ACTIVATE || lRet == MA_ACTIVATEANDEAT) {
      DWORD pos = ::GetMessagePos();
      POINT pt = {static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
      pT->ScreenToClient(&pt);
      RECT rc;
      for (int i = 0; i < m_nPanesCount; ++i) {
        if (GetSplitterPaneRect(i, &rc) && ::PtInRect(&rc, pt)) {
          m_nDefActivePane = i;
          break;
        }
      }
    }
    return lRet;
  }

private:
  int Extent() const {
    return m_bVertical ? m_rcSplitter.right - m_rcSplitter.left : m_rcSplitter.bottom - m_rcSplitter.top;
  }
  bool IsProportional() const { return (m_dwExtendedStyle & SPLIT_PROPORTIONAL) != 0; }
  bool IsRightAligned() const { return (m_dwExtendedStyle & SPLIT_RIGHTALIGNED) != 0; }
  bool IsInteractive() const { return (m_dwExtendedStyle & SPLIT_NONINTERACTIVE) == 0; }

  void StoreProportionalPos() {
    const int room = Extent() - m_cxySplitBar - m_cxyBarEdge;
    m_nProportionalPos = room > 0 ? ::MulDiv(m_xySplitterPos, m_nPropMax, room) : 0;
  }
  void UpdateProportionalPos() {
    const int room = Extent() - m_cxySplitBar - m_cxyBarEdge;
    if (room <= 0) return;
    m_bUpdateProportionalPos = false;
    SetSplitterPos(::MulDiv(m_nProportionalPos, room, m_nPropMax), false);
  }
  // For the right-aligned style the anchor is the right pane's size.
  void StoreRightAlignPos() {
    const int room = Extent() - m_cxySplitBar - m_cxyBarEdge;
    m_nProportionalPos = room > 0 ? room - m_xySplitterPos : 0;
  }
  void UpdateRightAlignPos() {
    const int room = Extent() - m_cxySplitBar - m_cxyBarEdge;
    if (room <= 0) return;
    m_bUpdateProportionalPos = false;
    SetSplitterPos(room - m_nProportionalPos, false);
  }

  void MoveDraggedBar(int xyNew) {
    T* pT = static_cast<T*>(this);
    if (m_bFullDrag) {
      if (SetSplitterPos(xyNew, true)) pT->UpdateWindow();
      return;
    }
    // Same clamping as a real move, shown as the ghost bar only.
    const int saved = m_xySplitterPos;
    const int savedProp = m_nProportionalPos;
    DrawGhost();
    m_bUpdateProportionalPos = false;
    SetSplitterPos(xyNew, false);
    m_xySplitterPosNew = m_xySplitterPos;
    m_xySplitterPos = saved;
    m_nProportionalPos = savedProp;
    DrawGhost();
  }
  void DrawGhost() {
    const int saved = m_xySplitterPos;
    m_xySplitterPos = m_xySplitterPosNew;
    RECT rc;
    const bool has = GetSplitterBarRect(&rc);
    m_xySplitterPos = saved;
    if (has) splitter_detail::DrawGhostBar(static_cast<T*>(this)->m_hWnd, rc);
  }
};

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CSplitterWindowImpl : public ATL::CWindowImpl<T, TBase, TWinTraits>, public CSplitterImpl<T> {
public:
  using ATL::CWindowImpl<T, TBase, TWinTraits>::StartWindowProc;
  DECLARE_WND_CLASS_EX(nullptr, CS_DBLCLKS, COLOR_WINDOW)

  explicit CSplitterWindowImpl(bool bVertical = true) : CSplitterImpl<T>(bVertical) {}

  BOOL SubclassWindow(HWND hWnd) {
    if (!ATL::CWindowImpl<T, TBase, TWinTraits>::SubclassWindow(hWnd)) return FALSE;
    this->SetSplitterRect();
    return TRUE;
  }

  BEGIN_MSG_MAP(CSplitterWindowImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(CSplitterImpl<T>)
  END_MSG_MAP()

  // The panes and the bar cover everything; erasing would only flicker.
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

  LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != SIZE_MINIMIZED) this->SetSplitterRect();
    bHandled = FALSE;
    return 1;
  }
};

template <bool t_bVertical = true>
class CSplitterWindowT : public CSplitterWindowImpl<CSplitterWindowT<t_bVertical>> {
public:
  CSplitterWindowT() : CSplitterWindowImpl<CSplitterWindowT<t_bVertical>>(t_bVertical) {}
};

typedef CSplitterWindowT<true> CSplitterWindow;
typedef CSplitterWindowT<false> CHorSplitterWindow;

}  // namespace WTL
