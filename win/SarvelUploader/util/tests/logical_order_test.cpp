#include "win/SarvelUploader/util/logical_order.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

std::string Shown(const std::wstring& text) {
  std::string shown;
  for (const wchar_t c : text) {
    char code[8];
    if (c < 0x80)
      shown.push_back(static_cast<char>(c));
    else if (std::snprintf(code, sizeof code, "\\x%04x", static_cast<unsigned>(c)) > 0)
      shown += code;
  }
  return shown;
}

// Every pair of these, both ways round, in the order the system gives.
TEST(logical_order, agrees_with_the_system) {
  const std::vector<std::wstring> names = {
      L"", L"a", L"IMG_100000.jpg", L"IMG_100001.jpg", L"IMG_100010.jpg", L"IMG_99999.jpg", L"IMG_0100000.jpg",
      L"IMG_100000", L"IMG_100000a", L"file 1.txt", L"file 2.txt", L"file 10.txt", L"file 12345.txt",
      L"file 012.txt", L"file 12.txt", L"file 0.txt", L"file 00.txt", L"file 1234567890.txt",
      L"file 1234567891.txt", L"file 9999999999.txt", L"file 123456789.txt", L"file 123456788.txt",
      L"file -5.txt", L"file -12.txt", L"v1.5", L"v1.10", L"v1,5", L"v1,10", L"+7", L"+12",
      L"x\x0661" L"2", L"x\x0661" L"12", L"x2\x0661", L"x12\x0661", L"x\xff12", L"x\xff11\xff12",
      L"\x00b2" L"5", L"\x00b2" L"12", L"a12b", L"a12c", L"a12", L"a12 ", L"A12", L"a 9", L"a 10", L"a9", L"a10",
      L"12", L"9", L"012", L"0012", L"report 7", L"report 7.txt", L"Report 70", L"report70",
      L"photo 00001.jpg", L"photo 00002.jpg", L"photo 00010.jpg", L"\x0436" L"1", L"\x0436" L"10",
  };
  int decided = 0;
  for (const auto& a : names)
    for (const auto& b : names) {
      EXPECT_EQ(Sign(::StrCmpLogicalW(a.c_str(), b.c_str())), Sign(Util::CompareLogical(a, b)))
          << "\"" << Shown(a) << "\" against \"" << Shown(b) << "\"";
      ++decided;
    }
  EXPECT_EQ(static_cast<int>(names.size() * names.size()), decided);
}

}  // namespace
