#include "win/SarvelUploader/ui/dialogs/multi_selector_dlg.hpp"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <map>
#include <mutex>
#include <set>

namespace {

struct ParentEntry {
  DLGPROC previous = nullptr;
  IMultiSelectorHelper* helper = nullptr;
};

// Every file dialog window whose procedure we replaced, process-wide.
std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<HWND, ParentEntry>& MultiSelectorParentTable() {
  static std::map<HWND, ParentEntry> table;
  return table;
}

ParentEntry Lookup(HWND window) {
  std::lock_guard<std::mutex> lock(TableMutex());
  const auto& table = MultiSelectorParentTable();
  const auto found = table.find(window);
  return found == table.end() ? ParentEntry() : found->second;
}

// A name from the list or the file-name box is joined with the folder shown;
// one that names another folder (a separator, a drive, "." or "..") would
// lead outside it.
bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

std::wstring FileNameOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ParentOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring StemOf(const std::wstring& name) {
  const auto dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

BOOL CALLBACK FindListView(HWND window, LPARAM found) {
  // The longest class name is 256 characters; a longer one does not match anyway.
  wchar_t name[258] = {};
  ::GetClassNameW(window, name, 258);
  if (std::wstring(name) != WC_LISTVIEWW) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

bool HasListSelection(HWND file_dialog) {
  HWND list = nullptr;
  ::EnumChildWindows(file_dialog, &FindListView, reinterpret_cast<LPARAM>(&list));
  return list && ::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) > 0;
}

// The folder a dialog without a folder of its caller opens in: the one of the
// last confirmed pick, else the user's documents rather than the program's
// working folder.
std::mutex& LastFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::wstring& LastFolder() {
  static std::wstring folder;
  return folder;
}

std::wstring DocumentsFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
  return path;
}

std::wstring ItemText(HWND list, int item) {
  // Doubled while the answer fills the buffer; capped far above any real name.
  for (std::size_t size = 256; size <= 65536; size *= 2) {
    std::vector<wchar_t> buffer(size, L'\0');
    LVITEMW request = {};
    request.iSubItem = 0;
    request.pszText = buffer.data();
    request.cchTextMax = static_cast<int>(size);
    const LRESULT length = ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                                          reinterpret_cast<LPARAM>(&request));
    if (length < 0) return std::wstring();
    if (static_cast<std::size_t>(length) < size - 1) return std::wstring(buffer.data(), static_cast<std::size_t>(length));
  }
  return std::wstring();
}

std::wstring FolderPath(HWND file_dialog) {
  const LRESULT length = ::SendMessageW(file_dialog, CDM_GETFOLDERPATH, 0, 0);
  if (length >= 2) {
    if (length > 32767) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = ::SendMessageW(file_dialog, CDM_GETFOLDERPATH, static_cast<WPARAM>(length),
                                       reinterpret_cast<LPARAM>(buffer.data()));
    if (got < 2 || got > length) return std::wstring();
    return std::wstring(buffer.data(), ::wcsnlen(buffer.data(), static_cast<std::size_t>(got)));
  }
  // A virtual folder: its item list may still name a file-system folder.
  const LRESULT bytes = ::SendMessageW(file_dialog, CDM_GETFOLDERIDLIST, 0, 0);
  if (bytes <= 0) return std::wstring();
  void* block = ::CoTaskMemAlloc(static_cast<SIZE_T>(bytes));
  if (!block) return std::wstring();
  std::wstring path;
  wchar_t buffer[MAX_PATH] = {};
  if (::SendMessageW(file_dialog, CDM_GETFOLDERIDLIST, static_cast<WPARAM>(bytes), reinterpret_cast<LPARAM>(block)) > 0 &&
      ::SHGetPathFromIDListW(static_cast<LPCITEMIDLIST>(block), buffer))
    path = buffer;
  ::CoTaskMemFree(block);
  return path;
}

}  // namespace

CMultiSelectorDlg::CMultiSelectorDlg(HWND owner, const std::wstring& title)
    : CMultiFileDialogImpl(nullptr, nullptr, OFN_HIDEREADONLY, nullptr, owner), title_(title) {
  m_ofn.lpstrTitle = title_.c_str();
}

CMultiSelectorDlg::~CMultiSelectorDlg() {
  if (!file_dialog_) return;
  std::lock_guard<std::mutex> lock(TableMutex());
  MultiSelectorParentTable().erase(file_dialog_);
}

