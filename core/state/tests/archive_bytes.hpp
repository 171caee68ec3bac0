#pragma once
// Archive bytes built field by field, little-endian, as the 32-bit product
// writes them: fixtures that the code under test did not write; and a
// stream buffer that runs out of room.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <streambuf>
#include <string>

namespace sarvel::test {

class archive_bytes {
public:
  // The project header with the given library version.
  static archive_bytes with_header(std::uint16_t library_version = 14) {
    archive_bytes b;
    b.u32(22).raw("serialization::archive").u16(library_version);
    b.u8(4).u8(4).u8(4).u8(8).i32(1);
    return b;
  }

  archive_bytes& u8(std::uint8_t v) { return put(&v, 1); }
  archive_bytes& boolean(bool v) { return u8(v ? 1 : 0); }
  archive_bytes& u16(std::uint16_t v) { return put(&v, 2); }
  archive_bytes& u32(std::uint32_t v) { return put(&v, 4); }
  archive_bytes& i32(std::int32_t v) { return put(&v, 4); }
  archive_bytes& u64(std::uint64_t v) { return put(&v, 8); }
  archive_bytes& i64(std::int64_t v) { return put(&v, 8); }
  archive_bytes& raw(const std::string& s) {
    data_ += s;
    return *this;
  }
  // A text: 4-byte length, then the bytes.
  archive_bytes& text(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
  // Class information written the first time a class appears by value:
  // tracking (1 byte) and class version (4 bytes).
  archive_bytes& class_info(std::uint32_t version, bool tracking = false) { return boolean(tracking).u32(version); }

  const std::string& str() const { return data_; }

private:
  archive_bytes& put(const void* p, std::size_t n) {
    data_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string data_;
};

// Refuses every byte past a limit, as a full disk does.
class full_disk_buffer : public std::streambuf {
public:
  explicit full_disk_buffer(std::size_t room) : room_(room) {}

protected:
  int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    const auto taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
    room_ -= static_cast<std::size_t>(taken);
    return taken;
  }

private:
  std::size_t room_;
};

}  // namespace sarvel::test
