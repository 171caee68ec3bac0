#pragma once
// Tells a test whether it runs under Wine, so that a test of a call Wine does
// not implement as Windows does can say so instead of failing.
#include <windows.h>

namespace sarvel::test {

inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace sarvel::test
