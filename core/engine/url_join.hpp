#pragma once
// Joining URL parts: one "/" at the seam, never two.
#include <string>

namespace sarvel::core::detail {

// Scheme, host and port: the text before the first "/" that is not one of a pair.
std::string url_origin(const std::string& url);
std::string join_url_path(const std::string& a, const std::string& b);
void append_url_path(std::string& a, const std::string& b);
bool has_path_separator(const std::wstring& text);

}  // namespace sarvel::core::detail
