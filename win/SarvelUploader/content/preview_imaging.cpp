#include "win/SarvelUploader/content/preview_imaging.hpp"

#include "win/SarvelUploader/content/preview_providers.hpp"

#include "platform/atl_com.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <jerror.h>
#include <jpeglib.h>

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

// A bitmap decoded from a stream keeps it until the bitmap is gone: the
// holder is a base made before the bitmap and destroyed after it.
struct StreamHolder {
  explicit StreamHolder(IStream* stream) : held(stream) { held->AddRef(); }
  ~StreamHolder() { held->Release(); }
  StreamHolder(const StreamHolder&) = delete;
  StreamHolder& operator=(const StreamHolder&) = delete;
  IStream* held;
};

class StreamedBitmap : private StreamHolder, public Gdiplus::Bitmap {
public:
  explicit StreamedBitmap(IStream* stream) : StreamHolder(stream), Gdiplus::Bitmap(stream) {}
};

// The file's bytes whole; empty when it cannot be read whole.
std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
  std::vector<BYTE> bytes;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size = {};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= MAXDWORD) {
    try {
      bytes.resize(static_cast<std::size_t>(size.QuadPart));
      DWORD read = 0;
      if (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
        bytes.clear();
    } catch (const std::bad_alloc&) {
      // A file too large for memory has no picture; the worker goes on.
      bytes.clear();
    }
  }
  ::CloseHandle(file);
  return bytes;
}

// k rows of blue-green-red pixels (3 or 4 bytes apart), every k x k block
// averaged into one opaque pixel of `out`; `sums` holds 3 x w.
void ShrinkRows(const BYTE* rows, std::ptrdiff_t stride, int step, int k, int w, std::vector<std::uint32_t>& sums,
                std::uint32_t* out) {
  const std::uint32_t area = static_cast<std::uint32_t>(k) * k;
  std::fill(sums.begin(), sums.end(), 0u);
  for (int row = 0; row < k; ++row) {
    const BYTE* p = rows + row * stride;
    for (int x = 0; x < w; ++x)
      for (int i = 0; i < k; ++i, p += step) {
        sums[x * 3] += p[0];
        sums[x * 3 + 1] += p[1];
        sums[x * 3 + 2] += p[2];
      }
  }
  for (int x = 0; x < w; ++x)
    out[x] = 0xFF000000u | ((sums[x * 3 + 2] + area / 2) / area) << 16 | ((sums[x * 3 + 1] + area / 2) / area) << 8 |
             ((sums[x * 3] + area / 2) / area);
}

// The size a picture takes in a box: scaled down (never up), the larger of
// the two shrink factors deciding and the other side following, rounded.
SIZE FittedSize(int iw, int ih, int width, int height) {
  if (iw <= width && ih <= height) return SIZE{iw, ih};
  if (static_cast<long long>(iw) * height >= static_cast<long long>(ih) * width)
    return SIZE{width, std::max(1, static_cast<int>((static_cast<long long>(ih) * width + iw / 2) / iw))};
  return SIZE{std::max(1, static_cast<int>((static_cast<long long>(iw) * height + ih / 2) / ih)), height};
}

// The whole factor a picture is averaged down by before the fine scaling,
// which is left at least two source pixels per target pixel.
int ShrinkFactor(int iw, int ih, SIZE fitted) { return std::min(iw / (2 * fitted.cx), ih / (2 * fitted.cy)); }

// Every k x k block of an opaque picture averaged into one pixel. A picture
// many times larger than its box is shrunk so before the fine scaling, which
// would otherwise read (and convert) every pixel of the full picture.
std::unique_ptr<Gdiplus::Bitmap> BoxShrink(Gdiplus::Bitmap* image, int k) {
  const Gdiplus::PixelFormat format = image->GetPixelFormat();
  if (k < 2 || (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB)) return nullptr;
  const int iw = static_cast<int>(image->GetWidth());
  const int ih = static_cast<int>(image->GetHeight());
  const int w = iw / k;
  const int h = ih / k;
  if (w <= 0 || h <= 0) return nullptr;
  Gdiplus::BitmapData source = {};
  Gdiplus::Rect all(0, 0, w * k, h * k);
  if (image->LockBits(&all, Gdiplus::ImageLockModeRead, format, &source) != Gdiplus::Ok) return nullptr;
  auto result = Checked(new Gdiplus::Bitmap(w, h, PixelFormat32bppRGB));
  Gdiplus::BitmapData target = {};
  Gdiplus::Rect whole(0, 0, w, h);
  if (!result || result->LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat32bppRGB, &target) != Gdiplus::Ok) {
    image->UnlockBits(&source);
    return nullptr;
  }
  const int step = format == PixelFormat24bppRGB ? 3 : 4;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; ++y)
    ShrinkRows(static_cast<const BYTE*>(source.Scan0) + static_cast<std::ptrdiff_t>(y * k) * source.Stride,
               source.Stride, step, k, w, sums,
               reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(target.Scan0) +
                                                static_cast<std::ptrdiff_t>(y) * target.Stride));
  result->UnlockBits(&target);
  image->UnlockBits(&source);
  return result;
}

