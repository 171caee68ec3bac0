/*
 * Produces framed thumbnails and hands them to a completion callback. ShellPreviews uses the
 * shell's thumbnail of a local file, or decodes the picture itself if its header promises a
 * bearable size; CorePreviews asks the preview manager and turns its answer into a bitmap. Both
 * fit the picture into a box 3 pixels smaller on each side than the requested size, and
 * DecorateThumbnail puts the frame into that margin. SetCompletion has to run before requests,
 * since it loads the frame and stores the callback; Release undoes both. The frame's pieces and
 * its cached backgrounds are shared under one mutex.
 */
#include "win/SarvelUploader/content/preview_providers.hpp"

#include "core/managers/preview_manager.hpp"
#include "win/SarvelUploader/content/preview_imaging.hpp"

#include <algorithm>
#include <iterator>
#include <locale>
#include <mutex>
#include <vector>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

// The resources of the frame pieces, in the frame's piece order.
constexpr int FramePieceIds[8] = {770, 771, 772, 773, 774, 775, 776, 777};
// These values index pieces_ and FramePieceIds alike: BottomLeft loads resource 770, Bottom 777.
// Both orders must change together.
enum Piece { BottomLeft, Left, TopLeft, Top, TopRight, Right, BottomRight, Bottom };

// The frame reaches this far outside the picture.
constexpr int FrameOutset = 3;

// Whether the path ends in the extension, letters compared without case.
bool HasExtension(const std::wstring& path, const std::wstring& extension) {
  // Keeps the subtraction below from wrapping around. For "photo.PNG" and ".png" the comparison
  // starts at 9 - 4 = 5.
  if (path.size() < extension.size()) return false;
  const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
  const std::size_t start = path.size() - extension.size();
  for (std::size_t i = 0; i < extension.size(); ++i)
    if (facet.tolower(path[start + i]) != facet.tolower(extension[i])) return false;
  return true;
}

}  // namespace

ThumbnailFrame::ThumbnailFrame() = default;
ThumbnailFrame::~ThumbnailFrame() = default;

void ThumbnailFrame::Load() {
  std::lock_guard<std::mutex> lock(use_);
  // Cached backgrounds were drawn with the previous pieces and would not match the new ones.
  backgrounds_.clear();
  for (int i = 0; i < 8; ++i) pieces_[i] = PreviewImaging::LoadPngResource(FramePieceIds[i]);
  // The bottom-left piece sets the corner size for the whole frame; without it the size is 0 and
  // DrawPieces refuses to draw.
  corner_width_ = pieces_[BottomLeft] ? static_cast<int>(pieces_[BottomLeft]->GetWidth()) : 0;
  corner_height_ = pieces_[BottomLeft] ? static_cast<int>(pieces_[BottomLeft]->GetHeight()) : 0;
}

// GDI+ objects must be gone before GdiplusShutdown, so the pieces have to be released by then.
// Until Load runs again, Draw returns false.
void ThumbnailFrame::Release() {
  std::lock_guard<std::mutex> lock(use_);
  for (auto& piece : pieces_) piece.reset();
  corner_width_ = corner_height_ = 0;
  backgrounds_.clear();
}

// The lock covers the drawing itself, because a GDI+ image cannot be used by two threads at once.
bool ThumbnailFrame::Draw(Gdiplus::Graphics& graphics, int left, int top, int right, int bottom) const {
  std::lock_guard<std::mutex> lock(use_);
  return DrawPieces(graphics, left, top, right, bottom);
}

