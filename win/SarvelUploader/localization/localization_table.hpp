#pragma once
// The compiled-in text table, the cache of one language and the lookup they
// serve, for the lookup itself, its tests and its benchmark. Everything else
// goes through localization.hpp.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Localization {

// One text of one language: the address of a UTF-8 literal, never copied.
struct TextRow {
  std::int32_t id;
  const char* text;
};

// The rows of one language. Constant-initialised, so that the table can be
// filled from them during static initialisation in any unit order.
struct TextRows {
  const TextRow* rows;
  std::size_t count;
};

// The rows written in the sources, in the same id order in every language.
extern const TextRows kEnglishTexts;
extern const TextRows kRussianTexts;
extern const TextRows kTurkishTexts;
extern const TextRows kUkrainianTexts;
// The rows made of build values (hosts of the links, the company name).
extern const TextRows kEnglishBuildTexts;
extern const TextRows kRussianBuildTexts;
extern const TextRows kTurkishBuildTexts;
extern const TextRows kUkrainianBuildTexts;

using LanguageTexts = std::unordered_map<int, const char*>;
// Language code (UTF-8) to that language's texts.
using TextTable = std::map<std::string, LanguageTexts>;
using TextCache = std::unordered_map<int, std::wstring>;

// The process's objects, constructed in this order before the table is filled.
extern TextCache StringCache;
extern std::wstring CachedLanguage;
extern TextTable StringTable;

// The walk of FillStringTable into any table.
void FillStringTable(TextTable& table);

// GetString's steps with the table, the cache and the language code given:
// the cache is emptied when the code differs from the cached one.
std::wstring LookUp(const TextTable& table, TextCache& cache, std::wstring& cached_language,
                    const std::wstring& language, int id);
// The uncached lookup with the table and the code given.
std::wstring LookUpUncached(const TextTable& table, const std::wstring& language, int id);

// Conversions through the process's one UTF-8 facet; a malformed sequence
// throws std::logic_error("character conversion failed").
std::wstring FromUtf8(const char* text, std::size_t length);
std::string ToUtf8(const std::wstring& text);

}  // namespace Localization
