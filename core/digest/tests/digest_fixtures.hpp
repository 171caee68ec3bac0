#pragma once
// Content builders shared by the digest tests.
#include "core/digest/digest.hpp"

#include <boost/make_shared.hpp>
#include <cstddef>
#include <string>

namespace sarvel::core::detail::test {

// Deterministic pseudo-random bytes: the same seed gives the same content.
inline std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

inline digest_ptr build(const std::string& content) {
  auto d = boost::make_shared<digest>(digest_block_size(content.size()), content.size());
  digest_build_sink sink(d);
  sink.write(content.data(), content.size());
  sink.close();
  return d;
}

}  // namespace sarvel::core::detail::test
