// The program run as a user starts it: it writes the start-up block of
// gui.log in its settings folder, runs until its hidden frame is closed and
// then ends with 0. The entry runs in a prefix of its own, so the settings
// folder is this test's alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"

namespace program_run_test {

std::wstring program_path() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + L"SarvelUploader.exe";
}

std::string narrow(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::vector<std::string> lines_of(const std::wstring& file) {
  std::ifstream in(file.c_str(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ProgramRun, WritesTheStartUpBlockOfGuiLogAndEndsWithTheFramesCode) {
  const std::wstring folder = Settings::GetSettingsFolder();
  ASSERT_FALSE(folder.empty());
  const std::wstring log = folder + L"\\gui.log";
  ::DeleteFileW(log.c_str());

  // A token given on the command line never reaches the log.
  const std::wstring start = L"\"" + program_path() + L"\" -autostart -settoken ";
  std::wstring line = start + L"t0ken-in-the-clear";
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  // Its pipe server signals this once the frame and its loop are up.
  const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, ControlPipe::ReadyEventName);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << ::GetLastError();
  const HANDLE started[] = {ready, pi.hProcess};
  const DWORD up = ::WaitForMultipleObjects(2, started, FALSE, 180000);
  ::CloseHandle(ready);
  EXPECT_EQ(WAIT_OBJECT_0, up) << "the program did not come up";
  // Closing the hidden frame ends the run.
  const HWND frame = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
  if (frame) ::PostMessageW(frame, WM_CLOSE, 0, 0);
  const DWORD waited = ::WaitForSingleObject(pi.hProcess, 180000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  ASSERT_EQ(WAIT_OBJECT_0, waited);
  // The frame's plain exit posts WM_QUIT with code 0, which the run returns: an orderly end.
  EXPECT_EQ(0u, code);

  const std::vector<std::string> lines = lines_of(log);
  ASSERT_GE(lines.size(), 7u) << "no start-up block in gui.log";
  const std::string arch = sizeof(void*) == 8 ? " (x64)" : " (x86)";
  // Two empty lines, then the block; each of its lines may carry the log's time prefix.
  EXPECT_EQ("", lines[0]);
  EXPECT_EQ("", lines[1]);
  const std::string expected[] = {
      "Version: 3.0.8.2489" + arch,
      "CommandLine: " + narrow(start) + "***",
      "OS: Windows ",
      "Process id: " + std::to_string(pi.dwProcessId),
      "Settings folder: \"" + narrow(folder) + "\"",
  };
  for (const auto& l : lines) EXPECT_EQ(std::string::npos, l.find("t0ken")) << l;
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    const std::string& got = lines[2 + i];
    if (i == 2)
      EXPECT_NE(std::string::npos, got.find(expected[i])) << got;
    else
      EXPECT_TRUE(ends_with(got, expected[i])) << got << "\nexpected the end: " << expected[i];
  }
  if (sarvel::test::running_under_wine()) {
    // Wine's default prefix is Windows 7 SP1, not WOW64 in either build, and
    // has user account control off ("EnableLUA" 0), which the block then says.
    EXPECT_TRUE(ends_with(lines[4], "OS: Windows 6.1.7601(x86) - Windows 7 Service Pack 1")) << lines[4];
    ASSERT_GE(lines.size(), 8u);
    EXPECT_TRUE(ends_with(lines[7], "UAC (LUA) is disabled => Disk's menu items can be disappeared in Explorer's context menu"))
        << lines[7];
    // The block ends there: next comes the frame's tray icon, or the
    // service layer's own block when the icon's add comes later.
    if (lines.size() > 8)
      EXPECT_TRUE(lines[8].empty() || ends_with(lines[8], "AddTrayIcon: succeeded")) << lines[8];
  }
}

}  // namespace program_run_test
