#pragma once
// Small text helpers the emulator's endpoints share: JSON string quoting,
// XML text escaping, hex digests and the percent-decoded values of a query.
#include <openssl/evp.h>
#include <optional>
#include <string>

namespace sarvel::test {

// The text as a JSON string literal, quotes included.
std::string json_quote(const std::string& text);
// The text with & < > " as XML entities.
std::string xml_escape(const std::string& text);
// The lower-case hex digest of the bytes (EVP_md5(), EVP_sha256()).
std::string hex_digest(const EVP_MD* md, const std::string& bytes);
// "%41" -> "A"; a '%' not followed by two hex digits stays.
std::string percent_decode(const std::string& text);
// The decoded value of `name` in a query ("a=1&b=2"); empty optional when absent.
std::optional<std::string> query_value(const std::string& query, const std::string& name);

}  // namespace sarvel::test
