#pragma once
// The logical name order of the shell (StrCmpLogicalW). The system call costs
// about a microsecond here, and sorting or checking a folder of a million
// photos asks it millions of times; where two names first differ inside a
// number of plain ASCII digits after the same text, the number alone decides
// and the answer is worked out without it.
#include <windows.h>
#include <shlwapi.h>

#include <string>

namespace Util {

inline int CompareLogical(const std::wstring& a, const std::wstring& b) {
  const auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  const std::size_t shorter = a.size() < b.size() ? a.size() : b.size();
  std::size_t at = 0;
  while (at < shorter && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return 0;
  const bool digitA = at < a.size() && digit(a[at]), digitB = at < b.size() && digit(b[at]);
  std::size_t start = at;
  while (start > 0 && digit(a[start - 1])) --start;
  // Signs, decimal and group marks and digits of other scripts before a
  // number leave it to the system.
  const bool plainBefore = start == 0 || (a[start - 1] < 0x80 && !wcschr(L"+-.,", a[start - 1]));
  if ((digitA || digitB) && (start < at || (digitA && digitB)) && plainBefore) {
    std::size_t endA = at, endB = at;
    while (endA < a.size() && digit(a[endA])) ++endA;
    while (endB < b.size() && digit(b[endB])) ++endB;
    const bool plainAfter = (endA == a.size() || a[endA] < 0x80) && (endB == b.size() || b[endB] < 0x80);
    const std::size_t lengthA = endA - start, lengthB = endB - start;
    // Up to nine digits: longer numbers overflow the system's own parse.
    if (plainAfter && lengthA <= 9 && lengthB <= 9) {
      // Same length: both differ at a digit, which decides.
      if (lengthA == lengthB) return a[at] < b[at] ? -1 : 1;
      // Without leading zeros the longer number is the larger.
      if (a[start] != L'0' && b[start] != L'0') return lengthA < lengthB ? -1 : 1;
    }
  }
  return ::StrCmpLogicalW(a.c_str(), b.c_str());
}

}  // namespace Util
