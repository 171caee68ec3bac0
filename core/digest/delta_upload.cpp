#include "core/digest/delta_upload.hpp"
#include "core/digest/varint.hpp"
#include <algorithm>

namespace sarvel::core::detail {

std::uint64_t patch_size(const digest_diff& diff) {
  std::uint64_t total = 0;
  for (const auto& r : diff.runs)
    total += 1 + varint_size(r.length) + (r.is_literal() ? r.length : varint_size(r.source_offset));
  return total;
}

std::string patch_record_header(const digest_diff::run& run) {
  std::string header;
  write_varint(header, run.is_literal() ? 1 : 0);
  write_varint(header, run.length);
  if (!run.is_literal()) write_varint(header, run.source_offset);
  return header;
}

search_filter::search_filter(const boost::function<void(bool)>& callback, const std::string& pattern)
    : callback_(callback), pattern_(pattern) {}

void search_filter::scan(const char* s, std::size_t n) {
  if (n == 0 || found_ || pattern_.empty()) return;
  const char* end = s + n;
  const char* p = s;
  if (!(matched_ > 0 && *p == pattern_[matched_])) {
    matched_ = 0;
    p = std::find(p, end, pattern_[0]);
  }
  while (p != end) {
    ++p;
    ++matched_;
    if (matched_ == pattern_.size()) {
      found_ = true;
      break;
    }
    if (p == end) break;
    if (*p != pattern_[matched_]) {
      // Restart at the mismatching byte itself, never inside the dropped match.
      matched_ = 0;
      p = std::find(p, end, pattern_[0]);
    }
  }
  if (found_ && callback_) callback_(true);
}

std::string base64_encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = byte(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace sarvel::core::detail
