#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"

#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

namespace {

// A 32-bit top-down bitmap selected into a memory DC, pixels readable.
class Canvas {
public:
  Canvas(int width, int height) : width_(width), dc_(::CreateCompatibleDC(nullptr)) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    old_ = ::SelectObject(dc_, bitmap_);
    Fill(0x00123456);
  }
  ~Canvas() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  void Fill(std::uint32_t value) {
    ::GdiFlush();
    const int height = Height();
    for (int i = 0; i < width_ * height; ++i) bits_[i] = value;
  }
  int Height() const {
    BITMAP info = {};
    ::GetObjectW(bitmap_, sizeof(info), &info);
    return info.bmHeight;
  }
  // As a COLORREF, alpha dropped.
  COLORREF At(int x, int y) const {
    ::GdiFlush();
    const std::uint32_t v = bits_[y * width_ + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  std::vector<COLORREF> Row(int y) const {
    std::vector<COLORREF> row;
    for (int x = 0; x < width_; ++x) row.push_back(At(x, y));
    return row;
  }
  HDC dc() const { return dc_; }

private:
  int width_;
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

const COLORREF Untouched = RGB(0x12, 0x34, 0x56);

TEST(DrawProgressBar, ClassicWithoutFrameThenThemed) {
  ASSERT_TRUE(MainFrameRegistry::Get().empty());
  Canvas canvas(120, 20);
  const RECT bar = {0, 0, 100, 20};
  // Above 100: nothing at all.
  Theme::DrawProgressBar(canvas.dc(), bar, 101);
  EXPECT_EQ(Untouched, canvas.At(50, 10));
  EXPECT_EQ(Untouched, canvas.At(0, 0));

  // No main frame yet: the classic form.
  const struct {
    int percent;
    RECT rect;
    POINT filled;    // COLOR_HIGHLIGHT expected here (x < 0: none)
    POINT unfilled;  // COLOR_WINDOW expected here
  } classic[] = {
      {50, {0, 0, 100, 20}, {30, 10}, {80, 10}},
      {100, {0, 0, 100, 20}, {90, 10}, {1, 1}},
      {0, {0, 0, 100, 20}, {-1, -1}, {5, 10}},
      // Narrower than 5 pixels: the inner bar is empty, no fill.
      {100, {0, 0, 4, 20}, {-1, -1}, {1, 10}},
  };
  for (const auto& c : classic) {
    canvas.Fill(0x00123456);
    Theme::DrawProgressBar(canvas.dc(), c.rect, c.percent);
    EXPECT_EQ(::GetSysColor(COLOR_WINDOWFRAME), canvas.At(0, 0)) << c.percent;
    if (c.filled.x >= 0) EXPECT_EQ(::GetSysColor(COLOR_HIGHLIGHT), canvas.At(c.filled.x, c.filled.y)) << c.percent;
    if (c.filled.x < 0)
      for (int x = 2; x < c.rect.right - 2; ++x)
        EXPECT_NE(::GetSysColor(COLOR_HIGHLIGHT), canvas.At(x, 10)) << c.percent << " at " << x;
    EXPECT_EQ(::GetSysColor(COLOR_WINDOW), canvas.At(c.unfilled.x, c.unfilled.y)) << c.percent;
    EXPECT_EQ(Untouched, canvas.At(110, 10)) << "outside the rectangle";
  }

  canvas.Fill(0x00123456);
  Theme::DrawProgressBar(canvas.dc(), bar, 100);
  const std::vector<COLORREF> classic_full = canvas.Row(10);

  // With a main frame the theme is opened once, for its window.
  HWND frame = ::CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MainFrameRegistry::Set(frame, nullptr);
  canvas.Fill(0x00123456);
  Theme::DrawProgressBar(canvas.dc(), bar, 0);
  const COLORREF empty_middle = canvas.At(50, 10);
  canvas.Fill(0x00123456);
  Theme::DrawProgressBar(canvas.dc(), bar, 100);
  const COLORREF full_middle = canvas.At(50, 10);
  const std::vector<COLORREF> themed_full = canvas.Row(10);
  // Wine's built-in theme has the "PROGRESS" class: the themed form runs and
  // percent 0 draws only the bar.
  EXPECT_NE(Untouched, empty_middle);
  EXPECT_NE(empty_middle, full_middle);
  EXPECT_NE(classic_full, themed_full) << "themed, not classic";
  // The frame going does not close the process-wide handle.
  MainFrameRegistry::Clear();
  ::DestroyWindow(frame);
  canvas.Fill(0x00123456);
  Theme::DrawProgressBar(canvas.dc(), bar, 100);
  EXPECT_EQ(full_middle, canvas.At(50, 10));
}

TEST(DrawSeparatorLine, GreyBetweenTopAndBottom) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&token, &input, nullptr));
  {
    Canvas canvas(20, 20);
    Gdi::DrawSeparatorLine(canvas.dc(), 5, 2, 12);
    EXPECT_EQ(RGB(190, 190, 190), canvas.At(5, 3));
    EXPECT_EQ(RGB(190, 190, 190), canvas.At(5, 10));
    EXPECT_EQ(Untouched, canvas.At(5, 1));
    EXPECT_EQ(Untouched, canvas.At(5, 12));
    EXPECT_EQ(Untouched, canvas.At(6, 6));
  }
  Gdiplus::GdiplusShutdown(token);
}

