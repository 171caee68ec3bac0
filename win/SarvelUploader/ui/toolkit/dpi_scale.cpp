/*
 * Converts lengths with MulDiv, which rounds to the nearest integer; every conversion calls Init
 * first, so the DPI is read on first use.
 */
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

void DpiScale::Init() {
  if (initialised_) return;
  // A failed read leaves the object at 1:1 and is not tried again.
  if (HDC screen = ::GetDC(nullptr)) {
    dpi_x_ = ::GetDeviceCaps(screen, LOGPIXELSX);
    dpi_y_ = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
  }
  initialised_ = true;
}

int DpiScale::ScaleX(int v) {
  Init();
  // At 144 DPI, 5 becomes 7.5 and rounds to 8.
  return ::MulDiv(v, dpi_x_, 96);
}

int DpiScale::ScaleY(int v) {
  Init();
  return ::MulDiv(v, dpi_y_, 96);
}

int DpiScale::UnscaleX(int v) {
  Init();
  return ::MulDiv(v, 96, dpi_x_);
}

int DpiScale::ScaleXCapped(int v) {
  Init();
  return dpi_x_ > 120 ? ::MulDiv(v, 120, 96) : v;
}

void DpiScale::ScaleRect(RECT& rect) {
  Init();
  // Edges are rounded separately, so a width can differ from ScaleX of it: at 144 DPI, 1 to 4
  // becomes 2 to 6, while ScaleX(3) is 5.
  rect.left = ::MulDiv(rect.left, dpi_x_, 96);
  rect.right = ::MulDiv(rect.right, dpi_x_, 96);
  rect.top = ::MulDiv(rect.top, dpi_y_, 96);
  rect.bottom = ::MulDiv(rect.bottom, dpi_y_, 96);
}

void DpiScale::ScaleSize(SIZE& size) {
  Init();
  size.cx = ::MulDiv(size.cx, dpi_x_, 96);
  size.cy = ::MulDiv(size.cy, dpi_x_, 96);
}

void DpiScale::ScaleSize(POINT& point) {
  Init();
  point.x = ::MulDiv(point.x, dpi_x_, 96);
  point.y = ::MulDiv(point.y, dpi_x_, 96);
}
