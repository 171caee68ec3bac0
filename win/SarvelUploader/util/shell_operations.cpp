#include "win/SarvelUploader/util/shell_operations.hpp"

#include "platform/atl_com.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/path.hpp>
#include <exdisp.h>
#include <servprov.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <ostream>
#include <unordered_map>

namespace Util {
namespace {

struct ExplorerJob {
  std::wstring path;
  ExplorerCallback callback;
  bool openItself = false;
};

// COM for one call on the calling thread, undone on the thread that did it.
class ComScope {
public:
  explicit ComScope(DWORD model) : m_result(::CoInitializeEx(nullptr, model)), m_thread(::GetCurrentThreadId()) {}
  ~ComScope() {
    if (SUCCEEDED(m_result) && ::GetCurrentThreadId() == m_thread) {
      ::CoUninitialize();
    }
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

private:
  HRESULT m_result;
  DWORD m_thread;
};

DWORD WINAPI OpenFolderWorker(LPVOID parameter) {
  std::unique_ptr<ExplorerJob> job(static_cast<ExplorerJob*>(parameter));
  if (job->path.empty()) {
    return 0;
  }
  ComScope com(COINIT_APARTMENTTHREADED);
  PIDLIST_ABSOLUTE list = nullptr;
  HRESULT result = ::SHParseDisplayName(job->path.c_str(), nullptr, &list, 0, nullptr);
  if (SUCCEEDED(result)) {
    if (job->openItself) {
      result = ::SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
    } else {
      PCUITEMID_CHILD item = ::ILFindLastID(list);
      result = ::SHOpenFolderAndSelectItems(list, 1, &item, 0);
    }
    ::ILFree(list);
  }
  if (job->callback) {
    job->callback(result);
  }
  return 0;
}

bool QueueExplorerJob(const std::wstring& path, ExplorerCallback callback, bool openItself) {
  if (!::PathFileExistsW(path.c_str())) {
    return false;
  }
  std::unique_ptr<ExplorerJob> job(new ExplorerJob{path, std::move(callback), openItself});
  if (!::QueueUserWorkItem(OpenFolderWorker, job.get(), WT_EXECUTELONGFUNCTION)) {
    return false;
  }
  job.release();  // the worker owns it now
  return true;
}

// Entries one after the other, each ended by a NUL, the list by another.
std::wstring DoubleNulList(const std::vector<std::wstring>& paths) {
  std::wstring list;
  for (const std::wstring& path : paths) {
    list += path;
    list += L'\0';
  }
  list += L'\0';
  return list;
}

std::wstring FolderPathOf(IDispatch* window) {
  ATL::CComQIPtr<IWebBrowserApp> browser(window);
  ATL::CComQIPtr<IServiceProvider> provider(window);
  if (!browser || !provider) {
    return std::wstring();
  }
  ATL::CComPtr<IShellBrowser> shellBrowser;
  if (FAILED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                    reinterpret_cast<void**>(&shellBrowser))) ||
      !shellBrowser) {
    return std::wstring();
  }
  ATL::CComPtr<IShellView> view;
  if (FAILED(shellBrowser->QueryActiveShellView(&view)) || !view) {
    return std::wstring();
  }
  ATL::CComQIPtr<IFolderView> folderView(view.p);
  if (!folderView) {
    return std::wstring();
  }
  ATL::CComPtr<IPersistFolder2> folder;
  if (FAILED(folderView->GetFolder(IID_IPersistFolder2, reinterpret_cast<void**>(&folder))) || !folder) {
    return std::wstring();
  }
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(folder->GetCurFolder(&list)) || !list) {
    return std::wstring();
  }
  wchar_t path[MAX_PATH] = {};
  const BOOL found = ::SHGetPathFromIDListW(list, path);
  ::CoTaskMemFree(list);
  return found ? std::wstring(path) : std::wstring();
}

// Files that fail to write after they opened: tests swap this.
FolderLook::Opener& OpenerForTests() {
  static FolderLook::Opener opener;
  return opener;
}

std::unique_ptr<std::streambuf> OpenIniFile(const std::wstring& path) {
  // The C runtime opens files shared for reading and writing.
  std::unique_ptr<std::filebuf> file(new std::filebuf);
  if (!file->open(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc)) {
    return nullptr;
  }
  return file;
}

std::wstring IniPath(const std::wstring& folder) { return (boost::filesystem::path(folder) / L"desktop.ini").wstring(); }

}  // namespace

bool ShowItemInFolderAsync(const std::wstring& path, ExplorerCallback callback) {
  return QueueExplorerJob(path, std::move(callback), false);
}

