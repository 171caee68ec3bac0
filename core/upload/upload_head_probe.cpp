// The HEAD probe of an interrupted upload: its identity headers and the
// reading of the bytes held.
#include "core/upload/upload_values.hpp"

#include "core/tasks/task_kinds.hpp"

#include <limits>

namespace sarvel::core::detail {

sha256_hash upload_delta_id(const sha256_hash& base, const sha256_hash& content) {
  sha256_hasher hasher;
  hasher.reset();
  hasher.update(base.data(), base.size());
  hasher.update(content.data(), content.size());
  return hasher.final();
}

void add_head_probe_headers(http::http_headers& headers, const md5_hash& md5, const sha256_hash& sha256,
                            std::uint64_t size, const upload_delta_base& base, bool delta_prepared) {
  if (base.is_set && delta_prepared) {
    headers.emplace("ETag", base.md5.to_hex());
    headers.emplace("Size", std::to_string(base.size));
    headers.emplace("Quorin-Diff", md5.to_hex());
    return;
  }
  headers.emplace("ETag", md5.to_hex());
  headers.emplace("Size", std::to_string(size));
  headers.emplace("Sha256", sha256.to_hex());
}

boost::optional<std::uint64_t> parse_held_bytes(const std::string& text) {
  if (text.empty()) return boost::none;
  std::uint64_t value = 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return boost::none;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return boost::none;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t resume_offset_for(const upload_resume& found, bool delta_body) {
  return found.delta == delta_body ? found.offset : 0;
}

}  // namespace sarvel::core::detail
