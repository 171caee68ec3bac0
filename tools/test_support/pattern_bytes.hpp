#pragma once
// Bytes that do not repeat within a few MiB (xorshift), so that a misplaced
// range or a cut body shows in a comparison.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sarvel::test {

inline std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u + seed;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace sarvel::test
