#pragma once
// The hex digests the transfer tests compare with what the managers stored.
#include "core/util/hash.hpp"

#include <string>

namespace sarvel::core::detail::transfer_test {

inline std::string sha256_hex(const std::string& bytes) {
  return sha256_hasher(bytes.data(), bytes.size()).result().to_hex();
}

inline std::string md5_hex(const std::string& bytes) {
  md5_hasher h;
  h.reset();
  h.update(bytes.data(), bytes.size());
  return h.final().to_hex();
}

}  // namespace sarvel::core::detail::transfer_test
