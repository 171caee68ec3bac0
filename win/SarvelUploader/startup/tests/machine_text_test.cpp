#include "win/SarvelUploader/startup/machine_text.hpp"

#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/startup/tests/install_date.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const char brand[49] = "Sarvel Test Processor @ 3.00GHz";
std::uint32_t highest_leaf = 0;

// A processor whose brand text is `brand`, with 64-byte lines, associativity
// 6 and 512 KB of cache, answering up to `highest_leaf`.
MachineText::CpuidResult FakeCpuid(std::uint32_t function) {
  MachineText::CpuidResult r{};
  if (function == 0x80000000u) {
    r.eax = highest_leaf;
  } else if (function >= 0x80000002u && function <= 0x80000004u && function <= highest_leaf) {
    std::memcpy(&r, brand + 16 * (function - 0x80000002u), 16);
  } else if (function == 0x80000006u && function <= highest_leaf) {
    r.ecx = 0x02006140;
  }
  return r;
}

struct FakeProcessor {
  explicit FakeProcessor(std::uint32_t highest) : previous(MachineText::SetCpuidFunction(&FakeCpuid)) {
    highest_leaf = highest;
  }
  ~FakeProcessor() { MachineText::SetCpuidFunction(previous); }
  MachineText::CpuidFunction previous;
};

// The digests were computed apart from this code from the bytes the texts
// stand for: brand text, line size, associativity, cache size, date.
TEST(MachineText, ProcessorTextDigestsTheLeavesTheProcessorHas) {
  const struct {
    std::uint32_t highest;
    const char* text;
  } cases[] = {
      {0x80000008u, "fd1bc49c1eec5eace80a7209e2a055b0"},  // brand, cache numbers, zero
      {0xFFFFFFFFu, "fd1bc49c1eec5eace80a7209e2a055b0"},  // a bogus highest leaf changes nothing
      {0x80000002u, "78c89f8a3eecfcb4cddaf0834592bd34"},  // 16 brand bytes, no cache numbers
      {0x80000003u, "ec0f690f8f3bbc0d5749d598910118dd"},  // 32 brand bytes
      {0x80000000u, "4ae71336e44bf9bf79d2752e234818a5"},  // no brand: sixteen zero bytes
      {0x7FFFFFFFu, "4ae71336e44bf9bf79d2752e234818a5"},  // no extended leaves at all
  };
  sarvel::test::InstallDate date;
  const DWORD value = 0x5F5E1234;
  date.Set(REG_DWORD, &value, sizeof value);
  for (const auto& c : cases) {
    const FakeProcessor processor(c.highest);
    EXPECT_EQ(c.text, GetProcessorInfoText()) << std::hex << c.highest;
    EXPECT_EQ(c.text, GetMachineInfoTextWithoutInstallDate());
  }
  const FakeProcessor processor(0x80000008u);
  EXPECT_EQ("31cb2e242879f1ccc39cdc4a63450196", MachineBoundDigest("token"));
  EXPECT_EQ("31cb2e242879f1ccc39cdc4a63450196", BuildMachineKeyText("token"));
}

TEST(MachineText, MachineTextTakesTheInstallDateAsStored) {
  const FakeProcessor processor(0x80000008u);
  const std::string without_date = "fd1bc49c1eec5eace80a7209e2a055b0";
  sarvel::test::InstallDate date;
  const DWORD dword = 0x5F5E1234;
  date.Set(REG_DWORD, &dword, sizeof dword);
  EXPECT_EQ("64d184218c498dea4105731cb2ba52fe", GetMachineInfoText());
  EXPECT_EQ(GetMachineInfoText(), GetMachineInfoText());
  const BYTE two[] = {0x34, 0x12};
  date.Set(REG_BINARY, two, sizeof two);
  EXPECT_EQ("4facb48ab77d12db6753f0c8a3b58cad", GetMachineInfoText()) << "any type, as many bytes as there are";
  const wchar_t long_text[] = L"2020-01-01";
  date.Set(REG_SZ, long_text, sizeof long_text);
  EXPECT_EQ(without_date, GetMachineInfoText()) << "a value longer than four bytes reads as 0";
  date.Remove();
  EXPECT_EQ(without_date, GetMachineInfoText()) << "a missing value reads as 0";
}

TEST(MachineText, TheRealProcessorGivesOneStableText) {
  const std::string text = GetProcessorInfoText();
  ASSERT_EQ(32u, text.size());
  EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(text, GetProcessorInfoText());
  EXPECT_NE("4ae71336e44bf9bf79d2752e234818a5", text) << "the processor has a brand text";
  {
    const sarvel::test::InstallDate unchanged;  // no other program changes it meanwhile
    EXPECT_EQ(GetMachineInfoText(), GetMachineInfoText());
    DWORD date = 0;
    DWORD size = sizeof date;
    ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"InstallDate",
                   RRF_RT_REG_DWORD, nullptr, &date, &size);
    EXPECT_NE(0u, date);
    if (sarvel::test::running_under_wine()) {
      // Wine runs the processor's own CPUID, so the text is the host's; every
      // prefix gets the same installation date, so the legacy text tells
      // hosts apart by their processor alone.
      EXPECT_EQ(1273299354u, date);
    }
  }
  const FakeProcessor processor(0x80000008u);
  EXPECT_NE(text, GetProcessorInfoText()) << "the fake processor is another machine";
}

}  // namespace
