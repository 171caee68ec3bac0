/*
 * Holds the viewer's buttons and draws them into an off-screen bitmap, which the window blends
 * over the picture when it paints. Buttons are added first and then laid out, since the bitmap
 * takes its size from the layout. The owner passes its window messages in; hover, press and
 * visibility changes redraw the bitmap and invalidate the toolbar's area of the owner. A click
 * ends as a posted WM_COMMAND, and a timer on the owner's window drives the hiding. The colours
 * and measures come from a style built from the Windows version and the high-contrast setting.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_toolbar.hpp"

#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <initializer_list>


namespace {

// COLORREF keeps red in the lowest byte, ARGB keeps blue there, so the channels are reordered and
// alpha is set to full. RGB(0x12, 0x34, 0x56), stored as 0x00563412, becomes 0xFF123456.
Gdiplus::ARGB Opaque(COLORREF colour) {
  return 0xFF000000u | (static_cast<Gdiplus::ARGB>(GetRValue(colour)) << 16) |
         (static_cast<Gdiplus::ARGB>(GetGValue(colour)) << 8) | GetBValue(colour);
}

// Nothing checks the count: a row must hold at most eight values, in the index order of the
// colours.
void SetColours(ViewerStyle& style, std::initializer_list<std::uint32_t> colours) {
  std::copy(colours.begin(), colours.end(), style.colors);
}

// One line, no underlined prefixes: every button text.
void PrepareFormat(Gdiplus::StringFormat& format) {
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  format.SetHotkeyPrefix(Gdiplus::HotkeyPrefixHide);
}

// PtInRect leaves out the right and bottom edges, so a point on the border of two neighbouring
// buttons belongs to the right one only.
bool Contains(const RECT& rect, POINT point) { return ::PtInRect(&rect, point) != FALSE; }

}  // namespace

// The palette is chosen first and high contrast laid over it, because the latter replaces colours
// only and relies on the font and the metrics being set.
ViewerStyle::ViewerStyle() {
  Util::SystemVersion version;
  // When the version can't be read, the palette for version 10 is used.
  if (!Util::GetSystemVersion(version)) version.major = 10;
  *this = ForVersion(version.major, version.minor);
  ApplyHighContrast();
}

// Starts from Blank, because the default constructor calls this function and would recurse without
// end. Inset and height are in 96-DPI units and are scaled when a button is measured.
ViewerStyle ViewerStyle::ForVersion(DWORD major, DWORD /*minor*/) {
  ViewerStyle style{Blank()};
  style.fontName = L"Segoe UI";
  style.fontSize = 10.0f;
  if (major >= 10) {
    // Only this row has a translucent toolbar background: alpha 0xDC is 220 of 255, so some of the
    // picture shows through.
    SetColours(style, {0xFF000000, 0xDC000000, 0xFF2B2B2B, 0xFF404040, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF808080});
    style.inset = 14;
    style.height = 60;
  } else if (major == 6) {
    SetColours(style, {0xFFFFFFFF, 0xFFF0F7FD, 0xFFD7EAFF, 0xFFB8D9FF, 0xFF000000, 0xFF0357BF, 0xFF0357BF, 0xFF808080});
    style.inset = 14;
    style.height = 60;
  } else {
    SetColours(style, {0xFFFFFFFF, 0xFFECE9D8, 0xFFE3DFC3, 0xFFDBD5B1, 0xFF000000, 0xFF535151, 0xFF535151, 0xFFA9A9A9});
    style.inset = 6;
    style.height = 44;
  }
  return style;
}

void ViewerStyle::ApplyHighContrast(const HIGHCONTRASTW& setting) {
  // With the setting off the style stays as it is. The flag is not cleared here either; a change
  // of setting is handled by building a new style.
  if (!(setting.dwFlags & HCF_HIGHCONTRASTON)) return;
  const Gdiplus::ARGB face = Opaque(::GetSysColor(COLOR_BTNFACE));
  const Gdiplus::ARGB highlight = Opaque(::GetSysColor(COLOR_HIGHLIGHT));
  const Gdiplus::ARGB text = Opaque(::GetSysColor(COLOR_BTNTEXT));
  // Hover and pressed share the highlight colour, so in high contrast the two fills look the same.
  SetColours(*this, {face, face, highlight, highlight, text, text, Opaque(::GetSysColor(COLOR_HIGHLIGHTTEXT)),
                     Opaque(::GetSysColor(COLOR_GRAYTEXT))});
  highContrast = true;
}

void ViewerStyle::ApplyHighContrast() {
  // The structure's size must be filled in before the call. If the call fails, the version's
  // palette stays.
  HIGHCONTRASTW setting = {sizeof(setting)};
  if (::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0)) ApplyHighContrast(setting);
}

