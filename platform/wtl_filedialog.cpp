#include "platform/wtl_filedialog.hpp"

#include <cwchar>

namespace WTL {

void CopySelectionToFileBuffer(HWND hWndFileDialog, OPENFILENAMEW& ofn, std::vector<WCHAR>& storage) {
  const LRESULT box = ::SendMessageW(hWndFileDialog, CDM_GETSPEC, 0, 0);
  if (box <= 1) return;
  LRESULT folder = ::SendMessageW(hWndFileDialog, CDM_GETFOLDERPATH, 0, 0);
  if (folder < 0) folder = 0;
  // The answer is the folder and every name with its null, then one more
  // null; the box holds each of those names with two quotes and a space.
  const size_t need = static_cast<size_t>(box) + static_cast<size_t>(folder) + 1;
  if (need > ofn.nMaxFile) {
    std::vector<WCHAR> grown(need, L'\0');
    storage.swap(grown);
    ofn.lpstrFile = storage.data();
    ofn.nMaxFile = static_cast<DWORD>(need);
  }
  // Callers that end the dialog themselves find the names here.
  if (::SendMessageW(hWndFileDialog, CDM_GETSPEC, ofn.nMaxFile, reinterpret_cast<LPARAM>(ofn.lpstrFile)) < 0)
    ofn.lpstrFile[0] = L'\0';
}

std::vector<std::wstring> SplitFileBuffer(LPCWSTR buffer, DWORD nMaxFile) {
  std::vector<std::wstring> paths;
  if (!buffer || nMaxFile == 0 || buffer[0] == L'\0') return paths;
  const LPCWSTR end = buffer + nMaxFile;
  auto next = [end](LPCWSTR p) {
    while (p < end && *p) ++p;
    return p;
  };
  LPCWSTR first_end = next(buffer);
  std::wstring first(buffer, first_end);
  LPCWSTR name = first_end + 1;
  if (first_end >= end || name >= end || *name == L'\0') {
    paths.push_back(first);
    return paths;
  }
  // A root folder comes with its backslash, any other without.
  if (first.back() != L'\\') first += L'\\';
  while (name < end && *name) {
    LPCWSTR name_end = next(name);
    if (name_end >= end) break;  // cut: no null before the buffer's end
    paths.push_back(first + std::wstring(name, name_end));
    name = name_end + 1;
  }
  return paths;
}

}  // namespace WTL
