#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ImagesGdiPlus : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(token_); }
  static ULONG_PTR token_;
};
ULONG_PTR ImagesGdiPlus::token_ = 0;

SIZE SizeOf(const Gdi::BitmapPtr& b) { return SIZE{static_cast<LONG>(b->GetWidth()), static_cast<LONG>(b->GetHeight())}; }

Gdi::BitmapPtr Picture(int w, int h, Gdiplus::PixelFormat format = PixelFormat32bppARGB) {
  auto bitmap = std::make_shared<Gdiplus::Bitmap>(w, h, format);
  Gdiplus::Graphics graphics(bitmap.get());
  graphics.Clear(Gdiplus::Color(255, 200, 10, 10));
  return bitmap;
}

// The tests' resources: PNGs 3001 to 3003 of widths 16, 24, 32; RT_RCDATA
// 3010; an empty "PNG" 3020 and one that is no PNG, 3021.
TEST_F(ImagesGdiPlus, ResourcesAndBadOnes) {
  ASSERT_TRUE(Gdi::LoadPngResource(3002));
  EXPECT_EQ(24u, Gdi::LoadPngResource(3002)->GetWidth());
  EXPECT_TRUE(Gdi::LoadPngResourceAsImage(3003));
  EXPECT_FALSE(Gdi::LoadPngResource(3020)) << "0 bytes";
  EXPECT_FALSE(Gdi::LoadPngResource(3021)) << "not a PNG";
  EXPECT_FALSE(Gdi::LoadPngResource(3999)) << "missing";
  auto raw = Gdi::LoadRcDataImage(3010);
  ASSERT_TRUE(raw);
  EXPECT_EQ(40u, raw->GetWidth());
  EXPECT_TRUE(Gdi::HasTransparentCorner(raw));
  EXPECT_FALSE(Gdi::LoadRcDataImage(3011)) << "missing RT_RCDATA";
  EXPECT_FALSE(Gdi::LoadRcDataImage(0));
  EXPECT_FALSE(Gdi::HasTransparentCorner(Gdi::LoadPngResourceAsImage(3001))) << "opaque";
  EXPECT_FALSE(Gdi::HasTransparentCorner(nullptr));

  const struct {
    SIZE wanted;
    UINT source_width;  // 0: the picture itself is returned
    bool same_object;
  } fits[] = {
      {{20, 20}, 24, false},  // the first larger one, scaled down
      {{24, 24}, 24, true},   // exact: unchanged
      {{48, 48}, 32, false},  // the largest, scaled up
  };
  for (const auto& f : fits) {
    auto got = Gdi::LoadPngResourceBestFit(f.wanted, 3001, 3003);
    ASSERT_TRUE(got);
    EXPECT_EQ(f.wanted.cx, SizeOf(got).cx);
    EXPECT_EQ(f.wanted.cy, SizeOf(got).cy);
  }
  EXPECT_FALSE(Gdi::LoadPngResourceBestFit(SIZE{16, 16}, 3020, 3021)) << "nothing loads";
  // Sized: the large one as it is when it has the size, else resampled; empty when one is missing.
  EXPECT_EQ(32, SizeOf(Gdi::LoadPngResourceSized(3001, 3003, SIZE{32, 32})).cx);
  EXPECT_EQ(20, SizeOf(Gdi::LoadPngResourceSized(3001, 3003, SIZE{20, 20})).cx);
  EXPECT_FALSE(Gdi::LoadPngResourceSized(3020, 3003, SIZE{20, 20}));
  EXPECT_FALSE(Gdi::LoadPngResourceSized(3001, 3021, SIZE{20, 20}));

  DpiScale at96 = DpiScale::Fixed(96, 96), at120 = DpiScale::Fixed(120, 120);
  EXPECT_EQ(16u, Gdi::LoadPngResourceForDpi(3001, 3003, at96)->GetWidth()) << "the normal one at 96";
  EXPECT_EQ(20u, Gdi::LoadPngResourceForDpi(3001, 3003, at120)->GetWidth()) << "half of 32, scaled to 120";
  DpiScale at144 = DpiScale::Fixed(144, 96);
  auto scaled = Gdi::LoadPngResourceScaled(3001, 3003, at144);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(24, SizeOf(scaled).cx);
  EXPECT_EQ(24, SizeOf(scaled).cy) << "both sides with the horizontal DPI";
  EXPECT_FALSE(Gdi::LoadPngResourceScaled(3020, 3003, at144));
  EXPECT_EQ(24u, Gdi::LoadPngResourceScaled(3001, 3021, at144)->GetWidth()) << "blank of the size";
}

