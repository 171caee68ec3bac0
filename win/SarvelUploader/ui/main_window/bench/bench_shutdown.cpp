// The stop road and the GUI thread's answers, each run in a fresh process of
// this program that runs the program's own entry (the frame, the services and
// the core against the emulator):
// 1. Exit from the tray menu to the process ended, in each state a user may
//    end the program in, next to the same program's Exit when idle and to a
//    bare program that only adds and removes a tray icon;
// 2. the Shell_NotifyIconW(NIM_DELETE) of the frame's Exit next to the same
//    call in a bare window of this process (a cost of the system's tray);
// 3. the longest time the GUI thread leaves a WM_NULL unanswered during the
//    sign-in, the first sync of 1,000 files, browsing, the preferences and Exit.
//
// Arguments: the runs per figure (default 3; the median is given with the runs).
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/bench/plain_tray_icon.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/http/http_connection.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/holder_dialogs.hpp"
#include "win/SarvelUploader/services/sync_user_interface.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/process_entry.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_user_interface.hpp"

#include <boost/filesystem/operations.hpp>

#include <prsht.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// RunChild puts the mode here and main reads it back: a name from States, "bare" or
// "responsiveness". Unset or empty means this process is the parent that does the measuring.
const wchar_t ChildVariable[] = L"SARVEL_BENCH_SHUTDOWN_CHILD";
// These strings are the child's mode, the branch keys in MakeState and the row labels of the
// report. "idle" has to stay first, because main divides the later medians by it; it has no branch
// in MakeState, as nothing more is to be set up.
const char* const States[] = {"idle",      "held upload", "held answer",  "network off",
                              "no answer", "no host",     "push stalled", "just signed in"};
// Browsing is given with and without the opening of the main window.
const char* const Phases[] = {"sign-in",  "first sync of 1,000 files", "opening the main window",
                              "browsing", "preferences",               "Exit"};
const double ExitGoalMs = 3000;
const double AnswerGoalMs = 250;
const auto Patience = 180s;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The same clock in every process of the machine.
long long Ticks() {
  // The raw count is printed by the child and subtracted by the parent, so neither process has to
  // convert before the two are compared.
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Takes a difference of two Ticks() values. With a frequency of 10,000,000 per second, 25,000,000
// ticks give 2500 ms.
double TicksToMs(long long ticks) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

std::wstring Variable(const wchar_t* name) {
  wchar_t value[256] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, 256);
  // When the buffer is too small the call returns the size it needs, which is 256 or more, so an
  // overlong value reads as empty instead of cut off.
  return length && length < 256 ? std::wstring(value) : std::wstring();
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // A child's stdout is a pipe and would be buffered. Flushing here keeps the lines already said
  // even if the parent has to terminate the process.
  std::fflush(stdout);
}

// Tests the condition at once and then about every 20 ms. The deadline is looked at only after a
// failed test, so a condition that itself takes long can overrun the limit.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    ::Sleep(20);
  }
  return true;
}

// ---- the child: the program's entry with the frame against the emulator ----

class Frame : public ProcessEntry::IMainFrame {
public:
  HWND CreateFrame() override { return frame_.Create(); }

private:
  // Held by value, so the CMainFrame lives exactly as long as the object that the make_frame hook
  // hands to the entry.
  CMainFrame frame_;
};

// Runs the function with the frame on the GUI thread and brings its result back to the calling
// thread. The lambda refers to locals of this call, so Invoke must not return before it has run.
// The function has to return a value, even if nobody needs it.
template <class F>
auto OnGui(F function) -> decltype(function(std::declval<CMainFrame&>())) {
  using Result = decltype(function(std::declval<CMainFrame&>()));
  // Stays the answer when there is no frame: false for a bool, null for an HWND. Polling callers
  // such as SignedIn therefore just keep waiting.
  Result result{};
  GUIThreadInvoker::Invoke([&] {
    if (CMainFrame* frame = GetMainFrame()) result = function(*frame);
  });
  return result;
}

HWND FrameWindow() {
  const HWND frame = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
  DWORD process = 0;
  if (frame) ::GetWindowThreadProcessId(frame, &process);
  // FindWindowW looks through the windows of all processes on the desktop. The check keeps the
  // driver from posting commands to a frame that belongs to another instance.
  return process == ::GetCurrentProcessId() ? frame : nullptr;
}

