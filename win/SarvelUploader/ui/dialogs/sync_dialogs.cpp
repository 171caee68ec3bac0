#include "win/SarvelUploader/ui/dialogs/sync_dialogs.hpp"

#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/filesystem/path.hpp>

#include <objbase.h>
#include <shlobj.h>

namespace {

std::wstring PathOfItem(LPCITEMIDLIST item) {
  wchar_t path[MAX_PATH] = {};
  if (!item || !::SHGetPathFromIDListW(item, path)) return std::wstring();
  return path;
}

}  // namespace

bool FolderBrowser::IsForbidden(const std::wstring& folder) const {
  if (folder.empty()) return false;
  for (const std::wstring& forbidden : forbidden_)
    if (!forbidden.empty() && PathUtils::GetRelativePath(forbidden, folder)) return true;
  return false;
}

int CALLBACK FolderBrowser::Callback(HWND window, UINT message, LPARAM lparam, LPARAM data) {
  auto* self = reinterpret_cast<FolderBrowser*>(data);
  if (message == BFFM_INITIALIZED && self->initial_folder_ >= 0) {
    LPITEMIDLIST initial = nullptr;
    if (SUCCEEDED(::SHGetSpecialFolderLocation(window, self->initial_folder_, &initial)) && initial) {
      ::SendMessageW(window, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(initial));
      ::CoTaskMemFree(initial);
    }
  } else if (message == BFFM_SELCHANGED) {
    const std::wstring path = PathOfItem(reinterpret_cast<LPCITEMIDLIST>(lparam));
    ::SendMessageW(window, BFFM_ENABLEOK, 0, !path.empty() && !self->IsForbidden(path) ? 1 : 0);
  }
  return 0;
}

int FolderBrowser::DoModal(HWND owner) {
  // The new dialog style needs COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info = {};
  info.hwndOwner = owner ? owner : owner_;
  info.lpszTitle = title_.empty() ? nullptr : title_.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &FolderBrowser::Callback;
  info.lParam = reinterpret_cast<LPARAM>(this);
  LPITEMIDLIST chosen = ::SHBrowseForFolderW(&info);
  const std::wstring path = PathOfItem(chosen);
  if (chosen) ::CoTaskMemFree(chosen);
  if (SUCCEEDED(com)) ::CoUninitialize();
  // A forbidden choice that slipped through (typed, or a shell that ignores the disabled OK) is no choice.
  if (path.empty() || IsForbidden(path)) return 0;
  path_ = path;
  return 1;
}

