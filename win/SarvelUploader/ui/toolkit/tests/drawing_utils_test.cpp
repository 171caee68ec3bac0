#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"

#include "win/SarvelUploader/ui/toolkit/gdi_buffered_paint.hpp"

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

// What one paint's drawing saw.
struct BufferedPaintSeen {
  DWORD dc_type = 0;
  POINT origin = {};
  COLORREF corner = CLR_INVALID;  // the last pixel of the client before drawing
  HGDIOBJ font = nullptr;
};
BufferedPaintSeen buffered_seen;

LRESULT CALLBACK BufferedPaintProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return ::DefWindowProcW(window, message, wparam, lparam);
  Gdi::PaintDoubleBuffered(window, [window](HDC dc) {
    RECT client = {};
    ::GetClientRect(window, &client);
    buffered_seen.dc_type = ::GetObjectType(dc);
    ::GetWindowOrgEx(dc, &buffered_seen.origin);
    buffered_seen.corner = ::GetPixel(dc, client.right - 1, client.bottom - 1);
    buffered_seen.font = ::GetCurrentObject(dc, OBJ_FONT);
    // Leaves a changed origin and a painted left half behind for the next paint.
    RECT half = {0, 0, client.right / 2, client.bottom};
    HBRUSH brush = ::CreateSolidBrush(RGB(200, 30, 30));
    ::FillRect(dc, &half, brush);
    ::DeleteObject(brush);
    ::SetWindowOrgEx(dc, 5, 7, nullptr);
  });
  return 0;
}

TEST(PaintDoubleBuffered, EachPaintStartsAsOnAFreshBuffer) {
  WNDCLASSW cls = {};
  cls.lpfnWndProc = BufferedPaintProc;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = L"BufferedPaintTest";
  ::RegisterClassW(&cls);
  // Larger, smaller, larger again: the buffer kept between paints is reused and
  // grown, and each drawing still sees the state of a new one.
  const struct {
    int width, height;
    DWORD dc_type;  // a memory DC, or the paint DC itself for an empty client
  } cases[] = {{120, 60, OBJ_MEMDC}, {60, 30, OBJ_MEMDC}, {200, 90, OBJ_MEMDC}, {0, 0, OBJ_DC}};
  for (const auto& c : cases) {
    HWND window = ::CreateWindowExW(0, L"BufferedPaintTest", L"", WS_POPUP | WS_VISIBLE, 20, 20, c.width, c.height,
                                    nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    buffered_seen = BufferedPaintSeen();
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    if (c.width == 0) {
      // Nothing to paint: no WM_PAINT may come at all, or one drawn straight.
      EXPECT_TRUE(buffered_seen.dc_type == 0 || buffered_seen.dc_type == c.dc_type) << c.width;
      ::DestroyWindow(window);
      continue;
    }
    EXPECT_EQ(c.dc_type, buffered_seen.dc_type) << c.width;
    EXPECT_EQ(0, buffered_seen.origin.x) << c.width;
    EXPECT_EQ(0, buffered_seen.origin.y) << c.width;
    EXPECT_EQ(RGB(0, 0, 0), buffered_seen.corner) << "cleared as a new bitmap: " << c.width;
    EXPECT_EQ(::GetStockObject(SYSTEM_FONT), buffered_seen.font) << "the paint DC's font";
    // The copy reached the window: left half red, right half the cleared black.
    HDC dc = ::GetDC(window);
    EXPECT_EQ(RGB(200, 30, 30), ::GetPixel(dc, 1, 1)) << c.width;
    EXPECT_EQ(RGB(0, 0, 0), ::GetPixel(dc, c.width - 2, c.height - 2)) << c.width;
    ::ReleaseDC(window, dc);
    ::DestroyWindow(window);
  }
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

// A 16 x 16 icon. With alpha: top left opaque red, top right clear, bottom
// half green at alpha 0x80 (the mask is ignored). Without: a 32-bit colour of
// zero alpha, blue in the top half the mask keeps, black under the mask below.
HICON MakeIcon(bool alpha) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 16;
  info.bmiHeader.biHeight = -16;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  BYTE mask_bits[16 * 2] = {};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint32_t& p = pixels[y * 16 + x];
      if (alpha)
        p = y < 8 ? (x < 8 ? 0xFFFF0000u : 0u) : 0x8000FF00u;
      else
        p = y < 8 ? 0x000000FFu : 0u;
    }
    if (!alpha && y >= 8) mask_bits[y * 2] = mask_bits[y * 2 + 1] = 0xFF;
  }
  HBITMAP mask = ::CreateBitmap(16, 16, 1, 1, mask_bits);
  ICONINFO icon_info = {TRUE, 0, 0, mask, color};
  HICON icon = ::CreateIconIndirect(&icon_info);
  ::DeleteObject(color);
  ::DeleteObject(mask);
  return icon;
}

