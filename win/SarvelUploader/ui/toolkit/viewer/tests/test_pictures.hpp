#pragma once
// Pictures the viewer's tests write themselves with the GDI+ encoders: four
// coloured quadrants, so that the orientation a decoder applied can be read
// back from the corners. GDI+ must be started by the caller.
#include <cstdint>
#include <string>

#include <windows.h>

namespace ViewerTest {

// Quadrant colours as 0xAARRGGBB: top left, top right, bottom left, bottom right.
constexpr std::uint32_t TopLeftColour = 0xFFFF0000;
constexpr std::uint32_t TopRightColour = 0xFF00FF00;
constexpr std::uint32_t BottomLeftColour = 0xFF0000FF;
constexpr std::uint32_t BottomRightColour = 0xFFFFFF00;

enum class Format { Png, Jpeg, Tiff, Gif, Bmp };

constexpr int NoOrientation = -1;
// An orientation other than NoOrientation is written as tag 274 of type 3,
// TIFF only.
bool WriteQuadrants(const std::wstring& path, Format format, int width, int height,
                    int orientation = NoOrientation);
// Adds (or replaces) tag 274 in the first directory of a little-endian TIFF.
bool InsertTiffOrientation(std::string& tiff, std::uint16_t value);
// Adds an EXIF APP1 segment holding only the orientation right after the
// start of a JPEG.
bool InsertJpegOrientation(std::string& jpeg, std::uint16_t value);
bool WriteSolid(const std::wstring& path, Format format, int width, int height, std::uint32_t colour);
// A second frame (or page) of one colour after the quadrants.
bool WriteTwoFrames(const std::wstring& path, Format format, int width, int height, std::uint32_t second);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);

// The pixel of a 32-bit top-down DIB section as 0xAARRGGBB; 0 outside.
std::uint32_t PixelAt(HBITMAP bitmap, int x, int y);
// Corners sampled a few pixels inside, in the order of the colours above.
struct Corners {
  std::uint32_t topLeft, topRight, bottomLeft, bottomRight;
};
Corners CornersOf(HBITMAP bitmap);
// Each channel within the tolerance (lossy formats).
bool NearColour(std::uint32_t a, std::uint32_t b, int tolerance);

}  // namespace ViewerTest
