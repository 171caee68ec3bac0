#pragma once
// The status bar control and a status bar of panes addressed by id, whose
// default pane (id 0) takes the width the fixed panes leave.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "platform/atl_window.hpp"

namespace WTL {

enum : UINT { ID_DEFAULT_PANE = 0 };

template <class TBase = ATL::CWindow>
class CStatusBarCtrlT : public TBase {
public:
  CStatusBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
  CStatusBarCtrlT& operator=(HWND hWnd) {
    this->m_hWnd = hWnd;
    return *this;
  }
  static LPCWSTR GetWndClassName() { return STATUSCLASSNAMEW; }

  int GetParts(int nParts, int* pParts) const { return static_cast<int>(this->SendMessage(SB_GETPARTS, nParts, reinterpret_cast<LPARAM>(pParts))); }
  BOOL SetParts(int nParts, int* pWidths) { return static_cast<BOOL>(this->SendMessage(SB_SETPARTS, nParts, reinterpret_cast<LPARAM>(pWidths))); }
  BOOL SetText(int nPane, LPCWSTR lpszText, int nType = 0) {
    return static_cast<BOOL>(this->SendMessage(SB_SETTEXTW, (nPane & 0xFF) | nType, reinterpret_cast<LPARAM>(lpszText)));
  }
  int GetTextLength(int nPane) const { return LOWORD(this->SendMessage(SB_GETTEXTLENGTHW, nPane)); }
  int GetText(int nPane, LPWSTR lpszText) const { return LOWORD(this->SendMessage(SB_GETTEXTW, nPane, reinterpret_cast<LPARAM>(lpszText))); }
  BOOL GetRect(int nPane, LPRECT lpRect) const { return static_cast<BOOL>(this->SendMessage(SB_GETRECT, nPane, reinterpret_cast<LPARAM>(lpRect))); }
  BOOL IsSimple() const { return static_cast<BOOL>(this->SendMessage(SB_ISSIMPLE)); }
  void SetSimple(BOOL bSimple = TRUE) { this->SendMessage(SB_SIMPLE, bSimple); }
  void SetMinHeight(int nMin) { this->SendMessage(SB_SETMINHEIGHT, nMin); }
  BOOL SetIcon(int nPane, HICON hIcon) { return static_cast<BOOL>(this->SendMessage(SB_SETICON, nPane, reinterpret_cast<LPARAM>(hIcon))); }
};

typedef CStatusBarCtrlT<ATL::CWindow> CStatusBarCtrl;

namespace statusbar_detail {
// The width a pane needs for its resource text in the bar's font, margins included.
int PaneTextWidth(HWND hWndBar, UINT nTextID, int cxMargin);
// The right edges of the panes: the default one stretches, the last runs to the end.
void LayoutPanes(HWND hWndBar, const std::vector<UINT>& ids, const std::vector<int>& widths);
}  // namespace statusbar_detail

template <class T, class TBase = CStatusBarCtrl>
class CMultiPaneStatusBarCtrlImpl : public ATL::CWindowImpl<T, TBase> {
public:
  using ATL::CWindowImpl<T, TBase>::StartWindowProc;
  DECLARE_WND_SUPERCLASS(nullptr, TBase::GetWndClassName())

  enum { m_cxPaneMargin = 3 };

  HWND Create(HWND hWndParent, LPCWSTR lpstrText,
              DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
              UINT nID = 0xE801) {
    return ATL::CWindowImpl<T, TBase>::Create(hWndParent, ATL::_U_RECT(&ATL::CWindow::rcDefault), lpstrText, dwStyle, 0, nID);
  }

