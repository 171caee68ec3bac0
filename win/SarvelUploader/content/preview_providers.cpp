#include "win/SarvelUploader/content/preview_providers.hpp"

#include "core/managers/preview_manager.hpp"
#include "win/SarvelUploader/content/preview_imaging.hpp"

#include <locale>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

// The resources of the frame pieces, in the frame's piece order.
constexpr int FramePieceIds[8] = {770, 771, 772, 773, 774, 775, 776, 777};
enum Piece { BottomLeft, Left, TopLeft, Top, TopRight, Right, BottomRight, Bottom };

// The frame reaches this far outside the picture.
constexpr int FrameOutset = 3;

}  // namespace

ThumbnailFrame::ThumbnailFrame() = default;
ThumbnailFrame::~ThumbnailFrame() = default;

void ThumbnailFrame::Load() {
  for (int i = 0; i < 8; ++i) pieces_[i] = PreviewImaging::LoadPngResource(FramePieceIds[i]);
  corner_width_ = pieces_[BottomLeft] ? static_cast<int>(pieces_[BottomLeft]->GetWidth()) : 0;
  corner_height_ = pieces_[BottomLeft] ? static_cast<int>(pieces_[BottomLeft]->GetHeight()) : 0;
}

void ThumbnailFrame::Release() {
  for (auto& piece : pieces_) piece.reset();
  corner_width_ = corner_height_ = 0;
}

bool ThumbnailFrame::Draw(Gdiplus::Graphics& graphics, int left, int top, int right, int bottom) const {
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
    edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(pieces_[piece].get(), Gdiplus::Rect(x, y, cx, cy), 0, 0, pieces_[piece]->GetWidth(),
                       pieces_[piece]->GetHeight(), Gdiplus::UnitPixel, &edges);
  };
  natural(BottomLeft, left - FrameOutset, bottom - a);
  natural(TopLeft, left - FrameOutset, top - FrameOutset);
  natural(TopRight, right - a, top - FrameOutset);
  natural(BottomRight, right - a, bottom - a);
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

void PreviewProvider::Complete(const RequestInfo& request, const BitmapPtr& bitmap) const {
  if (completion_) completion_(request, bitmap);
}

PreviewProvider::BitmapPtr PreviewProvider::DecorateThumbnail(Gdiplus::Image* image, int w, int h) const {
  if (!image || w <= 0 || h <= 0) return BitmapPtr();
  const bool transparent = PreviewImaging::HasTransparentCorner(image);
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

void CorePreviews::ReleaseManager() {
  manager_.reset();
  listener_id_ = 0;
}

void CorePreviews::Request(const RequestInfo& request) {
  const int w = request.width - 2 * FrameOutset;
  const int h = request.height - 2 * FrameOutset;
  // Without a manager nothing would ever answer: the key may be asked again later.
  if (!manager_) return Complete(request, BitmapPtr());
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const auto info = manager_->get_preview(request.cloudPath, size, request.key, w, h, request.background);
  if (info) OnPreviewInfo(info);
}

void CorePreviews::OnPreviewInfo(const boost::shared_ptr<sarvel::core::detail::preview_info>& info) {
  if (!info) return;
  const int w = info->width;
  const int h = info->height;
  BitmapPtr bitmap;
  using status = sarvel::core::detail::preview_info;
  if (info->status != status::not_found && info->status != status::changed) {
    bitmap = boost::make_shared<WTL::CBitmapT<1>>();
    if (info->status == status::ok && !info->no_preview && !info->local_path.empty()) {
      std::unique_ptr<Gdiplus::Bitmap> image = PreviewImaging::LoadBitmapFromFile(info->local_path.wstring());
      if (image) {
        BitmapPtr decorated = DecorateThumbnail(image.get(), w, h);
        if (decorated) bitmap = decorated;
      }
    }
  }
  RequestInfo result;
  result.cloudPath = info->path;
  // The key the request carried: the info's own cache key has the size appended.
  result.key = info->sha256;
  result.width = w + 2 * FrameOutset;
  result.height = h + 2 * FrameOutset;
  result.background = info->priority == sarvel::core::detail::preview_manager_impl::background_priority;
  result.rememberFailure = info->no_preview;
  Complete(result, bitmap);
}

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
  Complete(request, bitmap);
  if (thumbnail) ::DeleteObject(thumbnail);
}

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

bool IsIcoPath(const std::wstring& path) {
  static const std::wstring extension = L".ico";
  if (path.size() < extension.size()) return false;
  const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
  const std::size_t start = path.size() - extension.size();
  for (std::size_t i = 0; i < extension.size(); ++i)
    if (facet.tolower(path[start + i]) != facet.tolower(extension[i])) return false;
  return true;
}
