#pragma once
// The text lookup by numeric string id in the interface language. The texts
// of the four languages are compiled in; an id they lack comes from the
// executable's string-table resource. GetString is for the GUI thread only.
#include <windows.h>

#include <string>

namespace Localization {

// The text of the id in the current interface language, converted once per
// language and cached; an id known to neither the table nor the resource
// gives an empty text.
std::wstring GetString(int id);

// The same text without reading or filling the cache.
std::wstring GetStringUncached(int id);

// The entry of the executable's string table: neutral language, then 1033.
std::wstring LoadResourceString(int id);

// One entry of one language from the module's string table; true only for a
// non-empty entry. No block: false, the output untouched; an empty entry:
// false, the output emptied.
bool LoadResourceStringForLanguage(HMODULE module, WORD language, int id, std::wstring& text);

// A copy of the interface language code ("en", "ru", "tr" or "uk").
std::wstring GetCurrentLanguage();

// Fills the process's text table; runs once during static initialisation.
void FillStringTable();

// The placeholder of a name in a text, written "%{name}@".
std::wstring PlaceholderKey(const std::wstring& name);
// Every occurrence of the placeholder replaced by the value. The search goes
// on after an inserted value, so a value that holds the placeholder itself
// is never filled again and the filling always ends.
void FillPlaceholder(std::wstring& text, const std::wstring& key, const std::wstring& value);

}  // namespace Localization
