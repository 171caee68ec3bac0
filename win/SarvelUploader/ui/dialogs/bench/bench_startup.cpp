// The program's start as a user waits for it, each start a fresh process:
// 1. cold: a first start (no settings) to the login dialog shown, next to a
//    minimal program of this prefix (startup_probe_dialog) that shows an
//    in-memory dialog;
// 2. warm: a start with a stored login to the main window with the disk's
//    root listed, next to a minimal program ("--core") that starts the core
//    facade with the same token over an already synced folder and lists
//    the root;
// 3. the private bytes of the program at the main window, next to those of
//    the minimal core program at its root listed.
// The emulator runs in this process; the program reaches it through its tunnel.
#include "core/engine/tests/emulated_facade.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/demo_account.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_windows.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace drv = sarvel::test::driver;
namespace e2e = sarvel::test::end_to_end;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Runs = 3;
constexpr const wchar_t* ProbeTitle = L"Startup probe";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The ASCII texts of the emulator (origin, token, uid, login) as wide ones.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

fs::path SelfPath() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self);
}

bool LogHolds(const fs::path& folder, const std::string& part) {
  boost::system::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    if (it->path().extension() != ".log") continue;
    fs::ifstream in(it->path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

std::uint64_t PrivateBytes(HANDLE process) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine 8 leaves PrivateUsage at 0; the page-file usage is the same commit charge on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// The minimal core program: the facade started with the token over the
// folder given, then the root listed as the main window asks for it; prints
// "listed" once the root's items are in. Its first run (`first_sync`) also
// waits for the engine's idle, so that later runs start over a synced folder
// as the program's warm starts do.
int ProbeCore(const std::string& origin, const std::string& token, const std::string& uid, const fs::path& base,
              bool first_sync) {
  using namespace sarvel::core::detail;
  const fs::path settings = base / "settings", sync = base / "sync", tmp = base / "tmp";
  for (const auto& folder : {settings, sync, tmp}) fs::create_directories(folder);
  auto facade = make_facade_at(origin, settings, sarvel::test::emulator_trust());
  facade->configure(emulated_start_values(token, uid, sync, settings, tmp));
  auto handler = boost::make_shared<quiet_event_handler>();
  facade->set_event_handler(handler);
  if (!migrate_emulated_state_files(facade, sync)) return 2;
  if (facade->start(true, true) != core_application::application_state_started) return 3;
  const auto getter = facade->directory_contents_getter();
  if (!getter) return 4;
  const auto listed = std::make_shared<std::promise<std::size_t>>();
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  getter->get_contents(
      [listed, answered](const std::string&, int status, boost::shared_ptr<directory_contents> contents) {
        if (answered->exchange(true)) return;
        listed->set_value(status == 0 && contents ? contents->size() : 0);
      },
      "", false);
  auto items = listed->get_future();
  if (items.wait_for(120s) != std::future_status::ready || items.get() == 0) return 5;
  if (first_sync && !sarvel::test::wait_until([&] { return LogHolds(settings, "Core IDLE"); }, 180s, 50ms)) return 6;
  std::printf("listed %llu\n", static_cast<unsigned long long>(PrivateBytes(::GetCurrentProcess())));
  std::fflush(stdout);
  // Stopped and saved as the program's exit does; the parent's clock stopped at the line.
  facade->reset();
  return 0;
}

struct ProbeRun {
  double ms = -1;  // from the start to its line; negative when it printed none
  std::uint64_t private_bytes = 0;
};

// Runs this program with arguments and reads its line.
ProbeRun RunProbe(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return {};
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + SelfPath().wstring() + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  const auto start = Clock::now();
  const bool started = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &info) != 0;
  ::CloseHandle(write);
  char chunk[256];
  DWORD got = 0;
  std::string out;
  const bool printed = started && ::ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got;
  const double ms = Milliseconds(Clock::now() - start);
  if (printed) out.append(chunk, got);
  // The rest until it ends (a first run waits for the engine's idle).
  while (printed && ::ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got) out.append(chunk, got);
  ::CloseHandle(read);
  if (!started) return {};
  ::WaitForSingleObject(info.hProcess, 300000);
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  unsigned long long bytes = 0;
  if (!printed || code != 0 || std::sscanf(out.c_str(), "listed %llu", &bytes) != 1) {
    std::printf("the minimal core program failed (exit code %lu): %s\n", code, out.c_str());
    return {};
  }
  return {ms, bytes};
}

// Before each measured start. Wine's desktop process waits up to 2 s for the
// windows of a program that was ended to be withdrawn (Xvfb has no window
// manager to answer), and a process starting meanwhile waits with it.
void Settle() { ::Sleep(3000); }

// The minimal dialog program: the time from its start to its dialog shown.
double TimeProbeDialog() {
  Settle();
  const auto start = Clock::now();
  drv::program_process probe((SelfPath().parent_path() / L"startup_probe_dialog.exe").wstring());
  const HWND dialog = drv::wait_window([&] { return drv::top_window(probe.id(), L"", ProbeTitle); }, 60s);
  const double ms = Milliseconds(Clock::now() - start);
  if (dialog) ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  probe.stop(10000);
  return dialog ? ms : -1;
}

std::string ProxySettings(unsigned port) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorinUploaderSettings>\n"
         "  <Proxy><Config>2</Config><Server>127.0.0.1</Server><Port>" +
         std::to_string(port) + "</Port></Proxy>\n</QuorinUploaderSettings>\n";
}

