#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_zone_wnd.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include <objidl.h>
#include <gdiplus.h>
#include <versionhelpers.h>
#include <windowsx.h>

#include "core/engine/facade_transfer_summary.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

namespace {

constexpr UINT BackgroundPng = 900;
constexpr UINT ClosePng = 901;
constexpr UINT GlowPng = 902;
constexpr UINT ProgressPng = 903;
constexpr int WelcomeText = 30097;
constexpr int CloseTipText = 30098;
constexpr UINT_PTR BalloonToolId = 1;
constexpr UINT_PTR CloseToolId = 2;
// The close cross answers a little outside its picture.
constexpr int CloseSlack = 4;

std::shared_ptr<Gdiplus::Bitmap> LoadPicture(UINT id, Gdiplus::PixelFormat format) {
  DpiScale scale;
  return Gdi::LoadPngResourceScaled(id, id, scale, format);
}

SIZE PictureSize(const std::shared_ptr<Gdiplus::Bitmap>& picture) {
  SIZE s = {0, 0};
  if (picture) {
    s.cx = static_cast<LONG>(picture->GetWidth());
    s.cy = static_cast<LONG>(picture->GetHeight());
  }
  return s;
}

UINT ToolInfoSize() {
  // Before Vista the control refuses the record with the reserved pointer.
  return ::IsWindowsVistaOrGreater() ? sizeof(TOOLINFOW) : static_cast<UINT>(offsetof(TOOLINFOW, lpReserved));
}

}  // namespace