// Rows are the source channels and columns the results, so each result channel is (0.3 R + 0.59 G
// + 0.11 B) times its tint. The weights add up to 1: a white pixel takes exactly the tint colour
// and a black one stays black.
void DrawTintedImage(Gdiplus::Graphics& graphics, Gdiplus::Image& image, float r, float g, float b, POINT at) {
  Gdiplus::ColorMatrix matrix = {{
      {0.3f * r, 0.3f * g, 0.3f * b, 0.0f, 0.0f},
      {0.59f * r, 0.59f * g, 0.59f * b, 0.0f, 0.0f},
      {0.11f * r, 0.11f * g, 0.11f * b, 0.0f, 0.0f},
      {0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
      {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
  }};
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix);
  // The pixel size is given for both source and destination; otherwise GDI+ would scale by the
  // resolution stored in the image.
  const INT width = static_cast<INT>(image.GetWidth());
  const INT height = static_cast<INT>(image.GetHeight());
  graphics.DrawImage(&image, Gdiplus::Rect(at.x, at.y, width, height), 0, 0, width, height, Gdiplus::UnitPixel,
                     &attributes);
}

std::unique_ptr<Gdiplus::Font> CreateGdiplusFont(const std::wstring& family, float points) {
  Gdiplus::FontFamily named(family.c_str());
  // The generic family belongs to GDI+ and must not be deleted.
  const Gdiplus::FontFamily* chosen = named.IsAvailable() ? &named : Gdiplus::FontFamily::GenericSansSerif();
  std::unique_ptr<Gdiplus::Font> font;
  if (chosen && chosen->IsAvailable())
    font.reset(new Gdiplus::Font(chosen, points, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
  // A family can exist and still yield no usable font, for instance without a regular style, so
  // the generic one gets a second try here.
  if (!font || !font->IsAvailable()) {
    const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
    if (!generic || !generic->IsAvailable()) return nullptr;
    font.reset(new Gdiplus::Font(generic, points, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
    if (!font->IsAvailable()) return nullptr;
  }
  return font;
}

ImageViewerToolbar::ImageViewerToolbar() = default;

ImageViewerToolbar::~ImageViewerToolbar() {
  // The pixels behind cacheBits_ belong to the bitmap and go with it.
  if (cache_) ::DeleteObject(cache_);
}

// TRUE means the message is used up. Mouse moves and theme changes return FALSE even when handled,
// because the viewer needs them too.
BOOL ImageViewerToolbar::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                              DWORD) {
  const POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  switch (message) {
    case WM_MOUSEMOVE: {
      if (!visible_) return FALSE;
      const int hit = HitTest(point);
      // Moves within one button cost no redraw.
      if (hit != hovered_) {
        hovered_ = hit;
        Render();
        Invalidate();
      }
      // Leave tracking ends with each WM_MOUSELEAVE, so it is asked for again, but only when the
      // query shows none pending. Without it the last button would stay highlighted after the
      // mouse left the window.
      TRACKMOUSEEVENT query = {sizeof(query), TME_QUERY, owner_, 0};
      if (::TrackMouseEvent(&query) && !(query.dwFlags & TME_LEAVE)) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, owner_, 0};
        ::TrackMouseEvent(&track);
      }
      return FALSE;
    }
    case WM_MOUSELEAVE:
      if (hovered_ != -1) {
        hovered_ = -1;
        if (visible_) Render();
        Invalidate();
      }
      return FALSE;
    case WM_LBUTTONDOWN:
      if (!visible_) return FALSE;
      pressed_ = HitTest(point);
      // A press beside the buttons is left to the viewer, which starts a drag with it.
      if (pressed_ == -1) return FALSE;
      ::SetCapture(owner_);
      // The capture brings the release here even when the mouse has left the window by then.
      capturing_ = true;
      Render();
      Invalidate();
      result = 0;
      return TRUE;
    case WM_LBUTTONUP: {
      if (!capturing_) return FALSE;
      capturing_ = false;
      ::ReleaseCapture();
      const int hit = HitTest(point);
      // Only a release on the button that was pressed counts, so sliding off cancels the click.
      // The command is posted, not sent: its handler may run a modal dialog, and the pressed state
      // is cleared before that starts.
      if (hit != -1 && hit == pressed_)
        ::PostMessageW(owner_, WM_COMMAND, static_cast<WPARAM>(buttons_[static_cast<std::size_t>(hit)].command), 0);
      pressed_ = -1;
      Render();
      Invalidate();
      result = 0;
      return TRUE;
    }
    case WM_TIMER: {
      if (wParam != HideTimer) return FALSE;
      // The real cursor position is asked for, since a resting mouse sends no moves. On a button,
      // Show starts another full wait; elsewhere the timer is stopped, as it would otherwise keep
      // firing.
      POINT cursor = {};
      ::GetCursorPos(&cursor);
      ::ScreenToClient(owner_, &cursor);
      if (HitTest(cursor) != -1) {
        Show();
      } else {
        if (visible_) {
          visible_ = false;
          Invalidate();
        }
        ::KillTimer(owner_, HideTimer);
      }
      result = 0;
      return TRUE;
    }
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      OnStyleChanged();
      return FALSE;
    default:
      return FALSE;
  }
}

void ImageViewerToolbar::AddButton(std::int32_t command, const UINT (&images)[5], const std::wstring& text) {
  const int dpi = dpi_.DpiX();
  // Picks the largest step not above the current DPI: 130 DPI takes the 125 % image, anything from
  // 192 up the last one. The choice is made once, when the button is added, and Layout has to
  // follow before the button has a place.
  const UINT id = dpi < 120 ? images[0] : dpi < 144 ? images[1] : dpi < 168 ? images[2] : dpi < 192 ? images[3] : images[4];
  ViewerToolbarButton button;
  button.command = command;
  button.text = text;
  if (id != 0) button.image = Gdi::LoadPngResource(id);
  buttons_.push_back(button);
}

void ImageViewerToolbar::EnableButton(std::int32_t command, bool enabled) {
  // Every button with this command is changed. Nothing is redrawn when the state is already right,
  // so callers may repeat the call freely.
  bool changed = false;
  for (auto& button : buttons_) {
    if (button.command != command || button.enabled == enabled) continue;
    button.enabled = enabled;
    changed = true;
  }
  if (!changed) return;
  // A hidden toolbar skips the drawing, because Show and Toggle draw it afresh when it appears.
  if (visible_) Render();
  Invalidate();
}

void ImageViewerToolbar::ShowButton(std::int32_t command, bool shown) {
  bool changed = false;
  for (auto& button : buttons_) {
    if (button.command != command || button.shown == shown) continue;
    button.shown = shown;
    changed = true;
  }
  if (!changed) return;
  // Hiding or showing a button changes the total width, and Render sizes its bitmap from it, so
  // the layout comes first.
  Layout();
  if (visible_) Render();
  Invalidate();
}

void ImageViewerToolbar::Show() {
  // Called on many mouse moves: when already visible, only the timer is restarted.
  if (!visible_) {
    visible_ = true;
    Render();
    Invalidate();
  }
  RestartTimer();
}

void ImageViewerToolbar::Toggle() {
  visible_ = !visible_;
  if (visible_) Render();
  Invalidate();
  if (visible_) RestartTimer();
}

int ImageViewerToolbar::HitTest(POINT client) const {
  // Button rectangles count from the toolbar's corner. With the toolbar at (300, 530), the client
  // point (310, 540) is tested as (10, 10).
  const POINT point = {client.x - rect_.left, client.y - rect_.top};
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].shown && Contains(buttons_[i].rect, point)) return static_cast<int>(i);
  return -1;
}