// The bitmap's pixels, row 0 at the top.
std::vector<std::uint32_t> TopDownPixels(HBITMAP bitmap, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  EXPECT_EQ(height, rows);
  return pixels;
}

TEST(BufferedPaint, ConvertIconWithAndWithoutAPaintBuffer) {
  enum Icon { kAlpha, kMaskOnly, kNone };
  struct Probe {
    int x, y;
    std::uint32_t value, compared;
  };
  const std::uint32_t all = 0xFFFFFFFFu, alpha_byte = 0xFF000000u;
  const struct {
    const char* name;
    const wchar_t* library;  // KERNEL32 has none of the buffer functions
    Icon icon;
    bool gives_bitmap;
    std::vector<Probe> probes;
  } cases[] = {
      // Alpha kept as drawn: opaque stays opaque, clear stays clear, the half stays half.
      {"alpha icon, buffered", L"UXTHEME.DLL", kAlpha, true,
       {{2, 2, 0xFFFF0000u, all}, {12, 2, 0u, all}, {4, 12, 0x80000000u, alpha_byte}, {13, 15, 0x80000000u, alpha_byte}}},
      // No alpha: the mask decides, fully opaque or fully clear; the top stays on top.
      {"mask-only icon, buffered", L"UXTHEME.DLL", kMaskOnly, true,
       {{2, 2, 0xFF0000FFu, all}, {13, 7, 0xFF0000FFu, all}, {2, 8, 0u, all}, {13, 15, 0u, all}}},
      {"no icon, buffered", L"UXTHEME.DLL", kNone, false, {}},
      {"alpha icon, no buffer", L"KERNEL32.DLL", kAlpha, false, {}},
      {"mask-only icon, no buffer", L"KERNEL32.DLL", kMaskOnly, false, {}},
      {"no icon, no buffer", L"KERNEL32.DLL", kNone, false, {}},
  };
  for (const auto& c : cases) {
    Gdi::BufferedPaint paint(c.library);
    HICON icon = c.icon == kNone ? nullptr : MakeIcon(c.icon == kAlpha);
    if (c.icon != kNone) {
      ASSERT_TRUE(icon) << c.name;
    }
    const DWORD objects_before = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
    HBITMAP bitmap = paint.ConvertIcon(icon, SIZE{16, 16});
    EXPECT_EQ(c.gives_bitmap, bitmap != nullptr) << c.name;
    if (bitmap) {
      DIBSECTION dib = {};
      ASSERT_EQ(static_cast<int>(sizeof(dib)), ::GetObjectW(bitmap, sizeof(dib), &dib)) << c.name << ": a DIB section";
      EXPECT_EQ(16, dib.dsBmih.biWidth) << c.name;
      EXPECT_EQ(16, dib.dsBmih.biHeight) << c.name << ": bottom-up";
      EXPECT_EQ(32, dib.dsBmih.biBitCount) << c.name;
      const std::vector<std::uint32_t> pixels = TopDownPixels(bitmap, 16, 16);
      for (const Probe& p : c.probes)
        EXPECT_EQ(p.value & p.compared, pixels[p.y * 16 + p.x] & p.compared)
            << c.name << " at (" << p.x << ", " << p.y << "): 0x" << std::hex << pixels[p.y * 16 + p.x];
      // The caller's own: not left selected anywhere, so it deletes.
      EXPECT_TRUE(::DeleteObject(bitmap)) << c.name;
    }
    // Nothing left behind once the caller's bitmap is gone (Wine counts no
    // GDI objects and answers 0 both times).
    EXPECT_EQ(objects_before, ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS)) << c.name;
    if (icon) {
      ICONINFO info = {};
      EXPECT_TRUE(::GetIconInfo(icon, &info)) << c.name << ": the icon stays the caller's";
      if (info.hbmColor) ::DeleteObject(info.hbmColor);
      if (info.hbmMask) ::DeleteObject(info.hbmMask);
      ::DestroyIcon(icon);
    }
  }
  EXPECT_FALSE(Gdi::BufferedPaint(L"KERNEL32.DLL").IsAppThemed()) << "no IsAppThemed there";
}

}  // namespace
