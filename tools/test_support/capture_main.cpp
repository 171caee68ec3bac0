// Writes the visible top-level windows of the running processes of one
// program, and the whole screen, as PNG files into a folder:
//   sarvel_capture FOLDER IMAGE_NAME
// gives FOLDER\screen.png and FOLDER\window-<n>.png, one line per file written.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/test_support/ui_test_support.hpp"

namespace {

// The match is on the whole file name without regard to case: "App.EXE" finds app.exe, but "app"
// or a full path finds nothing. A failed snapshot gives the same empty set as no match.
std::set<DWORD> processes_named(const std::wstring& image) {
  std::set<DWORD> ids;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry))
    if (::lstrcmpiW(entry.szExeFile, image.c_str()) == 0) ids.insert(entry.th32ProcessID);
  ::CloseHandle(snap);
  return ids;
}

struct Search {
  std::set<DWORD> processes;
  std::vector<HWND> windows;
};

// EnumWindows calls this once per top-level window, with the Search passed through lp; its process
// set must be filled before the enumeration starts.
BOOL CALLBACK collect(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  if (s->processes.count(pid) && ::IsWindowVisible(h)) s->windows.push_back(h);
  // FALSE would stop the enumeration at this window.
  return TRUE;
}

void report(const std::wstring& file, bool saved) {
  std::printf("%s %ls\n", saved ? "wrote" : "could not write", file.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sarvel_capture FOLDER IMAGE_NAME\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  ::CreateDirectoryW(folder.c_str(), nullptr);
  Search search;
  search.processes = processes_named(argv[2]);
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
  int n = 0;
  for (HWND h : search.windows) {
    // The number rises before each attempt, so a failed save leaves a gap: if the second of three
    // fails, window-1 and window-3 exist and the summary still says 3.
    const std::wstring file = folder + L"\\window-" + std::to_wstring(++n) + L".png";
    report(file, sarvel::test::ui::save_window_png(h, file));
  }
  std::printf("%d top-level window(s) of %ls in %u process(es)\n", n, argv[2],
              static_cast<unsigned>(search.processes.size()));
  const std::wstring screen = folder + L"\\screen.png";
  const bool saved = sarvel::test::ui::save_screen_png(screen);
  report(screen, saved);
  // Only the screen picture decides the exit code; a failed window shows in its output line alone.
  return saved ? 0 : 1;
}
