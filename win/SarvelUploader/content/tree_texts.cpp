/*
 * Wraps two Win32 text conversions and one flag test. Each conversion calls the API twice, first
 * without a buffer to learn the length, then to fill a string of exactly that size.
 */
#include "win/SarvelUploader/content/tree_texts.hpp"

#include "core/util/directory_contents_item.hpp"

#include <windows.h>

namespace Content {

std::wstring DecodeUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // The explicit size keeps a terminator out of the count: two bytes C3 A9 give length 1.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
  return wide;
}

std::wstring LowerCaseDefaultLocale(const std::wstring& text) {
  if (text.empty()) return text;
  const int size = static_cast<int>(text.size());
  const int length = ::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, text.data(), size, nullptr, 0);
  // If the mapping fails, the text comes back unfolded.
  if (length <= 0) return text;
  std::wstring lower(static_cast<std::size_t>(length), L'\0');
  ::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, text.data(), size, &lower[0], length);
  return lower;
}

bool IsSynchronizedItem(const sarvel::core::detail::directory_contents_item& item) { return item.not_synced == 0; }

}  // namespace Content
