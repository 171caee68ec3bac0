// The dark caption on a real window: its geometry by DPI, the frame moved up
// to the window's top, the hit codes, hover, press and release of the caption
// buttons, and the plain window it becomes when switched off or before
// Windows 10 (the system version comes through the version override; Wine
// itself reports Windows 7 to a new prefix).
#include "win/SarvelUploader/ui/toolkit/viewer/custom_frame_window.hpp"

#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;
using sarvel::test::ui::save_screenshot;
using Button = CustomFrameWindow::CaptionButton;

class GdiplusStarted {
public:
  GdiplusStarted() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiplusStarted() { Gdiplus::GdiplusShutdown(token_); }

private:
  ULONG_PTR token_ = 0;
};

// Fills only the view rectangle, so whatever a screenshot shows in the caption was drawn by the
// base class. The counter lets a test see that painting reached this override.
class PaintedFrame : public CustomFrameWindow {
public:
  void DoPaint(HDC dc) override {
    ++paints;
    RECT view = {};
    GetViewRect(&view);
    HBRUSH brush = ::CreateSolidBrush(RGB(0, 90, 160));
    ::FillRect(dc, &view, brush);
    ::DeleteObject(brush);
  }
  int paints = 0;
};

Util::SystemVersion Version(DWORD major, DWORD minor) {
  Util::SystemVersion version;
  version.major = major;
  version.minor = minor;
  version.platform = VER_PLATFORM_WIN32_NT;
  return version;
}

bool SameRect(const RECT& a, const RECT& b) { return ::EqualRect(&a, &b) != FALSE; }

std::string Text(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Halves with integer division: a close button at (754, 1, 800, 33) gives (777, 17).
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class CustomFrameTest : public ::testing::Test {
protected:
  // Each test starts with a frame opened as on Windows 10; one that needs an older system calls
  // Open again.
  void SetUp() override { Open(10); }
  // A test may already have closed the window, hence the check of m_hWnd. A window that is still
  // open is destroyed before its C++ object goes, because ATL expects that order. The version
  // override is lifted last, so that it doesn't reach the next test.
  void TearDown() override {
    if (frame && frame->m_hWnd) frame->DestroyWindow();
    frame.reset();
    Util::ResetSystemVersion();
  }
  // Replaces the current frame, if there is one. The override goes in before the new frame is
  // constructed, so the frame can't see the real system version at any point of its creation.
  void Open(DWORD major) {
    if (frame && frame->m_hWnd) frame->DestroyWindow();
    const Util::SystemVersion version = Version(major, 0);
    Util::OverrideSystemVersion(&version);
    frame.reset(new PaintedFrame);
    RECT place = {40, 40, 840, 640};
    ASSERT_TRUE(frame->Create(nullptr, place, L"Holiday.jpg"));
    frame->ShowWindow(SW_SHOWNORMAL);
    frame->UpdateWindow();
    pump_pending();
  }
  // WM_NCHITTEST carries screen coordinates, so the client point is converted first. It is taken
  // by value, which leaves the caller's point alone.
  LRESULT HitAt(POINT client) {
    ::ClientToScreen(frame->m_hWnd, &client);
    return frame->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(client.x, client.y));
  }
  int Width() {
    RECT client = {};
    frame->GetClientRect(&client);
    return client.right;
  }

  // Declared before the frame because members are destroyed in reverse order: the frame goes
  // first, while GDI+ is still running.
  GdiplusStarted gdiplus;
  std::unique_ptr<PaintedFrame> frame;
};

