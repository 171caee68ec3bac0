#pragma once
// What the verified reader checks a file against: the block length and the
// MD5 expected for the block at an offset. The content digest of the digest
// library implements it, so this library never reaches up into that one.
#include "core/util/hash.hpp"
#include <cstdint>

namespace sarvel::core::detail {

class block_digest {
public:
  virtual std::uint32_t verified_block_size() const = 0;
  virtual bool has_frame(const md5_hash& md5, std::uint64_t offset) const = 0;

protected:
  ~block_digest() = default;
};

}  // namespace sarvel::core::detail
