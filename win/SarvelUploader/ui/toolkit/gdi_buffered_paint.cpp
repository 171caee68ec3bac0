#include "win/SarvelUploader/ui/toolkit/gdi_buffered_paint.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <vector>

#include <uxtheme.h>

namespace Gdi {

namespace {

bool VistaOrLater() { return Util::IsWindowsVersionAtLeast(6, 0, 0); }

// A memory device context with a 32-bit bottom-up DIB section of the size selected into it.
// `Take` hands the bitmap out; otherwise it goes with the context.
class MemoryDib {
public:
  MemoryDib(int width, int height) : dc_(::CreateCompatibleDC(nullptr)) {
    if (!dc_) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_) old_ = ::SelectObject(dc_, bitmap_);
  }
  ~MemoryDib() {
    if (old_) ::SelectObject(dc_, old_);
    if (bitmap_) ::DeleteObject(bitmap_);
    if (dc_) ::DeleteDC(dc_);
  }
  MemoryDib(const MemoryDib&) = delete;
  MemoryDib& operator=(const MemoryDib&) = delete;
  bool ok() const { return dc_ && bitmap_; }
  HDC dc() const { return dc_; }
  HBITMAP Take() {
    ::SelectObject(dc_, old_);
    old_ = nullptr;
    HBITMAP out = bitmap_;
    bitmap_ = nullptr;
    return out;
  }

private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

BufferedPaint::BufferedPaint() : BufferedPaint(L"UXTHEME.DLL") {}

BufferedPaint::BufferedPaint(const wchar_t* theme_library) {
  // From the system folder only: a copy beside the program or in the current folder must not load.
  uxtheme_ = ::LoadLibraryExW(theme_library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!uxtheme_) return;
  is_app_themed_ = reinterpret_cast<IsAppThemedFn>(::GetProcAddress(uxtheme_, "IsAppThemed"));
  get_bits_ = reinterpret_cast<GetBitsFn>(::GetProcAddress(uxtheme_, "GetBufferedPaintBits"));
  begin_ = reinterpret_cast<BeginFn>(::GetProcAddress(uxtheme_, "BeginBufferedPaint"));
  end_ = reinterpret_cast<EndFn>(::GetProcAddress(uxtheme_, "EndBufferedPaint"));
}

BufferedPaint::~BufferedPaint() {
  for (const auto& entry : cache_) ::DeleteObject(entry.second);
  if (uxtheme_) ::FreeLibrary(uxtheme_);
}

bool BufferedPaint::IsAppThemed() const { return is_app_themed_ && is_app_themed_(); }

void BufferedPaint::UpdateThemingState() {
  const bool themed = IsAppThemed() && VistaOrLater();
  if (themed == themed_) return;
  for (const auto& entry : cache_) ::DeleteObject(entry.second);
  cache_.clear();
  themed_ = themed;
}

HBITMAP BufferedPaint::GetResourceIconBitmap(std::uint32_t icon_id) {
  UpdateThemingState();
  const auto cached = cache_.find(icon_id);
  if (cached != cache_.end()) return cached->second;
  const int width = ::GetSystemMetrics(SM_CXSMICON);
  const int height = ::GetSystemMetrics(SM_CYSMICON);
  HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_id), IMAGE_ICON,
                                               width, height, LR_SHARED));
  if (!icon) return nullptr;
  HBITMAP bitmap = Convert(icon, width, height);
  if (bitmap) cache_[icon_id] = bitmap;
  ::DestroyIcon(icon);
  return bitmap;
}

HBITMAP BufferedPaint::ConvertIcon(HICON icon, SIZE size) {
  if (!icon) return nullptr;
  UpdateThemingState();
  return Convert(icon, size.cx, size.cy);
}

HBITMAP BufferedPaint::Convert(HICON icon, int width, int height) {
  return VistaOrLater() ? BufferedForm(icon, width, height) : OpaqueForm(icon, width, height);
}

HBITMAP BufferedPaint::BufferedForm(HICON icon, int width, int height) {
  if (!begin_ || !end_ || !get_bits_) return nullptr;
  MemoryDib target(width, height);
  if (!target.ok()) return nullptr;
  const RECT area = {0, 0, width, height};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  BP_PAINTPARAMS params = {};
  params.cbSize = sizeof(params);
  params.dwFlags = BPPF_ERASE;
  params.pBlendFunction = &blend;
  HDC buffer_dc = nullptr;
  HANDLE buffer = begin_(target.dc(), &area, BPBF_DIB, &params, &buffer_dc);
  if (buffer) {
    if (::DrawIconEx(buffer_dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL))
      MakePremultiplied(buffer, icon, width, height);
    end_(buffer, TRUE);
  }
  return target.Take();
}

void BufferedPaint::MakePremultiplied(HANDLE buffer, HICON icon, int width, int height) {
  RGBQUAD* bits = nullptr;
  int row = 0;
  if (FAILED(get_bits_(buffer, &bits, &row)) || !bits) return;
  // An icon drawn with its own alpha is kept as drawn.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (bits[y * row + x].rgbReserved != 0) return;
  ICONINFO info = {};
  if (!::GetIconInfo(icon, &info)) return;
  std::vector<DWORD> mask(static_cast<std::size_t>(width) * height);
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(header.bmiHeader);
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = height;  // bottom-up, as the buffer
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, info.hbmMask, 0, height, mask.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows == height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        RGBQUAD& pixel = bits[y * row + x];
        if (mask[static_cast<std::size_t>(y) * width + x] & 0x00FFFFFF)
          pixel = RGBQUAD{0, 0, 0, 0};
        else
          pixel.rgbReserved = 0xFF;
      }
  }
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
}

HBITMAP BufferedPaint::OpaqueForm(HICON icon, int width, int height) {
  MemoryDib target(width, height);
  if (!target.ok()) return nullptr;
  const RECT area = {0, 0, width, height};
  ::SetBkColor(target.dc(), RGB(1, 0, 0));  // 0x000001
  ::ExtTextOutW(target.dc(), 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
  ::DrawIconEx(target.dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  return target.Take();
}

}  // namespace Gdi
