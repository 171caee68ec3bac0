// The program's start as a user waits for it, each start a fresh process:
// 1. cold: a first start (no settings) to the login dialog shown, next to a
//    minimal program of this prefix (startup_probe_dialog) that shows an
//    in-memory dialog;
// 2. warm: a start with a stored login to the main window with the disk's
//    root listed, next to a minimal program ("--core") that starts the core
//    facade with the same token and waits for the root's first listing
//    (the engine idle over an already synced folder);
// 3. the private bytes of the program at the main window.
// The emulator runs in this process; the program reaches it through its tunnel.
#include "core/engine/tests/emulated_facade.hpp"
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
#include <chrono>
#include <cstdio>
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

// The minimal core program: the facade started with the token; prints the
// milliseconds to the engine's idle over the folder given.
int ProbeCore(const std::string& origin, const std::string& token, const std::string& uid, const fs::path& base) {
  using namespace sarvel::core::detail;
  const auto start = Clock::now();
  const fs::path settings = base / "settings", sync = base / "sync", tmp = base / "tmp";
  for (const auto& folder : {settings, sync, tmp}) fs::create_directories(folder);
  // Only this run's idle counts.
  boost::system::error_code ignored;
  for (fs::directory_iterator it(settings, ignored), end; !ignored && it != end; it.increment(ignored))
    if (it->path().extension() == ".log") fs::remove(it->path(), ignored);
  auto facade = make_facade_at(origin, settings, sarvel::test::emulator_trust());
  facade->configure(emulated_start_values(token, uid, sync, settings, tmp));
  auto handler = boost::make_shared<quiet_event_handler>();
  facade->set_event_handler(handler);
  if (!migrate_emulated_state_files(facade, sync)) return 2;
  if (facade->start(true, true) != core_application::application_state_started) return 3;
  if (!sarvel::test::wait_until([&] { return LogHolds(settings, "Core IDLE"); }, 120s, 10ms)) return 4;
  std::printf("%.3f\n", Milliseconds(Clock::now() - start));
  std::fflush(stdout);
  ::ExitProcess(0);  // the figure is out; the engine's orderly stop is not measured
}

// Runs this program with arguments and answers the number it prints; negative on failure.
double RunProbe(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return -1;
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + SelfPath().wstring() + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  const bool started = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &info) != 0;
  ::CloseHandle(write);
  std::string out;
  char chunk[256];
  DWORD got = 0;
  while (started && ::ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got) out.append(chunk, got);
  ::CloseHandle(read);
  if (!started) return -1;
  ::WaitForSingleObject(info.hProcess, 60000);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  return out.empty() ? -1 : std::atof(out.c_str());
}

// The minimal dialog program: the time from its start to its dialog shown.
double TimeProbeDialog() {
  const auto start = Clock::now();
  drv::program_process probe((SelfPath().parent_path() / L"startup_probe_dialog.exe").wstring());
  const HWND dialog = drv::wait_window([&] { return drv::top_window(probe.id(), L"", ProbeTitle); }, 60s);
  const double ms = Milliseconds(Clock::now() - start);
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

std::uint64_t PrivateBytes(HANDLE process) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine 8 leaves PrivateUsage at 0; the page-file usage is the same commit charge on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

void Report(const char* what, double program, double minimal, double goal) {
  const double ratio = minimal > 0 ? program / minimal : 0;
  std::printf("%s: program %.0f ms, minimal %.0f ms, ratio %.2f (goal at most %.1f) %s\n", what, program, minimal, ratio,
              goal, program > 0 && minimal > 0 && ratio <= goal ? "met" : "not met");
}

int Bench() {
  sarvel::test::cloud_emulator emulator;
  const auto account = sarvel::test::add_demo_account(emulator);
  const std::wstring program_path = (SelfPath().parent_path().parent_path().parent_path() / L"SarvelUploader.exe").wstring();

  // 1. Cold start to the login dialog.
  std::vector<double> cold, cold_minimal;
  for (int run = 0; run < Runs; ++run) {
    FirstStartState(emulator.proxy_port());
    const auto start = Clock::now();
    drv::program_process program(program_path);
    const HWND dialog = drv::wait_window([&] { return drv::top_window(program.id(), L"", e2e::LoginTitle); }, 120s);
    if (!dialog) {
      std::printf("cold start: no login dialog\n");
      return 1;
    }
    cold.push_back(Milliseconds(Clock::now() - start));
    program.stop(0);
    cold_minimal.push_back(TimeProbeDialog());
  }
  Report("cold start to the login dialog", Median(cold), Median(cold_minimal), 2.0);

  // A sign-in whose login is stored, and the first sync done, for the warm starts.
  std::printf("signing in for the warm starts\n");
  std::fflush(stdout);
  FirstStartState(emulator.proxy_port());
  {
    drv::program_process program(program_path);
    const HWND dialog = drv::wait_window([&] { return drv::top_window(program.id(), L"", e2e::LoginTitle); }, 120s);
    const std::wstring login(account.login.begin(), account.login.end());
    const std::wstring password(account.password.begin(), account.password.end());
    if (!dialog || !e2e::SignIn(dialog, login, password)) return 1;
    const HWND main = e2e::WaitMainWindowWithCloud(program.id(), 180s);
    if (!main || !sarvel::test::wait_until([] { return e2e::LogsHold("Core IDLE"); }, 180s, 100ms)) {
      std::printf("sign-in: the main window did not show the synced cloud\n");
      return 1;
    }
    ExitProgram(program, main);
  }

  // 2. Warm start to the main window with the root listed; 3. its private bytes.
  std::vector<double> warm, warm_minimal;
  std::uint64_t private_bytes = 0;
  const fs::path core_base = fs::temp_directory_path() / "bench_startup_core";
  const std::wstring core_arguments = L"--core " + std::wstring(emulator.https_origin().begin(), emulator.https_origin().end()) +
                                      L" " + std::wstring(account.token.begin(), account.token.end()) + L" " +
                                      std::wstring(account.uid.begin(), account.uid.end()) + L" \"" +
                                      core_base.wstring() + L"\"";
  std::printf("the minimal core program's first run\n");
  std::fflush(stdout);
  RunProbe(core_arguments);  // its first run syncs the folder; the measured ones start over a synced one
  for (int run = 0; run < Runs; ++run) {
    const auto start = Clock::now();
    drv::program_process program(program_path);
    const HWND main = e2e::WaitMainWindowWithCloud(program.id(), 120s);
    if (!main) {
      std::printf("warm start: no main window with the cloud listed\n");
      return 1;
    }
    warm.push_back(Milliseconds(Clock::now() - start));
    private_bytes = std::max(private_bytes, PrivateBytes(program.handle()));
    ExitProgram(program, main);
    warm_minimal.push_back(RunProbe(core_arguments));
  }
  Report("warm start to the main window with the root listed", Median(warm), Median(warm_minimal), 1.5);
  std::printf("private bytes of the program at the main window: %.1f MiB\n", private_bytes / 1048576.0);
  boost::system::error_code ignored;
  fs::remove_all(core_base, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--core") return ProbeCore(argv[2], argv[3], argv[4], argv[5]);
  try {
    return Bench();
  } catch (const std::exception& e) {
    std::printf("bench_startup: %s\n", e.what());
    return 1;
  }
}
