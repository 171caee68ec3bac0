#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

#include <utility>

#include <windows.h>
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>

LocalizedText::LocalizedText(int id) : m_text(Localization::GetString(id)) {}

LocalizedText::LocalizedText(std::wstring text) : m_text(std::move(text)) {}

LocalizedText& LocalizedText::Arg(const std::wstring& name, const std::wstring& value) {
  m_placeholders.emplace(Localization::PlaceholderKey(name), value);
  return *this;
}

LocalizedText& LocalizedText::ArgFormat(const std::wstring& name, const wchar_t* format, std::int32_t value) {
  wchar_t buffer[128];
  if (FAILED(::StringCchPrintfW(buffer, 128, format, value))) return *this;
  return Arg(name, buffer);
}

std::wstring LocalizedText::Str() const {
  std::wstring result = m_text;
  for (const auto& placeholder : m_placeholders) Localization::FillPlaceholder(result, placeholder.first, placeholder.second);
  return result;
}
