#pragma once
// SHA-256 and MD5 digest values, incremental hashing and their text forms.
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class byte_output;
class byte_input;

class sha256_hash {
public:
  static constexpr std::size_t digest_size = 32;

  sha256_hash();
  // The SHA-256 of the bytes.
  sha256_hash(const void* data, std::size_t length);
  explicit sha256_hash(const std::string& bytes);

  static sha256_hash of_buffer(const void* data, std::size_t length) { return sha256_hash(data, length); }
  static sha256_hash of_data(const std::string& bytes) { return sha256_hash(bytes); }

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }
  static constexpr std::size_t size() { return digest_size; }
  bool is_zero() const;

  int compare(const sha256_hash& other) const;

  std::string to_hex() const;
  std::string to_base32() const;
  // Absent unless the text starts with 64 hex digits.
  static boost::optional<sha256_hash> from_hex(const std::string& text);

  void write_to(byte_output& output) const;
  // False when fewer than 32 bytes could be read; the value is then unchanged.
  bool read_from(byte_input& input);

private:
  unsigned char bytes_[digest_size];
};

inline bool operator==(const sha256_hash& a, const sha256_hash& b) { return a.compare(b) == 0; }
inline bool operator!=(const sha256_hash& a, const sha256_hash& b) { return a.compare(b) != 0; }
inline bool operator<(const sha256_hash& a, const sha256_hash& b) { return a.compare(b) < 0; }

class md5_hash {
public:
  static constexpr std::size_t digest_size = 16;

  md5_hash();

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }
  static constexpr std::size_t size() { return digest_size; }
  bool is_zero() const;
  int compare(const md5_hash& other) const;
  std::string to_hex() const;
  std::string to_base32() const;

private:
  unsigned char bytes_[digest_size];
};

inline bool operator==(const md5_hash& a, const md5_hash& b) { return a.compare(b) == 0; }
inline bool operator!=(const md5_hash& a, const md5_hash& b) { return a.compare(b) != 0; }
inline bool operator<(const md5_hash& a, const md5_hash& b) { return a.compare(b) < 0; }

// Copyable: a copy continues independently from the same state.
class sha256_hasher {
public:
  // Not started: call reset before update.
  sha256_hasher();
  // Hashes the range at once; the result is then available.
  sha256_hasher(const void* data, std::size_t length);

  void reset();
  void update(const void* data, std::size_t length);
  const sha256_hash& final();
  sha256_hash result() const { return result_; }

private:
  SHA256_CTX context_;
  sha256_hash result_;
};

class md5_hasher {
public:
  md5_hasher();

  void reset();
  void update(const void* data, std::size_t length);
  const md5_hash& final();
  void result(md5_hash& out) const { out = result_; }

private:
  MD5_CTX context_;
  md5_hash result_;
};

// Lower-case hex of any bytes.
std::string to_hex(const void* data, std::size_t length);

// The MD5 of one block of bytes.
md5_hash md5_of_data(const void* data, std::size_t size);

// True for the MD5 of empty data: the content of an empty file. A zero value
// is no digest at all and answers false.
bool is_null_digest(const md5_hash& md5);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_value(char c);

}  // namespace sarvel::core::detail