// The bytes decoded whole: an opaque photo as decoded, anything else as
// 32-bit ARGB or RGB; null without a picture.
std::unique_ptr<Gdiplus::Bitmap> DecodeWhole(const std::vector<BYTE>& bytes) {
  if (bytes.empty()) return nullptr;
  IStream* stream = ::SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!stream) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> file = Checked(new StreamedBitmap(stream));
  stream->Release();
  if (!file || file->GetWidth() == 0 || file->GetHeight() == 0) return nullptr;
  const Gdiplus::PixelFormat decoded = file->GetPixelFormat();
  // A photo's pixels are used as decoded: a copy of them would cost as much as the decoding.
  if ((decoded == PixelFormat24bppRGB || decoded == PixelFormat32bppRGB) &&
      !(file->GetFlags() & Gdiplus::ImageFlagsHasAlpha))
    return file;
  const Gdiplus::PixelFormat format =
      Gdiplus::IsAlphaPixelFormat(decoded) || (file->GetFlags() & Gdiplus::ImageFlagsHasAlpha) ? PixelFormat32bppARGB
                                                                                             : PixelFormat32bppRGB;
  return Checked(file->Clone(0, 0, file->GetWidth(), file->GetHeight(), format));
}

// Decoders that scale while they decode (a JPEG's reduced-size decoding)
// offer this; the SDK headers of the build do not declare it.
struct SourceTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                                               WICBitmapTransformOptions transform, UINT stride, UINT size,
                                               BYTE* pixels) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};
constexpr GUID SourceTransformId = {0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

// The decoder's own reduced-size picture, no smaller than the picture
// shrunk by k; null where the decoder has none (Wine's has none).
std::unique_ptr<Gdiplus::Bitmap> ScaledByDecoder(IWICBitmapFrameDecode* frame, UINT iw, UINT ih, int k) {
  ATL::CComPtr<SourceTransform> transform;
  if (FAILED(frame->QueryInterface(SourceTransformId, reinterpret_cast<void**>(&transform))) || !transform.p)
    return nullptr;
  UINT w = iw / static_cast<UINT>(k), h = ih / static_cast<UINT>(k);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // Only a size between the asked one and the full one saves anything; the
  // fine scaling still gets at least two source pixels per target pixel.
  if (FAILED(transform->GetClosestSize(&w, &h)) || w < iw / static_cast<UINT>(k) || h < ih / static_cast<UINT>(k) ||
      w >= iw || FAILED(transform->GetClosestPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR)
    return nullptr;
  auto result = Checked(new Gdiplus::Bitmap(static_cast<INT>(w), static_cast<INT>(h), PixelFormat24bppRGB));
  Gdiplus::BitmapData target = {};
  Gdiplus::Rect whole(0, 0, static_cast<INT>(w), static_cast<INT>(h));
  if (!result || result->LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &target) != Gdiplus::Ok)
    return nullptr;
  const HRESULT copied = transform->CopyPixels(nullptr, w, h, &format, WICBitmapTransformRotate0,
                                               static_cast<UINT>(target.Stride), static_cast<UINT>(target.Stride) * h,
                                               static_cast<BYTE*>(target.Scan0));
  result->UnlockBits(&target);
  if (FAILED(copied)) return nullptr;
  return result;
}

// A JPEG averaged down by k x k blocks as it is read, k rows at a time: the
// full-size picture never becomes a GDI+ bitmap of its own, copied, locked
// and read again. Null when it cannot be decoded this way.
std::unique_ptr<Gdiplus::Bitmap> DecodeJpegShrunk(const std::vector<BYTE>& bytes, int k) {
  ATL::CComPtr<IStream> stream;
  stream.Attach(::SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
  ATL::CComPtr<IWICImagingFactory> factory;
  ATL::CComPtr<IWICBitmapDecoder> decoder;
  ATL::CComPtr<IWICBitmapFrameDecode> frame;
  UINT iw = 0, ih = 0;
  // No COM on this thread, or no codec: the whole-picture road serves.
  if (!stream.p ||
      FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&iw, &ih)))
    return nullptr;
  const int w = static_cast<int>(iw) / k, h = static_cast<int>(ih) / k;
  if (w <= 0 || h <= 0) return nullptr;
  if (auto scaled = ScaledByDecoder(frame.p, iw, ih, k)) return scaled;
  WICPixelFormatGUID format = {};
  ATL::CComPtr<IWICFormatConverter> converter;
  IWICBitmapSource* source = frame.p;
  if (FAILED(frame->GetPixelFormat(&format))) return nullptr;
  if (format != GUID_WICPixelFormat24bppBGR) {
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
      return nullptr;
    source = converter.p;
  }
  auto result = Checked(new Gdiplus::Bitmap(w, h, PixelFormat32bppRGB));
  Gdiplus::BitmapData target = {};
  Gdiplus::Rect whole(0, 0, w, h);
  if (!result || result->LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat32bppRGB, &target) != Gdiplus::Ok)
    return nullptr;
  const UINT stride = static_cast<UINT>(w * k * 3);
  bool read = true;
  try {
    std::vector<BYTE> band(static_cast<std::size_t>(stride) * k);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h && read; ++y) {
      const WICRect rows = {0, y * k, w * k, k};
      read = SUCCEEDED(source->CopyPixels(&rows, stride, static_cast<UINT>(band.size()), band.data()));
      if (read)
        ShrinkRows(band.data(), stride, 3, k, w, sums,
                   reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(target.Scan0) +
                                                    static_cast<std::ptrdiff_t>(y) * target.Stride));
    }
  } catch (const std::bad_alloc&) {
    read = false;
  }
  result->UnlockBits(&target);
  if (!read) return nullptr;
  return result;
}

