#pragma once
// Decodes picture files for one image viewer on a thread of its own: GDI+
// into a top-down 32-bit premultiplied DIB section, the orientation the
// camera recorded applied. Results reach the GUI thread through the invoker.
#include "platform/wtl_gdi.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <set>
#include <string>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

class ImageBitmapLoader {
public:
  using BitmapPtr = boost::shared_ptr<WTL::CBitmap>;
  // Always called on the GUI thread; the holder may hold a null handle.
  using Callback = boost::function<void(const BitmapPtr&)>;

  ImageBitmapLoader();
  ~ImageBitmapLoader();
  ImageBitmapLoader(const ImageBitmapLoader&) = delete;
  ImageBitmapLoader& operator=(const ImageBitmapLoader&) = delete;

  // Starts the thread running Run; throws boost::thread_resource_error.
  void Start();
  // The thread body: returns when the queue is stopped.
  void Run();
  // Queues one request; returns at once.
  void Load(const std::wstring& path, const Callback& callback);
  // The decode under way finishes, queued requests are dropped uncalled.
  void Stop();

  // On a thread that started GDI+; null when the file does not decode.
  static HBITMAP DecodeFile(const std::wstring& path);
  // The extensions the installed decoders read, lower case with the dot;
  // built once per process, GDI+ started by the caller.
  static const std::set<std::wstring>& GetDecoderExtensions();

  // What an orientation property asks of the picture: apply false leaves it
  // as loaded; otherwise rotate by rotation and drop the property.
  struct OrientationStep {
    bool apply = false;
    Gdiplus::RotateFlipType rotation = Gdiplus::RotateNoneFlipNone;
  };
  static OrientationStep GetOrientationStep(const Gdiplus::PropertyItem& item);

private:
  void Process(const std::wstring& path, const Callback& callback);

  boost::thread thread_;
  boost::asio::io_service io_service_;
  // The queue's own stop still runs what was posted before it on some
  // platforms; requests seen after Stop are dropped here.
  std::atomic<bool> stopping_{false};
};
