#include "win/SarvelUploader/localization/localization.hpp"

#include "win/SarvelUploader/localization/localization_table.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Expectations are converted by the system, not by the code under test.
std::wstring Wide(const char* utf8) {
  const int length = static_cast<int>(std::strlen(utf8));
  if (length == 0) return std::wstring();
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, &result[0], units);
  return result;
}

const wchar_t* const kLongEntry =
    L"A longer entry from the resource that goes past the length of a short buffer, to show it is read whole "
    L"rather than cut at a fixed size of the buffer a caller might pass";

TEST(localization, ids_the_table_lacks_come_from_the_resource_and_are_never_cached) {
  const struct {
    const wchar_t* language;
    int id;
    const wchar_t* text;
    bool cached;
  } cases[] = {
      // The product names are language-neutral: the same in every interface language.
      {L"en", 40001, L"Sarvel", false},
      {L"en", 40002, L"\u0421\u0430\u0440\u0432\u0435\u043b", false},
      {L"ru", 40001, L"Sarvel", false},
      {L"ru", 40002, L"\u0421\u0430\u0440\u0432\u0435\u043b", false},
      {L"tr", 40003, L"Sarvel", false},
      {L"uk", 40004, L"\u0421\u0430\u0440\u0432\u0435\u043b", false},
      // In neither: empty, also for the empty entries of the product's block.
      {L"en", 30000, L"", false},
      {L"ru", 40000, L"", false},
      {L"tr", 40005, L"", false},
      {L"uk", 40015, L"", false},
      {L"en", 0, L"", false},
      {L"en", -1, L"", false},
      // Only in English (United States): the second language tried.
      {L"uk", 41010, kLongEntry, false},
      // The table wins over a resource entry of the same id ...
      {L"en", 30513, L"B", true},
      {L"ru", 30513, L"\u0411", true},
      // ... but a code the table has no texts for falls back for every id.
      {L"de", 30513, L"resource B", false},
      {L"", 30053, L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " in '" << std::string(c.language, c.language + wcslen(c.language))
                                    << "'");
    Localization::TextCache cache;
    std::wstring cached_language;
    EXPECT_EQ(c.text, Localization::LookUp(Localization::StringTable, cache, cached_language, c.language, c.id));
    EXPECT_EQ(c.cached, cache.count(c.id) == 1);
    EXPECT_EQ(c.language, cached_language);
    EXPECT_EQ(c.text, Localization::LookUpUncached(Localization::StringTable, c.language, c.id));
  }
  EXPECT_EQ(kLongEntry, Localization::LoadResourceString(41010));
  EXPECT_EQ(L"\u0421\u0430\u0440\u0432\u0435\u043b", Localization::LoadResourceString(40004));
  EXPECT_EQ(L"", Localization::LoadResourceString(40012));
}

TEST(localization, reads_one_entry_of_one_language_of_a_block) {
  const HMODULE module = ::GetModuleHandleW(nullptr);
  const struct {
    WORD language;
    int id;
    bool found;
    const wchar_t* text;  // after the call, which started with "untouched"
  } cases[] = {
      {0, 40001, true, L"Sarvel"},
      {0, 40004, true, L"\u0421\u0430\u0440\u0432\u0435\u043b"},
      // The block exists, the entry is empty: the output is emptied.
      {0, 40000, false, L""},
      {0, 40007, false, L""},
      // No block for the id: the output stays as it was.
      {0, 30001, false, L"untouched"},
      {1033, 30001, false, L"untouched"},
      {1033, 41010, true, kLongEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " in language " << c.language);
    std::wstring text = L"untouched";
    EXPECT_EQ(c.found, Localization::LoadResourceStringForLanguage(module, c.language, c.id, text));
    EXPECT_EQ(c.text, text);
  }
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
  return TRUE;
}

