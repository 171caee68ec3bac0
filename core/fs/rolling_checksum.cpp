#include "core/fs/rolling_checksum.hpp"

namespace sarvel::core::detail {

void rollsum::update(const unsigned char* data, std::uint32_t length) {
  count_ += length;
  std::uint32_t s1 = sum_ & 0xFFFF;
  std::uint32_t s2 = sum_ >> 16;
  while (length >= 4) {
    // Four single-byte steps at once: 370 = 37 * (4 + 3 + 2 + 1), 148 = 37 * 4.
    s2 += 4 * (s1 + data[0]) + 3 * data[1] + 2 * data[2] + data[3] + 10 * ROLLSUM_OFFSET;
    s1 += data[0] + data[1] + data[2] + data[3] + 4 * ROLLSUM_OFFSET;
    data += 4;
    length -= 4;
  }
  for (; length > 0; --length, ++data) {
    s1 += *data + ROLLSUM_OFFSET;
    s2 += s1;
  }
  sum_ = (s2 << 16) + (s1 & 0xFFFF);
}

std::uint32_t rollsum::rotate(const unsigned char* in, const unsigned char* out) {
  std::uint32_t s1 = sum_ & 0xFFFF;
  std::uint32_t s2 = sum_ >> 16;
  if (out && count_ > 0) {
    s1 -= *out + ROLLSUM_OFFSET;
    s2 -= count_ * (*out + ROLLSUM_OFFSET);
    --count_;
  }
  if (in) {
    s1 += *in + ROLLSUM_OFFSET;
    s2 += s1;
    ++count_;
  }
  sum_ = (s2 << 16) + (s1 & 0xFFFF);
  return sum_;
}

std::uint32_t rollsum_of_block(const unsigned char* data, std::uint32_t length) {
  rollsum sum;
  sum.update(data, length);
  return sum.value();
}

}  // namespace sarvel::core::detail
