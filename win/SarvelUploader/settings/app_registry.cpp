#include "win/SarvelUploader/settings/app_registry.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/filesystem/operations.hpp>

#include <shlwapi.h>

#include <cerrno>
#include <cwchar>

namespace AppRegistry {

const wchar_t* const ApplicationKey = L"Software\\Quorin\\Sarvel.2";
const wchar_t* const CrashKey = L"Software\\Quorin\\Sarvel.2\\Crashes";
const wchar_t* const OlderGenerationKey = L"Software\\Quorin\\Sarvel";
const wchar_t* const OlderInstallerKey = L"Software\\Quorin\\Sarvel.Installer3";
const wchar_t* const InstallerKey = L"Software\\Quorin\\Sarvel.2.Installer3";
const wchar_t* const RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

namespace {

const wchar_t* const DeviceIdValue = L"AppTallyraDeviceId";
const wchar_t* const FullVersion = L"3.0.8.2489";

std::function<boost::gregorian::date()>& TodaySource() {
  static std::function<boost::gregorian::date()> source;
  return source;
}

boost::gregorian::date Today() {
  if (TodaySource()) return TodaySource()();
  return boost::gregorian::day_clock::local_day();
}

std::wstring ReadApplicationString(const wchar_t* name) {
  std::wstring text;
  if (!Util::ReadRegistryString(name, text, ApplicationKey)) return std::wstring();
  return text;
}

}  // namespace

std::string GetDeviceId() {
  std::wstring id;
  if (!Util::ReadRegistryString(DeviceIdValue, id, ApplicationKey)) return std::string();
  return sarvel::core::detail::wide_to_utf8_strict(id);
}

void SetDeviceId(const std::string& id) {
  const std::wstring wide = sarvel::core::detail::utf8_to_wide(id);
  // The conversion marks undecodable bytes instead of failing; such a text is not stored.
  if (sarvel::core::detail::wide_to_utf8(wide) != id) return;
  Util::WriteRegistryString(DeviceIdValue, wide, ApplicationKey);
}

std::wstring GetRootFolder() { return ReadApplicationString(L"RootFolder"); }
std::wstring GetSetupId() { return ReadApplicationString(L"SetupID"); }
std::wstring GetSetupDate() { return ReadApplicationString(L"SetupDDate"); }
std::wstring GetUpdateFilePath() { return ReadApplicationString(L"UpdateFilePath"); }

void SetAutoStart(bool enable) {
  // Windows reads this value from the key's own view: no 64-bit view flag.
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (enable) {
    const std::wstring path = Util::GetModulePath();
    std::wstring command;
    if (!path.empty()) {
      std::vector<wchar_t> buffer(std::max<std::size_t>(path.size() + 3, MAX_PATH + 3), L'\0');
      std::copy(path.begin(), path.end(), buffer.begin());
      ::PathQuoteSpacesW(buffer.data());
      command = std::wstring(buffer.data()) + L" -autostart";
    }
    ::RegSetValueExW(key, L"Sarvel2", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    ::RegDeleteValueW(key, L"Sarvel2");
  }
  ::RegCloseKey(key);
}

void WriteShellExtensionInfo(const std::wstring& downloads_path) {
  Util::WriteRegistryString(L"SyncManPath", Util::GetModulePath(), OlderGenerationKey);
  if (!downloads_path.empty()) Util::WriteRegistryString(L"DownloadsPath", downloads_path, OlderGenerationKey);
  Util::WriteRegistryString(L"FullVersion", FullVersion, OlderInstallerKey);
}

bool IsLastCrashToday() {
  try {
    std::wstring text;
    if (!Util::ReadRegistryString(L"LastCrashDate", text, CrashKey) || text.empty()) return false;
    const auto last = boost::gregorian::from_simple_string(sarvel::core::detail::wide_to_utf8(text));
    return !last.is_special() && last == Today();
  } catch (...) {
    return false;
  }
}

bool RegisterCrash() {
  try {
    if (IsLastCrashToday()) return false;
    const std::string today = boost::gregorian::to_simple_string(Today());
    Util::WriteRegistryString(L"LastCrashDate", std::wstring(today.begin(), today.end()), CrashKey);
    Util::WriteDwordValue(L"CrashNumberOnLastDay", 1, CrashKey);
    return true;
  } catch (...) {
    return false;
  }
}

void SetAllowedCrashSendingNumberPerDay(DWORD number) {
  Util::WriteDwordValue(L"AllowedCrashSendingNumberPerDay", number, CrashKey);
}

void SetTodayForTests(std::function<boost::gregorian::date()> today) { TodaySource() = std::move(today); }

}  // namespace AppRegistry

namespace Util {

bool IsUacEnabled() {
  DWORD enabled = 1;
  return !(ReadDwordValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", HKEY_LOCAL_MACHINE,
                          L"EnableLUA", enabled) &&
           enabled == 0);
}

std::vector<std::wstring> ListLogFolders(const std::wstring& dumps_folder) {
  const std::wstring settings = Settings::GetSettingsFolder();
  std::vector<std::wstring> folders{settings, dumps_folder};
  try {
    for (boost::filesystem::directory_iterator it(settings), end; it != end; ++it) {
      if (!boost::filesystem::is_directory(it->status())) continue;
      const std::wstring path = it->path().wstring();
      const auto name = it->path().filename();
      if (path == dumps_folder || name == L"preview_cache" || name == L"sv2_tmp") continue;
      folders.push_back(path);
    }
  } catch (...) {
  }
  return folders;
}

std::int64_t ParseDumpBuildNumber(const std::wstring& name) {
  try {
    const auto first = name.find(L'-');
    if (first == std::wstring::npos) return -1;
    const auto second = name.find(L'-', first + 2);
    if (second == std::wstring::npos) return -1;
    const std::wstring number = name.substr(first + 1, second - first - 1);
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(number.c_str(), &end, 10);
    if (end == number.c_str() || errno == ERANGE) return -1;
    return value;
  } catch (...) {
    return -1;
  }
}

}  // namespace Util
