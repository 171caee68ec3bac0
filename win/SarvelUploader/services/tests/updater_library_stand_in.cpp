// Stands for the updater library in tests: every entry point appends a line
// with its name and arguments to the file named by SARVEL_UPDATER_RECORD.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void Record(const std::string& line) {
  char path[MAX_PATH];
  if (!::GetEnvironmentVariableA("SARVEL_UPDATER_RECORD", path, MAX_PATH)) return;
  if (FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string Narrow(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  return out;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DLLSetExecutorPath(const wchar_t* path) {
  Record("DLLSetExecutorPath|" + Narrow(path));
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DLLOnApplicationStartup(const char* id, const char* platform, const char* empty,
                                                            const char* url, int interval, int major, int minor,
                                                            int build, int revision, int last) {
  Record(std::string("DLLOnApplicationStartup|") + id + "|" + platform + "|" + empty + "|" + url + "|" +
         std::to_string(interval) + "|" + std::to_string(major) + "|" + std::to_string(minor) + "|" +
         std::to_string(build) + "|" + std::to_string(revision) + "|" + std::to_string(last));
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DLLOnApplicationUninstall(const char* id) {
  Record(std::string("DLLOnApplicationUninstall|") + id);
  return 2;
}

__declspec(dllexport) HRESULT WINAPI DLLSetApplicationState(const char* id, const char* state) {
  Record(std::string("DLLSetApplicationState|") + id + "|" + state);
  return 3;
}

// The usage report of every environment report; its result is not used.
__declspec(dllexport) HRESULT WINAPI DLLUsageReport(const char* id, const char* text) {
  Record(std::string("DLLUsageReport|") + id + "|" + text);
  return S_OK;
}

}  // extern "C"
