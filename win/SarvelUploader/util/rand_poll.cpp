#include "win/SarvelUploader/util/rand_poll.hpp"

#include <windows.h>

#include <tlhelp32.h>
#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>

namespace {

void LibraryAdd(const void* buffer, int length, double entropy) { ::RAND_add(buffer, length, entropy); }
int LibraryServiceCheck() { return ::OPENSSL_isservice(); }

std::atomic<RandPoll::AddFunction> add_function{&LibraryAdd};
std::atomic<RandPoll::ServiceCheck> service_check{&LibraryServiceCheck};

template <typename T>
void Add(const T& value, int length, double entropy) {
  add_function.load()(&value, length, entropy);
}

template <typename F>
F Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Frees a library loaded for one step when the step ends.
struct Library {
  explicit Library(const wchar_t* name) : module(::LoadLibraryW(name)) {}
  ~Library() {
    if (module) ::FreeLibrary(module);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE module;
};

using NetStatisticsGetFunction = DWORD(WINAPI*)(LPWSTR, LPWSTR, DWORD, DWORD, LPBYTE*);
using NetApiBufferFreeFunction = DWORD(WINAPI*)(LPVOID);
using AcquireFunction = BOOL(WINAPI*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD);
using GenRandomFunction = BOOL(WINAPI*)(HCRYPTPROV, DWORD, BYTE*);
using ReleaseFunction = BOOL(WINAPI*)(HCRYPTPROV, DWORD);
using ForegroundFunction = HWND(WINAPI*)();
using CursorInfoFunction = BOOL(WINAPI*)(PCURSORINFO);
using QueueStatusFunction = DWORD(WINAPI*)(UINT);
using SnapshotFunction = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessWalkFunction = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32W);
using ThreadWalkFunction = BOOL(WINAPI*)(HANDLE, LPTHREADENTRY32);
using ModuleWalkFunction = BOOL(WINAPI*)(HANDLE, LPMODULEENTRY32W);
using CloseSnapshotFunction = BOOL(WINAPI*)(HANDLE);

void PollNetStatistics() {
  const Library netapi(L"NETAPI32.DLL");
  if (!netapi.module) return;
  const auto get = Resolve<NetStatisticsGetFunction>(netapi.module, "NetStatisticsGet");
  const auto free = Resolve<NetApiBufferFreeFunction>(netapi.module, "NetApiBufferFree");
  if (!get || !free) return;
  const struct {
    const wchar_t* service;
    int length;
    double entropy;
  } sources[] = {{L"LanmanWorkstation", 216, 45}, {L"LanmanServer", 68, 17}};
  for (const auto& source : sources) {
    LPBYTE buffer = nullptr;
    if (get(nullptr, const_cast<LPWSTR>(source.service), 0, 0, &buffer) == 0) {
      add_function.load()(buffer, source.length, source.entropy);
      free(buffer);
    }
  }
}

// True when a provider gave random bytes.
bool PollCryptoProviders() {
  const Library advapi(L"ADVAPI32.DLL");
  if (!advapi.module) return false;
  const auto acquire = Resolve<AcquireFunction>(advapi.module, "CryptAcquireContextW");
  const auto generate = Resolve<GenRandomFunction>(advapi.module, "CryptGenRandom");
  const auto release = Resolve<ReleaseFunction>(advapi.module, "CryptReleaseContext");
  if (!acquire || !generate || !release) return false;
  const struct {
    const wchar_t* provider;
    DWORD type;
    double entropy;
  } sources[] = {{nullptr, PROV_RSA_FULL, 0}, {L"Intel Hardware Cryptographic Service Provider", 22, 64}};
  bool good = false;
  for (const auto& source : sources) {
    HCRYPTPROV provider = 0;
    if (!acquire(&provider, nullptr, source.provider, source.type, CRYPT_VERIFYCONTEXT)) continue;
    BYTE buffer[64];
    if (generate(provider, sizeof buffer, buffer)) {
      Add(buffer, sizeof buffer, source.entropy);
      good = true;
    }
    release(provider, 0);
  }
  return good;
}

void PollUser(const OSVERSIONINFOW& version) {
  const bool nt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  // A service has no desktop of its own to read.
  if (nt && service_check.load()() > 0) return;
  const Library user(L"USER32.DLL");
  if (!user.module) return;
  if (const auto foreground = Resolve<ForegroundFunction>(user.module, "GetForegroundWindow")) {
    const HWND window = foreground();
    Add(window, sizeof window, 0);
  }
  const auto cursor = Resolve<CursorInfoFunction>(user.module, "GetCursorInfo");
  if (cursor && (!nt || version.dwMajorVersion > 4)) {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (cursor(&info)) Add(info, static_cast<int>(info.cbSize), 2);
  }
  if (const auto queue = Resolve<QueueStatusFunction>(user.module, "GetQueueStatus")) {
    const DWORD status = queue(QS_ALLEVENTS);
    Add(status, sizeof status, 1);
  }
}

// Each walk stops after a second once a provider has already given good bytes.
template <typename Entry, typename Walk>
void WalkSnapshot(HANDLE snapshot, Walk first, Walk next, double entropy, bool good) {
  Entry entry{};
  entry.dwSize = sizeof entry;
  const DWORD start = ::GetTickCount();
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry)) {
    Add(entry, static_cast<int>(entry.dwSize), entropy);
    if (good && ::GetTickCount() - start > 1000) break;
    entry.dwSize = sizeof entry;
  }
}

