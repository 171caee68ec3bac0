// The UI runtime brought up and down around a window's life: OLE, the
// control classes, the module that message loops register with, and the
// setting-change window that must not outlive the runtime.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>

#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"

namespace ui_runtime_test {

bool class_known(const wchar_t* name) {
  WNDCLASSEXW wc = {sizeof(wc)};
  return ::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &wc) || ::GetClassInfoExW(nullptr, name, &wc);
}

// Answers whether OLE was already set up on this thread, leaving it as it was.
bool ole_ready() {
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) ::CoUninitialize();
  return hr == S_FALSE;
}

TEST(UiRuntime, BringsUpOleClassesAndModuleAndTakesThemDownAgain) {
  ASSERT_FALSE(ole_ready());
  InitializeUiRuntime();
  EXPECT_TRUE(ole_ready());
  for (const wchar_t* name : {L"AtlAxWin140", L"AtlAxWinLic140", L"SysListView32", L"msctls_statusbar32",
                              L"msctls_progress32", L"msctls_updown32"})
    EXPECT_TRUE(class_known(name)) << name;
  EXPECT_EQ(::GetModuleHandleW(nullptr), GetAppModule().GetModuleInstance());

  WTL::CMessageLoop loop;
  EXPECT_TRUE(GetAppModule().AddMessageLoop(&loop));
  EXPECT_EQ(&loop, GetAppModule().GetMessageLoop());
  HWND top = ::CreateWindowExW(0, L"STATIC", L"top", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(GetAppModule().AddSettingChangeNotify(top));
  HWND setting = GetAppModule().SettingChangeWindow();
  EXPECT_TRUE(::IsWindow(setting));
  EXPECT_TRUE(GetAppModule().RemoveMessageLoop());
  ::DestroyWindow(top);

  ShutdownUiRuntime();
  EXPECT_FALSE(::IsWindow(setting));
  EXPECT_FALSE(ole_ready());

  // A second run of the process's start-up path (the problem report's) works the same.
  InitializeUiRuntime();
  EXPECT_TRUE(ole_ready());
  EXPECT_EQ(::GetModuleHandleW(nullptr), GetAppModule().GetModuleInstance());
  ShutdownUiRuntime();
  EXPECT_FALSE(ole_ready());
}

}  // namespace ui_runtime_test