// The core factory keeps a reference to this object, so it must outlive the entry's run. Both
// children that own one leave through std::exit, which does not unwind the stack, so its
// destructors do not run.
struct ChildRun {
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  fs::path sync_folder;
};

// As the program's entry registers them, and a signed-in account whose token is stored.
void PrepareChild(ChildRun& run, bool syncs_all) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
  boost::system::error_code ignored;
  // Together with the registry key deleted above, this gives each child the same start whatever an
  // earlier run left behind. It empties the current user's settings folder; if the folder is
  // missing, the loop simply has nothing to do.
  const fs::path folder = Settings::GetSettingsFolder();
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    fs::remove_all(it->path(), ignored);
  sarvel::test::cloud_account account;
  account.login = "ann";
  account.password = "pw";
  account.uid = "4001";
  // The uid, login and token must stay equal to those stored in LastAuth below; they are what ties
  // the stored sign-in to this account.
  account.token = "tok-bench";
  account.unlimited_upload = true;
  run.emulator.tree().add_account(account);
  // The marker file: MakeState takes its sync as the sign that the start is over, and the
  // responsiveness run counts it as the one file beyond the 1,000.
  run.emulator.tree().put_file("a.txt", "12345");
  UploaderHolder::SetFirstStartSyncsAll(syncs_all);
  UploaderHolder::SetCoreFactory([&run](const fs::path& settings_folder, bool) {
    return sarvel::core::detail::make_emulated_facade(run.emulator, settings_folder);
  });
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  // Loading comes before the assignments, so that it cannot overwrite them, and Save comes after
  // the last one, so that the entry finds them stored.
  settings.LoadCommon();
  run.sync_folder = run.temp.path() / L"Sync Ann";
  settings.User.SyncFolder.Assign(run.sync_folder.wstring());
  settings.LastAuth.LastUserID.Assign("4001");
  settings.LastAuth.LastUserName.Assign("ann");
  settings.LastAuth.SetToken("tok-bench");
  settings.Save();
  // Static because only their addresses are handed on below, and those are used long after this
  // function has returned.
  static CSyncUserInterface sync_user_interface;
  static COperationDialogs operation_dialogs;
  static MessageDialogs::HolderDialogs holder_dialogs;
  Uploader::SetSyncUserInterface(&sync_user_interface);
  Uploader::SetOperationDialogs(&operation_dialogs);
  Uploader::SetHolderDialogs(&holder_dialogs);
  Settings::SetPreferencesDialogFactory(&MakePreferencesDialog);
  ProcessEntry::Hooks hooks;
  hooks.make_frame = [] { return std::unique_ptr<ProcessEntry::IMainFrame>(new Frame()); };
  ProcessEntry::SetHooks(std::move(hooks));
}

bool SignedIn() {
  return OnGui([](CMainFrame& frame) { return frame.IsCoreStarted(); });
}

bool Synced(const fs::path& file) {
  return OnGui([&](CMainFrame& frame) { return frame.GetSyncedCloudPath(file.wstring(), nullptr, nullptr); });
}

