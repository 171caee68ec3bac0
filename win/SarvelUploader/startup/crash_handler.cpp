#include "win/SarvelUploader/startup/crash_handler.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <dbghelp.h>
#include <rpc.h>
#include <shlobj.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

namespace {

CRITICAL_SECTION& DumpLock() {
  static CRITICAL_SECTION lock;
  return lock;
}

bool& DumpLockReady() {
  static bool ready = false;
  return ready;
}

// A fault of our own making: raised as an exception of its own code, so that the
// unhandled-exception filter writes the dump from a real context, and the process
// ends with that code. (A context captured by hand here faulted on 32-bit Wine.)
[[noreturn]] void HandOver(DWORD code) {
  ::RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  // Only when a debugger or a handler let it go on: the filter's steps, then the end.
  CrashFilter(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), code);
  for (;;) ::ExitProcess(code);
}

// The run-time library this program links (msvcrt) may lack it; where it
// does, its abort shows no message box of its own anyway.
void SetAbortBehavior(unsigned int flags, unsigned int mask) {
  using Function = unsigned int(__cdecl*)(unsigned int, unsigned int);
  for (const wchar_t* library : {L"ucrtbase.dll", L"msvcrt.dll"}) {
    const HMODULE module = ::GetModuleHandleW(library);
    if (!module) continue;
    const auto function =
        reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, "_set_abort_behavior")));
    if (function) {
      function(flags, mask);
      return;
    }
  }
}

}  // namespace

std::wstring GetDumpsFolder() {
  std::wstring folder = Util::GetKnownFolderPath(FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, L"APPDATA");
  if (folder.empty()) return folder;
  if (folder.back() != L'\\') folder += L'\\';
  folder += L"Quorin\\";
  folder += L"Sarvel.2";
  folder += L"\\dumps";
  ::SHCreateDirectory(nullptr, folder.c_str());
  return folder;
}

std::wstring GetDumpFilePath(const std::wstring& file_name) {
  const std::wstring folder = GetDumpsFolder();
  if (folder.empty()) return folder;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + file_name;
  return folder + L'\\' + file_name;
}

std::wstring MakeDumpBaseName() {
  wchar_t path[260] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 260);
  std::wstring file_name = L"svl";
  if (length > 0 && length < 260) {
    const std::wstring full(path, length);
    const std::size_t slash = full.rfind(L'\\');
    if (slash != std::wstring::npos) file_name = full.substr(slash + 1);
  }
  int build = CrashHandler::UnknownBuild;
  WORD major = 0, minor = 0, third = 0, fourth = 0;
  if (length > 0 && length < 260 && Util::GetFileVersion(std::wstring(path, length), major, minor, third, fourth))
    build = static_cast<short>(fourth);
  const int seconds = static_cast<int>(static_cast<std::uint32_t>(std::time(nullptr)));
  wchar_t name[256] = {};
  const int written = ::_snwprintf(name, 255, L"%ls-%d-%d", file_name.c_str(), build, seconds);
  if (written < 0 || written >= 255) return std::wstring();
  return name;
}

void WriteMiniDump(EXCEPTION_POINTERS* exception) {
  std::wstring base = MakeDumpBaseName();
  if (base.empty()) {
    UUID id{};
    ::UuidCreate(&id);
    wchar_t text[40] = {};
    if (::StringFromGUID2(id, text, 40) > 0) base = text;
  }
  const std::wstring path = GetDumpFilePath(base + L".dmp");
  if (path.empty() || base.empty()) return;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // The dump takes the module list, not the modules' symbols: without deferred
  // loads Wine's writer reads every loaded module's debug info first, seconds a
  // module, and the crashed program stays on screen that long.
  ::SymSetOptions(::SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = ::GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = FALSE;
  ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal,
                      exception ? &info : nullptr, nullptr, nullptr);
  ::CloseHandle(file);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception) {
  Util::WriteDwordValue(L"AppCrashed", 1, AppRegistry::ApplicationKey);
  const bool locked = DumpLockReady();
  if (locked) ::EnterCriticalSection(&DumpLock());
  WriteMiniDump(exception);
  if (locked) ::LeaveCriticalSection(&DumpLock());
  return EXCEPTION_CONTINUE_SEARCH;
}

void HandOverOnAbort(int) { HandOver(CrashHandler::AbortCode); }

void HandOverOnFatalError() { HandOver(CrashHandler::FatalErrorCode); }

void HandOverOnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  HandOver(CrashHandler::InvalidParameterCode);
}

void InstallCrashHandlers() {
  if (!DumpLockReady()) {
    ::InitializeCriticalSection(&DumpLock());
    DumpLockReady() = true;
  }
  std::signal(SIGABRT, &HandOverOnAbort);
  SetAbortBehavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  // C++17 has no unexpected handler. A pure virtual call would reach the
  // terminate handler through __cxa_pure_virtual, but this run-time's static
  // link leaves that weak entry null: the call faults and CrashFilter takes it.
  std::set_terminate(&HandOverOnFatalError);
  ::_set_invalid_parameter_handler(&HandOverOnInvalidParameter);
  // The run-time library's own copy too, where the import library keeps one of its own.
  using SetHandler = _invalid_parameter_handler(__cdecl*)(_invalid_parameter_handler);
  if (const HMODULE crt = ::GetModuleHandleW(L"msvcrt.dll"))
    if (const auto set = reinterpret_cast<SetHandler>(
            reinterpret_cast<void*>(::GetProcAddress(crt, "_set_invalid_parameter_handler"))))
      set(&HandOverOnInvalidParameter);
  ::SetUnhandledExceptionFilter(&CrashFilter);
}
