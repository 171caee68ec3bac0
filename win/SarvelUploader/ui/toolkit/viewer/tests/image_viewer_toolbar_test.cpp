// The viewer's toolbar on a plain owner window: its palettes, the tinted
// icons, the layout by DPI, presses that act on release over the same
// button, and the hide timer.
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_toolbar.hpp"

#include "platform/atl_window.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;

// Holds GDI+ open for its own lifetime. Bitmaps, brushes and fonts have to be gone before it is
// destroyed, so it is declared ahead of whatever uses them.
class GdiplusOn {
public:
  GdiplusOn() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiplusOn() { Gdiplus::GdiplusShutdown(token_); }

private:
  ULONG_PTR token_ = 0;
};

using OwnerTraits = ATL::CWinTraits<WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0>;

// Chains the toolbar the way the viewer does and keeps the commands it gets.
class ToolbarOwner : public ATL::CWindowImpl<ToolbarOwner, ATL::CWindow, OwnerTraits> {
public:
  // The toolbar sees each message first, and what it handles stops here. A WM_COMMAND that it
  // passes on is recorded, and FALSE sends the rest to the default window procedure.
  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override {
    if (toolbar.ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId)) return TRUE;
    if (message == WM_COMMAND) {
      // The low word of wParam is the command id, for example 1002 for the first button; the high
      // word carries the notification code.
      commands.push_back(LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }
  ImageViewerToolbar toolbar;
  std::vector<int> commands;
};

const UINT PreviousIcons[5] = {2500, 2501, 2502, 2503, 2504};
const UINT NextIcons[5] = {2505, 2506, 2507, 2508, 2509};
const UINT DeleteIcons[5] = {2515, 2516, 2517, 2518, 2519};
// With zero ids a button gets no image, so its measured width is the insets plus its text.
const UINT NoIcons[5] = {0, 0, 0, 0, 0};

// Packs client coordinates the way mouse messages carry them, x in the low word and y in the high
// word.
LPARAM At(POINT p) { return MAKELPARAM(p.x, p.y); }

// The value is 0xAARRGGBB, so a shift by 24 gives the alpha and a shift by 16 the red.
std::uint32_t PixelOf(Gdiplus::Bitmap& bitmap, int x, int y) {
  Gdiplus::Color colour;
  bitmap.GetPixel(x, y, &colour);
  return colour.GetValue();
}

class ToolbarTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The version is pinned before the owner and its toolbar member are constructed, so the style
    // is that of 10.0 (inset 14, height 60) whatever system runs the test.
    Util::SystemVersion version;
    version.major = 10;
    version.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&version);
    owner.reset(new ToolbarOwner);
    RECT place = {30, 30, 830, 630};
    ASSERT_TRUE(owner->Create(nullptr, place, L"toolbar"));
    auto& bar = owner->toolbar;
    bar.SetOwner(owner->m_hWnd);
    // The order of these calls sets the indices the tests use: 0 is command 1002, 1 is 1003 and 2
    // is 1001. ShowButton and EnableButton take the command id, while HitTest and GetPressed
    // answer with the index.
    bar.AddButton(1002, PreviousIcons, L"");
    bar.AddButton(1003, DeleteIcons, L"");
    bar.AddButton(1001, NextIcons, L"");
    bar.Layout();
    bar.MoveTo(100, 400);
    bar.Render();
    bar.Show();
  }
  void TearDown() override {
    // The window goes before the object, because its window procedure still refers to the object.
    // The checks cover a SetUp that stopped at its assertion, as TearDown runs then too.
    if (owner && owner->m_hWnd) owner->DestroyWindow();
    owner.reset();
    Util::ResetSystemVersion();
  }
  // A client point in the middle of the toolbar's button i.
  POINT ButtonCentre(int i) {
    // Button rectangles are relative to the toolbar, so its origin is added. At 96 DPI a button is
    // 60 wide, button 1 spans 60 to 120, and its centre is at x = 100 + 90 = 190.
    const RECT& b = owner->toolbar.GetButtons()[static_cast<std::size_t>(i)].rect;
    const RECT& r = owner->toolbar.GetRect();
    return POINT{r.left + (b.left + b.right) / 2, r.top + (b.top + b.bottom) / 2};
  }

  // Declared before the owner so that it is destroyed after it, when the toolbar's images and
  // cached bitmap are gone.
  GdiplusOn gdiplus;
  std::unique_ptr<ToolbarOwner> owner;
};

