/*
 * Writes a 16-byte hash as 26 base32 digits, and reads one from hexadecimal text without touching
 * the target on bad input.
 */
#include "core/digest/md5.hpp"

namespace sarvel::core::detail {

std::string md5_to_base32(const md5_hash& value) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
  const unsigned char* b = value.data();
  std::string out(26, '0');
  for (int i = 0; i < 26; ++i) {
    // Digit i starts at bit 5i and may cross into the next byte: digit 1 joins the top three bits
    // of byte 0 with the low two of byte 1. Digit 25 has just three bits left.
    const int k = 5 * i, j = k / 8, s = k % 8;
    const unsigned next = j + 1 < 16 ? b[j + 1] : 0;
    out[i] = digits[((b[j] >> s) | (next << (8 - s))) & 31];
  }
  return out;
}

bool md5_from_hex(const std::string& text, md5_hash& value) {
  md5_hash result;
  for (std::size_t i = 0; i < 32; ++i) {
    if (i >= text.size()) return false;
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    unsigned char& byte = result.data()[i / 2];
    byte = (i % 2 == 0) ? static_cast<unsigned char>(digit << 4) : static_cast<unsigned char>(byte | digit);
  }
  value = result;
  return true;
}

}  // namespace sarvel::core::detail