// The buttons are laid out from the right edge. At 96 DPI each is 46 wide and the caption 32 high,
// so close starts at 800 - 46 = 754, maximize at 708 and minimize at 662. At 144 DPI the sizes
// become 69 and 48, giving 731, 662 and 593. The top is used as passed in, without scaling.
TEST(CustomFrameGeometry, CaptionAndButtonsScaleWithTheScreen) {
  const struct {
    int dpi;
    int top;
    RECT caption, minimize, maximize, close;
  } cases[] = {
      {96, 1, {0, 1, 800, 33}, {662, 1, 708, 33}, {708, 1, 754, 33}, {754, 1, 800, 33}},
      {144, 1, {0, 1, 800, 49}, {593, 1, 662, 49}, {662, 1, 731, 49}, {731, 1, 800, 49}},
      // Maximised: the caption starts above the window's own top.
      {96, 8, {0, 8, 800, 40}, {662, 8, 708, 40}, {708, 8, 754, 40}, {754, 8, 800, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    DpiScale dpi = DpiScale::Fixed(c.dpi, c.dpi);
    const auto layout = CustomFrameWindow::ComputeCaption(dpi, c.top, 800);
    EXPECT_TRUE(SameRect(c.caption, layout.caption)) << Text(layout.caption);
    EXPECT_TRUE(SameRect(c.minimize, layout.minimize)) << Text(layout.minimize);
    EXPECT_TRUE(SameRect(c.maximize, layout.maximize)) << Text(layout.maximize);
    EXPECT_TRUE(SameRect(c.close, layout.close)) << Text(layout.close);
  }
}

// Only the three button codes name a button; caption, client and border codes must all give None.
TEST(CustomFrameGeometry, HitCodesMapOntoButtons) {
  const struct {
    WPARAM code;
    Button button;
  } cases[] = {{HTMINBUTTON, Button::Minimize}, {HTMAXBUTTON, Button::Maximize}, {HTCLOSE, Button::Close},
               {HTCAPTION, Button::None},       {HTCLIENT, Button::None},       {HTTOP, Button::None}};
  for (const auto& c : cases) EXPECT_EQ(c.button, CustomFrameWindow::ButtonOfHitCode(c.code)) << c.code;
}

TEST_F(CustomFrameTest, ClientAreaReachesTheTopAndTheViewStartsBelowTheCaption) {
  ASSERT_TRUE(frame->IsCustomFrame());
  const int dpi = sarvel::test::ui::expected_dpi();
  DpiScale scale = DpiScale::Fixed(dpi, dpi);
  // The cast drops the fraction: a border of 1 gives 1 at 96 DPI, and at 144 DPI 1.5 also becomes
  // 1.
  const int top = static_cast<int>(static_cast<float>(::GetSystemMetrics(SM_CYBORDER)) * dpi / 96.0f);
  const auto expected = CustomFrameWindow::ComputeCaption(scale, top, Width());
  EXPECT_TRUE(SameRect(expected.caption, frame->GetCaptionRect())) << Text(frame->GetCaptionRect());
  EXPECT_TRUE(SameRect(expected.close, frame->GetCloseRect())) << Text(frame->GetCloseRect());
  // 46 pixels at 96 DPI, 69 at 144.
  EXPECT_EQ(frame->GetCloseRect().right - frame->GetCloseRect().left, ::MulDiv(46, dpi, 96));

  // The proposed top is kept: the client area starts at the window's top edge.
  RECT window = {};
  frame->GetWindowRect(&window);
  POINT origin = {0, 0};
  frame->ClientToScreen(&origin);
  EXPECT_EQ(window.top, origin.y);
  EXPECT_GT(origin.x, window.left) << "the side borders stay";

  RECT view = {};
  frame->GetViewRect(&view);
  EXPECT_EQ(frame->GetCaptionRect().bottom, view.top);
  EXPECT_GT(frame->paints, 0);
  ASSERT_TRUE(sarvel::test::ui::make_foreground(frame->m_hWnd));
  frame->UpdateWindow();
  // The second picture takes its name from this path with the four characters of the extension cut
  // off, so an empty path means there is no second picture either.
  const std::wstring shot = save_screenshot(frame->m_hWnd, "custom_frame", "active");
  // The screen as well: window captures draw the system's caption band over
  // the top of the client area.
  if (!shot.empty())
    sarvel::test::ui::save_screen_png(shot.substr(0, shot.size() - 4) + L"-screen.png");

  frame->ShowWindow(SW_SHOWMAXIMIZED);
  pump_pending();
  // GetMonitorInfoW fails unless the structure's size is filled in beforehand.
  MONITORINFO monitor = {sizeof(monitor)};
  ::GetMonitorInfoW(::MonitorFromWindow(frame->m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  frame->GetWindowRect(&window);
  // A maximised window reaches beyond the monitor's edge, and the caption has to start where the
  // screen does. With the monitor's top at 0 and the window's at -8, the caption's top is 8.
  EXPECT_EQ(monitor.rcMonitor.top - window.top, frame->GetCaptionRect().top);
  save_screenshot(frame->m_hWnd, "custom_frame", "maximized");
}

TEST_F(CustomFrameTest, HitTestFindsButtonsFirstThenTheTopBorderThenTheCaption) {
  const int width = Width();
  const int fx = ::GetSystemMetrics(SM_CXFRAME);
  const int fy = ::GetSystemMetrics(SM_CYFRAME);
  const int captionTop = frame->GetCaptionRect().top;
  // Guards the first case below: its point shows that buttons win over the border only if it lies
  // within the border's height.
  ASSERT_LT(captionTop, fy) << "the buttons begin inside the top border";
  // The order of the tests shows where areas overlap. The close button wins inside the top border.
  // A point at x = fx - 1 lies within the width of the left border, but at y = fy + 2 it is below
  // the top one, so it counts as caption and not as a corner.
  const struct {
    const char* what;
    POINT point;
    LRESULT code;
  } cases[] = {
      {"close inside the top border", {width - 2, captionTop}, HTCLOSE},
      {"close", Centre(frame->GetCloseRect()), HTCLOSE},
      {"maximize", Centre(frame->GetMaximizeRect()), HTMAXBUTTON},
      {"minimize", Centre(frame->GetMinimizeRect()), HTMINBUTTON},
      {"top left corner", {0, 0}, HTTOPLEFT},
      {"top border", {width / 2, 0}, HTTOP},
      {"caption", {width / 2, fy + 2}, HTCAPTION},
      {"caption under the left corner", {fx - 1, fy + 2}, HTCAPTION},
      {"view", {width / 2, frame->GetCaptionRect().bottom + 20}, HTCLIENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.code, HitAt(c.point));
  }
  // The top right corner lies under the close button; just left of the
  // buttons the strip is the top border.
  EXPECT_EQ(HTTOP, HitAt(POINT{frame->GetMinimizeRect().left - 1, 0}));
}

TEST_F(CustomFrameTest, PressDragAndReleaseActOnTheButtonUnderThePoint) {
  // Kept apart from the frame because ATL clears m_hWnd once the window is destroyed, and the last
  // checks still need the old handle.
  HWND window = frame->m_hWnd;
  // The button is named by the hit code in wParam; the position in lParam stays 0 and plays no
  // part here.
  frame->SendMessage(WM_NCMOUSEMOVE, HTMAXBUTTON, 0);
  EXPECT_EQ(Button::Maximize, frame->GetHoverButton());
  frame->SendMessage(WM_NCLBUTTONDOWN, HTMAXBUTTON, 0);
  EXPECT_EQ(Button::Maximize, frame->GetPressedButton());
  EXPECT_EQ(window, ::GetCapture());
  save_screenshot(window, "custom_frame", "maximize-pressed");

  const POINT onClose = Centre(frame->GetCloseRect());
  const POINT off = {Width() / 2, frame->GetCaptionRect().bottom + 40};
  const POINT onMaximize = Centre(frame->GetMaximizeRect());
  // The press captured the mouse, so from here on the moves come as client messages with client
  // coordinates instead of non-client ones with a hit code.
  frame->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(onClose.x, onClose.y));
  EXPECT_EQ(Button::Maximize, frame->GetHoverButton()) << "another button changes nothing";
  frame->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(off.x, off.y));
  EXPECT_EQ(Button::None, frame->GetHoverButton()) << "dragged off, the hover look goes";
  frame->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(onMaximize.x, onMaximize.y));
  EXPECT_EQ(Button::Maximize, frame->GetHoverButton()) << "and comes back";

  // Released over close: the window closes although maximize was pressed.
  frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(onClose.x, onClose.y));
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(nullptr, ::GetCapture());
}

