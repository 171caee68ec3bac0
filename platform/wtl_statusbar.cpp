#include "platform/wtl_statusbar.hpp"

namespace WTL::statusbar_detail {

int PaneTextWidth(HWND hWndBar, UINT nTextID, int cxMargin) {
  wchar_t text[128] = L"";
  const int len = ::LoadStringW(ATL::AtlModuleInstance(), nTextID, text, 128);
  SIZE size = {0, 0};
  if (len > 0) {
    HDC dc = ::GetDC(hWndBar);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(hWndBar, WM_GETFONT, 0, 0)));
    ::GetTextExtentPoint32W(dc, text, len, &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(hWndBar, dc);
  }
  // The borders between panes come on top of the text and its margins.
  int borders[3] = {0, 0, 0};
  ::SendMessageW(hWndBar, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
  return size.cx + 2 * cxMargin + borders[2];
}

void LayoutPanes(HWND hWndBar, const std::vector<UINT>& ids, const std::vector<int>& widths) {
  RECT rc;
  ::GetClientRect(hWndBar, &rc);
  int fixed = 0;
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != ID_DEFAULT_PANE) fixed += widths[i];
  // The size grip sits at the right end, inside the last pane.
  int grip = 0;
  if (::GetWindowLongW(hWndBar, GWL_STYLE) & SBARS_SIZEGRIP)
    grip = ::GetSystemMetrics(SM_CXVSCROLL) + ::GetSystemMetrics(SM_CXEDGE);
  int stretch = rc.right - rc.left - fixed - grip;
  if (stretch < 0) stretch = 0;
  std::vector<int> edges(ids.size());
  int x = rc.left;
  for (size_t i = 0; i < ids.size(); ++i) {
    x += ids[i] == ID_DEFAULT_PANE ? stretch : widths[i];
    edges[i] = x;
  }
  edges.back() = -1;
  ::SendMessageW(hWndBar, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
}

}  // namespace WTL::statusbar_detail
