// Windowed tests run on a display (a private Xvfb when none is set).
#include <gtest/gtest.h>
#include <windows.h>

namespace {

// WM_CREATE arrives while CreateWindowExW is still running, so the mark is set by the time that
// call returns.
LRESULT CALLBACK record_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1);
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

TEST(Window, CreatesAndDestroysATopLevelWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = record_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Sarvel.Test.Window";
  ASSERT_NE(::RegisterClassW(&wc), 0);

  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // The mark proves that the window went through record_proc and not just that a handle came back.
  EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWLP_USERDATA), 1);
  ::ShowWindow(hwnd, SW_SHOW);
  RECT rc{};
  ASSERT_TRUE(::GetClientRect(hwnd, &rc));
  EXPECT_GT(rc.right, 0);
  EXPECT_TRUE(::DestroyWindow(hwnd));
  EXPECT_FALSE(::IsWindow(hwnd));
  // Succeeds only when no window of the class is left, hence after DestroyWindow.
  EXPECT_TRUE(::UnregisterClassW(wc.lpszClassName, wc.hInstance));
}
