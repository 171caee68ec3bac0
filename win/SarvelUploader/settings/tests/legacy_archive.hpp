#pragma once
// The binary archives of the first generation, assembled byte by byte as its
// 32-bit writer laid them out: 4-byte lengths and counts, UTF-16 wide texts,
// little-endian numbers, class information before a class's first object.
#include <cstdint>
#include <string>

namespace settings_test {

class ArchiveBytes {
public:
  // The header of an archive of the given library version.
  explicit ArchiveBytes(unsigned library = 10) {
    Text("serialization::archive");
    U8(library);
    if (library >= 6) U8(0);
    // Sizes of int, long, float and double; then 1 as an int for the byte order.
    U8(4).U8(4).U8(4).U8(8).I32(1);
  }
  ArchiveBytes& U8(unsigned value) {
    bytes += static_cast<char>(value);
    return *this;
  }
  ArchiveBytes& U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) U8((value >> (8 * i)) & 0xFF);
    return *this;
  }
  ArchiveBytes& I32(std::int32_t value) { return U32(static_cast<std::uint32_t>(value)); }
  ArchiveBytes& I64(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return U32(static_cast<std::uint32_t>(bits)).U32(static_cast<std::uint32_t>(bits >> 32));
  }
  ArchiveBytes& Bool(bool value) { return U8(value ? 1 : 0); }
  ArchiveBytes& Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes += text;
    return *this;
  }
  ArchiveBytes& Wide(const std::wstring& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    for (const wchar_t c : text) U8(c & 0xFF).U8((c >> 8) & 0xFF);
    return *this;
  }
  // Before the first object of a class: not tracked, and its version.
  ArchiveBytes& Class(unsigned version) { return U8(0).U32(version); }
  // A collection's element count and item version.
  ArchiveBytes& Count(std::uint32_t count) { return U32(count).U32(0); }

  std::string bytes;
};

}  // namespace settings_test
