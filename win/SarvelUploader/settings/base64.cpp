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
  std::size_t length = text.size();
  // Up to two pad characters, and only where they complete the last group.
  if (length % 4 == 0) {
    for (int pads = 0; pads < 2 && length > 0 && text[length - 1] == '='; ++pads) --length;
  }
  if (length % 4 == 1) return {};
  std::string bytes;
  bytes.reserve(length / 4 * 3 + 2);
  unsigned value = 0;
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int digit = Base64DigitValue(text[i]);
    if (digit < 0) return {};
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  // The encoder leaves the unused low bits of the last digit zero; other
  // digits there mean the text was changed.
  if (bits > 0 && (value & ((1u << bits) - 1)) != 0) return {};
  return bytes;
}