TEST(ViewerStyleTest, PalettesFollowTheSystemVersion) {
  // 6.0 and 6.3 share one palette, while 5.1 has its own colours and smaller metrics.
  const struct {
    DWORD major, minor;
    std::uint32_t background, toolbar, icon, disabled;
    int inset, height;
  } cases[] = {
      {10, 0, 0xFF000000, 0xDC000000, 0xFFFFFFFF, 0xFF808080, 14, 60},
      {6, 3, 0xFFFFFFFF, 0xFFF0F7FD, 0xFF0357BF, 0xFF808080, 14, 60},
      {6, 0, 0xFFFFFFFF, 0xFFF0F7FD, 0xFF0357BF, 0xFF808080, 14, 60},
      {5, 1, 0xFFFFFFFF, 0xFFECE9D8, 0xFF535151, 0xFFA9A9A9, 6, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    Util::SystemVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&version);
    // The default constructor looks up the version, so the override has to be in place by now.
    const ViewerStyle style;
    EXPECT_EQ(c.background, style.colors[0]);
    EXPECT_EQ(c.toolbar, style.colors[1]);
    EXPECT_EQ(c.icon, style.colors[5]);
    EXPECT_EQ(c.disabled, style.colors[7]);
    EXPECT_EQ(c.inset, style.inset);
    EXPECT_EQ(c.height, style.height);
    EXPECT_EQ(L"Segoe UI", style.fontName);
    EXPECT_FALSE(style.highContrast) << "the test prefix has high contrast off";
  }
  Util::ResetSystemVersion();
}

TEST(ViewerStyleTest, HighContrastTakesSystemColours) {
  // Wine refuses SPI_SETHIGHCONTRAST (error 1439), so the setting is given.
  ViewerStyle style = ViewerStyle::ForVersion(10, 0);
  // With the flag clear, ApplyHighContrast must leave the palette as it was, which the black
  // background confirms.
  HIGHCONTRASTW off = {sizeof(off), 0, nullptr};
  style.ApplyHighContrast(off);
  EXPECT_FALSE(style.highContrast);
  EXPECT_EQ(0xFF000000u, style.colors[0]);

  HIGHCONTRASTW on = {sizeof(on), HCF_HIGHCONTRASTON, nullptr};
  style.ApplyHighContrast(on);
  EXPECT_TRUE(style.highContrast);
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  // A COLORREF is 0x00BBGGRR, so red and blue change places and an opaque alpha is added: RGB(212,
  // 208, 200) is 0x00C8D0D4 as a COLORREF and 0xFFD4D0C8 here.
  const std::uint32_t opaqueFace = 0xFF000000u | (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  EXPECT_EQ(opaqueFace, style.colors[0]);
  EXPECT_EQ(opaqueFace, style.colors[1]);
  const COLORREF gray = ::GetSysColor(COLOR_GRAYTEXT);
  EXPECT_EQ(0xFF000000u | (GetRValue(gray) << 16) | (GetGValue(gray) << 8) | GetBValue(gray), style.colors[7]);
  EXPECT_EQ(14, style.inset) << "metrics stay the table's";
}

TEST(DrawTintedImageTest, WhiteBecomesTheTintAndAlphaStays) {
  GdiplusOn gdiplus;
  Gdiplus::Bitmap icon(2, 1, PixelFormat32bppARGB);
  icon.SetPixel(0, 0, Gdiplus::Color(255, 255, 255, 255));
  icon.SetPixel(1, 0, Gdiplus::Color(255, 0, 0, 0));
  Gdiplus::Bitmap target(4, 4, PixelFormat32bppARGB);
  {
    // The inner scope destroys the Graphics before the pixels are read, so the drawing is complete
    // by then.
    Gdiplus::Graphics graphics(&target);
    graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
    // The three factors scale red, green and blue: white gives 255, 127.5 and 0, hence the
    // tolerance of 2, and black stays 0 under any factor. The two icon pixels land at (1, 2) and
    // (2, 2).
    DrawTintedImage(graphics, icon, 1.0f, 0.5f, 0.0f, POINT{1, 2});
  }
  const std::uint32_t tinted = PixelOf(target, 1, 2);
  EXPECT_EQ(0xFFu, tinted >> 24);
  EXPECT_NEAR(255, static_cast<int>((tinted >> 16) & 0xFF), 2);
  EXPECT_NEAR(128, static_cast<int>((tinted >> 8) & 0xFF), 2);
  EXPECT_NEAR(0, static_cast<int>(tinted & 0xFF), 2);
  EXPECT_EQ(0xFF000000u, PixelOf(target, 2, 2)) << "black stays black";
  EXPECT_EQ(0u, PixelOf(target, 0, 0)) << "drawn unscaled at its point";
}

TEST_F(ToolbarTest, IconsForTheScreenDpiMakeTheButtonSizes) {
  // The pairs sit on the edges of the steps: 119 still takes the 32 pixel icon and 120 the next
  // one, and above 192 the side stays at 64.
  const struct {
    int dpi;
    UINT side;
  } picks[] = {{96, 32}, {119, 32}, {120, 40}, {144, 48}, {168, 56}, {192, 64}, {240, 64}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.dpi);
    ImageViewerToolbar bar;
    // The DPI is set first, because the button already holds its image when AddButton returns.
    bar.SetDpi(DpiScale::Fixed(p.dpi, p.dpi));
    bar.AddButton(1002, PreviousIcons, L"");
    ASSERT_TRUE(bar.GetButtons()[0].image) << "the PNG resources are linked in";
    EXPECT_EQ(p.side, bar.GetButtons()[0].image->GetWidth());
    const SIZE size = bar.MeasureButton(bar.GetButtons()[0]);
    // Insets scale with the exact DPI but the icon moves in steps. At 120 DPI MulDiv rounds 17.5
    // up to 18, so the width is 2 * 18 + 40 = 76 and the height 75.
    EXPECT_EQ(static_cast<LONG>(2 * ::MulDiv(14, p.dpi, 96) + p.side), size.cx);
    EXPECT_EQ(::MulDiv(60, p.dpi, 96), size.cy);
  }
  // Without an icon only the insets remain.
  ImageViewerToolbar bare;
  bare.SetDpi(DpiScale::Fixed(96, 96));
  bare.AddButton(1007, NoIcons, L"");
  EXPECT_EQ(28, bare.MeasureButton(bare.GetButtons()[0]).cx);
}