bool OpenFolderAsync(const std::wstring& path, ExplorerCallback callback) {
  return QueueExplorerJob(path, std::move(callback), true);
}

void ShowInExplorer(const std::wstring& folder, const std::wstring& itemName) {
  if (!itemName.empty()) {
    const std::wstring item = folder + L"\\" + itemName;
    if (PIDLIST_ABSOLUTE list = ::ILCreateFromPathW(item.c_str())) {
      ::SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
      ::ILFree(list);
    }
    return;
  }
  if (HWND window = FindExplorerWindow(folder)) {
    BringWindowToFront(window);
    return;
  }
  // No file name holds a double quote; one in the folder would end the
  // quoted parameter and hand Explorer switches of the caller's making.
  if (folder.find(L'"') != std::wstring::npos) {
    return;
  }
  const std::wstring parameters = L"\"" + folder + L"\"";
  ::ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

HWND FindExplorerWindow(const std::wstring& folder) {
  wchar_t longPath[MAX_PATH] = {};
  const DWORD length = ::GetLongPathNameW(folder.c_str(), longPath, MAX_PATH);
  const std::wstring wanted = (length > 0 && length < MAX_PATH) ? std::wstring(longPath) : folder;

  ATL::CComPtr<IShellWindows> windows;
  if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                                reinterpret_cast<void**>(&windows))) ||
      !windows) {
    return nullptr;
  }
  long count = 0;
  if (FAILED(windows->get_Count(&count))) {
    return nullptr;
  }
  for (long i = 0; i < count; ++i) {
    VARIANT index;
    ::VariantInit(&index);
    V_VT(&index) = VT_I4;
    V_I4(&index) = i;
    ATL::CComPtr<IDispatch> window;
    if (FAILED(windows->Item(index, &window)) || !window) {
      continue;
    }
    ATL::CComQIPtr<IWebBrowserApp> browser(window.p);
    SHANDLE_PTR handle = 0;
    if (!browser || FAILED(browser->get_HWND(&handle))) {
      continue;
    }
    const std::wstring path = FolderPathOf(window);
    if (!path.empty() && ::_wcsicmp(path.c_str(), wanted.c_str()) == 0) {
      return reinterpret_cast<HWND>(handle);
    }
  }
  return nullptr;
}

bool ShellOpen(const std::wstring& path) {
  ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpFile = path.c_str();
  info.nShow = SW_SHOW;
  BOOL done = ::ShellExecuteExW(&info);
  if (done && reinterpret_cast<INT_PTR>(info.hInstApp) == SE_ERR_NOASSOC && !IsWindowsVersionAtLeast(6, 0, 0)) {
    // Before Vista the shell leaves a file without a program to the caller:
    // offer the Open With dialog.
    info.lpVerb = L"openas";
    done = ::ShellExecuteExW(&info);
  }
  return done != FALSE;
}

void DeleteToRecycleBin(const std::wstring& path) {
  // Nothing to delete: no question about an item that is not there.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::wstring from = DoubleNulList({path});
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // No question of any kind: the deletions come from background work (a
  // finished upload's local copy), with nobody there to answer. What the
  // recycle bin cannot take is then deleted for good.
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ::SHFileOperationW(&operation);
}

int MoveWithShell(HWND owner, const std::vector<std::wstring>& sources, const std::vector<std::wstring>& destinations,
                  WORD flags) {
  const std::wstring from = DoubleNulList(sources);
  const std::wstring to = DoubleNulList(destinations);
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = owner;
  operation.wFunc = FO_MOVE;
  operation.pFrom = from.c_str();
  operation.pTo = to.c_str();
  operation.fFlags = flags;
  if (destinations.size() > 1) {
    operation.fFlags |= FOF_MULTIDESTFILES;
  }
  return ::SHFileOperationW(&operation);
}

std::wstring GetFileTypeName(const std::wstring& extension) {
  if (extension.empty()) {
    return std::wstring();
  }
  // The GUI thread's only; keyed by the text as given.
  static std::unordered_map<std::wstring, std::wstring> cache;
  const auto cached = cache.find(extension);
  if (cached != cache.end()) {
    return cached->second;
  }
  const std::wstring name = extension[0] == L'.' ? extension : L"." + extension;
  SHFILEINFOW info = {};
  if (!::SHGetFileInfoW(name.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                        SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES)) {
    return std::wstring();
  }
  return cache.emplace(extension, info.szTypeName).first->second;
}

std::wstring MakeShortcutPath(const std::wstring& folder, const std::wstring& fileName) {
  if (folder.empty()) {
    return std::wstring();
  }
  try {
    return (boost::filesystem::path(folder) / fileName).wstring();
  } catch (...) {
    return std::wstring();
  }
}

