// A test program notes its start and the end of its cases for tools/wine-run,
// which fails a run that began and never got to the end, whatever its exit
// code: under Wine a program whose display went away ends with 0.
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

bool probing() {
  const char* asked = std::getenv("SARVEL_END_PROBE");
  return asked && std::string(asked) == "1";
}

// The children of the test below: one ends in the middle of its case with
// exit code 0, the other runs its case to the end.
TEST(end_marker, probe_ends_early) {
  if (!probing()) GTEST_SKIP() << "a child of the_end_of_the_cases_is_noted_for_the_runner";
  ::TerminateProcess(::GetCurrentProcess(), 0);
}

TEST(end_marker, probe_runs_through) {
  if (!probing()) GTEST_SKIP() << "a child of the_end_of_the_cases_is_noted_for_the_runner";
  SUCCEED();
}

struct child_run {
  DWORD exit_code;
  std::string marker;
};

child_run run_child(const wchar_t* filter, const boost::filesystem::path& marker, const boost::filesystem::path& output_path) {
  wchar_t self[MAX_PATH];
  EXPECT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
  ::SetEnvironmentVariableW(L"SARVEL_END_MARKER", marker.c_str());
  ::SetEnvironmentVariableW(L"SARVEL_END_PROBE", L"1");
  // Its own output file: a pipe of the run held open by a lingering child
  // would keep the runner waiting.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  const HANDLE output = ::CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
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
  if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  ::SetEnvironmentVariableW(L"SARVEL_END_PROBE", nullptr);
  ::SetEnvironmentVariableW(L"SARVEL_END_MARKER", nullptr);
  child_run run = {~0u, {}};
  if (!started) {
    ADD_FAILURE() << "the child did not start: " << ::GetLastError();
    return run;
  }
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  ::GetExitCodeProcess(child.hProcess, &run.exit_code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << sarvel::test::temp_folder::read_file(output_path);
  if (boost::filesystem::exists(marker)) run.marker = sarvel::test::temp_folder::read_file(marker);
  return run;
}

TEST(end_marker, the_end_of_the_cases_is_noted_for_the_runner) {
  struct row {
    const wchar_t* filter;
    const char* marker;
  };
  const row rows[] = {
      {L"end_marker.probe_ends_early", "begun\n"},
      {L"end_marker.probe_runs_through", "begun\nended\n"},
  };
  for (const row& r : rows) {
    sarvel::test::temp_folder dir;
    const child_run run = run_child(r.filter, dir / L"end.txt", dir / L"child-output.txt");
    // Both end with 0: only the marker tells them apart.
    EXPECT_EQ(0u, run.exit_code) << r.marker;
    EXPECT_EQ(r.marker, run.marker);
  }
}

TEST(end_marker, programs_this_one_starts_do_not_inherit_the_marker) {
  wchar_t value[8];
  EXPECT_EQ(0u, ::GetEnvironmentVariableW(L"SARVEL_END_MARKER", value, 8));
}

}  // namespace