SIZE ImageViewerToolbar::MeasureButton(const ViewerToolbarButton& button) {
  // The inset goes on both sides: 14 at 144 DPI is 21 pixels, so 42 are added to the content's
  // width. Text counts only once an owner window is set, as it is measured on that window.
  int width = 2 * ::MulDiv(style_.inset, dpi_.DpiX(), 96);
  if (button.image) width += static_cast<int>(button.image->GetWidth());
  if (!button.text.empty() && owner_) {
    Gdiplus::Graphics graphics(owner_);
    if (const auto font = CreateGdiplusFont(style_.fontName, style_.fontSize * dpi_.DpiX() / 96.0f)) {
      Gdiplus::StringFormat format;
      PrepareFormat(format);
      graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
      Gdiplus::RectF bounds;
      if (graphics.MeasureString(button.text.c_str(), -1, font.get(), Gdiplus::PointF(0, 0), &format, &bounds) ==
          Gdiplus::Ok)
        width += static_cast<int>(bounds.Width);
    }
  }
  return SIZE{width, ::MulDiv(style_.height, dpi_.DpiY(), 96)};
}

// Needs two passes: every shown button gets the height of the tallest, which is known only after
// all are measured. Widths of 52 and 60 give the spans 0 to 52 and 52 to 112. The top left corner
// stays where it is.
void ImageViewerToolbar::Layout() {
  int x = 0;
  int height = 0;
  std::vector<SIZE> sizes(buttons_.size());
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (!buttons_[i].shown) continue;
    sizes[i] = MeasureButton(buttons_[i]);
    height = std::max<int>(height, sizes[i].cy);
  }
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (!buttons_[i].shown) continue;
    buttons_[i].rect = RECT{x, 0, x + sizes[i].cx, height};
    x += sizes[i].cx;
  }
  rect_.right = rect_.left + x;
  rect_.bottom = rect_.top + height;
}

