// The program's file: its version record, icon 200 at every size and its
// manifest; and what the manifest changes for a program that carries it (the
// windowed test programs link the same resources).
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"

namespace program_file_test {

namespace ui = sarvel::test::ui;

// The icon checks and the screenshot window both walk this list, so a size added here is demanded
// of the icon group and also widens the window. The window's height is written for 256 as the
// largest.
const int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

std::wstring own_path() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring program_path() {
  std::wstring path = own_path();
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"SarvelUploader.exe";
}

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

struct ProgramFile : ::testing::Test {
  void SetUp() override {
    // Mapped for its resources only: none of the program's code runs and its imports are not
    // resolved, so the checks hold whatever the program would do when started.
    module = ::LoadLibraryExW(program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after the fatal assertion in SetUp, so the handle can be null
    // here.
    if (module) ::FreeLibrary(module);
  }
  // Returns a copy of the resource's bytes, which stays valid after the module is freed. A
  // resource that is missing or cannot be loaded gives an empty string, so callers see it as a
  // failed comparison and not as a crash.
  std::string resource(const wchar_t* type, int id) const {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) return std::string();
    const void* data = ::LockResource(::LoadResource(module, found));
    return data ? std::string(static_cast<const char*>(data), ::SizeofResource(module, found)) : std::string();
  }
  HMODULE module = nullptr;
};

TEST_F(ProgramFile, VersionRecordIs3_0_8_2489) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program_path().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(program_path().c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root query returns a pointer into block and copies nothing, so block has to live as long
  // as info is read.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(static_cast<DWORD>(VS_FFI_SIGNATURE), info->dwSignature);
  // MAKELONG takes the low word first: (0, 3) is 0x00030000 for 3.0, and (2489, 8) is 0x000809B9
  // for 8.2489.
  EXPECT_EQ(MAKELONG(0, 3), info->dwFileVersionMS);
  EXPECT_EQ(MAKELONG(2489, 8), info->dwFileVersionLS);
  EXPECT_EQ(MAKELONG(0, 3), info->dwProductVersionMS);
  EXPECT_EQ(MAKELONG(2489, 8), info->dwProductVersionLS);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), info->dwFileType);
}

// The width an icon image of the file declares: a PNG's header or a DIB's.
int image_width(const std::string& bytes) {
  // A PNG keeps its width big-endian in bytes 16 to 19. The low two are enough for these sizes:
  // 0x01 and 0x00 give 256. The 24 bytes asked for reach to the end of the height field.
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.size() >= 24)
    return (static_cast<unsigned char>(bytes[18]) << 8) | static_cast<unsigned char>(bytes[19]);
  if (bytes.size() < sizeof(BITMAPINFOHEADER)) return 0;
  BITMAPINFOHEADER head;
  // Copied into a real structure because the string's bytes carry no promise of alignment.
  std::copy(bytes.begin(), bytes.begin() + sizeof(head), reinterpret_cast<char*>(&head));
  // The height would not compare directly: an icon's DIB declares it doubled, to count the mask
  // rows as well.
  return head.biWidth;
}

// The icon drawn over magenta into a 32-bit bitmap; pixels as 0x00RRGGBB, rows top first.
std::vector<DWORD> drawn(HICON icon, int size) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = size;
  // A negative height makes the bitmap top-down, so pixel (x, y) is at y * size + x.
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP bmp = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, bmp);
  HBRUSH magenta = ::CreateSolidBrush(RGB(255, 0, 255));
  RECT all = {0, 0, size, size};
  ::FillRect(dc, &all, magenta);
  ::DeleteObject(magenta);
  ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  ::GdiFlush();
  // The pixels belong to the bitmap and must be copied before it is deleted. The flush above makes
  // GDI finish its batched drawing before they are read.
  std::vector<DWORD> px(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + size * size);
  // Drops the top byte, which is no part of the colour, so that whole values can be compared.
  for (DWORD& p : px) p &= 0xFFFFFF;
  ::SelectObject(dc, old);
  ::DeleteObject(bmp);
  ::DeleteDC(dc);
  return px;
}

TEST_F(ProgramFile, Icon200HoldsEachSizeAndLoadsAtIt) {
  const std::string group = resource(RT_GROUP_ICON, 200);
  ASSERT_FALSE(group.empty());
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    // The group has an image of exactly this size, not one Windows would scale.
    const int id = ::LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(const_cast<char*>(group.data())), TRUE,
                                                 size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(0, id);
    // The lookup settles for the closest image, so a nonzero id alone proves little; the width
    // that image declares must be the size asked for.
    EXPECT_EQ(size, image_width(resource(RT_ICON, id)));

    HICON icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(200), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info = {};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bm = {};
    ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
    EXPECT_EQ(size, bm.bmWidth);
    // GetIconInfo hands the caller new bitmaps to delete on each pass. A monochrome icon has no
    // colour bitmap, hence the test, while the mask is there in both cases.
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);

    // Ours: transparent outside the rounded square, blue above the cloud, white in it.
    const std::vector<DWORD> px = drawn(icon, size);
    // Positions are fractions of the side, so one set of points serves each size. At 16, (0.5,
    // 0.15) becomes column 8, row 2, which is index 40.
    const auto at = [&](double x, double y) { return px[static_cast<int>(y * size) * size + static_cast<int>(x * size)]; };
    // The magenta fill must show through in the top left corner. Its value reads the same with red
    // and blue swapped.
    EXPECT_EQ(0xFF00FFu, px[0]) << std::hex << px[0];
    const DWORD sky = at(0.5, 0.15);
    EXPECT_GT(sky & 0xFF, (sky >> 16) & 0xFF) << std::hex << sky;  // more blue than red
    EXPECT_EQ(0xFFFFFFu, at(0.3, 0.62)) << std::hex << at(0.3, 0.62);
    ::DestroyIcon(icon);
  }
}