// Returns the frame without a picture for one canvas size and picture position, drawn once and
// then kept. The result is shared, so it stays valid for a caller after the cache has dropped it;
// callers must copy the pixels, not write to them. Null means it could not be made.
ThumbnailFrame::Pixels ThumbnailFrame::Background(int width, int height, const RECT& placed) const {
  if (width <= 0 || height <= 0) return nullptr;
  std::lock_guard<std::mutex> lock(use_);
  for (auto it = backgrounds_.begin(); it != backgrounds_.end(); ++it)
    if (it->width == width && it->height == height && ::EqualRect(&it->placed, &placed)) {
      // Moves the hit to the front, so the entry dropped from the back is the least recently used
      // one.
      backgrounds_.splice(backgrounds_.begin(), backgrounds_, it);
      return backgrounds_.front().pixels;
    }
  // Drawn as a thumbnail's canvas is, and turned into an HBITMAP the same way,
  // so that a picture copied over it gives the pixels drawing it would.
  Gdiplus::Bitmap canvas(width, height, PixelFormat32bppPARGB);
  if (canvas.GetLastStatus() != Gdiplus::Ok) return nullptr;
  {
    // The inner scope ends the Graphics object before the canvas is read, so all drawing has
    // reached the bitmap.
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0, 255, 255, 255));
    // Calls DrawPieces, not Draw: the mutex is already held here and is not recursive.
    DrawPieces(graphics, placed.left, placed.top, placed.right, placed.bottom);
  }
  HBITMAP handle = PreviewImaging::CreateHBitmap(&canvas);
  if (!handle) return nullptr;
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(width) * height);
  BITMAPINFO header = PreviewImaging::TopDownHeader(width, height);
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, handle, 0, height, pixels->data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(handle);
  // A partial copy is never cached.
  if (rows != height) return nullptr;
  backgrounds_.push_front(Drawn{width, height, placed, pixels});
  if (backgrounds_.size() > MostBackgrounds) backgrounds_.pop_back();
  return backgrounds_.front().pixels;
}

// Expects use_ to be held. The rectangle is the picture's, and the frame extends 3 pixels beyond
// it. With 10x10 corners, a is 7, the part of a corner lying inside the picture: for a picture
// from 0 to 100, the bottom-left corner is drawn at x -3, y 93, and the left edge runs from 7 for
// 86 pixels. Since a comes from the width and serves both directions, the corners need to be
// square.
bool ThumbnailFrame::DrawPieces(Gdiplus::Graphics& graphics, int left, int top, int right, int bottom) const {
  if (!pieces_[BottomLeft]) return false;
  const int w = corner_width_;
  const int h = corner_height_;
  const int a = w - FrameOutset;
  auto natural = [&](int piece, int x, int y) {
    if (pieces_[piece]) graphics.DrawImage(pieces_[piece].get(), x, y, pieces_[piece]->GetWidth(), pieces_[piece]->GetHeight());
  };
  auto stretched = [&](int piece, int x, int y, int cx, int cy) {
    if (!pieces_[piece]) return;
    Gdiplus::ImageAttributes edges;
    // Without a wrap mode, scaling blends the outermost pixels with transparency and the stretched
    // edges fade towards the corners.
    edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(pieces_[piece].get(), Gdiplus::Rect(x, y, cx, cy), 0, 0, pieces_[piece]->GetWidth(),
                       pieces_[piece]->GetHeight(), Gdiplus::UnitPixel, &edges);
  };
  natural(BottomLeft, left - FrameOutset, bottom - a);
  natural(TopLeft, left - FrameOutset, top - FrameOutset);
  natural(TopRight, right - a, top - FrameOutset);
  natural(BottomRight, right - a, bottom - a);
  // An edge is drawn only if there is space between its two corners; at a height of 14 with a = 7
  // the corners already meet.
  if (bottom - top > 2 * a) {
    stretched(Left, left - FrameOutset, top + a, w, bottom - top - 2 * a);
    stretched(Right, right - a, top + a, w, bottom - top - 2 * a);
  }
  if (right - left > 2 * a) {
    stretched(Top, left + a, top - FrameOutset, right - left - 2 * a, h);
    stretched(Bottom, left + a, bottom - a, right - left - 2 * a, h);
  }
  return true;
}

PreviewProvider::PreviewProvider() = default;
PreviewProvider::~PreviewProvider() = default;

void PreviewProvider::SetCompletion(const Completion& completion) {
  frame_.Load();
  completion_ = completion;
}

