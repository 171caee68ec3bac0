// A test program that does not end after its tests would only meet ctest's
// time-out, with nothing said of why. When the end takes too long, the
// watchdog prints where every other thread stands and ends the program with
// an error of its own.
#include "tools/test_support/exit_watchdog.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

namespace sarvel::test {

namespace {

DWORD g_limit_ms = 0;

void print_address(DWORD64 address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(address)), &module)) {
    std::fprintf(stderr, "    0x%llx\n", static_cast<unsigned long long>(address));
    return;
  }
  wchar_t path[MAX_PATH] = L"?";
  ::GetModuleFileNameW(module, path, MAX_PATH);
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  std::fprintf(stderr, "    %ls+0x%llx\n", name,
               static_cast<unsigned long long>(address - reinterpret_cast<ULONG_PTR>(module)));
}

bool in_code(ULONG_PTR value) {
  MEMORY_BASIC_INFORMATION info{};
  if (!::VirtualQuery(reinterpret_cast<const void*>(value), &info, sizeof info)) return false;
  return info.Type == MEM_IMAGE &&
         (info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Return addresses left on the stack: rough, but it needs no frame data.
void scan_stack(ULONG_PTR sp) {
  MEMORY_BASIC_INFORMATION info{};
  if (!::VirtualQuery(reinterpret_cast<const void*>(sp), &info, sizeof info)) return;
  const ULONG_PTR end = reinterpret_cast<ULONG_PTR>(info.BaseAddress) + info.RegionSize;
  int shown = 0;
  for (ULONG_PTR at = sp; at + sizeof(ULONG_PTR) <= end && at < sp + 256 * 1024 && shown < 40;
       at += sizeof(ULONG_PTR)) {
    const ULONG_PTR value = *reinterpret_cast<const ULONG_PTR*>(at);
    if (in_code(value)) {
      print_address(value);
      ++shown;
    }
  }
}

void print_thread(DWORD id) {
  const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
  if (!thread) return;
  if (::SuspendThread(thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (::GetThreadContext(thread, &context)) {
      std::fprintf(stderr, "  thread %lu:\n", static_cast<unsigned long>(id));
#if defined(_M_X64) || defined(__x86_64__)
      print_address(context.Rip);
      scan_stack(context.Rsp);
#else
      print_address(context.Eip);
      scan_stack(context.Esp);
#endif
    }
    ::ResumeThread(thread);
  }
  ::CloseHandle(thread);
}

DWORD WINAPI watch(void*) {
  ::Sleep(g_limit_ms);
  std::fprintf(stderr, "exit-watchdog: the program has not ended %lu s after its tests; its threads:\n",
               static_cast<unsigned long>(g_limit_ms / 1000));
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == ::GetCurrentProcessId() && entry.th32ThreadID != ::GetCurrentThreadId())
        print_thread(entry.th32ThreadID);
    }
    ::CloseHandle(snapshot);
  }
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return 0;
}

}  // namespace

void start_exit_watchdog(unsigned seconds) {
  g_limit_ms = seconds * 1000u;
  const HANDLE thread = ::CreateThread(nullptr, 64 * 1024, watch, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread) ::CloseHandle(thread);
}

}  // namespace sarvel::test