void CreateShortcut(const std::wstring& folder, const std::wstring& fileName, const std::wstring& targetPath,
                    const std::wstring& arguments, const std::wstring& iconLocation) {
  const std::wstring linkPath = MakeShortcutPath(folder, fileName);
  if (linkPath.empty()) {
    return;
  }
  ATL::CComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))) ||
      !link) {
    return;
  }
  link->SetPath(targetPath.c_str());
  link->SetDescription(fileName.c_str());
  if (!iconLocation.empty()) {
    link->SetIconLocation(iconLocation.c_str(), 0);
  }
  if (!arguments.empty()) {
    link->SetArguments(arguments.c_str());
  }
  ATL::CComQIPtr<IPersistFile> file(link.p);
  if (file) {
    file->Save(linkPath.c_str(), TRUE);
  }
}

std::wstring MakeIconLocation(int resourceId, bool textReference) {
  const std::wstring module = GetModulePath();
  wchar_t buffer[520];
  const int written = std::swprintf(buffer, 520, textReference ? L"@%ls,-%d" : L"\"%ls\",-%d", module.c_str(),
                                    resourceId);
  if (written < 0) {
    return std::wstring();
  }
  return std::wstring(buffer, static_cast<std::size_t>(written));
}

int GetLocalizedFolderNameId() {
  const std::string language = GetApplicationLanguage();
  if (language == "ru") {
    return 40002;
  }
  if (language == "tr") {
    return 40003;
  }
  if (language == "uk") {
    return 40004;
  }
  return 40001;
}

void SetFolderAppearance(const std::wstring& folder, bool on) {
  const std::wstring ini = IniPath(folder);
  const DWORD attributes = ::GetFileAttributesW(ini.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD cleared = attributes & ~(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW(ini.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL);
  }
  if (on) {
    if (FolderLook(folder).Write()) {
      const DWORD written = ::GetFileAttributesW(ini.c_str());
      if (written != INVALID_FILE_ATTRIBUTES) {
        ::SetFileAttributesW(ini.c_str(), (written & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_SYSTEM |
                                              FILE_ATTRIBUTE_HIDDEN);
      }
      std::wstring iconFile = GetModulePath();
      SHFOLDERCUSTOMSETTINGS settings = {};
      settings.dwSize = sizeof settings;
      settings.dwMask = FCSM_ICONFILE;
      settings.pszIconFile = &iconFile[0];
      settings.cchIconFile = 0;
      settings.iIconIndex = -200;
      ::SHGetSetFolderCustomSettings(&settings, folder.c_str(), FCS_FORCEWRITE);
    }
    ::PathMakeSystemFolderW(folder.c_str());
  } else {
    ::DeleteFileW(ini.c_str());
  }

  PIDLIST_ABSOLUTE list = nullptr;
  if (SUCCEEDED(::SHParseDisplayName(folder.c_str(), nullptr, &list, 0, nullptr)) && list) {
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, list, nullptr);
    ::ILFree(list);
  }
  ::SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, folder.c_str(), nullptr);
}

}  // namespace Util

FolderLook::FolderLook(const std::wstring& folder)
    : m_folder(folder),
      m_iniPath(Util::IniPath(folder)),
      m_localizedName(Util::MakeIconLocation(Util::GetLocalizedFolderNameId(), true)),
      m_infoTip(m_localizedName),
      m_iconResource(Util::MakeIconLocation(200, false)),
      m_iconFile(Util::GetModulePath()),
      m_iconIndex(0) {}

bool FolderLook::Write() const {
  const Opener& opener = Util::OpenerForTests();
  std::unique_ptr<std::streambuf> file = opener ? opener(m_iniPath) : Util::OpenIniFile(m_iniPath);
  if (!file) {
    return false;
  }
  std::wstring text = L"\xFEFF[.ShellClassInfo]\r\n";
  if (!m_localizedName.empty()) {
    text += L"LocalizedResourceName=" + m_localizedName + L"\r\n";
  }
  if (Util::IsWindowsVersionAtLeast(6, 0, 0)) {
    if (!m_infoTip.empty()) {
      text += L"InfoTip=" + m_infoTip + L"\r\n";
    }
    if (!m_iconResource.empty()) {
      text += L"IconResource=" + m_iconResource + L"\r\n";
    }
  } else if (!m_iconFile.empty()) {
    text += L"IconFile=" + m_iconFile + L"\r\n";
    text += L"IconIndex=" + std::to_wstring(m_iconIndex) + L"\r\n";
  }
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  }
  std::ostream out(file.get());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

void FolderLook::SetOpenerForTests(Opener opener) { Util::OpenerForTests() = std::move(opener); }
