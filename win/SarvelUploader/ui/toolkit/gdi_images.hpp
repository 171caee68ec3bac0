#pragma once
// Pictures of the executable and conversions between the platform's picture
// types: "PNG" and RT_RCDATA resources, image files, GDI bitmaps and icons,
// GDI+ bitmaps. An empty pointer means no picture; GDI handles returned
// belong to the caller.
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <memory>
#include <string>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <commctrl.h>

namespace Gdi {

using BitmapPtr = std::shared_ptr<Gdiplus::Bitmap>;
using ImagePtr = std::shared_ptr<Gdiplus::Image>;

class IModuleResource {
public:
  virtual ~IModuleResource() = default;
  virtual const void* data() const = 0;
  virtual DWORD size() const = 0;
};

// A loaded resource of the executable, freed with the object.
class ModuleResource : public IModuleResource {
public:
  ModuleResource(UINT id, HGLOBAL handle, DWORD size) : id_(id), handle_(handle), size_(size) {}
  ~ModuleResource() override;
  const void* data() const override { return handle_ ? ::LockResource(handle_) : nullptr; }
  DWORD size() const override { return size_; }

private:
  UINT id_;
  HGLOBAL handle_;
  DWORD size_;
};

BitmapPtr LoadPngResource(UINT id);
ImagePtr LoadPngResourceAsImage(UINT id);
BitmapPtr LoadPngResourceScaled(UINT normal_id, UINT large_id, DpiScale& scale,
                                Gdiplus::PixelFormat format = PixelFormat32bppPARGB);
ImagePtr LoadPngResourceForDpi(UINT normal_id, UINT double_id, DpiScale& scale);
BitmapPtr LoadPngResourceSized(UINT normal_id, UINT large_id, SIZE size);
BitmapPtr LoadPngResourceScaledRange(UINT first_id, UINT last_id, DpiScale& scale);
BitmapPtr LoadPngResourceBestFit(SIZE size, UINT first_id, UINT last_id);
ImagePtr LoadRcDataImage(UINT id);

BitmapPtr LoadBitmapFromFile(const std::wstring& path);
// Only a 32-bit source converts; anything else gives empty.
BitmapPtr BitmapFromHBitmap(HBITMAP bitmap);
HBITMAP CreateHBitmap(const BitmapPtr& bitmap);
// Takes the icon over: it is destroyed in every case.
HBITMAP IconToBitmap(HICON icon);
HBITMAP CreateDib32(SIZE size);
// The picture's pixels premultiplied in a 32-bit DIB, for AlphaBlend with
// AC_SRC_ALPHA: far cheaper per draw than a GDI+ Graphics. Null on failure.
HBITMAP CreatePremultipliedDib(const BitmapPtr& bitmap);
// Shrinks to fit, never enlarges; the same picture when it fits.
BitmapPtr ResizeBitmap(const BitmapPtr& picture, SIZE maximum);
BitmapPtr FitBitmapCentered(const BitmapPtr& picture, SIZE size, RECT* drawn = nullptr);
BitmapPtr FadeBitmap(const BitmapPtr& picture, float factor);
bool HasTransparentCorner(const ImagePtr& image);
// One-pixel rectangles where alpha is above 19; owned by the caller.
HRGN RegionFromAlpha(const BitmapPtr& image);

HICON LoadIconWithScaleDown(HINSTANCE module, LPCWSTR name, SIZE size);
// The program's icon as the window's large and small icon (shared: never destroyed).
void SetProgramIcons(HWND window);
// The new image index, or -1.
int AddIconToImageList(HIMAGELIST* list, UINT icon_id, int width, int height, bool scale);

}  // namespace Gdi
