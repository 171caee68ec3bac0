/*
 * Searches a log for each secret, raw and percent-encoded, and a lower-cased copy of it for header
 * texts; the hits gather in one string, and the check passes when that stays empty.
 */
#include "tools/test_support/log_secrets.hpp"

#include <algorithm>
#include <cctype>

namespace sarvel::test {

namespace {

std::string secrets_lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // from 0x80 up could give.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string secrets_percent_encoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // For example '/' is 0x2F: the high half gives '2', the low half 'F', so "a/b" becomes
      // "a%2Fb".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

::testing::AssertionResult log_holds_no_secret(const std::string& log, const std::vector<std::string>& secrets) {
  std::string found;
  for (const auto& secret : secrets) {
    // An empty string is found in every log and would fail each check.
    if (secret.empty()) continue;
    if (log.find(secret) != std::string::npos) found += " \"" + secret + "\"";
    const std::string encoded = secrets_percent_encoded(secret);
    if (encoded != secret && log.find(encoded) != std::string::npos) found += " \"" + encoded + "\"";
  }
  const std::string lower = secrets_lower(log);
  // These must stay in lower case to match the lowered copy. "cookie:" also catches "Set-Cookie:".
  for (const char* header : {"authorization:", "oauth ", "cookie:"})
    if (lower.find(header) != std::string::npos) found += std::string(" ") + header;
  if (found.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the log holds" << found << ":\n" << log;
}

}  // namespace sarvel::test
