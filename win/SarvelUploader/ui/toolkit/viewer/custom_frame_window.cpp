/*
 * Keeps the system's sizing borders but stretches the client area up to the window's top edge and
 * paints a title and three buttons there. WM_SIZE computes the caption rectangles, and hit
 * testing, mouse handling and painting all read them. WM_NCHITTEST turns them into system hit
 * codes, which come back in the non-client mouse messages and drive the hover and pressed state. A
 * change of that state only invalidates the button strip; WM_PAINT then redraws it, composing in a
 * memory bitmap whatever the subclass has not already painted directly.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/custom_frame_window.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <string>
#include <vector>

#include <uxtheme.h>
#include <vssym32.h>

namespace {

constexpr COLORREF CaptionColour = RGB(23, 23, 23);
constexpr COLORREF ActiveTitleColour = RGB(255, 255, 255);
constexpr COLORREF InactiveTitleColour = RGB(102, 102, 102);
// The top byte is alpha: 0x32 is 50 of 255, so this hover and the pressed overlay tint what lies
// beneath by about a fifth, while the close button's hover is opaque.
constexpr Gdiplus::ARGB ButtonHoverColour = 0x327F7F7F;
constexpr Gdiplus::ARGB CloseHoverColour = 0xFFE81123;
constexpr Gdiplus::ARGB PressedOverlay = 0x32FFFFFF;
constexpr Gdiplus::ARGB ActiveGlyph = 0xFFFFFFFF;
constexpr Gdiplus::ARGB InactiveGlyph = 0xFF666666;
// With SWP_NOMOVE and SWP_NOSIZE the zero position and size passed along are ignored;
// SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again.
constexpr UINT FrameChanged = SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;

bool Inside(const RECT& rect, POINT point) { return ::PtInRect(&rect, point) != FALSE; }

// The one-border strip the compositor draws above the client area.
int ScaledBorder(DpiScale& dpi) {
  // The cast truncates: a border of 1 at 144 DPI gives 1.5 and stays 1, at 192 DPI it becomes 2.
  return static_cast<int>(static_cast<float>(::GetSystemMetrics(SM_CYBORDER)) * dpi.DpiY() / 96.0f);
}

}  // namespace

CustomFrameWindow::CaptionButton CustomFrameWindow::ButtonOfHitCode(WPARAM code) {
  switch (code) {
    case HTMINBUTTON: return CaptionButton::Minimize;
    case HTMAXBUTTON: return CaptionButton::Maximize;
    case HTCLOSE: return CaptionButton::Close;
    default: return CaptionButton::None;
  }
}

// Lays the buttons out from the right edge without gaps. With a scaled button width of 46 and a
// window width of 800, close spans 754 to 800, maximize 708 to 754 and minimize 662 to 708.
// Neighbours share an edge value, but PtInRect leaves out the right and bottom edges, so x = 754
// belongs to close alone.
CustomFrameWindow::CaptionLayout CustomFrameWindow::ComputeCaption(DpiScale& dpi, int top, int width) {
  const int bottom = top + dpi.ScaleY(32);
  const int w = dpi.ScaleX(46);
  CaptionLayout layout;
  layout.caption = RECT{0, top, width, bottom};
  layout.close = RECT{width - w, top, width, bottom};
  layout.maximize = RECT{width - 2 * w, top, width - w, bottom};
  layout.minimize = RECT{width - 3 * w, top, width - 2 * w, bottom};
  return layout;
}

bool CustomFrameWindow::IsCustomFrameSystem() { return Util::IsWindowsVersionAtLeast(10, 0, 0); }

CustomFrameWindow::CustomFrameWindow() : customFrame_(IsCustomFrameSystem()) {
  // Must be set before WM_CREATE, when the theme part opens the theme for this class list.
  SetThemeClassList(L"CompositedWindow::Window");
  SetThemeExtendedStyle(0);
}

// TRUE means the message is finished and result holds the answer; FALSE passes it on to default
// handling. The first switch serves both kinds of frame, the second only the custom one.
BOOL CustomFrameWindow::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             DWORD mapId) {
  // The theme part opens, closes and reopens the theme; it never ends a message.
  WTL::CThemeImpl<CustomFrameWindow>::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
  switch (message) {
    case WM_CREATE:
      hoverButton_ = pressedButton_ = CaptionButton::None;
      // Forces a new frame calculation as soon as the window exists, so that the WM_NCCALCSIZE
      // branch below can take the system caption away.
      SetWindowPos(nullptr, 0, 0, 0, 0, FrameChanged);
      return FALSE;
    case WM_SIZE:
      LayoutCaption(wParam, LOWORD(lParam));
      return FALSE;
    case WM_ACTIVATE:
      ExtendFrame(true);
      result = 0;
      return TRUE;
    case WM_PAINT:
      OnPaint();
      result = 0;
      return TRUE;
    default:
      break;
  }
  if (!customFrame_) return FALSE;
  switch (message) {
    case WM_SETTEXT: {
      // The default handler has to store the text first, because DrawTitle reads it back from the
      // window when the invalidated area is painted.
      result = DefWindowProc(message, wParam, lParam);
      const RECT title = {captionRect_.left, captionRect_.top, minimizeRect_.right, captionRect_.bottom};
      InvalidateRect(&title, TRUE);
      result = TRUE;
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      // With a zero wParam, lParam points to a single RECT and not to NCCALCSIZE_PARAMS, so the
      // cast below would be wrong.
      if (!wParam) return FALSE;
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
      // The first rectangle comes in as the proposed window and leaves as the client area. The
      // default handler insets all four sides; putting the old top back removes the caption but
      // keeps the left, right and bottom borders. If the window top is 100 and the default makes
      // it 131, the client area starts at 100 again.
      const LONG top = params->rgrc[0].top;
      result = DefWindowProc(message, wParam, lParam);
      params->rgrc[0].top = top;
      return TRUE;
    }
    case WM_NCHITTEST: {
      bool handled = false;
      result = HitTest(lParam, handled);
      return handled;
    }
    case WM_NCACTIVATE: {
      // A change of activation invalidates nothing here, so the caption is drawn at once on the
      // window DC with the new state from wParam. FALSE then lets the default handler answer,
      // since a zero result could refuse a deactivation.
      if (HDC dc = GetDC()) {
        DrawCaption(dc, wParam != 0);
        ReleaseDC(dc);
      }
      return FALSE;
    }
    case WM_NCMOUSEMOVE: {
      const CaptionButton button = ButtonOfHitCode(wParam);
      // Only a change of button repaints, so moving about within one button costs nothing.
      if (button != hoverButton_) {
        hoverButton_ = button;
        InvalidateStrip();
      }
      // A tracking request ends once its leave message is sent, so it is renewed on each move over
      // a button. TME_NONCLIENT asks for WM_NCMOUSELEAVE, because the buttons report non-client
      // hit codes.
      if (hoverButton_ != CaptionButton::None) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_NONCLIENT, m_hWnd, 0};
        ::TrackMouseEvent(&track);
      }
      if (button == CaptionButton::None) return FALSE;
      result = 0;
      return TRUE;
    }
    case WM_NCLBUTTONDOWN: {
      const CaptionButton button = ButtonOfHitCode(wParam);
      if (button != pressedButton_) {
        pressedButton_ = button;
        InvalidateStrip();
        // With the capture held, later moves and the release arrive as client messages even when
        // the pointer leaves the window.
        if (button != CaptionButton::None) {
          SetCapture();
          capturing_ = true;
        }
      }
      // A press elsewhere must reach the default handler, which does the dragging and resizing. A
      // press on a button stops here, so the system does not start its own button tracking.
      if (button == CaptionButton::None) return FALSE;
      result = 0;
      return TRUE;
    }
    case WM_MOUSEMOVE: {
      if (!capturing_) return FALSE;
      // The casts keep the sign, since under capture the pointer may be left of or above the
      // client area: a low word of 0xFFFB means -5, not 65531.
      const POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      CaptionButton under = CaptionButton::None;
      if (Inside(closeRect_, point)) under = CaptionButton::Close;
      else if (Inside(maximizeRect_, point)) under = CaptionButton::Maximize;
      else if (Inside(minimizeRect_, point)) under = CaptionButton::Minimize;
      // Leaving the buttons clears the highlight and returning to the pressed one restores it;
      // another button does not light up while this one is held.
      if (under == CaptionButton::None) {
        hoverButton_ = CaptionButton::None;
        InvalidateStrip();
      } else if (under == pressedButton_) {
        hoverButton_ = under;
        InvalidateStrip();
      }
      result = 0;
      return TRUE;
    }
    case WM_LBUTTONUP: {
      const POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (capturing_) {
        ::ReleaseCapture();
        capturing_ = false;
      }
      // The pressed look is cleared before the action, because closing or resizing below sends
      // further messages while this one is still being handled.
      if (pressedButton_ != CaptionButton::None) {
        pressedButton_ = CaptionButton::None;
        InvalidateStrip();
      }
      // The release acts on the button under the point, whichever was pressed.
      if (Inside(closeRect_, point)) {
        SendMessage(WM_CLOSE);
      } else if (Inside(maximizeRect_, point)) {
        ShowWindow(IsZoomed() ? SW_RESTORE : SW_SHOWMAXIMIZED);
      } else if (Inside(minimizeRect_, point)) {
        ShowWindow(SW_MINIMIZE);
      } else {
        // Letting go away from the buttons triggers none of them, so a press can be cancelled by
        // dragging off.
        return FALSE;
      }
      result = 0;
      return TRUE;
    }
    case WM_NCMOUSELEAVE:
      if (hoverButton_ == CaptionButton::None) return FALSE;
      hoverButton_ = CaptionButton::None;
      InvalidateStrip();
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

// The flag has to change before SetWindowPos, which sends WM_NCCALCSIZE during the call, and that
// handler looks at the flag. Asking for the current state succeeds without touching the window.
bool CustomFrameWindow::EnableCustomFrame(bool enable) {
  if (!IsCustomFrameSystem()) return false;
  if (enable == customFrame_) return true;
  customFrame_ = enable;
  SetWindowPos(nullptr, 0, 0, 0, 0, FrameChanged);
  ExtendFrame(enable);
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  return true;
}

void CustomFrameWindow::GetViewRect(RECT* rect) const {
  ::GetClientRect(m_hWnd, rect);
  // The flag is checked because the caption rectangle keeps its last value after the custom frame
  // is switched off.
  if (customFrame_) rect->top = captionRect_.bottom;
}

void CustomFrameWindow::LayoutCaption(WPARAM sizeType, int width) {
  // Resizing moves the buttons away from the pointer, so an earlier hover no longer holds.
  hoverButton_ = CaptionButton::None;
  if (!customFrame_) return;
  int top = 0;
  if (sizeType == SIZE_MAXIMIZED) {
    // A maximised window hangs above the screen by its border; the caption
    // starts at the monitor's edge so that the buttons stay reachable.
    MONITORINFO info = {sizeof(info)};
    // The client area starts at the window's top, so the difference of the two screen positions is
    // already a client coordinate: a window top of -8 on a monitor starting at 0 puts the caption
    // at 8. If the monitor query fails, it stays at 0.
    RECT window = {};
    GetWindowRect(&window);
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info))
      top = info.rcMonitor.top - window.top;
  } else {
    // Leaves free the same strip that DwmMargin hands to the compositor; the two values must
    // agree.
    top = ScaledBorder(dpi_);
  }
  const CaptionLayout layout = ComputeCaption(dpi_, top, width);
  captionRect_ = layout.caption;
  minimizeRect_ = layout.minimize;
  maximizeRect_ = layout.maximize;
  closeRect_ = layout.close;
}

// The order of the fields is left, right, top, bottom, so only the top is extended.
MARGINS CustomFrameWindow::DwmMargin() { return MARGINS{0, 0, ScaledBorder(dpi_), 0}; }

void CustomFrameWindow::ExtendFrame(bool on) {
  if (!IsDwmSupported()) return;
  const MARGINS margins = on ? DwmMargin() : MARGINS{0, 0, 0, 0};
  DwmExtendFrameIntoClientArea(&margins);
}

// One rectangle covers all three buttons because ComputeCaption places them edge to edge.
RECT CustomFrameWindow::ButtonStrip() const {
  return RECT{minimizeRect_.left, captionRect_.top, closeRect_.right, captionRect_.bottom};
}

void CustomFrameWindow::InvalidateStrip() {
  const RECT strip = ButtonStrip();
  InvalidateRect(&strip, TRUE);
}

// The order of the tests decides where areas overlap. Buttons come first, so they win over the
// resize zones; corners come before the top edge, which contains them; the caption takes what is
// left. Anything else, such as the side and bottom borders, goes to the default handler with
// handled set to false.
LRESULT CustomFrameWindow::HitTest(LPARAM lParam, bool& handled) {
  POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ScreenToClient(&point);
  handled = true;
  if (Inside(minimizeRect_, point)) return HTMINBUTTON;
  if (Inside(maximizeRect_, point)) return HTMAXBUTTON;
  if (Inside(closeRect_, point)) return HTCLOSE;
  RECT client = {};
  GetClientRect(&client);
  const int width = client.right;
  const int fx = ::GetSystemMetrics(SM_CXFRAME);
  const int fy = ::GetSystemMetrics(SM_CYFRAME);
  if (Inside(RECT{0, 0, fx, fy}, point)) return HTTOPLEFT;
  if (Inside(RECT{width - fx, 0, width, fy}, point)) return HTTOPRIGHT;
  if (Inside(RECT{0, 0, width, fy}, point)) return HTTOP;
  if (Inside(captionRect_, point)) return HTCAPTION;
  handled = false;
  return 0;
}

void CustomFrameWindow::OnPaint() {
  PAINTSTRUCT paint = {};
  HDC target = BeginPaint(&paint);
  RECT update = paint.rcPaint;
  if (target && !::IsRectEmpty(&update) && PaintDirect(target, update)) {
    RECT rest = {};
    // What PaintDirect left over is the DC's remaining clip region. Its bounding box limits the
    // bitmap, and the region itself still clips the final copy, so pixels already painted directly
    // inside that box are not overwritten.
    if (::GetClipBox(target, &rest) == NULLREGION || !::IntersectRect(&update, &update, &rest)) ::SetRectEmpty(&update);
  }
  const int width = update.right - update.left;
  const int height = update.bottom - update.top;
  if (target && width > 0 && height > 0) {
    HDC memory = ::CreateCompatibleDC(target);
    // Made from the window DC, because a new memory DC holds a monochrome bitmap and would yield
    // another one. It is only as large as the update: the viewport shift lets painting use client
    // coordinates, so with an update starting at x = 300 that column lands at 0. The shift is
    // undone before the copy, which reads from 0, 0.
    HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    if (memory && bitmap) {
      const HGDIOBJ old = ::SelectObject(memory, bitmap);
      ::SetViewportOrgEx(memory, -update.left, -update.top, nullptr);
      if (customFrame_) {
        // Moving the picture repaints only the view below the caption.
        if (::RectVisible(memory, &captionRect_)) DrawCaption(memory, ::GetActiveWindow() == m_hWnd);
        // Restoring afterwards lifts the caption's exclusion and drops any DC settings DoPaint
        // left behind.
        const int saved = ::SaveDC(memory);
        RECT client = {};
        GetClientRect(&client);
        ::ExcludeClipRect(memory, 0, 0, client.right, captionRect_.bottom);
        DoPaint(memory);
        ::RestoreDC(memory, saved);
      } else {
        DoPaint(memory);
      }
      ::SetViewportOrgEx(memory, 0, 0, nullptr);
      ::BitBlt(target, update.left, update.top, width, height, memory, 0, 0, SRCCOPY);
      ::SelectObject(memory, old);
    }
    // The old bitmap is selected back before this point, as GDI does not delete one that is still
    // selected. Either handle is freed even if creating the other failed.
    if (bitmap) ::DeleteObject(bitmap);
    if (memory) ::DeleteDC(memory);
  }
  EndPaint(&paint);
}

void CustomFrameWindow::DrawCaption(HDC dc, bool active) {
  HBRUSH brush = ::CreateSolidBrush(CaptionColour);
  ::FillRect(dc, &captionRect_, brush);
  ::DeleteObject(brush);
  // The title uses plain GDI, so it is drawn before a Graphics object takes hold of the same DC.
  DrawTitle(dc, active);
  Gdiplus::Graphics graphics(dc);
  DrawCaptionButton(graphics, CaptionButton::Minimize, minimizeRect_, active, ButtonHoverColour);
  DrawCaptionButton(graphics, CaptionButton::Maximize, maximizeRect_, active, ButtonHoverColour);
  DrawCaptionButton(graphics, CaptionButton::Close, closeRect_, active, CloseHoverColour);
}

void CustomFrameWindow::DrawTitle(HDC dc, bool active) {
  const int length = GetWindowTextLength();
  if (length <= 0) return;
  // One extra element for the terminating null. The reported length may exceed the real one, so
  // the string is cut to the count GetWindowText returns.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const int got = GetWindowText(buffer.data(), length + 1);
  const std::wstring title(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
  if (title.empty()) return;

  LOGFONTW logFont = {};
  bool haveFont = false;
  if (m_hTheme) haveFont = SUCCEEDED(::GetThemeSysFont(m_hTheme, TMT_CAPTIONFONT, &logFont));
  if (!haveFont) {
    NONCLIENTMETRICSW metrics = {};
    // The structure grew by one field in Vista; older systems refuse the larger size.
    metrics.cbSize = Util::IsWindowsVersionAtLeast(6, 0, 0) ? sizeof(NONCLIENTMETRICSW)
                                                            : sizeof(NONCLIENTMETRICSW) - sizeof(int);
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
      logFont = metrics.lfCaptionFont;
      haveFont = true;
    }
  }
  HFONT font = haveFont ? ::CreateFontIndirectW(&logFont) : nullptr;
  // Without a font the text is still drawn, in whatever font the DC holds.
  const HGDIOBJ oldFont = font ? ::SelectObject(dc, font) : nullptr;

  RECT text = {dpi_.ScaleX(12), captionRect_.top, minimizeRect_.left, captionRect_.bottom};
  RECT measured = text;
  if (m_hTheme) {
    ::GetThemeTextExtent(m_hTheme, dc, 0, 0, title.c_str(), -1, DT_END_ELLIPSIS, &text, &measured);
  } else {
    ::DrawTextW(dc, title.c_str(), -1, &measured, DT_CALCRECT | DT_END_ELLIPSIS);
  }
  const int textHeight = measured.bottom - measured.top;
  const int captionHeight = captionRect_.bottom - captionRect_.top;
  // Centres the text vertically: a caption from 1 to 33 and a text height of 16 give a top of 9
  // and a bottom of 25.
  text.top = captionRect_.top + (captionHeight - textHeight) / 2;
  text.bottom = text.top + textHeight;
  const COLORREF colour = active ? ActiveTitleColour : InactiveTitleColour;
  if (m_hTheme) {
    DTTOPTS options = {sizeof(options)};
    // Without DTT_TEXTCOLOR the colour in crText would be ignored in favour of the theme's own.
    options.dwFlags = DTT_COMPOSITED | DTT_TEXTCOLOR;
    options.crText = colour;
    ::DrawThemeTextEx(m_hTheme, dc, 0, 0, title.c_str(), -1, DT_END_ELLIPSIS, &text, &options);
  } else {
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = ::SetTextColor(dc, colour);
    ::DrawTextW(dc, title.c_str(), -1, &text, DT_END_ELLIPSIS);
    ::SetTextColor(dc, oldColour);
    ::SetBkMode(dc, oldMode);
  }
  if (font) {
    ::SelectObject(dc, oldFont);
    ::DeleteObject(font);
  }
}

void CustomFrameWindow::DrawCaptionButton(Gdiplus::Graphics& graphics, CaptionButton button, const RECT& rect,
                                          bool active, Gdiplus::ARGB hoverColour) {
  Gdiplus::ARGB glyph = active ? ActiveGlyph : InactiveGlyph;
  const Gdiplus::Rect area(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // The pressed tint needs the hover as well, so dragging off a held button removes both. A
  // hovered button gets the bright glyph even in an inactive window.
  if (hoverButton_ == button) {
    Gdiplus::SolidBrush hover{Gdiplus::Color(hoverColour)};
    graphics.FillRectangle(&hover, area);
    glyph = ActiveGlyph;
    if (pressedButton_ == button) {
      Gdiplus::SolidBrush pressed{Gdiplus::Color(PressedOverlay)};
      graphics.FillRectangle(&pressed, area);
    }
  }
  const float f = dpi_.DpiX() / 96.0f;
  // Line thickness in whole pixels: 144 DPI gives 1.5 and so 1, while the glyph box grows to 15.
  const int s = static_cast<int>(f);
  const int gw = ::MulDiv(10, dpi_.DpiX(), 96);
  const int gh = ::MulDiv(10, dpi_.DpiY(), 96);
  RECT box;
  box.left = rect.left + (rect.right - rect.left - gw) / 2;
  box.top = rect.top + (rect.bottom - rect.top - gh) / 2;
  box.right = box.left + gw;
  box.bottom = box.top + gh;

  const Gdiplus::Color colour(glyph);
  if (button == CaptionButton::Close) {
    DrawCloseGlyph(graphics, box, s, colour);
    return;
  }
  Gdiplus::Pen pen(colour, static_cast<Gdiplus::REAL>(static_cast<int>(f)));
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeNone);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeNone);
  if (button == CaptionButton::Minimize) {
    const INT y = box.top + gh / 2;
    const INT left = box.left;
    // The end point is drawn too, hence the minus s: 10 pixels at thickness 1 run from left to
    // left + 9.
    graphics.DrawLine(&pen, left, y, left + gw - s, y);
  } else if (IsZoomed()) {
    DrawRestoreGlyph(graphics, pen, box, s);
  } else {
    graphics.DrawRectangle(&pen, static_cast<INT>(box.left), static_cast<INT>(box.top), gw - s, gh - s);
  }
}

// Two overlapping outlines, the back one shifted right and up by d. At 96 DPI a box of 10 with s =
// 1 and d = 2 gives sides of 7, so both fit. Excluding the front area hides the back lines behind
// it, and the clip is reset because the close button is drawn next with the same Graphics.
void CustomFrameWindow::DrawRestoreGlyph(Gdiplus::Graphics& graphics, Gdiplus::Pen& pen, const RECT& box, int s) {
  const int d = ::MulDiv(2, dpi_.DpiX(), 96);
  const int w = (box.right - box.left) - s - d;
  const int h = (box.bottom - box.top) - s - d;
  const Gdiplus::Rect front(box.left, box.top + d, w, h);
  graphics.DrawRectangle(&pen, front);
  graphics.SetClip(front, Gdiplus::CombineModeExclude);
  graphics.DrawRectangle(&pen, static_cast<INT>(box.left + d), static_cast<INT>(box.top), w, h);
  graphics.ResetClip();
}

void CustomFrameWindow::DrawCloseGlyph(Gdiplus::Graphics& graphics, const RECT& box, int s, Gdiplus::Color colour) {
  Gdiplus::Pen pen(colour, static_cast<Gdiplus::REAL>(s * 1.5));
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  const INT left = box.left, top = box.top, right = box.right, bottom = box.bottom;
  // Two passes form the cross: smoothed strokes inset by s at each end, then unsmoothed ones from
  // corner to corner.
  graphics.DrawLine(&pen, left + s, top + s, right - s, bottom - s);
  graphics.DrawLine(&pen, left + s, bottom - s, right - s, top + s);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeNone);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeNone);
  graphics.DrawLine(&pen, left, top, right, bottom);
  graphics.DrawLine(&pen, left, bottom, right, top);
}
