#pragma once
// Weak rolling checksum of digest blocks. Every step is part of the digest
// format that the service computes too, so nothing here may change.
#include <cstdint>

namespace sarvel::core::detail {

class rollsum {
public:
  static constexpr std::uint32_t ROLLSUM_OFFSET = 37;

  void reset() {
    count_ = 0;
    sum_ = 0;
  }
  void update(const unsigned char* data, std::uint32_t length);
  void update(const char* data, std::uint32_t length) {
    update(reinterpret_cast<const unsigned char*>(data), length);
  }
  // Drops the outgoing byte from the front, then appends the incoming one;
  // either may be null.
  std::uint32_t rotate(const unsigned char* in, const unsigned char* out);
  std::uint32_t value() const { return sum_; }
  std::uint32_t count() const { return count_; }

private:
  std::uint32_t count_ = 0;
  std::uint32_t sum_ = 0;
};

std::uint32_t rollsum_of_block(const unsigned char* data, std::uint32_t length);
inline std::uint32_t rollsum_of_block(const char* data, std::uint32_t length) {
  return rollsum_of_block(reinterpret_cast<const unsigned char*>(data), length);
}

}  // namespace sarvel::core::detail
