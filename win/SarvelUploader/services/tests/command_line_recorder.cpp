// Stands for the programs this layer starts (the installer, the disk
// cleaner): appends its command line to the file named by
// SARVEL_RECORDED_COMMAND and ends.
#include <windows.h>

#include <cstdio>

int wmain() {
  wchar_t record[MAX_PATH];
  if (!::GetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", record, MAX_PATH)) return 1;
  FILE* file = _wfopen(record, L"ab");
  if (!file) return 2;
  std::fprintf(file, "%ls\n", ::GetCommandLineW());
  std::fclose(file);
  return 0;
}
