#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <shlwapi.h>

namespace Gdi {

namespace {

HMODULE Executable() { return ::GetModuleHandleW(nullptr); }

// A stream over a copy of the "PNG" resource; null when it cannot be had whole.
IStream* PngStream(UINT id) {
  HRSRC found = ::FindResourceW(Executable(), MAKEINTRESOURCEW(id), L"PNG");
  if (!found) return nullptr;
  const DWORD size = ::SizeofResource(Executable(), found);
  HGLOBAL loaded = size ? ::LoadResource(Executable(), found) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return nullptr;
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  ULONG written = 0;
  if (FAILED(stream->Write(bytes, size, &written)) || written != size) {
    stream->Release();
    return nullptr;
  }
  LARGE_INTEGER start = {};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

template <class T>
std::shared_ptr<T> Decoded(IStream* stream) {
  if (!stream) return nullptr;
  std::shared_ptr<T> picture(T::FromStream(stream));
  stream->Release();
  if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return picture;
}

BitmapPtr Blank(SIZE size, Gdiplus::PixelFormat format) {
  if (size.cx <= 0 || size.cy <= 0) return nullptr;
  auto bitmap = std::make_shared<Gdiplus::Bitmap>(size.cx, size.cy, format);
  if (bitmap->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return bitmap;
}

// A new bitmap of the size with the source resampled into it.
BitmapPtr Resampled(Gdiplus::Image* source, SIZE size, Gdiplus::PixelFormat format = PixelFormat32bppPARGB) {
  BitmapPtr target = Blank(size, format);
  if (!target || !source) return target;
  Gdiplus::Graphics graphics(target.get());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.DrawImage(source, 0, 0, size.cx, size.cy);
  return target;
}

SIZE SizeOf(Gdiplus::Image* image) {
  return SIZE{static_cast<LONG>(image->GetWidth()), static_cast<LONG>(image->GetHeight())};
}

// Aspect kept; a side that would truncate to 0 becomes 1, since GDI+ cannot
// make a bitmap without width or height.
SIZE Reduced(SIZE picture, SIZE maximum) {
  SIZE out = {};
  if (static_cast<long long>(maximum.cx) * picture.cy < static_cast<long long>(maximum.cy) * picture.cx) {
    out.cx = maximum.cx;
    out.cy = static_cast<LONG>(static_cast<long long>(maximum.cx) * picture.cy / picture.cx);
  } else {
    out.cy = maximum.cy;
    out.cx = static_cast<LONG>(static_cast<long long>(maximum.cy) * picture.cx / picture.cy);
  }
  out.cx = std::max<LONG>(out.cx, 1);
  out.cy = std::max<LONG>(out.cy, 1);
  return out;
}

}  // namespace

ModuleResource::~ModuleResource() {
  if (handle_) ::FreeResource(handle_);
}

BitmapPtr LoadPngResource(UINT id) { return Decoded<Gdiplus::Bitmap>(PngStream(id)); }

ImagePtr LoadPngResourceAsImage(UINT id) { return Decoded<Gdiplus::Image>(PngStream(id)); }

BitmapPtr LoadPngResourceScaled(UINT normal_id, UINT large_id, DpiScale& scale, Gdiplus::PixelFormat format) {
  BitmapPtr normal = LoadPngResource(normal_id);
  if (!normal) return nullptr;
  SIZE size = SizeOf(normal.get());
  scale.ScaleSize(size);
  BitmapPtr large = LoadPngResource(large_id);
  if (!large) return Blank(size, format);
  return Resampled(large.get(), size, format);
}

ImagePtr LoadPngResourceForDpi(UINT normal_id, UINT double_id, DpiScale& scale) {
  if (scale.DpiX() == 96) return LoadPngResourceAsImage(normal_id);
  BitmapPtr twice = LoadPngResource(double_id);
  if (!twice) return nullptr;
  SIZE size = {static_cast<LONG>(twice->GetWidth() / 2), static_cast<LONG>(twice->GetHeight() / 2)};
  scale.ScaleSize(size);
  return Resampled(twice.get(), size);
}

BitmapPtr LoadPngResourceSized(UINT normal_id, UINT large_id, SIZE size) {
  BitmapPtr normal = LoadPngResource(normal_id);
  BitmapPtr large = normal ? LoadPngResource(large_id) : nullptr;
  if (!large) return nullptr;
  if (static_cast<LONG>(large->GetWidth()) == size.cx && static_cast<LONG>(large->GetHeight()) == size.cy) return large;
  return Resampled(large.get(), size);
}

BitmapPtr LoadPngResourceScaledRange(UINT first_id, UINT last_id, DpiScale& scale) {
  BitmapPtr first = LoadPngResource(first_id);
  if (!first) return nullptr;
  SIZE size = SizeOf(first.get());
  scale.ScaleSize(size);
  return LoadPngResourceBestFit(size, first_id, last_id);
}

BitmapPtr LoadPngResourceBestFit(SIZE size, UINT first_id, UINT last_id) {
  BitmapPtr source;
  for (UINT id = first_id; id <= last_id && id >= first_id; ++id) {
    BitmapPtr picture = LoadPngResource(id);
    if (!picture) continue;
    const SIZE got = SizeOf(picture.get());
    if (got.cx == size.cx && got.cy == size.cy) return picture;
    source = picture;
    if (got.cx > size.cx) break;
    if (id == last_id) break;
  }
  if (!source) return nullptr;
  return Resampled(source.get(), size);
}

ImagePtr LoadRcDataImage(UINT id) {
  if (id == 0) return nullptr;
  HRSRC found = ::FindResourceW(Executable(), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return nullptr;
  auto resource = std::make_shared<ModuleResource>(id, ::LoadResource(Executable(), found),
                                                   ::SizeofResource(Executable(), found));
  const void* bytes = resource->data();
  if (!bytes || resource->size() == 0) return nullptr;
  // A copy, so that the picture does not depend on the resource.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, resource->size());
  if (!memory) return nullptr;
  void* target = ::GlobalLock(memory);
  if (!target) {
    ::GlobalFree(memory);
    return nullptr;
  }
  std::memcpy(target, bytes, resource->size());
  ::GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    ::GlobalFree(memory);
    return nullptr;
  }
  return Decoded<Gdiplus::Image>(stream);
}

BitmapPtr LoadBitmapFromFile(const std::wstring& path) {
  IStream* stream = nullptr;
  if (FAILED(::SHCreateStreamOnFileW(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, &stream))) return nullptr;
  return Decoded<Gdiplus::Bitmap>(stream);
}

BitmapPtr BitmapFromHBitmap(HBITMAP handle) {
  BITMAP info = {};
  if (!handle || !::GetObjectW(handle, sizeof(info), &info) || info.bmWidth <= 0 || info.bmHeight <= 0) return nullptr;
  auto bitmap = Blank(SIZE{info.bmWidth, info.bmHeight}, PixelFormat32bppPARGB);
  if (!bitmap) return nullptr;
  Gdiplus::Rect all(0, 0, info.bmWidth, info.bmHeight);
  Gdiplus::BitmapData data = {};
  if (bitmap->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Gdiplus::Ok) return nullptr;
  bool ok = data.Stride == info.bmWidthBytes;
  if (ok) {
    BITMAPINFO header = {};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = info.bmWidth;
    header.bmiHeader.biHeight = -info.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(nullptr);
    ok = ::GetDIBits(screen, handle, 0, info.bmHeight, data.Scan0, &header, DIB_RGB_COLORS) == info.bmHeight;
    ::ReleaseDC(nullptr, screen);
  }
  bitmap->UnlockBits(&data);
  return ok ? bitmap : nullptr;
}

HBITMAP CreateHBitmap(const BitmapPtr& bitmap) {
  if (!bitmap) return nullptr;
  HBITMAP handle = nullptr;
  if (bitmap->GetHBITMAP(Gdiplus::Color(0x00FFFFFF), &handle) != Gdiplus::Ok) return nullptr;
  return handle;
}

HBITMAP CreateDib32(SIZE size) {
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(header.bmiHeader);
  header.bmiHeader.biWidth = size.cx;
  header.bmiHeader.biHeight = -size.cy;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  return dib;
}

HBITMAP CreatePremultipliedDib(const BitmapPtr& bitmap) {
  if (!bitmap) return nullptr;
  const int width = static_cast<int>(bitmap->GetWidth()), height = static_cast<int>(bitmap->GetHeight());
  if (width <= 0 || height <= 0) return nullptr;
  HBITMAP dib = CreateDib32(SIZE{width, height});
  DIBSECTION section = {};
  if (!dib || ::GetObjectW(dib, sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits) {
    if (dib) ::DeleteObject(dib);
    return nullptr;
  }
  Gdiplus::BitmapData data = {};
  data.Width = static_cast<UINT>(width);
  data.Height = static_cast<UINT>(height);
  data.Stride = section.dsBm.bmWidthBytes;
  data.PixelFormat = PixelFormat32bppPARGB;
  data.Scan0 = section.dsBm.bmBits;
  Gdiplus::Rect all(0, 0, width, height);
  // Read straight into the DIB's rows (top-down, as CreateDib32 makes it).
  if (bitmap->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, PixelFormat32bppPARGB,
                       &data) != Gdiplus::Ok) {
    ::DeleteObject(dib);
    return nullptr;
  }
  bitmap->UnlockBits(&data);
  return dib;
}

HBITMAP IconToBitmap(HICON icon) {
  if (!icon) return nullptr;
  HBITMAP result = nullptr;
  ICONINFO info = {};
  if (::GetIconInfo(icon, &info)) {
    BITMAP colour = {};
    HBITMAP described = info.hbmColor ? info.hbmColor : info.hbmMask;
    if (described && ::GetObjectW(described, sizeof(colour), &colour)) {
      SIZE size = {colour.bmWidth, info.hbmColor ? colour.bmHeight : colour.bmHeight / 2};
      result = CreateDib32(size);
      if (result) {
        HDC memory = ::CreateCompatibleDC(nullptr);
        const HGDIOBJ old = ::SelectObject(memory, result);
        ::DrawIconEx(memory, 0, 0, icon, size.cx, size.cy, 0, nullptr, DI_NORMAL);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
      }
    }
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
  }
  ::DestroyIcon(icon);
  return result;
}

BitmapPtr ResizeBitmap(const BitmapPtr& picture, SIZE maximum) {
  if (!picture || maximum.cx <= 0 || maximum.cy <= 0) return nullptr;
  const SIZE size = SizeOf(picture.get());
  if (size.cx <= maximum.cx && size.cy <= maximum.cy) return picture;
  const SIZE reduced = Reduced(size, maximum);
  BitmapPtr target = Blank(reduced, PixelFormat32bppPARGB);
  if (!target) return nullptr;
  Gdiplus::Graphics graphics(target.get());
  graphics.Clear(Gdiplus::Color(0x00FFFFFF));
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.DrawImage(picture.get(), 0, 0, reduced.cx, reduced.cy);
  return target;
}

BitmapPtr FitBitmapCentered(const BitmapPtr& picture, SIZE size, RECT* drawn) {
  if (!picture || size.cx <= 0 || size.cy <= 0) return nullptr;
  SIZE draw = SizeOf(picture.get());
  if (draw.cx == size.cx && draw.cy == size.cy) {
    if (drawn) *drawn = RECT{0, 0, size.cx, size.cy};
    return picture;
  }
  if (draw.cx > size.cx || draw.cy > size.cy) draw = Reduced(draw, size);
  BitmapPtr target = Blank(size, PixelFormat32bppPARGB);
  if (!target) return nullptr;
  const int x = (size.cx - draw.cx) / 2, y = (size.cy - draw.cy) / 2;
  Gdiplus::Graphics graphics(target.get());
  graphics.Clear(Gdiplus::Color(0x00FFFFFF));
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.DrawImage(picture.get(), x, y, draw.cx, draw.cy);
  if (drawn) *drawn = RECT{x, y, x + draw.cx, y + draw.cy};
  return target;
}

BitmapPtr FadeBitmap(const BitmapPtr& picture, float factor) {
  if (!picture) return nullptr;
  const SIZE size = SizeOf(picture.get());
  BitmapPtr target = Blank(size, PixelFormat32bppPARGB);
  if (!target) return nullptr;
  Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0},
                                  {0, 0, 0, std::sqrt(factor), 0}, {0, 0, 0, 0, 1}}};
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix);
  Gdiplus::Graphics graphics(target.get());
  graphics.Clear(Gdiplus::Color(0x00FFFFFF));
  graphics.DrawImage(picture.get(), Gdiplus::Rect(0, 0, size.cx, size.cy), 0, 0, size.cx, size.cy,
                     Gdiplus::UnitPixel, &attributes);
  return target;
}

