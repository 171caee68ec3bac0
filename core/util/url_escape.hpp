#pragma once
// Percent-encoding of URL paths and query values (byte strings, UTF-8 in).
#include <string>

namespace sarvel::core::detail {

// Every byte outside [A-Za-z0-9_.-] and outside keep becomes %XX.
std::string url_escape(const std::string& text, const std::string& keep);
std::string url_escape_path(const std::string& text);  // keeps '/'
std::string url_escape_uri(const std::string& text);   // keeps '/' and '='
// Bytes below 0x20, from 0x80 up, the blank and each of "\"#%&'*+,:;<>?[]^`{|}"
// become %XX (upper-case digits); every other byte is copied.
std::string url_escape_reserved(const std::string& text);
// Decodes %XX escapes; a malformed escape is kept as it is; '+' stays '+'.
std::string url_unescape(const std::string& text);
// A link as logs and stored errors show it: transfer links carry signed
// credentials in their query, so only where they lead is kept.
std::string link_without_query(const std::string& link);

}  // namespace sarvel::core::detail
