/*
 * Decodes picture files on a worker thread and hands each one to the GUI thread as a 32-bit
 * bitmap. Load only queues a request; the thread started by Start takes requests one after
 * another, and Process decodes the file and posts the callback. Stop waits for a decode under way
 * and abandons the requests still queued.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/image_bitmap_loader.hpp"

#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cwctype>
#include <memory>
#include <vector>

#include <shlwapi.h>

namespace {

using namespace Gdiplus::DllExports;

constexpr PROPID OrientationTag = 0x0112;
constexpr WORD ShortType = 3;  // PropertyTagTypeShort
constexpr DWORD ReadShareDenyNone = STGM_READ | STGM_SHARE_DENY_NONE;

// The name is kept for the thread list of a debugger build; nothing applies it.
void SetThreadName(const char*) {}

// Turns each codec's pattern list into lower-case extensions: "*.JPG;*.JPEG" becomes ".jpg" and
// ".jpeg". Lookups must therefore use lower case and keep the dot.
std::set<std::wstring> BuildImageDecoderExtensions() {
  std::set<std::wstring> extensions;
  UINT count = 0;
  UINT size = 0;
  GdipGetImageDecodersSize(&count, &size);
  if (size != 0) {
    // Sized in bytes as GDI+ asks, not by count, because the strings the entries point to lie in
    // the same buffer.
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (GdipGetImageDecoders(count, size, codecs) == Gdiplus::Ok) {
      for (UINT i = 0; i < count; ++i) {
        if (!codecs[i].FilenameExtension) continue;
        std::vector<std::wstring> pieces;
        const std::wstring text = codecs[i].FilenameExtension;
        boost::split(pieces, text, boost::is_any_of(L";"));
        for (std::wstring& piece : pieces) {
          const std::size_t start = piece.find_first_not_of(L'*');
          piece.erase(0, start == std::wstring::npos ? piece.size() : start);
          for (wchar_t& c : piece) c = static_cast<wchar_t>(std::towlower(c));
          extensions.insert(piece);
        }
      }
    }
  }
  if (extensions.empty()) Logging::WriteGuiLogLine("ImageBitmapLoader: Getting the codec list failed.");
  return extensions;
}

// Turns the pixels upright as the photo's tag demands. The tag is then removed, so the image no
// longer asks for a turn it has already had. An image without the tag stays as it is.
void ApplyOrientation(Gdiplus::GpImage* image) {
  UINT size = 0;
  if (GdipGetPropertyItemSize(image, OrientationTag, &size) != Gdiplus::Ok || size == 0) return;
  std::vector<unsigned char> buffer(size);
  auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  if (GdipGetPropertyItem(image, OrientationTag, size, item) != Gdiplus::Ok) return;
  const ImageBitmapLoader::OrientationStep step = ImageBitmapLoader::GetOrientationStep(*item);
  if (!step.apply) return;
  if (step.rotation != Gdiplus::RotateNoneFlipNone) GdipImageRotateFlip(image, step.rotation);
  GdipRemovePropertyItem(image, OrientationTag);
}

// Draws the image into the DIB's own memory through a PARGB wrapper, so the
// pixels arrive premultiplied without a second copy.
void DrawInto(Gdiplus::GpImage* image, void* pixels, int w, int h) {
  // Rows are rounded up to whole 4-byte units, as in a DIB; at 32 bits a width of 5 gives 20
  // bytes.
  const INT stride = ((w * 32 + 31) / 32) * 4;
  Gdiplus::GpBitmap* target = nullptr;
  if (GdipCreateBitmapFromScan0(w, h, stride, PixelFormat32bppPARGB, static_cast<BYTE*>(pixels), &target) !=
      Gdiplus::Ok)
    return;
  Gdiplus::GpGraphics* graphics = nullptr;
  if (GdipGetImageGraphicsContext(target, &graphics) == Gdiplus::Ok) {
    GdipDrawImageRectI(graphics, image, 0, 0, w, h);
    GdipDeleteGraphics(graphics);
  }
  // Frees only the wrapper; the pixels belong to the DIB section.
  GdipDisposeImage(target);
}

}  // namespace

ImageBitmapLoader::ImageBitmapLoader() = default;

// The thread works on a plain pointer to this object, so it has to be joined before the members
// go.
ImageBitmapLoader::~ImageBitmapLoader() { Stop(); }

void ImageBitmapLoader::Start() { thread_ = boost::thread(boost::bind(&ImageBitmapLoader::Run, this)); }

void ImageBitmapLoader::Run() {
  SetThreadName("Disk.GUI.ImageBitmapLoader Thread");
  Gdiplus::GdiplusStartupInput input(nullptr, FALSE, FALSE);
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  {
    // Keeps run() from returning while the queue is empty; only Stop ends it. GDI+ is started
    // before and shut down after, so every decode falls in between, and the finished GDI bitmaps
    // do not depend on it.
    boost::asio::io_service::work work(io_service_);
    io_service_.run();
  }
  Gdiplus::GdiplusShutdown(token);
}

// The bind copies path and callback, so the caller's own may go at once.
void ImageBitmapLoader::Load(const std::wstring& path, const Callback& callback) {
  io_service_.post(boost::bind(&ImageBitmapLoader::Process, this, path, callback));
}

void ImageBitmapLoader::Stop() {
  // Set first, so that a queued request that still gets to run returns without decoding. The
  // joinable test makes a second call harmless.
  stopping_ = true;
  if (!io_service_.stopped()) io_service_.stop();
  if (thread_.joinable()) thread_.join();
}

void ImageBitmapLoader::Process(const std::wstring& path, const Callback& callback) {
  if (stopping_) return;
  BitmapPtr holder = boost::make_shared<WTL::CBitmap>();
  // A failed decode attaches a null handle, and the callback still runs; it has to check the
  // bitmap.
  holder->Attach(DecodeFile(path));
  // An empty key: every result is delivered, none merged. A refusal after
  // shut-down drops the functor and with it the bitmap.
  GUIThreadInvoker::Post(boost::bind(callback, holder), std::string());
}

HBITMAP ImageBitmapLoader::DecodeFile(const std::wstring& path) {
  IStream* stream = nullptr;
  const HRESULT opened = ::SHCreateStreamOnFileW(path.c_str(), ReadShareDenyNone, &stream);
  if (FAILED(opened) || !stream) {
    Logging::PostGuiLogLine(L"ImageBitmapLoader: Failed to open file " + path + L". Error code " +
                            std::to_wstring(static_cast<long>(opened)));
    return nullptr;
  }
  Gdiplus::GpImage* image = nullptr;
  const Gdiplus::GpStatus status = GdipLoadImageFromStream(stream, &image);
  // GDI+ holds its own reference to the stream for as long as the image needs it.
  stream->Release();
  if (status != Gdiplus::Ok || !image) {
    Logging::PostGuiLogLine(L"ImageBitmapLoader: Failed to read image from " + path + L". Error code " +
                            std::to_wstring(static_cast<int>(status)));
    if (image) GdipDisposeImage(image);
    return nullptr;
  }
  ApplyOrientation(image);

  HDC screen = ::GetDC(nullptr);
  UINT w = 0;
  UINT h = 0;
  // Read only after the orientation step, since a quarter turn swaps the sides: 4000 by 3000
  // becomes 3000 by 4000.
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  // A negative height stores the top row first, matching the positive stride in DrawInto;
  // otherwise the picture would be upside down.
  info.bmiHeader.biHeight = -static_cast<LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP result = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (result && pixels) DrawInto(image, pixels, static_cast<int>(w), static_cast<int>(h));
  ::ReleaseDC(nullptr, screen);
  GdipDisposeImage(image);
  return result;
}

// Built on the first call and kept, so GDI+ must be running by then: an empty set from a failed
// query is never rebuilt.
const std::set<std::wstring>& ImageBitmapLoader::GetDecoderExtensions() {
  static const std::set<std::wstring> extensions = BuildImageDecoderExtensions();
  return extensions;
}

ImageBitmapLoader::OrientationStep ImageBitmapLoader::GetOrientationStep(const Gdiplus::PropertyItem& item) {
  OrientationStep step;
  // A damaged photo may carry a short item with no value at all: reading its
  // first value would read past the end of the item.
  if (item.type != ShortType || item.length < sizeof(WORD) || !item.value) return step;
  // Set for any readable value, even 1 or one out of range: no case matches, the rotation keeps
  // its default, and ApplyOrientation still removes the tag. A value of 6 asks for a quarter turn
  // clockwise.
  step.apply = true;
  switch (*static_cast<const WORD*>(item.value)) {
    case 2: step.rotation = Gdiplus::RotateNoneFlipX; break;
    case 3: step.rotation = Gdiplus::Rotate180FlipNone; break;
    case 4: step.rotation = Gdiplus::Rotate180FlipX; break;
    case 5: step.rotation = Gdiplus::Rotate90FlipX; break;
    case 6: step.rotation = Gdiplus::Rotate90FlipNone; break;
    case 7: step.rotation = Gdiplus::Rotate270FlipX; break;
    case 8: step.rotation = Gdiplus::Rotate270FlipNone; break;
    default: break;
  }
  return step;
}