TEST_F(CustomFrameTest, HoverGoesWithTheMouseAndMaximizeRestores) {
  frame->SendMessage(WM_NCMOUSEMOVE, HTCLOSE, 0);
  EXPECT_EQ(Button::Close, frame->GetHoverButton());
  frame->UpdateWindow();
  save_screenshot(frame->m_hWnd, "custom_frame", "close-hovered");
  frame->SendMessage(WM_NCLBUTTONDOWN, HTCLOSE, 0);
  frame->UpdateWindow();
  save_screenshot(frame->m_hWnd, "custom_frame", "close-pressed");
  frame->SendMessage(WM_NCMOUSELEAVE);
  EXPECT_EQ(Button::None, frame->GetHoverButton());
  // A release off every button goes on and leaves the window as it was.
  frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(Width() / 2, 200));
  EXPECT_EQ(Button::None, frame->GetPressedButton());
  EXPECT_TRUE(frame->IsWindow());

  const POINT onMaximize = Centre(frame->GetMaximizeRect());
  // No press comes before this release: the action depends only on the button under the point
  // where the mouse goes up.
  frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(onMaximize.x, onMaximize.y));
  EXPECT_TRUE(frame->IsZoomed());
  // Read again because maximising changes the client width and the caption's top, and the buttons
  // move with them.
  const POINT again = Centre(frame->GetMaximizeRect());
  frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(again.x, again.y));
  EXPECT_FALSE(frame->IsZoomed());
  const POINT onMinimize = Centre(frame->GetMinimizeRect());
  frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(onMinimize.x, onMinimize.y));
  EXPECT_TRUE(frame->IsIconic());
}

