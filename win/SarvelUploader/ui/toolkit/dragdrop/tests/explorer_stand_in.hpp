#pragma once
// Starts the Explorer stand-in (ExplorerStandIn.exe beside the test program)
// and waits for it while this thread keeps serving its clipboard object.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/test_support/ui_test_support.hpp"

namespace stand_in {

inline std::wstring ProgramPath() {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + L"ExplorerStandIn.exe";
}

// Backslashes before the closing quote are doubled, or "C:\" would end in a quote.
inline std::wstring Quoted(const std::wstring& argument) {
  std::wstring text = L"\"" + argument;
  for (auto it = argument.rbegin(); it != argument.rend() && *it == L'\\'; ++it) text += L'\\';
  return text + L"\"";
}

class Process {
public:
  Process() = default;
  ~Process() {
    if (info_.hProcess) {
      Quit();
      if (!Ended(std::chrono::seconds(30))) ::TerminateProcess(info_.hProcess, 99);
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Start(const std::vector<std::wstring>& arguments) {
    std::wstring line = Quoted(ProgramPath());
    for (const auto& a : arguments) line += L" " + Quoted(a);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    return ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_) != 0;
  }
  // Serves this thread's messages (the stand-in's calls into our objects
  // arrive as messages) until the stand-in has ended.
  bool Ended(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return sarvel::test::ui::pump_until([&] { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; },
                                        limit);
  }
  DWORD ExitCode() const {
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  void Quit() { ::PostThreadMessageW(info_.dwThreadId, WM_QUIT, 0, 0); }

private:
  PROCESS_INFORMATION info_ = {};
};

// A stand-in serving a foreign object on the clipboard: "files FOLDER N",
// "garbage" or "short-effect PATH". Ends with the object.
class Offer {
public:
  explicit Offer(const std::vector<std::wstring>& kind) {
    static int serial = 0;
    const std::wstring name = L"SarvelStandInReady-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial);
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    std::vector<std::wstring> arguments = {L"offer", kind.at(0), name};
    arguments.insert(arguments.end(), kind.begin() + 1, kind.end());
    started_ = ready_ && process_.Start(arguments);
  }
  ~Offer() {
    if (ready_) ::CloseHandle(ready_);
  }
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;

  // The object is on the clipboard.
  bool Ready() {
    return started_ && sarvel::test::ui::pump_until([&] { return ::WaitForSingleObject(ready_, 0) == WAIT_OBJECT_0; },
                                                    std::chrono::seconds(60));
  }

private:
  HANDLE ready_ = nullptr;
  bool started_ = false;
  Process process_;
};

}  // namespace stand_in