CDropZoneWnd::CDropZoneWnd() : CMouseEventTracker<CDropZoneWnd>(TME_LEAVE | TME_NONCLIENT) {
  background_ = LoadPicture(BackgroundPng, PixelFormat32bppARGB);
  closeGlyph_ = LoadPicture(ClosePng, PixelFormat32bppPARGB);
  glow_ = LoadPicture(GlowPng, PixelFormat32bppPARGB);
  progressRing_ = LoadPicture(ProgressPng, PixelFormat32bppPARGB);

  if (::IsWindowsVistaOrGreater()) {
    fontFamily_.reset(new Gdiplus::FontFamily(L"Segoe UI"));
    font_.reset(new Gdiplus::Font(fontFamily_.get(), 8.25f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
  } else {
    fontFamily_.reset(new Gdiplus::FontFamily(L"MS Shell Dlg"));
    font_.reset(new Gdiplus::Font(fontFamily_.get(), 8.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
  }
  textBrush_.reset(new Gdiplus::LinearGradientBrush(Gdiplus::RectF(0, 0, 1, 1), Gdiplus::Color(0xFF333333),
                                                    Gdiplus::Color(0xFF333333),
                                                    Gdiplus::LinearGradientModeHorizontal));

  size_ = PictureSize(background_);
  const SIZE glyph = PictureSize(closeGlyph_);
  closeRect_.left = static_cast<LONG>(static_cast<float>(size_.cx) * 0.76f);
  closeRect_.top = static_cast<LONG>(static_cast<float>(size_.cy) * 0.17f);
  closeRect_.right = closeRect_.left + glyph.cx;
  closeRect_.bottom = closeRect_.top + glyph.cy;

  if (background_ && size_.cx > 0) discRegion_ = Gdi::RegionFromAlpha(background_);
  if (discRegion_) {
    hoverRegion_ = ::CreateRectRgn(0, 0, 0, 0);
    HRGN corner = ::CreateRectRgn(size_.cx / 2, closeRect_.top - CloseSlack, closeRect_.right + CloseSlack,
                                  size_.cy / 2);
    ::CombineRgn(hoverRegion_, discRegion_, corner, RGN_OR);
    ::DeleteObject(corner);
  }
}

CDropZoneWnd::~CDropZoneWnd() {
  if (IsWindow()) DestroyWindow();
  dropTarget_.Release();
  if (discRegion_) ::DeleteObject(discRegion_);
  if (hoverRegion_) ::DeleteObject(hoverRegion_);
  // GDI+ objects go before the pictures they may refer to.
  textBrush_.reset();
  font_.reset();
  fontFamily_.reset();
}

void CDropZoneWnd::Create(HWND owner, int x, int y, Uploader::IUploader* uploader,
                          Uploader::CUploaderDisplayInfoHolder* displayInfo) {
  if (!::IsWindow(owner) || IsWindow()) return;
  owner_ = owner;
  uploader_ = uploader;
  displayInfo_ = displayInfo;
  RECT empty = {0, 0, 0, 0};
  ATL::CWindowImpl<CDropZoneWnd, ATL::CWindow, CDropZoneWndTraits>::Create(
      nullptr, empty, L"Sarvel.DropZone", WS_POPUP, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  if (IsWindow()) SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDropZoneWnd::ShowBalloon(bool show) {
  if (!IsWindow() || !::IsWindow(tooltip_)) return;
  ::SendMessageW(tooltip_, TTM_TRACKACTIVATE, show ? TRUE : FALSE, reinterpret_cast<LPARAM>(&balloonTool_));
  if (!show) return;
  POINT stem = {size_.cx / 2, 18};
  ClientToScreen(&stem);
  RECT window = {};
  GetWindowRect(&window);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  // Tracked at the monitor's bottom the balloon opens upward; then it is
  // lifted so that its stem ends at the disc.
  ::SendMessageW(tooltip_, TTM_TRACKPOSITION, 0, MAKELPARAM(stem.x, monitor.rcMonitor.bottom));
  RECT tip = {};
  ::GetWindowRect(tooltip_, &tip);
  ::SetWindowPos(tooltip_, nullptr, tip.left, stem.y - (tip.bottom - tip.top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDropZoneWnd::HideBalloon() {
  if (!::IsWindow(tooltip_)) return;
  ShowBalloon(false);
  ::SendMessageW(tooltip_, TTM_ACTIVATE, FALSE, 0);
  ::SendMessageW(tooltip_, TTM_ACTIVATE, TRUE, 0);
}

BYTE CDropZoneWnd::GetAlpha() const {
  if (moving_) return 204;
  if (dragOver_) return 235;
  if (hover_) return 204;
  return 127;
}

BLENDFUNCTION CDropZoneWnd::Blend() const {
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, GetAlpha(), AC_SRC_ALPHA};
  return blend;
}

void CDropZoneWnd::UpdateRegion(bool applyRegion) {
  if (!IsWindow()) return;
  if (applyRegion && !moving_ && discRegion_ && hoverRegion_) {
    HRGN copy = ::CreateRectRgn(0, 0, 0, 0);
    ::CombineRgn(copy, hover_ ? hoverRegion_ : discRegion_, nullptr, RGN_COPY);
    // The system owns the region from here on.
    if (!::SetWindowRgn(m_hWnd, copy, FALSE)) ::DeleteObject(copy);
  }
  Paint();
  BLENDFUNCTION blend = Blend();
  ::UpdateLayeredWindow(m_hWnd, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &blend, ULW_ALPHA);
}

HBITMAP CDropZoneWnd::PaintToBitmap() {
  if (size_.cx <= 0 || size_.cy <= 0) return nullptr;
  HBITMAP dib = Gdi::CreateDib32(size_);
  if (!dib) return nullptr;
  DIBSECTION section = {};
  if (!::GetObjectW(dib, sizeof section, &section) || !section.dsBm.bmBits) {
    ::DeleteObject(dib);
    return nullptr;
  }
  {
    // Drawn straight into the DIB's bits so that the alpha the layered
    // window needs stays premultiplied.
    Gdiplus::Bitmap canvas(size_.cx, size_.cy, size_.cx * 4, PixelFormat32bppPARGB,
                           static_cast<BYTE*>(section.dsBm.bmBits));
    Gdiplus::Graphics graphics(&canvas);
    DrawBody(graphics);
    if (closeGlyph_) {
      Gdiplus::Rect place(closeRect_.left, closeRect_.top, closeRect_.right - closeRect_.left,
                          closeRect_.bottom - closeRect_.top);
      graphics.DrawImage(closeGlyph_.get(), place);
      graphics.DrawImage(closeGlyph_.get(), place);
    }
    if (dragOver_) {
      if (glow_) {
        POINT at = GetGlowPosition(glowCursor_);
        const INT w = static_cast<INT>(glow_->GetWidth());
        const INT h = static_cast<INT>(glow_->GetHeight());
        graphics.DrawImage(glow_.get(), at.x - w / 2, at.y - h / 2, w, h);
      }
    } else {
      DrawFreeSpace(graphics);
    }
    graphics.Flush(Gdiplus::FlushIntentionSync);
  }
  return dib;
}

void CDropZoneWnd::Paint() {
  HBITMAP dib = PaintToBitmap();
  if (!dib) return;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(memory, dib);
  POINT source = {0, 0};
  SIZE size = size_;
  BLENDFUNCTION blend = Blend();
  ::UpdateLayeredWindow(m_hWnd, screen, nullptr, &size, memory, &source, 0, &blend, ULW_ALPHA);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(dib);
}

void CDropZoneWnd::DrawBody(Gdiplus::Graphics& graphics) {
  Gdiplus::Region previous;
  graphics.GetClip(&previous);
  if (discRegion_) {
    Gdiplus::Region disc(discRegion_);
    graphics.SetClip(&disc, Gdiplus::CombineModeReplace);
  }
  if (background_) graphics.DrawImage(background_.get(), 0, 0, size_.cx, size_.cy);
  // Off-line but signed in, the progress would stand still: no ring then.
  if (!(uploader_ && !uploader_->IsConnected() && uploader_->IsCoreStarted())) DrawProgress(graphics);
  graphics.SetClip(&previous, Gdiplus::CombineModeReplace);
}

void CDropZoneWnd::DrawProgress(Gdiplus::Graphics& graphics) {
  if (!uploader_ || !progressRing_) return;
  Uploader::ITaskManager* tasks = uploader_->GetTaskManager();
  if (!tasks) return;
  sarvel::core::detail::transfer_status status;
  status.summary = tasks->GetTransferSummary();
  if (!sarvel::core::detail::transfer_summary::has_active(status)) return;
  const std::uint32_t percent = sarvel::core::detail::transfer_summary::progress(status);
  const float sweep = static_cast<float>(static_cast<std::uint32_t>(percent * 360u)) / 100.0f;
  Gdiplus::Region previous;
  graphics.GetClip(&previous);
  Gdiplus::GraphicsPath pie;
  pie.AddPie(0, 0, size_.cx, size_.cy, -90.0f, sweep);
  graphics.SetClip(&pie, Gdiplus::CombineModeReplace);
  graphics.DrawImage(progressRing_.get(), 0, 0, size_.cx, size_.cy);
  graphics.SetClip(&previous, Gdiplus::CombineModeReplace);
}

void CDropZoneWnd::DrawFreeSpace(Gdiplus::Graphics& graphics) {
  if (!uploader_ || !font_) return;
  const std::wstring text = uploader_->GetFreeSpaceText(true);
  if (text.empty() || MainFrameRegistry::Get().empty()) return;
  Gdiplus::RectF layout(0, 0, static_cast<Gdiplus::REAL>(size_.cx), static_cast<Gdiplus::REAL>(size_.cy));
  Gdiplus::RectF measured;
  graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), font_.get(), layout, &measured);
  Gdiplus::PointF at((static_cast<Gdiplus::REAL>(size_.cx) - measured.Width) * 0.5f,
                     (static_cast<Gdiplus::REAL>(size_.cy) - measured.Height) * 0.5f);
  graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), font_.get(), at, textBrush_.get());
}

POINT CDropZoneWnd::GetGlowPosition(POINT cursor) const {
  const POINT c = {size_.cx / 2, size_.cy / 2};
  const double dx = static_cast<double>(cursor.x - c.x);
  const double dy = static_cast<double>(cursor.y - c.y);
  const double d = std::sqrt(dx * dx + dy * dy);
  const int r = size_.cx / 11;
  if (r > d || d < 1) return cursor;
  POINT at = {c.x + static_cast<LONG>(dx * r / d), c.y + static_cast<LONG>(dy * r / d)};
  return at;
}

void CDropZoneWnd::CheckHover() {
  if (!IsWindow()) return;
  POINT cursor = {};
  ::GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  HRGN shape = hover_ ? hoverRegion_ : discRegion_;
  const bool inside = shape && ::PtInRegion(shape, cursor.x, cursor.y);
  if (inside == hover_) return;
  hover_ = inside;
  UpdateRegion(true);
}

void CDropZoneWnd::SavePosition() {
  if (!created_ || !displayInfo_) return;
  const Uploader::CUploaderDisplayInfo* current = displayInfo_->Get();
  if (!current) return;
  Uploader::CUploaderDisplayInfo copy = *current;
  RECT window = {};
  if (IsWindow() && GetWindowRect(&window)) {
    POINT at = {window.left, window.top};
    copy.dropZone.position = at;
  }
  displayInfo_->Set(copy);
}

LRESULT CDropZoneWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  created_ = true;
  MouseTracking::Request(m_hWnd, m_trackFlags);

  tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, L"", TTS_NOPREFIX | TTS_BALLOON, 0, 0, 100, 100,
                               m_hWnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (tooltip_) {
    // The control copies the texts; the kept record needs only the tool's identity.
    const std::wstring welcome = Localization::GetString(WelcomeText);
    const std::wstring closeTip = Localization::GetString(CloseTipText);
    balloonTool_ = TOOLINFOW();
    balloonTool_.cbSize = ToolInfoSize();
    balloonTool_.uFlags = TTF_TRACK;
    balloonTool_.hwnd = m_hWnd;
    balloonTool_.uId = BalloonToolId;
    balloonTool_.rect = RECT{0, 0, size_.cx, size_.cy};
    balloonTool_.hinst = ::GetModuleHandleW(nullptr);
    balloonTool_.lpszText = const_cast<LPWSTR>(welcome.c_str());
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&balloonTool_));
    balloonTool_.lpszText = nullptr;

    TOOLINFOW close = TOOLINFOW();
    close.cbSize = ToolInfoSize();
    close.uFlags = TTF_SUBCLASS;
    close.hwnd = m_hWnd;
    close.uId = CloseToolId;
    close.rect = closeRect_;
    close.hinst = ::GetModuleHandleW(nullptr);
    close.lpszText = const_cast<LPWSTR>(closeTip.c_str());
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&close));
    // Lines break only where the texts have their own breaks.
    ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 0xFFFFFF);
  }

  if (ATL::CComObject<Ole::DropTargetImpl>* target = Ole::DropTargetImpl::Create(m_hWnd, this)) {
    dropTarget_ = target;
    ::RegisterDragDrop(m_hWnd, dropTarget_);
  }
  UpdateRegion(true);
  return 0;
}

