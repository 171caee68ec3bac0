#include "win/SarvelUploader/util/gui_log.hpp"

#include "core/logging/log_stream.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace {

namespace fs = boost::filesystem;

#if defined(_WIN64)
const std::string architecture = " (x64)";
#else
const std::string architecture = " (x86)";
#endif
const std::string uac_line = "UAC (LUA) is disabled => Disk's menu items can be disappeared in Explorer's context menu";
const std::regex stamped("\\d{5}-\\d{6}\\.\\d{3} (.*)");

// The lines of a log without their time prefix; unstamped lines as they are.
std::vector<std::string> lines_of(const fs::path& file) {
  const std::string text = sarvel::test::temp_folder::read_file(file);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    std::smatch match;
    lines.push_back(std::regex_match(line, match, stamped) ? match[1].str() : "unstamped: " + line);
  }
  if (at < text.size()) lines.push_back("unended: " + text.substr(at));
  return lines;
}

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
  return out;
}

TEST(gui_log, start_up_block) {
  const sarvel::test::temp_folder folder;
  const fs::path settings = folder / L"Настройки";
  Logging::OpenGuiLog(settings.wstring());
  ASSERT_TRUE(Logging::GetGuiLog());
  Logging::WriteGuiLogLine("after the block");
  Logging::CloseGuiLog();
  EXPECT_FALSE(Logging::GetGuiLog());

  const std::vector<std::string> lines = lines_of(settings / L"gui.log");
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ("unstamped: ", lines[0]);
  EXPECT_EQ("unstamped: ", lines[1]);
  EXPECT_EQ("Version: 3.0.8.2489" + architecture, lines[2]);
  EXPECT_EQ("CommandLine: " + utf8(::GetCommandLineW()), lines[3]);
  EXPECT_EQ("OS: " + Logging::GetGuiOsText(), lines[4]);
  EXPECT_EQ("Process id: " + std::to_string(::GetCurrentProcessId()), lines[5]);
  EXPECT_EQ("Settings folder: \"" + utf8(settings.wstring()) + "\"", lines[6]);
  if (sarvel::test::running_under_wine()) {
    // Wine's prefix has EnableLUA 0, and it is Windows 7 SP1 of 32 bits.
    EXPECT_EQ(uac_line, lines[7]);
    EXPECT_EQ("OS: Windows 6.1.7601(x86) - Windows 7 Service Pack 1", lines[4]);
    ASSERT_EQ(9u, lines.size());
  }
  EXPECT_EQ("after the block", lines.back());

  // With user account control on (no EnableLUA), no warning.
  const sarvel::test::registry_override machine(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.active());
  const fs::path other = folder / L"other";
  Logging::OpenGuiLog(other.wstring());
  Logging::CloseGuiLog();
  const std::vector<std::string> without = lines_of(other / L"gui.log");
  ASSERT_EQ(7u, without.size());
  EXPECT_EQ("Settings folder: \"" + utf8(other.wstring()) + "\"", without[6]);
}

TEST(gui_log, closing_and_reopening) {
  const sarvel::test::temp_folder folder;
  Logging::CloseGuiLog();
  Logging::CloseGuiLog();
  Logging::WriteGuiLogLine("nowhere");
  EXPECT_FALSE(Logging::GetGuiLog());

  Logging::OpenGuiLog((folder / L"a").wstring());
  const auto held = Logging::GetGuiLog();
  Logging::OpenGuiLog((folder / L"b").wstring());
  // A writer holding the old stream finishes into it.
  *held << "held" << std::endl;
  Logging::WriteGuiLogLine("current");
  Logging::CloseGuiLog();
  Logging::CloseGuiLog();
  Logging::WriteGuiLogLine("after close");
  EXPECT_EQ("held", lines_of(folder / L"a" / L"gui.log").back());
  EXPECT_EQ("current", lines_of(folder / L"b" / L"gui.log").back());
  EXPECT_EQ("held", lines_of(folder / L"a" / L"gui.log").back());
  // The second folder's log ended with the close.
  held->close();
  const auto b = lines_of(folder / L"b" / L"gui.log");
  EXPECT_EQ(0, std::count(b.begin(), b.end(), "after close"));
}

