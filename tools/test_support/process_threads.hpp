#pragma once
// The number of threads this process has now, as the system's snapshot
// counts them: tests check that objects end the threads they started.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>

#include "tools/test_support/wait_until.hpp"

namespace sarvel::test {

inline std::uint32_t process_thread_count() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = ::GetCurrentProcessId();
  std::uint32_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  ::CloseHandle(snapshot);
  return count;
}

// Waits a while for the count to come down to at most `limit` and answers
// the count then: a thread that is ending may still be listed for a moment.
inline std::uint32_t settled_thread_count(std::uint32_t limit,
                                          std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  std::uint32_t count = 0;
  wait_until([&] { return (count = process_thread_count()) <= limit; }, wait);
  return count;
}

}  // namespace sarvel::test
