// Runs the emulator as a separate process: prints its ports on one line, then
// serves until stdin closes or a "quit" line arrives. A benchmark that keeps its
// own process to the client's work drives the model through stdin, one answer
// line for each command:
//   account LOGIN TOKEN        an account of that login, uid and token: "ok"
//   keep-requests 0|1          whether the request log is kept: "ok"
//   model-pushes 0|1           whether changes to the disk are pushed to the clients: "ok"
//   empty                      every item of the disk removed: "ok"
//   fill FOLDER                every file below the folder (UTF-8, its ".sync" left out)
//                              put on the disk under its relative name: "ok N"
//   used                       the bytes the disk holds
//   holds FOLDER               "yes" when every file below the folder is on the disk with
//                              its bytes, else "no NAME"
//   holds-in TOP FOLDER        the same with each name below the disk's folder TOP
//   --unpinned                 serve the leaf of the unpinned test authority
//   --https-port N, --http-port N, --proxy-port N   fixed ports (default: any free one)
//   --demo                     add the demo account and print its credentials
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/demo_account.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool port_value(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 1 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::wstring wide_of(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string file_bytes(const boost::filesystem::path& p) {
  std::ifstream in(p.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below `top` but its ".sync" folder, with its cloud name ('/' between the parts).
void for_each_file(const boost::filesystem::path& top,
                   const std::function<bool(const std::string&, const boost::filesystem::path&)>& each) {
  namespace fs = boost::filesystem;
  for (fs::recursive_directory_iterator it(top), end; it != end; ++it) {
    if (it.depth() == 0 && it->path().filename() == L".sync") {
      it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(it->status())) continue;
    std::wstring name;
    for (const auto& part : fs::relative(it->path(), top)) name += (name.empty() ? L"" : L"/") + part.wstring();
    if (!each(utf8_of(name), it->path())) return;
  }
}

// The answer line to one command of the benchmark's driver.
std::string answer(sarvel::test::cloud_emulator& emulator, const std::string& line) {
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  auto& tree = emulator.tree();
  if (verb == "account") {
    std::istringstream words(rest);
    sarvel::test::cloud_account account;
    if (!(words >> account.login >> account.token)) return "error account LOGIN TOKEN";
    account.uid = account.login;
    tree.add_account(account);
    return "ok";
  }
  if (verb == "keep-requests") {
    emulator.set_requests_kept(rest != "0");
    return "ok";
  }
  if (verb == "model-pushes") {
    emulator.push().set_model_pushes(rest != "0");
    return "ok";
  }
  if (verb == "empty") {
    for (const auto& name : tree.children("")) tree.remove(name);
    return "ok";
  }
  if (verb == "fill") {
    std::size_t count = 0;
    for_each_file(wide_of(rest), [&](const std::string& name, const boost::filesystem::path& p) {
      tree.put_file(name, file_bytes(p));
      ++count;
      return true;
    });
    return "ok " + std::to_string(count);
  }
  if (verb == "used") return std::to_string(tree.used_space());
  if (verb == "holds" || verb == "holds-in") {
    std::string top, folder = rest;
    if (verb == "holds-in") {
      const auto at = rest.find(' ');
      if (at == std::string::npos) return "error holds-in TOP FOLDER";
      top = rest.substr(0, at) + "/";
      folder = rest.substr(at + 1);
    }
    std::string missing;
    for_each_file(wide_of(folder), [&](const std::string& name, const boost::filesystem::path& p) {
      const auto content = tree.content(top + name);
      if (content && *content == file_bytes(p)) return true;
      missing = name;
      return false;
    });
    return missing.empty() ? "yes" : "no " + missing;
  }
  return "error unknown command " + verb;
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
      if (line.empty()) continue;
      std::string reply;
      try {
        reply = answer(emulator, line);
      } catch (const std::exception& e) {
        reply = std::string("error ") + e.what();
      }
      std::cout << reply << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "cloud_emulator_server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