// Makes the state, then asks for Exit as the tray menu does; prints the moment it asked.
void MakeState(ChildRun& run, const std::string& state, HWND window) {
  // Lies beside the sync folder, not in it, so the file goes up only when upload() asks for it.
  const fs::path big = run.temp.path() / L"held.bin";
  {
    // 16 MiB, four times the 4 MiB given to the stalled request body below, so the upload is far
    // from complete when that fault takes hold.
    std::string bytes(16 << 20, '\0');
    // Fills the file with varied bytes instead of zeros. The value is bits 13 to 20 of the
    // product, so it is the same with a 32-bit size_t, where the product wraps; index 1 gives 187.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The stream is a temporary and closes at the end of this statement, so the whole file is on
    // disk before an upload can open it.
    std::ofstream(big.string(), std::ios::binary) << bytes;
  }
  // Starts the upload on the GUI thread. The true it returns carries no meaning; OnGui needs some
  // value.
  const auto upload = [&] {
    OnGui([&](CMainFrame& frame) {
      frame.Upload(big.wstring(), "held.bin", false, false);
      return true;
    });
  };
  // This state waits only for the core to have started, so that Exit can meet the work that
  // follows a sign-in. The others wait for a.txt, so that this work does not blur their figures.
  if (state == "just signed in") {
    if (!WaitUntil(&SignedIn, Patience)) return Say("error never signed in");
  } else if (!WaitUntil([&] { return Synced(run.sync_folder / L"a.txt"); }, Patience)) {
    return Say("error a.txt was never synced");
  }
  // Half an hour, longer than the ten minutes RunChild allows, so a held request cannot come free
  // by itself and let a stuck Exit pass as a finished one.
  const auto held_for = 1800s;
  if (state == "held upload") {
    sarvel::test::fault held;
    held.method = "PUT";
    held.kind = sarvel::test::fault::stall_request_body;
    held.bytes = 4 << 20;
    held.duration = held_for;
    // Scripted before the upload starts, or the request could pass before the fault is in place.
    // The wait below ends once the fault has fired, so Exit really meets a held body.
    run.emulator.script_fault("/upload-target/*", held);
    upload();
    if (!WaitUntil([&] { return run.emulator.unfired_faults().empty(); }, Patience)) return Say("error no held body");
  } else if (state == "held answer") {
    sarvel::test::fault held;
    held.method = "PUT";
    held.kind = sarvel::test::fault::hold;
    run.emulator.script_fault("/upload-target/*", held);
    upload();
    // Waits until the emulator is holding an answer, which means the request has arrived and the
    // program is waiting for the reply.
    if (!WaitUntil([&] { return run.emulator.held_answers() > 0; }, Patience)) return Say("error no answer held");
  } else if (state == "network off") {
    run.emulator.set_offline(true);
    ::PostMessageW(window, 0x8007, 2, 0);
    // Exit is asked for only after the frame itself reports the lost connection, not merely after
    // the emulator went offline.
    if (!WaitUntil([] { return !OnGui([](CMainFrame& frame) { return frame.IsConnected(); }); }, 60s))
      return Say("error never offline");
  } else if (state == "no answer") {
    sarvel::test::fault silent;
    silent.kind = sarvel::test::fault::stall;
    silent.duration = held_for;
    silent.times = 0;
    // Unlike the two upload states, this fault names no method and is scripted for "*" instead of
    // the upload path.
    run.emulator.script_fault("*", silent);
    upload();
    if (!WaitUntil([&] { return run.emulator.unfired_faults().empty(); }, Patience)) return Say("error no request met");
  } else if (state == "no host") {
    // Static because the lookup below may still be running when this function has returned; that
    // also lets both lambdas use the counter without a capture.
    static std::atomic<int> lookups{0};
    // Put in place before the emulator goes off and on again and before the upload, so a lookup
    // that these cause meets this one.
    sarvel::core::http::set_host_lookup([](const std::string&, const std::string&, boost::system::error_code&) {
      ++lookups;
      // Never returns: the calling thread stays stuck until the process ends, and Exit has to cope
      // with that. The return after it is not reached.
      for (;;) ::Sleep(INFINITE);
      return boost::asio::ip::tcp::resolver::results_type();
    });
    run.emulator.set_offline(true);
    run.emulator.set_offline(false);
    upload();
    if (!WaitUntil([] { return lookups > 0; }, Patience)) return Say("error no lookup");
  } else if (state == "push stalled") {
    // The silence itself is scripted in ExitChild, before the entry runs. Here the driver only
    // waits until the subscription exists, then adds an upload.
    if (!run.emulator.push().wait_for_subscriptions(1, Patience)) return Say("error no push subscription");
    upload();
  }
  // The clock of the Exit figure starts here, and DriveExit posts the command right after. The
  // error returns above skip this line, so such a run has no exit time and main counts it as
  // failed.
  Say("asked " + std::to_string(Ticks()));
}

