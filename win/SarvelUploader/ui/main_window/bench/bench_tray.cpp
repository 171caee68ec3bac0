// The tray icon's costs on the system's real tray, in one run:
// 1. 10,000 changes of the top status through the status registry, each a
//    frame refresh (NIM_MODIFY with data built afresh), beside 10,000 bare
//    NIM_MODIFY calls with prebuilt data on a plain window's icon;
// 2. the time from the start of the main loop to the first accepted NIM_ADD,
//    the frame's program against a minimal hidden-window program that adds
//    one icon, each in a fresh process of this program;
// 3. the private bytes of the frame's process while it idles.
// Anchor and frame take turns (1. in slices, 2. in pairs of starts) and the
// goal is judged on the median of the turns' ratios, so that other work on the
// machine falls on both alike.
//
// Arguments: a divisor of the change counts for a quick look (default 1).
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/bench/plain_tray_icon.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/process_entry.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int Slices = 10;
constexpr int StartPairs = 5;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench_tray_anchor::PlainData;

HWND MakePlainWindow() { return bench_tray_anchor::MakePlainWindow(L"BenchTrayPlain"); }

void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
}

// The minimal program: one hidden window, one icon; prints the milliseconds to the accepted add.
int MinimalStart() {
  const auto start = Clock::now();
  const HWND window = MakePlainWindow();
  NOTIFYICONDATAW data = PlainData(window);
  while (!::Shell_NotifyIconW(NIM_ADD, &data)) {
    ::Sleep(10);
    if (Clock::now() - start > std::chrono::seconds(60)) return 2;
  }
  std::printf("%.3f\n", Milliseconds(Clock::now() - start));
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  return 0;
}

struct Frame : ProcessEntry::IMainFrame {
  HWND CreateFrame() override { return frame.Create(); }
  CMainFrame frame;
};

sarvel::test::cloud_emulator* bench_emulator = nullptr;

void PrepareFrameProcess() {
  static sarvel::test::cloud_emulator emulator;
  bench_emulator = &emulator;
  UploaderHolder::SetCoreFactory([](const boost::filesystem::path& folder, bool) {
    return sarvel::core::detail::make_emulated_facade(*bench_emulator, folder);
  });
  Settings::SettingsManager::Instance().LoadCommon();
  InitializeUiRuntime();
  Logging::OpenGuiLog(Settings::GetSettingsFolder());
  ProcessEntry::Hooks hooks;
  hooks.make_frame = [] { return std::unique_ptr<ProcessEntry::IMainFrame>(new Frame()); };
  ProcessEntry::SetHooks(std::move(hooks));
}