TEST_F(ToolbarTest, ButtonsSitSideBySideAndHiddenOnesLeaveTheRow) {
  auto& bar = owner->toolbar;
  const int dpi = bar.Dpi().DpiX();
  const int width = 2 * ::MulDiv(14, dpi, 96) + static_cast<int>(bar.GetButtons()[0].image->GetWidth());
  EXPECT_EQ(3 * width, bar.GetRect().right - bar.GetRect().left);
  EXPECT_EQ(width, bar.GetButtons()[1].rect.left);
  EXPECT_EQ(100, bar.GetRect().left) << "placed by its owner";

  // Hiding keeps the button in the list, so the next button is still index 2 although it is now
  // second in the row.
  bar.ShowButton(1003, false);
  EXPECT_EQ(2 * width, bar.GetRect().right - bar.GetRect().left);
  EXPECT_EQ(width, bar.GetButtons()[2].rect.left) << "next moved into the gap";
  EXPECT_EQ(2, bar.HitTest(ButtonCentre(2)));
  bar.ShowButton(1003, true);
  EXPECT_EQ(3 * width, bar.GetRect().right - bar.GetRect().left);
  // One pixel left of the toolbar, whose left edge is at 100.
  EXPECT_EQ(-1, bar.HitTest(POINT{99, 410}));
  EXPECT_TRUE(bar.GetCache()) << "rendered into its own bitmap";
}

TEST_F(ToolbarTest, AClickActsOnReleaseOverThePressedButton) {
  auto& bar = owner->toolbar;
  const struct {
    const char* what;
    int press, release;
    std::vector<int> commands;
  } cases[] = {
      {"press and release", 0, 0, {1002}},
      {"slide off", 0, 1, {}},
      {"slide off the toolbar", 2, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner->commands.clear();
    const POINT down = ButtonCentre(c.press);
    // The point (10, 10) lies well outside the toolbar, which starts at (100, 400).
    const POINT up = c.release >= 0 ? ButtonCentre(c.release) : POINT{10, 10};
    // SendMessage returns after the handler has run, so the pressed index and the capture can be
    // checked at once. The capture is what brings a release outside the window to the owner.
    owner->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(down));
    EXPECT_EQ(c.press, bar.GetPressed());
    EXPECT_EQ(owner->m_hWnd, ::GetCapture());
    owner->SendMessage(WM_LBUTTONUP, 0, At(up));
    EXPECT_EQ(-1, bar.GetPressed());
    EXPECT_EQ(nullptr, ::GetCapture());
    // The command is posted, not sent, so it reaches the owner's list when the queue is pumped.
    pump_pending();
    EXPECT_EQ(c.commands, owner->commands);
  }
  // A disabled button is hit and still posts; the owner finds nothing to do.
  owner->commands.clear();
  bar.EnableButton(1002, false);
  owner->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(ButtonCentre(0)));
  owner->SendMessage(WM_LBUTTONUP, 0, At(ButtonCentre(0)));
  pump_pending();
  EXPECT_EQ(std::vector<int>{1002}, owner->commands);
  // Hidden, the toolbar takes no press.
  bar.Toggle();
  EXPECT_FALSE(bar.IsVisible());
  owner->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(ButtonCentre(0)));
  EXPECT_EQ(-1, bar.GetPressed());
  EXPECT_EQ(nullptr, ::GetCapture());
}

