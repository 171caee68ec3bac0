/*
 * Declares the window that puts one collection's picture on screen and turns input into view
 * changes and commands. Messages reach it by two routes: the message filter sees them before
 * dispatch, and the window procedure handles what arrives at the window itself. The collection
 * answers through the EventHandler overrides, where the preview and the full image come as
 * separate calls. Zoom, pan and drag state live here, beside the handle of the bitmap being shown.
 */
#pragma once
// One image viewer window: the current picture of its collection fitted into
// the view, zoomed around the cursor by the wheel, panned by dragging, with
// the floating toolbar and the dark caption. The collection holds the
// pictures and the cloud operations; the window displays and dispatches.
#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/custom_frame_window.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_collection.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_toolbar.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

// OnCommand receives the id as a WORD, so a new value has to fit in 16 bits and differ from the
// others.
enum ImageViewerCommand {
  CommandNext = 1001,
  CommandPrevious = 1002,
  CommandDelete = 1003,
  CommandPublish = 1004,
  CommandZoomIn = 1005,
  CommandFit = 1006,
  CommandOpenWith = 1007,
  CommandToolbar = 1008,
};

// shared_from_this works only once a boost::shared_ptr owns the object, so create the window
// through one and don't ask for the pointer in the constructor.
class ImageViewerWindow : public CustomFrameWindow,
                          public WTL::CMessageFilter,
                          public ImageCollection::EventHandler,
                          public boost::enable_shared_from_this<ImageViewerWindow> {
public:
  static constexpr UINT_PTR LoadingTimer = 100;
  static constexpr UINT LoadingDelay = 1000;
  static constexpr float MostZoom = 8.0f;

  using ClosedCallback = boost::function<void(const boost::shared_ptr<ImageViewerWindow>&)>;

  explicit ImageViewerWindow(const boost::shared_ptr<ImageCollection>& collection);
  ~ImageViewerWindow() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  // Runs only while the window is registered with the message loop as a filter; returning TRUE
  // ends the handling of that message before it is translated or dispatched.
  BOOL PreTranslateMessage(MSG* message) override;
  void OnFinalMessage(HWND hWnd) override;
  void DoPaint(HDC dc) override;
  bool PaintDirect(HDC target, const RECT& update) override;

  // The bitmap comes by non-const reference, so a handler can detach the handle from it; a CBitmap
  // that still holds its handle deletes it when destroyed.
  void OnPreviewReady(WTL::CBitmap& bitmap) override;
  void OnImageReady(WTL::CBitmap& bitmap) override;
  void OnItemsChanged(bool close) override;
  void OnCurrentChanged() override;

  // Swaps the callback in; the previous one is destroyed.
  void SetOnClosed(const ClosedCallback& onClosed);
  // Returns by value, so the caller's callback stays alive whatever then happens to the window.
  ClosedCallback TakeOnClosed();

  const boost::shared_ptr<ImageCollection>& GetCollection() const { return collection_; }

  // View state for the manager and the tests.
  float GetZoom() const { return zoom_; }
  float GetFitZoom() const;
  POINT GetPan() const { return pan_; }
  RECT GetImageRect() const;
  POINT ImageToClient(int x, int y) const;
  const RECT& GetViewRectCached() const { return viewRect_; }
  // Hands out the window's own handle, not a duplicate: don't delete it or keep it across a change
  // of picture.
  HBITMAP GetBitmap() const { return bitmap_; }
  bool IsFullImageLoaded() const { return fullImageLoaded_; }
  const std::wstring& GetStatusText() const { return statusText_; }
  ImageViewerToolbar& GetToolbar() { return toolbar_; }
  const ViewerStyle& GetViewerStyle() const { return style_; }
  void SetZoom(float zoom);
  void SetPan(POINT pan);
  void ZoomAt(float zoom, POINT client);

private:
  LRESULT OnCreate();
  void OnDestroy();
  void OnSize();
  void OnStyleChanged();
  void OnGetMinMaxInfo(MINMAXINFO* info);
  bool OnCommand(WORD id);
  void OnLoadingTimer();
  void OnMouseMove(POINT point);
  void OnLButtonDown(POINT point);
  void OnLButtonUp();
  void OnMouseWheel(WPARAM wParam, LPARAM lParam);
  void DeleteCurrent();
  void OpenWith();
  void UpdateStepButtons();
  void ReplaceBitmap(HBITMAP bitmap);
  void StopLoadingIndicator();
  float FitZoomOf(HBITMAP bitmap) const;
  SIZE BitmapSize() const;
  HFONT StatusFont();
  void DrawPicture(HDC dc);
  void SetIcons();

  ViewerStyle style_;
  HACCEL accelerators_ = nullptr;
  ClosedCallback onClosed_;
  boost::shared_ptr<ImageCollection> collection_;
  ImageViewerToolbar toolbar_;
  RECT viewRect_ = {};
  // A plain GDI handle that no destructor frees, unlike a WTL::CBitmap.
  HBITMAP bitmap_ = nullptr;
  POINT pan_ = {};
  float zoom_ = 1.0f;
  POINT dragStart_ = {};
  POINT lastMouse_ = {};
  bool dragging_ = false;
  DWORD lastClickTick_ = 0;
  bool dragMoved_ = false;
  bool fullImageLoaded_ = false;
  bool loadingTimerActive_ = false;
  std::wstring statusText_;
  HFONT statusFont_ = nullptr;
  bool filtering_ = false;
};