// Exit is asked for even when the state could not be made, so that the run ends.
void DriveExit(ChildRun& run, const std::string& state) {
  HWND window = nullptr;
  // Without a frame there is no window to post Exit to, so the entry is left running until
  // RunChild's limit ends the process.
  if (!WaitUntil([&] { return (window = FrameWindow()) != nullptr; }, Patience)) return Say("error no frame");
  MakeState(run, state, window);
  ::PostMessageW(window, WM_COMMAND, 20004, 0);
}

int ExitChild(const std::string& state) {
  ChildRun run;
  PrepareChild(run, false);
  if (state == "push stalled") {
    // Scripted before the entry runs, so that the program's first subscription already meets it.
    sarvel::test::push_fault silent;
    silent.kind = sarvel::test::push_fault::silent;
    run.emulator.push().script_fault(silent);
  }
  // The tray's own call, timed.
  TrayShell::SetNotifyFunction([](DWORD message, const NOTIFYICONDATAW& data) {
    // Shell_NotifyIconW takes a pointer to non-const data, and the hook gets a const reference.
    NOTIFYICONDATAW copy = data;
    const auto begin = Clock::now();
    const BOOL done = ::Shell_NotifyIconW(message, &copy);
    // Printed after the time was taken. If the frame should remove its icon more than once, the
    // parent uses the first line, as Value returns the first match.
    if (message == NIM_DELETE) Say("nim_delete " + std::to_string(Milliseconds(Clock::now() - begin)));
    return done;
  });
  std::thread driver([&] { DriveExit(run, state); });
  // Detached, not joined: the driver may still be waiting on something when the entry returns, and
  // a join would add that wait to the measured time. Its references stay valid because std::exit
  // leaves this stack as it is.
  driver.detach();
  const int code = ProcessEntry::RunEntryPoint();
  Say("code " + std::to_string(code));
  // As the program's entry returns; the emulator, on this stack, ends with the
  // process and is not waited for (its held requests are not the program's).
  std::exit(code);
}

// A bare program: one hidden window and one icon, removed at the end.
using bench_tray_anchor::PlainData;

HWND MakePlainWindow() { return bench_tray_anchor::MakePlainWindow(L"BenchShutdownPlain"); }

// Prints the same "asked" and "nim_delete" lines as ExitChild, so RunChild and main read both
// kinds of child alike.
int BareChild() {
  const HWND window = MakePlainWindow();
  NOTIFYICONDATAW data = PlainData(window);
  // Retried for up to a minute, as adding fails while no tray is ready to take the icon. Exit code
  // 2 then appears in the report through SayErrors.
  if (!WaitUntil([&] { return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE; }, 60s)) return 2;
  Say("asked " + std::to_string(Ticks()));
  const auto begin = Clock::now();
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  Say("nim_delete " + std::to_string(Milliseconds(Clock::now() - begin)));
  ::DestroyWindow(window);
  // ExitProcess does not flush the C streams, so anything still buffered would be lost.
  std::fflush(nullptr);
  ::ExitProcess(0);
}

// The phases, each with a probe of its own on the frame's window.
class PhaseProbe {
public:
  // The probe gets the function and not a handle, because the first phase begins before the entry
  // has created the frame.
  void Begin() { probe_.emplace(&FrameWindow); }
  void End(const char* phase) {
    // An End without an open phase does nothing. DriveResponsiveness relies on this when it closes
    // a "failed phase" that may not exist.
    if (!probe_) return;
    probe_->stop();
    // Gives a line such as "phase Exit 31 200": the longest wait, then the number of answers. The
    // parent's atof stops at the space and takes 31.
    Say(std::string("phase ") + phase + " " + std::to_string(probe_->longest().count()) + " " +
        std::to_string(probe_->answers()));
    probe_.reset();
  }

private:
  std::optional<sarvel::test::ui::ResponsivenessProbe> probe_;
};

std::size_t FilesIn(const fs::path& folder) {
  std::size_t count = 0;
  boost::system::error_code error;
  // Names that begin with a tilde are left out: "~x" is skipped, "a~.txt" counts. A folder that
  // does not exist yet gives 0, so the caller can poll from the start.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (fs::is_regular_file(it->path(), error) && it->path().filename().wstring().find(L'~') != 0) ++count;
  return count;
}

