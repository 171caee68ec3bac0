#include "win/SarvelUploader/util/rand_poll.hpp"

#include "tools/test_support/wine.hpp"

#include <windows.h>

#include <lm.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs of equal (length, estimate) calls, in the order the poll made them.
struct PollRun {
  int length;
  double entropy;
  int count;
};
std::vector<PollRun> runs;

void Record(const void* buffer, int length, double entropy) {
  ASSERT_NE(nullptr, buffer);
  if (!runs.empty() && runs.back().length == length && runs.back().entropy == entropy) {
    ++runs.back().count;
  } else {
    runs.push_back({length, entropy, 1});
  }
}

int AService() { return 1; }

class RandPollTest : public ::testing::Test {
protected:
  void SetUp() override {
    runs.clear();
    previous_ = RandPoll::SetAddFunction(&Record);
  }
  void TearDown() override {
    RandPoll::SetAddFunction(previous_);
    RandPoll::SetServiceCheck(nullptr);
  }
  // The runs without the walk counts, which change from one poll to the next.
  static std::vector<std::pair<int, double>> Recorded() {
    std::vector<std::pair<int, double>> sources;
    for (const PollRun& run : runs) sources.emplace_back(run.length, run.entropy);
    return sources;
  }
  static bool CursorReadable() {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    return ::GetCursorInfo(&info) != FALSE;
  }

  RandPoll::AddFunction previous_ = nullptr;
};

using Sources = std::vector<std::pair<int, double>>;

TEST_F(RandPollTest, TheSourcesAndEstimatesOfThePollComeInOrder) {
  PatchRandPoll();  // nothing to redirect: the poll runs only when called
  EXPECT_TRUE(runs.empty());
  ASSERT_EQ(1, RandPollReplacement());
  Sources expected;
  if (!sarvel::test::running_under_wine()) expected = {{216, 45}, {68, 17}};
  // The default provider's 64 bytes; no Intel provider (64, 64) on either.
  expected.push_back({64, 0});
  expected.push_back({sizeof(HWND), 0});
  if (CursorReadable()) expected.push_back({sizeof(CURSORINFO), 2});
  expected.push_back({4, 1});
  // One record of the tool-help walks per process, thread and module; on
  // i686 556, 28 and 1064 bytes, the sizes of the records the system fills.
  expected.insert(expected.end(), {{sizeof(PROCESSENTRY32W), 9},
                                   {sizeof(THREADENTRY32), 6},
                                   {sizeof(MODULEENTRY32W), 9},
                                   {8, 0},
                                   {sizeof(MEMORYSTATUS), 1},
                                   {4, 1}});
  EXPECT_EQ(expected, Recorded());
  ASSERT_EQ(expected.size(), runs.size());
  const std::size_t walks = expected.size() - 6;
  EXPECT_GE(runs[walks].count, 1) << "processes";
  EXPECT_GE(runs[walks + 1].count, 1) << "threads";
  EXPECT_GE(runs[walks + 2].count, 2) << "modules: the program and at least ntdll";
}

TEST_F(RandPollTest, AServiceReadsNoDesktop) {
  RandPoll::SetServiceCheck(&AService);
  ASSERT_EQ(1, RandPollReplacement());
  Sources sources = Recorded();
  while (!sources.empty() && sources.front().first != 64) sources.erase(sources.begin());
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ((std::pair<int, double>(sizeof(PROCESSENTRY32W), 9)), sources[1]) << "the walks follow the provider's bytes at once";
}

// What the table's optional sources are on the system the tests run on.
TEST(RandPollSources, WhatTheSystemOffers) {
  static_assert(sizeof(PROCESSENTRY32W) == (sizeof(void*) == 4 ? 556 : 568), "process record");
  static_assert(sizeof(THREADENTRY32) == 28, "thread record");
  static_assert(sizeof(CURSORINFO) == (sizeof(void*) == 4 ? 20 : 24), "cursor record");
  static_assert(sizeof(MEMORYSTATUS) == (sizeof(void*) == 4 ? 32 : 56), "memory record");
  static_assert(sizeof(MODULEENTRY32W) == (sizeof(void*) == 4 ? 1064 : 1080), "module record");
  HCRYPTPROV provider = 0;
  EXPECT_FALSE(::CryptAcquireContextW(&provider, nullptr, L"Intel Hardware Cryptographic Service Provider", 22,
                                      CRYPT_VERIFYCONTEXT))
      << "no system of ours has the Intel provider";
  if (!sarvel::test::running_under_wine()) return;
  // Wine has no workstation or server service to ask: NERR_ServiceNotInstalled.
  for (const wchar_t* service : {L"LanmanWorkstation", L"LanmanServer"}) {
    LPBYTE buffer = nullptr;
    EXPECT_EQ(2140u, ::NetStatisticsGet(nullptr, const_cast<LPWSTR>(service), 0, 0, &buffer)) << service;
  }
  // Wine fills the tool-help records to the sizes asked for.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  ASSERT_TRUE(::Process32FirstW(snapshot, &process));
  EXPECT_EQ(sizeof process, process.dwSize);
  THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;
  ASSERT_TRUE(::Thread32First(snapshot, &thread));
  EXPECT_EQ(sizeof thread, thread.dwSize);
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  ASSERT_TRUE(::Module32FirstW(snapshot, &module));
  EXPECT_EQ(sizeof module, module.dwSize);
  ::CloseHandle(snapshot);
}

}  // namespace
