#pragma once
// What a report list of the main window chains in next to its list-view base
// to look and behave like an Explorer list: themed rows with hot tracking,
// wheel forwarding for systems that do not scroll inactive windows, and touch
// gestures. T is the window class; it supplies m_hWnd, DefWindowProc (the
// superclassed control's own procedure) and DrawSubItem.
#include "platform/atl_window.hpp"
#include "platform/wtl_theme.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <commctrl.h>
#include <uxtheme.h>
#include <vsstyle.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace ListViewMixins {

// Which background a row gets (the pure part of the row drawing).
inline COLORREF SystemColour(int index) { return ::GetSysColor(index); }

struct RowLook {
  bool themed = false;
  int theme_state = 0;    // LISS_*, 0: no themed background
  int system_colour = -1;  // COLOR_*, -1: the list's background colour
};
RowLook ChooseRowLook(bool themed, bool selected, bool hot, bool focused);

// The fill and text of an unthemed row. A colour scheme may give a marked
// row the list's own background, or a hot row a fill too light for the
// highlight text: the row then takes the first fallback that stands apart
// from the background, and the text whichever of the two reads on the fill.
struct RowColours {
  COLORREF fill = 0;
  COLORREF text = 0;
};
RowColours ChooseRowColours(const RowLook& look, bool focused, COLORREF background,
                            COLORREF (*system_colour)(int) = &SystemColour);

// Windows 10 and later scroll the window under the cursor themselves.
bool SystemScrollsInactiveWindows();

}  // namespace ListViewMixins

template <class T>
class CExplorerThemedListCtrl : public WTL::CThemeImpl<T, WTL::CTheme> {
public:
  CExplorerThemedListCtrl() { this->SetThemeClassList(L"Explorer::Listview"); }

  int GetHotRow() const { return m_hotRow; }

