#pragma once
// Unsigned LEB128 integers of the core's own binary formats.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sarvel::core::detail {

inline std::size_t varint_size(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Writes the groups into out (at least 10 bytes); returns the count written.
inline std::size_t write_varint(std::uint8_t* out, std::uint64_t value) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

inline void write_varint(std::string& out, std::uint64_t value) {
  std::uint8_t bytes[10];
  out.append(reinterpret_cast<const char*>(bytes), write_varint(bytes, value));
}

// Decodes at most max_bytes groups from [p, end). Returns the bytes used, 0 when
// the value is incomplete and -1 when it runs past max_bytes groups.
inline int read_varint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value,
                       int max_bytes = 10) {
  value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (p + i == end) return 0;
    value |= static_cast<std::uint64_t>(p[i] & 0x7F) << (7 * i);
    if (!(p[i] & 0x80)) return i + 1;
  }
  return -1;
}

}  // namespace sarvel::core::detail
