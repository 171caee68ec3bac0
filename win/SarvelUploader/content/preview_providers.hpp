#pragma once
// Where thumbnails come from: the shell's thumbnail of the local copy, or the
// core's preview download. Both give a bitmap of exactly the asked icon size,
// the picture framed on a canvas 3 pixels larger than its box on every side.
// Requests run on the preview workers; the core's later answers on its threads.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/wtl_gdi.hpp"

namespace Gdiplus {
class Graphics;
class Image;
}  // namespace Gdiplus

namespace sarvel::core::detail {
class preview_manager;
struct preview_info;
}  // namespace sarvel::core::detail

// The border of eight PNG pieces (770 to 777) around a placed picture.
class ThumbnailFrame {
public:
  ThumbnailFrame();
  ~ThumbnailFrame();
  ThumbnailFrame(const ThumbnailFrame&) = delete;
  ThumbnailFrame& operator=(const ThumbnailFrame&) = delete;
  void Load();
  void Release();
  // False when the first piece is missing; rectangle of the picture in the canvas.
  bool Draw(Gdiplus::Graphics& graphics, int left, int top, int right, int bottom) const;
  // The frame alone around `placed` on a transparent width x height canvas,
  // as the pixels of its HBITMAP (top-down rows): drawn once per size and
  // place, and kept for the next picture of that shape. Null when it cannot be drawn.
  using Pixels = std::shared_ptr<const std::vector<std::uint32_t>>;
  Pixels Background(int width, int height, const RECT& placed) const;
  // The most backgrounds kept: a folder's photos come in a few shapes.
  static constexpr std::size_t MostBackgrounds = 8;
  int CornerWidth() const { return corner_width_; }
  int CornerHeight() const { return corner_height_; }

private:
  struct Drawn {
    int width, height;
    RECT placed;
    Pixels pixels;
  };
  bool DrawPieces(Gdiplus::Graphics& graphics, int left, int top, int right, int bottom) const;

  // GDI+ refuses an image that another thread is drawing (ObjectBusy) and the
  // storage's workers and the core thread frame pictures at once: one at a time.
  mutable std::mutex use_;
  std::array<std::unique_ptr<Gdiplus::Image>, 8> pieces_;
  int corner_width_ = 0;
  int corner_height_ = 0;
  mutable std::list<Drawn> backgrounds_;  // most recently used first
};

class PreviewProvider {
public:
  // One request, and with a bitmap added, one result.
  struct RequestInfo {
    std::string cloudPath;   // relative to the disk root, UTF-8
    std::wstring localPath;  // the synchronised local copy, else empty
    std::int32_t width = 0;  // device pixels, frame included
    std::int32_t height = 0;
    std::string key;
    bool background = false;
    bool rememberFailure = false;  // on a result: the item can have no preview
  };
  // Three cases: no pointer (ask again later), a null HBITMAP (no picture), a bitmap.
  using BitmapPtr = boost::shared_ptr<WTL::CBitmapT<1>>;
  using Completion = boost::function<void(const RequestInfo&, const BitmapPtr&)>;

  PreviewProvider();
  virtual ~PreviewProvider();
  PreviewProvider(const PreviewProvider&) = delete;
  PreviewProvider& operator=(const PreviewProvider&) = delete;

  virtual void Request(const RequestInfo& request) = 0;
  // Loads the frame, then keeps the function; before the workers run.
  void SetCompletion(const Completion& completion);
  // Drops the frame pieces and the completion.
  void Release();
  // The picture fitted into w x h and framed on a (w + 6) x (h + 6) canvas;
  // empty without a picture.
  BitmapPtr DecorateThumbnail(Gdiplus::Image* image, int w, int h) const;

protected:
  void Complete(const RequestInfo& request, const BitmapPtr& bitmap) const;

private:
  ThumbnailFrame frame_;
  Completion completion_;
};

class CorePreviews : public PreviewProvider {
public:
  using Manager = boost::shared_ptr<sarvel::core::detail::preview_manager>;

  void Request(const RequestInfo& request) override;
  // The manager's answer, now or later on a core thread.
  void OnPreviewInfo(const boost::shared_ptr<sarvel::core::detail::preview_info>& info);
  // The result record and bitmap of an answer, without completing it.
  std::pair<RequestInfo, BitmapPtr> Answer(const sarvel::core::detail::preview_info& info) const;

  // Set in the storage's start, before the workers run.
  void SetManager(const Manager& manager, std::uint64_t listener_id);
  const Manager& GetManager() const { return manager_; }
  std::uint64_t GetListenerId() const { return listener_id_; }
  void ReleaseManager();

private:
  std::uint64_t listener_id_ = 0;
  Manager manager_;
};

class ShellPreviews : public PreviewProvider {
public:
  void Request(const RequestInfo& request) override;
  // The shell's thumbnail (or the icon image of an .ico file); the caller deletes it.
  static HBITMAP GetShellThumbnail(const std::wstring& path, SIZE size);
  // Where the shell has no thumbnail (Wine's has none at all), a local PNG,
  // JPEG, GIF or BMP picture is read by this program itself, within the
  // limits below; false for anything else.
  static bool IsLocalPictureReadable(const std::wstring& path);
  static constexpr unsigned long long MostLocalPictureBytes = 32ULL * 1024 * 1024;
  static constexpr unsigned long long MostLocalPicturePixels = 16ULL * 1024 * 1024;
};

// The width and height a PNG, GIF, BMP or JPEG header gives; false for other
// bytes or a header cut short.
bool ReadPictureSize(const unsigned char* bytes, std::size_t size, unsigned long& width, unsigned long& height);

// The path names an icon file, whatever the letter case of its extension.
bool IsIcoPath(const std::wstring& path);