void PreviewProvider::Release() {
  frame_.Release();
  completion_.clear();
}

// Without a callback, before SetCompletion or after Release, the answer is dropped.
void PreviewProvider::Complete(const RequestInfo& request, const BitmapPtr& bitmap) const {
  if (completion_) completion_(request, bitmap);
}

// w and h are the inner box; the result is 6 pixels larger each way, so a 94x94 box gives a
// 100x100 bitmap. Opaque RGB pictures take a quick path over a cached background, and any failure
// there falls through to the general path, which draws on a GDI+ canvas. Null means that neither
// produced a bitmap.
PreviewProvider::BitmapPtr PreviewProvider::DecorateThumbnail(Gdiplus::Image* image, int w, int h) const {
  if (!image || w <= 0 || h <= 0) return BitmapPtr();
  const bool transparent = PreviewImaging::HasTransparentCorner(image);
  const Gdiplus::PixelFormat format = image->GetPixelFormat();
  if (!transparent && image->GetType() == Gdiplus::ImageTypeBitmap &&
      (format == PixelFormat24bppRGB || format == PixelFormat32bppRGB)) {
    // An opaque picture covers the frame's inner part wholly: it is scaled
    // straight over the frame drawn once for its shape, with no GDI+ canvas.
    RECT placed = PreviewImaging::PlaceInBox(static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight()), w, h);
    ::OffsetRect(&placed, FrameOutset, FrameOutset);
    const int cw = w + 2 * FrameOutset, ch = h + 2 * FrameOutset;
    if (const ThumbnailFrame::Pixels background = frame_.Background(cw, ch, placed)) {
      std::uint32_t* pixels = nullptr;
      if (HBITMAP handle = PreviewImaging::CreateDib(cw, ch, &pixels)) {
        // The cached background is shared, so the picture is scaled over a copy of it.
        std::copy(background->begin(), background->end(), pixels);
        if (PreviewImaging::FitOpaqueInto(image, placed, pixels, static_cast<std::ptrdiff_t>(cw) * 4)) {
          auto result = boost::make_shared<WTL::CBitmapT<1>>();
          // From here the bitmap object owns the handle and deletes it; on the failing path
          // nothing owns it yet, so it is deleted by hand.
          result->Attach(handle);
          return result;
        }
        ::DeleteObject(handle);
      }
    }
  }
  RECT placed = {};
  std::unique_ptr<Gdiplus::Bitmap> fitted = PreviewImaging::FitToBox(image, w, h, &placed);
  if (!fitted) return BitmapPtr();
  Gdiplus::Bitmap canvas(w + 2 * FrameOutset, h + 2 * FrameOutset, PixelFormat32bppPARGB);
  if (canvas.GetLastStatus() != Gdiplus::Ok) return BitmapPtr();
  {
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0, 255, 255, 255));
    ::OffsetRect(&placed, FrameOutset, FrameOutset);
    // Icons and cut-out pictures carry their own outline.
    if (!transparent) frame_.Draw(graphics, placed.left, placed.top, placed.right, placed.bottom);
    // Drawn after the frame, so that the picture covers the parts of the frame that reach inside
    // it.
    graphics.DrawImage(fitted.get(), FrameOutset, FrameOutset, w, h);
  }
  HBITMAP handle = PreviewImaging::CreateHBitmap(&canvas);
  if (!handle) return BitmapPtr();
  auto result = boost::make_shared<WTL::CBitmapT<1>>();
  result->Attach(handle);
  return result;
}

void CorePreviews::SetManager(const Manager& manager, std::uint64_t listener_id) {
  manager_ = manager;
  listener_id_ = listener_id;
}

// Later requests are then answered at once with a null bitmap.
void CorePreviews::ReleaseManager() {
  manager_.reset();
  listener_id_ = 0;
}

