#pragma once
// The application's thin wrappers of Windows: its own paths, known folders,
// per-user registry values, file versions, files opened without error boxes,
// other instances, child processes, the foreground window, the logon SID, the
// clipboard, the wait cursor, the ANSI code page and icons added to image
// lists. None of them throws; a
// failure gives an empty text, false or an empty handle.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace Util {

// The system's version, as every version-gated branch of the application sees it.
struct SystemVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  DWORD platform = 0;  // VER_PLATFORM_WIN32_NT, ...
  WORD service_pack_major = 0;
  WORD service_pack_minor = 0;
  WORD suite_mask = 0;
  BYTE product_type = 0;     // VER_NT_WORKSTATION, ...
  std::wstring service_pack;  // "Service Pack 1"; empty without one
};

// The one place that asks the system for its version; the first answer is
// kept. False while the system does not tell (a later call asks again).
bool GetSystemVersion(SystemVersion& version);
// Tests: every later GetSystemVersion answers `version`, or fails when it is
// null, until ResetSystemVersion.
void OverrideSystemVersion(const SystemVersion* version);
void ResetSystemVersion();

// major.minor and service pack at least these (6, 1, 0: Windows 7 or later).
bool IsWindowsVersionAtLeast(DWORD major, DWORD minor, WORD service_pack_major);

// Worker threads are named for the reader of the code only.
inline void SetThreadName(const std::string& /*name*/) {}

// Paths of the running program.
std::wstring GetModulePath();
std::wstring GetModuleFileName();  // at most MAX_PATH characters
std::wstring GetExecutableName();
// Ends with one '\'.
std::wstring GetExecutableFolder();
std::wstring GetNotesExePath();
// The folder part of a file path as GetExecutableFolder gives it: '/' turned
// into '\' and one '\' at the end.
std::wstring FolderWithSlashOf(const std::wstring& file_path);

inline std::wstring GetExeFileName() { return GetExecutableName(); }
inline std::wstring GetModuleFolder() { return GetExecutableFolder(); }
inline std::wstring GetModuleFolderWithSlash() { return GetExecutableFolder(); }

// No CSIDL fallback.
constexpr int NoCsidl = -1;
// The known folder, else the CSIDL folder, else the environment variable;
// each source is optional (null or NoCsidl).
std::wstring GetKnownFolderPath(const GUID* folder_id, int csidl = NoCsidl, const wchar_t* variable = nullptr);
inline std::wstring GetKnownFolderPath(const GUID& folder_id, int csidl = NoCsidl,
                                       const wchar_t* variable = nullptr) {
  return GetKnownFolderPath(&folder_id, csidl, variable);
}
// In its long form.
std::wstring GetTempFolder();

bool ReadFileVersionInfo(const std::wstring& file_path, std::vector<BYTE>& info);
// major.minor.build.revision of the fixed version block.
bool GetFileVersion(const std::wstring& file_path, WORD& major, WORD& minor, WORD& build, WORD& revision);

// A 32-bit process on 64-bit Windows.
bool IsWow64();

// An open registry key, closed with its holder.
class RegistryKey {
public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

private:
  HKEY key_ = nullptr;
};

// Every key is opened in the 64-bit view when the process runs under WOW64.
// Created when missing, read and write access.
RegistryKey OpenUserRegistryKey(const std::wstring& key_path);
// Only opened, query access.
RegistryKey OpenRegistryKeyForRead(HKEY root, const std::wstring& key_path);
void WriteRegistryString(const std::wstring& name, const std::wstring& text, const std::wstring& key_path);
void WriteDwordValue(const std::wstring& name, DWORD value, const std::wstring& key_path);
// REG_SZ or REG_EXPAND_SZ (left unexpanded) of at least 2 bytes, up to its
// first NUL; `text` is left alone otherwise.
bool ReadRegistryString(const std::wstring& name, std::wstring& text, const std::wstring& key_path);
// A REG_DWORD of 4 bytes only.
bool ReadDwordValue(const std::wstring& key_path, HKEY root, const std::wstring& name, DWORD& value);

inline bool ReadRegistryDword(HKEY root, const std::wstring& key_path, const std::wstring& name, DWORD& value) {
  return ReadDwordValue(key_path, root, name, value);
}
// The same with the value's name first, as some callers write it.
inline bool ReadRegistryDword(const std::wstring& name, const std::wstring& key_path, HKEY root, DWORD& value) {
  return ReadDwordValue(key_path, root, name, value);
}
inline void WriteRegistryDword(const std::wstring& name, DWORD value, const std::wstring& key_path) {
  WriteDwordValue(name, value, key_path);
}

// One file handle; INVALID_HANDLE_VALUE when empty.
class ScopedFileHandle {
public:
  ScopedFileHandle() = default;
  ScopedFileHandle(const ScopedFileHandle&) = delete;
  ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;
  ~ScopedFileHandle() { Close(); }

  // CreateFileW with the critical-error and open-file boxes suppressed for
  // the call; a handle held before is closed first.
  bool Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  bool OpenFileQuietly(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return Open(name, access, share, disposition, flags);
  }
  void Close();

  HANDLE Get() const { return handle_; }
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Ids of the processes whose first module has this file name (any case).
void FindProcessesByName(std::vector<DWORD>& ids, const std::wstring& file_name);
// Asks up to three other processes of this executable to close, one by one;
// false when one cannot be opened or does not end within `wait_ms` (a minute).
constexpr DWORD InstanceCloseWait = 60000;
bool CloseOtherInstances(DWORD wait_ms = InstanceCloseWait);
// `arguments` are passed as given; the path is quoted unless it already is.
bool RunProcess(const std::wstring& path, const std::wstring& arguments, bool wait_for_idle);
// Whether the window is in the foreground afterwards.
bool BringWindowToFront(HWND window);

// Whether the worker thread that fills the clipboard could be started.
bool CopyTextToClipboard(const std::wstring& text);
bool IsHighContrast();

// The ANSI code page; unmapped characters become its default character.
std::string ToAnsi(const std::wstring& text);
inline std::string WideToAnsi(const std::wstring& text) { return ToAnsi(text); }

// Appends the icon to the list, as ImageList_ReplaceIcon(list, -1, icon)
// does, with the same pixels; the index, or -1.
int AppendIconToImageList(HIMAGELIST list, HICON icon);

// The busy-but-responsive cursor while at least one scope lives on the GUI
// thread; scopes nest.
class WaitCursor {
public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace Util

// The logon-session SID of the process token as text; empty on failure.
std::wstring GetLogonSidString();
