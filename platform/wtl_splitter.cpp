#include "platform/wtl_splitter.hpp"

namespace WTL::splitter_detail {

void DrawGhostBar(HWND hWnd, const RECT& rcBar) {
  // A halftone pattern inverted twice leaves the window as it was.
  static const WORD pattern[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
  HDC dc = ::GetDCEx(hWnd, nullptr, DCX_CACHE | DCX_LOCKWINDOWUPDATE | DCX_CLIPSIBLINGS);
  if (!dc) return;
  HBITMAP bmp = ::CreateBitmap(8, 8, 1, 1, pattern);
  HBRUSH brush = bmp ? ::CreatePatternBrush(bmp) : nullptr;
  if (brush) {
    HGDIOBJ old = ::SelectObject(dc, brush);
    ::PatBlt(dc, rcBar.left, rcBar.top, rcBar.right - rcBar.left, rcBar.bottom - rcBar.top, PATINVERT);
    ::SelectObject(dc, old);
    ::DeleteObject(brush);
  }
  if (bmp) ::DeleteObject(bmp);
  ::ReleaseDC(hWnd, dc);
}

HCURSOR SizeCursor(bool bVertical) {
  static HCURSOR we = ::LoadCursorW(nullptr, IDC_SIZEWE);
  static HCURSOR ns = ::LoadCursorW(nullptr, IDC_SIZENS);
  return bVertical ? we : ns;
}

}  // namespace WTL::splitter_detail
