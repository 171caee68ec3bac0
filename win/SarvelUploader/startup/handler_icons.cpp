#include "win/SarvelUploader/startup/handler_icons.hpp"

#include "win/SarvelUploader/startup/local_file_handlers.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_buffered_paint.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>
#include <shellapi.h>
#include <shlwapi.h>

namespace {

using CachedImageIndexFn = int(WINAPI*)(PCWSTR, int, UINT);
using GetImageListsFn = BOOL(WINAPI*)(HIMAGELIST*, HIMAGELIST*);

CachedImageIndexFn cached_image_index = nullptr;
bool cached_image_index_tried = false;

// Shell32's export 71: the system image lists, large and small.
HIMAGELIST SystemImageList(bool small) {
  HMODULE shell = ::GetModuleHandleW(L"Shell32.dll");
  if (!shell) return nullptr;
  auto get_lists = reinterpret_cast<GetImageListsFn>(::GetProcAddress(shell, MAKEINTRESOURCEA(71)));
  if (!get_lists) return nullptr;
  HIMAGELIST large_list = nullptr;
  HIMAGELIST small_list = nullptr;
  if (!get_lists(&large_list, &small_list)) return nullptr;
  return small ? small_list : large_list;
}

bool IsPng(const std::wstring& path) { return _wcsicmp(::PathFindExtensionW(path.c_str()), L".png") == 0; }

HICON SystemIcon(HIMAGELIST list, const IconLocation& location) {
  const std::int32_t index = location.path.empty() ? 0 : GetCachedImageIndex(location.path, location.index);
  return ::ImageList_GetIcon(list, index, ILD_NORMAL);
}

// Process-wide, made on first use; ends with the process.
Gdi::BufferedPaint& MenuPaint() {
  static Gdi::BufferedPaint paint;
  return paint;
}

}  // namespace

std::int32_t GetCachedImageIndex(const std::wstring& path, std::int32_t index) {
  if (!cached_image_index_tried) {
    cached_image_index_tried = true;
    // Taken only when the program has loaded it already.
    if (HMODULE shell = ::GetModuleHandleW(L"Shell32.dll")) {
      const char* name = Util::IsWindowsVersionAtLeast(6, 0, 0) ? "Shell_GetCachedImageIndexW"
                                                                : "Shell_GetCachedImageIndex";
      cached_image_index = reinterpret_cast<CachedImageIndexFn>(::GetProcAddress(shell, name));
    }
  }
  if (!cached_image_index) return 0;
  return cached_image_index(path.c_str(), index, 0);
}

std::uint32_t MenuAccentColor() {
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  DWORD type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent",
                     L"AccentColorMenu", RRF_RT_ANY, &type, &value, &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0xFFFFFFFFu;
  // Stored as 0xAABBGGRR: red and blue change places.
  return ((value << 16) & 0x00FF0000u) | ((value >> 16) & 0x000000FFu) | (value & 0xFF00FF00u);
}

HBITMAP RenderPngIcon(const std::wstring& path, SIZE size) {
  Gdiplus::Image image(path.c_str());
  if (image.GetLastStatus() != Gdiplus::Ok) return nullptr;
  const INT image_width = static_cast<INT>(image.GetWidth());
  const INT image_height = static_cast<INT>(image.GetHeight());
  if (image_width <= 0 || image_height <= 0) return nullptr;

  Gdiplus::Bitmap backdrop(image_width, image_height, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&backdrop);
    graphics.Clear(Gdiplus::Color(MenuAccentColor()));
    graphics.DrawImage(&image, 0, 0, image_width, image_height);
  }

  HDC screen = ::GetDC(nullptr);
  BITMAPV5HEADER header = {};
  header.bV5Size = sizeof(header);
  header.bV5Width = size.cx;
  header.bV5Height = -size.cy;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
  if (!dib || !bits) {
    ::ReleaseDC(nullptr, screen);
    return nullptr;
  }
  {
    const INT stride = ((size.cx * 32 + 31) / 32) * 4;
    Gdiplus::Bitmap target(size.cx, size.cy, stride, PixelFormat32bppARGB, static_cast<BYTE*>(bits));
    Gdiplus::Graphics graphics(&target);
    graphics.Clear(Gdiplus::Color(0x00FFFFFFu));
    // Never enlarged; single precision as the drawing itself uses.
    float scale = 1.0f;
    if (image_width > size.cx || image_height > size.cy)
      scale = std::min(static_cast<float>(size.cy) / static_cast<float>(image_height),
                       static_cast<float>(size.cx) / static_cast<float>(image_width));
    const INT width = static_cast<INT>(static_cast<float>(image_width) * scale);
    const INT height = static_cast<INT>(static_cast<float>(image_height) * scale);
    const INT left = (size.cx - width) / 2;
    const INT top = (size.cy - height) / 2;
    // Edges sample inside the backdrop: a scaled square stays opaque to its border.
    Gdiplus::ImageAttributes edges;
    edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(&backdrop, Gdiplus::Rect(left, top, width, height), 0, 0, image_width, image_height,
                       Gdiplus::UnitPixel, &edges);
  }
  ::ReleaseDC(nullptr, screen);
  return dib;
}

HIMAGELIST CreateHandlerImageList(const boost::shared_ptr<HandlerAppsList>& list, bool small) {
  if (!list) return nullptr;
  HIMAGELIST system = SystemImageList(small);
  if (!system) return nullptr;
  int width = 0;
  int height = 0;
  ::ImageList_GetIconSize(system, &width, &height);
  HIMAGELIST images = ::ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, 0,
                                         static_cast<int>(list->apps.size()));
  if (!images) return nullptr;
  for (const auto& app : list->apps) {
    if (!app) continue;
    const IconLocation location = app->GetIconLocation();
    HICON icon = nullptr;
    if (IsPng(location.path)) {
      HBITMAP colour = RenderPngIcon(location.path, SIZE{width, height});
      HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
      if (colour && mask) {
        ICONINFO info = {};
        info.fIcon = TRUE;
        info.hbmColor = colour;
        info.hbmMask = mask;
        icon = ::CreateIconIndirect(&info);
      }
      if (colour) ::DeleteObject(colour);
      if (mask) ::DeleteObject(mask);
    }
    if (!icon) icon = SystemIcon(system, location);
    ::ImageList_ReplaceIcon(images, -1, icon);
    if (icon) ::DestroyIcon(icon);
  }
  return images;
}

HBITMAP CreateHandlerMenuBitmap(const boost::shared_ptr<HandlerApp>& handler) {
  if (!handler) return nullptr;
  const SIZE size = {::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)};
  const IconLocation location = handler->GetIconLocation();
  if (IsPng(location.path))
    if (HBITMAP drawn = RenderPngIcon(location.path, size)) return drawn;
  HIMAGELIST system = SystemImageList(true);
  if (!system) return nullptr;
  HICON icon = SystemIcon(system, location);
  if (!icon) return nullptr;
  HBITMAP bitmap = MenuPaint().ConvertIcon(icon, size);
  ::DestroyIcon(icon);
  return bitmap;
}
