#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

#include <utility>

LocalizedText::LocalizedText(int id) : m_text(Localization::GetString(id)) {}

LocalizedText::LocalizedText(std::wstring text) : m_text(std::move(text)) {}

LocalizedText& LocalizedText::Arg(const std::wstring& name, const std::wstring& value) {
  m_placeholders.emplace(L"%{" + name + L"}@", value);
  return *this;
}

std::wstring LocalizedText::Str() const {
  std::wstring result = m_text;
  for (const auto& placeholder : m_placeholders) {
    const std::wstring& key = placeholder.first;
    const std::wstring& value = placeholder.second;
    // The search goes on after the inserted value, so a value that holds its
    // own key is never filled again and the loop always ends.
    std::wstring::size_type at = result.find(key);
    while (at != std::wstring::npos) {
      result.replace(at, key.size(), value);
      at = result.find(key, at + value.size());
    }
  }
  return result;
}
