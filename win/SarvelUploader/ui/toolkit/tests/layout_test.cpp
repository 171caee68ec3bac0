#include "win/SarvelUploader/ui/toolkit/layout.hpp"

#include "platform/wtl_hyperlink.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

namespace {

using sarvel::test::ui::rect_in_parent;

class GdiPlus {
public:
  GdiPlus() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiPlus() { Gdiplus::GdiplusShutdown(token_); }

private:
  ULONG_PTR token_ = 0;
};

// A text step of a fixed size in 96-DPI units, so the pass is exact.
class FixedText : public Layout::ElementWithMargins<FixedText> {
public:
  FixedText(int w, int h) : w_(w), h_(h) {}
  void GetContentSize(SIZE& size, DpiScale& scale) override {
    size.cx = scale.ScaleX(w_);
    size.cy = scale.ScaleY(h_);
  }
  void SetContentRect(const RECT& rect) override { content = rect; }
  RECT content = {};

private:
  int w_, h_;
};

std::wstring R(const RECT& r) {
  return L"(" + std::to_wstring(r.left) + L", " + std::to_wstring(r.top) + L", " + std::to_wstring(r.right) + L", " +
         std::to_wstring(r.bottom) + L")";
}

// A page with the sign-in controls as real child windows.
class Page {
public:
  Page() {
    window = ::CreateWindowExW(0, L"STATIC", L"page", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 40, 40, 700,
                               900, nullptr, nullptr, nullptr, nullptr);
    font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  }
  ~Page() { ::DestroyWindow(window); }
  HWND Child(const wchar_t* cls, const wchar_t* text, int id, DWORD style = 0, int width = 10) {
    HWND child = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, width, 20, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return child;
  }
  HWND window;
  HFONT font;
};

struct Expected {
  RECT outer, content;
  int lowest;
};

// The sign-in page: the table at 96 DPI, and the same pass at 144 DPI where
// every length is converted (the axis' margins summed first in the size).
TEST(Layout, SignInPageTable) {
  GdiPlus gdiplus;
  DpiScale scale;
  const int dpi = scale.DpiX();
  ASSERT_TRUE(dpi == 96 || dpi == 144) << dpi;
  Page page;
  RECT logo_rect = {};
  const int logo_w = dpi == 96 ? 100 : 150, logo_h = dpi == 96 ? 30 : 45;
  auto logo = std::make_shared<Gdiplus::Bitmap>(logo_w, logo_h, PixelFormat32bppPARGB);

  Layout::Bounds frame(scale);
  frame.SetWidth(358).SetHeight(475).SetMargins(41, 22, 39, 16);
  Layout::FlowPlacer placer(frame);

  HWND edit1 = page.Child(L"EDIT", L"", 1001, WS_BORDER);
  HWND edit2 = page.Child(L"EDIT", L"", 1003, WS_BORDER);
  HWND button1 = page.Child(L"BUTTON", L"OK", 1004);
  HWND button2 = page.Child(L"BUTTON", L"Go", 1007);
  HWND edit3 = page.Child(L"EDIT", L"", 1011, WS_BORDER);

  Layout::ImageLayout step1(logo, &logo_rect);
  step1.Margins(14, 12, 0, 19);
  FixedText step2(60, 13);
  step2.Margins(0, 2, 0, 0);
  Layout::Control step3(edit1, 278, 20);
  step3.Margins(0, 2, 0, 0);
  FixedText step4(90, 13);
  step4.Margins(0, 13, 4, 0);
  FixedText step5(60, 13);
  step5.Margins(0, 13, 0, 0);
  Layout::Control step6(edit2, 278, 20);
  step6.Margins(0, 2, 0, 0);
  Layout::Button step7(button1, 75, 23);
  step7.Margins(0, 3, 0, 0);
  Layout::Spacer step8(0, 4);
  step8.Margins(0, 0, 0, 0);
  Layout::Button step9(button2, 75, 23);
  step9.Margins(0, 12, 0, 0);
  FixedText step10(100, 13);
  step10.Margins(0, 16, 4, 0);
  Layout::Control step11(edit3, 297, 30);
  step11.Margins(0, 10, 0, 0);

  const struct {
    Layout::Element* element;
    int h, v;
  } steps[] = {{&step1, 0, 0}, {&step2, 0, 3}, {&step3, 0, 3}, {&step4, 1, 3}, {&step5, 0, 2},  {&step6, 0, 3},
               {&step7, 0, 3}, {&step8, 0, 3}, {&step9, 0, 3}, {&step10, 1, 2}, {&step11, 0, 3}};
  const Expected at96[] = {
      {{41, 22, 155, 83}, {55, 34, 155, 64}, 83},       {{41, 83, 101, 98}, {41, 85, 101, 98}, 98},
      {{41, 98, 319, 120}, {41, 100, 319, 120}, 120},   {{225, 120, 319, 146}, {225, 133, 315, 146}, 146},
      {{41, 120, 101, 146}, {41, 133, 101, 146}, 146},  {{41, 146, 319, 168}, {41, 148, 319, 168}, 168},
      {{41, 168, 116, 194}, {41, 171, 116, 194}, 194},  {{41, 194, 41, 198}, {41, 194, 41, 198}, 198},
      {{41, 198, 116, 233}, {41, 210, 116, 233}, 233},  {{215, 198, 319, 227}, {215, 214, 315, 227}, 233},
      {{41, 227, 338, 267}, {41, 237, 338, 267}, 267},
  };
  const Expected at144[] = {
      {{62, 33, 233, 125}, {83, 51, 233, 96}, 125},     {{62, 125, 152, 148}, {62, 128, 152, 148}, 148},
      {{62, 148, 479, 181}, {62, 151, 479, 181}, 181},  {{337, 181, 478, 221}, {337, 201, 472, 221}, 221},
      {{62, 181, 152, 221}, {62, 201, 152, 221}, 221},  {{62, 221, 479, 254}, {62, 224, 479, 254}, 254},
      {{62, 254, 175, 294}, {62, 259, 175, 294}, 294},  {{62, 294, 62, 300}, {62, 294, 62, 300}, 300},
      {{62, 300, 175, 353}, {62, 318, 175, 353}, 353},  {{322, 300, 478, 344}, {322, 324, 472, 344}, 353},
      {{62, 344, 508, 404}, {62, 359, 508, 404}, 404},
  };
  const Expected* expected = dpi == 96 ? at96 : at144;
  HWND placed[] = {nullptr, nullptr, edit1, nullptr, nullptr, edit2, button1, nullptr, button2, nullptr, edit3};
  FixedText* fixed[] = {nullptr, &step2, nullptr, &step4, &step5, nullptr, nullptr, nullptr, nullptr, &step10, nullptr};
  for (int i = 0; i < 11; ++i) {
    RECT outer = {};
    placer.Place(outer, steps[i].h, steps[i].v, *steps[i].element);
    EXPECT_EQ(R(expected[i].outer), R(outer)) << "step " << i + 1;
    EXPECT_EQ(expected[i].lowest, placer.Lowest()) << "step " << i + 1;
    RECT content = {};
    if (placed[i]) content = rect_in_parent(placed[i]);
    if (fixed[i]) content = fixed[i]->content;
    if (i == 0) content = logo_rect;
    if (i != 7) EXPECT_EQ(R(expected[i].content), R(content)) << "step " << i + 1;
  }
  SIZE size = {};
  placer.GetSize(size);
  EXPECT_EQ(dpi == 96 ? 358 : 537, size.cx);
  EXPECT_EQ(dpi == 96 ? 475 : 713, size.cy);
  ::SetWindowPos(page.window, nullptr, 0, 0, size.cx + 20, size.cy + 40, SWP_NOMOVE | SWP_NOZORDER);
  sarvel::test::ui::pump_pending();
  sarvel::test::ui::save_screenshot(page.window, "layout", "sign_in");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(page.window));
}

