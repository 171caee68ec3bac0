#pragma once
// The emulator as a process of its own (cloud_emulator_server), for the
// benchmarks whose private bytes must be the client's only: its ports come on
// the first line of its output, commands on its stdin get one answer line each,
// and it ends when told "quit".
#include <windows.h>

#include <boost/filesystem/path.hpp>

#include <cstdlib>
#include <string>

namespace sarvel::test {

class emulator_process {
public:
  // `program`: the server's path relative to the folder of the running program.
  explicit emulator_process(const std::string& program) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const boost::filesystem::path path = boost::filesystem::path(self).parent_path() / program;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return;
    if (!CreatePipe(&in_read, &in_write_, &inherit, 0)) {
      CloseHandle(out_read);
      CloseHandle(out_write);
      in_write_ = nullptr;
      return;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + path.wstring() + L"\"";
    const bool started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process_) != 0;
    CloseHandle(out_write);
    CloseHandle(in_read);
    if (!started) {
      CloseHandle(out_read);
      return;
    }
    out_read_ = out_read;
    const std::string line = read_line();
    https_port_ = port_after(line, "https=");
    http_port_ = port_after(line, "http=");
  }
  ~emulator_process() {
    if (out_read_) CloseHandle(out_read_);
    if (in_write_) {
      DWORD written = 0;
      WriteFile(in_write_, "quit\n", 5, &written, nullptr);
      CloseHandle(in_write_);
    }
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  emulator_process(const emulator_process&) = delete;
  emulator_process& operator=(const emulator_process&) = delete;

  // 0, and empty origins, when the process did not start.
  unsigned https_port() const { return https_port_; }
  std::string https_origin() const { return https_port_ ? "https://127.0.0.1:" + std::to_string(https_port_) : ""; }
  std::string http_origin() const { return http_port_ ? "http://127.0.0.1:" + std::to_string(http_port_) : ""; }

  // One command of the server's stdin and its answer line (empty when the server is gone).
  std::string ask(const std::string& command) {
    if (!in_write_ || !out_read_) return std::string();
    const std::string line = command + "\n";
    DWORD written = 0;
    if (!WriteFile(in_write_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size())
      return std::string();
    return read_line();
  }

private:
  std::string read_line() {
    std::string line;
    char c;
    DWORD got = 0;
    while (ReadFile(out_read_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // "https=N http=M ...": N for "https=", M for "http=".
  static unsigned port_after(const std::string& line, const std::string& key) {
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1))
      if (at == 0 || line[at - 1] == ' ') return static_cast<unsigned>(std::atoi(line.c_str() + at + key.size()));
    return 0;
  }

  HANDLE in_write_ = nullptr;
  HANDLE out_read_ = nullptr;
  PROCESS_INFORMATION process_{};
  unsigned https_port_ = 0;
  unsigned http_port_ = 0;
};

}  // namespace sarvel::test
