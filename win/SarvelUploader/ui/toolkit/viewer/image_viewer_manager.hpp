#pragma once
// Opens the built-in image viewer on a cloud item: a collection of the
// item's folder, a viewer window on it placed where the last one was (or
// cascaded from an open one), kept alive while it is open. The program
// registers it with the local-applications service, which opens pictures
// through it. GUI thread only.
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_window.hpp"

#include <boost/shared_ptr.hpp>

#include <set>
#include <string>

#include <windows.h>

namespace Uploader {
class IUploader;
}

class ImageViewerManager : public ImageViewerLauncher {
public:
  static constexpr int EventViewerOpened = 20211;

  explicit ImageViewerManager(Uploader::IUploader* uploader = nullptr) : uploader_(uploader) {}
  ~ImageViewerManager() override;
  ImageViewerManager(const ImageViewerManager&) = delete;
  ImageViewerManager& operator=(const ImageViewerManager&) = delete;

  void SetUploader(Uploader::IUploader* uploader) { uploader_ = uploader; }
  // The extensions new collections take; the service's set when left empty.
  void SetExtensions(const std::set<std::wstring>& extensions) { extensions_ = extensions; }

  // True only when a viewer window was created.
  bool OpenViewer(const Uploader::DiskNodePtr& node);
  void CloseAll() override;
  void OnViewerClosed(const boost::shared_ptr<ImageViewerWindow>& window);

  bool Open(const Uploader::DiskNodePtr& item) override { return OpenViewer(item); }
  std::set<std::wstring> GetDecoderExtensions() override;

  struct Placement {
    RECT rect = {};
    bool maximized = false;
  };
  Placement ComputePlacement() const;

  const std::set<boost::shared_ptr<ImageViewerWindow>>& GetWindows() const { return windows_; }

private:
  Uploader::IUploader* uploader_ = nullptr;
  std::set<std::wstring> extensions_;
  std::set<boost::shared_ptr<ImageViewerWindow>> windows_;
};
