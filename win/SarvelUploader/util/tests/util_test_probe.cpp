// A child process for the tests of the application's helpers, for what needs
// a process of its own. What it does comes from the environment, so that its
// command line stays free for the tests:
//   SARVEL_PROBE_MODE=command-line  writes its command line (UTF-16) to SARVEL_PROBE_OUT
//   SARVEL_PROBE_MODE=window        shows a top-level window until it is closed
//   SARVEL_PROBE_MODE=close-others  exits with 10 when CloseOtherInstances succeeds, else 11
//   SARVEL_PROBE_MODE=client-info   writes ClientInfo::Build (UTF-8) to SARVEL_PROBE_OUT
//   SARVEL_PROBE_MODE=gui-log       opens and closes the GUI log in the folder SARVEL_PROBE_OUT
#include "core/util/client_info.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, ARRAYSIZE(value));
  return length < ARRAYSIZE(value) ? std::wstring(value, length) : std::wstring();
}

int write_out(const std::string& bytes) {
  const std::wstring out = variable(L"SARVEL_PROBE_OUT");
  if (out.empty()) return 2;
  // Written aside and renamed, so that the test never reads half a file.
  const std::wstring part = out + L".part";
  {
    std::ofstream file(part.c_str(), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) return 3;
  }
  return ::MoveFileExW(part.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

int write_command_line() {
  const std::wstring line = ::GetCommandLineW();
  return write_out(std::string(reinterpret_cast<const char*>(line.data()), line.size() * sizeof(wchar_t)));
}

LRESULT CALLBACK probe_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

int show_window() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = probe_window_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"SarvelSystemUtilsProbe";
  if (!::RegisterClassW(&window_class)) return 2;
  const HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                        nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window) return 3;
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

int run(const std::wstring& mode) {
  if (mode == L"command-line") return write_command_line();
  if (mode == L"window") return show_window();
  if (mode == L"close-others") return Util::CloseOtherInstances() ? 10 : 11;
  if (mode == L"client-info") return write_out(sarvel::core::detail::ClientInfo::Build());
  if (mode == L"gui-log") {
    Logging::OpenGuiLog(variable(L"SARVEL_PROBE_OUT"));
    Logging::CloseGuiLog();
    return 0;
  }
  return 1;
}

}  // namespace

int main() {
  const int code = run(variable(L"SARVEL_PROBE_MODE"));
  std::fflush(nullptr);
  // Ended here rather than through ExitProcess, whose library detach now and
  // then never returns under 32-bit Wine: the tests wait for the probe's end.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}
