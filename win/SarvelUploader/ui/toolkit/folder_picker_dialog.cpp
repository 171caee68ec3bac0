/*
 * Sets the picker's start folder from a system folder id and tells whether a path lies in an
 * excluded folder. Paths are compared element by element without regard to case, so C:\Data covers
 * C:\data\x but not C:\Database.
 */
#include "win/SarvelUploader/ui/toolkit/folder_picker_dialog.hpp"

#include <windows.h>
#include <shlobj.h>

#include <vector>

namespace {

bool SameElement(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The path's elements; a trailing separator adds none.
std::vector<std::wstring> Elements(const boost::filesystem::path& path) {
  std::vector<std::wstring> elements;
  for (const auto& element : path) {
    const std::wstring text = element.wstring();
    if (text == L"." || text.empty() || text == L"/" || text == L"\\") continue;
    elements.push_back(text);
  }
  return elements;
}

}  // namespace

void FolderPickerDialog::SetInitialFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return;
  initialFolderText = buffer;
  // Points into initialFolderText, so changing that string later means setting this pointer again.
  initialFolder = initialFolderText.c_str();
  expandInitialFolder = true;
}

// An excluded folder covers itself as well as what lies below it.
bool FolderPickerDialog::IsExcluded(const boost::filesystem::path& path) const {
  const std::vector<std::wstring> inner = Elements(path);
  for (const boost::filesystem::path& folder : excludedFolders) {
    // A longer folder text cannot contain the path (a trailing separator aside).
    std::wstring text = folder.wstring();
    while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    if (text.size() > path.wstring().size()) continue;
    const std::vector<std::wstring> outer = Elements(folder);
    // A folder without elements, such as an empty path, would otherwise match every path, as the
    // loop below would compare nothing.
    if (outer.empty() || outer.size() > inner.size()) continue;
    bool contains = true;
    for (std::size_t i = 0; i < outer.size() && contains; ++i) contains = SameElement(outer[i], inner[i]);
    if (contains) return true;
  }
  return false;
}
