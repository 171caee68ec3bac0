// Throughput of the digest builder and the rolling match, next to the raw
// OpenSSL hashes over the same bytes, and the delta size of a small edit.
#include "core/digest/delta_upload.hpp"
#include "core/digest/digest_calculator.hpp"
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/fs/file_reader.hpp"
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

using namespace sarvel::core::detail;
using clock_type = std::chrono::steady_clock;

namespace {

// The steady clock is not moved by changes to the system time, so the difference cannot be
// negative.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::vector<char> make_content(std::size_t n) {
  std::vector<char> v(n);
  // The fixed seed gives the same bytes on every run. The unsigned multiplication wraps modulo
  // 2^32, which is well defined.
  unsigned seed = 12345;
  for (auto& c : v) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    c = char(seed >> 16);
  }
  return v;
}

digest_ptr build(const char* data, std::size_t n) {
  auto d = boost::make_shared<digest>(digest_block_size(n), n);
  digest_build_sink sink(d);
  // The last piece may be shorter: 20000 bytes go in as 16384 and 3616.
  for (std::size_t i = 0; i < n; i += 16384) sink.write(data + i, std::min<std::size_t>(16384, n - i));
  sink.close();
  return d;
}

}  // namespace

int main() {
  const double mib = 1024.0 * 1024.0;
  const std::size_t big = 256u << 20;
  std::vector<char> content = make_content(big);
  // Sized for SHA-256; MD5 fills only the first 16 bytes. The hashes are overwritten unread, as
  // only the time counts.
  unsigned char out[32];

  auto t = clock_type::now();
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), big, out);
  const double sha_s = seconds_since(t);
  t = clock_type::now();
  MD5(reinterpret_cast<const unsigned char*>(content.data()), big, out);
  const double md5_s = seconds_since(t);
  t = clock_type::now();
  MD5(reinterpret_cast<const unsigned char*>(content.data()), big, out);
  const double md5_again_s = seconds_since(t);
  // The yardstick for the later ratios: one SHA-256 pass and two MD5 passes over the same bytes.
  const double limit_s = sha_s + md5_s + md5_again_s;

  t = clock_type::now();
  // Kept to the end: its SHA-256 checks the digest made from the file, and its frame count enters
  // the exit code.
  const digest_ptr whole = build(content.data(), big);
  const double build_s = seconds_since(t);
  std::printf("whole-file digest of 256 MiB (in memory, 16 KiB writes): %.1f MiB/s (%.3f s)\n", big / mib / build_s,
              build_s);
  std::printf("  limit: SHA-256 %.3f s + MD5 %.3f s + MD5 again %.3f s = %.3f s (%.1f MiB/s); ratio %.2fx (goal <= 1.25x)\n",
              sha_s, md5_s, md5_again_s, limit_s, big / mib / limit_s, build_s / limit_s);

  // The same through a real file read.
  const char* file_name = "bench_digest.tmp";
  {
    // The enclosing block closes the stream, and so flushes it, before the timer starts.
    std::ofstream f(file_name, std::ios::binary);
    f.write(content.data(), big);
  }
  t = clock_type::now();
  // Stays false if the handler reports an error, gets no digest or is never called.
  bool file_ok = false;
  {
    // The core's whole-file path: asynchronous 16 KiB reads hashed as they arrive.
    boost::asio::io_context io;
    auto canceller = calculate_file_digest(io, file_name, [&](const boost::system::error_code& e, const digest_ptr& d) {
      file_ok = !e && d && d->sha256 == whole->sha256;
    });
    // Returns once no work is left, so the time covers the whole read, and the locals captured by
    // reference are still alive in the handler.
    io.run();
  }
  const double file_s = seconds_since(t);
  // The same reads without hashing: what the file layer costs on its own.
  struct null_sink {
    // Claims to have taken all the bytes, so the read goes on without keeping anything.
    std::streamsize write(const char*, std::streamsize n) { return n; }
  } nothing;
  t = clock_type::now();
  {
    boost::asio::io_context io;
    file_reader reader(io, file_name, 16384);
    reader.async_read(nothing, big, 0, [](const boost::system::error_code&, std::uint64_t) {});
    io.run();
  }
  const double read_s = seconds_since(t);
  std::remove(file_name);
  std::printf("reading the same file alone (16 KiB reads): %.3f s\n", read_s);
  std::printf("whole-file digest of 256 MiB read from a file (calculate_file_digest): %.1f MiB/s (%.3f s, %.2fx the limit)%s\n",
              big / mib / file_s, file_s, file_s / limit_s, file_ok ? "" : " FAILED");

  const std::size_t mid = 64u << 20;
  content.resize(mid);
  const digest_ptr old_digest = build(content.data(), mid);
  std::vector<char> changed = content;
  const std::size_t block = old_digest->block_size;
  // XOR with a non-zero value changes every byte of the range, which is one block long and starts
  // at 33554432.
  for (std::size_t i = 0; i < block; ++i) changed[mid / 2 + i] ^= 0x5A;

  auto diff = boost::make_shared<digest_diff>();
  t = clock_type::now();
  {
    digest_diff_sink sink(diff, digest_ptr(), old_digest);
    for (std::size_t i = 0; i < mid; i += 16384) sink.write(changed.data() + i, std::min<std::size_t>(16384, mid - i));
    sink.close();
  }
  const double match_s = seconds_since(t);
  std::printf("rolling match of 64 MiB with one changed block (block %zu): %.1f MiB/s, %zu runs\n", block,
              mid / mib / match_s, diff->runs.size());

  std::vector<char> one_byte = content;
  // Flips one bit at offset 22369621.
  one_byte[mid / 3] ^= 1;
  auto small = boost::make_shared<digest_diff>();
  {
    digest_diff_sink sink(small, digest_ptr(), old_digest);
    for (std::size_t i = 0; i < mid; i += 16384) sink.write(one_byte.data() + i, std::min<std::size_t>(16384, mid - i));
    sink.close();
  }
  // The size is worked out from the runs alone; no body is produced.
  std::printf("patch size for a one-byte change in 64 MiB: %llu bytes (block %zu)\n",
              static_cast<unsigned long long>(patch_size(*small)), block);
  // Only correctness decides the exit code; a ratio above the printed goal still returns 0.
  return whole->frame_count() && file_ok ? 0 : 1;
}
