#include "win/SarvelUploader/ui/toolkit/layout.hpp"

#include "platform/wtl_hyperlink.hpp"

#include <algorithm>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

namespace Layout {

namespace {

std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
  const int read = ::GetWindowTextW(window, text.data(), length + 1);
  return std::wstring(text.data(), static_cast<std::size_t>(std::max(read, 0)));
}

// The window's device context with the window's own font selected.
class WindowFontDC {
public:
  explicit WindowFontDC(HWND window, HFONT font = nullptr) : window_(window), dc_(::GetDC(window)) {
    if (!font) font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    if (dc_ && font) old_ = ::SelectObject(dc_, font);
  }
  ~WindowFontDC() {
    if (!dc_) return;
    if (old_) ::SelectObject(dc_, old_);
    ::ReleaseDC(window_, dc_);
  }
  WindowFontDC(const WindowFontDC&) = delete;
  WindowFontDC& operator=(const WindowFontDC&) = delete;
  HDC get() const { return dc_; }

private:
  HWND window_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

void Spacer::GetContentSize(SIZE& size, DpiScale& scale) {
  size.cx = scale.ScaleX(width);
  size.cy = scale.ScaleY(height);
}

void PlaceHolder::SetContentRect(const RECT& rect) {
  if (target) *target = rect;
}

void Control::GetContentSize(SIZE& size, DpiScale& scale) {
  size.cx = scale.ScaleX(width);
  size.cy = scale.ScaleY(height);
}

void Control::SetContentRect(const RECT& rect) {
  ::MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void Button::GetContentSize(SIZE& size, DpiScale& scale) {
  RECT margins = {};
  ::SendMessageW(hwnd, BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margins));
  // Themes report very thin margins; the caption needs some air.
  const int side = scale.ScaleX(10);
  const int edge = scale.ScaleX(1);
  margins.left = std::max<int>(margins.left, side);
  margins.right = std::max<int>(margins.right, side);
  margins.top = std::max<int>(margins.top, edge);
  margins.bottom = std::max<int>(margins.bottom, edge);
  SIZE text = {};
  const std::wstring caption = WindowText(hwnd);
  {
    WindowFontDC dc(hwnd);
    if (dc.get()) ::GetTextExtentPoint32W(dc.get(), caption.c_str(), static_cast<int>(caption.size()), &text);
  }
  size.cx = std::max<LONG>(text.cx + margins.left + margins.right, scale.ScaleX(minWidth));
  size.cy = std::max<LONG>(text.cy + margins.top + margins.bottom, scale.ScaleY(minHeight));
}

void Button::SetContentRect(const RECT& rect) {
  ::MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

TextStatic::TextStatic(HWND window) : hwnd(window) {
  // SS_WORDELLIPSIS carries the same bit.
  pathEllipsis = (::GetWindowLongW(window, GWL_STYLE) & SS_PATHELLIPSIS) ? 1 : 0;
}

void TextStatic::GetContentSize(SIZE& size, DpiScale& scale) {
  const std::wstring text = WindowText(hwnd);
  RECT bounds = {0, 0, scale.ScaleX(wrapWidth), scale.ScaleY(minHeight)};
  UINT flags = DT_CALCRECT;
  if (wordWrap) flags |= DT_WORDBREAK;
  if (pathEllipsis) flags |= DT_PATH_ELLIPSIS;
  {
    WindowFontDC dc(hwnd);
    if (dc.get()) ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &bounds, flags);
  }
  // An antialiased glyph inks a pixel past its advance: a label exactly as wide
  // as its measure loses its last column ("Usernam").
  size.cx = bounds.right - bounds.left + (text.empty() ? 0 : 1);
  size.cy = std::max<LONG>(bounds.bottom - bounds.top, scale.ScaleY(minHeight));
}

void TextStatic::SetContentRect(const RECT& rect) {
  ::MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  ::InvalidateRect(hwnd, nullptr, TRUE);
}

void ImageLayout::GetContentSize(SIZE& size, DpiScale& scale) {
  if (!image) {
    size.cx = size.cy = 0;
    return;
  }
  size.cx = std::max<LONG>(static_cast<LONG>(image->GetWidth()), scale.ScaleX(minWidth));
  size.cy = std::max<LONG>(static_cast<LONG>(image->GetHeight()), scale.ScaleY(minHeight));
}

void ImageLayout::SetContentRect(const RECT& rect) {
  if (target) *target = rect;
}

void HyperLink::GetContentSize(SIZE& size, DpiScale& /*scale*/) {
  size.cx = size.cy = 0;
  if (!control || !control->m_bPaintLabel) return;
  if (!control->m_lpstrLabel && !control->m_lpstrHyperLink) return;
  SIZE ideal = {};
  if (!control->GetIdealSize(ideal)) return;
  size = ideal;
  // The pixel the last glyph's ink may take past the measure, as for a label.
  if (size.cx > 0) size.cx += 1;
}

void HyperLink::SetContentRect(const RECT& rect) {
  if (control && control->m_hWnd)
    ::MoveWindow(control->m_hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

FlowPlacer::FlowPlacer(const Bounds& frame) : frame_(frame) {
  last_ = {frame.marginLeft, frame.marginTop, frame.marginLeft, frame.marginTop};
}

RECT FlowPlacer::Place(RECT& outer, int horizontal, int vertical, Element& element) {
  SIZE size = {};
  element.GetSize(size, *frame_.scale);
  int x = frame_.marginLeft;
  switch (horizontal) {
    case 1: x = frame_.width - frame_.marginRight - size.cx; break;
    case 2: x = last_.left; break;
    case 3: x = last_.right; break;
    default: break;
  }
  int y = frame_.marginTop;
  switch (vertical) {
    case 1: y = std::max(lowest_, frame_.minHeight); break;
    case 2: y = last_.top; break;
    case 3: y = last_.bottom; break;
    default: break;
  }
  last_ = {x, y, x + size.cx, y + size.cy};
  element.SetRect(*frame_.scale, last_);
  lowest_ = std::max<int>(lowest_, last_.bottom);
  outer = last_;
  return last_;
}

void FlowPlacer::GetSize(SIZE& size) const {
  size.cx = frame_.width;
  size.cy = std::max(frame_.minHeight, lowest_ + frame_.marginBottom);
}

}  // namespace Layout

namespace Controls {

namespace {
const UINT TextFlags = DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS | DT_NOPREFIX;
}

void TextBlock::Paint(HDC dc) const {
  const int mode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF color = ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  const HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  RECT where = rect;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &where, TextFlags);
  if (old) ::SelectObject(dc, old);
  ::SetTextColor(dc, color);
  ::SetBkMode(dc, mode);
}

int TextLayout::MeasureHeight(int w) const {
  if (!block) return 0;
  HDC dc = ::GetDC(hwnd);
  if (!dc) return 0;
  const HGDIOBJ old = block->font ? ::SelectObject(dc, block->font) : nullptr;
  RECT bounds = {0, 0, w, 0};
  ::DrawTextW(dc, block->text.c_str(), static_cast<int>(block->text.size()), &bounds, DT_CALCRECT | TextFlags);
  int height = bounds.bottom - bounds.top;
  if (maxLines != 0) {
    TEXTMETRICW metrics = {};
    if (::GetTextMetricsW(dc, &metrics)) height = std::min<int>(height, maxLines * metrics.tmHeight);
  }
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(hwnd, dc);
  return height;
}

void TextLayout::GetContentSize(SIZE& size, DpiScale& scale) {
  contentWidth_ = scale.ScaleX(width);
  size.cx = contentWidth_;
  size.cy = std::max(MeasureHeight(contentWidth_), scale.ScaleY(minHeight));
}

void TextLayout::SetContentRect(const RECT& rect) {
  if (!block) return;
  // The content width, not the rectangle's, which may be a pixel off.
  const int w = contentWidth_ ? contentWidth_ : rect.right - rect.left;
  block->rect = {rect.left, rect.top, rect.left + w, rect.top + MeasureHeight(w)};
}

}  // namespace Controls
