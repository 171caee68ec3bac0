#pragma once
// Incompressible test content, the same for the same seed.
#include <cstddef>
#include <random>
#include <string>

namespace sarvel::core::detail {

inline std::string upload_test_noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace sarvel::core::detail
