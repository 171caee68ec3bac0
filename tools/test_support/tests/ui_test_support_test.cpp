// The UI helpers on real windows: input reaches controls, screenshots hold
// the window's pixels, the watchdog ends a modal box.
#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

#include "tools/test_support/ui_test_support.hpp"

namespace ui_test_support_test {

namespace ui = sarvel::test::ui;

TEST(UiSupport, ClicksAndTypingReachTheControls) {
  HWND top = ::CreateWindowExW(0, L"STATIC", L"input", WS_POPUP | WS_VISIBLE, 100, 100, 300, 120, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  HWND check = ::CreateWindowExW(0, L"BUTTON", L"check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10, 120, 24, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
  HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 50, 200, 24, top,
                                reinterpret_cast<HMENU>(8), nullptr, nullptr);
  EXPECT_EQ(ui::find_child_by_id(top, 7), check);
  EXPECT_EQ(ui::find_window(top, L"Edit", nullptr), edit);
  EXPECT_EQ(ui::find_window(nullptr, nullptr, L"input"), top);
  RECT rc = ui::rect_in_parent(edit);
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.top, 50);

  ui::make_foreground(top);
  ui::click_centre(check);
  EXPECT_TRUE(ui::pump_until([&] { return ui::is_checked(check); }));
  ::SetFocus(edit);
  ui::type_text(L"h\u00e9llo");
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(edit) == L"h\u00e9llo"; })) << ui::window_text(edit).size();
  ::DestroyWindow(top);
}

HBRUSH g_red = ::CreateSolidBrush(RGB(255, 0, 0));

LRESULT CALLBACK red_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProcW(h, m, w, l); }

TEST(UiSupport, ScreenshotHoldsTheWindowsPixels) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = red_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = g_red;
  wc.lpszClassName = L"Sarvel.Test.Red";
  ::RegisterClassW(&wc);
  HWND red = ::CreateWindowExW(0, wc.lpszClassName, L"red", WS_POPUP | WS_VISIBLE, 50, 50, 160, 90, nullptr, nullptr,
                               wc.hInstance, nullptr);
  ASSERT_NE(red, nullptr);
  ::UpdateWindow(red);
  ui::pump_pending();
  const std::wstring file = ui::save_screenshot(red, "UiSupport", "red");
  ASSERT_FALSE(file.empty());

  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  {
    Gdiplus::Bitmap image(file.c_str());
    EXPECT_EQ(image.GetWidth(), 160u);
    EXPECT_EQ(image.GetHeight(), 90u);
    Gdiplus::Color c;
    image.GetPixel(80, 45, &c);
    EXPECT_EQ(c.GetR(), 255);
    EXPECT_EQ(c.GetG(), 0);
    EXPECT_EQ(c.GetB(), 0);
  }
  Gdiplus::GdiplusShutdown(token);
  ::DestroyWindow(red);
}

TEST(UiSupport, WatchdogEndsAModalBox) {
  ui::ModalWatchdog watchdog;
  const int answer = ::MessageBoxW(nullptr, L"would stop the run", L"box", MB_OKCANCEL);
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_GE(watchdog.closed(), 1);
}

}  // namespace ui_test_support_test
