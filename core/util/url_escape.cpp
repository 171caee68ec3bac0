#include "core/util/url_escape.hpp"
#include "core/util/hash.hpp"

#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {
namespace {

const char escape_digits[] = "0123456789ABCDEF";

const std::string& unreserved_table() {
  static const std::string table = [] {
    std::string t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

std::string url_escape(const std::string& text, const std::string& keep) {
  const std::string& table = unreserved_table();
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (std::binary_search(table.begin(), table.end(), c) || keep.find(c) != std::string::npos) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(escape_digits[byte >> 4]);
      out.push_back(escape_digits[byte & 15]);
    }
  }
  return out;
}

std::string url_escape_path(const std::string& text) { return url_escape(text, "/"); }

std::string url_escape_uri(const std::string& text) { return url_escape(text, "/="); }

std::string url_escape_reserved(const std::string& text) {
  // Sorted by byte value for the binary search.
  static const std::string reserved = " \"#%&'*+,:;<>?[]^`{|}";
  std::string out;
  out.reserve(text.size());
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Signed: control bytes and every byte from 0x80 are below 32.
    if (static_cast<signed char>(c) >= 32 && !std::binary_search(reserved.begin(), reserved.end(), c)) continue;
    out.append(text, plain_from, i - plain_from);
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(escape_digits[byte >> 4]);
    out.push_back(escape_digits[byte & 15]);
    plain_from = i + 1;
  }
  out.append(text, plain_from, std::string::npos);
  return out;
}

std::string url_unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t plain_from = 0;
  std::size_t pos = text.find('%');
  while (pos != std::string::npos) {
    if (pos + 2 < text.size()) {
      const int high = hex_value(text[pos + 1]);
      const int low = hex_value(text[pos + 2]);
      if (high >= 0 && low >= 0) {
        out.append(text, plain_from, pos - plain_from);
        out.push_back(static_cast<char>(high * 16 + low));
        plain_from = pos + 3;
        pos = text.find('%', plain_from);
        continue;
      }
    }
    pos = text.find('%', pos + 1);
  }
  out.append(text, plain_from, std::string::npos);
  return out;
}

std::string link_without_query(const std::string& link) { return link.substr(0, link.find_first_of("?#")); }

}  // namespace sarvel::core::detail
