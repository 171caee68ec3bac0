#include "win/SarvelUploader/content/preview_imaging.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

namespace PreviewImaging {

namespace {

int ScreenDpi() {
  static const int dpi = [] {
    HDC screen = ::GetDC(nullptr);
    const int value = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    return value > 0 ? value : 96;
  }();
  return dpi;
}

std::unique_ptr<Gdiplus::Bitmap> Checked(Gdiplus::Bitmap* bitmap) {
  std::unique_ptr<Gdiplus::Bitmap> owned(bitmap);
  if (owned && owned->GetLastStatus() != Gdiplus::Ok) owned.reset();
  return owned;
}

std::unique_ptr<Gdiplus::Bitmap> TransparentCanvas(int width, int height) {
  auto canvas = Checked(new Gdiplus::Bitmap(width, height, PixelFormat32bppPARGB));
  if (!canvas) return canvas;
  Gdiplus::Graphics graphics(canvas.get());
  graphics.Clear(Gdiplus::Color(0, 255, 255, 255));
  return canvas;
}

}  // namespace

SIZE ScaleSize(int width, int height) {
  const int dpi = ScreenDpi();
  return SIZE{::MulDiv(width, dpi, 96), ::MulDiv(height, dpi, 96)};
}

std::unique_ptr<Gdiplus::Bitmap> LoadPngResource(int id) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
  if (!found) return nullptr;
  const DWORD size = ::SizeofResource(module, found);
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return nullptr;
  HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy) return nullptr;
  std::memcpy(::GlobalLock(copy), bytes, size);
  ::GlobalUnlock(copy);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(copy, TRUE, &stream))) {
    ::GlobalFree(copy);
    return nullptr;
  }
  // The stream must outlive a bitmap made from it; a copy of the pixels does not need it.
  std::unique_ptr<Gdiplus::Bitmap> decoded = Checked(Gdiplus::Bitmap::FromStream(stream));
  std::unique_ptr<Gdiplus::Bitmap> result;
  if (decoded)
    result = Checked(decoded->Clone(0, 0, decoded->GetWidth(), decoded->GetHeight(), PixelFormat32bppARGB));
  decoded.reset();
  stream->Release();
  return result;
}

std::unique_ptr<Gdiplus::Bitmap> LoadBitmapFromFile(const std::wstring& path) {
  // Decoded into memory of its own, so the file is not held open.
  std::unique_ptr<Gdiplus::Bitmap> file = Checked(Gdiplus::Bitmap::FromFile(path.c_str()));
  if (!file || file->GetWidth() == 0 || file->GetHeight() == 0) return nullptr;
  const Gdiplus::PixelFormat format =
      Gdiplus::IsAlphaPixelFormat(file->GetPixelFormat()) || (file->GetFlags() & Gdiplus::ImageFlagsHasAlpha)
          ? PixelFormat32bppARGB
          : PixelFormat32bppRGB;
  return Checked(file->Clone(0, 0, file->GetWidth(), file->GetHeight(), format));
}

bool HasTransparentCorner(Gdiplus::Image* image) {
  if (!image) return false;
  const Gdiplus::PixelFormat format = image->GetPixelFormat();
  bool alpha = Gdiplus::IsAlphaPixelFormat(format) != FALSE;
  if (!alpha && Gdiplus::IsIndexedPixelFormat(format)) {
    const INT size = image->GetPaletteSize();
    if (size > 0) {
      std::vector<BYTE> buffer(size);
      auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(buffer.data());
      if (image->GetPalette(palette, size) == Gdiplus::Ok) alpha = (palette->Flags & Gdiplus::PaletteFlagsHasAlpha) != 0;
    }
  }
  if (!alpha || image->GetType() != Gdiplus::ImageTypeBitmap) return false;
  auto* bitmap = static_cast<Gdiplus::Bitmap*>(image);
  const INT w = static_cast<INT>(image->GetWidth());
  const INT h = static_cast<INT>(image->GetHeight());
  if (w <= 0 || h <= 0) return false;
  const POINT corners[] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
  for (const POINT& corner : corners) {
    Gdiplus::Color colour;
    if (bitmap->GetPixel(corner.x, corner.y, &colour) == Gdiplus::Ok && colour.GetA() == 0) return true;
  }
  return false;
}

