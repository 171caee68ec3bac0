// Runs this test program once more as a child with a gtest filter, its output
// in a file of its own: a pipe of the run held open by a lingering child would
// keep the runner waiting. The environment the child needs is the caller's.
#pragma once

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace sarvel::test {

struct own_child_run {
  bool started = false;
  bool ended = false;  // within the two minutes given
  DWORD exit_code = ~0u;
  std::string output;
};

inline own_child_run run_own_child(const std::wstring& filter, const boost::filesystem::path& output_path) {
  own_child_run run;
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return run;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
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
  run.started = output != INVALID_HANDLE_VALUE &&
                ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
  if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!run.started) return run;
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  run.ended = waited == WAIT_OBJECT_0;
  ::GetExitCodeProcess(child.hProcess, &run.exit_code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  run.output = temp_folder::read_file(output_path);
  return run;
}

}  // namespace sarvel::test
