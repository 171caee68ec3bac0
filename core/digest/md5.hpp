#pragma once
// What the digest code needs of md5_hash beyond its value type: one-shot
// hashing, the base32 and hex-parsing forms and the hash-container functors.
#include "core/util/hash.hpp"
#include <cstddef>
#include <cstring>
#include <string>

namespace sarvel::core::detail {

inline md5_hash md5_of_string(const std::string& text) { return md5_of_data(text.data(), text.size()); }

// 26 digits of "0123456789abcdefghijklmnopqrstuv", low bits of the first byte first.
std::string md5_to_base32(const md5_hash& value);
// The first 32 characters must be hex digits of either case; later ones are ignored.
bool md5_from_hex(const std::string& text, md5_hash& value);
inline bool md5_is_null(const md5_hash& value) { return value.is_zero(); }

struct md5_hash_hash {
  std::size_t operator()(const md5_hash& h) const {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);
    return v;
  }
};

struct md5_hash_equal {
  bool operator()(const md5_hash& a, const md5_hash& b) const {
    return std::memcmp(a.data(), b.data(), md5_hash::size()) == 0;
  }
};

}  // namespace sarvel::core::detail
