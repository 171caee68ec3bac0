// Throughput of the emulator's file store over HTTPS and plain HTTP: one PUT
// and one GET of a large body on one kept connection.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace sarvel::test;

namespace {

// The divisor 1048576.0 is one MiB and makes the division a floating-point one.
double mib_per_s(std::size_t bytes, std::chrono::steady_clock::duration d) {
  return bytes / 1048576.0 / std::chrono::duration<double>(d).count();
}

int run(cloud_emulator& emu, bool tls, const std::string& body) {
  test_client c(tls ? emu.https_port() : emu.http_port(), tls ? fixtures::ca_cert_pem() : std::string());
  c.set_read_timeout(0);  // a slow run is a figure, not a failure
  if (c.handshake_error) return std::printf("handshake failed: %s\n", c.handshake_error.message().c_str()), 1;
  const auto t0 = std::chrono::steady_clock::now();
  const response put = c.exchange(http::verb::put, "/bench/big", body);
  // Taken here because c.last_error is read again after the GET for that transfer's own outcome.
  const beast::error_code put_error = c.last_error;
  const auto t1 = std::chrono::steady_clock::now();
  const response got = c.exchange(http::verb::get, "/bench/big");
  const auto t2 = std::chrono::steady_clock::now();
  // Any 2xx status passes for the PUT, as the store answers 201 for a new file and 204 for a
  // replaced one. The comparison comes after t2, so it does not count in the figures.
  if (put.result_int() / 100 != 2 || got.body().size() != body.size() || got.body() != body)
    return std::printf("%s: transfer failed: PUT %u (%s), GET %u with %zu bytes (%s)\n", tls ? "https" : "http",
                       put.result_int(), put_error.message().c_str(), got.result_int(), got.body().size(),
                       c.last_error.message().c_str()), 1;
  std::printf("%-5s PUT %zu MiB: %.1f MiB/s   GET: %.1f MiB/s\n", tls ? "https" : "http", body.size() >> 20,
              mib_per_s(body.size(), t1 - t0), mib_per_s(body.size(), t2 - t1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 and thus an empty body. The default is 256 << 20 = 268435456
  // bytes.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::string body(mib << 20, '\0');
  // Takes bits 24 to 31 of the product, so neighbouring bytes differ: index 1 gives 0x9e and index
  // 2 gives 0x3c.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 24);
  cloud_emulator emu;
  // The operator | does not short-circuit, so both listeners are measured even if one run fails.
  return run(emu, false, body) | run(emu, true, body);
}