LRESULT CDropZoneWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  created_ = false;
  if (::IsWindow(tooltip_)) ::DestroyWindow(tooltip_);
  tooltip_ = nullptr;
  ::RevokeDragDrop(m_hWnd);
  dropTarget_.Release();
  handled = FALSE;
  return 0;
}

LRESULT CDropZoneWnd::OnActivate(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (LOWORD(wParam) == WA_INACTIVE && IsWindow() && ::IsWindow(tooltip_))
    ::SendMessageW(tooltip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&balloonTool_));
  handled = FALSE;
  return 0;
}

LRESULT CDropZoneWnd::OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL& handled) {
  SavePosition();
  handled = FALSE;
  return 0;
}

LRESULT CDropZoneWnd::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&) { return hitTestResult_; }

LRESULT CDropZoneWnd::OnHoverMessage(UINT, WPARAM, LPARAM, BOOL&) {
  CheckHover();
  return 0;
}

LRESULT CDropZoneWnd::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != HoverTimerId) {
    handled = FALSE;
    return 0;
  }
  CheckHover();
  return 0;
}

LRESULT CDropZoneWnd::OnNcLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  RECT hit = closeRect_;
  ::InflateRect(&hit, CloseSlack, CloseSlack);
  ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&hit), 2);
  POINT click = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (::PtInRect(&hit, click)) {
    HideBalloon();
    auto& general = Settings::SettingsManager::Instance().General;
    if (general.ShowDropZone.Get()) general.ShowDropZone.Assign(false);
    ShowWindow(SW_HIDE);
  }
  // The default starts the move.
  handled = FALSE;
  return 0;
}

