#pragma once
// Pages place their controls in code: each control is an element with a size
// and margins in 96-DPI units, placed one after another in a frame by the
// flow placer. Elements and placer live on the stack for one pass.
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <memory>
#include <string>

#include <windows.h>

namespace Gdiplus {
class Image;
}

namespace WTL {
class CHyperLink;
}

namespace Layout {

class Element {
public:
  virtual ~Element() = default;
  // The outer size: content plus margins, in device pixels.
  virtual void GetSize(SIZE& size, DpiScale& scale) = 0;
  // The outer rectangle; the content is placed inside the margins.
  virtual void SetRect(DpiScale& scale, const RECT& rect) = 0;
  virtual void GetContentSize(SIZE& size, DpiScale& scale) = 0;
  virtual void SetContentRect(const RECT& rect) = 0;
};

// Margins in 96-DPI units; negative ones pull the content outwards.
template <class T>
class ElementWithMargins : public Element {
public:
  int marginLeft = 0;
  int marginTop = 0;
  int marginRight = 0;
  int marginBottom = 0;

  T& Margins(int left, int top, int right, int bottom) {
    marginLeft = left;
    marginTop = top;
    marginRight = right;
    marginBottom = bottom;
    return static_cast<T&>(*this);
  }

  // The margins of an axis are summed and converted once, while SetRect
  // converts each; the two may differ by a pixel at some DPI values.
  void GetSize(SIZE& size, DpiScale& scale) override {
    GetContentSize(size, scale);
    size.cx += ::MulDiv(marginLeft + marginRight, scale.DpiX(), 96);
    size.cy += ::MulDiv(marginTop + marginBottom, scale.DpiY(), 96);
  }
  void SetRect(DpiScale& scale, const RECT& rect) override {
    RECT margins = {marginLeft, marginTop, marginRight, marginBottom};
    scale.ScaleRect(margins);
    const RECT content = {rect.left + margins.left, rect.top + margins.top, rect.right - margins.right,
                          rect.bottom - margins.bottom};
    SetContentRect(content);
  }
};

class Spacer : public ElementWithMargins<Spacer> {
public:
  Spacer(int w, int h) : width(w), height(h) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT&) override {}
  int width;
  int height;
};

// A spacer whose place the caller paints itself.
class PlaceHolder : public Spacer {
public:
  PlaceHolder(int w, int h, RECT* where) : Spacer(w, h), target(where) {}
  void SetContentRect(const RECT& rect) override;
  RECT* target;
};

class Control : public ElementWithMargins<Control> {
public:
  Control(HWND window, int w, int h) : height(h), width(w), hwnd(window) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT& rect) override;
  int height;
  int width;
  HWND hwnd;
};

// As large as its caption needs, at least the minimum.
class Button : public ElementWithMargins<Button> {
public:
  Button(HWND window, int min_w, int min_h) : minHeight(min_h), minWidth(min_w), hwnd(window) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT& rect) override;
  int minHeight;
  int minWidth;
  HWND hwnd;
};

class TextStatic : public ElementWithMargins<TextStatic> {
public:
  explicit TextStatic(HWND window);
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT& rect) override;
  int wrapWidth = 0;
  int minHeight = 0;
  unsigned char wordWrap = 0;
  unsigned char pathEllipsis = 0;
  HWND hwnd;
};

// The image is placed at its own pixel size, which the loader chose for the screen.
class ImageLayout : public ElementWithMargins<ImageLayout> {
public:
  ImageLayout(std::shared_ptr<Gdiplus::Image> picture, RECT* where) : image(std::move(picture)), target(where) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT& rect) override;
  std::shared_ptr<Gdiplus::Image> image;
  RECT* target;
  int minWidth = 0;
  int minHeight = 0;
};

class HyperLink : public ElementWithMargins<HyperLink> {
public:
  explicit HyperLink(WTL::CHyperLink* link) : control(link) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT& rect) override;
  WTL::CHyperLink* control;
};

// The frame of one pass: all lengths in device pixels.
class Bounds {
public:
  explicit Bounds(DpiScale& dpi) : scale(&dpi) {}
  Bounds& SetWidth(int v) {
    width = scale->ScaleX(v);
    return *this;
  }
  Bounds& SetHeight(int v) {
    minHeight = scale->ScaleY(v);
    return *this;
  }
  Bounds& SetMargins(int left, int top, int right, int bottom) {
    RECT margins = {left, top, right, bottom};
    scale->ScaleRect(margins);
    marginLeft = margins.left;
    marginTop = margins.top;
    marginRight = margins.right;
    marginBottom = margins.bottom;
    return *this;
  }

  DpiScale* scale;
  int width = 0;
  int minHeight = 0;
  int marginLeft = 0;
  int marginTop = 0;
  int marginRight = 0;
  int marginBottom = 0;
};

// Horizontal modes: 0 at the left margin, 1 against the right margin, 2 at the
// left edge of the last element, 3 right of it. Vertical modes: 0 at the top
// margin, 1 below everything (at least at the minimum height), 2 in the last
// element's row, 3 below the last element. Other values act as 0.
class FlowPlacer {
public:
  explicit FlowPlacer(const Bounds& frame);
  RECT Place(RECT& outer, int horizontal, int vertical, Element& element);
  void GetSize(SIZE& size) const;
  int Lowest() const { return lowest_; }

private:
  Bounds frame_;
  int lowest_ = 0;
  RECT last_;
};

}  // namespace Layout

namespace Controls {

// A block of text its window paints: where, what and in which font.
struct TextBlock {
  RECT rect = {};
  std::wstring text;
  HFONT font = nullptr;
  // Transparent, in the window text colour, wrapped and cut with an ellipsis.
  void Paint(HDC dc) const;
};

class TextLayout : public Layout::ElementWithMargins<TextLayout> {
public:
  TextLayout(TextBlock* text_block, HWND measure_window, int w)
      : block(text_block), hwnd(measure_window), width(w) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override;
  void SetContentRect(const RECT& rect) override;
  // The wrapped height for a width in device pixels, cut to maxLines lines.
  int MeasureHeight(int w) const;

  TextBlock* block;
  HWND hwnd;
  int width;
  int minHeight = 0;
  int maxLines = 0;

private:
  int contentWidth_ = 0;
};

}  // namespace Controls
