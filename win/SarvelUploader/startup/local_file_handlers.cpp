#include "win/SarvelUploader/startup/local_file_handlers.hpp"

#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cwchar>
#include <set>

#include <windows.h>
#include <shlwapi.h>
#include <shellapi.h>

namespace {

struct CaseInsensitiveLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};
using NameSet = std::set<std::wstring, CaseInsensitiveLess>;

const wchar_t kUserFileExts[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";

void LogInvokeFailure(const char* who, DWORD error) {
  Logging::WriteGuiLogLine(std::string(who) + ": Invoke failed with \a error code " + std::to_string(error));
}

// The text quoted when it holds a blank, as the shell's own helper does it.
std::wstring QuoteSpaces(const std::wstring& text) {
  std::vector<wchar_t> buffer(std::max<std::size_t>(text.size(), MAX_PATH) + 3, L'\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  ::PathQuoteSpacesW(buffer.data());
  return buffer.data();
}

class RegKey {
public:
  RegKey(HKEY root, const std::wstring& subkey, REGSAM access = KEY_READ) {
    if (::RegOpenKeyExW(root, subkey.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegKey() {
    if (key_) ::RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

private:
  HKEY key_ = nullptr;
};

void ReadSubkeyNamesOf(HKEY key, NameSet& out, DWORD name_chars = MAX_PATH) {
  DWORD count = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
    return;
  std::vector<wchar_t> name(name_chars);
  for (DWORD i = 0; i < count; ++i) {
    DWORD size = name_chars;
    if (::RegEnumKeyExW(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      out.insert(std::wstring(name.data(), size));
  }
}

void ReadSubkeyNames(const std::wstring& subkey, NameSet& out) {
  RegKey key(HKEY_CLASSES_ROOT, subkey);
  if (key) ReadSubkeyNamesOf(key.get(), out);
}

void ReadValueNamesOf(HKEY key, NameSet& out) {
  DWORD count = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
    return;
  std::vector<wchar_t> name(4096);
  for (DWORD i = 0; i < count; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    if (::RegEnumValueW(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      out.insert(std::wstring(name.data(), size));
  }
}

void ReadValueNames(HKEY root, const std::wstring& subkey, NameSet& out) {
  RegKey key(root, subkey);
  if (key) ReadValueNamesOf(key.get(), out);
}

// The per-user list names its programs in the values' data; "MRUList" only orders them.
void ReadOpenWithListValues(const std::wstring& subkey, NameSet& out) {
  RegKey key(HKEY_CURRENT_USER, subkey);
  if (!key) return;
  std::vector<wchar_t> name(4096);
  std::vector<wchar_t> data(4096);
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    std::fill(data.begin(), data.end(), L'\0');
    const LONG result = ::RegEnumValueW(key.get(), i, name.data(), &name_size, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &data_bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) continue;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) continue;
    if (_wcsicmp(name.data(), L"MRUList") == 0) continue;
    const std::size_t chars = std::min<std::size_t>(data_bytes / sizeof(wchar_t), data.size());
    const std::wstring text(data.data(), std::find(data.data(), data.data() + chars, L'\0'));
    out.insert(text);
  }
}

// The programs under "Applications" that take the extension: by their "SupportedTypes",
// else every one without "NoOpenWith".
void ReadApplicationsFor(const std::wstring& extension, NameSet& out) {
  RegKey applications(HKEY_CLASSES_ROOT, L"Applications", KEY_READ | KEY_WRITE);
  if (!applications) return;
  NameSet names;
  ReadSubkeyNamesOf(applications.get(), names, 4096);
  for (const std::wstring& name : names) {
    RegKey app(applications.get(), name);
    if (!app) continue;
    NameSet types;
    ReadValueNames(app.get(), L"SupportedTypes", types);
    if (!types.empty()) {
      if (types.count(extension)) out.insert(name);
      continue;
    }
    wchar_t value[16];
    DWORD bytes = sizeof(value);
    const LONG read = ::RegGetValueW(app.get(), nullptr, L"NoOpenWith", RRF_RT_REG_SZ, nullptr, value, &bytes);
    if (read == ERROR_FILE_NOT_FOUND) out.insert(name);
  }
}

void AddShellHandler(const std::wstring& key, ShellAssocHandler::Kind kind, bool recommended, NameSet& seen,
                     std::vector<boost::shared_ptr<HandlerApp>>& out) {
  const ASSOCF flags = kind == ShellAssocHandler::Application ? ASSOCF_INIT_BYEXENAME : ASSOCF_NONE;
  std::vector<wchar_t> name(4096);
  DWORD name_chars = static_cast<DWORD>(name.size());
  if (FAILED(::AssocQueryStringW(flags, ASSOCSTR_FRIENDLYAPPNAME, key.c_str(), nullptr, name.data(), &name_chars)))
    return;
  wchar_t executable[MAX_PATH] = {};
  DWORD executable_chars = MAX_PATH;
  if (FAILED(::AssocQueryStringW(flags | ASSOCF_REMAPRUNDLL, ASSOCSTR_EXECUTABLE, key.c_str(), nullptr, executable,
                                 &executable_chars)))
    executable[0] = L'\0';
  const std::wstring program = executable;
  if (kind == ShellAssocHandler::Application && program.empty()) return;
  if (!program.empty()) {
    if (seen.count(program)) return;
    seen.insert(program);
  }
  out.push_back(boost::make_shared<ShellAssocHandler>(kind, key, program, std::wstring(name.data()), recommended));
}

void CollectShellHandlers(const std::wstring& extension, bool recommended_only,
                          std::vector<boost::shared_ptr<HandlerApp>>& out) {
  // One set of programs across the groups: a program offered twice keeps its first place.
  NameSet seen;
  const HandlerNames names = ReadHandlerNames(extension, recommended_only);
  for (const std::wstring& key : names.progids) AddShellHandler(key, ShellAssocHandler::ProgId, true, seen, out);
  for (const std::wstring& key : names.applications)
    AddShellHandler(key, ShellAssocHandler::Application, true, seen, out);
  for (const std::wstring& key : names.others) AddShellHandler(key, ShellAssocHandler::Application, false, seen, out);
}

}  // namespace

HandlerNames ReadHandlerNames(const std::wstring& extension, bool recommended_only) {
  const std::wstring user_exts = kUserFileExts + extension;
  NameSet progids;
  ReadValueNames(HKEY_CLASSES_ROOT, extension + L"\\OpenWithProgids", progids);
  ReadValueNames(HKEY_CURRENT_USER, user_exts + L"\\OpenWithProgids", progids);

  NameSet applications;
  ReadSubkeyNames(extension + L"\\OpenWithList", applications);
  ReadOpenWithListValues(user_exts + L"\\OpenWithList", applications);
  PERCEIVED perceived = PERCEIVED_TYPE_UNSPECIFIED;
  PERCEIVEDFLAG perceived_flags = 0;
  PWSTR perceived_text = nullptr;
  if (SUCCEEDED(::AssocGetPerceivedType(extension.c_str(), &perceived, &perceived_flags, &perceived_text)) &&
      perceived_text) {
    const std::wstring type = perceived_text;
    ::CoTaskMemFree(perceived_text);
    if (!type.empty()) ReadSubkeyNames(L"SystemFileAssociations\\" + type + L"\\OpenWithList", applications);
  }

  NameSet others;
  if (!recommended_only) {
    ReadSubkeyNames(L"*\\OpenWithList", others);
    ReadApplicationsFor(extension, others);
  }
  return HandlerNames{{progids.begin(), progids.end()},
                      {applications.begin(), applications.end()},
                      {others.begin(), others.end()}};
}

boost::shared_ptr<CustomHandlerApp> CustomHandlerApp::Create(const std::wstring& path) {
  if (path.empty()) return boost::shared_ptr<CustomHandlerApp>();
  return boost::make_shared<CustomHandlerApp>(path);
}

bool CustomHandlerApp::Invoke(const std::wstring& file) {
  std::wstring command = QuoteSpaces(path) + L" " + QuoteSpaces(file);
  std::vector<wchar_t> writable(command.begin(), command.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The chosen program by its full path: without it the first word of the line is searched
  // for in the program's and the current folder first.
  if (!::CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    LogInvokeFailure("CustomHandlerApp", ::GetLastError());
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

std::wstring CustomHandlerApp::GetName() const {
  const std::wstring description = GetFileDescription();
  if (!description.empty()) return description;
  return ::PathFindFileNameW(path.c_str());
}

std::wstring CustomHandlerApp::GetFileDescription() const {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::wstring();
  std::vector<BYTE> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::wstring();
  void* translation = nullptr;
  UINT translation_bytes = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &translation_bytes) ||
      !translation || translation_bytes < 4)
    return std::wstring();
  const WORD* pair = static_cast<const WORD*>(translation);
  wchar_t sub_block[MAX_PATH];
  if (std::swprintf(sub_block, MAX_PATH, L"\\StringFileInfo\\%04x%04x\\FileDescription", pair[0], pair[1]) < 0)
    return std::wstring();
  void* text = nullptr;
  UINT chars = 0;
  if (!::VerQueryValueW(block.data(), sub_block, &text, &chars) || !text || chars == 0) return std::wstring();
  const wchar_t* begin = static_cast<const wchar_t*>(text);
  return std::wstring(begin, std::find(begin, begin + chars, L'\0'));
}

bool ShellAssocHandler::Invoke(const std::wstring& file) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  HKEY class_key = nullptr;
  if (kind == ProgId) {
    info.fMask |= SEE_MASK_CLASSNAME;
    info.lpClass = key.c_str();
  } else {
    if (FAILED(::AssocQueryKeyW(ASSOCF_INIT_BYEXENAME, ASSOCKEY_SHELLEXECCLASS, key.c_str(), nullptr, &class_key)))
      return false;
    info.fMask |= SEE_MASK_CLASSKEY;
    info.hkeyClass = class_key;
  }
  const BOOL done = ::ShellExecuteExW(&info);
  const DWORD error = ::GetLastError();
  if (class_key) ::RegCloseKey(class_key);
  if (done) return true;
  LogInvokeFailure("ShellAssocHandler", error);
  return false;
}

IconLocation ShellAssocHandler::GetIconLocation() const {
  if (!executable.empty()) return IconLocation{executable, 0};
  HKEY class_key = nullptr;
  const ASSOCF flags = kind == Application ? ASSOCF_INIT_BYEXENAME : ASSOCF_NONE;
  if (FAILED(::AssocQueryKeyW(flags, ASSOCKEY_CLASS, key.c_str(), nullptr, &class_key))) return IconLocation{};
  std::vector<wchar_t> value(4096, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  const LONG read =
      ::RegGetValueW(class_key, L"Application", L"ApplicationIcon", RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
  ::RegCloseKey(class_key);
  if (read != ERROR_SUCCESS) return IconLocation{};
  wchar_t resolved[265] = {};
  if (FAILED(::SHLoadIndirectString(value.data(), resolved, 265, nullptr))) return IconLocation{};
  return IconLocation{resolved, -1};
}

boost::shared_ptr<HandlerAppsList> HandlerAppsList::Create(const std::wstring& extension, bool recommended_only) {
  auto list = boost::make_shared<HandlerAppsList>();
  std::vector<boost::shared_ptr<HandlerApp>> found;
  CollectShellHandlers(extension, recommended_only, found);
  list->apps = found;
  std::vector<wchar_t> name(4096);
  DWORD chars = static_cast<DWORD>(name.size());
  if (SUCCEEDED(::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_FRIENDLYAPPNAME, extension.c_str(), nullptr, name.data(),
                                    &chars))) {
    for (std::size_t i = 0; i < list->apps.size(); ++i)
      if (_wcsicmp(list->apps[i]->GetName().c_str(), name.data()) == 0) {
        list->default_index = static_cast<std::int32_t>(i);
        break;
      }
  }
  return list;
}

boost::shared_ptr<HandlerApp> HandlerAppsList::GetAt(std::size_t index) const {
  return index < apps.size() ? apps[index] : boost::shared_ptr<HandlerApp>();
}

std::int32_t HandlerAppsList::FindById(const std::wstring& id) const {
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (apps[i] && _wcsicmp(apps[i]->GetId().c_str(), id.c_str()) == 0) return static_cast<std::int32_t>(i);
  return -1;
}