  // Only systems before Vista size the rows through a small-image list.
  void SetRowHeight(int height) {
    if (Util::IsWindowsVersionAtLeast(6, 0, 0)) return;
    T* pT = static_cast<T*>(this);
    HWND header = reinterpret_cast<HWND>(::SendMessageW(pT->m_hWnd, LVM_GETHEADER, 0, 0));
    const int margin = header ? static_cast<int>(::SendMessageW(header, HDM_GETBITMAPMARGIN, 0, 0)) : 0;
    HIMAGELIST images = ImageList_Create(3 * ::GetSystemMetrics(SM_CXSMICON) - margin, height, ILC_COLOR32 | ILC_MASK, 1, 1);
    HIMAGELIST old = reinterpret_cast<HIMAGELIST>(
        ::SendMessageW(pT->m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)));
    if (old && old != images) ImageList_Destroy(old);
  }

  // The double buffer's painting: the control paints itself into the memory DC.
  // Within one paint the columns, the scroll position and the focus stay as
  // they are, so the rows take them once (a nested paint takes its own).
  void DoPaint(HDC dc) {
    T* pT = static_cast<T*>(this);
    pT->DefWindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const bool outer_painting = m_painting;
    const bool outer_valid = m_paint.valid;
    m_painting = true;
    m_paint.valid = false;
    pT->DefWindowProc(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    m_painting = outer_painting;
    m_paint.valid = false;
    if (outer_valid) TakePaintGeometry();
  }

  BEGIN_MSG_MAP(CExplorerThemedListCtrl)
    CHAIN_MSG_MAP(WTL::CThemeImpl<T>)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnHotMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnHotMouseLeave)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
  END_MSG_MAP()

  LRESULT OnHotMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    bHandled = FALSE;
    if (!IsReportView()) return 0;
    LVHITTESTINFO hit = {};
    hit.pt.x = static_cast<short>(LOWORD(lParam));
    hit.pt.y = static_cast<short>(HIWORD(lParam));
    int row = -1;
    if (hit.pt.x >= 0 && hit.pt.y >= 0)
      row = static_cast<int>(::SendMessageW(static_cast<T*>(this)->m_hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    SetHotRow(row);
    return 0;
  }

  LRESULT OnHotMouseLeave(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    if (m_hotRow != -1) SetHotRow(-1);
    return 0;
  }

  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->code != NM_CUSTOMDRAW || !IsReportView()) {
      bHandled = FALSE;
      return 0;
    }
    NMLVCUSTOMDRAW* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
    switch (draw->nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
      case CDDS_ITEMPREPAINT:
        DrawItem(draw);
        return CDRF_SKIPDEFAULT;
      default:
        return CDRF_DODEFAULT;
    }
  }

  void DrawItem(NMLVCUSTOMDRAW* draw) {
    T* pT = static_cast<T*>(this);
    HWND list = pT->m_hWnd;
    const int item = static_cast<int>(draw->nmcd.dwItemSpec);
    const UINT state =
        static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, item, LVIS_SELECTED | LVIS_DROPHILITED));
    const bool selected = (state & (LVIS_SELECTED | LVIS_DROPHILITED)) != 0;
    const bool hot = item == m_hotRow;
    const bool focus_mark = (draw->nmcd.uItemState & CDIS_FOCUS) != 0;

    RECT row = {};
    row.left = LVIR_BOUNDS;
    if (!::SendMessageW(list, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&row))) return;
    row.left += ::GetSystemMetrics(SM_CXSMICON) / 2;
    if (::IsRectEmpty(&row)) return;

    if (!m_painting || !m_paint.valid) TakePaintGeometry();
    const bool focused = m_paint.focused;

    HDC dc = draw->nmcd.hdc;
    Gdi::ClipRegionSaver clip(dc, row);
    const int old_mode = ::SetBkMode(dc, TRANSPARENT);
    DrawRowBackground(dc, row, selected, hot, focused);
    if (focus_mark) ::DrawFocusRect(dc, &row);

    for (int i = 0; i < static_cast<int>(m_paint.columns.size()); ++i) {
      const RECT& column = m_paint.columns[static_cast<size_t>(i)];
      if (column.left > column.right) continue;  // the header had no rectangle for it
      RECT cell = {column.left > row.left ? column.left : row.left, row.top, column.right, row.bottom};
      pT->DrawSubItem(dc, item, i, focused, selected, hot, cell);
    }
    ::SetBkMode(dc, old_mode);
    if (!m_painting) m_paint.valid = false;
  }

protected:
  bool IsReportView() const {
    return (::GetWindowLongPtrW(static_cast<const T*>(this)->m_hWnd, GWL_STYLE) & LVS_TYPEMASK) == LVS_REPORT;
  }

  void SetHotRow(int row) {
    if (row == m_hotRow) return;
    const int old = m_hotRow;
    m_hotRow = row;
    HWND list = static_cast<T*>(this)->m_hWnd;
    ::SendMessageW(list, LVM_UPDATE, old, 0);
    ::SendMessageW(list, LVM_UPDATE, row, 0);
  }

  COLORREF ListBackground() const {
    const COLORREF colour =
        static_cast<COLORREF>(::SendMessageW(static_cast<const T*>(this)->m_hWnd, LVM_GETBKCOLOR, 0, 0));
    return colour == CLR_NONE ? ::GetSysColor(COLOR_WINDOW) : colour;
  }

  // The text colour of an unthemed row's cells, readable on its fill.
  COLORREF UnthemedTextColour(bool selected, bool hot, bool focused) const {
    return ListViewMixins::ChooseRowColours(ListViewMixins::ChooseRowLook(false, selected, hot, focused), focused,
                                            ListBackground())
        .text;
  }

  void DrawRowBackground(HDC dc, const RECT& row, bool selected, bool hot, bool focused) {
    const ListViewMixins::RowLook look = ListViewMixins::ChooseRowLook(this->m_hTheme != nullptr, selected, hot, focused);
    if (look.themed) {
      ::DrawThemeBackground(this->m_hTheme, dc, LVP_LISTITEM, look.theme_state, &row, nullptr);
      return;
    }
    const COLORREF colour = ListViewMixins::ChooseRowColours(look, focused, ListBackground()).fill;
    // The DC's own brush: no brush made and deleted for every row painted.
    const COLORREF old_colour = ::SetDCBrushColor(dc, colour);
    ::FillRect(dc, &row, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    ::SetDCBrushColor(dc, old_colour);
  }

  // The header items' rectangles in client coordinates (left above right
  // for one without a rectangle) and the focus, as the rows of a paint see them.
  void TakePaintGeometry() {
    HWND list = static_cast<T*>(this)->m_hWnd;
    m_paint.focused = ::GetFocus() == list;
    m_paint.columns.clear();
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    const int scroll = columns > 0 ? ::GetScrollPos(list, SB_HORZ) : 0;
    for (int i = 0; i < columns; ++i) {
      RECT column = {};
      if (!::SendMessageW(header, HDM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&column)))
        column = RECT{1, 0, 0, 0};
      else
        ::OffsetRect(&column, -scroll, 0);
      m_paint.columns.push_back(column);
    }
    m_paint.valid = true;
  }

  int m_hotRow = -1;
  bool m_painting = false;
  struct PaintGeometry {
    bool valid = false;
    bool focused = false;
    std::vector<RECT> columns;
  } m_paint;
};

