#pragma once
// A top-level window that draws its own dark caption (title and the three
// caption buttons) over the top of its client area, keeping the system's
// sizing borders. Only on Windows 10 and later, and only while a subclass
// leaves it on; otherwise an ordinary overlapped window whose painting still
// goes through an off-screen DC. The subclass paints the rest in DoPaint.
#include "platform/atl_window.hpp"
#include "platform/wtl_theme.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

using CustomFrameWinTraits =
    ATL::CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;

class CustomFrameWindow : public ATL::CWindowImpl<CustomFrameWindow, ATL::CWindow, CustomFrameWinTraits>,
                          public WTL::CDwmImpl<CustomFrameWindow>,
                          public WTL::CThemeImpl<CustomFrameWindow> {
public:
  // The viewer's class: the manager finds open viewers by it. No background
  // brush: every pixel is painted through the off-screen DC or, final,
  // straight by PaintDirect.
  DECLARE_WND_CLASS_EX(L"Sarvel2.ImageViewer.Window", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, -1)

  enum class CaptionButton { None = 0, Minimize = 1, Maximize = 2, Close = 3 };
  static CaptionButton ButtonOfHitCode(WPARAM code);

  // Caption rectangles in client coordinates for a caption starting at top.
  struct CaptionLayout {
    RECT caption, minimize, maximize, close;
  };
  static CaptionLayout ComputeCaption(DpiScale& dpi, int top, int width);

  CustomFrameWindow();
  ~CustomFrameWindow() override = default;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  // Empty: subclasses keep their own final step.
  void OnFinalMessage(HWND) override {}
  virtual void DoPaint(HDC dc) = 0;
  // Before the off-screen pass: a subclass may put final pixels of the
  // update straight on the window, each once, and leave the rest in the
  // window DC's clip region; true when it did. The off-screen pass then
  // covers only the rest.
  virtual bool PaintDirect(HDC /*target*/, const RECT& /*update*/) { return false; }

  // False before Windows 10 (nothing changes); true otherwise.
  bool EnableCustomFrame(bool enable);
  void GetViewRect(RECT* rect) const;

  // State for the subclass and the tests.
  bool IsCustomFrame() const { return customFrame_; }
  const RECT& GetCaptionRect() const { return captionRect_; }
  const RECT& GetMinimizeRect() const { return minimizeRect_; }
  const RECT& GetMaximizeRect() const { return maximizeRect_; }
  const RECT& GetCloseRect() const { return closeRect_; }
  CaptionButton GetHoverButton() const { return hoverButton_; }
  CaptionButton GetPressedButton() const { return pressedButton_; }
  static bool IsCustomFrameSystem();

protected:
  DpiScale dpi_ = DpiScale();

private:
  void LayoutCaption(WPARAM sizeType, int width);
  MARGINS DwmMargin();
  void ExtendFrame(bool on);
  RECT ButtonStrip() const;
  void InvalidateStrip();
  LRESULT HitTest(LPARAM lParam, bool& handled);
  void OnPaint();
  void DrawCaption(HDC dc, bool active);
  void DrawTitle(HDC dc, bool active);
  void DrawCaptionButton(Gdiplus::Graphics& graphics, CaptionButton button, const RECT& rect, bool active,
                         Gdiplus::ARGB hoverColour);
  void DrawRestoreGlyph(Gdiplus::Graphics& graphics, Gdiplus::Pen& pen, const RECT& box, int s);
  void DrawCloseGlyph(Gdiplus::Graphics& graphics, const RECT& box, int s, Gdiplus::Color colour);

  CaptionButton hoverButton_ = CaptionButton::None;
  CaptionButton pressedButton_ = CaptionButton::None;
  RECT captionRect_ = {};
  RECT minimizeRect_ = {};
  RECT maximizeRect_ = {};
  RECT closeRect_ = {};
  bool capturing_ = false;
  bool customFrame_ = false;
};
