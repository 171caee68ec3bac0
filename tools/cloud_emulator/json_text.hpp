#pragma once
// Small text helpers the emulator's endpoints share: JSON string quoting and
// the percent-decoded values of a query.
#include <optional>
#include <string>

namespace sarvel::test {

// The text as a JSON string literal, quotes included.
std::string json_quote(const std::string& text);
// "%41" -> "A"; a '%' not followed by two hex digits stays.
std::string percent_decode(const std::string& text);
// The decoded value of `name` in a query ("a=1&b=2"); empty optional when absent.
std::optional<std::string> query_value(const std::string& query, const std::string& name);

}  // namespace sarvel::test