TEST_F(ProgramFile, ManifestAsksForCommonControls6DpiAwarenessAndTheWindowsVersions) {
  // Id 1 is where Windows looks for the manifest of an executable when it creates the process.
  const std::string manifest = resource(RT_MANIFEST, 1);
  const char* const parts[] = {
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">True/PM</dpiAware>",
      "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
  };
  // Plain substring search: spacing, quotes and attribute order must match exactly. If the
  // manifest is absent the text is empty and every part is reported.
  for (const char* part : parts) EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  // The resources carry no string table: texts come from the program's own tables.
  EXPECT_EQ(nullptr, ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_STRING));
}

// What the manifest does in a process that carries it: this test program.
TEST(Manifest, LoadsCommonControls6AndMakesTheProcessDpiAware) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
  ASSERT_TRUE(::InitCommonControlsEx(&controls));
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(::GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH), 0u);
  // Version 6 lives in the side-by-side store; the system folder's copy is version 5.
  EXPECT_NE(std::wstring::npos, lower(path).find(L"common-controls_6595b64144ccf1df_6.0.")) << path;

  EXPECT_TRUE(::IsProcessDPIAware());
  HDC screen = ::GetDC(nullptr);
  // A process that is not DPI aware is told 96 whatever the screen's real setting, so on a scaled
  // screen this would differ.
  EXPECT_EQ(ui::expected_dpi(), ::GetDeviceCaps(screen, LOGPIXELSX));
  ::ReleaseDC(nullptr, screen);
}

TEST(Manifest, WindowsVersionIsWhatThePrefixGivesThisProgram) {
  OSVERSIONINFOEXW v = {};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)));
  if (!sarvel::test::running_under_wine()) {
    // On Windows itself the version depends on the machine, so only the lower bound is checked.
    EXPECT_GE(v.dwMajorVersion, 6u);
    return;
  }
  const std::wstring name = lower(own_path());
  // The suffix is exactly 10 characters. The size test comes first so that the subtraction cannot
  // wrap below zero.
  if (name.size() > 10 && name.compare(name.size() - 10, 10, L"_win10.exe") == 0) {
    // Wine gives 10.0 to a program set to win10 only when its manifest lists
    // Windows 10 (6.2.9200 without).
    EXPECT_EQ(10u, v.dwMajorVersion);
    EXPECT_EQ(0u, v.dwMinorVersion);
  } else {
    // Wine's default prefix: Windows 7 with its first service pack.
    EXPECT_EQ(6u, v.dwMajorVersion);
    EXPECT_EQ(1u, v.dwMinorVersion);
    EXPECT_EQ(7601u, v.dwBuildNumber);
    EXPECT_STREQ(L"Service Pack 1", v.szCSDVersion);
  }
}

LRESULT CALLBACK icons_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(h, &ps);
    // This is null until the test stores the module after creating the window. The test then
    // invalidates and updates the window, so the painting it captures uses the real handle.
    HMODULE module = reinterpret_cast<HMODULE>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    int x = 10;
    for (int size : kIconSizes) {
      HICON icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(200), IMAGE_ICON, size, size, 0));
      ::DrawIconEx(dc, x, 10, icon, size, size, 0, nullptr, DI_NORMAL);
      ::DestroyIcon(icon);
      // Leaves a gap of 10 after each icon: they start at 10, 36, 66 and so on. The test adds up
      // its window width by the same rule, so the two must change together.
      x += size + 10;
    }
    ::EndPaint(h, &ps);
    return 0;
  }
  return ::DefWindowProcW(h, m, w, l);
}

TEST_F(ProgramFile, ScreenshotOfTheIconAtItsSizes) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = icons_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  // A system colour stands in for a brush as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"Sarvel.Test.Icons";
  ::RegisterClassW(&wc);
  int width = 10;
  // The sizes add up to 500 and the eight gaps to 80, so with the first margin the width is 590.
  for (int size : kIconSizes) width += size + 10;
  RECT rc = {0, 0, width, 256 + 20};
  ::AdjustWindowRectEx(&rc, WS_POPUP | WS_BORDER, FALSE, 0);
  // The adjusted rectangle has a negative left and top for the border, so the outer size is taken
  // as differences.
  HWND h = ::CreateWindowExW(0, wc.lpszClassName, L"icons", WS_POPUP | WS_BORDER | WS_VISIBLE, 20, 20,
                             rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(h, nullptr);
  ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(module));
  ::InvalidateRect(h, nullptr, TRUE);
  ::UpdateWindow(h);
  ui::pump_pending();
  EXPECT_FALSE(ui::save_screenshot(h, "ProgramFile", "icon_200_sizes").empty());
  ::DestroyWindow(h);
  ::UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace program_file_test