void FirstStartState(unsigned proxy_port) {
  boost::system::error_code ignored;
  fs::remove_all(e2e::SettingsFolder(), ignored);
  fs::create_directories(e2e::SettingsFolder(), ignored);
  fs::ofstream(e2e::SettingsFolder() / "settings.xml", std::ios::binary) << ProxySettings(proxy_port);
}

// Ends the program as its "Exit" command does, so that the stored login reaches settings.xml.
void ExitProgram(drv::program_process& program, HWND main) {
  ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(MainWindowCommand::Exit, 0), 0);
  program.stop(30000);
}

void Report(const char* what, double program, double minimal, double goal) {
  const double ratio = minimal > 0 ? program / minimal : 0;
  std::printf("%s: program %.0f ms, minimal %.0f ms, ratio %.2f (goal at most %.1f) %s\n", what, program, minimal, ratio,
              goal, program > 0 && minimal > 0 && ratio <= goal ? "met" : "MISSED");
}

int Bench() {
  sarvel::test::cloud_emulator emulator;
  const auto account = sarvel::test::add_demo_account(emulator);
  const std::wstring program_path = (SelfPath().parent_path().parent_path().parent_path() / L"SarvelUploader.exe").wstring();

  // 1. Cold start to the login dialog.
  std::vector<double> cold, cold_minimal;
  for (int run = 0; run < Runs; ++run) {
    cold_minimal.push_back(TimeProbeDialog());
    FirstStartState(emulator.proxy_port());
    Settle();
    const auto start = Clock::now();
    drv::program_process program(program_path);
    const HWND dialog = drv::wait_window([&] { return drv::top_window(program.id(), L"", e2e::LoginTitle); }, 120s);
    if (!dialog) {
      std::printf("cold start: no login dialog\n");
      return 1;
    }
    cold.push_back(Milliseconds(Clock::now() - start));
    program.stop(0);
  }
  Report("cold start to the login dialog", Median(cold), Median(cold_minimal), 2.0);

  // A sign-in whose login is stored, and the first sync done, for the warm starts.
  std::printf("signing in for the warm starts\n");
  std::fflush(stdout);
  FirstStartState(emulator.proxy_port());
  {
    drv::program_process program(program_path);
    const HWND dialog = drv::wait_window([&] { return drv::top_window(program.id(), L"", e2e::LoginTitle); }, 120s);
    if (!dialog || !e2e::SignIn(dialog, Wide(account.login), Wide(account.password))) return 1;
    const HWND main = e2e::WaitMainWindowWithCloud(program.id(), 180s);
    if (!main || !sarvel::test::wait_until([] { return e2e::LogsHold("Core IDLE"); }, 180s, 100ms)) {
      std::printf("sign-in: the main window did not show the synced cloud\n");
      return 1;
    }
    ExitProgram(program, main);
  }

  // 2. Warm start to the main window with the root listed; 3. its private bytes.
  std::vector<double> warm, warm_minimal;
  std::uint64_t private_bytes = 0, minimal_private_bytes = 0;
  const fs::path core_base = fs::temp_directory_path() / "bench_startup_core";
  boost::system::error_code ignored;
  fs::remove_all(core_base, ignored);
  // The origin is answered by value: one string, not the ends of two.
  const std::string origin = emulator.https_origin();
  const std::wstring core_arguments = L"--core " + Wide(origin) + L" " + Wide(account.token) + L" " +
                                      Wide(account.uid) + L" \"" + core_base.wstring() + L"\" ";
  std::printf("the minimal core program's first run\n");
  std::fflush(stdout);
  // Its first run syncs the folder; the measured ones start over a synced one.
  if (RunProbe(core_arguments + L"first").ms < 0) return 1;
  for (int run = 0; run < Runs; ++run) {
    Settle();
    const auto start = Clock::now();
    drv::program_process program(program_path);
    // Looked for every 5 ms: the minimal program's line is read the moment it comes.
    const HWND main = e2e::WaitMainWindowWithCloud(program.id(), 120s, 5ms);
    if (!main) {
      std::printf("warm start: no main window with the cloud listed\n");
      return 1;
    }
    warm.push_back(Milliseconds(Clock::now() - start));
    private_bytes = std::max(private_bytes, PrivateBytes(program.handle()));
    ExitProgram(program, main);
    Settle();
    const ProbeRun minimal = RunProbe(core_arguments + L"warm");
    if (minimal.ms < 0) return 1;
    warm_minimal.push_back(minimal.ms);
    minimal_private_bytes = std::max(minimal_private_bytes, minimal.private_bytes);
  }
  Report("warm start to the main window with the root listed", Median(warm), Median(warm_minimal), 1.5);
  std::printf("private bytes at the root listed: program %.1f MiB, minimal core program %.1f MiB, ratio %.2f\n",
              private_bytes / 1048576.0, minimal_private_bytes / 1048576.0,
              minimal_private_bytes ? static_cast<double>(private_bytes) / minimal_private_bytes : 0.0);
  fs::remove_all(core_base, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A child run never falls through to the whole bench.
  if (argc > 1 && std::string(argv[1]) == "--core")
    return argc == 7 ? ProbeCore(argv[2], argv[3], argv[4], argv[5], std::string(argv[6]) == "first") : 9;
  try {
    return Bench();
  } catch (const std::exception& e) {
    std::printf("bench_startup: %s\n", e.what());
    return 1;
  }
}
