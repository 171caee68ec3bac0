#include "win/SarvelUploader/services/update_manager.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>

#include <vector>

#include <windows.h>

namespace {

using sarvel::core::detail::wide_to_utf8;

void DeleteApplicationValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, name);
  ::RegCloseKey(key);
}

// Absolute, without "." and "..", the long form of every existing part; empty when it cannot be formed.
std::wstring NormalisedPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> full(size + 1);
  const DWORD length = ::GetFullPathNameW(path.c_str(), size + 1, full.data(), nullptr);
  if (length == 0 || length > size) return std::wstring();
  std::wstring text(full.data(), length);
  const DWORD long_size = ::GetLongPathNameW(text.c_str(), nullptr, 0);
  if (long_size == 0) return text;
  std::vector<wchar_t> long_form(long_size + 1);
  const DWORD long_length = ::GetLongPathNameW(text.c_str(), long_form.data(), long_size + 1);
  return long_length == 0 || long_length > long_size ? text : std::wstring(long_form.data(), long_length);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring GetUpdaterInstallerPath() {
  const std::wstring temp = Util::GetTempFolder();
  if (temp.empty()) return std::wstring();
  return (boost::filesystem::path(temp) / L"{E2ACF85C-A9B6-4331-A065-3A910BA42B07}" / L"Sarvel30Setup_x86.exe")
      .make_preferred()
      .wstring();
}

bool CheckPendingUpdate(bool silent) {
  const std::wstring path = AppRegistry::GetUpdateFilePath();
  boost::system::error_code error;
  if (path.empty() || !boost::filesystem::is_regular_file(path, error)) {
    DeleteApplicationValue(L"UpdateFilePath");
    return false;
  }
  if (!SamePath(NormalisedPath(path), NormalisedPath(GetUpdaterInstallerPath()))) {
    Logging::WriteGuiLogLine("UPDATE: not our installer, not started: '" + wide_to_utf8(path) + "'");
    DeleteApplicationValue(L"UpdateFilePath");
    return false;
  }
  const std::wstring arguments = silent ? L" -upgrade -silent" : L" -upgrade";
  Logging::WriteGuiLogLine("UPDATE: start updating... file '" + wide_to_utf8(path) + "' " + wide_to_utf8(arguments));
  if (!Util::RunProcess(path, arguments, true)) return false;
  DeleteApplicationValue(L"UpdateFilePath");
  DeleteApplicationValue(L"UpdateGroup");
  return true;
}
