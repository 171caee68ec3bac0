/*
 * Compresses and unpacks whole gzip bodies in memory with zlib. Both directions feed the input in
 * slices and collect the output through a fixed buffer, so the strings can be larger than zlib's
 * counters.
 */
#include "tools/cloud_emulator/gzip_codec.hpp"

#include <zlib.h>

namespace sarvel::test {

namespace {
// zlib counts in uInt; feed it slices so bodies over 4 GiB cannot wrap.
constexpr std::size_t slice = 1u << 20;
}  // namespace

std::string gzip_compress(const std::string& data) {
  z_stream z{};
  // 15 is the largest window, and adding 16 selects the gzip wrapper instead of the zlib one.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out;
  char buf[16384];
  std::size_t pos = 0;
  int rc = Z_OK;
  do {
    const std::size_t n = std::min(slice, data.size() - pos);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    // The last slice asks zlib to finish. Empty input does so in the first round and still yields
    // a valid gzip stream.
    const int flush = pos == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      // A full buffer may mean that more output is waiting, so deflate runs again until it leaves
      // room. Only then may the next slice replace the input.
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

bool gzip_decompress(const std::string& data, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  out.clear();
  char buf[16384];
  std::size_t pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // Input that ends before the stream does leaves rc short of Z_STREAM_END, which makes the
      // result false.
      if (pos == data.size()) break;
      const std::size_t n = std::min(slice, data.size() - pos);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      z.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - z.avail_out);
  }
  // Bytes behind the end of the stream also count as failure. out may then already hold unpacked
  // data, so callers must check the result first.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && pos == data.size();
  inflateEnd(&z);
  return whole;
}

}  // namespace sarvel::test
