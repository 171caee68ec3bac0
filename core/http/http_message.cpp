#include "core/http/http_message.hpp"

#include <algorithm>
#include <cstring>
#include <boost/algorithm/string/predicate.hpp>

namespace sarvel::core::http {

bool connection_close_requested(const http_headers& headers) {
  const auto range = headers.equal_range("Connection");
  for (auto it = range.first; it != range.second; ++it)
    if (boost::algorithm::iequals(it->second, "close")) return true;
  return false;
}

namespace {

inline signed char upper(const std::ctype<char>& facet, char c) { return static_cast<signed char>(facet.toupper(c)); }

}  // namespace

bool headers_less::operator()(const std::string& a, const std::string& b) const {
  const std::locale locale;
  const auto& facet = std::use_facet<std::ctype<char>>(locale);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const signed char x = upper(facet, a[i]);
    const signed char y = upper(facet, b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool header_name_equals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const headers_less less;
  return !less(a, b) && !less(b, a);
}

void append_chunk_header(std::string& text, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  char reversed[2 * sizeof(std::size_t)];
  int n = 0;
  do {
    reversed[n++] = digits[size & 0xF];
    size >>= 4;
  } while (size != 0);
  const bool last = n == 1 && reversed[0] == '0';
  while (n > 0) text += reversed[--n];
  text += last ? "\r\n\r\n" : "\r\n";
}

http_chunked_filter::http_chunked_filter(std::size_t chunk_size)
    : buffer_(chunk_size == 0 ? 1 : chunk_size),
      total_(static_cast<std::streamsize>(buffer_.size())),
      position_(static_cast<std::streamsize>(buffer_.size())) {}

std::streamsize http_chunked_filter::take(char* s, std::streamsize n) {
  if (!pending_.empty()) {
    const std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(pending_.size()));
    std::memcpy(s, pending_.data(), static_cast<std::size_t>(k));
    pending_.erase(0, static_cast<std::size_t>(k));
    return k;
  }
  if (total_ < 0 || position_ >= total_) return 0;
  const std::streamsize k = std::min(total_ - position_, n);
  std::memcpy(s, buffer_.data() + position_, static_cast<std::size_t>(k));
  position_ += k;
  if (position_ == total_) pending_ = "\r\n";
  return k;
}

}  // namespace sarvel::core::http
