// The system helpers that need windows: the wait cursor, the clipboard, the
// foreground, the closing of other instances and icons added to image lists.
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using sarvel::test::ui::clipboard_comes_to_hold;

// A window that shows the text cursor whenever it is asked for one.
LRESULT CALLBACK text_cursor_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETCURSOR) {
    ::SetCursor(::LoadCursorW(nullptr, IDC_IBEAM));
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

class TestWindows : public testing::Test {
protected:
  static void SetUpTestSuite() {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = text_cursor_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Sarvel.Test.SystemUtils";
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ::RegisterClassW(&window_class);
  }
  void TearDown() override {
    for (const HWND window : windows_) ::DestroyWindow(window);
  }
  HWND make_window(const wchar_t* title, int x) {
    const HWND window = ::CreateWindowExW(0, L"Sarvel.Test.SystemUtils", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x,
                                          40, 240, 120, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    windows_.push_back(window);
    return window;
  }

private:
  std::vector<HWND> windows_;
};

HCURSOR cursor(const wchar_t* id) { return ::LoadCursorW(nullptr, id); }

// The cursor after a window of this thread was asked to set its own.
HCURSOR cursor_after_set_cursor(HWND window) {
  ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return ::GetCursor();
}

TEST_F(TestWindows, nested_wait_cursors_keep_the_busy_cursor_until_the_last_ends) {
  const HWND window = make_window(L"wait cursor", 40);
  ASSERT_TRUE(window);
  EXPECT_EQ(cursor(IDC_IBEAM), cursor_after_set_cursor(window));

  auto* outer = new Util::WaitCursor;
  EXPECT_EQ(cursor(IDC_APPSTARTING), ::GetCursor());
  EXPECT_EQ(cursor(IDC_APPSTARTING), cursor_after_set_cursor(window));
  {
    const Util::WaitCursor inner;
    EXPECT_EQ(cursor(IDC_APPSTARTING), cursor_after_set_cursor(window));
  }
  EXPECT_EQ(cursor(IDC_APPSTARTING), ::GetCursor());
  EXPECT_EQ(cursor(IDC_APPSTARTING), cursor_after_set_cursor(window));
  delete outer;
  EXPECT_EQ(cursor(IDC_ARROW), ::GetCursor());
  // The hook is gone: the window's own cursor stays.
  EXPECT_EQ(cursor(IDC_IBEAM), cursor_after_set_cursor(window));

  Util::WaitCursor* none = nullptr;
  delete none;
  const Util::WaitCursor again;
  EXPECT_EQ(cursor(IDC_APPSTARTING), cursor_after_set_cursor(window));
}

TEST_F(TestWindows, clipboard_gets_the_text_from_its_own_thread) {
  const std::wstring texts[] = {L"https://example.test/d/Привет", L""};
  for (const auto& text : texts) {
    DWORD sequence = ::GetClipboardSequenceNumber();
    ASSERT_TRUE(Util::CopyTextToClipboard(L"before"));
    ASSERT_TRUE(clipboard_comes_to_hold(L"before", sequence));
    sequence = ::GetClipboardSequenceNumber();
    ASSERT_TRUE(Util::CopyTextToClipboard(text));
    EXPECT_TRUE(clipboard_comes_to_hold(text, sequence)) << fs::path(text).string();
  }
}

TEST_F(TestWindows, window_comes_to_the_front) {
  Util::SystemVersion nt4;
  nt4.major = 4;
  nt4.platform = VER_PLATFORM_WIN32_NT;
  Util::SystemVersion windows7;
  windows7.major = 6;
  windows7.minor = 1;
  windows7.platform = VER_PLATFORM_WIN32_NT;
  const struct {
    const char* name;
    const Util::SystemVersion* version;
    bool minimised;
  } cases[] = {{"system", nullptr, false}, {"minimised", nullptr, true}, {"windows7", &windows7, false},
               {"nt4", &nt4, false}};

  const HWND back = make_window(L"back", 40);
  const HWND front = make_window(L"front", 320);
  for (const auto& c : cases) {
    if (c.version) Util::OverrideSystemVersion(c.version);
    ASSERT_TRUE(sarvel::test::ui::make_foreground(front));
    if (c.minimised) ::ShowWindow(back, SW_MINIMIZE);
    EXPECT_TRUE(Util::BringWindowToFront(back)) << c.name;
    EXPECT_EQ(back, ::GetForegroundWindow()) << c.name;
    EXPECT_FALSE(::IsIconic(back)) << c.name;
    Util::ResetSystemVersion();
  }
  EXPECT_TRUE(Util::BringWindowToFront(back)) << "already in front";
  EXPECT_FALSE(Util::BringWindowToFront(nullptr));
  const HWND gone = make_window(L"gone", 600);
  ::DestroyWindow(gone);
  EXPECT_FALSE(Util::BringWindowToFront(gone));
  sarvel::test::ui::pump_pending();
  sarvel::test::ui::save_screenshot(back, "system_utils", "brought_to_front");
}

struct WindowSearch {
  DWORD id;
  bool found;
};

BOOL CALLBACK find_visible_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == search->id && ::IsWindowVisible(window)) search->found = true;
  return !search->found;
}