// The manager is asked for the inner size, as the frame is added here: a request for 256x256 asks
// for "250x250". Answer adds the margin back, so the completion sees the size that was requested.
void CorePreviews::Request(const RequestInfo& request) {
  const int w = request.width - 2 * FrameOutset;
  const int h = request.height - 2 * FrameOutset;
  // Without a manager nothing would ever answer: the key may be asked again later.
  if (!manager_) return Complete(request, BitmapPtr());
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const auto info = manager_->get_preview(request.cloudPath, size, request.key, w, h, request.background);
  // An answer already at hand is completed within this call; otherwise nothing is reported yet.
  if (info) OnPreviewInfo(info);
}

void CorePreviews::OnPreviewInfo(const boost::shared_ptr<sarvel::core::detail::preview_info>& info) {
  if (!info) return;
  const auto answer = Answer(*info);
  Complete(answer.first, answer.second);
}

// The bitmap has three outcomes. Null means no answer, for a status of not_found or changed or for
// lack of memory. A bitmap object without a handle means the request was answered but there is no
// picture to show. One with a handle is the finished thumbnail.
std::pair<PreviewProvider::RequestInfo, PreviewProvider::BitmapPtr> CorePreviews::Answer(
    const sarvel::core::detail::preview_info& info) const {
  const int w = info.width;
  const int h = info.height;
  BitmapPtr bitmap;
  using status = sarvel::core::detail::preview_info;
  if (info.status != status::not_found && info.status != status::changed) {
    try {
      // Starts as the empty answer and is replaced only if the picture loads and is decorated.
      bitmap = boost::make_shared<WTL::CBitmapT<1>>();
      if (info.status == status::ok && !info.no_preview && !info.local_path.empty()) {
        std::unique_ptr<Gdiplus::Bitmap> image = PreviewImaging::LoadBitmapForBox(info.local_path.wstring(), w, h);
        if (image) {
          BitmapPtr decorated = DecorateThumbnail(image.get(), w, h);
          if (decorated) bitmap = decorated;
        }
      }
    } catch (const std::bad_alloc&) {
      // Short of memory: no bitmap, so the key may be asked again later.
      bitmap.reset();
    }
  }
  RequestInfo result;
  result.cloudPath = info.path;
  // The key the request carried: the info's own cache key has the size appended.
  result.key = info.sha256;
  result.width = w + 2 * FrameOutset;
  result.height = h + 2 * FrameOutset;
  result.background = info.priority == sarvel::core::detail::preview_manager_impl::background_priority;
  // Only the manager's own word that no preview exists marks the failure as lasting; a file that
  // fails to load does not.
  result.rememberFailure = info.no_preview;
  return {result, bitmap};
}

// Tries the shell first, then decodes the file itself, and completes with a null bitmap if both
// fail. Complete is reached exactly once on each of these paths.
void ShellPreviews::Request(const RequestInfo& request) {
  const SIZE inner = {request.width - 2 * FrameOutset, request.height - 2 * FrameOutset};
  HBITMAP thumbnail = GetShellThumbnail(request.localPath, inner);
  BitmapPtr bitmap;
  // A shell that answers with a single pixel (Wine does) has no thumbnail: the cloud's preview serves.
  BITMAP info = {};
  if (thumbnail && ::GetObjectW(thumbnail, sizeof(info), &info) && (info.bmWidth > 1 || info.bmHeight > 1)) {
    std::unique_ptr<Gdiplus::Bitmap> image = PreviewImaging::BitmapFromHBitmap(thumbnail);
    if (image) bitmap = DecorateThumbnail(image.get(), inner.cx, inner.cy);
  }
  // The picture is here: the cloud's preview would only be a smaller copy of it.
  if (!bitmap && IsLocalPictureReadable(request.localPath)) {
    // One picture at a time: its bytes and pixels are in memory whole while it is read.
    static std::mutex reading;
    // The mutex is a function static, so it is shared by all ShellPreviews objects. It is held
    // through decoding and decorating, but not while the shell is asked.
    std::lock_guard<std::mutex> one(reading);
    std::unique_ptr<Gdiplus::Bitmap> image = PreviewImaging::LoadBitmapForBox(request.localPath, inner.cx, inner.cy);
    if (image) bitmap = DecorateThumbnail(image.get(), inner.cx, inner.cy);
  }
  Complete(request, bitmap);
  if (thumbnail) ::DeleteObject(thumbnail);
}

