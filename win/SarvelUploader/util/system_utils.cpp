#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/path.hpp>

#include <mutex>

#include <psapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

namespace Util {

// The record sizes the system expects of a 32-bit caller; every size handed
// to a call comes from sizeof.
#if defined(_WIN64)
static_assert(sizeof(HIGHCONTRASTW) == 16, "HIGHCONTRASTW of a 64-bit caller");
#else
static_assert(sizeof(HIGHCONTRASTW) == 12, "HIGHCONTRASTW of a 32-bit caller");
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW");
static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW");
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO");
#endif

namespace {

// Frees a module loaded for one call.
class ModuleHolder {
public:
  explicit ModuleHolder(const wchar_t* name) : module_(::LoadLibraryW(name)) {}
  ~ModuleHolder() {
    if (module_) ::FreeLibrary(module_);
  }
  ModuleHolder(const ModuleHolder&) = delete;
  ModuleHolder& operator=(const ModuleHolder&) = delete;
  HMODULE Get() const { return module_; }

private:
  HMODULE module_;
};

template <class Function>
Function ResolveFunction(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The system's version: asked until it answers once; tests put their own in.
struct VersionState {
  std::mutex mutex;
  bool known = false;
  SystemVersion system;
  enum { none, version, failure } override_kind = none;
  SystemVersion override_value;
};

VersionState& version_state() {
  static VersionState state;
  return state;
}

bool QuerySystemVersion(SystemVersion& version) {
  OSVERSIONINFOEXW info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  version.platform = info.dwPlatformId;
  version.service_pack_major = info.wServicePackMajor;
  version.service_pack_minor = info.wServicePackMinor;
  version.suite_mask = info.wSuiteMask;
  version.product_type = info.wProductType;
  version.service_pack.assign(info.szCSDVersion, ::wcsnlen(info.szCSDVersion, ARRAYSIZE(info.szCSDVersion)));
  return true;
}

DWORD RegistryView() { return IsWow64() ? KEY_WOW64_64KEY : 0; }

}  // namespace

bool GetSystemVersion(SystemVersion& version) {
  VersionState& state = version_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.override_kind == VersionState::failure) return false;
  if (state.override_kind == VersionState::version) {
    version = state.override_value;
    return true;
  }
  if (!state.known) state.known = QuerySystemVersion(state.system);
  if (!state.known) return false;
  version = state.system;
  return true;
}

void OverrideSystemVersion(const SystemVersion* version) {
  VersionState& state = version_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (version) {
    state.override_kind = VersionState::version;
    state.override_value = *version;
  } else {
    state.override_kind = VersionState::failure;
  }
}

void ResetSystemVersion() {
  VersionState& state = version_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.override_kind = VersionState::none;
}

bool IsWindowsVersionAtLeast(DWORD major, DWORD minor, WORD service_pack_major) {
  SystemVersion v;
  if (!GetSystemVersion(v)) return false;
  if (v.major != major) return v.major > major;
  if (v.minor != minor) return v.minor > minor;
  return v.service_pack_major >= service_pack_major;
}

std::wstring GetModulePath() {
  for (DWORD size = 1024; size > 0 && size <= 0x7FFFFFFF; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, &buffer[0], size);
    if (length == 0) return std::wstring();
    // A filled buffer may hold a cut path, with or without the error set.
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    if (size > 0x7FFFFFFF / 2) break;
  }
  return std::wstring();
}

std::wstring GetModuleFileName() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, ARRAYSIZE(buffer));
  // A filled buffer holds a cut path: that counts as a failure.
  if (length == 0 || length >= ARRAYSIZE(buffer)) return std::wstring();
  return std::wstring(buffer, length);
}

std::wstring GetExecutableName() { return boost::filesystem::path(GetModulePath()).filename().wstring(); }

std::wstring FolderWithSlashOf(const std::wstring& file_path) {
  std::wstring folder = boost::filesystem::path(file_path).parent_path().wstring();
  for (wchar_t& c : folder)
    if (c == L'/') c = L'\\';
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring GetExecutableFolder() { return FolderWithSlashOf(GetModulePath()); }

std::wstring GetNotesExePath() {
  std::wstring path = (boost::filesystem::path(GetExecutableFolder()) / L"QuorinNotes.exe").wstring();
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring GetKnownFolderPath(const GUID* folder_id, int csidl, const wchar_t* variable) {
  if (folder_id) {
    typedef HRESULT(WINAPI * get_known_folder)(const GUID&, DWORD, HANDLE, PWSTR*);
    ModuleHolder shell(L"shell32.dll");
    if (const auto get = ResolveFunction<get_known_folder>(shell.Get(), "SHGetKnownFolderPath")) {
      PWSTR text = nullptr;
      std::wstring path;
      if (SUCCEEDED(get(*folder_id, KF_FLAG_NO_ALIAS, nullptr, &text)) && text) path = text;
      if (text) ::CoTaskMemFree(text);
      if (!path.empty()) return path;
    }
  }
  if (csidl != NoCsidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)) && buffer[0])
      return buffer;
  }
  if (variable) {
    const DWORD size = ::GetEnvironmentVariableW(variable, nullptr, 0);
    if (size > 1) {
      std::wstring value(size, L'\0');
      const DWORD length = ::GetEnvironmentVariableW(variable, &value[0], size);
      if (length > 0 && length < size) {
        value.resize(length);
        return value;
      }
    }
  }
  return std::wstring();
}

