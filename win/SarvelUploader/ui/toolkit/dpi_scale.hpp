#pragma once
// Lengths written in 96-DPI units turned into device pixels of the screen and
// back. Each object reads the screen DPI once, at its first use, and keeps it.
#include <windows.h>

class DpiScale {
public:
  DpiScale() = default;
  // Already read, with these values: for a caller that knows the DPI (and tests).
  static DpiScale Fixed(int dpi_x, int dpi_y) {
    DpiScale scale;
    scale.initialised_ = true;
    scale.dpi_x_ = dpi_x;
    scale.dpi_y_ = dpi_y;
    return scale;
  }

  int ScaleX(int v);
  int ScaleY(int v);
  int UnscaleX(int v);
  // Bounds font heights at 125 %: the fixed factor 120/96, only above 120 DPI.
  int ScaleXCapped(int v);
  void ScaleRect(RECT& rect);
  // Both members with the horizontal DPI, as the callers' icon sizes expect.
  void ScaleSize(SIZE& size);
  void ScaleSize(POINT& point);

  int DpiX() {
    Init();
    return dpi_x_;
  }
  int DpiY() {
    Init();
    return dpi_y_;
  }

private:
  void Init();

  bool initialised_ = false;
  int dpi_x_ = 96;
  int dpi_y_ = 96;
};