  // Ids of the panes, left to right. A pane's width comes from its resource
  // text (measured in the bar's font); with bSetText the text is shown in it.
  BOOL SetPanes(const int* pPanes, int nPanes, bool bSetText = true) {
    if (nPanes <= 0 || !pPanes) return FALSE;
    m_ids.assign(pPanes, pPanes + nPanes);
    m_widths.assign(nPanes, 0);
    for (int i = 0; i < nPanes; ++i)
      if (m_ids[i] != ID_DEFAULT_PANE) m_widths[i] = statusbar_detail::PaneTextWidth(this->m_hWnd, m_ids[i], m_cxPaneMargin);
    UpdatePanesLayout();
    if (bSetText) {
      for (int i = 0; i < nPanes; ++i) {
        if (m_ids[i] == ID_DEFAULT_PANE) continue;
        wchar_t text[128] = L"";
        ::LoadStringW(ATL::AtlModuleInstance(), m_ids[i], text, 128);
        this->SetText(i, text);
      }
    }
    return TRUE;
  }

  int GetPaneCount() const { return static_cast<int>(m_ids.size()); }
  int GetPaneIndexFromID(int nPaneID) const {
    for (size_t i = 0; i < m_ids.size(); ++i)
      if (static_cast<int>(m_ids[i]) == nPaneID) return static_cast<int>(i);
    return -1;
  }

  BOOL SetPaneWidth(int nPaneID, int cxWidth) {
    const int index = GetPaneIndexFromID(nPaneID);
    // The default pane's width is what the others leave.
    if (index < 0 || nPaneID == static_cast<int>(ID_DEFAULT_PANE) || cxWidth < 0) return FALSE;
    m_widths[index] = cxWidth;
    UpdatePanesLayout();
    return TRUE;
  }
  // The pane's share of the bar, borders included (its rectangle is smaller by them).
  int GetPaneWidth(int nPaneID) const {
    const int index = GetPaneIndexFromID(nPaneID);
    if (index < 0) return 0;
    std::vector<int> edges(m_ids.size());
    this->GetParts(static_cast<int>(edges.size()), edges.data());
    int right = edges[index];
    if (right == -1) {
      RECT rc;
      this->GetClientRect(&rc);
      right = rc.right;
    }
    return right - (index > 0 ? edges[index - 1] : 0);
  }
  BOOL GetPaneRect(int nPaneID, LPRECT lpRect) const {
    const int index = GetPaneIndexFromID(nPaneID);
    return index >= 0 && this->GetRect(index, lpRect);
  }

  BOOL SetPaneText(int nPaneID, LPCWSTR lpstrText, int nType = 0) {
    const int index = GetPaneIndexFromID(nPaneID);
    return index >= 0 && this->SetText(index, lpstrText, nType);
  }
  int GetPaneTextLength(int nPaneID) const {
    const int index = GetPaneIndexFromID(nPaneID);
    return index >= 0 ? this->GetTextLength(index) : 0;
  }
  // lpstrText must hold GetPaneTextLength + 1 characters.
  BOOL GetPaneText(int nPaneID, LPWSTR lpstrText, int* pcchLength = nullptr) const {
    const int index = GetPaneIndexFromID(nPaneID);
    if (index < 0) return FALSE;
    int n = this->GetText(index, lpstrText);
    if (pcchLength) *pcchLength = n;
    return TRUE;
  }

  void UpdatePanesLayout() {
    if (!this->m_hWnd || m_ids.empty()) return;
    statusbar_detail::LayoutPanes(this->m_hWnd, m_ids, m_widths);
  }

  BEGIN_MSG_MAP(CMultiPaneStatusBarCtrlImpl)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

  // The control moves itself to the parent's bottom first; then the panes follow the new width.
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    LRESULT lRet = this->DefWindowProc(uMsg, wParam, lParam);
    if (wParam != SIZE_MINIMIZED) UpdatePanesLayout();
    return lRet;
  }

protected:
  std::vector<UINT> m_ids;
  std::vector<int> m_widths;  // fixed widths; 0 for the default pane
};

class CMultiPaneStatusBarCtrl : public CMultiPaneStatusBarCtrlImpl<CMultiPaneStatusBarCtrl> {
public:
  DECLARE_WND_SUPERCLASS(L"Sarvel.MultiPaneStatusBar", STATUSCLASSNAMEW)
};

}  // namespace WTL
