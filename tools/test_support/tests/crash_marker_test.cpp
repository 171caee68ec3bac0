// A crash of a test program is noted for tools/wine-run, which fails the run:
// under Wine the debugger that prints the backtrace ends the program with 0.
// The child here crashes quietly (SARVEL_CRASH_QUIET): no debugger starts.
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/tests/own_child.hpp"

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
  // The child gets its own marker; this run's stays untouched.
  wchar_t kept[MAX_PATH] = {};
  const DWORD kept_length = ::GetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", kept, MAX_PATH);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", marker.c_str());
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_PROBE", L"1");
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_QUIET", L"1");
  const sarvel::test::own_child_run child =
      sarvel::test::run_own_child(L"crash_marker.probe", dir / L"child-output.txt");
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_PROBE", nullptr);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_QUIET", nullptr);
  ::SetEnvironmentVariableW(L"SARVEL_CRASH_MARKER", kept_length > 0 && kept_length < MAX_PATH ? kept : nullptr);
  ASSERT_TRUE(child.started);
  ASSERT_TRUE(child.ended) << child.output;
  // Ended by the crash itself, not by a debugger that reports 0.
  EXPECT_EQ(0xc0000005u, child.exit_code) << child.output;
  const std::string noted = sarvel::test::temp_folder::read_file(marker);
  EXPECT_EQ(0u, noted.rfind("exception 0xc0000005 at ", 0)) << noted;
}

}  // namespace