std::unique_ptr<Gdiplus::Bitmap> FitToBox(Gdiplus::Image* image, int width, int height, RECT* placed) {
  if (!image || width <= 0 || height <= 0) return nullptr;
  const int iw = static_cast<int>(image->GetWidth());
  const int ih = static_cast<int>(image->GetHeight());
  if (iw <= 0 || ih <= 0) return nullptr;
  int w = iw;
  int h = ih;
  if (w > width || h > height) {
    // The larger of the two shrink factors decides; the other side follows, rounded.
    if (static_cast<long long>(iw) * height >= static_cast<long long>(ih) * width) {
      w = width;
      h = std::max(1, static_cast<int>((static_cast<long long>(ih) * width + iw / 2) / iw));
    } else {
      h = height;
      w = std::max(1, static_cast<int>((static_cast<long long>(iw) * height + ih / 2) / ih));
    }
  }
  const int left = (width - w) / 2;
  const int top = (height - h) / 2;
  if (placed) *placed = RECT{left, top, left + w, top + h};
  auto canvas = TransparentCanvas(width, height);
  if (!canvas) return nullptr;
  Gdiplus::Graphics graphics(canvas.get());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);  // no half-transparent seam at the border
  graphics.DrawImage(image, Gdiplus::Rect(left, top, w, h), 0, 0, iw, ih, Gdiplus::UnitPixel, &edges);
  return canvas;
}

HBITMAP CreateHBitmap(Gdiplus::Bitmap* bitmap) {
  if (!bitmap) return nullptr;
  HBITMAP result = nullptr;
  if (bitmap->GetHBITMAP(Gdiplus::Color(255, 255, 255), &result) != Gdiplus::Ok) return nullptr;
  return result;
}

std::unique_ptr<Gdiplus::Bitmap> BitmapFromHBitmap(HBITMAP source) {
  BITMAP info = {};
  if (!source || !::GetObjectW(source, sizeof(info), &info) || info.bmWidth <= 0 || info.bmHeight <= 0) return nullptr;
  const int w = info.bmWidth;
  const int h = info.bmHeight;
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(header.bmiHeader);
  header.bmiHeader.biWidth = w;
  header.bmiHeader.biHeight = -h;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, source, 0, h, pixels.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows != h) return nullptr;
  // A bitmap without any alpha (24-bit or an all-zero alpha plane) is opaque.
  bool any_alpha = false;
  for (std::uint32_t p : pixels)
    if (p & 0xFF000000u) {
      any_alpha = true;
      break;
    }
  if (!any_alpha)
    for (std::uint32_t& p : pixels) p |= 0xFF000000u;
  auto result = Checked(new Gdiplus::Bitmap(w, h, PixelFormat32bppARGB));
  if (!result) return nullptr;
  Gdiplus::BitmapData data = {};
  Gdiplus::Rect all(0, 0, w, h);
  if (result->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return nullptr;
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride, &pixels[y * w], w * 4);
  result->UnlockBits(&data);
  return result;
}

HBITMAP IconToBitmap(HICON icon) {
  ICONINFO info = {};
  if (!icon || !::GetIconInfo(icon, &info)) return nullptr;
  BITMAP bm = {};
  ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
  const int w = bm.bmWidth;
  const int h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  if (w <= 0 || h <= 0) return nullptr;
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(header.bmiHeader);
  header.bmiHeader.biWidth = w;
  header.bmiHeader.biHeight = -h;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  const BOOL drawn = ::DrawIconEx(dc, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  if (!drawn) {
    ::DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

std::unique_ptr<Gdiplus::Bitmap> FadedCopy(Gdiplus::Image* image, float factor) {
  if (!image || image->GetWidth() == 0 || image->GetHeight() == 0) return nullptr;
  const INT w = static_cast<INT>(image->GetWidth());
  const INT h = static_cast<INT>(image->GetHeight());
  auto canvas = TransparentCanvas(w, h);
  if (!canvas) return nullptr;
  Gdiplus::ColorMatrix matrix = {};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
  matrix.m[3][3] = std::sqrt(factor);
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix);
  Gdiplus::Graphics graphics(canvas.get());
  graphics.DrawImage(image, Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel, &attributes);
  return canvas;
}

}  // namespace PreviewImaging