// The log rotates when a line would take it past 10 MiB and keeps 3 files.
TEST(gui_log, rotates_at_its_limit_and_keeps_three_files) {
  const sarvel::test::temp_folder folder;
  const fs::path live = folder / L"gui.log";
  folder.write_file(L"gui-1.log.gz", "old 1");
  folder.write_file(L"gui-2.log.gz", "old 2");
  Logging::OpenGuiLog(folder.path().wstring());
  const auto log = Logging::GetGuiLog();
  ASSERT_TRUE(log);
  // A line's bytes: its 17 characters of time prefix, the text and CR LF.
  const std::uint64_t limit = 0xA00000;
  const std::uint64_t opened = fs::file_size(live);
  *log << std::string(limit - 20 - opened - 19, 'f') << std::endl;  // to 20 bytes short of the limit
  EXPECT_EQ(limit - 20, fs::file_size(live));
  EXPECT_FALSE(fs::exists(folder / L"gui-3.log.gz"));
  const std::string last(30, 'z');
  *log << last << std::endl;  // 49 bytes: would pass it
  Logging::CloseGuiLog();
  EXPECT_EQ(17 + last.size() + 2, fs::file_size(live));
  const auto compressing = [&] {
    for (fs::directory_iterator it(folder.path()), end; it != end; ++it)
      if (it->path().extension() == L".tmp") return true;
    return false;
  };
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !compressing(); }, std::chrono::seconds(120)));
  EXPECT_EQ(std::string("\x1F\x8B\x08", 3), sarvel::test::temp_folder::read_file(folder / L"gui-1.log.gz").substr(0, 3));
  EXPECT_EQ("old 1", sarvel::test::temp_folder::read_file(folder / L"gui-2.log.gz"));
  EXPECT_FALSE(fs::exists(folder / L"gui-3.log.gz"));
}

// Stands for the main frame, whose window hands 0x8001 to the invoker.
struct InvokerFrame {
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  InvokerFrame() {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"SarvelGuiLogTestFrame";
    ::RegisterClassW(&window_class);
    window = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
  }
  ~InvokerFrame() { ::DestroyWindow(window); }
  HWND window = nullptr;
};

TEST(gui_log, posted_lines_are_written_on_the_gui_thread) {
  const sarvel::test::temp_folder folder;
  const InvokerFrame frame;
  const GUIThreadInvoker invoker(frame.window);
  Logging::OpenGuiLog(folder.path().wstring());
  std::thread([] { Logging::PostGuiLogLine(L"from a worker: Привет"); }).join();
  EXPECT_TRUE(sarvel::test::ui::pump_until(
      [&] { return lines_of(folder / L"gui.log").back() == "from a worker: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"; }));
  // Posted while open, run after the close: nothing.
  Logging::PostGuiLogLine(L"too late");
  Logging::CloseGuiLog();
  sarvel::test::ui::pump_pending();
  const auto lines = lines_of(folder / L"gui.log");
  EXPECT_EQ(0, std::count(lines.begin(), lines.end(), "too late"));
}

TEST(gui_log, token_of_the_command_line_masked) {
  const struct {
    const wchar_t* line;
    const wchar_t* masked;
  } cases[] = {
      {L"app.exe -settoken abc -silent", L"app.exe -settoken *** -silent"},
      {L"\"C:\\a b\\app.exe\" -SetToken \"a b\\\" c\" -silent", L"\"C:\\a b\\app.exe\" -SetToken *** -silent"},
      {L"app.exe \"-settoken\"  abc", L"app.exe \"-settoken\"  ***"},
      {L"app.exe -settoken=abc -silent", L"app.exe -settoken=*** -silent"},
      {L"app.exe \"-settoken=a b\" x", L"app.exe \"-settoken=***\" x"},
      {L"app.exe -settoken:abc", L"app.exe -settoken:***"},
      {L"app.exe -settoken", L"app.exe -settoken"},
      {L"app.exe -settokens abc", L"app.exe -settokens abc"},
      {L"-settoken.exe abc", L"-settoken.exe abc"},
      {L"app.exe -silent -settoken a -settoken b", L"app.exe -silent -settoken *** -settoken ***"},
      {L"app.exe -settoken -settoken b", L"app.exe -settoken *** ***"},
      {L"app.exe -settoken -settoken=b", L"app.exe -settoken ***"},
      {L"app.exe -settoken -silent", L"app.exe -settoken ***"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.masked, Logging::MaskCommandLine(c.line)) << utf8(c.line);
}

TEST(gui_log, start_up_block_of_a_program_given_a_token) {
  const sarvel::test::temp_folder folder;
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_MODE", L"gui-log");
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_OUT", folder.path().c_str());
  const std::wstring probe = Util::GetExecutableFolder() + L"util_test_probe.exe";
  std::wstring line = L"\"" + probe + L"\" -settoken \"secret value\" -silent";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.hProcess, 30000));
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  const std::vector<std::string> lines = lines_of(folder / L"gui.log");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("CommandLine: \"" + utf8(probe) + "\" -settoken *** -silent", lines[3]);
  EXPECT_EQ(std::string::npos, sarvel::test::temp_folder::read_file(folder / L"gui.log").find("secret"));
}

