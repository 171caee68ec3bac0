// Measures a drop-zone repaint (the whole picture into a fresh DIB and one
// layered update) against the least any repaint costs: a fresh 32-bit DIB,
// one GDI+ draw of the background and one layered update.
#include <chrono>
#include <cstdio>
#include <functional>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_zone_wnd.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"

namespace {

double MicrosecondsPerRun(int runs, const std::function<void()>& run) {
  run();  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) run();
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(spent).count() / runs;
}

}  // namespace

int main() {
  ::OleInitialize(nullptr);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  {
    CDropZoneWnd zone;
    zone.Create(owner, 100, 100, nullptr, nullptr);
    zone.ShowWindow(SW_SHOWNOACTIVATE);
    const SIZE size = zone.GetSize();
    const int runs = 300;
    const double repaint = MicrosecondsPerRun(runs, [&] { zone.UpdateRegion(false); });

    DpiScale scale;
    Gdi::BitmapPtr background = Gdi::LoadPngResourceScaled(900, 900, scale, PixelFormat32bppARGB);
    HWND plain = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, L"STATIC", L"plain", WS_POPUP | WS_VISIBLE, 300,
                                   100, size.cx, size.cy, nullptr, nullptr, nullptr, nullptr);
    const double baseline = MicrosecondsPerRun(runs, [&] {
      HDC screen = ::GetDC(nullptr);
      HDC memory = ::CreateCompatibleDC(screen);
      HBITMAP dib = Gdi::CreateDib32(size);
      HGDIOBJ old = ::SelectObject(memory, dib);
      {
        Gdiplus::Graphics graphics(memory);
        if (background) graphics.DrawImage(background.get(), 0, 0, size.cx, size.cy);
      }
      POINT source = {0, 0};
      SIZE s = size;
      BLENDFUNCTION blend = {AC_SRC_OVER, 0, 127, AC_SRC_ALPHA};
      ::UpdateLayeredWindow(plain, screen, nullptr, &s, memory, &source, 0, &blend, ULW_ALPHA);
      ::SelectObject(memory, old);
      ::DeleteObject(dib);
      ::DeleteDC(memory);
      ::ReleaseDC(nullptr, screen);
    });
    std::printf("drop zone repaint at %ld x %ld: %.1f us (%.0f per second); plain DIB, draw and update: %.1f us; "
                "ratio %.2f (goal at most 3)\n",
                static_cast<long>(size.cx), static_cast<long>(size.cy), repaint, 1e6 / repaint, baseline,
                repaint / baseline);
    ::DestroyWindow(plain);
    zone.DestroyWindow();
  }
  ::DestroyWindow(owner);
  Gdiplus::GdiplusShutdown(token);
  ::OleUninitialize();
  return 0;
}