// libjpeg's decoder with its error handling: a fatal error jumps back to the
// step that called into the library (past the library's C frames only).
struct JpegReader {
  jpeg_decompress_struct info = {};
  jpeg_error_mgr errors = {};
  std::jmp_buf back;
};

[[noreturn]] void JpegFatal(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegReader*>(info->client_data)->back, 1); }

// Damaged data is only a warning to libjpeg, which makes up grey pixels for
// it: such a picture is no preview. Stray bytes between markers lose nothing.
void JpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) JpegFatal(info);
}

// The decoder's own memory can be short already.
bool CreateJpegReader(JpegReader& reader) {
  if (setjmp(reader.back)) return false;
  jpeg_create_decompress(&reader.info);
  return true;
}

// The header, and the output size of the smallest reduced scale (n / 8) that
// leaves the fine scaling at least two source pixels per pixel of `fitted`.
// False for data that is no JPEG libjpeg can read.
bool ReadJpegHeader(JpegReader& reader, const std::vector<BYTE>& bytes, SIZE fitted) {
  if (setjmp(reader.back)) return false;
  jpeg_mem_src(&reader.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&reader.info, TRUE) != JPEG_HEADER_OK) return false;
  reader.info.scale_denom = 8;
  for (unsigned n = 1; n <= 8; ++n) {
    reader.info.scale_num = n;
    jpeg_calc_output_dimensions(&reader.info);
    if (n == 8 || (static_cast<long long>(reader.info.output_width) >= 2LL * fitted.cx &&
                   static_cast<long long>(reader.info.output_height) >= 2LL * fitted.cy))
      break;
  }
  return true;
}