// The frame's program: prints the milliseconds from the loop's start to the accepted add.
int FrameStart() {
  PrepareFrameProcess();
  Clock::time_point start;
  TrayShell::SetNotifyFunction([&start](DWORD message, const NOTIFYICONDATAW& data) {
    NOTIFYICONDATAW copy = data;
    const BOOL done = ::Shell_NotifyIconW(message, &copy);
    if (done && message == NIM_ADD) {
      std::printf("%.3f\n", Milliseconds(Clock::now() - start));
      ::PostMessageW(data.hWnd, WM_CLOSE, 0, 0);
    }
    return done;
  });
  start = Clock::now();
  ProcessEntry::RunMessageLoop();
  return 0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

double ChildMilliseconds(const char* mode) {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(path) + L"\" " + std::wstring(mode, mode + std::strlen(mode));
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ::CreatePipe(&read, &write, &inherit, 0);
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {sizeof(startup)};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return -1;
  ::CloseHandle(write);
  std::string output;
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got) output.append(buffer, got);
  ::WaitForSingleObject(info.hProcess, 120000);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  ::CloseHandle(read);
  // The last number printed (the frame's program may print log text before it).
  const std::size_t end = output.find_last_of("0123456789");
  if (end == std::string::npos) return -1;
  const std::size_t begin = output.find_last_not_of("0123456789.", end);
  return std::atof(output.substr(begin == std::string::npos ? 0 : begin + 1, end + 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal-start") == 0) return MinimalStart();
  if (argc > 1 && std::strcmp(argv[1], "--frame-start") == 0) return FrameStart();
  const int divisor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const int changes = 10000 / divisor;

  // 1. Bare modifies with prebuilt data on a plain window's icon, and the
  // frame's refresh on each change of the top kind, slice by slice.
  const HWND plain = MakePlainWindow();
  NOTIFYICONDATAW bare = PlainData(plain);
  if (!::Shell_NotifyIconW(NIM_ADD, &bare)) {
    std::printf("no tray: the shell refused the plain icon\n");
    return 1;
  }
  PrepareFrameProcess();
  Frame frame;
  if (!frame.CreateFrame()) {
    std::printf("the frame's window could not be made\n");
    return 1;
  }
  Pump();
  AppStatusRegistry& registry = AppStatusRegistry::Instance();
  int modifies = 0;
  TrayShell::SetNotifyFunction([&modifies](DWORD message, const NOTIFYICONDATAW& data) {
    modifies += message == NIM_MODIFY;
    NOTIFYICONDATAW copy = data;
    return ::Shell_NotifyIconW(message, &copy);
  });
  double bare_ms = 0, frame_ms = 0;
  std::vector<double> slice_ratios;
  for (int slice = 0; slice < Slices; ++slice) {
    // A set and a remove are two changes of the top kind, each matched by a bare modify.
    const int pairs = changes / 2 / Slices + (slice < changes / 2 % Slices ? 1 : 0);
    auto begin = Clock::now();
    for (int i = 0; i < 2 * pairs; ++i) ::Shell_NotifyIconW(NIM_MODIFY, &bare);
    const double bare_slice = Milliseconds(Clock::now() - begin);
    begin = Clock::now();
    for (int i = 0; i < pairs; ++i) {
      registry.Set(AppStatusKind::ShuttingDown, AppStatusRegistry::HandlerPtr());
      registry.Remove(AppStatusKind::ShuttingDown);
    }
    const double frame_slice = Milliseconds(Clock::now() - begin);
    bare_ms += bare_slice;
    frame_ms += frame_slice;
    if (bare_slice > 0) slice_ratios.push_back(frame_slice / bare_slice);
  }
  ::Shell_NotifyIconW(NIM_DELETE, &bare);
  Pump();
  const std::uint64_t idle_bytes = sarvel::test::bench_private_bytes();
  TrayShell::SetNotifyFunction(nullptr);
  ::DestroyWindow(frame.frame.GetWindow());
  Pump();

  const double refresh_ratio = Median(slice_ratios);
  std::printf("top-kind changes: %d, frame modifies %d\n", changes, modifies);
  std::printf("  frame refresh: %.1f ms (%.2f us each)\n", frame_ms, 1000.0 * frame_ms / changes);
  std::printf("  bare NIM_MODIFY: %.1f ms (%.2f us each)\n", bare_ms, 1000.0 * bare_ms / changes);
  std::printf("  ratio %.2f, median of %d slices (goal at most 1.25) %s\n", refresh_ratio, Slices,
              Verdict(modifies >= changes && refresh_ratio > 0 && refresh_ratio <= 1.25));

  // 2. Fresh processes, loop start to the first accepted add, in pairs.
  std::vector<double> minimal_runs, frame_runs, start_ratios;
  for (int pair = 0; pair < StartPairs; ++pair) {
    const double minimal_ms = ChildMilliseconds("--minimal-start");
    const double frame_start_ms = ChildMilliseconds("--frame-start");
    if (minimal_ms <= 0 || frame_start_ms <= 0) {
      std::printf("first NIM_ADD: a start printed no time (frame %.1f, minimal %.1f) MISSED\n", frame_start_ms,
                  minimal_ms);
      return 1;
    }
    minimal_runs.push_back(minimal_ms);
    frame_runs.push_back(frame_start_ms);
    start_ratios.push_back(frame_start_ms / minimal_ms);
    std::printf("  start pair %d: frame %.1f ms, minimal program %.1f ms, ratio %.2f\n", pair + 1, frame_start_ms,
                minimal_ms, frame_start_ms / minimal_ms);
  }
  const double start_ratio = Median(start_ratios);
  std::printf("first NIM_ADD: frame %.1f ms, minimal program %.1f ms (medians), ratio %.2f, median of %d pairs (goal at "
              "most 2) %s\n",
              Median(frame_runs), Median(minimal_runs), start_ratio, StartPairs, Verdict(start_ratio <= 2));
  // 3. The frame's process idle (signed out, in this benchmark).
  std::printf("private bytes of the idle frame's process: %llu\n", static_cast<unsigned long long>(idle_bytes));
  return 0;
}
