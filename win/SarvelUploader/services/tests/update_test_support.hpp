#pragma once
// What the update tests share: the folder of the test program (the recording
// stand-in of the installer lies there) and the program's registry values.
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/path.hpp>

#include <string>

#include <windows.h>

namespace update_test {

inline boost::filesystem::path ProgramFolder() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return boost::filesystem::path(self).parent_path();
}

// A string or a DWORD of that name in the application key.
inline bool HasValue(const wchar_t* name) {
  std::wstring text;
  DWORD number = 0;
  return Util::ReadRegistryString(name, text, AppRegistry::ApplicationKey) ||
         Util::ReadDwordValue(AppRegistry::ApplicationKey, HKEY_CURRENT_USER, name, number);
}

}  // namespace update_test
