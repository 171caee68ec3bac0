#pragma once
// Percent-encoding of URL paths and query values (byte strings, UTF-8 in).
#include <string>

namespace sarvel::core::detail {

// Every byte outside [A-Za-z0-9_.-] and outside keep becomes %XX.
std::string url_escape(const std::string& text, const std::string& keep);
std::string url_escape_path(const std::string& text);  // keeps '/'
std::string url_escape_uri(const std::string& text);   // keeps '/' and '='
// Decodes %XX escapes; a malformed escape is kept as it is; '+' stays '+'.
std::string url_unescape(const std::string& text);

}  // namespace sarvel::core::detail