// Every row decoded straight into the locked bitmap's rows.
bool ReadJpegRows(JpegReader& reader, BYTE* scan0, std::ptrdiff_t stride) {
  if (setjmp(reader.back)) return false;
  if (!jpeg_start_decompress(&reader.info)) return false;
  while (reader.info.output_scanline < reader.info.output_height) {
    JSAMPROW row = scan0 + static_cast<std::ptrdiff_t>(reader.info.output_scanline) * stride;
    if (jpeg_read_scanlines(&reader.info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&reader.info);
  return true;
}

// A JPEG decoded at the reduced scale its box needs: the DCT is scaled while
// decoding, and the rows land as 32-bit RGB without a conversion of their own.
// `covered` is false for colour spaces this decoder leaves to the system's.
std::unique_ptr<Gdiplus::Bitmap> DecodeJpegScaled(const std::vector<BYTE>& bytes, SIZE fitted, bool& covered) {
  covered = true;
  JpegReader reader;
  reader.info.err = jpeg_std_error(&reader.errors);
  reader.errors.error_exit = JpegFatal;
  reader.errors.emit_message = JpegMessage;
  reader.info.client_data = &reader;
  std::unique_ptr<Gdiplus::Bitmap> result;
  if (CreateJpegReader(reader) && ReadJpegHeader(reader, bytes, fitted)) {
    const J_COLOR_SPACE space = reader.info.jpeg_color_space;
    if (space != JCS_YCbCr && space != JCS_RGB && space != JCS_GRAYSCALE) {
      covered = false;
    } else {
      reader.info.out_color_space = JCS_EXT_BGRX;
      const INT w = static_cast<INT>(reader.info.output_width), h = static_cast<INT>(reader.info.output_height);
      result = Checked(new Gdiplus::Bitmap(w, h, PixelFormat32bppRGB));
      Gdiplus::BitmapData target = {};
      Gdiplus::Rect whole(0, 0, w, h);
      if (result &&
          result->LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat32bppRGB, &target) == Gdiplus::Ok) {
        const bool read = ReadJpegRows(reader, static_cast<BYTE*>(target.Scan0), target.Stride);
        result->UnlockBits(&target);
        if (!read) result.reset();
      } else {
        result.reset();
      }
    }
  }
  jpeg_destroy_decompress(&reader.info);
  return result;
}

// One target pixel's source pixels along one side, and their weights: the
// cubic (a = -0.5) widened by the shrink factor, so every source pixel counts
// as in high-quality bicubic scaling. Indexes past the edges repeat the edge.
// The weights are fixed-point, each pixel's summing to exactly one: this
// 32-bit build has no SSE, and its x87 floats cost the bulk of a fit.
constexpr int WeightBits = 14;
// The first pass keeps this many fraction bits, which leaves the second
// pass's sums inside 32 bits.
constexpr int RowBits = 8;

// Each target pixel reads a run of neighbouring source pixels from `first`;
// the repeated edge's weights are added up on the edge pixel itself.
struct Taps {
  std::vector<int> first;
  std::vector<std::int32_t> weight;
  std::vector<std::size_t> start;  // of each target pixel's run, and the end
};

double Cubic(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

Taps CubicTaps(int from, int to) {
  Taps taps;
  const double scale = static_cast<double>(from) / to;
  const double widen = std::max(1.0, scale);
  std::vector<double> exact;
  std::vector<int> index;
  std::vector<std::int32_t> fixed;
  for (int i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::ceil(centre - 2 * widen));
    const int last = static_cast<int>(std::floor(centre + 2 * widen));
    exact.clear();
    index.clear();
    fixed.clear();
    double sum = 0;
    for (int j = first; j <= last; ++j) {
      const double w = Cubic((j - centre) / widen);
      if (w == 0) continue;
      index.push_back(std::clamp(j, 0, from - 1));
      exact.push_back(w);
      sum += w;
    }
    // Rounded weights; what rounding left over goes to the largest, so that
    // a plain colour stays exactly that colour.
    std::int32_t total = 0;
    std::size_t largest = 0;
    for (double w : exact) {
      fixed.push_back(static_cast<std::int32_t>(std::lround(w / sum * (1 << WeightBits))));
      if (fixed.back() > fixed[largest]) largest = fixed.size() - 1;
      total += fixed.back();
    }
    taps.start.push_back(taps.weight.size());
    if (fixed.empty()) {
      taps.first.push_back(0);
      continue;
    }
    fixed[largest] += (1 << WeightBits) - total;
    // The indexes only grow: one run from the first to the last.
    taps.first.push_back(index.front());
    const std::size_t run = taps.weight.size();
    taps.weight.resize(run + static_cast<std::size_t>(index.back() - index.front() + 1), 0);
    for (std::size_t k = 0; k < fixed.size(); ++k) taps.weight[run + (index[k] - index.front())] += fixed[k];
  }
  taps.start.push_back(taps.weight.size());
  return taps;
}

// An opaque picture scaled into w x h pixels of 32-bit premultiplied rows
// (`stride` bytes apart), in two passes over locked memory: drawing it through
// GDI+ cost the bulk of a preview, and its edge rows came out transparent at
// some factors. False for a picture with alpha.
bool ScaleOpaqueInto(Gdiplus::Bitmap* image, std::uint32_t* target, std::ptrdiff_t stride, int w, int h) {
  const Gdiplus::PixelFormat format = image->GetPixelFormat();
  if ((format != PixelFormat24bppRGB && format != PixelFormat32bppRGB) ||
      (image->GetFlags() & Gdiplus::ImageFlagsHasAlpha))
    return false;
  const int iw = static_cast<int>(image->GetWidth()), ih = static_cast<int>(image->GetHeight());
  if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0) return false;
  const int step = format == PixelFormat24bppRGB ? 3 : 4;
  const Taps across = CubicTaps(iw, w), down = CubicTaps(ih, h);
  const std::size_t line_values = static_cast<std::size_t>(w) * 3;
  std::vector<std::int32_t> rows, sums;
  try {
    rows.resize(static_cast<std::size_t>(ih) * line_values);
    sums.resize(line_values);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Gdiplus::BitmapData source = {};
  Gdiplus::Rect all(0, 0, iw, ih);
  if (image->LockBits(&all, Gdiplus::ImageLockModeRead, format, &source) != Gdiplus::Ok) return false;
  constexpr std::int32_t row_half = 1 << (WeightBits - RowBits - 1);
  for (int y = 0; y < ih; ++y) {
    const BYTE* line = static_cast<const BYTE*>(source.Scan0) + static_cast<std::ptrdiff_t>(y) * source.Stride;
    std::int32_t* out = &rows[static_cast<std::size_t>(y) * line_values];
    for (int x = 0; x < w; ++x, out += 3) {
      std::int32_t b = 0, g = 0, r = 0;
      const std::int32_t* f = across.weight.data() + across.start[x];
      const std::size_t n = across.start[x + 1] - across.start[x];
      if (step == 4) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(line) + across.first[x];
        for (std::size_t k = 0; k < n; ++k) {
          const std::uint32_t pixel = p[k];
          b += f[k] * static_cast<std::int32_t>(pixel & 0xFF);
          g += f[k] * static_cast<std::int32_t>(pixel >> 8 & 0xFF);
          r += f[k] * static_cast<std::int32_t>(pixel >> 16 & 0xFF);
        }
      } else {
        const BYTE* p = line + across.first[x] * 3;
        for (std::size_t k = 0; k < n; ++k, p += 3) {
          b += f[k] * p[0];
          g += f[k] * p[1];
          r += f[k] * p[2];
        }
      }
      out[0] = (b + row_half) >> (WeightBits - RowBits);
      out[1] = (g + row_half) >> (WeightBits - RowBits);
      out[2] = (r + row_half) >> (WeightBits - RowBits);
    }
  }
  image->UnlockBits(&source);
  constexpr int shift = WeightBits + RowBits;
  constexpr std::int32_t half = 1 << (shift - 1);
  auto channel = [](std::int32_t sum) { return static_cast<std::uint32_t>(std::clamp((sum + half) >> shift, 0, 255)); };
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::size_t k = down.start[y]; k < down.start[y + 1]; ++k) {
      const std::int32_t f = down.weight[k];
      if (f == 0) continue;
      const std::size_t source_row = static_cast<std::size_t>(down.first[y]) + (k - down.start[y]);
      const std::int32_t* row = &rows[source_row * line_values];
      for (std::size_t i = 0; i < line_values; ++i) sums[i] += f * row[i];
    }
    auto* out = reinterpret_cast<std::uint32_t*>(reinterpret_cast<BYTE*>(target) + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x)
      out[x] = 0xFF000000u | channel(sums[x * 3 + 2]) << 16 | channel(sums[x * 3 + 1]) << 8 | channel(sums[x * 3]);
  }
  return true;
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
  // Decoded from a copy of the bytes, so the file is not held open.
  return DecodeWhole(ReadFileBytes(path));
}

