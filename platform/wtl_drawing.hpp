#pragma once
// Mix-ins a window class chains into its message map: flicker-free painting
// through an off-screen buffer, the owner-draw messages as calls, and the
// data-exchange base of dialogs.
#include <windows.h>

#include "platform/atl_window.hpp"
#include "platform/wtl_gdi.hpp"

namespace WTL {

// T paints in DoPaint(CDCHandle); the picture reaches the screen in one copy.
template <class T>
class CDoubleBufferImpl {
public:
  // The buffer covers the whole area: the background needs no erasing.
  BEGIN_MSG_MAP(CDoubleBufferImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
  END_MSG_MAP()

  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

  // On: the buffer of BeginPaint's paints is kept between them (see
  // CMemoryDCCache); off (the default, which also frees it): one per paint.
  void KeepPaintBuffer(bool keep) {
    m_keepPaintBuffer = keep;
    if (!keep) m_paintBuffer.Release();
  }

  // With a DC in wParam (WM_PRINTCLIENT, or a parent painting its child) the
  // whole client area is drawn into it; else the update rectangle of BeginPaint.
  LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&) {
    T* pT = static_cast<T*>(this);
    if (wParam != 0) {
      RECT rc = {};
      pT->GetClientRect(&rc);
      CMemoryDC dcMem(reinterpret_cast<HDC>(wParam), rc);
      pT->DoPaint(dcMem.m_hDC);
    } else {
      CPaintDC dc(pT->m_hWnd);
      CMemoryDC dcMem(dc.m_hDC, dc.m_ps.rcPaint, m_keepPaintBuffer ? &m_paintBuffer : nullptr);
      pT->DoPaint(dcMem.m_hDC);
    }
    return 0;
  }

private:
  bool m_keepPaintBuffer = false;
  CMemoryDCCache m_paintBuffer;
};

// The owner-draw messages as calls on T: map 0 for an owner's own messages,
// map 1 for those a parent reflected to the control (OCM_*).
template <class T>
class COwnerDraw {
public:
  BEGIN_MSG_MAP(COwnerDraw)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(WM_COMPAREITEM, OnCompareItem)
    MESSAGE_HANDLER(WM_DELETEITEM, OnDeleteItem)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(OCM_COMPAREITEM, OnCompareItem)
    MESSAGE_HANDLER(OCM_DELETEITEM, OnDeleteItem)
  END_MSG_MAP()

  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
    static_cast<T*>(this)->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    return TRUE;
  }
  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
    static_cast<T*>(this)->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
    return TRUE;
  }
  LRESULT OnCompareItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
    return static_cast<T*>(this)->CompareItem(reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam));
  }
  LRESULT OnDeleteItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
    static_cast<T*>(this)->DeleteItem(reinterpret_cast<LPDELETEITEMSTRUCT>(lParam));
    return TRUE;
  }

  // What T does not declare: nothing drawn, the height of a menu line or of
  // the owner's font, items equal, nothing to free.
  void DrawItem(LPDRAWITEMSTRUCT) {}
  void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
    if (lpMeasureItemStruct->CtlType == ODT_MENU) {
      lpMeasureItemStruct->itemHeight = static_cast<UINT>(::GetSystemMetrics(SM_CYMENU));
      return;
    }
    T* pT = static_cast<T*>(this);
    HDC hdc = ::GetDC(pT->m_hWnd);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(pT->m_hWnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = ::SelectObject(hdc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm = {};
    ::GetTextMetricsW(hdc, &tm);
    ::SelectObject(hdc, old);
    ::ReleaseDC(pT->m_hWnd, hdc);
    lpMeasureItemStruct->itemHeight = static_cast<UINT>(tm.tmHeight);
  }
  int CompareItem(LPCOMPAREITEMSTRUCT) { return 0; }
  void DeleteItem(LPDELETEITEMSTRUCT) {}
};

// Directions of DoDataExchange.
#define DDX_LOAD FALSE
#define DDX_SAVE TRUE

// The base of dialogs that move values between members and controls; a
// class with no exchange of its own answers success.
template <class T>
class CWinDataExchange {
public:
  BOOL DoDataExchange(BOOL bSaveAndValidate = FALSE, UINT nCtlID = static_cast<UINT>(-1)) { return TRUE; }
};

// A class's own exchange; entries go between the two lines.
#define BEGIN_DDX_MAP(thisClass)                                                       \
  BOOL DoDataExchange(BOOL bSaveAndValidate = FALSE, UINT nCtlID = static_cast<UINT>(-1)) { \
    (void)bSaveAndValidate;                                                            \
    (void)nCtlID;

#define END_DDX_MAP() \
  return TRUE;        \
  }

}  // namespace WTL