TEST(localization, the_product_names_block_is_language_neutral) {
  std::vector<WORD> languages;
  ::EnumResourceLanguagesW(::GetModuleHandleW(nullptr), RT_STRING, MAKEINTRESOURCEW(2501), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(std::vector<WORD>{0}, languages);
}

TEST(localization, the_cache_holds_one_language) {
  Localization::TextCache cache;
  std::wstring language;
  const auto look_up = [&](const wchar_t* code, int id) {
    return Localization::LookUp(Localization::StringTable, cache, language, code, id);
  };
  EXPECT_EQ(L"Exit", look_up(L"en", 30053));
  ASSERT_EQ(1u, cache.count(30053));
  // A second call copies the cached text instead of converting again.
  cache[30053] = L"cached";
  EXPECT_EQ(L"cached", look_up(L"en", 30053));
  // Another code empties the cache: the text of the new language, not the cached one.
  EXPECT_EQ(Wide("Выход"), look_up(L"ru", 30053));
  EXPECT_EQ(L"ru", language);
  EXPECT_EQ(1u, cache.size());
  EXPECT_EQ(Wide("Çıkış "), look_up(L"tr", 30053));
  // Codes compare by length too.
  EXPECT_EQ(L"", look_up(L"t", 30053));
  EXPECT_EQ(L"", look_up(L"trr", 30053));
  EXPECT_TRUE(cache.empty());
  // Empty compiled-in texts are entries: cached, no fallback.
  for (const wchar_t* code : {L"en", L"ru", L"tr", L"uk"}) {
    EXPECT_EQ(L"", look_up(code, 31833));
    EXPECT_EQ(1u, cache.count(31833));
  }
  EXPECT_EQ(L"", look_up(L"tr", 38580));
  EXPECT_EQ(1u, cache.count(38580));
  EXPECT_EQ(821u, look_up(L"uk", 38580).size());
}

TEST(localization, an_empty_text_of_the_table_hides_the_resource_entry) {
  const Localization::TextTable table = {{"en", {{40001, ""}, {40002, "own"}}}};
  Localization::TextCache cache;
  std::wstring language;
  EXPECT_EQ(L"", Localization::LookUp(table, cache, language, L"en", 40001));
  EXPECT_EQ(L"own", Localization::LookUp(table, cache, language, L"en", 40002));
  EXPECT_EQ(L"Sarvel", Localization::LookUp(table, cache, language, L"en", 40003));
  EXPECT_EQ(2u, cache.size());
}

TEST(localization, a_malformed_text_throws_and_leaves_no_cache_entry) {
  const Localization::TextTable table = {{"en",
                                          {{1, "\xC3"},          // cut short
                                           {2, "\xFF\xFE"},      // no UTF-8 lead byte
                                           {3, "a\x80" "b"},     // a lone continuation byte
                                           {4, "\xC3" "A"},      // a lead byte without its continuation
                                           {5, "ok \xC3\xA7"}}}};
  Localization::TextCache cache;
  std::wstring language;
  for (int id : {1, 2, 3, 4}) {
    SCOPED_TRACE(id);
    try {
      Localization::LookUp(table, cache, language, L"en", id);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ("character conversion failed", e.what());
    }
    EXPECT_EQ(0u, cache.count(id));
    EXPECT_THROW(Localization::LookUpUncached(table, L"en", id), std::logic_error);
  }
  EXPECT_EQ(L"ok \u00e7", Localization::LookUp(table, cache, language, L"en", 5));
  EXPECT_EQ(1u, cache.size());
}

TEST(localization, conversions_both_ways) {
  const char* const texts[] = {"", "en", "Çıkış ", "Сарвел", "%{unit}@/с", "€ ₺ — “x”"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::wstring wide = Localization::FromUtf8(text, std::strlen(text));
    EXPECT_EQ(Wide(text), wide);
    EXPECT_EQ(text, Localization::ToUtf8(wide));
  }
}

TEST(localization, uncached_lookup_neither_reads_nor_fills_the_cache) {
  Localization::GetString(30053);
  Localization::StringCache.erase(30005);
  Localization::StringCache[30006] = L"cached";
  const std::wstring uncached = Localization::GetStringUncached(30005);
  EXPECT_EQ(0u, Localization::StringCache.count(30005));
  EXPECT_NE(L"cached", Localization::GetStringUncached(30006));
  EXPECT_EQ(0u, uncached.find(L"agreement https://"));
  EXPECT_EQ(uncached, Localization::GetString(30005));
  EXPECT_EQ(1u, Localization::StringCache.count(30005));
  Localization::StringCache.erase(30006);
}

// Each ctest entry runs the program in one locale (LANG, LC_ALL) and names the
// code the settings give for it.
TEST(localization, the_process_speaks_the_interface_language) {
  const char* expected_env = std::getenv("SARVEL_EXPECTED_LANGUAGE");
  std::string expected = expected_env ? expected_env : "";
  if (expected.empty()) {
    switch (PRIMARYLANGID(::GetUserDefaultUILanguage())) {
      case LANG_RUSSIAN: case LANG_BELARUSIAN: case LANG_KAZAK: expected = "ru"; break;
      case LANG_TURKISH: expected = "tr"; break;
      case LANG_UKRAINIAN: expected = "uk"; break;
      default: expected = "en";
    }
  }
  const struct {
    const char* language;
    const char* exit;
    const char* file_menu;
    const char* help_menu;
  } texts[] = {
      {"en", "Exit", "File", "Help"},
      {"ru", "Выход", "&Файл", "&Справка"},
      {"tr", "Çıkış ", "Dosya", "Yardım"},
      {"uk", "Вихід", "&Файл", "&Довідка"},
  };
  EXPECT_EQ(std::wstring(expected.begin(), expected.end()), Localization::GetCurrentLanguage());
  bool known = false;
  for (const auto& t : texts) {
    if (expected != t.language) continue;
    known = true;
    EXPECT_EQ(Wide(t.exit), Localization::GetString(30053));
    EXPECT_EQ(Wide(t.exit), Localization::GetString(30053));
    EXPECT_EQ(Wide(t.file_menu), Localization::GetString(31025));
    EXPECT_EQ(Wide(t.help_menu), Localization::GetString(31027));
  }
  EXPECT_TRUE(known) << expected;
  EXPECT_EQ(L"Sarvel", Localization::GetString(40001));
  EXPECT_EQ(L"\u0421\u0430\u0440\u0432\u0435\u043b", Localization::GetString(40002));
  EXPECT_EQ(L"", Localization::GetString(31833));
  EXPECT_EQ(Localization::CachedLanguage, Localization::GetCurrentLanguage());
  // A cache of another code (a unit or the length differs) is emptied by the next lookup.
  const std::wstring code = Localization::GetCurrentLanguage();
  for (const std::wstring& other : {std::wstring(L"xx"), code + L"x", code.substr(0, 1)}) {
    Localization::CachedLanguage = other;
    Localization::StringCache[30053] = L"stale";
    Localization::StringCache[30054] = L"stale";
    EXPECT_EQ(Localization::GetStringUncached(30053), Localization::GetString(30053));
    EXPECT_EQ(code, Localization::CachedLanguage);
    EXPECT_EQ(1u, Localization::StringCache.size());
  }
  // The same code keeps it.
  Localization::StringCache[30053] = L"kept";
  EXPECT_EQ(L"kept", Localization::GetString(30053));
  Localization::StringCache.erase(30053);
}

}  // namespace