// False when a phase could not be made; Exit is asked for all the same.
bool DrivePhases(ChildRun& run, PhaseProbe& probe, HWND window) {
  // Leaves the current phase open. DriveResponsiveness closes it under a name that is not in
  // Phases, so the parent finds no figure for it and the goal counts as missed.
  const auto fail = [](const std::string& text) {
    Say("error " + text);
    return false;
  };
  if (!WaitUntil(&SignedIn, Patience)) return fail("never signed in");
  // This phase was begun in ResponsivenessChild, before the entry ran, so it covers the program's
  // start as well.
  probe.End(Phases[0]);

  probe.Begin();
  // a.txt and the 1,000 files of the ten folders.
  if (!WaitUntil([&] { return FilesIn(run.sync_folder) >= 1001; }, 600s))
    return fail("the first sync left " + std::to_string(FilesIn(run.sync_folder)) + " files");
  probe.End(Phases[1]);

  probe.Begin();
  ::PostMessageW(window, WM_COMMAND, 20001, 0);
  HWND main_window = nullptr;
  if (!WaitUntil(
          [&] {
            // The list of main windows is read on the GUI thread. HWND() gives both branches the
            // same type and means that there is no window yet.
            main_window = OnGui([](CMainFrame& frame) {
              return frame.GetMainWindows().empty() ? HWND() : frame.GetMainWindows().front()->GetHwnd();
            });
            return main_window && ::IsWindowVisible(main_window);
          },
          60s))
    return fail("no main window");
  probe.End(Phases[2]);
  probe.Begin();
  for (int round = 0; round < 2; ++round)
    for (int folder = 0; folder < 10; ++folder) {
      const std::string name = "folder" + std::to_string(folder);
      // In the window that is open, as the tree's clicks do.
      if (!OnGui([&](CMainFrame& frame) {
            return !frame.GetMainWindows().empty() && frame.GetMainWindows().front()->NavigateTo(name, false, true);
          }))
        return fail(name + " could not be shown");
      // Widening char by char is enough because the folder names are plain ASCII.
      const std::wstring title(name.begin(), name.end());
      // NavigateTo only starts the change. The folder counts as shown once the text of some main
      // window equals its name, for example "folder3".
      const auto shown = [&] {
        return OnGui([&](CMainFrame& frame) {
          for (const auto& shown_window : frame.GetMainWindows())
            if (sarvel::test::ui::window_text(shown_window->GetHwnd()) == title) return true;
          return false;
        });
      };
      if (!WaitUntil(shown, 60s))
        return fail(name + " never showed; the first window shows \"" +
                    [&] {
                      const std::wstring text = sarvel::test::ui::window_text(main_window);
                      return std::string(text.begin(), text.end());
                    }() +
                    "\"");
    }
  probe.End(Phases[3]);

  probe.Begin();
  ::PostMessageW(window, WM_COMMAND, 20008, 0);
  HWND dialog = nullptr;
  // Goes through OnGui although it does not use the frame, because the settings dialog is to be
  // read on the GUI thread. It answers null until the sheet is visible.
  const auto preferences = [] {
    return OnGui([](CMainFrame&) {
      const auto& sheet = Settings::SettingsManager::Instance().SettingsDialog();
      const HWND shown = sheet ? sheet->Window() : nullptr;
      return shown && ::IsWindowVisible(shown) ? shown : HWND();
    });
  };
  if (!WaitUntil([&] { return (dialog = preferences()) != nullptr; }, 60s))
    return fail("no preferences");
  ::Sleep(500);
  // Its pages in turn, as a user looks through them, then Cancel.
  for (int page = 0; page < 8; ++page) {
    ::PostMessageW(dialog, PSM_SETCURSEL, static_cast<WPARAM>(page), 0);
    ::Sleep(100);
  }
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  // Waits for the window to be gone and not just hidden, so the phase includes the destruction
  // that main later compares with a plain window's.
  if (!WaitUntil([&] { return !::IsWindow(dialog); }, 60s)) return fail("the preferences stayed");
  probe.End(Phases[4]);

  return true;
}

