// A test program notes its start and the end of its cases for tools/wine-run,
// which fails a run that began and never got to the end, whatever its exit
// code: under Wine a program whose display went away ends with 0.
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/tests/own_child.hpp"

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
    const boost::filesystem::path marker = dir / L"end.txt";
    ::SetEnvironmentVariableW(L"SARVEL_END_MARKER", marker.c_str());
    ::SetEnvironmentVariableW(L"SARVEL_END_PROBE", L"1");
    const sarvel::test::own_child_run run = sarvel::test::run_own_child(r.filter, dir / L"child-output.txt");
    ::SetEnvironmentVariableW(L"SARVEL_END_PROBE", nullptr);
    ::SetEnvironmentVariableW(L"SARVEL_END_MARKER", nullptr);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.ended) << run.output;
    // Both end with 0: only the marker tells them apart.
    EXPECT_EQ(0u, run.exit_code) << r.marker << run.output;
    EXPECT_EQ(r.marker, boost::filesystem::exists(marker) ? sarvel::test::temp_folder::read_file(marker) : "");
  }
}

TEST(end_marker, programs_this_one_starts_do_not_inherit_the_marker) {
  wchar_t value[8];
  EXPECT_EQ(0u, ::GetEnvironmentVariableW(L"SARVEL_END_MARKER", value, 8));
}

}  // namespace