TEST(ClipRegionSaver, RestoresWhatItFound) {
  Canvas canvas(40, 40);
  HRGN probe = ::CreateRectRgn(0, 0, 0, 0);
  {
    Gdi::ClipRegionSaver clip(canvas.dc(), RECT{5, 5, 10, 10});
    ASSERT_EQ(1, ::GetClipRgn(canvas.dc(), probe));
    RECT box = {};
    ::GetRgnBox(probe, &box);
    EXPECT_EQ(5, box.left);
    EXPECT_EQ(10, box.right);
  }
  EXPECT_EQ(0, ::GetClipRgn(canvas.dc(), probe)) << "no clipping before, none after";

  HRGN own = ::CreateRectRgn(1, 1, 30, 30);
  ::SelectClipRgn(canvas.dc(), own);
  {
    Gdi::ClipRegionSaver clip(canvas.dc(), RECT{5, 5, 10, 10});
  }
  ASSERT_EQ(1, ::GetClipRgn(canvas.dc(), probe));
  RECT box = {};
  ::GetRgnBox(probe, &box);
  EXPECT_EQ(1, box.left);
  EXPECT_EQ(30, box.right);
  ::DeleteObject(own);
  ::DeleteObject(probe);
}

std::vector<WPARAM> redraws;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETREDRAW) redraws.push_back(wparam);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

TEST(ScopedRedrawLock, NestedLocksSwitchOnceEachWay) {
  WNDCLASSW cls = {};
  cls.lpfnWndProc = CountingProc;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = L"RedrawCounter";
  ::RegisterClassW(&cls);
  HWND a = ::CreateWindowExW(0, L"RedrawCounter", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND b = ::CreateWindowExW(0, L"RedrawCounter", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  redraws.clear();
  {
    Util::ScopedRedrawLock outer(a);
    EXPECT_EQ(std::vector<WPARAM>({FALSE}), redraws);
    {
      Util::ScopedRedrawLock inner(a);
      Util::ScopedRedrawLock other(b);
      EXPECT_EQ(std::vector<WPARAM>({FALSE, FALSE}), redraws) << "the second window has its own count";
    }
    EXPECT_EQ(std::vector<WPARAM>({FALSE, FALSE, TRUE}), redraws) << "only the other window switched on";
  }
  EXPECT_EQ(std::vector<WPARAM>({FALSE, FALSE, TRUE, TRUE}), redraws);
  ::DestroyWindow(a);
  ::DestroyWindow(b);
}

}  // namespace
