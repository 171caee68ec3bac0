/*
 * Draws small test pictures in 32-bit GDI+ bitmaps, saves them through the encoder for the wanted
 * format and reads pixels back from DIB sections. An orientation is patched in afterwards: the
 * saved file is read into a string, a tag is inserted into its bytes, and the string is written
 * over the file. The writers and inserters report failure as false, and the pixel readers give 0
 * for what they can't read. A caller compares the sampled corners with the quadrant colours,
 * exactly or through NearColour.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/tests/test_pictures.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

namespace ViewerTest {
namespace {

constexpr std::uint32_t OrientationTag = 0x0112;

const wchar_t* MimeOf(Format format) {
  switch (format) {
    case Format::Png: return L"image/png";
    case Format::Jpeg: return L"image/jpeg";
    case Format::Tiff: return L"image/tiff";
    case Format::Gif: return L"image/gif";
    case Format::Bmp: return L"image/bmp";
  }
  return L"";
}

bool EncoderOf(Format format, CLSID& clsid) {
  UINT count = 0;
  UINT size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
  // The size is in bytes and covers more than the array: the strings that MimeType points to lie
  // in the same buffer, so it must live until the comparison is done.
  std::vector<unsigned char> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(codecs[i].MimeType) == MimeOf(format)) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

std::unique_ptr<Gdiplus::Bitmap> Quadrants(int width, int height) {
  auto bitmap = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(bitmap.get());
  // With an odd size the right and bottom parts take the extra pixel: a width of 5 splits into 2
  // and 3, leaving no uncovered column.
  const int halfW = width / 2;
  const int halfH = height / 2;
  const struct {
    std::uint32_t colour;
    int x, y, w, h;
  } parts[] = {{TopLeftColour, 0, 0, halfW, halfH},
               {TopRightColour, halfW, 0, width - halfW, halfH},
               {BottomLeftColour, 0, halfH, halfW, height - halfH},
               {BottomRightColour, halfW, halfH, width - halfW, height - halfH}};
  for (const auto& part : parts) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(part.colour)};
    graphics.FillRectangle(&brush, part.x, part.y, part.w, part.h);
  }
  return bitmap;
}

}  // namespace

bool WriteQuadrants(const std::wstring& path, Format format, int width, int height, int orientation) {
  CLSID clsid;
  if (!EncoderOf(format, clsid)) return false;
  auto bitmap = Quadrants(width, height);
  if (bitmap->Save(path.c_str(), &clsid, nullptr) != Gdiplus::Ok) return false;
  if (orientation == NoOrientation) return true;
  // The encoder writes no orientation of its own: the tag goes in by hand.
  std::string bytes = ReadBytes(path);
  const auto value = static_cast<std::uint16_t>(orientation);
  // Formats other than TIFF and JPEG can't take an orientation here. The result is then false,
  // though the untagged picture is already at the path.
  const bool inserted = format == Format::Tiff   ? InsertTiffOrientation(bytes, value)
                        : format == Format::Jpeg ? InsertJpegOrientation(bytes, value)
                                                 : false;
  if (!inserted) return false;
  return WriteBytes(path, bytes);
}

bool InsertTiffOrientation(std::string& tiff, std::uint16_t value) {
  const auto byte = [&tiff](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(tiff[at])); };
  const auto u16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto put16 = [](std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  // The length is given because the literal contains a zero byte. Big-endian files, which start
  // with MM, are refused.
  if (tiff.size() < 8 || tiff.compare(0, 4, std::string("II*\0", 4)) != 0) return false;
  const std::size_t ifd = u32(4);
  if (ifd + 2 > tiff.size()) return false;
  const std::size_t count = u16(ifd);
  const std::size_t first = ifd + 2;
  // A directory is a 16-bit count, 12 bytes per entry and a 32-bit offset of the next directory,
  // so 10 entries take 2 + 120 + 4 = 126 bytes.
  if (first + count * 12 + 4 > tiff.size()) return false;
  // Entries are copied without any orientation already there, so the tag is replaced and not
  // doubled.
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < count; ++i)
    if (u16(first + i * 12) != OrientationTag) entries.push_back(tiff.substr(first + i * 12, 12));
  // Tag 274, type 3 (16-bit), one value, kept in the entry itself.
  std::string entry;
  // For the value 6 the entry is 12 01, 03 00, 01 00 00 00, 06 00 00 00: the low half of each
  // 32-bit field comes first.
  put16(entry, OrientationTag);
  put16(entry, 3);
  put16(entry, 1);
  put16(entry, 0);
  put16(entry, value);
  put16(entry, 0);
  // TIFF wants entries in ascending tag order, so the new one goes before the first larger tag.
  auto at = entries.begin();
  while (at != entries.end() && static_cast<unsigned char>((*at)[0]) + (static_cast<unsigned char>((*at)[1]) << 8) < OrientationTag) ++at;
  entries.insert(at, entry);
  // Keeping the link to the next directory keeps later pages reachable.
  const std::string next = tiff.substr(first + count * 12, 4);
  // The new directory goes at the end (word aligned); the old one is left unused.
  if (tiff.size() % 2) tiff.push_back('\0');
  // Taken after the padding and before anything is appended. Since the data is added at the end,
  // the offsets stored in the copied entries stay valid.
  const std::uint32_t offset = static_cast<std::uint32_t>(tiff.size());
  put16(tiff, static_cast<std::uint32_t>(entries.size()));
  for (const std::string& e : entries) tiff += e;
  tiff += next;
  // Points the header at the new directory, low byte first: 1000 becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) tiff[4 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
  return true;
}

bool InsertJpegOrientation(std::string& jpeg, std::uint16_t value) {
  if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return false;
  // A big-endian TIFF block: header, one directory with the one entry, no next directory.
  std::string tiff("MM\0*\0\0\0\x08", 8);
  // In big-endian order a 16-bit value fills the first two bytes of the four-byte field, and the
  // two after it are padding. The last four zeros mean that no directory follows.
  const unsigned char entry[] = {0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,
                                 static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xFF),
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  tiff.append(reinterpret_cast<const char*>(entry), sizeof(entry));
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: 6 + 8 + 18 = 32 bytes of
  // payload give 34, stored as 00 22.
  const std::size_t length = payload.size() + 2;
  std::string segment("\xFF\xE1", 2);
  segment.push_back(static_cast<char>(length >> 8));
  segment.push_back(static_cast<char>(length & 0xFF));
  // Position 2 is directly behind the start marker. An Exif segment already in the file is kept
  // and now comes second.
  jpeg.insert(2, segment + payload);
  return true;
}

bool WriteSolid(const std::wstring& path, Format format, int width, int height, std::uint32_t colour) {
  CLSID clsid;
  if (!EncoderOf(format, clsid)) return false;
  Gdiplus::Bitmap bitmap(width, height, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&bitmap);
    graphics.Clear(Gdiplus::Color(colour));
  }
  return bitmap.Save(path.c_str(), &clsid, nullptr) == Gdiplus::Ok;
}

bool WriteTwoFrames(const std::wstring& path, Format format, int width, int height, std::uint32_t second) {
  CLSID clsid;
  if (!EncoderOf(format, clsid)) return false;
  auto first = Quadrants(width, height);
  Gdiplus::Bitmap next(width, height, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&next);
    graphics.Clear(Gdiplus::Color(second));
  }
  Gdiplus::EncoderParameters parameters;
  ULONG flag = Gdiplus::EncoderValueMultiFrame;
  parameters.Count = 1;
  parameters.Parameter[0].Guid = Gdiplus::EncoderSaveFlag;
  parameters.Parameter[0].Type = Gdiplus::EncoderParameterValueTypeLong;
  parameters.Parameter[0].NumberOfValues = 1;
  // The parameter holds a pointer to flag, so assigning flag is enough to change what the next
  // call is told. The order is fixed: open a multi-frame file, add the page, then flush to finish
  // it.
  parameters.Parameter[0].Value = &flag;
  if (first->Save(path.c_str(), &clsid, &parameters) != Gdiplus::Ok) return false;
  flag = Gdiplus::EncoderValueFrameDimensionPage;
  if (first->SaveAdd(&next, &parameters) != Gdiplus::Ok) return false;
  flag = Gdiplus::EncoderValueFlush;
  return first->SaveAdd(&parameters) == Gdiplus::Ok;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadBytes(const std::wstring& path) {
  // A file that can't be opened gives an empty string, which both orientation inserters refuse.
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t PixelAt(HBITMAP bitmap, int x, int y) {
  DIBSECTION section = {};
  // GetObject fills a whole DIBSECTION just for DIB sections; a device-dependent bitmap returns
  // the smaller BITMAP size and so yields 0.
  if (!bitmap || ::GetObjectW(bitmap, sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits) return 0;
  const BITMAP& bm = section.dsBm;
  if (x < 0 || y < 0 || x >= bm.bmWidth || y >= bm.bmHeight) return 0;
  const auto* row = static_cast<const unsigned char*>(bm.bmBits) + static_cast<std::size_t>(y) * bm.bmWidthBytes;
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

Corners CornersOf(HBITMAP bitmap) {
  BITMAP bm = {};
  ::GetObjectW(bitmap, sizeof(bm), &bm);
  const int inset = 2;
  // A width of 100 gives columns 2 and 97. Each sample falls in its own quadrant from 6 pixels a
  // side; if GetObject fails, the zero size makes right negative and PixelAt answers 0.
  const int right = bm.bmWidth - 1 - inset;
  const int bottom = bm.bmHeight - 1 - inset;
  return Corners{PixelAt(bitmap, inset, inset), PixelAt(bitmap, right, inset), PixelAt(bitmap, inset, bottom),
                 PixelAt(bitmap, right, bottom)};
}

bool NearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
  // Alpha is compared like the colours. 0xFFFF0000 and 0xFFFC0302 differ by at most 3 in a
  // channel, so they match with tolerance 3 but not with 2.
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF);
    const int y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

}  // namespace ViewerTest
