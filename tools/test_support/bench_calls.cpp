/*
 * Counts and times chosen system calls by swapping their addresses in the program's import table
 * for wrappers. Static registrations list the wrappers; install numbers them, saves each real
 * address and redirects the import, and start turns counting on. A wrapper holds a scope object
 * around the real call, which adds the elapsed ticks to a record of its thread and to a shared
 * table keyed by call site. line_written moves the thread's record into a second shared table, and
 * print turns both tables into per-file figures. Until install has succeeded, start, line_written
 * and print return at once.
 */
#include "tools/test_support/bench_calls.hpp"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

namespace sarvel::test {
namespace {

std::atomic<boost::recursive_mutex*> held_mutex{nullptr};
std::atomic<bool> held_counting{false};
const char* held_label = "held call";

// A spin lock: the hooks must make no call that a hook counts.
std::atomic_flag held_table_busy = ATOMIC_FLAG_INIT;
// Guards the two shared maps for the length of a block. It is not recursive: a thread that takes
// it twice spins forever, so no hooked call may be made while it is held.
struct held_table_lock {
  held_table_lock() {
    while (held_table_busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~held_table_lock() { held_table_busy.clear(std::memory_order_release); }
};

// Ticks are raw performance counter units; only print converts them to microseconds.
struct held_figures {
  std::uint64_t calls = 0;
  std::int64_t ticks = 0;
};

// Sizes both the name table and each thread's by_function array, so the number of HELD_HOOK lines
// must stay at or below it.
constexpr int held_functions_limit = 96;
const char* held_function_names[held_functions_limit];
int held_function_count = 0;

// By function and caller's address.
std::map<std::pair<int, std::uintptr_t>, held_figures>* held_by_site = nullptr;
// By function and the kind of the line its thread wrote next.
std::map<std::pair<std::string, int>, held_figures>* held_by_line = nullptr;

// What one thread has counted since its last log line. Only the owning thread touches it, so it
// needs no lock. The memory comes zeroed from the heap and no constructor runs, so every member's
// starting value has to be all zero bits.
struct held_thread_pending {
  held_figures by_function[held_functions_limit];
  bool any = false;
  int depth = 0;
};
// A raw slot, not thread_local: the runtime's first use of a thread_local takes locks whose
// calls are hooked, which would come back here.
DWORD held_slot = TLS_OUT_OF_INDEXES;

// Gives the calling thread's record, making it on the thread's first counted call. The result is
// null before install has allocated the slot or when the heap gives no memory, and callers must
// test for it. TlsGetValue resets the thread's last error, which is why the hooks save it around
// this call.
held_thread_pending* held_pending() {
  if (held_slot == TLS_OUT_OF_INDEXES) return nullptr;
  auto* pending = static_cast<held_thread_pending*>(::TlsGetValue(held_slot));
  if (!pending) {
    void* memory = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(held_thread_pending));
    pending = static_cast<held_thread_pending*>(memory);
    ::TlsSetValue(held_slot, pending);
  }
  return pending;
}

std::int64_t held_ticks_now() {
  LARGE_INTEGER at;
  ::QueryPerformanceCounter(&at);
  return at.QuadPart;
}

// Without a mutex every thread's calls count.
bool held_by_this_thread() {
  if (!held_counting.load(std::memory_order_relaxed)) return false;
  boost::recursive_mutex* mutex = held_mutex.load(std::memory_order_relaxed);
  // Exchanging 0 for 0 reads the owner's id atomically and leaves it as it was. Another thread may
  // change the id meanwhile, but it equals our own id only while we hold the mutex, so the answer
  // holds for this thread.
  return !mutex ||
         ::InterlockedCompareExchange(&mutex->locking_thread_id, 0, 0) == static_cast<long>(::GetCurrentThreadId());
}

// Stacks of one chosen function's calls: the words on the caller's stack that
// point into the program's code, for a reader of its symbols to name who called.
constexpr int held_stack_limit = 400, held_stack_words = 32;
// -1 matches no hook's index, so no stacks are taken until install finds a chosen function.
int held_stack_function = -1;
// Half-open range of the program's code in memory, from the start of .text up to but not including
// its end.
std::uintptr_t held_text_from = 0, held_text_to = 0;
// One row per recorded call. A zero word ends a row that is not full, which print relies on.
std::uintptr_t held_stacks[held_stack_limit][held_stack_words];
std::atomic<int> held_stack_count{0};

// Scans the raw stack instead of unwinding it, so it needs no frame pointers, but a stale code
// address left in an old stack slot is recorded as well.
void held_take_stack(const void* frame) {
  // The atomic increment gives each call a row of its own without a lock. The count goes on rising
  // past the limit, so readers must clamp it.
  const int slot = held_stack_count.fetch_add(1);
  if (slot >= held_stack_limit) return;
  const auto* tib = reinterpret_cast<const NT_TIB*>(::NtCurrentTeb());
  const auto* word = static_cast<const std::uintptr_t*>(frame);
  // The stack grows downwards, so callers lie at higher addresses and StackBase is the upper end.
  // The scan stops there or after 2048 words, whichever comes first, so it does not read beyond
  // the stack.
  const auto* end = std::min(static_cast<const std::uintptr_t*>(tib->StackBase), word + 2048);
  int n = 0;
  for (; word < end && n < held_stack_words; ++word)
    if (*word >= held_text_from && *word < held_text_to) held_stacks[slot][n++] = *word;
}

// Lives for the length of one hooked call: the constructor decides whether the call counts and
// notes the time, the destructor books it. The decision is made once, at entry, so a call that
// began while counting was on is still booked if stop comes before it returns.
class held_call_scope {
public:
  held_call_scope(int function, void* caller) : function_(function), caller_(reinterpret_cast<std::uintptr_t>(caller)) {
    // Leaves pending_ null, which tells the destructor that the depth was not raised and nothing
    // is to be booked.
    if (!held_counting.load(std::memory_order_relaxed)) return;
    const DWORD last_error = ::GetLastError();
    pending_ = held_pending();
    ::SetLastError(last_error);
    // The depth is raised before the mutex is tested, so that the destructor's decrement matches
    // whatever the test says. Only the outermost call is timed: if a callback run inside SleepEx
    // calls SetEvent, it finds depth 1 and its time stays part of SleepEx.
    if (pending_ && pending_->depth++ == 0 && held_by_this_thread()) {
      // Taken before the clock is read, so the scan does not add to the call's time.
      if (function_ == held_stack_function) held_take_stack(__builtin_frame_address(0));
      started_ = held_ticks_now();
    }
  }
  ~held_call_scope() {
    if (!pending_) return;
    --pending_->depth;
    // Zero means the call was nested or the mutex was not held by this thread.
    if (started_ == 0) return;
    // The program may read the real call's error code next, so the bookkeeping below must not
    // disturb it.
    const DWORD last_error = ::GetLastError();
    const std::int64_t ticks = held_ticks_now() - started_;
    pending_->by_function[function_].calls++;
    pending_->by_function[function_].ticks += ticks;
    pending_->any = true;
    {
      held_table_lock lock;
      if (held_by_site) {
        // The first call from a site creates its entry with zero figures.
        auto& site = (*held_by_site)[{function_, caller_}];
        site.calls++;
        site.ticks += ticks;
      }
    }
    ::SetLastError(last_error);
  }

private:
  int function_;
  std::uintptr_t caller_;
  std::int64_t started_ = 0;
  held_thread_pending* pending_ = nullptr;
};

// Ties an import's name to its wrapper, and points at the wrapper's own variables so that install
// can fill in the real address and the index.
struct held_hook {
  const char* name;
  void* hook;
  void** real;
  int* index;
};
// A local static is built on first use, so the registrations can append to it during static
// initialisation without depending on the order of globals.
std::vector<held_hook>& held_hooks() {
  static std::vector<held_hook> hooks;
  return hooks;
}

struct held_hook_registration {
  held_hook_registration(const char* name, void* hook, void** real, int* index) {
    held_hooks().push_back({name, hook, real, index});
  }
};

// Makes four things for one function: the pointer to the real one, its index, the wrapper and the
// registration. The wrapper's signature and calling convention must match the real function
// exactly, since the program calls it through the same import slot. The return address taken here
// is the call site in the program, and the scope ends after the real call has given its result.
#define HELD_HOOK(R, CC, name, params, args)                                                               \
  R(CC* real_##name) params = nullptr;                                                                     \
  int index_##name = 0;                                                                                    \
  R CC hook_##name params {                                                                                \
    held_call_scope scope(index_##name, __builtin_return_address(0));                                      \
    return real_##name args;                                                                               \
  }                                                                                                        \
  held_hook_registration registration_##name(#name, reinterpret_cast<void*>(&hook_##name),                 \
                                             reinterpret_cast<void**>(&real_##name), &index_##name);

#define HELD_HOOK_VOID(CC, name, params, args)                                                             \
  void(CC* real_##name) params = nullptr;                                                                  \
  int index_##name = 0;                                                                                    \
  void CC hook_##name params {                                                                             \
    held_call_scope scope(index_##name, __builtin_return_address(0));                                      \
    real_##name args;                                                                                      \
  }                                                                                                        \
  held_hook_registration registration_##name(#name, reinterpret_cast<void*>(&hook_##name),                 \
                                             reinterpret_cast<void**>(&real_##name), &index_##name);

// To hook another function, add a line to this list. The name is turned into a string and compared
// exactly with the import's name, so it must be spelled as exported, with the W or A ending. A
// function the program does not import by name keeps a null real pointer and its wrapper is not
// reached through the table.
HELD_HOOK(BOOL, WINAPI, SetEvent, (HANDLE h), (h))
HELD_HOOK(BOOL, WINAPI, ResetEvent, (HANDLE h), (h))
HELD_HOOK(BOOL, WINAPI, ReleaseSemaphore, (HANDLE h, LONG n, LPLONG p), (h, n, p))
HELD_HOOK(BOOL, WINAPI, PostQueuedCompletionStatus, (HANDLE h, DWORD n, ULONG_PTR k, LPOVERLAPPED o), (h, n, k, o))
HELD_HOOK(BOOL, WINAPI, GetQueuedCompletionStatus, (HANDLE h, LPDWORD n, PULONG_PTR k, LPOVERLAPPED* o, DWORD t),
          (h, n, k, o, t))
HELD_HOOK(BOOL, WINAPI, SetWaitableTimer,
          (HANDLE h, const LARGE_INTEGER* d, LONG p, PTIMERAPCROUTINE r, LPVOID a, BOOL w), (h, d, p, r, a, w))
HELD_HOOK(HANDLE, WINAPI, CreateFileW, (LPCWSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t),
          (n, a, s, sa, c, f, t))
HELD_HOOK(BOOL, WINAPI, CloseHandle, (HANDLE h), (h))
HELD_HOOK(BOOL, WINAPI, ReadFile, (HANDLE h, LPVOID b, DWORD n, LPDWORD r, LPOVERLAPPED o), (h, b, n, r, o))
HELD_HOOK(BOOL, WINAPI, WriteFile, (HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED o), (h, b, n, w, o))
HELD_HOOK(BOOL, WINAPI, GetFileAttributesExW, (LPCWSTR n, GET_FILEEX_INFO_LEVELS l, LPVOID d), (n, l, d))
HELD_HOOK(DWORD, WINAPI, GetFileAttributesW, (LPCWSTR n), (n))
HELD_HOOK(BOOL, WINAPI, SetFileAttributesW, (LPCWSTR n, DWORD a), (n, a))
HELD_HOOK(BOOL, WINAPI, GetFileInformationByHandle, (HANDLE h, LPBY_HANDLE_FILE_INFORMATION i), (h, i))
HELD_HOOK(DWORD, WINAPI, GetFileType, (HANDLE h), (h))
HELD_HOOK(BOOL, WINAPI, GetFileTime, (HANDLE h, LPFILETIME c, LPFILETIME a, LPFILETIME w), (h, c, a, w))
HELD_HOOK(BOOL, WINAPI, SetFileTime, (HANDLE h, const FILETIME* c, const FILETIME* a, const FILETIME* w), (h, c, a, w))
HELD_HOOK(HANDLE, WINAPI, FindFirstFileW, (LPCWSTR n, LPWIN32_FIND_DATAW d), (n, d))
HELD_HOOK(BOOL, WINAPI, FindNextFileW, (HANDLE h, LPWIN32_FIND_DATAW d), (h, d))
HELD_HOOK(BOOL, WINAPI, FindClose, (HANDLE h), (h))
HELD_HOOK(BOOL, WINAPI, MoveFileExW, (LPCWSTR a, LPCWSTR b, DWORD f), (a, b, f))
HELD_HOOK(BOOL, WINAPI, DeleteFileW, (LPCWSTR n), (n))
HELD_HOOK(BOOL, WINAPI, CreateDirectoryW, (LPCWSTR n, LPSECURITY_ATTRIBUTES s), (n, s))
HELD_HOOK(BOOL, WINAPI, RemoveDirectoryW, (LPCWSTR n), (n))
HELD_HOOK(BOOL, WINAPI, CreateHardLinkW, (LPCWSTR a, LPCWSTR b, LPSECURITY_ATTRIBUTES s), (a, b, s))
HELD_HOOK(BOOL, WINAPI, SetFilePointerEx, (HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER n, DWORD m), (h, d, n, m))
HELD_HOOK(BOOL, WINAPI, SetEndOfFile, (HANDLE h), (h))
HELD_HOOK(BOOL, WINAPI, FlushFileBuffers, (HANDLE h), (h))
HELD_HOOK(DWORD, WINAPI, GetLongPathNameW, (LPCWSTR a, LPWSTR b, DWORD n), (a, b, n))
HELD_HOOK(BOOL, WINAPI, GetDiskFreeSpaceExW, (LPCWSTR n, PULARGE_INTEGER a, PULARGE_INTEGER b, PULARGE_INTEGER c),
          (n, a, b, c))
HELD_HOOK(BOOL, WINAPI, GetVolumeInformationW,
          (LPCWSTR r, LPWSTR n, DWORD ns, LPDWORD s, LPDWORD m, LPDWORD f, LPWSTR fs, DWORD fss),
          (r, n, ns, s, m, f, fs, fss))
HELD_HOOK(DWORD, WINAPI, GetTimeZoneInformation, (LPTIME_ZONE_INFORMATION z), (z))
HELD_HOOK(HANDLE, WINAPI, CreateEventW, (LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, LPCWSTR n), (s, m, i, n))
HELD_HOOK(HANDLE, WINAPI, CreateEventA, (LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, LPCSTR n), (s, m, i, n))
HELD_HOOK(BOOL, WINAPI, DuplicateHandle, (HANDLE a, HANDLE b, HANDLE c, LPHANDLE d, DWORD e, BOOL f, DWORD g),
          (a, b, c, d, e, f, g))
HELD_HOOK(DWORD, WINAPI, WaitForSingleObject, (HANDLE h, DWORD t), (h, t))
HELD_HOOK(DWORD, WINAPI, WaitForSingleObjectEx, (HANDLE h, DWORD t, BOOL a), (h, t, a))
HELD_HOOK(DWORD, WINAPI, WaitForMultipleObjects, (DWORD n, const HANDLE* h, BOOL all, DWORD t), (n, h, all, t))
HELD_HOOK(DWORD, WINAPI, WaitForMultipleObjectsEx, (DWORD n, const HANDLE* h, BOOL all, DWORD t, BOOL a),
          (n, h, all, t, a))
HELD_HOOK(DWORD, WINAPI, SleepEx, (DWORD t, BOOL a), (t, a))
HELD_HOOK_VOID(WINAPI, Sleep, (DWORD t), (t))
HELD_HOOK(BOOL, WINAPI, DeviceIoControl,
          (HANDLE h, DWORD c, LPVOID i, DWORD is, LPVOID o, DWORD os, LPDWORD r, LPOVERLAPPED ov),
          (h, c, i, is, o, os, r, ov))
HELD_HOOK(BOOL, WINAPI, CancelIoEx, (HANDLE h, LPOVERLAPPED o), (h, o))
HELD_HOOK(BOOL, WINAPI, GetOverlappedResult, (HANDLE h, LPOVERLAPPED o, LPDWORD n, BOOL w), (h, o, n, w))
HELD_HOOK(BOOL, WINAPI, ReadDirectoryChangesW,
          (HANDLE h, LPVOID b, DWORD n, BOOL s, DWORD f, LPDWORD r, LPOVERLAPPED o, LPOVERLAPPED_COMPLETION_ROUTINE c),
          (h, b, n, s, f, r, o, c))
HELD_HOOK(BOOL, WINAPI, SleepConditionVariableSRW, (PCONDITION_VARIABLE v, PSRWLOCK l, DWORD t, ULONG f), (v, l, t, f))
HELD_HOOK(int, WSAAPI, WSASend,
          (SOCKET s, LPWSABUF b, DWORD n, LPDWORD w, DWORD f, LPWSAOVERLAPPED o, LPWSAOVERLAPPED_COMPLETION_ROUTINE c),
          (s, b, n, w, f, o, c))
HELD_HOOK(int, WSAAPI, WSARecv,
          (SOCKET s, LPWSABUF b, DWORD n, LPDWORD r, LPDWORD f, LPWSAOVERLAPPED o, LPWSAOVERLAPPED_COMPLETION_ROUTINE c),
          (s, b, n, r, f, o, c))
HELD_HOOK(int, WSAAPI, WSAIoctl,
          (SOCKET s, DWORD c, LPVOID i, DWORD is, LPVOID o, DWORD os, LPDWORD r, LPWSAOVERLAPPED ov,
           LPWSAOVERLAPPED_COMPLETION_ROUTINE cr),
          (s, c, i, is, o, os, r, ov, cr))
HELD_HOOK(int, WSAAPI, setsockopt, (SOCKET s, int l, int n, const char* v, int vs), (s, l, n, v, vs))
HELD_HOOK(int, WSAAPI, getsockopt, (SOCKET s, int l, int n, char* v, int* vs), (s, l, n, v, vs))
HELD_HOOK(int, WSAAPI, ioctlsocket, (SOCKET s, long c, u_long* a), (s, c, a))
HELD_HOOK(int, WSAAPI, closesocket, (SOCKET s), (s))
HELD_HOOK(int, WSAAPI, shutdown, (SOCKET s, int h), (s, h))
HELD_HOOK(int, WSAAPI, getpeername, (SOCKET s, sockaddr* a, int* n), (s, a, n))
HELD_HOOK(int, WSAAPI, getsockname, (SOCKET s, sockaddr* a, int* n), (s, a, n))
HELD_HOOK(SOCKET, WSAAPI, WSASocketW, (int a, int t, int p, LPWSAPROTOCOL_INFOW i, GROUP g, DWORD f),
          (a, t, p, i, g, f))
HELD_HOOK(int, WSAAPI, connect, (SOCKET s, const sockaddr* a, int n), (s, a, n))
HELD_HOOK(struct tm*, __cdecl, localtime, (const void* t), (t))
HELD_HOOK(std::int32_t, __cdecl, time, (void* t), (t))

bool held_installed = false;

// The preferred base, which addr2line reads the program's addresses against.
std::uintptr_t held_image_shift() {
  const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // Print subtracts this from each address. With the image at 0x00A00000 and 0x00400000 in the
  // header, the shift is 0x00600000, and a call site at 0x00A01234 is printed as 0x00401234.
  return base - nt->OptionalHeader.ImageBase;
}

}  // namespace

bool bench_calls::installed() { return held_installed; }

// A repeated call changes only the mutex and the label, as the imports are patched once. When the
// variable is unset or not "1", nothing is touched.
bool bench_calls::install(const char* variable, boost::recursive_mutex* mutex) {
  const char* given = std::getenv(variable);
  if (!given || std::string(given) != "1") return false;
  held_mutex = mutex;
  held_label = mutex ? "held call" : "call";
  if (held_installed) return true;
  // The slot, the maps and the indexes are made before any import is redirected, because a wrapper
  // can run as soon as its import is. Until start, wrappers see counting off and just pass the
  // call on.
  held_slot = ::TlsAlloc();
  held_by_site = new std::map<std::pair<int, std::uintptr_t>, held_figures>;
  held_by_line = new std::map<std::pair<std::string, int>, held_figures>;
  for (auto& hook : held_hooks()) {
    *hook.index = held_function_count;
    held_function_names[held_function_count++] = hook.name;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int patched = 0;
  // The descriptor array has no length field; an entry with a zero Name ends it.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    // Two parallel arrays describe each library: the first keeps the names, while the loader has
    // overwritten the second with addresses. They are walked in step, so that a name leads to the
    // slot to patch.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (auto& hook : held_hooks()) {
        // A hook whose real pointer is already set is passed over, so the pointer keeps the first
        // address found.
        if (std::strcmp(hook.name, reinterpret_cast<const char*>(by_name->Name)) != 0 || *hook.real) continue;
        // The import table can lie in read-only memory, so the page is made writable for the
        // change and its former protection is put back afterwards.
        DWORD old = 0;
        ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        *hook.real = reinterpret_cast<void*>(slots->u1.Function);
        // The real address is stored just before this, because another thread may enter the
        // wrapper the moment the slot changes.
        slots->u1.Function = reinterpret_cast<std::uintptr_t>(hook.hook);
        ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        ++patched;
      }
    }
  }
  // SARVEL_BENCH_CALLS_STACKS names the function whose callers' stacks are kept.
  const char* stacks = std::getenv("SARVEL_BENCH_CALLS_STACKS");
  // Without the variable the loop does not run, and a name that is not hooked matches nothing;
  // both leave stack recording off.
  for (int f = 0; stacks && f < held_function_count; ++f)
    if (std::strcmp(held_function_names[f], stacks) == 0) held_stack_function = f;
  const auto* section = IMAGE_FIRST_SECTION(nt);
  // Section names fill eight bytes and need not end in a zero, hence the bounded comparison.
  for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".text", 8) == 0) {
      held_text_from = base + section->VirtualAddress;
      held_text_to = held_text_from + section->Misc.VirtualSize;
    }
  std::printf("%ss: %d imports patched\n", held_label, patched);
  held_installed = true;
  return true;
}

void bench_calls::start() {
  if (!held_installed) return;
  held_stack_count = 0;
  held_table_lock lock;
  held_by_site->clear();
  held_by_line->clear();
  // Counting goes on last, while the lock is still held, so that no call of the new run is booked
  // before the tables are empty.
  held_counting = true;
}

// Calls already in progress are still booked when they return.
void bench_calls::stop() { held_counting = false; }

// Adds up the function's call sites, so 3 calls from one address and 2 from another give 5. Calls
// still running are not included, and a name that is not hooked gives 0.
std::uint64_t bench_calls::count(const char* function) {
  if (!held_installed) return 0;
  std::uint64_t calls = 0;
  held_table_lock lock;
  for (const auto& site : *held_by_site)
    if (std::strcmp(held_function_names[site.first.first], function) == 0) calls += site.second.calls;
  return calls;
}

// Books what this thread counted since its previous line under the new line's kind. If it made two
// ReadFile calls and then writes a line of kind "opened", the entry for "opened" and ReadFile
// grows by 2. Other threads' records are left alone.
void bench_calls::line_written(const std::string& kind) {
  if (!held_installed) return;
  held_thread_pending* mine = held_pending();
  // Most of the work is saved here when the thread has counted nothing, without taking the lock.
  if (!mine || !mine->any) return;
  held_table_lock lock;
  for (int f = 0; f < held_function_count; ++f) {
    auto& pending = mine->by_function[f];
    if (pending.calls == 0) continue;
    auto& to = (*held_by_line)[{kind, f}];
    to.calls += pending.calls;
    to.ticks += pending.ticks;
    // Emptied so that the same calls are not booked again under the next line.
    pending = held_figures();
  }
  mine->any = false;
}

void bench_calls::print(const char* phase, int files) {
  if (!held_installed || files <= 0) return;
  // Switched off before any output, so that the calls made by printing do not count.
  held_counting = false;
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  // Microseconds per tick: at 10,000,000 ticks a second this is 0.1.
  const double us = 1e6 / static_cast<double>(frequency.QuadPart);
  // The maps are copied because they are ordered by key and the report is ordered by time. Copying
  // also keeps the lock short, so a call that ends late does not spin while the report is printed.
  std::vector<std::pair<std::pair<int, std::uintptr_t>, held_figures>> sites;
  std::vector<std::pair<std::pair<std::string, int>, held_figures>> lines;
  {
    held_table_lock lock;
    sites.assign(held_by_site->begin(), held_by_site->end());
    lines.assign(held_by_line->begin(), held_by_line->end());
  }
  // Folds the call sites together by the first half of their key, the function's index.
  std::map<int, held_figures> by_function;
  for (const auto& s : sites) {
    by_function[s.first.first].calls += s.second.calls;
    by_function[s.first.first].ticks += s.second.ticks;
  }
  std::vector<std::pair<int, held_figures>> functions(by_function.begin(), by_function.end());
  // Sorts by total time, not by number of calls, with the costliest first.
  const auto larger = [](const auto& a, const auto& b) { return a.second.ticks > b.second.ticks; };
  std::sort(functions.begin(), functions.end(), larger);
  std::sort(sites.begin(), sites.end(), larger);
  std::sort(lines.begin(), lines.end(), larger);
  held_figures total;
  for (const auto& f : functions) {
    total.calls += f.second.calls;
    total.ticks += f.second.ticks;
  }
  // With 300 calls, 20,000 ticks of 0.1 us and 100 files, this prints 3.00 a file and 20.0 us a
  // file.
  std::printf("%s %ss in all: %.2f a file, %.1f us a file\n", phase, held_label,
              static_cast<double>(total.calls) / files, total.ticks * us / files);
  // The division by calls cannot meet a zero, since a site's entry is made and its call added
  // under one lock.
  for (const auto& f : functions)
    std::printf("%s %s %s: %.2f a file, %.1f us a file (%.1f us each)\n", phase, held_label, held_function_names[f.first],
                static_cast<double>(f.second.calls) / files, f.second.ticks * us / files,
                f.second.ticks * us / static_cast<double>(f.second.calls));
  const std::uintptr_t shift = held_image_shift();
  for (std::size_t i = 0; i < sites.size() && i < 40; ++i)
    std::printf("%s %s site %s from 0x%08lx: %.2f a file, %.1f us a file\n", phase, held_label,
                held_function_names[sites[i].first.first], static_cast<unsigned long>(sites[i].first.second - shift),
                static_cast<double>(sites[i].second.calls) / files, sites[i].second.ticks * us / files);
  // Calls after which their thread wrote no line are in the figures above but not in these.
  for (std::size_t i = 0; i < lines.size() && i < 40; ++i)
    std::printf("%s %s %s before the line \"%s\": %.2f a file, %.1f us a file\n", phase, held_label,
                held_function_names[lines[i].first.second], lines[i].first.first.c_str(),
                static_cast<double>(lines[i].second.calls) / files, lines[i].second.ticks * us / files);
  // The count includes calls that found no free row, so it is cut to the number of rows.
  const int stacks = std::min(held_stack_count.load(), held_stack_limit);
  for (int i = 0; i < stacks; ++i) {
    // The index is valid here, because a row is only taken when a hook's index equals it.
    std::printf("%s %s stack %s:", phase, held_label, held_function_names[held_stack_function]);
    // A full row has no zero word at its end, so the bound is tested first.
    for (int w = 0; w < held_stack_words && held_stacks[i][w]; ++w)
      std::printf(" 0x%08lx", static_cast<unsigned long>(held_stacks[i][w] - shift));
    std::printf("\n");
  }
  // Old words must go, or a shorter stack in the next run would be followed by leftovers of this
  // one.
  std::memset(held_stacks, 0, sizeof held_stacks);
  std::fflush(stdout);
}

}  // namespace sarvel::test
