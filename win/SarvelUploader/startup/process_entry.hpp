#pragma once
// The spine of the process: the one-shot command actions that end a run
// before any window exists, the single-instance rule, the order in which the
// global services come up and go down, and the GUI thread's message loop.
// The main frame lives in a layer above; it reaches this one through the
// hooks that the program's entry registers.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

class CommandLine;
struct IUnknown;

namespace ProcessEntry {

// The hidden main frame as the start-up drives it.
class IMainFrame {
public:
  virtual ~IMainFrame() = default;
  // Registers the frame's class and creates its hidden window; null on failure.
  virtual HWND CreateFrame() = 0;
};

struct Hooks {
  // Constructs the frame (its service layer with it); the core does not run yet.
  std::function<std::unique_ptr<IMainFrame>()> make_frame;
  // The Print Screen key's low-level keyboard procedure; null: no hook.
  HOOKPROC keyboard_hook = nullptr;
  // Where the hook procedure reads the frame's window.
  std::function<void(HWND)> set_hook_window;
  // How long "-shutdown" waits for each other instance to close before it ends them.
  DWORD instance_close_wait = 60000;
};

// The program's entry registers them before RunEntryPoint.
void SetHooks(Hooks hooks);

// wWinMain's work: the run in a catch-all handler, then the relaunch when the
// settings ask for a restart. Returns the exit code.
int RunEntryPoint();
// The exit code of a run.
int RunApplication(const CommandLine& options);
// True when the process must end now with exit code 0.
bool RunCommandLineActions(const CommandLine& options);
// The WM_QUIT wParam, or 0 when the main frame cannot be created.
int RunMessageLoop();

// Each other process of this executable's file name that runs as this
// process's user is ended by its id; never the current process. Gives how
// many were ended.
int TerminateOtherInstances();
// The process-wide class object of the fixed CLSID, registered for in-process
// activation; null when the text cannot be converted or the object made. The
// caller holds the one reference returned.
IUnknown* RegisterProcessClassObject();
// The CLSID text of that object.
extern const wchar_t ProcessClassId[];

}  // namespace ProcessEntry
