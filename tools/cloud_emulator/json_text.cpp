/*
 * Stateless text conversions that the endpoints use to build answers and read requests. Quoting
 * and escaping go byte by byte and pass bytes from 0x80 up unchanged, so UTF-8 text stays UTF-8.
 * query_value splits a query before it hands the pieces to percent_decode, so an encoded & or =
 * stays inside its name or value.
 */
#include "tools/cloud_emulator/json_text.hpp"

#include <cstdio>

namespace sarvel::test {

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that a UTF-8 byte such as 0xC3 is not negative and does not fall under the c <
  // 0x20 test.
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

int json_text_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text: "%41" has i + 2 = 2 < 3 and decodes, "%4" is
    // copied as it stands. A '+' is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && json_text_hex_digit(text[i + 1]) >= 0 && json_text_hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(json_text_hex_digit(text[i + 1]) * 16 + json_text_hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_value(const std::string& query, const std::string& name) {
  std::size_t from = 0;
  while (from <= query.size()) {
    const auto amp = query.find('&', from);
    const std::string pair = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    const auto eq = pair.find('=');
    // The first match wins. Without '=', eq is npos, so the whole pair is the name and the value
    // is empty rather than absent.
    if (percent_decode(pair.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return std::nullopt;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string hex_digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xAF gives "af", and a 16-byte MD5 gives 32 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace sarvel::test