bool HasTransparentCorner(const ImagePtr& image) {
  if (!image) return false;
  const Gdiplus::PixelFormat format = image->GetPixelFormat();
  bool alpha = (format & PixelFormatAlpha) != 0;
  if (!alpha && (format & PixelFormatIndexed)) {
    const INT bytes = image->GetPaletteSize();
    if (bytes > 0) {
      std::vector<BYTE> buffer(static_cast<std::size_t>(bytes));
      auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(buffer.data());
      alpha = image->GetPalette(palette, bytes) == Gdiplus::Ok && (palette->Flags & Gdiplus::PaletteFlagsHasAlpha);
    }
  }
  if (!alpha) return false;
  auto* bitmap = dynamic_cast<Gdiplus::Bitmap*>(image.get());
  std::unique_ptr<Gdiplus::Bitmap> copy;
  if (!bitmap) {
    copy.reset(new Gdiplus::Bitmap(image->GetWidth(), image->GetHeight(), PixelFormat32bppARGB));
    Gdiplus::Graphics graphics(copy.get());
    graphics.DrawImage(image.get(), 0, 0, image->GetWidth(), image->GetHeight());
    bitmap = copy.get();
  }
  const INT w = static_cast<INT>(image->GetWidth()) - 1, h = static_cast<INT>(image->GetHeight()) - 1;
  const POINT corners[] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  for (const POINT& corner : corners) {
    Gdiplus::Color pixel(0xFF000000);
    if (bitmap->GetPixel(corner.x, corner.y, &pixel) != Gdiplus::Ok) pixel = Gdiplus::Color(0xFF000000);
    if (pixel.GetA() == 0) return true;
  }
  return false;
}