LRESULT CDropZoneWnd::OnNcLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&) {
  HideBalloon();
  MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (frame.operations) frame.operations->ShowMainWindow();
  return 0;
}

LRESULT CDropZoneWnd::OnNcRButtonDown(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (wParam == HTCAPTION && ::IsWindow(owner_)) {
    HideBalloon();
    UpdateRegion(false);
    ::PostMessageW(owner_, ShowMenuMessage, 0, lParam);
  }
  return 0;
}

LRESULT CDropZoneWnd::OnEnterSizeMove(UINT, WPARAM, LPARAM, BOOL&) {
  HideBalloon();
  moving_ = true;
  UpdateRegion(false);
  return 0;
}

LRESULT CDropZoneWnd::OnExitSizeMove(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateRegion(false);
  moving_ = false;
  SavePosition();
  return 0;
}

bool CDropZoneWnd::CanAccept(IDataObject* object) {
  // Cloud items of our own windows carry their paths; they are not uploaded.
  return Ole::HasFileDrop(object) && !DragDrop::HasCloudItems(object);
}

DWORD CDropZoneWnd::GetEffect(DWORD keyState, POINTL point, DWORD allowed) {
  DWORD base = 0;
  if (keyState & MK_CONTROL)
    base = DROPEFFECT_COPY;
  else if (keyState & MK_SHIFT)
    base = DROPEFFECT_MOVE;
  if (keyState & MK_ALT) base |= DROPEFFECT_LINK;
  if (base == 0) base = DROPEFFECT_COPY;
  const DWORD effect = base & allowed;
  if (effect != 0 && IsWindow()) {
    POINT cursor = {point.x, point.y};
    ScreenToClient(&cursor);
    glowCursor_ = cursor;
    dragOver_ = true;
    UpdateRegion(false);
  }
  return effect;
}

void CDropZoneWnd::OnDragLeave() {
  dragOver_ = false;
  UpdateRegion(false);
}

bool CDropZoneWnd::OnDrop(IDataObject* object, DWORD effect) {
  dragOver_ = false;
  UpdateRegion(false);
  if (effect == 0) return false;
  if (effect == DROPEFFECT_COPY)
    UiEvents::Count(20117);
  else if (effect == DROPEFFECT_MOVE)
    UiEvents::Count(20118);
  else if (effect == DROPEFFECT_LINK)
    UiEvents::Count(20119);
  return DragDrop::UploadDroppedFiles(object, effect, std::string());
}

DWORD CDropZoneWnd::GetMenuEffects() { return DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK; }