TEST(Layout, PlacerModesAndEdges) {
  // Frame 200 wide, margins 10, two elements of 50 x 20, all in 96-DPI units;
  // at 144 each length is MulDiv(v, 144, 96), halves away from zero.
  const struct {
    int dpi;
    const char* name;
    int min_height;
    int h1, v1, h2, v2;
    int top_margin2;
    RECT second_outer;
    int content_top;
    SIZE size;
  } cases[] = {
      // Side by side in one row.
      {96, "right of last, same row", 0, 0, 0, 3, 2, 0, {60, 10, 110, 30}, 10, {200, 40}},
      {144, "right of last, same row", 0, 0, 0, 3, 2, 0, {90, 15, 165, 45}, 15, {300, 60}},
      // Right-aligned in the row of the previous one.
      {96, "right-aligned, same row", 0, 0, 0, 1, 2, 0, {140, 10, 190, 30}, 10, {200, 40}},
      {144, "right-aligned, same row", 0, 0, 0, 1, 2, 0, {210, 15, 285, 45}, 15, {300, 60}},
      // Mode 1 below everything, but not above the minimum height.
      {96, "below all at min height", 300, 0, 0, 0, 1, 0, {10, 300, 60, 320}, 300, {200, 330}},
      {144, "below all at min height", 300, 0, 0, 0, 1, 0, {15, 450, 90, 480}, 450, {300, 495}},
      {96, "below all, no minimum", 0, 0, 0, 2, 1, 0, {10, 30, 60, 50}, 30, {200, 60}},
      {144, "below all, no minimum", 0, 0, 0, 2, 1, 0, {15, 45, 90, 75}, 45, {300, 90}},
      // Any other mode value acts as 0.
      {96, "unknown modes", 0, 0, 0, 7, -1, 0, {10, 10, 60, 30}, 10, {200, 40}},
      {144, "unknown modes", 0, 0, 0, 7, -1, 0, {15, 15, 90, 45}, 15, {300, 60}},
      // A negative top margin: the outer box is smaller, the content starts
      // above it; at 144 the -3 becomes -5 (-4.5 away from zero).
      {96, "negative margin", 0, 0, 0, 2, 3, -3, {10, 30, 60, 47}, 27, {200, 57}},
      {144, "negative margin", 0, 0, 0, 2, 3, -3, {15, 45, 90, 70}, 40, {300, 85}},
  };
  for (const auto& c : cases) {
    DpiScale scale = DpiScale::Fixed(c.dpi, c.dpi);
    Layout::Bounds frame(scale);
    frame.SetWidth(200).SetHeight(c.min_height).SetMargins(10, 10, 10, 10);
    Layout::FlowPlacer placer(frame);
    FixedText first(50, 20), second(50, 20);
    second.Margins(0, c.top_margin2, 0, 0);
    RECT outer = {};
    placer.Place(outer, c.h1, c.v1, first);
    placer.Place(outer, c.h2, c.v2, second);
    EXPECT_EQ(R(c.second_outer), R(outer)) << c.name << " at " << c.dpi;
    EXPECT_EQ(c.content_top, second.content.top) << c.name << " at " << c.dpi;
    SIZE size = {};
    placer.GetSize(size);
    EXPECT_EQ(c.size.cx, size.cx) << c.name << " at " << c.dpi;
    EXPECT_EQ(c.size.cy, size.cy) << c.name << " at " << c.dpi;
  }
  DpiScale scale = DpiScale::Fixed(96, 96);
  // Nothing placed: the frame width and the larger of minimum height and bottom margin.
  Layout::Bounds frame(scale);
  frame.SetWidth(120).SetHeight(5).SetMargins(1, 2, 3, 16);
  Layout::FlowPlacer empty(frame);
  SIZE size = {};
  empty.GetSize(size);
  EXPECT_EQ(120, size.cx);
  EXPECT_EQ(16, size.cy);
  // An image layout without an image still takes its margins.
  RECT target = {-1, -1, -1, -1};
  Layout::ImageLayout none(nullptr, &target);
  none.Margins(4, 5, 6, 7);
  SIZE image_size = {};
  none.GetSize(image_size, scale);
  EXPECT_EQ(10, image_size.cx);
  EXPECT_EQ(12, image_size.cy);
  // At 144 DPI a control of 278 x 20 with top margin 2 has outer size (417, 33).
  DpiScale at144 = DpiScale::Fixed(144, 144);
  Layout::Control control(nullptr, 278, 20);
  control.Margins(0, 2, 0, 0);
  SIZE control_size = {};
  control.GetSize(control_size, at144);
  EXPECT_EQ(417, control_size.cx);
  EXPECT_EQ(33, control_size.cy);
  // Margins of 1 and 1 at 144: the size converts 2 (3 pixels), the placement
  // each (2 + 2): the content is a pixel narrower than its size; nothing corrects it.
  FixedText odd(10, 10);
  odd.Margins(1, 0, 1, 0);
  SIZE odd_size = {};
  odd.GetSize(odd_size, at144);
  EXPECT_EQ(18, odd_size.cx);
  odd.SetRect(at144, RECT{0, 0, odd_size.cx, odd_size.cy});
  EXPECT_EQ(14, odd.content.right - odd.content.left);
}

