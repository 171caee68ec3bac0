#include "win/SarvelUploader/localization/localization.hpp"

#include "win/SarvelUploader/localization/localization_table.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <boost/program_options/detail/utf8_codecvt_facet.hpp>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <locale>
#include <stdexcept>

namespace Localization {

// Constructed in this order, then filled, all before the process entry runs.
TextCache StringCache;
std::wstring CachedLanguage;
TextTable StringTable;

namespace {

[[maybe_unused]] const bool kStringTableFilled = (FillStringTable(), true);

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

const Codecvt& Utf8Facet() {
  // Not owned by a locale, so that no locale's last reference deletes it.
  static const boost::program_options::detail::utf8_codecvt_facet facet(1);
  return facet;
}

[[noreturn]] void ConversionFailed() { throw std::logic_error("character conversion failed"); }

// The settings hand the code out as narrow or as wide text.
std::wstring WideCode(const std::string& code) { return FromUtf8(code.data(), code.size()); }
[[maybe_unused]] const std::wstring& WideCode(const std::wstring& code) { return code; }

// Equal when of the same length and the same UTF-16 units; compared without
// converting, since every lookup asks.
bool SameCode(const std::wstring& cached, const std::string& code) {
  for (char c : code) {
    if (static_cast<unsigned char>(c) >= 0x80) return cached == WideCode(code);
  }
  if (cached.size() != code.size()) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (cached[i] != static_cast<unsigned char>(code[i])) return false;
  }
  return true;
}
[[maybe_unused]] bool SameCode(const std::wstring& cached, const std::wstring& code) { return cached == code; }

std::wstring InterfaceLanguage() {
  // The language belongs to the settings container, built before it is read.
  Settings::SettingsManager::Instance();
  return WideCode(GetApplicationLanguage());
}

const char* FindText(const TextTable& table, const std::wstring& language, int id) {
  const auto texts = table.find(ToUtf8(language));
  if (texts == table.end()) return nullptr;
  const auto text = texts->second.find(id);
  return text == texts->second.end() ? nullptr : text->second;
}

void Assign(TextTable& table, const char* language, const TextRows& rows, std::size_t index) {
  if (index < rows.count) table[language][rows.rows[index].id] = rows.rows[index].text;
}

// One id after the other, each in the four languages; the rows of each
// group are in the same id order in every language.
void FillGroup(TextTable& table, const TextRows& en, const TextRows& ru, const TextRows& tr, const TextRows& uk) {
  const std::size_t count = std::max({en.count, ru.count, tr.count, uk.count});
  for (std::size_t i = 0; i < count; ++i) {
    Assign(table, "en", en, i);
    Assign(table, "ru", ru, i);
    Assign(table, "tr", tr, i);
    Assign(table, "uk", uk, i);
  }
}

}  // namespace

std::wstring FromUtf8(const char* text, std::size_t length) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units.
  std::wstring result(length, L'\0');
  if (length == 0) return result;
  std::mbstate_t state{};
  const char* from_next = text;
  wchar_t* to_next = &result[0];
  const auto status = Utf8Facet().in(state, text, text + length, from_next, &result[0], &result[0] + length, to_next);
  // With room for every unit, a partial result is a sequence cut short.
  if (status != Codecvt::ok || from_next != text + length) ConversionFailed();
  result.resize(static_cast<std::size_t>(to_next - &result[0]));
  return result;
}

std::string ToUtf8(const std::wstring& text) {
  std::string result(text.size() * 3, '\0');
  if (text.empty()) return result;
  std::mbstate_t state{};
  const wchar_t* from_next = text.data();
  char* to_next = &result[0];
  const auto status = Utf8Facet().out(state, text.data(), text.data() + text.size(), from_next, &result[0],
                                      &result[0] + result.size(), to_next);
  if (status != Codecvt::ok || from_next != text.data() + text.size()) ConversionFailed();
  result.resize(static_cast<std::size_t>(to_next - &result[0]));
  return result;
}

void FillStringTable(TextTable& table) {
  FillGroup(table, kEnglishTexts, kRussianTexts, kTurkishTexts, kUkrainianTexts);
  FillGroup(table, kEnglishBuildTexts, kRussianBuildTexts, kTurkishBuildTexts, kUkrainianBuildTexts);
}

void FillStringTable() { FillStringTable(StringTable); }

std::wstring LookUp(const TextTable& table, TextCache& cache, std::wstring& cached_language,
                    const std::wstring& language, int id) {
  if (language != cached_language) {
    cached_language = language;
    cache.clear();
  }
  const auto hit = cache.find(id);
  if (hit != cache.end()) return hit->second;
  const char* text = FindText(table, language, id);
  if (!text) return LoadResourceString(id);
  // Converted before it is inserted: a malformed text leaves no entry.
  std::wstring converted = FromUtf8(text, std::strlen(text));
  cache.emplace(id, converted);
  return converted;
}

std::wstring LookUpUncached(const TextTable& table, const std::wstring& language, int id) {
  const char* text = FindText(table, language, id);
  if (!text) return LoadResourceString(id);
  return FromUtf8(text, std::strlen(text));
}

std::wstring GetString(int id) {
  Settings::SettingsManager::Instance();
  const auto& language = GetApplicationLanguage();
  if (!SameCode(CachedLanguage, language)) {
    CachedLanguage = WideCode(language);
    StringCache.clear();
  }
  return LookUp(StringTable, StringCache, CachedLanguage, CachedLanguage, id);
}

std::wstring GetStringUncached(int id) { return LookUpUncached(StringTable, InterfaceLanguage(), id); }

std::wstring GetCurrentLanguage() { return InterfaceLanguage(); }

bool LoadResourceStringForLanguage(HMODULE module, WORD language, int id, std::wstring& text) {
  const unsigned number = static_cast<unsigned>(id);
  const WORD block = static_cast<WORD>(number / 16 + 1);
  const HRSRC found = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
  if (!found) return false;
  const HGLOBAL loaded = ::LoadResource(module, found);
  if (!loaded) return false;
  bool result = false;
  const auto* data = static_cast<const WCHAR*>(::LockResource(loaded));
  // Bounded by the block's size, so that a damaged block is not read past its end.
  const WCHAR* const end = data ? data + ::SizeofResource(module, found) / sizeof(WCHAR) : nullptr;
  for (unsigned skip = number % 16; data && data < end && skip > 0; --skip) data += 1 + *data;
  if (data && data < end) {
    const std::size_t count = *data;
    if (count == 0) {
      text.clear();
    } else if (static_cast<std::size_t>(end - data - 1) >= count) {
      text.assign(reinterpret_cast<const wchar_t*>(data + 1), count);
      result = true;
    }
  }
  ::FreeResource(loaded);
  return result;
}

std::wstring LoadResourceString(int id) {
  const HMODULE module = ::GetModuleHandleW(nullptr);
  std::wstring result;
  if (!LoadResourceStringForLanguage(module, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), id, result)) {
    LoadResourceStringForLanguage(module, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), id, result);
  }
  return result;
}

std::wstring PlaceholderKey(const std::wstring& name) { return L"%{" + name + L"}@"; }

void FillPlaceholder(std::wstring& text, const std::wstring& key, const std::wstring& value) {
  if (key.empty()) return;
  for (std::wstring::size_type at = text.find(key); at != std::wstring::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

}  // namespace Localization