TEST_F(ImagesGdiPlus, ResizeAndFit) {
  const struct {
    SIZE picture, maximum, result;
  } resizes[] = {
      {{200, 100}, {50, 50}, {50, 25}},
      {{100, 200}, {50, 50}, {25, 50}},
      {{40, 40}, {50, 50}, {40, 40}},
      // A side that truncates to 0 is kept at 1: GDI+ has no bitmap of width 0.
      {{1000, 1}, {50, 50}, {50, 1}},
  };
  for (const auto& r : resizes) {
    auto picture = Picture(r.picture.cx, r.picture.cy);
    auto got = Gdi::ResizeBitmap(picture, r.maximum);
    ASSERT_TRUE(got) << r.picture.cx;
    EXPECT_EQ(Gdiplus::Ok, got->GetLastStatus());
    EXPECT_EQ(r.result.cx, SizeOf(got).cx) << r.picture.cx;
    EXPECT_EQ(r.result.cy, SizeOf(got).cy) << r.picture.cx;
    if (r.picture.cx == r.result.cx && r.picture.cy == r.result.cy) EXPECT_EQ(picture, got) << "the same picture";
  }
  EXPECT_FALSE(Gdi::ResizeBitmap(Picture(10, 10), SIZE{0, 10}));
  EXPECT_FALSE(Gdi::ResizeBitmap(nullptr, SIZE{10, 10}));

  RECT drawn = {};
  auto centred = Gdi::FitBitmapCentered(Picture(20, 10), SIZE{40, 40}, &drawn);
  ASSERT_TRUE(centred);
  EXPECT_EQ(40, SizeOf(centred).cx);
  EXPECT_EQ(10, drawn.left);
  EXPECT_EQ(15, drawn.top);
  EXPECT_EQ(30, drawn.right) << "not enlarged";
  auto wide = Gdi::FitBitmapCentered(Picture(1000, 1), SIZE{50, 50}, &drawn);
  ASSERT_TRUE(wide);
  EXPECT_EQ(1, drawn.bottom - drawn.top);
  auto exact = Picture(8, 8);
  EXPECT_EQ(exact, Gdi::FitBitmapCentered(exact, SIZE{8, 8}));
  EXPECT_FALSE(Gdi::FitBitmapCentered(exact, SIZE{8, -1}));
}

TEST_F(ImagesGdiPlus, RegionFromAlphaAndHandles) {
  const struct {
    BYTE alpha;
    bool in_region;
  } cases[] = {{19, false}, {20, true}, {255, true}};
  for (const auto& c : cases) {
    auto picture = std::make_shared<Gdiplus::Bitmap>(8, 6, PixelFormat32bppARGB);
    Gdiplus::Graphics(picture.get()).Clear(Gdiplus::Color(0, 0, 0, 0));
    picture->SetPixel(5, 2, Gdiplus::Color(c.alpha, 10, 20, 30));
    HRGN region = Gdi::RegionFromAlpha(picture);
    ASSERT_TRUE(region);
    RECT box = {};
    const int kind = ::GetRgnBox(region, &box);
    if (c.in_region) {
      EXPECT_EQ(SIMPLEREGION, kind);
      EXPECT_EQ(5, box.left);
      EXPECT_EQ(2, box.top);
      EXPECT_EQ(6, box.right);
      EXPECT_EQ(3, box.bottom);
    } else {
      EXPECT_EQ(NULLREGION, kind) << static_cast<int>(c.alpha);
    }
    ::DeleteObject(region);
  }
  EXPECT_FALSE(Gdi::RegionFromAlpha(Picture(4, 4, PixelFormat32bppPARGB))) << "only 32-bit ARGB";

  // A 32-bit DIB converts with its pixels; a 24-bit bitmap gives empty.
  HBITMAP dib = Gdi::CreateDib32(SIZE{6, 4});
  ASSERT_TRUE(dib);
  auto converted = Gdi::BitmapFromHBitmap(dib);
  ASSERT_TRUE(converted);
  EXPECT_EQ(6u, converted->GetWidth());
  ::DeleteObject(dib);
  HDC screen = ::GetDC(nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 6;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP rgb = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  EXPECT_FALSE(Gdi::BitmapFromHBitmap(rgb));
  ::DeleteObject(rgb);
  HBITMAP back = Gdi::CreateHBitmap(Picture(3, 3));
  EXPECT_TRUE(back);
  ::DeleteObject(back);
  EXPECT_FALSE(Gdi::CreateHBitmap(nullptr));

  // The icon is taken over and drawn into a DIB of its size.
  HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), IMAGE_ICON, 32, 32, 0));
  ASSERT_TRUE(icon);
  HBITMAP drawn = Gdi::IconToBitmap(icon);
  ASSERT_TRUE(drawn);
  BITMAP described = {};
  ::GetObjectW(drawn, sizeof(described), &described);
  EXPECT_EQ(32, described.bmWidth);
  EXPECT_EQ(32, described.bmBitsPixel);
  ::DeleteObject(drawn);
  EXPECT_FALSE(Gdi::IconToBitmap(nullptr));

  HIMAGELIST list = nullptr;
  EXPECT_EQ(0, Gdi::AddIconToImageList(&list, 200, 16, 16, false));
  EXPECT_EQ(1, Gdi::AddIconToImageList(&list, 200, 16, 16, false));
  EXPECT_EQ(-1, Gdi::AddIconToImageList(&list, 0, 16, 16, false));
  EXPECT_EQ(-1, Gdi::AddIconToImageList(&list, 3999, 16, 16, false));
  ASSERT_TRUE(list);
  ::ImageList_Destroy(list);
  // Wine exports LoadIconWithScaleDown: the icon comes from it.
  EXPECT_TRUE(Gdi::LoadIconWithScaleDown(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), SIZE{24, 24}));

  auto faded = Gdi::FadeBitmap(Picture(4, 4), 0.25f);
  ASSERT_TRUE(faded);
  Gdiplus::Color pixel;
  faded->GetPixel(1, 1, &pixel);
  EXPECT_NEAR(128, pixel.GetA(), 2) << "alpha times the square root of the factor";
}

}  // namespace
