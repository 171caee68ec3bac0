#pragma once
// The settings folder and the interface language.
#include <windows.h>

#include <string>

namespace Settings {

// The folder of settings.xml and the logs: "Quorin\Sarvel.2" under the local
// application data, made when missing, else "C:\UploaderSettings". Computed
// on the first call.
const std::wstring& GetSettingsFolder();

}  // namespace Settings

// "en", "ru", "tr" or "uk", from the user's interface language on the first call.
std::string GetApplicationLanguage();
// The code of a user-interface language.
std::string ApplicationLanguageOf(LANGID language);