bool CMultiSelectorDlg::Run(std::vector<std::wstring>& chosen) {
  std::wstring initial;
  if (!m_ofn.lpstrInitialDir) {
    {
      std::lock_guard<std::mutex> lock(LastFolderMutex());
      initial = LastFolder();
    }
    const DWORD attributes = initial.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(initial.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) initial = DocumentsFolder();
    if (!initial.empty()) m_ofn.lpstrInitialDir = initial.c_str();
  }
  const INT_PTR answer = DoModal(m_ofn.hwndOwner);
  if (!initial.empty()) m_ofn.lpstrInitialDir = nullptr;
  if (answer != IDOK) return false;
  // Ended by the dialog itself (a double click, a typed name): the buffer holds
  // one full path, or the folder and then each name.
  if (collected_.empty()) collected_ = GetPathNames();
  chosen = GetSelectedPaths();
  if (!chosen.empty()) {
    std::lock_guard<std::mutex> lock(LastFolderMutex());
    LastFolder() = ParentOf(chosen.front());
  }
  return true;
}

void CMultiSelectorDlg::OnInitDone(LPOFNOTIFYW) {
  std::lock_guard<std::mutex> lock(TableMutex());
  file_dialog_ = GetFileDialogWindow();
  ParentEntry& entry = MultiSelectorParentTable()[file_dialog_];
  const auto current = reinterpret_cast<DLGPROC>(::GetWindowLongPtrW(file_dialog_, DWLP_DLGPROC));
  // A second registration of the same window keeps the procedure it had first.
  if (current != &CMultiSelectorDlg::ParentDlgProc) entry.previous = current;
  entry.helper = this;
  ::SetWindowLongPtrW(file_dialog_, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&CMultiSelectorDlg::ParentDlgProc));
}

INT_PTR CALLBACK CMultiSelectorDlg::ParentDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const ParentEntry entry = Lookup(window);
  if (!entry.previous || !entry.helper) return FALSE;
  // Through CallWindowProcW: the stored value may be a handle of the system's rather than a function.
  if (message != WM_COMMAND || wparam != IDOK)
    return ::CallWindowProcW(reinterpret_cast<WNDPROC>(entry.previous), window, message, wparam, lparam);
  // Nothing picked in the list: the dialog's own OK takes the name or path
  // typed into its box (a folder opens, a file ends the run with it).
  if (!HasListSelection(window))
    return ::CallWindowProcW(reinterpret_cast<WNDPROC>(entry.previous), window, message, wparam, lparam);
  std::vector<std::wstring> names = GetListSelection(window);
  if (names.empty()) return FALSE;
  const std::wstring folder = FolderPath(window);
  if (folder.empty()) return FALSE;
  for (std::wstring& name : names) name = JoinPath(folder, name);
  entry.helper->SetSelectedPaths(names);
  ::EndDialog(window, IDOK);
  return FALSE;
}

std::vector<std::wstring> CMultiSelectorDlg::GetListSelection(HWND file_dialog) {
  std::vector<std::wstring> texts;
  HWND list = nullptr;
  ::EnumChildWindows(file_dialog, &FindListView, reinterpret_cast<LPARAM>(&list));
  if (!list || ::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return texts;
  int item = -1;
  while ((item = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(item),
                                                 MAKELPARAM(LVNI_SELECTED, 0)))) >= 0) {
    const std::wstring text = ItemText(list, item);
    if (IsPlainName(text)) texts.push_back(text);
  }
  return texts;
}

std::vector<std::wstring> CMultiSelectorDlg::ApplyTypedNames(std::vector<std::wstring> collected,
                                                              const std::wstring& box_text) {
  std::set<std::wstring> typed;
  if (box_text.find(L'"') == std::wstring::npos) {
    if (!box_text.empty()) typed.insert(box_text);
  } else {
    for (std::size_t open = box_text.find(L'"'); open != std::wstring::npos;) {
      const std::size_t close = box_text.find(L'"', open + 1);
      if (close == std::wstring::npos) break;
      typed.insert(box_text.substr(open + 1, close - open - 1));
      open = box_text.find(L'"', close + 1);
    }
  }
  bool all_known = true;
  for (const std::wstring& name : typed) {
    bool known = false;
    for (const std::wstring& path : collected) known = known || FileNameOf(path) == name;
    all_known = all_known && known;
  }
  if (all_known) return collected;
  for (const std::wstring& name : typed) {
    // A typed name only completes a listed one; it never names another folder.
    if (!IsPlainName(name)) continue;
    const std::wstring stem = StemOf(name);
    for (std::wstring& path : collected) {
      if (FileNameOf(path) != stem) continue;
      path = JoinPath(ParentOf(path), name);
      break;
    }
  }
  return collected;
}

std::vector<std::wstring> CMultiSelectorDlg::GetSelectedPaths() const {
  return ApplyTypedNames(collected_, m_ofn.lpstrFile ? std::wstring(m_ofn.lpstrFile) : std::wstring());
}