void PollToolhelp(bool good) {
  const Library kernel(L"KERNEL32.DLL");
  if (!kernel.module) return;
  const auto snapshot = Resolve<SnapshotFunction>(kernel.module, "CreateToolhelp32Snapshot");
  const auto process_first = Resolve<ProcessWalkFunction>(kernel.module, "Process32FirstW");
  const auto process_next = Resolve<ProcessWalkFunction>(kernel.module, "Process32NextW");
  const auto thread_first = Resolve<ThreadWalkFunction>(kernel.module, "Thread32First");
  const auto thread_next = Resolve<ThreadWalkFunction>(kernel.module, "Thread32Next");
  const auto module_first = Resolve<ModuleWalkFunction>(kernel.module, "Module32FirstW");
  const auto module_next = Resolve<ModuleWalkFunction>(kernel.module, "Module32NextW");
  const auto close = Resolve<CloseSnapshotFunction>(kernel.module, "CloseToolhelp32Snapshot");
  if (!snapshot || !process_first || !process_next || !thread_first || !thread_next || !module_first ||
      !module_next) {
    return;
  }
  const HANDLE handle = snapshot(TH32CS_SNAPALL, 0);
  if (handle == INVALID_HANDLE_VALUE || !handle) return;
  WalkSnapshot<PROCESSENTRY32W>(handle, process_first, process_next, 9, good);
  WalkSnapshot<THREADENTRY32>(handle, thread_first, thread_next, 6, good);
  WalkSnapshot<MODULEENTRY32W>(handle, module_first, module_next, 9, good);
  if (close) {
    close(handle);
  } else {
    ::CloseHandle(handle);
  }
}

}  // namespace

namespace RandPoll {

AddFunction SetAddFunction(AddFunction function) { return add_function.exchange(function ? function : &LibraryAdd); }

ServiceCheck SetServiceCheck(ServiceCheck check) {
  return service_check.exchange(check ? check : &LibraryServiceCheck);
}

}  // namespace RandPoll

void PatchRandPoll() {}

int RandPollReplacement() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  ::GetVersionExW(&version);
  PollNetStatistics();
  const bool good = PollCryptoProviders();
  PollUser(version);
  PollToolhelp(good);
  LARGE_INTEGER counter;
  if (::QueryPerformanceCounter(&counter)) Add(counter, sizeof counter, 0);
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  ::GlobalMemoryStatus(&memory);
  Add(memory, sizeof memory, 1);
  const DWORD process = ::GetCurrentProcessId();
  Add(process, sizeof process, 1);
  return 1;
}