// Resolves the path to a shell item and asks its image factory, or the older IExtractImage if
// there is no factory. The caller owns the returned bitmap and must delete it. COM has to be
// initialised on the calling thread.
HBITMAP ShellPreviews::GetShellThumbnail(const std::wstring& path, SIZE size) {
  if (path.empty() || size.cx <= 0 || size.cy <= 0) return nullptr;
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(::SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr)) || !list) return nullptr;
  HBITMAP result = nullptr;
  IShellItem* item = nullptr;
  if (SUCCEEDED(::SHCreateShellItem(nullptr, nullptr, list, &item)) && item) {
    IShellItemImageFactory* factory = nullptr;
    if (SUCCEEDED(item->QueryInterface(IID_IShellItemImageFactory, reinterpret_cast<void**>(&factory))) && factory) {
      HBITMAP image = nullptr;
      // Asking for thumbnails only keeps the shell from answering with the generic icon of the
      // file type. For an .ico file the icon is the picture itself, so there the icon is accepted
      // as a second try.
      HRESULT hr = factory->GetImage(size, SIIGBF_THUMBNAILONLY, &image);
      if (FAILED(hr) && IsIcoPath(path)) hr = factory->GetImage(size, SIIGBF_ICONONLY, &image);
      if (SUCCEEDED(hr)) result = image;
      factory->Release();
    } else {
      IExtractImage* extractor = nullptr;
      if (SUCCEEDED(item->BindToHandler(nullptr, BHID_SFUIObject, IID_IExtractImage,
                                        reinterpret_cast<void**>(&extractor))) &&
          extractor) {
        wchar_t location[MAX_PATH] = {};
        DWORD priority = 0;
        DWORD flags = IEIFLAG_OFFLINE | IEIFLAG_NOBORDER | IEIFLAG_QUALITY;
        // IExtractImage requires GetLocation before Extract, since it passes the wanted size,
        // colour depth and flags.
        const HRESULT hr = extractor->GetLocation(location, MAX_PATH, &priority, &size, 32, &flags);
        HBITMAP image = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(extractor->Extract(&image))) result = image;
        extractor->Release();
      }
    }
    item->Release();
  }
  ::CoTaskMemFree(list);
  return result;
}

namespace {


// Most significant byte first: {0x01, 0x90} gives 400. At most 4 bytes fit the 32-bit result.
unsigned long BigEndian(const unsigned char* p, int n) {
  unsigned long value = 0;
  for (int i = 0; i < n; ++i) value = value << 8 | p[i];
  return value;
}

// Least significant byte first, hence the walk from the end: {0x90, 0x01} gives 400.
unsigned long LittleEndian(const unsigned char* p, int n) {
  unsigned long value = 0;
  for (int i = n - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// A JPEG's size is in its first start-of-frame segment, after any number of
// other segments; the scan data never comes before it.
bool ReadJpegSize(const unsigned char* bytes, std::size_t size, unsigned long& width, unsigned long& height) {
  // Skips the two-byte start marker. Every further segment is a 0xFF byte, a marker byte and a
  // two-byte length.
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return false;
    const unsigned char marker = bytes[at + 1];
    // Extra 0xFF bytes may pad the space before a marker; step over them one at a time.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = BigEndian(bytes + at + 2, 2);
    // The length counts its own two bytes, so anything less is malformed.
    if (length < 2) return false;
    // C4, C8 and CC lie within the range of frame markers but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // The height and width end 9 bytes after the segment's start: marker 2, length 2, precision
      // 1, height 2, width 2. Without the marker that makes a length of at least 7.
      if (at + 9 > size || length < 7) return false;
      height = BigEndian(bytes + at + 5, 2);
      width = BigEndian(bytes + at + 7, 2);
      return true;
    }
    if (marker == 0xDA || marker == 0xD9) return false;
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by one
    // at 20.
    at += 2 + length;
  }
  return false;
}

// The bytes a picture's header is read from: enough for a JPEG's metadata before its frame.
constexpr DWORD HeaderBytes = 256 * 1024;

}  // namespace

