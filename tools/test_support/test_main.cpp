// Test main of every test program: no error boxes may stop an unattended run,
// and a crash must fail the run.
#include "tools/test_support/exit_watchdog.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <process.h>

namespace {

// Wine's debugger prints the backtrace of a crash and then ends the process
// with exit code 0, so the run would pass. The crash is noted in the file that
// SARVEL_CRASH_MARKER names (tools/wine-run reads it) before the debugger runs.
// With SARVEL_CRASH_QUIET=1 the process ends at once with the exception's code
// and no debugger starts: a program that crashes on purpose needs no backtrace,
// and a debugger left running holds the run's output open.
LONG WINAPI note_crash(EXCEPTION_POINTERS* info) {
  wchar_t marker[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", marker, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    const HANDLE file = ::CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char text[96];
      const int length =
          std::snprintf(text, sizeof text, "exception 0x%08lx at %p\n",
                        static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                        info->ExceptionRecord->ExceptionAddress);
      DWORD written = 0;
      if (length > 0) ::WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
      ::CloseHandle(file);
    }
  }
  wchar_t quiet[4];
  const DWORD q = ::GetEnvironmentVariableW(L"SARVEL_CRASH_QUIET", quiet, 4);
  // Ended here: the handler's road runs ExitProcess, whose library detach now
  // and then never returns under 32-bit Wine (see main).
  if (q == 1 && quiet[0] == L'1') ::TerminateProcess(::GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// A program that ends early with exit code 0 (Wine ends a process whose
// display went away that way) would pass without having run its cases. The
// file SARVEL_END_MARKER names (tools/wine-run reads it) says "begun" from the
// start and "ended" once every case ran. The name is taken out of the
// environment, so that test programs this one starts do not write to it.
wchar_t end_marker[MAX_PATH];

void note_progress(const char* text) {
  if (!end_marker[0]) return;
  const HANDLE file = ::CreateFileW(end_marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(note_crash);
  const DWORD marker_length = ::GetEnvironmentVariableW(L"SARVEL_END_MARKER", end_marker, MAX_PATH);
  if (marker_length == 0 || marker_length >= MAX_PATH) end_marker[0] = L'\0';
  ::SetEnvironmentVariableW(L"SARVEL_END_MARKER", nullptr);
  note_progress("begun\n");
  testing::InitGoogleTest(&argc, argv);
  sarvel::test::start_exit_watchdog(90);
  const int result = RUN_ALL_TESTS();
  note_progress("begun\nended\n");
  // Static objects end after this; a program stuck there says where.
  sarvel::test::arm_exit_watchdog(result);
  std::fflush(nullptr);
  _cexit();
  // Ended here rather than through ExitProcess: its library detach, after the
  // watchdog's thread is gone, now and then never returns under 32-bit Wine.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