// The measuring elements against the measurements the test takes itself.
TEST(Layout, MeasuredElementsMatchTheTextMetrics) {
  DpiScale scale;
  Page page;
  HDC dc = ::GetDC(page.window);
  const HGDIOBJ old = ::SelectObject(dc, page.font);
  const std::wstring long_text = L"The quick brown fox jumps over the lazy dog and keeps running far away.";
  const std::wstring path_text = L"C:\\Users\\Someone\\Documents\\A very long folder name\\file.txt";

  struct Case {
    const char* name;
    const std::wstring* text;
    DWORD style;
    bool wrap;
    int wrap_width;
    int min_height;
    UINT flags;
  };
  const Case cases[] = {
      {"one line", &long_text, 0, false, 100, 0, DT_CALCRECT},
      {"word wrap", &long_text, 0, true, 100, 0, DT_CALCRECT | DT_WORDBREAK},
      {"minimum height wins", &long_text, 0, false, 0, 60, DT_CALCRECT},
      // Wine's DrawTextW asserts when a path has to be shortened while
      // measuring (dlls/user32/text.c: "pellip->under == 0"); this path fits.
      {"path ellipsis", &path_text, SS_PATHELLIPSIS, false, 600, 0, DT_CALCRECT | DT_PATH_ELLIPSIS},
  };
  for (const Case& c : cases) {
    // Wide enough that the static's own painting does not shorten the path either.
    HWND label = page.Child(L"STATIC", c.text->c_str(), 2000, c.style, 600);
    Layout::TextStatic text(label);
    EXPECT_EQ((c.style & SS_PATHELLIPSIS) ? 1 : 0, text.pathEllipsis) << c.name;
    text.wrapWidth = c.wrap_width;
    text.minHeight = c.min_height;
    text.wordWrap = c.wrap ? 1 : 0;
    SIZE size = {};
    text.GetContentSize(size, scale);
    RECT expected = {0, 0, scale.ScaleX(c.wrap_width), scale.ScaleY(c.min_height)};
    ::DrawTextW(dc, c.text->c_str(), -1, &expected, c.flags);
    // A pixel beyond the measure for the ink of an antialiased last glyph.
    EXPECT_EQ(expected.right - expected.left + 1, size.cx) << c.name;
    EXPECT_EQ(std::max<int>(expected.bottom - expected.top, scale.ScaleY(c.min_height)), size.cy) << c.name;
    if (c.wrap) EXPECT_GT(size.cy, expected.bottom / 2) << c.name;
    ::DestroyWindow(label);
  }

  // A button with a long caption: text extent plus margins raised to 10 and 1.
  HWND button = page.Child(L"BUTTON", L"A rather long button caption", 2001);
  RECT margins = {};
  ::SendMessageW(button, BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margins));
  SIZE extent = {};
  const std::wstring caption = L"A rather long button caption";
  ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  Layout::Button button_element(button, 75, 23);
  SIZE button_size = {};
  button_element.GetContentSize(button_size, scale);
  const int side = std::max<int>(margins.left, scale.ScaleX(10)) + std::max<int>(margins.right, scale.ScaleX(10));
  const int edge = std::max<int>(margins.top, scale.ScaleX(1)) + std::max<int>(margins.bottom, scale.ScaleX(1));
  EXPECT_EQ(std::max<int>(extent.cx + side, scale.ScaleX(75)), button_size.cx);
  EXPECT_EQ(std::max<int>(extent.cy + edge, scale.ScaleY(23)), button_size.cy);
  EXPECT_GT(button_size.cx, scale.ScaleX(75)) << "the caption is longer than the minimum";

  // The text block: wrapped height for the width, cut to the maximum lines.
  Controls::TextBlock block;
  block.text = long_text + L" " + long_text + L" " + long_text;
  block.font = page.font;
  TEXTMETRICW metrics = {};
  ::GetTextMetricsW(dc, &metrics);
  const struct {
    int max_lines;
  } line_cases[] = {{0}, {2}, {1}};
  for (const auto& c : line_cases) {
    Controls::TextLayout layout(&block, page.window, 150);
    layout.maxLines = c.max_lines;
    SIZE size = {};
    layout.GetContentSize(size, scale);
    RECT expected = {0, 0, scale.ScaleX(150), 0};
    ::DrawTextW(dc, block.text.c_str(), -1, &expected,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS | DT_NOPREFIX);
    int height = expected.bottom;
    if (c.max_lines) height = std::min<int>(height, c.max_lines * metrics.tmHeight);
    EXPECT_EQ(scale.ScaleX(150), size.cx);
    EXPECT_EQ(height, size.cy) << c.max_lines;
    layout.SetRect(scale, RECT{5, 7, 5 + size.cx, 7 + size.cy + 40});
    EXPECT_EQ(R(RECT{5, 7, 5 + size.cx, 7 + height}), R(block.rect)) << "shorter than the content rectangle";
  }

  // The hyperlink element: the control's ideal size, nothing without a label.
  WTL::CHyperLink link;
  HWND link_window = page.Child(L"STATIC", L"", 2002, SS_NOTIFY);
  link.SubclassWindow(link_window);
  Layout::HyperLink without(&link);
  SIZE none = {1, 1};
  without.GetContentSize(none, scale);
  EXPECT_EQ(0, none.cx);
  EXPECT_EQ(0, none.cy);
  link.SetLabel(L"Forgot your password?");
  Layout::HyperLink with(&link);
  SIZE ideal = {}, got = {};
  link.GetIdealSize(ideal);
  with.GetContentSize(got, scale);
  EXPECT_EQ(ideal.cx + 1, got.cx) << "a pixel for the ink past the advance";
  EXPECT_EQ(ideal.cy, got.cy);
  EXPECT_GT(got.cx, 0);

  ::SelectObject(dc, old);
  ::ReleaseDC(page.window, dc);
}

}  // namespace

