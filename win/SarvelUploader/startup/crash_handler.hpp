#pragma once
// An unhandled exception or a fatal run-time error marks the crash in the
// application's registry key and leaves a minidump in the dumps folder, for
// the next start's bookkeeping and the problem report.
#include <windows.h>

#include <string>

// "<local application data>\Quorin\Sarvel.2\dumps", made when asked for;
// empty when no application-data folder is known.
std::wstring GetDumpsFolder();
// Empty while there is no dumps folder: a dump holds process memory and is
// never written into the current folder, which may be the sync folder.
std::wstring GetDumpFilePath(const std::wstring& file_name);
// "<exe>-<build>-<seconds>", empty when it cannot be made.
std::wstring MakeDumpBaseName();
void WriteMiniDump(EXCEPTION_POINTERS* exception);
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception);

// None of them returns: each ends the process through the crash handler.
void HandOverOnAbort(int signal);
void HandOverOnFatalError();
void HandOverOnInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                unsigned int line, uintptr_t reserved);

// The start-up installs them early, before any window exists.
void InstallCrashHandlers();

namespace CrashHandler {
// The exception codes of the three hand-overs, as a dump shows them.
constexpr DWORD AbortCode = 0xE0534101;
constexpr DWORD FatalErrorCode = 0xE0534102;
constexpr DWORD InvalidParameterCode = 0xE0534103;
// The build number a dump's name carries when the executable has no version.
constexpr int UnknownBuild = 2489;
}  // namespace CrashHandler
