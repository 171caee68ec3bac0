#include "win/SarvelUploader/settings/base64.hpp"

#include "core/digest/delta_upload.hpp"

std::string Base64Encode(const std::string& bytes) {
  std::string text = sarvel::core::detail::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

int Base64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string Base64Decode(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\0') break;
    const int digit = Base64DigitValue(c);
    if (digit < 0) continue;
    value = ((value << 6) | static_cast<unsigned>(digit)) & 0xFFFFFF;
    bits += 6;
    // A whole byte is ready with the second, third and fourth digit of a group.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return bytes;
}
