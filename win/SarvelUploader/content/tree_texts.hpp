#pragma once
// Texts of the cloud tree: UTF-8 names decoded for display, the case folding
// of the not-exact name comparison, and which listed items count as synchronized.
#include <string>

namespace sarvel::core::detail {
struct directory_contents_item;
}

namespace Content {

// Surrogate pairs for characters beyond the BMP; invalid bytes become U+FFFD.
std::wstring DecodeUtf8(const std::string& text);
// Lower case as the process's default locale folds it.
std::wstring LowerCaseDefaultLocale(const std::wstring& text);
// The core flags the items of a listing that lie outside the synchronized
// part of the disk; every other item is synchronized.
bool IsSynchronizedItem(const sarvel::core::detail::directory_contents_item& item);

}  // namespace Content