HRGN RegionFromAlpha(const BitmapPtr& image) {
  if (!image || image->GetWidth() == 0 || image->GetHeight() == 0 ||
      image->GetPixelFormat() != PixelFormat32bppARGB)
    return nullptr;
  const INT width = static_cast<INT>(image->GetWidth()), height = static_cast<INT>(image->GetHeight());
  Gdiplus::Rect all(0, 0, width, height);
  Gdiplus::BitmapData data = {};
  if (image->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return nullptr;
  HRGN region = ::CreateRectRgn(0, 0, 0, 0);
  for (INT y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
    for (INT x = 0; x < width; ++x) {
      if ((row[x] >> 24) <= 19) continue;
      HRGN pixel = ::CreateRectRgn(x, y, x + 1, y + 1);
      ::CombineRgn(region, region, pixel, RGN_OR);
      ::DeleteObject(pixel);
    }
  }
  if (image->UnlockBits(&data) != Gdiplus::Ok) {
    ::DeleteObject(region);
    return nullptr;
  }
  return region;
}

void SetProgramIcons(HWND window) {
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  if (const HANDLE big = ::LoadImageW(module, MAKEINTRESOURCEW(200), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                      ::GetSystemMetrics(SM_CYICON), LR_SHARED))
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (const HANDLE small = ::LoadImageW(module, MAKEINTRESOURCEW(200), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                        ::GetSystemMetrics(SM_CYSMICON), LR_SHARED))
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

HICON LoadIconWithScaleDown(HINSTANCE module, LPCWSTR name, SIZE size) {
  using ScaleDownFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  if (HMODULE comctl = ::GetModuleHandleW(L"Comctl32.dll")) {
    if (auto scale_down = reinterpret_cast<ScaleDownFn>(reinterpret_cast<void*>(::GetProcAddress(comctl, "LoadIconWithScaleDown")))) {
      HICON icon = nullptr;
      if (SUCCEEDED(scale_down(module, name, size.cx, size.cy, &icon))) return icon;
      return nullptr;
    }
  }
  return static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, size.cx, size.cy, LR_SHARED));
}

int AddIconToImageList(HIMAGELIST* list, UINT icon_id, int width, int height, bool scale) {
  if (icon_id == 0 || !list) return -1;
  if (scale) {
    DpiScale dpi;
    width = dpi.ScaleX(width);
    height = dpi.ScaleY(height);
  }
  HICON icon = static_cast<HICON>(
      ::LoadImageW(Executable(), MAKEINTRESOURCEW(icon_id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (!icon) return -1;
  if (!*list) *list = ::ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, 0, 1);
  const int index = Util::AppendIconToImageList(*list, icon);
  ::DestroyIcon(icon);
  return index;
}

}  // namespace Gdi
