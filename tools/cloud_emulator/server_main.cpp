// Runs the emulator as a separate process: prints its ports on one line, then
// serves until stdin closes or a "quit" line arrives.
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  sarvel::test::emulator_options options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--unpinned") == 0) options.unpinned_certificate = true;
  try {
    sarvel::test::cloud_emulator emulator(options);
    std::cout << "https=" << emulator.https_port() << " http=" << emulator.http_port()
              << " proxy=" << emulator.proxy_port() << std::endl;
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
