// Stands for the notes companion in the frame's tests: appends its argument
// line to the file that SARVEL_NOTES_RECORD names, then keeps a message loop
// for a moment, so that the starter's wait for input idle returns.
#include <windows.h>

#include <string>

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
  wchar_t record[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"SARVEL_NOTES_RECORD", record, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const HANDLE file = ::CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // The whole command line: the test also checks how the program was named.
      std::wstring line = ::GetCommandLineW();
      line += L"\n";
      const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                              nullptr, nullptr);
      std::string text(static_cast<std::size_t>(bytes), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &text[0], bytes, nullptr,
                            nullptr);
      DWORD written = 0;
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      ::CloseHandle(file);
    }
  }
  (void)arguments;
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &Procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"QuorinNotesStandIn";
  ::RegisterClassW(&window_class);
  const HWND window = ::CreateWindowW(window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
  ::SetTimer(window, 1, 2000, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