std::unique_ptr<Gdiplus::Bitmap> LoadBitmapForBox(const std::wstring& path, int width, int height) {
  const std::vector<BYTE> bytes = ReadFileBytes(path);
  const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  unsigned long iw = 0, ih = 0;
  const bool sized = ReadPictureSize(bytes.data(), bytes.size(), iw, ih);
  // The cloud's previews are outside input as much as local files are: a small
  // file whose header asks for more pixels than a local picture may have gets
  // no picture, before any memory is taken for it.
  if (sized && static_cast<unsigned long long>(iw) * ih > ShellPreviews::MostLocalPicturePixels) return nullptr;
  if (jpeg && width > 0 && height > 0 && sized && iw > 0 && ih > 0) {
    const SIZE fitted = FittedSize(static_cast<int>(iw), static_cast<int>(ih), width, height);
    bool covered = true;
    auto scaled = DecodeJpegScaled(bytes, fitted, covered);
    // A JPEG that libjpeg finds damaged has no picture; only other colour
    // spaces (CMYK) go on to the system's codecs.
    if (covered) return scaled;
    const int k = ShrinkFactor(static_cast<int>(iw), static_cast<int>(ih), fitted);
    if (k >= 2)
      if (auto shrunk = DecodeJpegShrunk(bytes, k)) return shrunk;
  }
  return DecodeWhole(bytes);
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

RECT PlaceInBox(int iw, int ih, int width, int height) {
  if (iw <= 0 || ih <= 0 || width <= 0 || height <= 0) return RECT{};
  const SIZE fitted = FittedSize(iw, ih, width, height);
  const int left = (width - fitted.cx) / 2;
  const int top = (height - fitted.cy) / 2;
  return RECT{left, top, left + fitted.cx, top + fitted.cy};
}

bool FitOpaqueInto(Gdiplus::Image* image, const RECT& placed, std::uint32_t* pixels, std::ptrdiff_t stride) {
  if (!image || image->GetType() != Gdiplus::ImageTypeBitmap) return false;
  auto* bitmap = static_cast<Gdiplus::Bitmap*>(image);
  const int iw = static_cast<int>(image->GetWidth());
  const int ih = static_cast<int>(image->GetHeight());
  const int w = placed.right - placed.left, h = placed.bottom - placed.top;
  if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0) return false;
  // The fine scaling is left at least two source pixels per target pixel.
  const std::unique_ptr<Gdiplus::Bitmap> shrunk = BoxShrink(bitmap, ShrinkFactor(iw, ih, SIZE{w, h}));
  return ScaleOpaqueInto(shrunk ? shrunk.get() : bitmap,
                         reinterpret_cast<std::uint32_t*>(reinterpret_cast<BYTE*>(pixels) + placed.top * stride) +
                             placed.left,
                         stride, w, h);
}

