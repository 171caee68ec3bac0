// A crash of a test program is noted for tools/wine-run, which fails the run:
// under Wine the debugger that prints the backtrace ends the program with 0.
// The child here crashes quietly (SARVEL_CRASH_QUIET): no debugger starts.
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Crashes only in the child run of the test below.
TEST(crash_marker, probe) {
  const char* asked = std::getenv("SARVEL_CRASH_PROBE");
  if (!asked || std::string(asked) != "1") GTEST_SKIP() << "the crashing child of a_crash_is_noted_for_the_runner";
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

TEST(crash_marker, a_crash_is_noted_for_the_runner) {
  sarvel::test::temp_folder dir;
  const boost::filesystem::path marker = dir / L"crash.txt";
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=crash_marker.probe";
  // The child gets its own marker; this run's stays untouched.
  wchar_t kept[MAX_PATH] = {};
  const DWORD kept_length = ::GetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", kept, MAX_PATH);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", marker.c_str());
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_PROBE", L"1");
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_QUIET", L"1");
  // The child writes to its own file, not to the run's output: a child whose
  // Unix process lingers after its end would keep that pipe open, and the
  // runner waits for the pipe.
  const boost::filesystem::path output_path = dir / L"child-output.txt";
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  const HANDLE output = ::CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, output);
  const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start = {};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = output;
  start.hStdError = output;
  PROCESS_INFORMATION child = {};
  const BOOL started =
      ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
  ::CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_PROBE", nullptr);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_QUIET", nullptr);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", kept_length > 0 && kept_length < MAX_PATH ? kept : nullptr);
  ASSERT_TRUE(started);
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(child.hProcess, &exit_code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_EQ(WAIT_OBJECT_0, waited) << sarvel::test::temp_folder::read_file(output_path);
  // Ended by the crash itself, not by a debugger that reports 0.
  EXPECT_EQ(0xc0000005u, exit_code) << sarvel::test::temp_folder::read_file(output_path);
  const std::string noted = sarvel::test::temp_folder::read_file(marker);
  EXPECT_EQ(0u, noted.rfind("exception 0xc0000005 at ", 0)) << noted;
}

}  // namespace
