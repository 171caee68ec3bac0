#pragma once
// The drop zone: a small round window above all others. Files dropped on it
// are uploaded; it shows the cloud disk's free space, a ring of the transfer
// progress, a close cross, and opens the main window or the application menu.
// The hidden main frame owns one, creates its window on first show and shows
// or hides it. GUI thread only.
#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "platform/atl_window.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"
#include "win/SarvelUploader/ui/toolkit/mouse_event_tracker.hpp"

namespace Gdiplus {
class Bitmap;
class Font;
class FontFamily;
class Brush;
class Graphics;
}  // namespace Gdiplus

namespace Uploader {
class IUploader;
class CUploaderDisplayInfoHolder;
}  // namespace Uploader

typedef ATL::CWinTraits<WS_POPUP, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST> CDropZoneWndTraits;

class CDropZoneWnd : public ATL::CWindowImpl<CDropZoneWnd, ATL::CWindow, CDropZoneWndTraits>,
                     public Ole::DropTargetImpl::Delegate,
                     public CMouseEventTracker<CDropZoneWnd> {
public:
  DECLARE_WND_CLASS_EX(L"Sarvel.DropZoneWnd", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, -1)

  // The owner's message asking for the application menu at a screen point.
  static constexpr UINT ShowMenuMessage = 0x8008;
  // The hover test while the window shows; the owner runs it.
  static constexpr UINT_PTR HoverTimerId = 3014;
  static constexpr UINT HoverTimerPeriod = 1000;

  CDropZoneWnd();
  ~CDropZoneWnd();
  CDropZoneWnd(const CDropZoneWnd&) = delete;
  CDropZoneWnd& operator=(const CDropZoneWnd&) = delete;

  // Nothing when owner is not a window. The size comes with the first paint.
  void Create(HWND owner, int x, int y, Uploader::IUploader* uploader,
              Uploader::CUploaderDisplayInfoHolder* displayInfo);
  void ShowBalloon(bool show);
  void HideBalloon();
  // Selects the shape (when asked) and repaints.
  void UpdateRegion(bool applyRegion);
  // The window's size in pixels, known from construction (the owner places it).
  SIZE GetSize() const { return size_; }

  // The drop target's delegate.
  bool CanAccept(IDataObject* object) override;
  DWORD GetEffect(DWORD keyState, POINTL point, DWORD allowed) override;
  void OnDragLeave() override;
  bool OnDrop(IDataObject* object, DWORD effect) override;
  DWORD GetMenuEffects() override;

  // Read by tests and the look's screenshots.
  RECT GetCloseRect() const { return closeRect_; }
  BYTE GetAlpha() const;
  POINT GetGlowPosition(POINT cursor) const;
  bool IsHover() const { return hover_; }
  bool IsDragOver() const { return dragOver_; }
  bool IsMoving() const { return moving_; }
  HWND GetTooltip() const { return tooltip_; }
  const TOOLINFOW& GetBalloonTool() const { return balloonTool_; }
  // A fresh 32-bit top-down DIB of the current look; owned by the caller.
  HBITMAP PaintToBitmap();

  BEGIN_MSG_MAP(CDropZoneWnd)
    CHAIN_MSG_MAP(CMouseEventTracker<CDropZoneWnd>)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
    MESSAGE_HANDLER(WM_NCMOUSEMOVE, OnHoverMessage)
    MESSAGE_HANDLER(WM_NCMOUSELEAVE, OnHoverMessage)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_NCLBUTTONDOWN, OnNcLButtonDown)
    MESSAGE_HANDLER(WM_NCLBUTTONDBLCLK, OnNcLButtonDblClk)
    MESSAGE_HANDLER(WM_NCRBUTTONDOWN, OnNcRButtonDown)
    MESSAGE_HANDLER(WM_ENTERSIZEMOVE, OnEnterSizeMove)
    MESSAGE_HANDLER(WM_EXITSIZEMOVE, OnExitSizeMove)
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHoverMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcRButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnterSizeMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnExitSizeMove(UINT, WPARAM, LPARAM, BOOL&);

  void Paint();
  void DrawBody(Gdiplus::Graphics& graphics);
  void DrawProgress(Gdiplus::Graphics& graphics);
  void DrawFreeSpace(Gdiplus::Graphics& graphics);
  void CheckHover();
  void SavePosition();
  BLENDFUNCTION Blend() const;

  LONG hitTestResult_ = HTCAPTION;
  HWND owner_ = nullptr;
  Uploader::IUploader* uploader_ = nullptr;
  HWND tooltip_ = nullptr;
  TOOLINFOW balloonTool_ = {};
  std::shared_ptr<Gdiplus::Bitmap> background_;
  std::shared_ptr<Gdiplus::Bitmap> closeGlyph_;
  std::shared_ptr<Gdiplus::Bitmap> glow_;
  std::shared_ptr<Gdiplus::Bitmap> progressRing_;
  std::unique_ptr<Gdiplus::FontFamily> fontFamily_;
  std::unique_ptr<Gdiplus::Font> font_;
  std::unique_ptr<Gdiplus::Brush> textBrush_;
  SIZE size_ = {};
  RECT closeRect_ = {};
  Uploader::CUploaderDisplayInfoHolder* displayInfo_ = nullptr;
  bool created_ = false;
  HRGN discRegion_ = nullptr;
  HRGN hoverRegion_ = nullptr;
  bool hover_ = false;
  bool dragOver_ = false;
  bool moving_ = false;
  POINT glowCursor_ = {};
  ATL::CComPtr<IDropTarget> dropTarget_;
};