std::unique_ptr<Gdiplus::Bitmap> FitToBox(Gdiplus::Image* image, int width, int height, RECT* placed) {
  if (!image || width <= 0 || height <= 0) return nullptr;
  const int iw = static_cast<int>(image->GetWidth());
  const int ih = static_cast<int>(image->GetHeight());
  if (iw <= 0 || ih <= 0) return nullptr;
  const RECT where = PlaceInBox(iw, ih, width, height);
  if (placed) *placed = where;
  auto canvas = TransparentCanvas(width, height);
  if (!canvas) return nullptr;
  {
    Gdiplus::BitmapData target = {};
    Gdiplus::Rect all(0, 0, width, height);
    if (canvas->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB,
                         &target) != Gdiplus::Ok)
      return nullptr;
    const bool fitted = FitOpaqueInto(image, where, static_cast<std::uint32_t*>(target.Scan0), target.Stride);
    canvas->UnlockBits(&target);
    if (fitted) return canvas;
  }
  const int w = where.right - where.left, h = where.bottom - where.top;
  std::unique_ptr<Gdiplus::Bitmap> shrunk;
  if (image->GetType() == Gdiplus::ImageTypeBitmap)
    shrunk = BoxShrink(static_cast<Gdiplus::Bitmap*>(image), ShrinkFactor(iw, ih, SIZE{w, h}));
  Gdiplus::Image* drawn = shrunk ? shrunk.get() : image;
  Gdiplus::Graphics graphics(canvas.get());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);  // no half-transparent seam at the border
  graphics.DrawImage(drawn, Gdiplus::Rect(where.left, where.top, w, h), 0, 0, static_cast<INT>(drawn->GetWidth()),
                     static_cast<INT>(drawn->GetHeight()), Gdiplus::UnitPixel, &edges);
  return canvas;
}

BITMAPINFO TopDownHeader(int width, int height) {
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(header.bmiHeader);
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = -height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  return header;
}

HBITMAP CreateDib(int width, int height, std::uint32_t** pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  const BITMAPINFO header = TopDownHeader(width, height);
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && pixels) *pixels = static_cast<std::uint32_t*>(bits);
  return bitmap;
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
  BITMAPINFO header = TopDownHeader(w, h);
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
  HBITMAP bitmap = CreateDib(w, h, nullptr);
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