namespace {

// The page's two other shapes: control 1006 shown, and a captcha after step 7.
TEST(Layout, SignInVariants) {
  struct Step {
    int w, h, top, right, hmode, vmode, left = 0, bottom = 0;
  };
  const Step head[] = {{100, 30, 12, 0, 0, 0, 14, 19}, {60, 13, 2, 0, 0, 3},  {278, 20, 2, 0, 0, 3},
                       {90, 13, 13, 4, 1, 3},  {60, 13, 13, 0, 0, 2}, {278, 20, 2, 0, 0, 3},
                       {75, 23, 3, 0, 0, 3}};
  const Step tail[] = {{75, 23, 12, 0, 0, 3}, {100, 13, 16, 4, 1, 2}, {297, 30, 10, 0, 0, 3}};
  const std::vector<Step> shown = {{278, 39, 14, 0, 0, 3}};
  const std::vector<Step> captcha_steps = {
      {120, 40, 24, 0, 0, 3}, {60, 16, 10, 0, 0, 3}, {156, 20, 2, 0, 0, 3}, {0, 4, 0, 0, 0, 3}};
  // The same steps in 96-DPI units at both densities; at 144 every length is
  // MulDiv(v, 144, 96) and the margins of an axis are summed before scaling.
  const struct {
    int dpi;
    const char* name;
    std::vector<Step> middle;
    int head_lowest;
    std::vector<RECT> outers;  // of the middle steps, then of the tail
    RECT captcha_target;
    int height;
  } cases[] = {
      {96, "control 1006 shown", shown, 194,
       {{41, 194, 319, 247}, {41, 247, 116, 282}, {215, 247, 319, 276}, {41, 276, 338, 316}}, {}, 475},
      {144, "control 1006 shown", shown, 294,
       {{62, 294, 479, 374}, {62, 374, 175, 427}, {322, 374, 478, 418}, {62, 418, 508, 478}}, {}, 713},
      {96, "captcha", captcha_steps, 194,
       {{41, 194, 161, 258}, {41, 258, 101, 284}, {41, 284, 197, 306}, {41, 306, 41, 310}, {41, 310, 116, 345},
        {215, 310, 319, 339}, {41, 339, 338, 379}},
       {41, 218, 161, 258}, 475},
      {144, "captcha", captcha_steps, 294,
       {{62, 294, 242, 390}, {62, 390, 152, 429}, {62, 429, 296, 462}, {62, 462, 62, 468}, {62, 468, 175, 521},
        {322, 468, 478, 512}, {62, 512, 508, 572}},
       {62, 330, 242, 390}, 713},
  };
  for (const auto& c : cases) {
    DpiScale scale = DpiScale::Fixed(c.dpi, c.dpi);
    Layout::Bounds frame(scale);
    frame.SetWidth(358).SetHeight(475).SetMargins(41, 22, 39, 16);
    Layout::FlowPlacer placer(frame);
    RECT outer = {};
    for (const Step& s : head) {
      FixedText e(s.w, s.h);
      e.Margins(s.left, s.top, s.right, s.bottom);
      placer.Place(outer, s.hmode, s.vmode, e);
    }
    ASSERT_EQ(c.head_lowest, placer.Lowest()) << c.name << " at " << c.dpi;
    std::vector<RECT> got;
    RECT captcha = {};
    for (const Step& s : c.middle) {
      if (s.w == 120) {
        Layout::PlaceHolder holder(s.w, s.h, &captcha);
        holder.Margins(0, s.top, 0, 0);
        placer.Place(outer, s.hmode, s.vmode, holder);
      } else {
        FixedText e(s.w, s.h);
        e.Margins(0, s.top, s.right, 0);
        placer.Place(outer, s.hmode, s.vmode, e);
      }
      got.push_back(outer);
    }
    for (const Step& s : tail) {
      FixedText e(s.w, s.h);
      e.Margins(0, s.top, s.right, 0);
      placer.Place(outer, s.hmode, s.vmode, e);
      got.push_back(outer);
    }
    ASSERT_EQ(c.outers.size(), got.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(R(c.outers[i]), R(got[i])) << c.name << " at " << c.dpi << " step " << i;
    EXPECT_EQ(R(c.captcha_target), R(captcha)) << c.name << " at " << c.dpi << ": the target";
    SIZE size = {};
    placer.GetSize(size);
    EXPECT_EQ(c.dpi == 96 ? 358 : 537, size.cx) << c.name << " at " << c.dpi;
    EXPECT_EQ(c.height, size.cy) << c.name << " at " << c.dpi;
  }
}

}  // namespace