void ImageViewerToolbar::Render() {
  const int width = rect_.right - rect_.left;
  const int height = rect_.bottom - rect_.top;
  // The bitmap is reused while the size is unchanged and made anew otherwise.
  if (cache_) {
    BITMAP info = {};
    if (!::GetObjectW(cache_, sizeof(info), &info) || info.bmWidth != width || info.bmHeight != height) {
      ::DeleteObject(cache_);
      cache_ = nullptr;
      cacheBits_ = nullptr;
    }
  }
  if (!cache_) {
    // An empty toolbar has no bitmap; the viewer checks for that before blending.
    if (width <= 0 || height <= 0) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height stores the top row first, which the positive stride of the GDI+ surface
    // below expects.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = ::GetDC(owner_);
    cache_ = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &cacheBits_, nullptr, 0);
    ::ReleaseDC(owner_, dc);
    if (!cache_) {
      cacheBits_ = nullptr;
      return;
    }
  }
  // The surface draws straight into the bitmap's memory without a copy. The premultiplied format
  // is the one GdiAlphaBlend requires.
  Gdiplus::Bitmap surface(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(cacheBits_));
  // Fixes what a point means here: 10 points are 13.3 pixels at 96 DPI. DrawButton multiplies by
  // the real DPI itself, giving 20 pixels at 144.
  surface.SetResolution(96.0f, 96.0f);
  Gdiplus::Graphics graphics(&surface);
  // Clear overwrites the old pixels with their alpha instead of blending over them, so a
  // translucent background doesn't build up from one drawing to the next.
  graphics.Clear(Gdiplus::Color(style_.colors[1]));
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    DrawButton(graphics, buttons_[i], static_cast<int>(i) == hovered_, static_cast<int>(i) == pressed_);
  ::GdiFlush();
}

void ImageViewerToolbar::DrawButton(Gdiplus::Graphics& graphics, const ViewerToolbarButton& button, bool hovered,
                                    bool pressed) {
  if (!button.shown) return;
  const RECT& r = button.rect;
  if (button.enabled && hovered) {
    // The pressed fill needs the mouse on the button as well, so it disappears when the mouse
    // slides off and shows that a release there does nothing.
    Gdiplus::SolidBrush fill{Gdiplus::Color(style_.colors[pressed ? 3 : 2])};
    graphics.FillRectangle(&fill, Gdiplus::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
  if (button.image) {
    // Disabled wins over hovered, both here and for the text below.
    const std::uint32_t tint = style_.colors[!button.enabled ? 7 : hovered ? 6 : 5];
    const POINT at = {r.left + (r.right - r.left - static_cast<LONG>(button.image->GetWidth())) / 2,
                      r.top + (r.bottom - r.top - static_cast<LONG>(button.image->GetHeight())) / 2};
    DrawTintedImage(graphics, *button.image, ((tint >> 16) & 0xFF) / 255.0f, ((tint >> 8) & 0xFF) / 255.0f,
                    (tint & 0xFF) / 255.0f, at);
  }
  if (button.text.empty()) return;
  const auto font = CreateGdiplusFont(style_.fontName, style_.fontSize * dpi_.DpiX() / 96.0f);
  if (!font) return;
  Gdiplus::StringFormat format;
  // The same format as in MeasureButton, so the text is drawn under the rules it was measured
  // with.
  PrepareFormat(format);
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  Gdiplus::SolidBrush brush{Gdiplus::Color(style_.colors[!button.enabled ? 7 : hovered ? 6 : 4])};
  const Gdiplus::RectF area(static_cast<Gdiplus::REAL>(r.left), static_cast<Gdiplus::REAL>(r.top),
                            static_cast<Gdiplus::REAL>(r.right - r.left), static_cast<Gdiplus::REAL>(r.bottom - r.top));
  graphics.DrawString(button.text.c_str(), -1, font.get(), area, &format, &brush);
}

void ImageViewerToolbar::OnStyleChanged() {
  style_ = ViewerStyle();
  // Only the bitmap is renewed; the viewer invalidates its window when it handles the same
  // message.
  Render();
}

void ImageViewerToolbar::SetStyle(const ViewerStyle& style) {
  style_ = style;
  Render();
}

// No redraw is needed, because the bitmap depends on the size and not on the place.
void ImageViewerToolbar::MoveTo(int left, int top) {
  const int width = rect_.right - rect_.left;
  const int height = rect_.bottom - rect_.top;
  rect_ = RECT{left, top, left + width, top + height};
}

void ImageViewerToolbar::Invalidate() {
  if (owner_) ::InvalidateRect(owner_, &rect_, TRUE);
}

void ImageViewerToolbar::RestartTimer() {
  // Setting a timer with the same id replaces the running one, so the delay counts from the latest
  // call.
  if (owner_) ::SetTimer(owner_, HideTimer, HideDelay, nullptr);
}
