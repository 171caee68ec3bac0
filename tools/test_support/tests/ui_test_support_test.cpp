// The UI helpers on real windows: input reaches controls, screenshots hold
// the window's pixels, the watchdog ends a modal box, the probe measures a
// thread kept from its messages.
#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

#include "tools/test_support/ui_test_support.hpp"

#include <chrono>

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

// The centre pixel of a PNG file, as 0xRRGGBB; -1 when it does not load.
long centre_pixel(const std::wstring& file, UINT* width = nullptr) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return -1;
  long rgb = -1;
  {
    Gdiplus::Bitmap image(file.c_str());
    if (image.GetLastStatus() == Gdiplus::Ok && image.GetWidth() > 0) {
      Gdiplus::Color c;
      image.GetPixel(image.GetWidth() / 2, image.GetHeight() / 2, &c);
      rgb = (c.GetR() << 16) | (c.GetG() << 8) | c.GetB();
      if (width) *width = image.GetWidth();
    }
  }
  Gdiplus::GdiplusShutdown(token);
  return rgb;
}

TEST(UiSupport, CaptureProgramWritesAnotherProcesssWindowsAndTheScreen) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = red_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = g_red;
  wc.lpszClassName = L"Sarvel.Test.Captured";
  ::RegisterClassW(&wc);
  HWND red = ::CreateWindowExW(0, wc.lpszClassName, L"captured", WS_POPUP | WS_VISIBLE, 60, 60, 200, 100, nullptr,
                               nullptr, wc.hInstance, nullptr);
  ASSERT_NE(red, nullptr);
  ::UpdateWindow(red);
  ui::pump_pending();

  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder = self, image = self;
  folder.resize(folder.find_last_of(L"\\/") + 1);
  image = image.substr(folder.size());
  const std::wstring capture = folder + L"sarvel_capture.exe";
  const std::wstring out = folder + L"capture-test";
  ::DeleteFileW((out + L"\\window-1.png").c_str());
  ::DeleteFileW((out + L"\\screen.png").c_str());
  std::wstring line = L"\"" + capture + L"\" \"" + out + L"\" " + image;
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(::CreateProcessW(capture.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << ::GetLastError();
  // The capture asks this thread to draw its window: keep serving messages meanwhile.
  EXPECT_TRUE(ui::pump_until([&] { return ::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; },
                             std::chrono::milliseconds(30000)));
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  EXPECT_EQ(0u, code);

  UINT width = 0;
  EXPECT_EQ(0xFF0000, centre_pixel(out + L"\\window-1.png", &width));
  EXPECT_EQ(200u, width);
  EXPECT_GT(centre_pixel(out + L"\\screen.png", &width), -1);
  EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CXVIRTUALSCREEN)), width);
  ::DestroyWindow(red);
}

TEST(UiSupport, WatchdogEndsAModalBox) {
  ui::ModalWatchdog watchdog;
  const int answer = ::MessageBoxW(nullptr, L"would stop the run", L"box", MB_OKCANCEL);
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_GE(watchdog.closed(), 1);
}

TEST(UiSupport, ProbeKeepsTheLongestTimeTheWindowsThreadDidNotAnswer) {
  using namespace std::chrono_literals;
  HWND top = ::CreateWindowExW(0, L"STATIC", L"probed", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  ui::ResponsivenessProbe probe([&] { return top; });
  ASSERT_TRUE(ui::pump_until([&] { return probe.answers() >= 3; }, 60s)) << "the window never answered the probe";
  const long before = probe.answers();
  // The thread busy without looking at its messages, as a wait on another thread keeps it.
  ::Sleep(1500);
  EXPECT_GE(probe.longest(), 1400ms) << "a send still waiting counts with its time so far";
  ASSERT_TRUE(ui::pump_until([&] { return probe.answers() > before; }, 60s));
  EXPECT_GE(probe.longest(), 1400ms);
  EXPECT_LT(probe.longest(), ui::ResponsivenessProbe::NotResponding);
  probe.stop();
  ::DestroyWindow(top);
}

}  // namespace ui_test_support_test