Util::SystemVersion system(DWORD major, DWORD minor, DWORD build, BYTE type, const wchar_t* service_pack,
                           WORD suite = 0) {
  Util::SystemVersion v;
  v.major = major;
  v.minor = minor;
  v.build = build;
  v.platform = VER_PLATFORM_WIN32_NT;
  v.product_type = type;
  v.suite_mask = suite;
  v.service_pack = service_pack;
  return v;
}

TEST(gui_log, os_text_of_each_version) {
  const BYTE work = VER_NT_WORKSTATION;
  const BYTE server = VER_NT_SERVER;
  SYSTEM_INFO native;
  ::GetNativeSystemInfo(&native);
  const bool amd64 = native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
  const bool r2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
  if (sarvel::test::running_under_wine()) {
    EXPECT_FALSE(r2);
  }
  const struct {
    Util::SystemVersion version;
    std::string product;
  } cases[] = {
      {system(5, 0, 2195, work, L"Service Pack 4"), "Windows 2000 Service Pack 4"},
      {system(5, 1, 2600, server, L"Service Pack 3"), "Windows XP Service Pack 3"},
      {system(5, 2, 3790, server, L"", VER_SUITE_WH_SERVER), r2 ? "Windows Server 2003 R2 " : "Windows Home Server "},
      {system(5, 2, 3790, server, L""), r2 ? "Windows Server 2003 R2 " : "Windows Server 2003 "},
      {system(5, 2, 3790, work, L""),
       r2 ? "Windows Server 2003 R2 " : amd64 ? "Windows XP Professional x64 Edition " : "Windows Server 2003 "},
      {system(6, 0, 6002, work, L"Service Pack 2"), "Windows Vista Service Pack 2"},
      {system(6, 0, 6002, server, L"Service Pack 2"), "Windows Server 2008 Service Pack 2"},
      {system(6, 1, 7601, work, L"Service Pack 1"), "Windows 7 Service Pack 1"},
      {system(6, 1, 7600, work, L""), "Windows 7 "},
      {system(6, 1, 7601, server, L"Service Pack 1"), "Windows Server 2008 R2 Service Pack 1"},
      {system(6, 2, 9200, work, L""), "Windows 8 "},
      {system(6, 2, 9200, server, L""), "Windows Server 2012 "},
      {system(6, 3, 9600, work, L""), "Windows 8.1 "},
      {system(6, 3, 9600, server, L""), "Windows Server 2012 R2 "},
      {system(10, 0, 18362, work, L""), "Windows 10 "},
      {system(10, 0, 14393, server, L""), "Windows Server 2016 "},
      {system(10, 1, 20000, work, L""), "10.1.20000 "},
      {system(4, 0, 1381, work, L"Service Pack 6"), "4.0.1381 Service Pack 6"},
  };
  // The test build runs as no WOW64 process: a 32-bit prefix, or a 64-bit process.
  const std::string bits = Util::IsWow64() ? " (x64)" : "(x86)";
  for (const auto& c : cases) {
    EXPECT_EQ(c.product, Util::GetWindowsProductName(c.version));
    Util::OverrideSystemVersion(&c.version);
    EXPECT_EQ("Windows " + std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                  std::to_string(c.version.build) + bits + " - " + c.product,
              Logging::GetGuiOsText());
  }
  Util::OverrideSystemVersion(nullptr);
  EXPECT_EQ("Windows. ERROR: OS version can not be obtained.", Logging::GetGuiOsText());
  Util::ResetSystemVersion();
  EXPECT_EQ(0u, Logging::GetGuiOsText().find("Windows "));
}

}  // namespace
