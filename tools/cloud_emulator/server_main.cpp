// Runs the emulator as a separate process: prints its ports on one line, then
// serves until stdin closes or a "quit" line arrives.
//   --unpinned                 serve the leaf of the unpinned test authority
//   --https-port N, --http-port N, --proxy-port N   fixed ports (default: any free one)
//   --demo                     add the demo account and print its credentials
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/demo_account.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

bool port_value(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 1 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sarvel::test::emulator_options options;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::uint16_t* port = arg == "--https-port" ? &options.https_port
                          : arg == "--http-port" ? &options.http_port
                          : arg == "--proxy-port" ? &options.proxy_port
                                                  : nullptr;
    if (arg == "--unpinned") {
      options.unpinned_certificate = true;
    } else if (arg == "--demo") {
      demo = true;
    } else if (port && i + 1 < argc && port_value(argv[i + 1], *port)) {
      ++i;
    } else {
      std::cerr << "cloud_emulator_server: bad argument " << arg << std::endl;
      return 2;
    }
  }
  try {
    sarvel::test::cloud_emulator emulator(options);
    emulator.push().set_model_pushes(true);
    std::cout << "https=" << emulator.https_port() << " http=" << emulator.http_port()
              << " proxy=" << emulator.proxy_port() << std::endl;
    if (demo) {
      const auto account = sarvel::test::add_demo_account(emulator);
      std::cout << "demo login=" << account.login << " password=" << account.password << " uid=" << account.uid
                << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit") break;
    }
  } catch (const std::exception& e) {
    std::cerr << "cloud_emulator_server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
