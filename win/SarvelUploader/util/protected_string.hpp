#pragma once
// Secrets of the per-user settings (the stored login token above all), kept
// as base64 of a ciphertext under the build's key. Inside, a tag bound to the
// machine's processor makes a value copied from another machine read as absent.
#include <cstddef>
#include <cstdint>
#include <string>

namespace SecureString {

// The protected value; empty for an empty text or on any failure.
std::string Encrypt(const std::string& text);
// The protected text; empty for an empty value, on any failure, and when the
// value was not written on this machine.
std::string Decrypt(const std::string& text);

}  // namespace SecureString

// One verification context of the system's cipher provider. The failures
// throw integers, which SecureString turns into the empty text.
class CryptoContext {
public:
  // The build's key table.
  CryptoContext();
  // Another scrambled table (tests use a key of their own).
  CryptoContext(const unsigned char* table, std::size_t length);
  ~CryptoContext();
  CryptoContext(const CryptoContext&) = delete;
  CryptoContext& operator=(const CryptoContext&) = delete;

  void Release();
  // A key handle from the table; the caller destroys it.
  std::uintptr_t ImportKey();
  std::string Encrypt(const std::string& bytes);
  std::string Decrypt(const std::string& bytes);

private:
  std::uintptr_t provider_ = 0;
  const unsigned char* table_;
  std::size_t length_;
};