bool has_window(DWORD process_id) {
  WindowSearch search = {process_id, false};
  ::EnumWindows(find_visible_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Child {
  HANDLE process = nullptr;
  DWORD id = 0;
  ~Child() {
    if (!process) return;
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT && ::TerminateProcess(process, 99))
      ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
  }
};

void start(const fs::path& program, const wchar_t* mode, Child& child) {
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_MODE", mode);
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ::CloseHandle(process.hThread);
  child.process = process.hProcess;
  child.id = process.dwProcessId;
}

TEST(system_utils_instances, three_other_instances_are_closed_at_most) {
  // A name of this run alone, so that only the children below count as instances.
  const sarvel::test::temp_folder folder;
  const fs::path program = folder / (L"instance_" + std::to_wstring(::GetCurrentProcessId()) + L".exe");
  fs::copy_file(fs::path(Util::GetExecutableFolder()) / L"util_test_probe.exe", program);

  Child instances[4];
  for (Child& child : instances) {
    start(program, L"window", child);
    ASSERT_TRUE(sarvel::test::wait_until([&] { return has_window(child.id); }, 20s));
  }
  std::vector<DWORD> found;
  Util::FindProcessesByName(found, program.filename().wstring());
  EXPECT_EQ(4u, found.size());
  found.clear();
  std::wstring upper = program.filename().wstring();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  Util::FindProcessesByName(found, upper);
  EXPECT_EQ(4u, found.size()) << "names compared without regard to case";

  Child closer;
  start(program, L"close-others", closer);
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(closer.process, 120000));
  DWORD code = 0;
  ::GetExitCodeProcess(closer.process, &code);
  EXPECT_EQ(10u, code) << "CloseOtherInstances succeeded";
  int ended = 0;
  for (const Child& child : instances) ended += ::WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0;
  EXPECT_EQ(3, ended);
}

}  // namespace

namespace icons {

// An icon of side x side from 32-bit pixels (0xAARRGGBB) and a mask whose set
// bits are transparent, or of 24 bits (the alpha bytes dropped) when asked.
HICON make_icon(int side, const std::vector<std::uint32_t>& pixels, const std::vector<bool>& transparent, int bits) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = side;
  info.bmiHeader.biHeight = -side;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  void* data = nullptr;
  HBITMAP colour = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &data, nullptr, 0);
  if (!colour) return nullptr;
  const int stride = ((side * bits + 31) / 32) * 4;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const std::uint32_t p = pixels[y * side + x];
      std::uint8_t* at = static_cast<std::uint8_t*>(data) + y * stride + x * (bits / 8);
      std::memcpy(at, &p, bits / 8);
    }
  std::vector<std::uint8_t> mask_bits(((side + 15) / 16) * 2 * side, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if (transparent[y * side + x]) mask_bits[y * ((side + 15) / 16) * 2 + x / 8] |= 0x80 >> (x % 8);
  HBITMAP mask = ::CreateBitmap(side, side, 1, 1, mask_bits.data());
  ICONINFO icon = {TRUE, 0, 0, mask, colour};
  HICON made = ::CreateIconIndirect(&icon);
  ::DeleteObject(colour);
  ::DeleteObject(mask);
  return made;
}