void DriveResponsiveness(ChildRun& run, PhaseProbe& probe, bool& measured) {
  HWND window = nullptr;
  if (!WaitUntil([&] { return (window = FrameWindow()) != nullptr; }, Patience)) return Say("error no frame");
  // Written on the driver thread and read by ResponsivenessChild only after the join, so a plain
  // bool is enough.
  measured = DrivePhases(run, probe, window);
  probe.End("failed phase");
  // Begun before the command is posted, so that the whole of Exit is covered. ResponsivenessChild
  // ends it, because the entry returns on the other thread.
  probe.Begin();
  ::PostMessageW(window, WM_COMMAND, 20004, 0);
}

int ResponsivenessChild() {
  ChildRun run;
  PrepareChild(run, true);
  // Ten folders of 100 files, put in place before the entry runs. The texts all differ:
  // folder3/f7.txt holds "content 307".
  for (int folder = 0; folder < 10; ++folder)
    for (int file = 0; file < 100; ++file)
      run.emulator.tree().put_file("folder" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt",
                                   "content " + std::to_string(folder * 100 + file));
  PhaseProbe probe;
  // The probe changes hands and is not shared: begun here before the driver exists, used by the
  // driver, and touched here again only after the join.
  probe.Begin();
  bool measured = false;
  std::thread driver([&] { DriveResponsiveness(run, probe, measured); });
  const int code = ProcessEntry::RunEntryPoint();
  driver.join();
  if (measured) probe.End(Phases[5]);
  Say("code " + std::to_string(code));
  std::exit(code);
}

// ---- the parent ----

struct ChildResult {
  std::vector<std::string> lines;
  double exit_ms = -1;  // from "asked" to the process ended
  bool ended = false;
  DWORD code = STILL_ACTIVE;
};

// The space after the key belongs to the match, so a key cannot match a longer word. With "phase
// Exit", the line "phase Exit 31 200" gives "31 200"; no match gives an empty string.
std::string Value(const ChildResult& result, const std::string& key) {
  for (const std::string& line : result.lines)
    if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
  return std::string();
}

ChildResult RunChild(const std::string& mode) {
  ChildResult result;
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Kept in a string of its own because CreateProcessW may write to the command line it is given.
  // The mode goes through the environment, so the entry sees only -silent.
  std::wstring line = L"\"" + std::wstring(path) + L"\" -silent";
  ::SetEnvironmentVariableW(ChildVariable, std::wstring(mode.begin(), mode.end()).c_str());
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  // The pipe is created inheritable for the child's sake, and the read end is then taken out of
  // that. The parent also closes its own write end after the start; otherwise the reader would
  // never see the end of the output.
  HANDLE read = nullptr, write = nullptr;
  ::CreatePipe(&read, &write, &inherit, 0);
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {sizeof(startup)};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  const BOOL started = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  ::SetEnvironmentVariableW(ChildVariable, nullptr);
  ::CloseHandle(write);
  if (!started) {
    ::CloseHandle(read);
    return result;
  }
  std::string output;
  // Read on a thread of its own: a child that fills the pipe would block in its output while the
  // parent waits for it to end.
  std::thread reader([&] {
    char buffer[512];
    DWORD got = 0;
    while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got) output.append(buffer, got);
  });
  // Up to ten minutes: the first sync of the responsiveness run is the longest.
  result.ended = ::WaitForSingleObject(info.hProcess, 600000) == WAIT_OBJECT_0;
  // Taken right after the wait, so that reading the rest of the output and closing handles do not
  // count towards the Exit time.
  const long long ended_at = Ticks();
  // Ending the process also closes its end of the pipe, which lets the reader finish and the join
  // below return.
  if (!result.ended) ::TerminateProcess(info.hProcess, 99);
  ::GetExitCodeProcess(info.hProcess, &result.code);
  reader.join();
  ::CloseHandle(read);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  for (std::size_t begin = 0; begin < output.size();) {
    std::size_t end = output.find('\n', begin);
    // Keeps a last line that has no line break, as a terminated child may leave one.
    if (end == std::string::npos) end = output.size();
    std::string text = output.substr(begin, end - begin);
    // The child's stdout is in text mode and writes CR LF; the CR would otherwise stay at the end
    // of each value.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    result.lines.push_back(text);
    begin = end + 1;
  }
  const std::string asked = Value(result, "asked");
  // A child that did not end, or never asked, keeps -1, which the callers treat as no figure.
  if (result.ended && !asked.empty()) result.exit_ms = TicksToMs(ended_at - std::atoll(asked.c_str()));
  return result;
}

