/*
 * Opens image viewer windows and keeps them alive in windows_ until they close. OpenViewer builds
 * the collection first, then the window, and places it by ComputePlacement. A closing window
 * reports to OnViewerClosed, which cleans up its download and drops the entry. Code that removes a
 * window itself calls TakeOnClosed first, so that this report does not come as well.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_manager.hpp"

#include "core/engine/core_application.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <vector>

ImageViewerManager::~ImageViewerManager() {
  // Windows still open lose their way back here before the set lets them go.
  for (const auto& window : windows_) window->TakeOnClosed();
}

std::set<std::wstring> ImageViewerManager::GetDecoderExtensions() {
  // The set is built once per process from the installed decoders, which
  // GDI+ lists only while it runs.
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  const bool started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  // Copied while GDI+ runs; the strings do not depend on it, so the set outlives the shutdown.
  std::set<std::wstring> extensions = ImageBitmapLoader::GetDecoderExtensions();
  if (started) Gdiplus::GdiplusShutdown(token);
  return extensions;
}

bool ImageViewerManager::OpenViewer(const Uploader::DiskNodePtr& node) {
  if (!uploader_) return false;
  const auto core = uploader_->GetCore();
  const ImageCollection::PreviewManagerPtr previews = core ? core->preview_manager() : ImageCollection::PreviewManagerPtr();
  // Asked for again at each opening until the set is filled, since Create refuses an empty one.
  if (extensions_.empty())
    if (const auto* service = dynamic_cast<const LocalAppsService*>(uploader_->GetLocalApps()))
      extensions_ = service->GetViewerExtensions();
  const auto collection = ImageCollection::Create(uploader_, node, previews, extensions_);
  if (!collection) return false;

  const auto window = boost::make_shared<ImageViewerWindow>(collection);
  windows_.insert(window);
  // The callback holds a plain this, so the destructor has to take it back from windows still
  // open.
  window->SetOnClosed(boost::bind(&ImageViewerManager::OnViewerClosed, this, boost::placeholders::_1));

  const Placement placement = ComputePlacement();
  if (placement.maximized) {
    window->Create(nullptr);
    window->ShowWindow(SW_SHOWMAXIMIZED);
  } else {
    RECT rect = placement.rect;
    window->Create(nullptr, rect);
    window->ShowWindow(SW_SHOWNORMAL);
  }
  if (!window->m_hWnd) {
    // Nothing on the screen: the collection and the entry go again.
    window->TakeOnClosed();
    collection->CleanUp();
    windows_.erase(window);
    return false;
  }
  TelemetryManager::CountEvent(EventViewerOpened);
  return true;
}

// Cascades from an open viewer in normal state, else uses the stored placement, else maximises.
// With a caption height of 23, a window at 100,100 puts the next at 123,123.
ImageViewerManager::Placement ImageViewerManager::ComputePlacement() const {
  const int c = ::GetSystemMetrics(SM_CYCAPTION);
  Placement placement;
  HWND open = ::FindWindowW(CustomFrameWindow::GetWndClassInfo().m_wc.lpszClassName, nullptr);
  RECT openRect = {};
  if (open && ::IsWindowVisible(open) && !::IsIconic(open) && !::IsZoomed(open) && ::GetWindowRect(open, &openRect)) {
    placement.rect = openRect;
    ::OffsetRect(&placement.rect, c, c);
  } else if (uploader_) {
    const Uploader::CImageViewerWindowDisplayInfo stored = uploader_->GetDisplayInfo().imageViewer;
    // A stored rectangle may lie on a monitor that is no longer connected.
    if (::IsRectEmpty(&stored.windowRect) || !::MonitorFromRect(&stored.windowRect, MONITOR_DEFAULTTONULL)) {
      placement.maximized = true;
      return placement;
    }
    placement.maximized = stored.maximized;
    placement.rect = stored.windowRect;
  } else {
    placement.maximized = true;
    return placement;
  }
  if (::IsRectEmpty(&placement.rect)) return placement;
  const POINT topLeft = {placement.rect.left, placement.rect.top};
  MONITORINFO monitor = {sizeof(monitor)};
  if (!::GetMonitorInfoW(::MonitorFromPoint(topLeft, MONITOR_DEFAULTTONEAREST), &monitor)) return placement;
  const RECT& work = monitor.rcWork;
  // Keeps the size and moves only the axis that overflows: on a work area from 0 to 1920, a span
  // of 1200 to 2000 becomes 23 to 823.
  if (placement.rect.right > work.right) ::OffsetRect(&placement.rect, work.left + c - placement.rect.left, 0);
  if (placement.rect.bottom > work.bottom) ::OffsetRect(&placement.rect, 0, work.top + c - placement.rect.top);
  return placement;
}

void ImageViewerManager::OnViewerClosed(const boost::shared_ptr<ImageViewerWindow>& window) {
  if (!window) return;
  // Comes before the erase, as the collection's destructor does not end a download.
  if (const auto& collection = window->GetCollection()) collection->CleanUp();
  windows_.erase(window);
}

void ImageViewerManager::CloseAll() {
  // A copy: destroying a window must not change the set being walked.
  const std::vector<boost::shared_ptr<ImageViewerWindow>> open(windows_.begin(), windows_.end());
  for (const auto& window : open) {
    // Done here because TakeOnClosed below keeps OnViewerClosed from doing it.
    if (const auto& collection = window->GetCollection()) collection->CleanUp();
    if (window->m_hWnd && window->IsWindow()) {
      window->TakeOnClosed();
      window->DestroyWindow();
    }
  }
}
