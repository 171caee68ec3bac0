// The system helpers that need windows: the wait cursor, the clipboard, the
// foreground and the closing of other instances.
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>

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
