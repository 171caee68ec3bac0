/*
 * Shows one picture of a collection at a time, with zooming, panning and a floating toolbar. Keys
 * and toolbar buttons both arrive as WM_COMMAND; stepping goes to the collection, which calls back
 * when the current item, its preview or its full image is ready. Each of these callbacks replaces
 * the bitmap the window owns and sets the zoom, which in turn limits the pan and repaints. Zoom,
 * pan and view rectangle together give the picture's place, and painting and the mouse both work
 * from it. The view rectangle is refreshed on resizing, before anything is computed from it.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_window.hpp"

#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include <algorithm>
#include <cmath>


namespace {

constexpr UINT ViewerIcon = 430;
constexpr int LoadingText = 39044;
constexpr int UnableToLoadText = 39042;
constexpr int DeleteQuestionText = 39041;
constexpr int CancelText = 38965;
constexpr int DeleteText = 39043;
constexpr int OpenWithText = 31624;
constexpr int CancelAnswer = 2;
constexpr int DeleteAnswer = 1;
constexpr int DeleteButtonExtraWidth = 50;
constexpr float WheelStep = 1.1f;
constexpr float LeastZoomOfFit = 0.75f;

int RoundToInt(float v) { return static_cast<int>(std::lround(v)); }

RECT Intersected(const RECT& a, const RECT& b) {
  RECT r = {};
  ::IntersectRect(&r, &a, &b);
  return r;
}

}  // namespace

ImageViewerWindow::ImageViewerWindow(const boost::shared_ptr<ImageCollection>& collection)
    : collection_(collection) {
  // The collection calls back through this plain pointer, so the destructor has to take it out
  // again.
  if (collection_) collection_->SetEventHandler(this);
}

ImageViewerWindow::~ImageViewerWindow() {
  if (collection_) collection_->SetEventHandler(nullptr);
  if (accelerators_) ::DestroyAcceleratorTable(accelerators_);
  if (bitmap_) ::DeleteObject(bitmap_);
  if (statusFont_) ::DeleteObject(statusFont_);
}

BOOL ImageViewerWindow::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             DWORD mapId) {
  // The order matters: the frame comes first, then the toolbar, then the viewer. A press on a
  // toolbar button thus never starts a drag of the picture below it.
  if (CustomFrameWindow::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId)) return TRUE;
  if (toolbar_.ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId)) return TRUE;
  // The coordinates are signed: while the mouse is captured they turn negative to the left of the
  // window or above it.
  const POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  switch (message) {
    case WM_CREATE:
      result = OnCreate();
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      // FALSE lets the default handling of the message go on after the clean-up.
      return FALSE;
    case WM_SIZE:
      OnSize();
      result = 0;
      return TRUE;
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      OnStyleChanged();
      result = 0;
      return TRUE;
    case WM_GETMINMAXINFO:
      if (!lParam) return FALSE;
      OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      result = 0;
      return TRUE;
    case WM_COMMAND:
      if (!OnCommand(LOWORD(wParam))) return FALSE;
      result = 0;
      return TRUE;
    case WM_TIMER:
      // The toolbar's hide timer runs on this same window; each side handles its own id and passes
      // on the other.
      if (wParam != LoadingTimer) return FALSE;
      OnLoadingTimer();
      result = 0;
      return TRUE;
    case WM_MOUSEMOVE:
      OnMouseMove(point);
      result = 0;
      return TRUE;
    case WM_LBUTTONDOWN:
      OnLButtonDown(point);
      result = 0;
      return TRUE;
    case WM_LBUTTONUP:
      OnLButtonUp();
      result = 0;
      return TRUE;
    case WM_MOUSEWHEEL:
      OnMouseWheel(wParam, lParam);
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL ImageViewerWindow::PreTranslateMessage(MSG* message) {
  // The filter sees the messages of the whole thread. The check for the active window keeps the
  // keys of another viewer or of a dialog from steering this one.
  if (!m_hWnd || ::GetActiveWindow() != m_hWnd || !accelerators_) return FALSE;
  return ::TranslateAcceleratorW(m_hWnd, accelerators_, message);
}

void ImageViewerWindow::OnFinalMessage(HWND) {
  if (!onClosed_) return;
  // The callback may drop the last other reference: keep this object until it returns.
  const boost::shared_ptr<ImageViewerWindow> self = shared_from_this();
  const ClosedCallback onClosed = onClosed_;
  onClosed(self);
}

void ImageViewerWindow::SetOnClosed(const ClosedCallback& onClosed) {
  // The previous callback ends up in the local and is destroyed only on return, when the new one
  // is already in place.
  ClosedCallback swapped = onClosed;
  onClosed_.swap(swapped);
}

ImageViewerWindow::ClosedCallback ImageViewerWindow::TakeOnClosed() {
  // Leaves the member empty, so OnFinalMessage then reports nothing.
  ClosedCallback taken;
  onClosed_.swap(taken);
  return taken;
}

void ImageViewerWindow::SetIcons() {
  // Shared icons belong to the system and are not destroyed here.
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  const LPCWSTR name = MAKEINTRESOURCEW(ViewerIcon);
  if (HANDLE big = ::LoadImageW(module, name, IMAGE_ICON, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
                                LR_SHARED))
    SetIcon(static_cast<HICON>(big), TRUE);
  if (HANDLE small = ::LoadImageW(module, name, IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                  ::GetSystemMetrics(SM_CYSMICON), LR_SHARED))
    SetIcon(static_cast<HICON>(small), FALSE);
}

LRESULT ImageViewerWindow::OnCreate() {
  SetIcons();
  // In high contrast the window keeps the standard frame, which follows the system colours.
  EnableCustomFrame(!style_.highContrast);

  ACCEL keys[] = {
      {FVIRTKEY, VK_LEFT, CommandPrevious}, {FVIRTKEY, VK_PRIOR, CommandPrevious}, {FVIRTKEY, VK_RIGHT, CommandNext},
      {FVIRTKEY, VK_NEXT, CommandNext},     {FVIRTKEY, VK_DELETE, CommandDelete},  {FVIRTKEY, VK_SPACE, CommandToolbar},
  };
  accelerators_ = ::CreateAcceleratorTableW(keys, static_cast<int>(sizeof(keys) / sizeof(keys[0])));
  // Remembers whether the filter was really added, so that OnDestroy removes it only then.
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) filtering_ = loop->AddMessageFilter(this) != FALSE;

  // The owner must be set before the layout: text is measured on its window, and the hide timer
  // runs on it.
  toolbar_.SetOwner(m_hWnd);
  const UINT previous[5] = {2500, 2501, 2502, 2503, 2504};
  const UINT publish[5] = {2510, 2511, 2512, 2513, 2514};
  const UINT remove[5] = {2515, 2516, 2517, 2518, 2519};
  const UINT zoomIn[5] = {2520, 2521, 2522, 2523, 2524};
  const UINT fit[5] = {2525, 2526, 2527, 2528, 2529};
  const UINT next[5] = {2505, 2506, 2507, 2508, 2509};
  const UINT none[5] = {0, 0, 0, 0, 0};
  // The order of these calls is the order of the buttons from left to right.
  toolbar_.AddButton(CommandPrevious, previous, std::wstring());
  toolbar_.AddButton(CommandPublish, publish, std::wstring());
  toolbar_.AddButton(CommandDelete, remove, std::wstring());
  toolbar_.AddButton(CommandZoomIn, zoomIn, std::wstring());
  toolbar_.AddButton(CommandFit, fit, std::wstring());
  toolbar_.AddButton(CommandNext, next, std::wstring());
  toolbar_.AddButton(CommandOpenWith, none, Localization::GetString(OpenWithText));
  toolbar_.Layout();
  // Show draws only when it makes a hidden toolbar visible, and the toolbar starts out visible.
  // The first drawing is therefore done here, and Show just starts the hide timer.
  toolbar_.Render();
  toolbar_.Show();

  // Previews are asked for at the size of the monitor's work area, so one fills even a maximized
  // window. This has to be set before OnCurrentChanged requests the first preview.
  MONITORINFO monitor = {sizeof(monitor)};
  if (collection_ && ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
    collection_->SetPreviewSize(SIZE{monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top});
  OnCurrentChanged();
  return 0;
}

void ImageViewerWindow::OnDestroy() {
  if (filtering_) {
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
    filtering_ = false;
  }
  // The rectangle of a minimized window is not its place on the desktop, so nothing is stored
  // then.
  if (IsIconic()) return;
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (frame.empty() || !frame.uploader) return;
  // The whole display info is copied, changed in the viewer's part and set back, so the other
  // settings keep their values.
  Uploader::CUploaderDisplayInfo copy;
  copy.Assign(frame.uploader->GetDisplayInfo());
  copy.imageViewer.maximized = IsZoomed() != FALSE;
  RECT window = {};
  // For a maximized window only the flag is stored; its rectangle would replace the normal one.
  if (!copy.imageViewer.maximized && GetWindowRect(&window)) copy.imageViewer.windowRect = window;
  frame.uploader->SetDisplayInfo(copy);
  copy.ResetOptionals();
}

void ImageViewerWindow::OnSize() {
  // Must come first: the toolbar's place and the fit zoom below are both computed from the view.
  GetViewRect(&viewRect_);
  const RECT& bar = toolbar_.GetRect();
  const int width = viewRect_.right - viewRect_.left;
  const int barWidth = bar.right - bar.left;
  const int barHeight = bar.bottom - bar.top;
  // Leaves a gap of 5 pixels at 96 DPI below the toolbar, 8 at 144.
  const int bottom = viewRect_.bottom - ::MulDiv(5, toolbar_.Dpi().DpiY(), 96);
  toolbar_.MoveTo(width / 2 - barWidth / 2, bottom - barHeight);
  // Any resizing returns to the fit zoom, whatever zoom was set before.
  SetZoom(GetFitZoom());
}

void ImageViewerWindow::OnStyleChanged() {
  // The toolbar has its own copy of the style and has already renewed it by now, as it sees the
  // message first.
  style_ = ViewerStyle();
  EnableCustomFrame(!style_.highContrast);
  Invalidate(TRUE);
}

// Keeps the window at least as wide as the toolbar and its view one and a half times as high: a
// bar of 60 pixels asks for 90.
void ImageViewerWindow::OnGetMinMaxInfo(MINMAXINFO* info) {
  const RECT& bar = toolbar_.GetRect();
  const int width = bar.right - bar.left;
  const int height = static_cast<int>((bar.bottom - bar.top) * 1.5);
  // With the custom frame the caption lies inside the client area and is added by hand; with the
  // standard frame AdjustWindowRect adds the borders and the title.
  if (IsCustomFrame()) {
    info->ptMinTrackSize = POINT{width, GetCaptionRect().bottom + height};
    return;
  }
  RECT frame = {0, 0, width, height};
  ::AdjustWindowRect(&frame, GetStyle(), FALSE);
  info->ptMinTrackSize = POINT{frame.right - frame.left, frame.bottom - frame.top};
}

bool ImageViewerWindow::OnCommand(WORD id) {
  switch (id) {
    case CommandNext:
      if (collection_) collection_->Next();
      return true;
    case CommandPrevious:
      if (collection_) collection_->Previous();
      return true;
    case CommandDelete:
      DeleteCurrent();
      return true;
    case CommandPublish:
      if (collection_) collection_->Publish();
      return true;
    case CommandZoomIn:
      // Twice the fit, not twice the current zoom: a picture fitted at 0.3 goes to 0.6 and stays
      // on its preview, one fitted at 0.6 goes to 1.2 and has the full image fetched.
      SetZoom(GetFitZoom() * 2.0f);
      return true;
    case CommandFit:
      SetZoom(GetFitZoom());
      return true;
    case CommandOpenWith:
      OpenWith();
      return true;
    case CommandToolbar:
      toolbar_.Toggle();
      return true;
    default:
      return false;
  }
}

void ImageViewerWindow::OnLoadingTimer() {
  // Windows timers repeat, so this one is stopped at its first tick. The text appears only after
  // the delay, and a picture that arrives sooner shows none.
  KillTimer(LoadingTimer);
  loadingTimerActive_ = false;
  statusText_ = Localization::GetString(LoadingText);
  InvalidateRect(&viewRect_, TRUE);
}

// Also clears the text, so neither a pending tick nor an old message outlives the arrival of a
// picture.
void ImageViewerWindow::StopLoadingIndicator() {
  KillTimer(LoadingTimer);
  loadingTimerActive_ = false;
  statusText_.clear();
}

void ImageViewerWindow::OnMouseMove(POINT point) {
  if (dragging_) {
    // Pans by the distance since the last move, which is why lastMouse_ is updated at the very
    // end.
    SetPan(POINT{pan_.x + point.x - lastMouse_.x, pan_.y + point.y - lastMouse_.y});
    // Small movements still count as a click. With a system drag width of 4, a press at x = 100
    // stays a click from 96 to 103. Once the mouse has left this area it is a drag, even if it
    // comes back.
    RECT still = {dragStart_.x, dragStart_.y, dragStart_.x, dragStart_.y};
    ::InflateRect(&still, ::GetSystemMetrics(SM_CXDRAG), ::GetSystemMetrics(SM_CYDRAG));
    if (!::PtInRect(&still, point)) dragMoved_ = true;
  }
  // Right after a click that hid the toolbar the same mouse must not bring it back.
  if (!dragMoved_ && ::GetTickCount() - lastClickTick_ > ::GetDoubleClickTime()) toolbar_.Show();
  lastMouse_ = point;
}

void ImageViewerWindow::OnLButtonDown(POINT point) {
  dragStart_ = lastMouse_ = point;
  dragging_ = true;
  // With the capture the drag goes on outside the window, and the release is not lost.
  SetCapture();
}

void ImageViewerWindow::OnLButtonUp() {
  if (dragging_) ::ReleaseCapture();
  // A press and release without a drag is a click on the picture and switches the toolbar. The
  // tick taken here holds OnMouseMove off for the double-click time.
  if (!dragMoved_) {
    toolbar_.Toggle();
    lastClickTick_ = ::GetTickCount();
  }
  dragMoved_ = false;
  dragging_ = false;
}

void ImageViewerWindow::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
  POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  // Unlike the other mouse messages, the wheel reports screen coordinates.
  ScreenToClient(&point);
  // Only the direction counts: one message is one step of 1.1, however far the wheel turned. A
  // zoom of 0.5 becomes 0.55.
  const short delta = static_cast<short>(HIWORD(wParam));
  ZoomAt(delta > 0 ? zoom_ * WheelStep : zoom_ / WheelStep, point);
}

SIZE ImageViewerWindow::BitmapSize() const {
  BITMAP info = {};
  // Without a picture the size is 0 by 0, which callers have to allow for before dividing.
  if (!bitmap_ || !::GetObjectW(bitmap_, sizeof(info), &info)) return SIZE{0, 0};
  return SIZE{info.bmWidth, std::abs(info.bmHeight)};
}

float ImageViewerWindow::FitZoomOf(HBITMAP bitmap) const {
  BITMAP info = {};
  if (!bitmap || !::GetObjectW(bitmap, sizeof(info), &info)) return 1.0f;
  const int w = info.bmWidth;
  const int h = std::abs(info.bmHeight);
  const int viewWidth = viewRect_.right - viewRect_.left;
  const int viewHeight = viewRect_.bottom - viewRect_.top;
  // Small pictures are not enlarged, so the fit is at most 1.
  if (w <= 0 || h <= 0 || (w <= viewWidth && h <= viewHeight)) return 1.0f;
  // The tighter side decides: 1600 by 900 in a view of 800 by 600 gives the smaller of 0.5 and
  // 0.667, so 0.5. A view without width or height gives 0.
  return std::min(static_cast<float>(viewWidth) / w, static_cast<float>(viewHeight) / h);
}

float ImageViewerWindow::GetFitZoom() const { return FitZoomOf(bitmap_); }

void ImageViewerWindow::SetZoom(float zoom) {
  // Without a picture only the buttons are set and zoom_ keeps its old value; zooming is disabled
  // until a bitmap arrives.
  if (!bitmap_) {
    toolbar_.ShowButton(CommandFit, false);
    toolbar_.ShowButton(CommandZoomIn, true);
    toolbar_.EnableButton(CommandZoomIn, false);
    return;
  }
  const float fit = GetFitZoom();
  zoom_ = zoom;
  // The lower limit depends on the fit: with a fit of 0.5 the picture goes down to 0.375.
  if (zoom_ < fit * LeastZoomOfFit) zoom_ = fit * LeastZoomOfFit;
  if (zoom_ > MostZoom) zoom_ = MostZoom;
  toolbar_.EnableButton(CommandZoomIn, true);
  // The two buttons take turns in one slot: above the fit the toolbar offers to go back to it,
  // otherwise to zoom in.
  toolbar_.ShowButton(CommandFit, zoom_ > fit);
  toolbar_.ShowButton(CommandZoomIn, zoom_ <= fit);
  // A smaller picture allows less pan, so the old pan is limited again. This also does the
  // repainting.
  SetPan(pan_);
  // Beyond its own pixels a preview would only get blurred, so the full image is requested at that
  // point.
  if (zoom_ > 1.0f && !fullImageLoaded_ && collection_) collection_->Download();
}

void ImageViewerWindow::SetPan(POINT pan) {
  if (!bitmap_) return;
  const SIZE size = BitmapSize();
  const int sw = static_cast<int>(size.cx * zoom_);
  const int sh = static_cast<int>(size.cy * zoom_);
  // The pan is measured from the centred position, so half the overhang is allowed to each side. A
  // picture 1000 pixels wide in a view of 800 may move from -100 to 100; one that fits has no room
  // and stays centred.
  const int overX = std::max(0, sw - static_cast<int>(viewRect_.right - viewRect_.left));
  const int overY = std::max(0, sh - static_cast<int>(viewRect_.bottom - viewRect_.top));
  pan.x = std::max<LONG>(-(overX / 2), std::min<LONG>(overX / 2, pan.x));
  pan.y = std::max<LONG>(-(overY / 2), std::min<LONG>(overY / 2, pan.y));
  pan_ = pan;
  InvalidateRect(&viewRect_, TRUE);
}

RECT ImageViewerWindow::GetImageRect() const {
  if (!bitmap_) return RECT{};
  const SIZE size = BitmapSize();
  // Rounded down in the same way as in SetPan, so the limits there match the size used here.
  const int sw = static_cast<int>(size.cx * zoom_);
  const int sh = static_cast<int>(size.cy * zoom_);
  const int left = viewRect_.left + (static_cast<int>(viewRect_.right - viewRect_.left) - sw) / 2 + pan_.x;
  const int top = viewRect_.top + (static_cast<int>(viewRect_.bottom - viewRect_.top) - sh) / 2 + pan_.y;
  return RECT{left, top, left + sw, top + sh};
}

POINT ImageViewerWindow::ImageToClient(int x, int y) const {
  const RECT r = GetImageRect();
  return POINT{r.left + RoundToInt(x * zoom_), r.top + RoundToInt(y * zoom_)};
}

// Keeps the picture point under the mouse in place. In a view of 800 by 600 at the origin, a 1600
// by 1200 picture at 0.5 has its point (400, 300) under the mouse at (200, 150). At zoom 1 that
// point would move to (0, 0), so the pan becomes (200, 150). SetPan may limit this near the
// picture's edges.
void ImageViewerWindow::ZoomAt(float zoom, POINT client) {
  const RECT before = GetImageRect();
  // A view shrunk to nothing fits any picture at zoom 0: no picture point then.
  const float old = zoom_ > 0.0f ? zoom_ : 1.0f;
  const int qx = zoom_ > 0.0f ? RoundToInt((client.x - before.left) / old) : 0;
  const int qy = zoom_ > 0.0f ? RoundToInt((client.y - before.top) / old) : 0;
  // SetZoom can limit the requested value, so everything after it uses zoom_ and not the argument.
  SetZoom(zoom);
  if (!bitmap_) return;
  const RECT after = GetImageRect();
  const int dx = RoundToInt(qx * zoom_);
  const int dy = RoundToInt(qy * zoom_);
  SetPan(POINT{pan_.x + client.x - (after.left + dx), pan_.y + client.y - (after.top + dy)});
}

// The window owns the bitmap it is given and deletes the one before, except when both are the same
// handle.
void ImageViewerWindow::ReplaceBitmap(HBITMAP bitmap) {
  if (bitmap_ && bitmap_ != bitmap) ::DeleteObject(bitmap_);
  bitmap_ = bitmap;
}

void ImageViewerWindow::UpdateStepButtons() {
  const int i = collection_ ? collection_->GetCurrentIndex() : -1;
  const int count = collection_ ? collection_->GetCount() : 0;
  // With three items, index 0 enables only next and index 2 only previous. An empty collection or
  // an index of -1 disables both.
  toolbar_.EnableButton(CommandPrevious, i >= 0 && i < count && i > 0);
  toolbar_.EnableButton(CommandNext, i >= 0 && i + 1 < count);
}

void ImageViewerWindow::OnCurrentChanged() {
  // The old picture goes first, so SetZoom takes its path without a picture: it disables zooming
  // and starts no download for the new item.
  ReplaceBitmap(nullptr);
  fullImageLoaded_ = false;
  pan_ = POINT{0, 0};
  SetZoom(1.0f);
  SetWindowText(collection_ ? collection_->GetCurrentName().c_str() : L"");
  UpdateStepButtons();
  InvalidateRect(&viewRect_, TRUE);
  if (collection_) collection_->QueryPreview();
  // Stepping on quickly leaves a running timer alone, so its delay isn't started over with each
  // item.
  if (!loadingTimerActive_ && m_hWnd) {
    SetTimer(LoadingTimer, LoadingDelay);
    loadingTimerActive_ = true;
  }
}

void ImageViewerWindow::OnPreviewReady(WTL::CBitmap& bitmap) {
  // Detach takes the handle out of the wrapper; from here on this window deletes it.
  ReplaceBitmap(bitmap.Detach());
  if (!bitmap_) {
    // Without a preview the full image is fetched straight away. The loading timer keeps running,
    // since there is still nothing to show.
    if (collection_) collection_->Download();
    return;
  }
  StopLoadingIndicator();
  const POINT centre = {viewRect_.left + (viewRect_.right - viewRect_.left) / 2,
                        viewRect_.top + (viewRect_.bottom - viewRect_.top) / 2};
  ZoomAt(GetFitZoom(), ImageToClient(centre.x, centre.y));
}

void ImageViewerWindow::OnImageReady(WTL::CBitmap& bitmap) {
  StopLoadingIndicator();
  HBITMAP image = bitmap.Detach();
  if (!image) {
    // A failed full image matters only when there is no preview; otherwise the preview simply
    // stays on show.
    if (!bitmap_) {
      statusText_ = Localization::GetString(UnableToLoadText);
      InvalidateRect(&viewRect_, TRUE);
    }
    return;
  }
  float zoom = FitZoomOf(image);
  BITMAP fresh = {};
  // The old size must be read before the bitmap is replaced.
  const SIZE old = BitmapSize();
  // Keeps the picture's width on screen when the full image replaces the preview. A preview of
  // 1000 pixels at 0.8 covers 800; a full image of 4000 then gets 0.2 and covers 800 as well.
  // Without a preview the fit is used.
  if (bitmap_ && ::GetObjectW(image, sizeof(fresh), &fresh) && old.cx != 0 && fresh.bmWidth != 0)
    zoom = zoom_ * old.cx / fresh.bmWidth;
  ReplaceBitmap(image);
  // Has to be set before SetZoom, which would otherwise ask for the download again at a zoom above
  // 1.
  fullImageLoaded_ = true;
  SetZoom(zoom);
}

void ImageViewerWindow::OnItemsChanged(bool close) {
  if (!m_hWnd || !IsWindow()) return;
  if (close) {
    // Posted, so the window isn't destroyed in the middle of the collection's call.
    PostMessage(WM_CLOSE);
    return;
  }
  UpdateStepButtons();
}

void ImageViewerWindow::DeleteCurrent() {
  std::vector<QrTaskDialog::Button> buttons(2);
  buttons[0].id = CancelAnswer;
  buttons[0].textId = CancelText;
  buttons[0].extraWidth = DeleteButtonExtraWidth;
  buttons[1].id = DeleteAnswer;
  buttons[1].textId = DeleteText;
  buttons[1].isDefault = true;
  buttons[1].extraWidth = DeleteButtonExtraWidth;
  const auto dialog = QrTaskDialog::Make(buttons, Localization::GetString(DeleteQuestionText), std::wstring());
  // The collection may have gone meanwhile only with the window; keep both.
  const boost::shared_ptr<ImageViewerWindow> self = shared_from_this();
  // The dialog runs its own message loop, in which this window can be closed. Any answer other
  // than the delete button leaves the item alone.
  const QrTaskDialog::Result answer = QrTaskDialog::RunModal(m_hWnd, dialog);
  if (answer.buttonId == DeleteAnswer && collection_) collection_->Trash();
}

void ImageViewerWindow::OpenWith() {
  Uploader::IUploader* uploader = collection_ ? collection_->GetUploader() : nullptr;
  Uploader::ILocalApps* apps = uploader ? uploader->GetLocalApps() : nullptr;
  // With apps set the collection exists too, since the uploader was taken from it.
  if (!apps) return;
  const Uploader::DiskNodePtr item = collection_->GetCurrentItem();
  if (!item) return;
  // The viewer closes only when the call reports success.
  if (apps->OpenItemWith(item, Uploader::ILocalApps::Handler())) PostMessage(WM_CLOSE);
}

HFONT ImageViewerWindow::StatusFont() {
  // Made once and kept until the destructor. After a failure it stays null, and the next paint
  // tries again.
  if (statusFont_) return statusFont_;
  const auto font = CreateGdiplusFont(style_.fontName, style_.fontSize);
  if (!font) return nullptr;
  // The conversion needs a device, because the font is in points and the GDI font in pixels.
  Gdiplus::Graphics graphics(m_hWnd);
  LOGFONTW logFont = {};
  if (font->GetLogFontW(&graphics, &logFont) == Gdiplus::Ok) statusFont_ = ::CreateFontIndirectW(&logFont);
  return statusFont_;
}

void ImageViewerWindow::DrawPicture(HDC dc) {
  const RECT r = GetImageRect();
  // Enlarged far beyond the view, the whole picture would be stretched for
  // the few pixels on show: at whole zoom factors the visible part alone
  // gives the same pixels. (Not a smaller part: Wine's HALFTONE stretch
  // depends on where the destination is clipped.)
  const RECT visible = Intersected(r, viewRect_);
  if (::IsRectEmpty(&visible)) return;
  const SIZE size = BitmapSize();
  // The picture has to be selected out of this DC again before the DC is deleted, as the window
  // goes on using the bitmap.
  HDC source = ::CreateCompatibleDC(dc);
  const HGDIOBJ old = ::SelectObject(source, bitmap_);
  const int oldMode = ::SetStretchBltMode(dc, HALFTONE);
  // HALFTONE stretching needs the brush origin set after the mode, or its pattern may be
  // misaligned; the old origin is restored at the end.
  POINT origin = {};
  ::SetBrushOrgEx(dc, 0, 0, &origin);
  const float scale = zoom_ >= 1.0f ? std::floor(zoom_) : 0.0f;
  if (scale >= 1.0f && scale == zoom_) {
    const int step = static_cast<int>(scale);
    // The first pixel is rounded down and the last one up, so partly visible pixels are drawn
    // whole. At zoom 3 with the picture's left edge at -10 and a view from 0 to 800, pixels 3 up
    // to 270 are drawn, covering -1 to 800.
    const int x0 = (visible.left - r.left) / step;
    const int y0 = (visible.top - r.top) / step;
    const int x1 = std::min<int>(size.cx, (visible.right - r.left + step - 1) / step);
    const int y1 = std::min<int>(size.cy, (visible.bottom - r.top + step - 1) / step);
    ::StretchBlt(dc, r.left + x0 * step, r.top + y0 * step, (x1 - x0) * step, (y1 - y0) * step, source, x0, y0,
                 x1 - x0, y1 - y0, SRCCOPY);
  } else {
    ::StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0, size.cx, size.cy, SRCCOPY);
  }
  ::SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
  ::SetStretchBltMode(dc, oldMode);
  ::SelectObject(source, old);
  ::DeleteDC(source);
}

bool ImageViewerWindow::PaintDirect(HDC target, const RECT& update) {
  // At its own size the picture needs no composing: its part clear of the
  // toolbar goes straight to the window, and only the toolbar's band is
  // composed off-screen.
  if (!bitmap_ || zoom_ != 1.0f) return false;
  // Everything is limited to the update area, so no pixel outside it is touched.
  const RECT direct = Intersected(Intersected(GetImageRect(), viewRect_), update);
  if (::IsRectEmpty(&direct)) return false;
  HRGN painted = ::CreateRectRgnIndirect(&direct);
  if (toolbar_.IsVisible() && toolbar_.GetCache()) {
    HRGN bar = ::CreateRectRgnIndirect(&toolbar_.GetRect());
    const int left = ::CombineRgn(painted, painted, bar, RGN_DIFF);
    ::DeleteObject(bar);
    // If the toolbar covers all of this part, nothing is left to draw directly and the caller has
    // to compose the whole area.
    if (left == NULLREGION || left == ERROR) {
      ::DeleteObject(painted);
      return false;
    }
  }
  HRGN rest = ::CreateRectRgnIndirect(&update);
  // The saved state confines the first clip to the direct drawing. The clip for the rest is set
  // only after the restore and stays on the target, so later drawing by the caller can't overwrite
  // the finished part.
  const int saved = ::SaveDC(target);
  ::SelectClipRgn(target, painted);
  DrawPicture(target);
  ::RestoreDC(target, saved);
  ::CombineRgn(rest, rest, painted, RGN_DIFF);
  ::SelectClipRgn(target, rest);
  ::DeleteObject(rest);
  ::DeleteObject(painted);
  return true;
}

void ImageViewerWindow::DoPaint(HDC dc) {
  const std::uint32_t background = style_.colors[0];
  HBRUSH brush = ::CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF));
  if (bitmap_) {
    const RECT r = GetImageRect();
    DrawPicture(dc);
    // The view around the picture, as up to four bands.
    const RECT shown = Intersected(r, viewRect_);
    // Filling only around the picture avoids painting pixels twice. In a view of 800 by 600 with
    // the picture from (200, 100) to (600, 500), the top and bottom bands span the full width and
    // the side bands only the rows 100 to 500.
    const RECT bands[4] = {
        {viewRect_.left, viewRect_.top, viewRect_.right, shown.top},
        {viewRect_.left, shown.bottom, viewRect_.right, viewRect_.bottom},
        {viewRect_.left, shown.top, shown.left, shown.bottom},
        {shown.right, shown.top, viewRect_.right, shown.bottom},
    };
    if (::IsRectEmpty(&shown)) {
      ::FillRect(dc, &viewRect_, brush);
    } else {
      for (const RECT& band : bands)
        if (band.right > band.left && band.bottom > band.top) ::FillRect(dc, &band, brush);
    }
  } else {
    ::FillRect(dc, &viewRect_, brush);
    if (!statusText_.empty()) {
      const std::uint32_t colour = style_.colors[7];
      // Without a font the text is still drawn, in whatever font the DC has.
      const HFONT font = StatusFont();
      const HGDIOBJ oldFont = font ? ::SelectObject(dc, font) : nullptr;
      const int oldMode = ::SetBkMode(dc, TRANSPARENT);
      const COLORREF oldColour = ::SetTextColor(dc, RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
      RECT text = viewRect_;
      ::DrawTextW(dc, statusText_.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
      ::SetTextColor(dc, oldColour);
      ::SetBkMode(dc, oldMode);
      if (font) ::SelectObject(dc, oldFont);
    }
  }
  ::DeleteObject(brush);
  // The toolbar comes last because it is blended with what is already painted below it.
  if (toolbar_.IsVisible() && toolbar_.GetCache()) {
    const RECT& bar = toolbar_.GetRect();
    HDC source = ::CreateCompatibleDC(dc);
    const HGDIOBJ old = ::SelectObject(source, toolbar_.GetCache());
    // A constant alpha of 255 leaves the transparency to the bitmap's own premultiplied alpha.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::GdiAlphaBlend(dc, bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top, source, 0, 0,
                    bar.right - bar.left, bar.bottom - bar.top, blend);
    ::SelectObject(source, old);
    ::DeleteDC(source);
  }
}
