#pragma once
// Host programs run from a test or benchmark under Wine: the host's path of a
// Windows path, a shell command with its exit status, and the host trash.
#include "tools/test_support/wine.hpp"

#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace sarvel::test {

// The host's path of a Windows path; empty outside Wine.
inline std::string unix_path_of(const boost::filesystem::path& path) {
  typedef char*(__cdecl * to_unix)(const wchar_t*);
  const auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return std::string();
  char* text = convert(boost::filesystem::absolute(path).wstring().c_str());
  if (!text) return std::string();
  std::string out = text;
  ::HeapFree(::GetProcessHeap(), 0, text);
  return out;
}

// Wine moves what is recycled into the host's trash: under Wine a test points
// it at `folder` (made here: Wine wants it to exist), whose "Trash/files" then
// holds the recycled items. Nothing is changed outside Wine.
inline bool keep_host_trash_in(const boost::filesystem::path& folder) {
  if (!running_under_wine()) return true;
  boost::system::error_code error;
  boost::filesystem::create_directories(folder, error);
  if (error) return false;
  const std::string host = unix_path_of(folder);
  return !host.empty() && ::SetEnvironmentVariableA("XDG_DATA_HOME", host.c_str());
}

// Runs `command` in the host's shell and gives its exit status, or -1 when it
// did not start or end within `limit`. Wine starts a host program without a
// process handle to wait on, so the shell leaves its status in a file. The
// command travels in a script file in `work_folder`, whose path must be ASCII:
// a command line would pass through Wine's code page.
inline int run_host_command(const std::string& command, const boost::filesystem::path& work_folder,
                            std::chrono::seconds limit) {
  static int serial = 0;
  const std::string stem = "host-command-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial);
  const boost::filesystem::path script = work_folder / (stem + ".sh");
  const boost::filesystem::path status = work_folder / (stem + ".status");
  const std::string status_path = unix_path_of(status);
  const std::string script_path = unix_path_of(script);
  if (status_path.empty() || script_path.empty()) return -1;
  {
    std::ofstream out(script.c_str(), std::ios::binary);
    out << command << "\necho $? > '" << status_path << ".part' && mv '" << status_path << ".part' '" << status_path
        << "'\n";
    if (!out) return -1;
  }
  std::wstring line = L"Z:\\bin\\sh \"" + std::wstring(script_path.begin(), script_path.end()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  if (process.hProcess) ::CloseHandle(process.hProcess);
  if (process.hThread) ::CloseHandle(process.hThread);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!boost::filesystem::exists(status)) {
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(status.c_str(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.empty() ? -1 : std::atoi(text.c_str());
}

}  // namespace sarvel::test
