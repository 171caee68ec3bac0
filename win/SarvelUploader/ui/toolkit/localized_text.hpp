#pragma once
// A text of the localization table (or any given text) turned into a message
// by filling its named placeholders, written "%{name}@".
#include <cstdint>
#include <map>
#include <string>

class LocalizedText {
public:
  explicit LocalizedText(int id);
  explicit LocalizedText(std::wstring text);

  // The first value given for a name stays; later ones are ignored.
  LocalizedText& Arg(const std::wstring& name, const std::wstring& value);
  // The value printed with the format (at most 127 characters); nothing is
  // added when the printing fails.
  LocalizedText& ArgFormat(const std::wstring& name, const wchar_t* format, std::int32_t value);
  // The text with every occurrence of each placeholder replaced by its value;
  // placeholders without a value stay as they are.
  std::wstring Str() const;

private:
  std::wstring m_text;
  // Keyed by the whole placeholder text; filled in key order, which callers
  // rely on when a value holds another placeholder.
  std::map<std::wstring, std::wstring> m_placeholders;
};
