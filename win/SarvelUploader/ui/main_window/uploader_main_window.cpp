#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"

#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include <algorithm>

namespace {

const wchar_t* const WindowClass = L"Sarvel.MainWindow";
const int NewsMinWidth = 640, NewsMinHeight = 85;

}  // namespace

CUploaderMainWindow::CUploaderMainWindow() = default;

CUploaderMainWindow::~CUploaderMainWindow() {
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
}

bool CUploaderMainWindow::Create(Uploader::IUploader* uploader, const Uploader::MainWindowStartParams& params) {
  uploader_ = uploader;
  params_ = params;
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &CUploaderMainWindow::Procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = WindowClass;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ::RegisterClassW(&window_class);
  RECT rect = {100, 100, 1000, 700};
  if (uploader) rect = uploader->GetDisplayInfo().mainWindow.windowRect;
  window_ = ::CreateWindowExW(0, WindowClass, L"Sarvel", WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                              window_class.hInstance, this);
  if (!window_) return false;
  switch (params.kind) {
    case Uploader::MainWindowStartParams::Transfers:
      tasks_shown_ = true;
      break;
    case Uploader::MainWindowStartParams::QuickAccess:
      quick_access_ = true;
      break;
    default:
      ShowPath(params.cloud_path, params.select != 0);
      break;
  }
  return true;
}

void CUploaderMainWindow::ShowPath(const std::string& cloud_path, bool select_in_parent) {
  quick_access_ = false;
  tasks_shown_ = false;
  shown_path_ = cloud_path;
  Uploader::IDiskContent* content = uploader_ ? uploader_->GetDiskContent() : nullptr;
  folder_ = content ? content->FindNode(cloud_path) : boost::shared_ptr<Node>();
  if (folder_ && select_in_parent) folder_ = folder_->parent.lock();
}

void CUploaderMainWindow::Navigate(const std::string& cloud_path, bool select_in_parent, std::int32_t) {
  ++navigations_;
  ShowPath(cloud_path, select_in_parent);
}

bool CUploaderMainWindow::ShowFolder(const std::string& cloud_path, bool select, std::int32_t) {
  ShowPath(cloud_path, select);
  return true;
}

bool CUploaderMainWindow::ShowFavoritesFolder(const std::string& cloud_path, std::int32_t) {
  ShowPath(cloud_path, false);
  return true;
}

bool CUploaderMainWindow::ShowTasks(const boost::shared_ptr<sarvel::core::detail::task2>&) {
  quick_access_ = false;
  tasks_shown_ = true;
  return true;
}

bool CUploaderMainWindow::ShowFavorites() {
  quick_access_ = true;
  tasks_shown_ = false;
  return true;
}

bool CUploaderMainWindow::ShowNews(const boost::shared_ptr<NewsItem>& item) {
  if (!item || !window_) return false;
  news_ = item;
  RECT rect = {};
  ::GetWindowRect(window_, &rect);
  const HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  const int width = ::MulDiv(NewsMinWidth, dpi, 96), height = ::MulDiv(NewsMinHeight, dpi, 96);
  if (rect.right - rect.left < width || rect.bottom - rect.top < height)
    ::SetWindowPos(window_, nullptr, 0, 0, std::max<int>(width, rect.right - rect.left),
                   std::max<int>(height, rect.bottom - rect.top), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

void CUploaderMainWindow::SyncOverlayRegistration() {
  if (!uploader_ || !folder_) return;
  const boost::optional<std::string> path = Uploader::GetNodePath(folder_);
  if (path) uploader_->UpdateWindowOverlayFolder(this, *path, *path);
}

LRESULT CALLBACK CUploaderMainWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<CUploaderMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<CUploaderMainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == WM_DESTROY) {
    // The frame prunes its list when the message arrives.
    if (CMainFrame* frame = GetMainFrame()) ::PostMessageW(frame->GetWindow(), ClosedMessage, 0, 0);
  }
  if (self && message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}
