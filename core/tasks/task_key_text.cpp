// Task keys begin with the raw identity bytes of their kind; the few lines
// that print a key must not put those bytes into the log as they are.
#include "core/engine/core_impl.hpp"

#include <cstdio>

namespace sarvel::core::detail {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
std::size_t utf8_sequence_length(const std::string& text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

void append_escaped(std::string& out, unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  out += text;
}

}  // namespace

std::string core_impl::printable_task_key(const std::string& key) {
  std::string out;
  out.reserve(key.size() + 16);
  for (std::size_t at = 0; at < key.size();) {
    const unsigned char byte = static_cast<unsigned char>(key[at]);
    if (byte == '\\') {
      out += "\\\\";
      ++at;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(static_cast<char>(byte));
      ++at;
    } else if (const std::size_t length = byte >= 0x80 ? utf8_sequence_length(key, at) : 0) {
      out.append(key, at, length);
      at += length;
    } else {
      append_escaped(out, byte);
      ++at;
    }
  }
  return out;
}

}  // namespace sarvel::core::detail