std::wstring GetTempFolder() {
  wchar_t temp[MAX_PATH] = {};
  const DWORD length = ::GetTempPathW(ARRAYSIZE(temp), temp);
  if (length == 0 || length >= ARRAYSIZE(temp)) return std::wstring();
  wchar_t long_form[MAX_PATH] = {};
  const DWORD long_length = ::GetLongPathNameW(temp, long_form, ARRAYSIZE(long_form));
  if (long_length == 0 || long_length >= ARRAYSIZE(long_form)) return std::wstring();
  return std::wstring(long_form, long_length);
}

bool ReadFileVersionInfo(const std::wstring& file_path, std::vector<BYTE>& info) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file_path.c_str(), &ignored);
  if (size == 0) return false;
  info.assign(size, 0);
  return ::GetFileVersionInfoW(file_path.c_str(), 0, size, info.data()) != FALSE;
}

bool GetFileVersion(const std::wstring& file_path, WORD& major, WORD& minor, WORD& build, WORD& revision) {
  std::vector<BYTE> info;
  if (!ReadFileVersionInfo(file_path, info)) return false;
  void* block = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(info.data(), L"\\", &block, &length) || !block) return false;
  // A resource without its fixed block answers with nothing usable there.
  if (length < sizeof(VS_FIXEDFILEINFO)) return false;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (fixed->dwSignature != VS_FFI_SIGNATURE) return false;
  major = HIWORD(fixed->dwFileVersionMS);
  minor = LOWORD(fixed->dwFileVersionMS);
  build = HIWORD(fixed->dwFileVersionLS);
  revision = LOWORD(fixed->dwFileVersionLS);
  return true;
}

bool IsWow64() {
  typedef BOOL(WINAPI * is_wow64_process)(HANDLE, PBOOL);
  const auto query = ResolveFunction<is_wow64_process>(::GetModuleHandleW(L"kernel32"), "IsWow64Process");
  BOOL wow64 = FALSE;
  return query && query(::GetCurrentProcess(), &wow64) && wow64;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    if (key_) ::RegCloseKey(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (key_) ::RegCloseKey(key_);
}

RegistryKey OpenUserRegistryKey(const std::wstring& key_path) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | RegistryView(), nullptr, &key, nullptr) != ERROR_SUCCESS)
    return RegistryKey();
  return RegistryKey(key);
}

RegistryKey OpenRegistryKeyForRead(HKEY root, const std::wstring& key_path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, key_path.c_str(), 0, KEY_QUERY_VALUE | RegistryView(), &key) != ERROR_SUCCESS)
    return RegistryKey();
  return RegistryKey(key);
}

void WriteRegistryString(const std::wstring& name, const std::wstring& text, const std::wstring& key_path) {
  const RegistryKey key = OpenUserRegistryKey(key_path);
  if (!key) return;
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  ::RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

void WriteDwordValue(const std::wstring& name, DWORD value, const std::wstring& key_path) {
  const RegistryKey key = OpenUserRegistryKey(key_path);
  if (!key) return;
  ::RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool ReadRegistryString(const std::wstring& name, std::wstring& text, const std::wstring& key_path) {
  const RegistryKey key = OpenRegistryKeyForRead(HKEY_CURRENT_USER, key_path);
  if (!key) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 2) return false;
  // One more character, so that a value stored without its NUL still ends.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD read = size;
  if (::RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read) !=
      ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  const std::size_t units = read / sizeof(wchar_t);
  text.assign(buffer.data(), ::wcsnlen(buffer.data(), units));
  return true;
}

bool ReadDwordValue(const std::wstring& key_path, HKEY root, const std::wstring& name, DWORD& value) {
  const RegistryKey key = OpenRegistryKeyForRead(root, key_path);
  if (!key) return false;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (::RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
      ERROR_SUCCESS)
    return false;
  // A REG_DWORD written with fewer bytes would leave part of the value unread.
  if (type != REG_DWORD || size != sizeof data) return false;
  value = data;
  return true;
}

bool ScopedFileHandle::Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  Close();
  typedef BOOL(WINAPI * set_thread_error_mode)(DWORD, DWORD*);
  const auto set_thread_mode =
      ResolveFunction<set_thread_error_mode>(::GetModuleHandleW(L"Kernel32.dll"), "SetThreadErrorMode");
  const DWORD quiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  DWORD previous = 0;
  bool thread_mode_set = false;
  bool process_mode_set = false;
  if (set_thread_mode) {
    thread_mode_set = set_thread_mode(quiet, &previous) != FALSE;
  } else {
    previous = ::SetErrorMode(quiet);
    process_mode_set = true;
  }
  handle_ = ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  const DWORD error = ::GetLastError();
  if (thread_mode_set) set_thread_mode(previous, nullptr);
  if (process_mode_set) ::SetErrorMode(previous);
  ::SetLastError(error);
  return IsValid();
}

