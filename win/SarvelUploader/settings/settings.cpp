#include "win/SarvelUploader/settings/settings.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <shlobj.h>

namespace Settings {

namespace {

std::wstring FindSettingsFolder() {
  std::wstring folder = Util::GetKnownFolderPath(FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, L"APPDATA");
  if (!folder.empty()) {
    if (folder.back() != L'\\') folder += L'\\';
    folder += L"Quorin\\Sarvel.2";
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) ::SHCreateDirectory(nullptr, folder.c_str());
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return folder;
  }
  return L"C:\\UploaderSettings";
}

}  // namespace

const std::wstring& GetSettingsFolder() {
  static const std::wstring folder = FindSettingsFolder();
  return folder;
}

}  // namespace Settings

std::string ApplicationLanguageOf(LANGID language) {
  switch (PRIMARYLANGID(language)) {
    case LANG_RUSSIAN:
    case LANG_BELARUSIAN:
    case LANG_KAZAK:
      return "ru";
    case LANG_TURKISH:
      return "tr";
    case LANG_UKRAINIAN:
      return "uk";
    default:
      return "en";
  }
}

std::string GetApplicationLanguage() {
  static const std::string language = ApplicationLanguageOf(::GetUserDefaultUILanguage());
  return language;
}
