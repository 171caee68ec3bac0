#include "win/SarvelUploader/startup/protected_value.hpp"

#include "core/util/build_values.hpp"
#include "win/SarvelUploader/settings/base64.hpp"

#include <windows.h>

#include <wincrypt.h>

namespace ProtectedValue {

std::vector<unsigned char> DecodeBase64(const std::string& text) {
  std::vector<unsigned char> bytes;
  if (text.size() % 4 != 0) return bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t value = 0;
    int count = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      value <<= 6;
      if (text[i] != '=') {
        const int digit = Base64DigitValue(text[i]);
        value += digit < 0 ? 0 : static_cast<std::uint32_t>(digit);
        ++count;
      }
    }
    bytes.push_back(static_cast<unsigned char>(value >> 16));
    if (count < 3) break;
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    if (count < 4) break;
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

std::string Unprotect(const std::string& text, std::string& error) {
  std::vector<unsigned char> bytes = DecodeBase64(text);
  if (bytes.empty()) {
    error = "eData is empty.";
    return {};
  }
  // The entropy is a value of the build, shared with whatever protects the token.
  std::string entropy_text = sarvel::util::build_values::settoken_entropy();
  DATA_BLOB input{static_cast<DWORD>(bytes.size()), bytes.data()};
  DATA_BLOB entropy{static_cast<DWORD>(entropy_text.size()), reinterpret_cast<BYTE*>(&entropy_text[0])};
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, 0, &output)) {
    error = "CryptUnprotectData failed with error \x07 " + std::to_string(::GetLastError()) + ".";
    return {};
  }
  std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
  ::SecureZeroMemory(output.pbData, output.cbData);
  ::LocalFree(output.pbData);
  return plain;
}

}  // namespace ProtectedValue