// Reads width and height from the first bytes of a PNG, GIF, BMP or JPEG without decoding it. The
// format is told by its signature, not by the file name, and each size check covers the furthest
// byte read. A true result may still carry a zero dimension, which the caller has to reject.
bool ReadPictureSize(const unsigned char* bytes, std::size_t size, unsigned long& width, unsigned long& height) {
  static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 24 && std::equal(png, png + 8, bytes) && std::equal(bytes + 12, bytes + 16, "IHDR")) {
    width = BigEndian(bytes + 16, 4);
    height = BigEndian(bytes + 20, 4);
    return true;
  }
  if (size >= 10 && (std::equal(bytes, bytes + 6, "GIF87a") || std::equal(bytes, bytes + 6, "GIF89a"))) {
    width = LittleEndian(bytes + 6, 2);
    height = LittleEndian(bytes + 8, 2);
    return true;
  }
  if (size >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
    const unsigned long header = LittleEndian(bytes + 14, 4);
    // The 12-byte header stores 16-bit dimensions; headers of 40 bytes and more store 32-bit ones.
    if (header == 12) {
      width = LittleEndian(bytes + 18, 2);
      height = LittleEndian(bytes + 20, 2);
      return true;
    }
    if (header < 40) return false;
    width = LittleEndian(bytes + 18, 4);
    // Read as unsigned, a height of -100 is 0xFFFFFF9C, and 0x100000000 minus that gives 100
    // again.
    const unsigned long raw = LittleEndian(bytes + 22, 4);
    // A top-down bitmap gives its height negative.
    height = raw & 0x80000000UL ? 0x100000000ULL - raw : raw;
    // long has 32 bits on Windows, so a width with the top bit set turns negative here and is
    // refused.
    return static_cast<long>(width) > 0;
  }
  if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) return ReadJpegSize(bytes, size, width, height);
  return false;
}

// Runs the cheap checks first: the extension before the file is opened, the file's size before
// anything is read, then the dimensions from the header. Request decodes the file only if all of
// them pass.
bool ShellPreviews::IsLocalPictureReadable(const std::wstring& path) {
  static const wchar_t* const extensions[] = {L".png", L".jpg", L".jpeg", L".jpe", L".jfif", L".gif", L".bmp", L".dib"};
  if (path.empty() || std::none_of(std::begin(extensions), std::end(extensions),
                                   [&path](const wchar_t* extension) { return HasExtension(path, extension); }))
    return false;
  // Sharing everything lets other programs go on writing, renaming or deleting the file meanwhile.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool readable = false;
  LARGE_INTEGER size = {};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= MostLocalPictureBytes) {
    // A file shorter than the header limit is read whole. Only the bytes that really arrived are
    // parsed, and the pixel count is multiplied in 64 bits, so two 32-bit dimensions cannot
    // overflow it.
    std::vector<unsigned char> header(static_cast<std::size_t>(std::min<LONGLONG>(size.QuadPart, HeaderBytes)));
    DWORD read = 0;
    unsigned long width = 0, height = 0;
    // The decoder makes every pixel at once: a small file may still hold a picture too large for memory.
    readable = ::ReadFile(file, header.data(), static_cast<DWORD>(header.size()), &read, nullptr) &&
               ReadPictureSize(header.data(), read, width, height) && width > 0 && height > 0 &&
               static_cast<unsigned long long>(width) * height <= MostLocalPicturePixels;
  }
  ::CloseHandle(file);
  return readable;
}

// Letter case does not matter, so "APP.ICO" also qualifies for the icon fallback in
// GetShellThumbnail.
bool IsIcoPath(const std::wstring& path) { return HasExtension(path, L".ico"); }
