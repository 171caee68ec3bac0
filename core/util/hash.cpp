/*
 * Computes SHA-256 and MD5 digests with OpenSSL and converts them to and from text and byte
 * streams. A hasher keeps a running context that reset starts, update feeds and final closes into
 * result_. Both digest types are plain byte arrays that share the helpers below for comparison,
 * the zero test and the text forms. A default-constructed digest is all zero, which is what
 * is_zero detects.
 */
#include "core/util/hash.hpp"

#include "core/util/byte_buffer.hpp"

#include <cstring>

namespace sarvel::core::detail {
namespace {

const char hex_digits[] = "0123456789abcdef";
const char base32_digits[] = "0123456789abcdefghijklmnopqrstuv";

// Own bit order: least significant bit first, byte 0 first; no padding.
std::string base32_of_bytes(const unsigned char* bytes, std::size_t n) {
  // Rounds up so that leftover bits get a digit: 32 bytes give 260 / 5 = 52 digits, 16 bytes give
  // 132 / 5 = 26.
  const std::size_t digits = (8 * n + 4) / 5;
  std::string out;
  out.reserve(digits);
  for (std::size_t i = 0; i < digits; ++i) {
    const std::size_t bit = 5 * i;
    const std::size_t b = bit / 8;
    const unsigned s = bit % 8;
    const unsigned low = bytes[b];
    // The last digit may reach past the input, where zero bits fill it: for 32 bytes, digit 51
    // starts at bit 255 and holds one real bit.
    const unsigned high = b + 1 < n ? bytes[b + 1] : 0;
    // A digit may straddle two bytes. For ff 01, digit 1 has s = 5: ff >> 5 is 7, 01 << 3 is 8,
    // together 15, written as f. With s = 0 the next byte lands above the mask and drops out.
    out.push_back(base32_digits[((low >> s) | (high << (8 - s))) & 31]);
  }
  return out;
}

// The first differing byte decides, compared unsigned, so digests sort in the same order as their
// lower-case hex texts.
int compare_bytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool all_zero(const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(hex_digits[bytes[i] >> 4]);
    out.push_back(hex_digits[bytes[i] & 15]);
  }
  return out;
}

sha256_hash::sha256_hash() { std::memset(bytes_, 0, sizeof bytes_); }

sha256_hash::sha256_hash(const void* data, std::size_t length) {
  SHA256(static_cast<const unsigned char*>(data), length, bytes_);
}

// Hashes the string's bytes as they are; a digest in hex text goes through from_hex instead.
sha256_hash::sha256_hash(const std::string& bytes) : sha256_hash(bytes.data(), bytes.size()) {}

bool sha256_hash::is_zero() const { return all_zero(bytes_, digest_size); }

int sha256_hash::compare(const sha256_hash& other) const { return compare_bytes(bytes_, other.bytes_, digest_size); }

// The qualifier is needed: inside the class, plain to_hex finds this member, which takes no
// arguments.
std::string sha256_hash::to_hex() const { return detail::to_hex(bytes_, digest_size); }

std::string sha256_hash::to_base32() const { return base32_of_bytes(bytes_, digest_size); }

boost::optional<sha256_hash> sha256_hash::from_hex(const std::string& text) {
  sha256_hash value;
  for (std::size_t i = 0; i < 2 * digest_size; ++i) {
    if (i >= text.size()) return boost::none;
    const int digit = hex_value(text[i]);
    if (digit < 0) return boost::none;
    // The high digit assigns the whole byte and the low one is then merged in: "a7" gives a0, then
    // a7.
    if (i % 2 == 0)
      value.bytes_[i / 2] = static_cast<unsigned char>(digit << 4);
    else
      value.bytes_[i / 2] |= static_cast<unsigned char>(digit);
  }
  return value;
}

void sha256_hash::write_to(byte_output& output) const {
  output.write(reinterpret_cast<const char*>(bytes_), digest_size);
}

bool sha256_hash::read_from(byte_input& input) {
  // Reading into a separate buffer keeps a short read from overwriting part of the current digest.
  unsigned char buffer[digest_size];
  if (input.read(reinterpret_cast<char*>(buffer), digest_size) != digest_size) return false;
  std::memcpy(bytes_, buffer, digest_size);
  return true;
}

md5_hash::md5_hash() { std::memset(bytes_, 0, sizeof bytes_); }

bool md5_hash::is_zero() const { return all_zero(bytes_, digest_size); }

int md5_hash::compare(const md5_hash& other) const { return compare_bytes(bytes_, other.bytes_, digest_size); }

std::string md5_hash::to_hex() const { return detail::to_hex(bytes_, digest_size); }

std::string md5_hash::to_base32() const { return base32_of_bytes(bytes_, digest_size); }

sha256_hasher::sha256_hasher() { std::memset(&context_, 0, sizeof context_); }

sha256_hasher::sha256_hasher(const void* data, std::size_t length) {
  reset();
  update(data, length);
  final();
}

void sha256_hasher::reset() { SHA256_Init(&context_); }

void sha256_hasher::update(const void* data, std::size_t length) { SHA256_Update(&context_, data, length); }

// The reference points into the hasher, so it lasts no longer than the hasher and its value
// changes with the next final. Call reset before hashing other data.
const sha256_hash& sha256_hasher::final() {
  SHA256_Final(result_.data(), &context_);
  return result_;
}

md5_hasher::md5_hasher() { std::memset(&context_, 0, sizeof context_); }

void md5_hasher::reset() { MD5_Init(&context_); }

void md5_hasher::update(const void* data, std::size_t length) { MD5_Update(&context_, data, length); }

const md5_hash& md5_hasher::final() {
  MD5_Final(result_.data(), &context_);
  return result_;
}

md5_hash md5_of_data(const void* data, std::size_t size) {
  md5_hasher h;
  h.reset();
  // With size 0 the pointer is not used, and the result is the digest of empty input.
  if (size) h.update(data, size);
  return h.final();
}

bool is_null_digest(const md5_hash& md5) {
  // Computed on the first call and kept for later ones.
  static const md5_hash empty = md5_of_data("", 0);
  return md5 == empty;
}

}  // namespace sarvel::core::detail
