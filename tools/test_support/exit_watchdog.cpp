// A test program that does not end after its tests would only meet ctest's
// time-out, with nothing said of why. When the end takes too long, the
// watchdog writes where every other thread stands and ends the program with
// the tests' own result.
//
// It runs while the other threads may hold the C runtime's or the loader's
// locks (the main thread is inside exit()), so it uses neither: no stdio, no
// heap, no module look-ups; the addresses are written raw with the base of
// the image they fall in.
#include "tools/test_support/exit_watchdog.hpp"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace sarvel::test {

namespace {

DWORD g_limit_ms = 0;
int g_result = 0;

struct line {
  char text[640];
  int size = 0;
  void add(const char* s) {
    while (*s && size < static_cast<int>(sizeof text) - 1) text[size++] = *s++;
  }
  void add_hex(ULONG_PTR value) {
    char digits[2 + 2 * sizeof(ULONG_PTR) + 1];
    int n = 0;
    digits[n++] = '0';
    digits[n++] = 'x';
    bool started = false;
    for (int shift = static_cast<int>(sizeof(ULONG_PTR) * 8) - 4; shift >= 0; shift -= 4) {
      const unsigned digit = static_cast<unsigned>((value >> shift) & 0xF);
      if (digit || started || shift == 0) {
        digits[n++] = "0123456789abcdef"[digit];
        started = true;
      }
    }
    digits[n] = '\0';
    add(digits);
  }
  void add_number(unsigned long value) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value && n < 15);
    while (n > 0 && size < static_cast<int>(sizeof text) - 1) text[size++] = digits[--n];
  }
  void write() {
    text[size++] = '\n';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
    size = 0;
  }
};

// The image an address lies in, or 0.
ULONG_PTR image_base(ULONG_PTR value) {
  MEMORY_BASIC_INFORMATION info{};
  if (!::VirtualQuery(reinterpret_cast<const void*>(value), &info, sizeof info)) return 0;
  if (info.Type != MEM_IMAGE) return 0;
  if ((info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) == 0)
    return 0;
  return reinterpret_cast<ULONG_PTR>(info.AllocationBase);
}

void write_address(ULONG_PTR value) {
  line out;
  out.add("    ");
  const ULONG_PTR base = image_base(value);
  if (base) {
    wchar_t wide[MAX_PATH] = L"";
    char name[MAX_PATH] = "?";
    if (::GetMappedFileNameW(::GetCurrentProcess(), reinterpret_cast<void*>(base), wide, MAX_PATH)) {
      const wchar_t* last = wide;
      for (const wchar_t* p = wide; *p; ++p)
        if (*p == L'\\' || *p == L'/') last = p + 1;
      int n = 0;
      for (; last[n] && n < MAX_PATH - 1; ++n) name[n] = last[n] < 128 ? static_cast<char>(last[n]) : '?';
      name[n] = '\0';
    }
    out.add(name);
    out.add("+");
    out.add_hex(value - base);
  } else {
    out.add_hex(value);
  }
  out.write();
}

constexpr int max_frames = 40;

// Return addresses left on the stack: rough, but it needs no frame data.
int scan_stack(ULONG_PTR sp, ULONG_PTR* frames) {
  MEMORY_BASIC_INFORMATION info{};
  if (!::VirtualQuery(reinterpret_cast<const void*>(sp), &info, sizeof info)) return 0;
  const ULONG_PTR end = reinterpret_cast<ULONG_PTR>(info.BaseAddress) + info.RegionSize;
  int found = 0;
  for (ULONG_PTR at = sp; at + sizeof(ULONG_PTR) <= end && at < sp + 256 * 1024 && found < max_frames;
       at += sizeof(ULONG_PTR)) {
    const ULONG_PTR value = *reinterpret_cast<const ULONG_PTR*>(at);
    if (image_base(value)) frames[found++] = value;
  }
  return found;
}

void write_thread(DWORD id) {
  const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
  if (!thread) return;
  ULONG_PTR frames[max_frames + 1];
  int count = 0;
  // Only memory queries while the thread stands still: it may hold a lock
  // that writing would need.
  if (::SuspendThread(thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (::GetThreadContext(thread, &context)) {
#if defined(_M_X64) || defined(__x86_64__)
      frames[0] = context.Rip;
      count = 1 + scan_stack(context.Rsp, frames + 1);
#else
      frames[0] = context.Eip;
      count = 1 + scan_stack(context.Esp, frames + 1);
#endif
    }
    ::ResumeThread(thread);
  }
  ::CloseHandle(thread);
  line title;
  title.add("  thread ");
  title.add_number(id);
  title.add(":");
  title.write();
  for (int i = 0; i < count; ++i) write_address(frames[i]);
}

HANDLE g_armed = nullptr;

DWORD WINAPI watch(void*) {
  ::WaitForSingleObject(g_armed, INFINITE);
  ::Sleep(g_limit_ms);
  line head;
  head.add("exit-watchdog: the program has not ended ");
  head.add_number(g_limit_ms / 1000);
  head.add(" s after its tests; its threads:");
  head.write();
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == ::GetCurrentProcessId() && entry.th32ThreadID != ::GetCurrentThreadId())
        write_thread(entry.th32ThreadID);
    }
    ::CloseHandle(snapshot);
  }
  line tail;
  tail.add("exit-watchdog: ended with the tests' result ");
  tail.add_number(static_cast<unsigned long>(g_result));
  tail.write();
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_result));
  return 0;
}

}  // namespace

void start_exit_watchdog(unsigned seconds) {
  g_limit_ms = seconds * 1000u;
  g_armed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_armed) return;
  // Started before the tests: a thread still starting while the process
  // exits can crash 32-bit Wine.
  const HANDLE thread = ::CreateThread(nullptr, 64 * 1024, watch, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread) ::CloseHandle(thread);
}

void arm_exit_watchdog(int result) {
  g_result = result;
  if (g_armed) ::SetEvent(g_armed);
}

}  // namespace sarvel::test
