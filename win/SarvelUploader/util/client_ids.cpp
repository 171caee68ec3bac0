#include "win/SarvelUploader/util/client_ids.hpp"

#include "core/util/client_info.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/app_version.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <objbase.h>
#include <shlobj.h>

namespace ClientIds {

namespace {

// What a GUID text in braces takes as a file: 38 characters, no terminator.
constexpr DWORD IdFileSize = 38;

const std::string& missing_ui_id() {
  static const std::string id = NormalizeId("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  return id;
}
const std::string& missing_ui_sv2_id() {
  static const std::string id = NormalizeId("{EEEEEEEE-EEEE-EEEE-EEEE-EEEEEEEEEEEE}");
  return id;
}
const std::string& missing_device_id() {
  static const std::string id = NormalizeId("{DDDDDDDD-DDDD-DDDD-DDDD-DDDDDDDDDDDD}");
  return id;
}

// Empty when the roaming folder is unknown: the name alone would point at the
// root of the current drive.
std::wstring IdFilePath(const wchar_t* relative) {
  const std::wstring folder = Util::GetKnownFolderPath(FOLDERID_RoamingAppData, CSIDL_APPDATA);
  return folder.empty() ? std::wstring() : folder + relative;
}

bool ReadIdFile(const std::wstring& path, std::string& id) {
  if (path.empty()) return false;
  Util::ScopedFileHandle file;
  if (!file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart != IdFileSize) return false;
  char text[IdFileSize];
  DWORD read = 0;
  if (!::ReadFile(file.Get(), text, IdFileSize, &read, nullptr) || read != IdFileSize) return false;
  id = NormalizeId(std::string(text, IdFileSize));
  return true;
}

std::string CreateIdFile(const std::wstring& path) {
  if (path.empty()) return missing_ui_sv2_id();
  // A fresh profile may lack the folder; without it no id could ever be kept.
  ::CreateDirectoryW(boost::filesystem::path(path).parent_path().c_str(), nullptr);
  Util::ScopedFileHandle file;
  if (!file.Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN)) return missing_ui_sv2_id();
  GUID guid;
  if (FAILED(::CoCreateGuid(&guid))) return missing_ui_sv2_id();
  wchar_t wide[64] = {};
  if (::StringFromGUID2(guid, wide, ARRAYSIZE(wide)) != IdFileSize + 1) return missing_ui_sv2_id();
  char text[IdFileSize + 1] = {};
  if (::WideCharToMultiByte(CP_THREAD_ACP, 0, wide, IdFileSize, text, IdFileSize, nullptr, nullptr) !=
      static_cast<int>(IdFileSize))
    return missing_ui_sv2_id();
  DWORD written = 0;
  if (!::WriteFile(file.Get(), text, IdFileSize, &written, nullptr) || written != IdFileSize)
    return missing_ui_sv2_id();
  return NormalizeId(std::string(text, IdFileSize));
}

}  // namespace

std::string NormalizeId(const std::string& text) {
  std::string id;
  for (const char c : text)
    if (c != '{' && c != '}' && c != '-') id += c;
  return id.size() == 32 ? id : std::string();
}

std::string GetUiId() {
  std::string id;
  return ReadIdFile(IdFilePath(L"\\Quorin\\ui"), id) ? id : missing_ui_id();
}

std::string GetUiSv2Id() {
  const std::wstring path = IdFilePath(L"\\Quorin\\ui_sv2");
  std::string id;
  return ReadIdFile(path, id) ? id : CreateIdFile(path);
}

std::string GetDeviceId() {
  const std::string stored = AppRegistry::GetDeviceId();
  if (!stored.empty()) return stored;
  std::string id = GetUiId();
  if (id == missing_ui_id()) id = GetUiSv2Id();
  if (id == missing_ui_sv2_id()) id = missing_device_id();
  AppRegistry::SetDeviceId(id);
  return id;
}

}  // namespace ClientIds

namespace Util {

namespace {

std::wstring Variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, &value[0], size);
  value.resize(length < size ? length : 0);
  return value;
}

}  // namespace

std::wstring GetTestModeMarkerPath() {
  boost::filesystem::path marker;
  const std::wstring drive = Variable(L"HOMEDRIVE");
  const std::wstring home = Variable(L"HOMEPATH");
  if (!drive.empty()) marker /= drive;
  if (!home.empty()) marker /= home;
  marker /= L"Sarvel2.test_mode";
  return marker.wstring();
}

bool IsTestMode() {
  static const bool test_mode = [] {
    boost::system::error_code error;
    return boost::filesystem::exists(GetTestModeMarkerPath(), error) && !error;
  }();
  return test_mode;
}

std::string GetOsDescription() {
  SystemVersion v;
  if (!GetSystemVersion(v)) return std::string();
  return "win " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + " " +
         sarvel::core::detail::wide_to_utf8(v.service_pack);
}

}  // namespace Util

std::wstring MakeInstanceName(const std::wstring& base, bool with_session) {
  if (!with_session) return base;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return base;
  DWORD session = 0;
  DWORD size = 0;
  const bool read = ::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size) != FALSE;
  ::CloseHandle(token);
  return read ? base + L"SessionId-" + std::to_wstring(session) : base;
}

std::string sarvel::core::detail::ClientInfo::Build() {
  ClientInfo info;
  info.vsn = ApplicationVersion;
  info.id = ClientIds::GetUiId();
  info.id2 = ClientIds::GetUiSv2Id();
  info.test_mode = Util::IsTestMode();
  return ToJson(info);
}
