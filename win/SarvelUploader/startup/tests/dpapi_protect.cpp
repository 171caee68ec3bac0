// Plays the installer's part for "-settoken": protects a token for the
// current user with the build's entropy (or the one given) and writes its
// padded base64 into a file.
//   dpapi_protect <token> <out-file> [entropy]
#include "core/util/build_values.hpp"
#include "win/SarvelUploader/settings/base64.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <string>

namespace {

std::string Narrow(const wchar_t* text) {
  std::string out;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    out.resize(size - 1);
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 9;
  std::string token = Narrow(argv[1]);
  std::string entropy = argc > 3 ? Narrow(argv[3]) : sarvel::util::build_values::settoken_entropy();
  DATA_BLOB input{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(&token[0])};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(&entropy[0])};
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, nullptr, &extra, nullptr, nullptr, 0, &output)) return 2;
  std::string text = Base64Encode(std::string(reinterpret_cast<const char*>(output.pbData), output.cbData));
  ::LocalFree(output.pbData);
  while (text.size() % 4) text += '=';
  std::ofstream(argv[2], std::ios::binary) << text;
  return 0;
}
