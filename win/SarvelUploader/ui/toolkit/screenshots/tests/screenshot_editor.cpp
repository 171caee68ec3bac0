// Stands for the screenshot editor in the screenshot tests: appends its whole
// command line, one line in UTF-8, to the file that SARVEL_EDITOR_RECORD
// names, and ends.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t record[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"SARVEL_EDITOR_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  // Several starts may end at once: the append is retried while another holds the file.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 200 && file == INVALID_HANDLE_VALUE; ++attempt) {
    file = ::CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file == INVALID_HANDLE_VALUE) ::Sleep(25);
  }
  if (file == INVALID_HANDLE_VALUE) return 2;
  std::wstring line = ::GetCommandLineW();
  line += L"\n";
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &text[0], bytes, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return 0;
}