// Takes a copy because it sorts. The values 9, 1, 5 give 5, and 4, 8 give 6; an empty list gives
// -1, which callers must not take for a time.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Runs(const std::vector<double>& values) {
  std::string text;
  char one[32];
  for (double value : values) {
    // Rounds to whole milliseconds: 12.4 and 30.6 become "12, 31".
    std::snprintf(one, sizeof one, "%s%.0f", text.empty() ? "" : ", ", value);
    text += one;
  }
  return text;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The failures of a child, for the note.
void SayErrors(const ChildResult& result, const std::string& what) {
  for (const std::string& line : result.lines)
    if (line.compare(0, 6, "error ") == 0) std::printf("  %s: %s\n", what.c_str(), line.c_str() + 6);
  if (!result.ended) std::printf("  %s: the process did not end in 10 minutes\n", what.c_str());
  else if (result.code != 0) std::printf("  %s: exit code %lu\n", what.c_str(), static_cast<unsigned long>(result.code));
}

}  // namespace

int main(int argc, char** argv) {
  // Each child starts this same program, so the mode must be looked at before anything is
  // measured; otherwise children would start children.
  const std::wstring child = Variable(ChildVariable);
  if (child == L"bare") return BareChild();
  if (child == L"responsiveness") return ResponsivenessChild();
  if (!child.empty()) return ExitChild(std::string(child.begin(), child.end()));
  int runs = 3;
  // The last positive number wins. Words and zero give 0 from atoi and are passed over.
  for (int i = 1; i < argc; ++i)
    if (std::atoi(argv[i]) > 0) runs = std::atoi(argv[i]);
  bool all_met = true;

  // 2. The call alone, in a plain window of this process.
  std::vector<double> bare_delete;
  {
    const HWND plain = MakePlainWindow();
    for (int run = 0; run < runs; ++run) {
      NOTIFYICONDATAW data = PlainData(plain);
      if (!WaitUntil([&] { return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE; }, 60s)) break;
      const auto begin = Clock::now();
      ::Shell_NotifyIconW(NIM_DELETE, &data);
      bare_delete.push_back(Milliseconds(Clock::now() - begin));
    }
    ::DestroyWindow(plain);
  }

  // A shown top-level window of this process destroyed: what the system costs
  // for each window the frame closes (the preferences, the main windows).
  std::vector<double> bare_destroy;
  for (int run = 0; run < runs; ++run) {
    // The class must already be registered in this process; the name is the one MakePlainWindow
    // was called with, so this has to stay after the block above.
    const HWND shown = ::CreateWindowW(L"BenchShutdownPlain", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                       300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    MSG message;
    // Handles the window's messages for half a second, so that it is really shown and settled
    // before its destruction is timed.
    for (const auto until = Clock::now() + 500ms; Clock::now() < until;) {
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      ::Sleep(10);
    }
    const auto begin = Clock::now();
    ::DestroyWindow(shown);
    bare_destroy.push_back(Milliseconds(Clock::now() - begin));
  }

  // 1. Exit to the process ended.
  std::vector<double> bare_exit, bare_program_delete;
  for (int run = 0; run < runs; ++run) {
    const ChildResult result = RunChild("bare");
    SayErrors(result, "bare program");
    if (result.exit_ms >= 0) bare_exit.push_back(result.exit_ms);
    const std::string nim = Value(result, "nim_delete");
    if (!nim.empty()) bare_program_delete.push_back(std::atof(nim.c_str()));
  }
  std::printf("Exit to the process ended (median of %d runs, the runs in brackets; goal at most %.0f ms):\n", runs,
              ExitGoalMs);
  std::printf("  %-16s %8.0f ms [%s] (the anchor: icon removed, process ended)\n", "bare program", Median(bare_exit),
              Runs(bare_exit).c_str());
  std::map<std::string, std::vector<double>> deletes;
  // Filled in the first round, as "idle" leads States. With idle at 800 ms, a median of 1200 ms
  // prints as 1.50; without an idle figure the ratio prints as 0.00.
  double idle_ms = -1;
  for (const char* state : States) {
    std::vector<double> exits;
    bool failed = false;
    for (int run = 0; run < runs; ++run) {
      const ChildResult result = RunChild(state);
      SayErrors(result, state);
      // A run that ended with another exit code is dropped even if it was quick, and it fails the
      // state.
      if (result.exit_ms >= 0 && result.code == 0) exits.push_back(result.exit_ms);
      else failed = true;
      const std::string nim = Value(result, "nim_delete");
      if (!nim.empty()) deletes[state].push_back(std::atof(nim.c_str()));
    }
    const double median = Median(exits);
    if (std::string(state) == "idle") idle_ms = median;
    // One failed run is enough to miss the goal, even if the median of the others is below it.
    const bool met = !failed && median >= 0 && median <= ExitGoalMs;
    all_met = all_met && met;
    std::printf("  %-16s %8.0f ms [%s], %.2f x idle Exit: %s\n", state, median, Runs(exits).c_str(),
                idle_ms > 0 ? median / idle_ms : 0.0, Verdict(met));
  }
  std::printf("Shell_NotifyIconW(NIM_DELETE) (median):\n");
  std::printf("  in the frame's Exit, idle  %8.1f ms [%s]\n", Median(deletes["idle"]), Runs(deletes["idle"]).c_str());
  std::printf("  bare program's Exit        %8.1f ms [%s]\n", Median(bare_program_delete),
              Runs(bare_program_delete).c_str());
  std::printf("  plain window, this process %8.1f ms [%s]\n", Median(bare_delete), Runs(bare_delete).c_str());
  std::printf("  idle Exit without it       %8.0f ms\n", idle_ms - Median(deletes["idle"]));

  // 3. The GUI thread's longest silence per phase.
  std::map<std::string, std::vector<double>> phases;
  for (int run = 0; run < runs; ++run) {
    const ChildResult result = RunChild("responsiveness");
    SayErrors(result, "responsiveness");
    for (const char* phase : Phases) {
      const std::string value = Value(result, std::string("phase ") + phase);
      if (!value.empty()) phases[phase].push_back(std::atof(value.c_str()));
    }
  }
  std::printf("The longest WM_NULL answer of the GUI thread (median of %d runs; goal at most %.0f ms):\n", runs,
              AnswerGoalMs);
  for (const char* phase : Phases) {
    const std::vector<double>& values = phases[phase];
    const double median = Median(values);
    // A phase must have a figure from each run. The count also rules out the -1 of an empty list,
    // which would otherwise pass as below the goal.
    const bool met = static_cast<int>(values.size()) == runs && median <= AnswerGoalMs;
    all_met = all_met && met;
    std::printf("  %-26s %6.0f ms [%s]: %s\n", phase, median, Runs(values).c_str(), Verdict(met));
  }
  // Closing the preferences and Exit each destroy one shown window (the sheet; the main
  // window) on the GUI thread. Without a window manager Wine waits for the window to be
  // withdrawn for as long as the plain window's destruction shows; the rest is the program's.
  const double destroy_ms = Median(bare_destroy);
  std::printf("  a shown plain window's DestroyWindow in this process: %.0f ms [%s]\n", destroy_ms,
              Runs(bare_destroy).c_str());
  for (const char* phase : {"preferences", "Exit"}) {
    // With 420 ms measured and 300 ms for the plain window, 120 ms remain; a negative rest becomes
    // 0. The brackets around std::max keep the Windows macro max from being expanded.
    const double beyond = (std::max)(0.0, Median(phases[phase]) - destroy_ms);
    // The test for an empty list is needed because a missing figure would be raised to 0 above and
    // look met. This verdict is for the reader only and does not enter all_met.
    std::printf("  %-26s %6.0f ms beyond one window's destruction: %s\n", phase, beyond,
                Verdict(!phases[phase].empty() && beyond <= AnswerGoalMs));
  }
  std::printf("all goals %s\n", all_met ? "met" : "not met");
  // The exit code is 0 even when goals were missed, so a script has to read the last line of the
  // output.
  return 0;
}
