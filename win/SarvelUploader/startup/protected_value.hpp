#pragma once
// The login token given on the command line, protected for the current user
// with the system's data protection and written in base64.
#include <string>
#include <vector>

namespace ProtectedValue {

// Groups of four characters up to the first group holding "="; a character
// outside the alphabet counts as "A". Empty unless the length is a multiple of 4.
std::vector<unsigned char> DecodeBase64(const std::string& text);
// The plain value; the empty text on failure, with the reason in `error`.
std::string Unprotect(const std::string& text, std::string& error);

}  // namespace ProtectedValue
