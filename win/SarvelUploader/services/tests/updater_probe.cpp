// Runs the updater binding in a process of its own (the binding loads its
// library once per process) and writes what it saw to the file named first
// on the command line: the loaded module's path or "none", then the results.
#include "win/SarvelUploader/services/updater_dll.hpp"

#include <cstdio>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  UpdaterDll& updater = UpdaterDll::Instance();
  wchar_t module_path[MAX_PATH] = L"none";
  if (updater.GetModule()) ::GetModuleFileNameW(updater.GetModule(), module_path, MAX_PATH);
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out) return 3;
  std::fprintf(out, "%ls\n", module_path);
  // Any copy loaded into the process by name counts, not only the binding's.
  std::fprintf(out, "%s\n", ::GetModuleHandleW(L"dllqupdate.dll") ? "loaded" : "not loaded");
  std::fprintf(out, "%08lx\n", static_cast<unsigned long>(updater.OnApplicationStartup()));
  std::fprintf(out, "%08lx\n", static_cast<unsigned long>(updater.OnApplicationUninstall()));
  std::fprintf(out, "%08lx\n", static_cast<unsigned long>(updater.SetApplicationState()));
  std::fclose(out);
  return 0;
}
