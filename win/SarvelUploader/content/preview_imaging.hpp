#pragma once
// The few GDI+ steps the previews are made of. The window toolkit sits above
// the content services, so these stay here, private to the previews.
// Images are 32-bit ARGB, canvases cleared to transparent white.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

namespace Gdiplus {
class Bitmap;
class Image;
}  // namespace Gdiplus

namespace PreviewImaging {

// Both members of s × s scaled by the screen's horizontal DPI (base 96).
SIZE ScaleSize(int width, int height);
// The PNG resource of this id in the executable; empty when there is none.
std::unique_ptr<Gdiplus::Bitmap> LoadPngResource(int id);
// The picture of a file, which is not held open: an opaque photo as decoded
// (24 or 32 bits without alpha), anything else as 32-bit ARGB or RGB.
std::unique_ptr<Gdiplus::Bitmap> LoadBitmapFromFile(const std::wstring& path);
// The same for a picture to be fitted into a width x height box: a JPEG comes
// decoded at the smallest reduced scale (n / 8) that still leaves `FitToBox`
// two pixels per pixel of the box, as 32-bit RGB; a damaged one has no picture.
// CMYK JPEGs go to the system's codecs, averaged down on a thread with COM.
// A header that asks for more pixels than a local picture may have
// (`ShellPreviews::MostLocalPicturePixels`) gives no picture.
std::unique_ptr<Gdiplus::Bitmap> LoadBitmapForBox(const std::wstring& path, int width, int height);
// An alpha-carrying image with at least one fully transparent corner pixel.
bool HasTransparentCorner(Gdiplus::Image* image);
// Where `FitToBox` puts a picture of iw x ih in a width x height box.
RECT PlaceInBox(int iw, int ih, int width, int height);
// An opaque picture (24 or 32-bit RGB without alpha) scaled into `placed`
// of 32-bit pixel rows `stride` bytes apart, as `FitToBox` scales it; the
// pixels around it stay. False, and nothing written, for any other image.
bool FitOpaqueInto(Gdiplus::Image* image, const RECT& placed, std::uint32_t* pixels, std::ptrdiff_t stride);
// A box-sized canvas with the image centred, scaled down (never up); the
// picture's rectangle goes to `placed`. Empty for no image or a box without area.
std::unique_ptr<Gdiplus::Bitmap> FitToBox(Gdiplus::Image* image, int width, int height, RECT* placed);
// The header of 32-bit top-down rows of width x height pixels.
BITMAPINFO TopDownHeader(int width, int height);
// A top-down 32-bit DIB section and its pixels (null when not wanted); the caller deletes it.
HBITMAP CreateDib(int width, int height, std::uint32_t** pixels);
// The caller deletes the bitmap; background white.
HBITMAP CreateHBitmap(Gdiplus::Bitmap* bitmap);
// The pixels of a 32-bit bitmap with its alpha kept.
std::unique_ptr<Gdiplus::Bitmap> BitmapFromHBitmap(HBITMAP bitmap);
// A new 32-bit bitmap of the icon's size holding the icon; the caller deletes it.
HBITMAP IconToBitmap(HICON icon);
// Alpha multiplied by the square root of the factor.
std::unique_ptr<Gdiplus::Bitmap> FadedCopy(Gdiplus::Image* image, float factor);

}  // namespace PreviewImaging