// The image drawn over a plain background, as a list or a tool bar draws it.
std::vector<std::uint32_t> drawn(HIMAGELIST list, int index, COLORREF background, UINT style) {
  std::vector<std::uint32_t> values;
  for (const RGBQUAD& p : sarvel::test::ui::image_list_pixels(list, index, background, style))
    values.push_back(std::uint32_t(p.rgbReserved) << 24 | std::uint32_t(p.rgbRed) << 16 |
                     std::uint32_t(p.rgbGreen) << 8 | p.rgbBlue);
  return values;
}

}  // namespace icons

TEST(system_utils_image_lists, appended_icons_draw_as_the_systems_own_add_draws_them) {
  struct Case {
    const char* name;
    int side;  // of the icon; the lists are 16 x 16
    int bits;
    bool alpha;  // soft edges in the alpha bytes, else all alpha 0 and the mask alone
  };
  const Case cases[] = {
      {"32-bit with alpha", 16, 32, true},
      {"32-bit, mask only", 16, 32, false},
      {"24-bit", 16, 24, false},
      {"32-bit of another size", 32, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> pixels(c.side * c.side);
    std::vector<bool> transparent(c.side * c.side);
    for (int y = 0; y < c.side; ++y)
      for (int x = 0; x < c.side; ++x) {
        const bool inside = x > 1 && y > 2 && x < c.side - 2 && y < c.side - 1;
        const std::uint32_t alpha = !c.alpha ? 0 : !inside ? 0 : (x == 2 || y == 3) ? 0x80 : 0xff;
        const std::uint32_t rgb = inside ? ((x * 15) << 16 | (y * 15) << 8 | 0x40) : 0;
        // Premultiplied, as 32-bit icon files hold them.
        const auto premultiplied = [&](std::uint32_t channel) { return c.alpha ? channel * alpha / 255 : channel; };
        pixels[y * c.side + x] = alpha << 24 | premultiplied((rgb >> 16) & 0xff) << 16 |
                                 premultiplied((rgb >> 8) & 0xff) << 8 | premultiplied(rgb & 0xff);
        transparent[y * c.side + x] = !inside;
      }
    HICON icon = icons::make_icon(c.side, pixels, transparent, c.bits);
    ASSERT_NE(nullptr, icon);
    HIMAGELIST system = ::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 1);
    HIMAGELIST ours = ::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 1);
    // A first icon already in both, so that the index is not 0 by chance.
    EXPECT_EQ(0, ::ImageList_ReplaceIcon(system, -1, icon));
    EXPECT_EQ(0, ::ImageList_ReplaceIcon(ours, -1, icon));
    EXPECT_EQ(1, ::ImageList_ReplaceIcon(system, -1, icon));
    EXPECT_EQ(1, Util::AppendIconToImageList(ours, icon));
    EXPECT_EQ(2, ::ImageList_GetImageCount(ours));
    for (UINT style : {static_cast<UINT>(ILD_NORMAL), static_cast<UINT>(ILD_TRANSPARENT)})
      for (COLORREF background : {RGB(255, 255, 255), RGB(20, 160, 40)}) {
        const std::vector<std::uint32_t> expected = icons::drawn(system, 1, background, style);
        EXPECT_EQ(expected, icons::drawn(ours, 1, background, style)) << "style " << style;
        // Not a blank: the icon's pixels are there.
        EXPECT_NE(icons::drawn(system, -1, background, style), expected);
      }
    ::ImageList_Destroy(system);
    ::ImageList_Destroy(ours);
    ::DestroyIcon(icon);
  }
  HIMAGELIST list = ::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 1);
  EXPECT_EQ(-1, Util::AppendIconToImageList(list, nullptr));
  EXPECT_EQ(-1, Util::AppendIconToImageList(nullptr, ::LoadIconW(nullptr, IDI_APPLICATION)));
  EXPECT_EQ(0, ::ImageList_GetImageCount(list));
  ::ImageList_Destroy(list);
}
