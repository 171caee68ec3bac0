// What a viewer window shows after its WM_PAINT against one off-screen pass
// of its DoPaint: at its own size the picture goes straight to the window
// and only the toolbar is composed off-screen, for the whole view or a part
// of it; that may not change a pixel. (Enlarged by a whole factor, Wine's
// HALFTONE stretch gives other pixels wherever the destination is clipped
// otherwise, so no single pass is the measure there.) The viewer here has
// no collection: it shows the bitmap it is handed.
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_window.hpp"

#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using sarvel::test::ui::pump_pending;

constexpr int PictureWidth = 1500;
constexpr int PictureHeight = 1100;

// A 32-bit top-down DIB, as the viewer's pictures are.
HBITMAP TopDownDib(int width, int height, void** bits) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Every pixel its own colour, so that a shifted or stretched copy shows.
HBITMAP GradientPicture() {
  void* bits = nullptr;
  HBITMAP bitmap = TopDownDib(PictureWidth, PictureHeight, &bits);
  if (!bitmap) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < PictureHeight; ++y)
    for (int x = 0; x < PictureWidth; ++x)
      pixels[y * PictureWidth + x] = 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x >> 8) << 4 | (y >> 8));
  return bitmap;
}

// The client area's pixels, top-down, one 0x00RRGGBB value each.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> values;
  std::uint32_t At(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
};

Pixels Copy(void* bits, int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  const auto* from = static_cast<const std::uint32_t*>(bits);
  p.values.assign(from, from + static_cast<std::size_t>(width) * height);
  return p;
}

// As the window shows it.
Pixels Shown(HWND window) {
  RECT client = {};
  ::GetClientRect(window, &client);
  void* bits = nullptr;
  HBITMAP dib = TopDownDib(client.right, client.bottom, &bits);
  HDC screen = ::GetDC(window);
  HDC memory = ::CreateCompatibleDC(screen);
  const HGDIOBJ old = ::SelectObject(memory, dib);
  ::BitBlt(memory, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
  ::GdiFlush();
  Pixels p = Copy(bits, client.right, client.bottom);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::ReleaseDC(window, screen);
  ::DeleteObject(dib);
  return p;
}

// One off-screen pass of the viewer's own drawing.
Pixels Composed(ImageViewerWindow& viewer) {
  RECT client = {};
  viewer.GetClientRect(&client);
  void* bits = nullptr;
  HBITMAP dib = TopDownDib(client.right, client.bottom, &bits);
  HDC memory = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ old = ::SelectObject(memory, dib);
  viewer.DoPaint(memory);
  ::GdiFlush();
  Pixels p = Copy(bits, client.right, client.bottom);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::DeleteObject(dib);
  return p;
}

// Mismatches within a rectangle and the first of them.
std::string Differences(const Pixels& shown, const Pixels& composed, const RECT& area) {
  int count = 0;
  std::string first;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (shown.At(x, y) != composed.At(x, y) && count++ == 0) {
        char text[96];
        std::snprintf(text, sizeof(text), " first at (%d, %d): shown %06X, composed %06X", x, y, shown.At(x, y),
                      composed.At(x, y));
        first = text;
      }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ;" + first;
}

class ImageViewerPaintTest : public ::testing::Test {
protected:
  void SetUp() override {
    Util::SystemVersion system;
    system.major = 10;
    system.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&system);
    viewer = boost::make_shared<ImageViewerWindow>(boost::shared_ptr<ImageCollection>());
    RECT place = {10, 10, 760, 620};
    viewer->Create(nullptr, place);
    Util::ResetSystemVersion();
    ASSERT_TRUE(viewer->m_hWnd);
    viewer->ShowWindow(SW_SHOWNORMAL);
    pump_pending();
    WTL::CBitmap picture(GradientPicture());
    ASSERT_TRUE(picture.m_hBitmap);
    viewer->OnImageReady(picture);
    ASSERT_TRUE(viewer->GetBitmap());
  }
  void TearDown() override {
    if (viewer && viewer->m_hWnd) viewer->DestroyWindow();
    viewer.reset();
  }
  // Scribbles over the area first, so that a part left unpainted shows.
  void Repaint(const RECT& area) {
    HDC dc = viewer->GetDC();
    HBRUSH magenta = ::CreateSolidBrush(RGB(255, 0, 255));
    ::FillRect(dc, &area, magenta);
    ::DeleteObject(magenta);
    viewer->ReleaseDC(dc);
    viewer->InvalidateRect(&area, FALSE);
    viewer->UpdateWindow();
  }

  sarvel::test::ui::gdiplus_session gdiplus;
  boost::shared_ptr<ImageViewerWindow> viewer;
};

TEST_F(ImageViewerPaintTest, WhatTheWindowShowsIsOneOffScreenPassOfItsDrawing) {
  enum class Part { View, Toolbar, ToolbarEdge };
  const struct {
    const char* what;
    float zoom;  // 0 for the fit
    POINT pan;
    bool toolbar;
    Part repainted;
  } cases[] = {
      {"own size, the whole view", 1.0f, {37, -21}, true, Part::View},
      {"own size, only the toolbar", 1.0f, {-90, 40}, true, Part::Toolbar},
      {"own size, a band across the toolbar's edge", 1.0f, {5, 5}, true, Part::ToolbarEdge},
      {"own size without the toolbar", 1.0f, {-12, 70}, false, Part::View},
      {"fitted, the whole view", 0.0f, {0, 0}, true, Part::View},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (viewer->GetToolbar().IsVisible() != c.toolbar) viewer->GetToolbar().Toggle();
    viewer->SetZoom(c.zoom == 0.0f ? viewer->GetFitZoom() : c.zoom);
    viewer->SetPan(c.pan);
    viewer->UpdateWindow();
    const RECT& view = viewer->GetViewRectCached();
    const RECT& bar = viewer->GetToolbar().GetRect();
    RECT area = view;
    if (c.repainted == Part::Toolbar) area = bar;
    if (c.repainted == Part::ToolbarEdge) area = RECT{view.left + 20, bar.top - 30, bar.left + 40, bar.bottom - 10};
    Repaint(area);
    const Pixels shown = Shown(viewer->m_hWnd);
    const Pixels composed = Composed(*viewer);
    ASSERT_EQ(composed.width, shown.width);
    EXPECT_EQ("", Differences(shown, composed, view));
  }
}

}  // namespace