template <class T>
class CInactiveMouseScroll {
public:
  bool IsForwarding() const { return m_forwarding; }

  BEGIN_MSG_MAP(CInactiveMouseScroll)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnForwardedWheel)
    if (WindowNames::ForwardWheel != 0) MESSAGE_HANDLER(WindowNames::ForwardWheel, OnWheelForwardedHere)
  END_MSG_MAP()

  // Another window of the application passes on a wheel turn over this list.
  LRESULT OnWheelForwardedHere(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    ::SendMessageW(static_cast<T*>(this)->m_hWnd, WM_MOUSEWHEEL, wParam, lParam);
    return 1;
  }

  LRESULT OnForwardedWheel(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (ListViewMixins::SystemScrollsInactiveWindows()) {
      bHandled = FALSE;
      return 0;
    }
    // It came back from the window it was sent to: forwarding must not loop.
    if (m_forwarding) return 0;
    HWND self = static_cast<T*>(this)->m_hWnd;
    POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    HWND under = ::WindowFromPoint(at);
    if (under && under != self && ::IsWindow(under) && ::IsWindowEnabled(under) && WindowNames::ForwardWheel != 0) {
      m_forwarding = true;
      const LRESULT answer = ::SendMessageW(under, WindowNames::ForwardWheel, wParam, lParam);
      m_forwarding = false;
      if (answer != 0) return 0;
    }
    bHandled = FALSE;
    return 0;
  }

protected:
  bool m_forwarding = false;
};

// The gesture handler's home, apart from the template so it is built once.
class CTouchableListCtrlBase {
protected:
  std::unique_ptr<Util::ListViewGestureHandler> m_gestureHandler;
};

template <class T>
class CTouchableListCtrl : public CTouchableListCtrlBase {
public:
  BEGIN_MSG_MAP(CTouchableListCtrl)
    MESSAGE_HANDLER(WM_GESTURE, OnGesture)
  END_MSG_MAP()

  LRESULT OnGesture(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (wParam == 0 || lParam == 0) return ERROR_INVALID_PARAMETER;
    T* pT = static_cast<T*>(this);
    if (!m_gestureHandler) m_gestureHandler.reset(new Util::ListViewGestureHandler(pT->m_hWnd));
    if (m_gestureHandler->OnGesture(static_cast<DWORD>(wParam), reinterpret_cast<HGESTUREINFO>(lParam))) return 0;
    return pT->DefWindowProc(uMsg, wParam, lParam);
  }
};