void ScopedFileHandle::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

void FindProcessesByName(std::vector<DWORD>& ids, const std::wstring& file_name) {
  std::vector<DWORD> all(1024);
  DWORD bytes = 0;
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(all.size() * sizeof(DWORD));
    if (::EnumProcesses(all.data(), capacity, &bytes) && bytes < capacity) break;
    // A call that keeps failing must not grow the buffer without end.
    if (all.size() >= (1u << 20)) return;
    all.resize(all.size() * 2);
  }
  all.resize(bytes / sizeof(DWORD));
  for (const DWORD id : all) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!process) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (::EnumProcessModules(process, &module, sizeof module, &needed)) {
      wchar_t name[MAX_PATH + 1] = {};
      if (::GetModuleBaseNameW(process, module, name, ARRAYSIZE(name)) > 0 && ::_wcsicmp(name, file_name.c_str()) == 0)
        ids.push_back(id);
    }
    ::CloseHandle(process);
  }
}

namespace {

BOOL CALLBACK PostCloseToProcessWindow(HWND window, LPARAM process_id) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(process_id)) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

bool CloseOtherInstances(DWORD wait_ms) {
  const std::wstring name = GetExecutableName();
  const DWORD self = ::GetCurrentProcessId();
  for (int closed = 0; closed < 3; ++closed) {
    std::vector<DWORD> ids;
    FindProcessesByName(ids, name);
    DWORD other = 0;
    bool found = false;
    for (const DWORD id : ids) {
      if (id == self) continue;
      other = id;
      found = true;
      break;
    }
    if (!found || other == 0) return true;
    const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, other);
    if (!process) return false;
    ::EnumWindows(PostCloseToProcessWindow, static_cast<LPARAM>(other));
    const DWORD waited = ::WaitForSingleObject(process, wait_ms);
    ::CloseHandle(process);
    if (waited != WAIT_OBJECT_0) return false;
  }
  return true;
}

bool RunProcess(const std::wstring& path, const std::wstring& arguments, bool wait_for_idle) {
  if (path.empty()) return false;
  const bool quoted = path.front() == L'"';
  // A path given in quotes names the file between them.
  std::wstring file = path;
  if (quoted) {
    file.erase(0, 1);
    const std::size_t end = file.find(L'"');
    if (end != std::wstring::npos) file.erase(end);
  }
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::wstring line = quoted ? path : L"\"" + path + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (wait_for_idle) ::WaitForInputIdle(process.hProcess, 15000);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return true;
}

namespace {

void ForceToTop(HWND window) {
  ::BringWindowToTop(window);
  ::SetForegroundWindow(window);
}

bool AttachesThreadInput(const SystemVersion& v) {
  if (v.platform == VER_PLATFORM_WIN32_NT) return v.major >= 5;
  if (v.platform == VER_PLATFORM_WIN32_WINDOWS) return v.major > 4 || (v.major == 4 && v.minor >= 10);
  return false;
}

}  // namespace

bool BringWindowToFront(HWND window) {
  // Without a window, "no foreground window" must not read as success.
  if (!::IsWindow(window)) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  if (::GetForegroundWindow() == window) return true;
  SystemVersion version;
  if (!GetSystemVersion(version) || !AttachesThreadInput(version)) {
    ForceToTop(window);
    return ::GetForegroundWindow() == window;
  }
  const DWORD own_thread = ::GetWindowThreadProcessId(window, nullptr);
  const DWORD front_thread = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
  if (::AttachThreadInput(own_thread, front_thread, TRUE)) {
    ForceToTop(window);
    ::AttachThreadInput(own_thread, front_thread, FALSE);
    if (::GetForegroundWindow() == window) return true;
  }
  DWORD timeout = 0;
  ::SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
  ForceToTop(window);
  ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<ULONG_PTR>(timeout)),
                          SPIF_SENDCHANGE);
  return ::GetForegroundWindow() == window;
}