TEST_F(CustomFrameTest, SwitchedOffItIsAPlainWindowThatStillPaints) {
  ASSERT_TRUE(frame->EnableCustomFrame(false));
  EXPECT_FALSE(frame->IsCustomFrame());
  pump_pending();
  RECT window = {};
  frame->GetWindowRect(&window);
  POINT origin = {0, 0};
  frame->ClientToScreen(&origin);
  // Passes only if the client area starts at least one full system caption height below the
  // window's top.
  EXPECT_GT(origin.y, window.top + ::GetSystemMetrics(SM_CYCAPTION) - 1) << "the system caption is back";
  RECT view = {};
  frame->GetViewRect(&view);
  EXPECT_EQ(0, view.top);
  // The system answers for the non-client area: the top of the client is client.
  EXPECT_EQ(HTCLIENT, HitAt(POINT{Width() / 2, 2}));
  frame->SendMessage(WM_NCMOUSEMOVE, HTCLOSE, 0);
  EXPECT_EQ(Button::None, frame->GetHoverButton());
  // The frame has painted before now, so the count is compared with this value and not with zero.
  // UpdateWindow delivers the paint message at once, without pumping.
  const int before = frame->paints;
  frame->Invalidate();
  frame->UpdateWindow();
  EXPECT_GT(frame->paints, before);
  save_screenshot(frame->m_hWnd, "custom_frame", "switched-off");

  ASSERT_TRUE(frame->EnableCustomFrame(true));
  pump_pending();
  // ClientToScreen converts the point in place. Without the reset to (0, 0), the screen position
  // from the earlier call would be converted a second time.
  frame->ClientToScreen(&(origin = POINT{0, 0}));
  frame->GetWindowRect(&window);
  EXPECT_EQ(window.top, origin.y);
  EXPECT_EQ(HTCLOSE, HitAt(Centre(frame->GetCloseRect())));
}

TEST_F(CustomFrameTest, BeforeWindowsTenTheCaptionStaysTheSystemOne) {
  // Destroys the frame that SetUp opened as version 10 and makes another as version 6.0. On that
  // one, enabling the custom frame must return false and change nothing.
  Open(6);
  EXPECT_FALSE(frame->IsCustomFrame());
  EXPECT_FALSE(frame->EnableCustomFrame(true));
  EXPECT_FALSE(frame->IsCustomFrame());
  RECT view = {};
  frame->GetViewRect(&view);
  EXPECT_EQ(0, view.top);
  EXPECT_GT(frame->paints, 0);
}

TEST_F(CustomFrameTest, TitlesOfAnyLengthAreDrawnWithinTheCaption) {
  const std::wstring cases[] = {L"", L"%{url}@ \x200F\x05D0\x05D1 photo.jpg", std::wstring(300, L'W')};
  int state = 0;
  for (const auto& title : cases) {
    frame->SetWindowText(title.c_str());
    frame->UpdateWindow();
    // Checks the stored text only: 300 letters in, 300 back, whatever room the caption has. How
    // the title is drawn can be seen only in the screenshots.
    EXPECT_EQ(title.size(), static_cast<std::size_t>(frame->GetWindowTextLength()));
    save_screenshot(frame->m_hWnd, "custom_frame", "title-" + std::to_string(state++));
  }
  // Whatever the title, the buttons keep their place.
  EXPECT_EQ(Width(), frame->GetCloseRect().right);
  // Asks for the inactive look directly; the window doesn't really lose activation.
  frame->SendMessage(WM_NCACTIVATE, FALSE, 0);
  save_screenshot(frame->m_hWnd, "custom_frame", "inactive");
}

}  // namespace