TEST_F(ToolbarTest, HoverFollowsTheMouseAndLeavesWithIt) {
  auto& bar = owner->toolbar;
  owner->SendMessage(WM_MOUSEMOVE, 0, At(ButtonCentre(1)));
  EXPECT_EQ(1, bar.GetHovered());
  owner->SendMessage(WM_MOUSEMOVE, 0, At(POINT{5, 5}));
  EXPECT_EQ(-1, bar.GetHovered());
  owner->SendMessage(WM_MOUSEMOVE, 0, At(ButtonCentre(2)));
  // This message carries no position, so the hover has to be cleared without a hit test.
  owner->SendMessage(WM_MOUSELEAVE);
  EXPECT_EQ(-1, bar.GetHovered());
}

TEST_F(ToolbarTest, TheHideTimerKeepsItOnlyUnderTheCursor) {
  auto& bar = owner->toolbar;
  POINT onButton = ButtonCentre(1);
  owner->ClientToScreen(&onButton);
  // The timer handler looks at the real cursor, not at a message parameter, so the test has to
  // move the cursor itself.
  ASSERT_TRUE(::SetCursorPos(onButton.x, onButton.y));
  POINT cursor = {};
  // Waits until the system reports the new position; a timer message sent earlier could still be
  // judged by the old one.
  ASSERT_TRUE(pump_until([&] { return ::GetCursorPos(&cursor) && cursor.x == onButton.x && cursor.y == onButton.y; }));
  // Sent directly with the timer's id, so the test does not wait for the real interval.
  owner->SendMessage(WM_TIMER, ImageViewerToolbar::HideTimer);
  EXPECT_TRUE(bar.IsVisible());

  POINT away = {20, 20};
  owner->ClientToScreen(&away);
  ASSERT_TRUE(::SetCursorPos(away.x, away.y));
  ASSERT_TRUE(pump_until([&] { return ::GetCursorPos(&cursor) && cursor.x == away.x && cursor.y == away.y; }));
  owner->SendMessage(WM_TIMER, ImageViewerToolbar::HideTimer);
  EXPECT_FALSE(bar.IsVisible());
  // Hidden, a timer message over a button brings it back.
  ASSERT_TRUE(::SetCursorPos(onButton.x, onButton.y));
  // The x coordinate is enough here, since the button and the point away from it differ in x.
  ASSERT_TRUE(pump_until([&] { return ::GetCursorPos(&cursor) && cursor.x == onButton.x; }));
  owner->SendMessage(WM_TIMER, ImageViewerToolbar::HideTimer);
  EXPECT_TRUE(bar.IsVisible());
}

TEST_F(ToolbarTest, AButtonWithTextIsWiderByItsText) {
  auto& bar = owner->toolbar;
  // The button is measured without a new Layout. Having no icon, it shows the width of its text on
  // top of the insets.
  bar.AddButton(1007, NoIcons, L"Open with");
  const SIZE size = bar.MeasureButton(bar.GetButtons().back());
  const int insets = 2 * ::MulDiv(14, bar.Dpi().DpiX(), 96);
  // Probes for the font to choose the expectation: a null result means that text measures as
  // nothing.
  const auto font = CreateGdiplusFont(L"Segoe UI", 10.0f);
  if (!font) {
    // Without a family GDI+ can find (a prefix without font replacements)
    // the text has no width.
    EXPECT_EQ(insets, size.cx);
    return;
  }
  EXPECT_GT(size.cx, insets + 20);
}

}  // namespace