namespace {

DWORD WINAPI FillClipboard(void* job) {
  const std::wstring* text = static_cast<const std::wstring*>(job);
  const bool ole = SUCCEEDED(::OleInitialize(nullptr));
  // Another program may hold the clipboard open for a moment: try for about a second.
  bool opened = ::OpenClipboard(nullptr) != FALSE;
  for (int attempt = 0; !opened && attempt < 40; ++attempt) {
    ::Sleep(25);
    opened = ::OpenClipboard(nullptr) != FALSE;
  }
  if (opened) {
    ::EmptyClipboard();
    const SIZE_T bytes = (text->size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* data = ::GlobalLock(block)) {
        ::memcpy(data, text->c_str(), bytes);
        ::GlobalUnlock(block);
        if (!::SetClipboardData(CF_UNICODETEXT, block)) ::GlobalFree(block);
      } else {
        ::GlobalFree(block);
      }
    }
    ::CloseClipboard();
  }
  if (ole) ::OleUninitialize();
  delete text;
  return 0;
}

}  // namespace

bool CopyTextToClipboard(const std::wstring& text) {
  auto* job = new std::wstring(text);
  if (::SHCreateThread(FillClipboard, job, CTF_COINIT, nullptr)) return true;
  delete job;
  return false;
}

bool IsHighContrast() {
  HIGHCONTRASTW contrast;
  ZeroMemory(&contrast, sizeof contrast);
  contrast.cbSize = sizeof contrast;
  return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  const UINT page = ::GetACP();
  const int size = ::WideCharToMultiByte(page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  if (::WideCharToMultiByte(page, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr) <= 0) return std::string();
  out.resize(::strnlen(out.c_str(), out.size()));
  return out;
}

namespace {

// The wait cursor's process-wide state; the hook reads the count without the lock.
std::mutex wait_cursor_mutex;
volatile LONG wait_cursor_count = 0;
HHOOK wait_cursor_hook = nullptr;

void SetCursorByCount() { ::SetCursor(::LoadCursorW(nullptr, wait_cursor_count > 0 ? IDC_APPSTARTING : IDC_ARROW)); }

// A window that sets its own cursor gets the busy one back right after.
LRESULT CALLBACK WaitCursorHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (call->message == WM_SETCURSOR && wait_cursor_count > 0)
      ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

WaitCursor::WaitCursor() {
  std::lock_guard<std::mutex> lock(wait_cursor_mutex);
  if (wait_cursor_count == 0)
    wait_cursor_hook =
        ::SetWindowsHookExW(WH_CALLWNDPROCRET, WaitCursorHook, ::GetModuleHandleW(nullptr), ::GetCurrentThreadId());
  ::InterlockedIncrement(&wait_cursor_count);
  SetCursorByCount();
}

WaitCursor::~WaitCursor() {
  std::lock_guard<std::mutex> lock(wait_cursor_mutex);
  ::InterlockedDecrement(&wait_cursor_count);
  SetCursorByCount();
  if (wait_cursor_count == 0 && wait_cursor_hook) {
    ::UnhookWindowsHookEx(wait_cursor_hook);
    wait_cursor_hook = nullptr;
  }
}

}  // namespace Util

std::wstring GetLogonSidString() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::wstring text;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  void* block = size ? ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size) : nullptr;
  if (block && ::GetTokenInformation(token, TokenGroups, block, size, &size)) {
    const auto* groups = static_cast<const TOKEN_GROUPS*>(block);
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) != SE_GROUP_LOGON_ID) continue;
      const DWORD length = ::GetLengthSid(groups->Groups[i].Sid);
      void* sid = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, length);
      if (sid && ::CopySid(length, sid, groups->Groups[i].Sid)) {
        wchar_t* sid_text = nullptr;
        if (::ConvertSidToStringSidW(sid, &sid_text) && sid_text) text = sid_text;
        if (sid_text) ::LocalFree(sid_text);
      }
      if (sid) ::HeapFree(::GetProcessHeap(), 0, sid);
      break;
    }
  }
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
  ::CloseHandle(token);
  return text;
}

int Util::AppendIconToImageList(HIMAGELIST list, HICON icon) {
  if (!list || !icon) return -1;
  // An icon of the list's size with a 32-bit colour bitmap goes in as its two
  // bitmaps: drawing it in cost three times as much (a main window adds dozens
  // while it is made). Any other icon is drawn in.
  int index = -1;
  ICONINFO info = {};
  if (::GetIconInfo(icon, &info)) {
    int cx = 0, cy = 0;
    BITMAP colour = {};
    if (info.hbmColor && ::ImageList_GetIconSize(list, &cx, &cy) &&
        ::GetObjectW(info.hbmColor, sizeof colour, &colour) == sizeof colour && colour.bmBitsPixel == 32 &&
        colour.bmWidth == cx && colour.bmHeight == cy)
      index = ::ImageList_Add(list, info.hbmColor, info.hbmMask);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
  }
  return index >= 0 ? index : ::ImageList_ReplaceIcon(list, -1, icon);
}
