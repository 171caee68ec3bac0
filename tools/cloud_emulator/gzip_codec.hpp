#pragma once
// gzip bodies in both directions (zlib, window 15 with the gzip wrapper).
#include <string>

namespace sarvel::test {

std::string gzip_compress(const std::string& data);
// False when the data is not a whole gzip stream.
bool gzip_decompress(const std::string& data, std::string& out);

}  // namespace sarvel::test
