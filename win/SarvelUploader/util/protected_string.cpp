#include "win/SarvelUploader/util/protected_string.hpp"

#include "core/util/build_values.hpp"
#include "core/util/hash.hpp"
#include "win/SarvelUploader/settings/base64.hpp"
#include "win/SarvelUploader/startup/machine_text.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t tag_length = 32;

HCRYPTPROV Provider(std::uintptr_t handle) { return static_cast<HCRYPTPROV>(handle); }

// The tag of values written before the tag left out the installation date.
std::string LegacyTag(const std::string& text) {
  const std::string bytes = text + GetMachineInfoText();
  return sarvel::core::detail::md5_of_data(bytes.data(), bytes.size()).to_hex();
}

// Destroys the key on every way out of a cipher call.
struct KeyHolder {
  HCRYPTKEY key;
  ~KeyHolder() { ::CryptDestroyKey(key); }
};

}  // namespace

CryptoContext::CryptoContext()
    : CryptoContext(sarvel::util::build_values::protected_key_table(),
                    sarvel::util::build_values::protected_key_table_size) {}

CryptoContext::CryptoContext(const unsigned char* table, std::size_t length) : table_(table), length_(length) {
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextW(&provider, nullptr, L"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT)) {
    throw 1;
  }
  provider_ = provider;
}

CryptoContext::~CryptoContext() { Release(); }

void CryptoContext::Release() {
  if (provider_) ::CryptReleaseContext(Provider(provider_), 0);
  provider_ = 0;
}

std::uintptr_t CryptoContext::ImportKey() {
  if (!provider_) throw 6;
  const std::size_t size = length_ / 2;
  std::vector<BYTE> blob(size);
  for (std::size_t j = 0; j < size; ++j) blob[j] = static_cast<BYTE>(~table_[length_ - 2 - 2 * j]);
  HCRYPTKEY key = 0;
  const BOOL imported = ::CryptImportKey(Provider(provider_), blob.data(), static_cast<DWORD>(size), 0, 0, &key);
  // The plain blob lives only for the import.
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!imported) throw 6;
  return key;
}

std::string CryptoContext::Encrypt(const std::string& bytes) {
  const KeyHolder holder{static_cast<HCRYPTKEY>(ImportKey())};
  std::vector<BYTE> buffer(2 * bytes.size() + 100);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  DWORD length = static_cast<DWORD>(bytes.size());
  if (!::CryptEncrypt(holder.key, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) throw 5;
  std::string result(reinterpret_cast<const char*>(buffer.data()), length);
  ::SecureZeroMemory(buffer.data(), buffer.size());
  return result;
}

std::string CryptoContext::Decrypt(const std::string& bytes) {
  const KeyHolder holder{static_cast<HCRYPTKEY>(ImportKey())};
  std::vector<BYTE> buffer(2 * bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  DWORD length = static_cast<DWORD>(bytes.size());
  if (!::CryptDecrypt(holder.key, 0, TRUE, 0, buffer.data(), &length)) throw 6;
  std::string result(reinterpret_cast<const char*>(buffer.data()), length);
  ::SecureZeroMemory(buffer.data(), buffer.size());
  return result;
}

namespace SecureString {

std::string Encrypt(const std::string& text) {
  if (text.empty()) return {};
  try {
    CryptoContext context;
    const std::string cipher = context.Encrypt(MachineBoundDigest(text) + text);
    context.Release();
    return Base64Encode(cipher);
  } catch (...) {
    return {};
  }
}

std::string Decrypt(const std::string& text) {
  if (text.empty()) return {};
  try {
    CryptoContext context;
    const std::string bytes = Base64Decode(text);
    if (bytes.empty()) return {};
    const std::string plain = context.Decrypt(bytes);
    context.Release();
    if (plain.size() <= tag_length) return {};
    const std::string tag = plain.substr(0, tag_length);
    std::string rest = plain.substr(tag_length);
    if (tag == MachineBoundDigest(rest)) return rest;
    // Earlier installations bound the tag to the installation date as well;
    // their values still read, and the caller stores them anew.
    if (tag == LegacyTag(rest)) return rest;
    return {};
  } catch (...) {
    return {};
  }
}

}  // namespace SecureString
