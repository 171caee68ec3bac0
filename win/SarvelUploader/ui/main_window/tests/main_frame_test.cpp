// The hidden main frame in the program's own main loop: each case runs in a
// fresh process of this program (one frame per process), started by the
// table of the parent case with its command line. In the child the GUI
// thread runs the start-up's loop with the real service layer and core
// against the emulator, while a helper thread drives the frame's window with
// messages and reads back the tray data, gui.log, the registry and the
// settings. Tray calls go to Wine's real tray through a recorder.
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "core/engine/facade_transfer_summary.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/http/http_connection.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/process_entry.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/services/holder_dialogs.hpp"
#include "win/SarvelUploader/services/sync_user_interface.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_user_interface.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <commctrl.h>
#include <dbt.h>
#include <gdiplus.h>
#include <objbase.h>

namespace {

namespace fs = boost::filesystem;
using sarvel::test::wait_until;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

const wchar_t CaseVariable[] = L"SARVEL_FRAME_CASE";
const wchar_t NotesRecordVariable[] = L"SARVEL_NOTES_RECORD";
const wchar_t ProductKey[] = L"Software\\Quorin\\Sarvel.2";
const wchar_t Header[] = L"Sarvel 3.0.8.2489";
const auto Patience = 120s;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
  return length && length < 1024 ? std::wstring(value) : std::wstring();
}

bool IsChild(const char* name) { return Variable(CaseVariable) == std::wstring(name, name + std::strlen(name)); }

std::wstring TestExecutable() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

fs::path NotesRecord() { return fs::path(TestExecutable()).parent_path() / L"notes-record.txt"; }

// Runs one child case in a process of its own; its exit code (0 when its case passed).
DWORD RunChild(const std::string& name, const std::wstring& arguments) {
  const std::wstring wide(name.begin(), name.end());
  ::SetEnvironmentVariableW(CaseVariable, wide.c_str());
  ::SetEnvironmentVariableW(L"GTEST_FILTER", (L"FrameChild." + wide).c_str());
  ::SetEnvironmentVariableW(NotesRecordVariable, NotesRecord().wstring().c_str());
  std::wstring line = L"\"" + TestExecutable() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION info = {};
  const BOOL started =
      ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  ::SetEnvironmentVariableW(CaseVariable, nullptr);
  ::SetEnvironmentVariableW(L"GTEST_FILTER", nullptr);
  if (!started) return 0xFFFFFFFF;
  ::CloseHandle(info.hThread);
  DWORD code = STILL_ACTIVE;
  if (::WaitForSingleObject(info.hProcess, 540000) == WAIT_OBJECT_0) ::GetExitCodeProcess(info.hProcess, &code);
  else ::TerminateProcess(info.hProcess, 99);
  ::CloseHandle(info.hProcess);
  return code;
}

// ---- the recorder in the place of the shell ----

struct TrayCall {
  DWORD message = 0;
  NOTIFYICONDATAW data;
  std::chrono::steady_clock::time_point at;
  bool core_made = false;  // the frame had its core facade at the call
};

class TrayRecorder {
public:
  TrayRecorder() {
    TrayShell::SetNotifyFunction([this](DWORD message, const NOTIFYICONDATAW& data) { return Notify(message, data); });
  }
  ~TrayRecorder() { TrayShell::SetNotifyFunction(nullptr); }

  // The next `count` adds fail with this error, without reaching the shell.
  void FailAdds(int count, DWORD error) {
    std::lock_guard<std::mutex> lock(lock_);
    failing_adds_ = count;
    error_ = error;
  }
  std::vector<TrayCall> Calls() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

private:
  BOOL Notify(DWORD message, const NOTIFYICONDATAW& data) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      TrayCall call;
      call.message = message;
      call.data = data;
      call.at = std::chrono::steady_clock::now();
      const CMainFrame* frame = GetMainFrame();
      call.core_made = frame && frame->GetCore();
      calls_.push_back(call);
      if (message == NIM_ADD && failing_adds_ > 0) {
        --failing_adds_;
        ::SetLastError(error_);
        return FALSE;
      }
    }
    NOTIFYICONDATAW copy = data;
    return ::Shell_NotifyIconW(message, &copy);
  }

  mutable std::mutex lock_;
  std::vector<TrayCall> calls_;
  int failing_adds_ = 0;
  DWORD error_ = 0;
};

const int TrayIconIds[] = {201, 202, 203, 211, 212, 213};

HANDLE SharedTrayIcon(int id) {
  return ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                      ::GetSystemMetrics(SM_CYSMICON), LR_SHARED);
}

// The resource id of a recorded icon (the shared handles of this process); 0 for none or another.
int IconResource(HICON icon) {
  for (int id : TrayIconIds) {
    const HANDLE shared = SharedTrayIcon(id);
    if (shared && shared == icon) return id;
  }
  return 0;
}

// The icons of the adds and modifies in order, repeats folded.
std::vector<int> IconSequence(const std::vector<TrayCall>& calls) {
  std::vector<int> icons;
  for (const TrayCall& call : calls) {
    if (call.message != NIM_ADD && call.message != NIM_MODIFY) continue;
    const int id = IconResource(call.data.hIcon);
    if (icons.empty() || icons.back() != id) icons.push_back(id);
  }
  return icons;
}

// The last calls, for a failure's message: message, flags, icon and tip of each.
std::string LastTrayCalls(const std::vector<TrayCall>& calls) {
  std::string text;
  for (std::size_t i = calls.size() > 6 ? calls.size() - 6 : 0; i < calls.size(); ++i) {
    const std::wstring tip(calls[i].data.szTip);
    text += "\n  message " + std::to_string(calls[i].message) + " flags " + std::to_string(calls[i].data.uFlags) +
            " icon " + std::to_string(IconResource(calls[i].data.hIcon)) + " tip \"" + std::string(tip.begin(), tip.end()) +
            "\"";
  }
  return text;
}

bool HasSubsequence(const std::vector<int>& all, const std::vector<int>& wanted) {
  std::size_t next = 0;
  for (int value : all)
    if (next < wanted.size() && value == wanted[next]) ++next;
  return next == wanted.size();
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// ---- the child's run ----

class FrameHolder : public ProcessEntry::IMainFrame {
public:
  HWND CreateFrame() override { return frame_.Create(); }

private:
  CMainFrame frame_;
};

// What the stop table's rows share across their processes: the held file, the
// sync folder and the service's port (a restart meets the same server).
fs::path StopRoadFolder() { return fs::path(TestExecutable()).parent_path() / L"stop-road"; }
fs::path StopRoadPortFile() { return StopRoadFolder() / L"https-port"; }

sarvel::test::emulator_options EmulatorOptions(bool next_start) {
  sarvel::test::emulator_options options;
  if (next_start) {
    std::ifstream in(StopRoadPortFile().string());
    unsigned port = 0;
    in >> port;
    options.https_port = static_cast<std::uint16_t>(port);
  }
  return options;
}

class FrameRun {
public:
  // `next_start`: the registry and the settings folder of the run before are kept, as at a
  // restart, and the service answers on the port it had.
  explicit FrameRun(bool stored_sign_in, bool next_start = false) : emulator(EmulatorOptions(next_start)) {
    if (!next_start) {
      ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
      boost::system::error_code ignored;
      const fs::path folder = Settings::GetSettingsFolder();
      for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
        fs::remove_all(it->path(), ignored);
    }
    sarvel::test::cloud_account account;
    account.login = "ann";
    account.password = "pw";
    account.uid = "4001";
    account.token = "tok-frame";
    account.unlimited_upload = true;
    emulator.tree().add_account(account);
    emulator.tree().put_file("a.txt", "12345");
    // A fresh account's cloud stays online only, as these cases expect.
    UploaderHolder::SetFirstStartSyncsAll(false);
    UploaderHolder::SetCoreFactory([this](const fs::path& settings_folder, bool) {
      auto facade = sarvel::core::detail::make_emulated_facade(emulator, settings_folder);
      std::lock_guard<std::mutex> lock(lock_);
      facade->engine->test_clock_scale = engine_clock;
      facade_ = facade;
      return facade;
    });
    SetWebPageOpener([this](const std::wstring& address) {
      std::lock_guard<std::mutex> lock(lock_);
      web_pages_.push_back(address);
    });
    Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
    settings.LoadCommon();
    if (next_start) {
      sync_folder = settings.User.SyncFolder.Get();
    } else {
      sync_folder = temp.path() / L"Sync Ann";
      settings.User.SyncFolder.Assign(sync_folder.wstring());
      if (stored_sign_in) {
        settings.LastAuth.LastUserID.Assign("4001");
        settings.LastAuth.LastUserName.Assign("ann");
        settings.LastAuth.SetToken("tok-frame");
      }
      settings.Save();
    }
    boost::system::error_code removed;
    fs::remove(NotesRecord(), removed);
    InitializeUiRuntime();
    // Wine makes two handles when two threads first load the same shared icon at
    // once (the frame and the driver's IconResource): each is loaded here first.
    for (int id : TrayIconIds) SharedTrayIcon(id);
    // As the program's entry does before the frame: the drop zone draws with it.
    Gdiplus::GdiplusStartupInput gdiplus_input;
    Gdiplus::GdiplusStartup(&gdiplus_, &gdiplus_input, nullptr);
    Logging::OpenGuiLog(Settings::GetSettingsFolder());
    // What the program's entry registers for the services.
    static CSyncUserInterface sync_user_interface;
    static COperationDialogs operation_dialogs;
    static MessageDialogs::HolderDialogs holder_dialogs;
    Uploader::SetSyncUserInterface(&sync_user_interface);
    Uploader::SetOperationDialogs(&operation_dialogs);
    Uploader::SetHolderDialogs(&holder_dialogs);
    ProcessEntry::Hooks hooks;
    hooks.make_frame = [] { return std::unique_ptr<ProcessEntry::IMainFrame>(new FrameHolder()); };
    ProcessEntry::SetHooks(std::move(hooks));
  }
  ~FrameRun() {
    SetWebPageOpener(nullptr);
    if (gdiplus_) Gdiplus::GdiplusShutdown(gdiplus_);
    ShutdownUiRuntime();
  }

  // The loop's WM_QUIT code. The driver runs beside it; whatever it leaves, the frame is closed.
  // The frame answers all along: a longer wait is what a user sees as "Not responding".
  int Run(const std::function<void(HWND)>& driver) {
    sarvel::test::ui::ResponsivenessProbe probe([] {
      const HWND frame = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
      DWORD process = 0;
      if (frame) ::GetWindowThreadProcessId(frame, &process);
      return process == ::GetCurrentProcessId() ? frame : nullptr;
    });
    std::thread helper([&] {
      HWND window = nullptr;
      const bool found = wait_until(
          [&] {
            window = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
            return window != nullptr;
          },
          Patience);
      EXPECT_TRUE(found) << "the frame's window never appeared";
      if (found) driver(window);
      if (found && ::IsWindow(window)) ::PostMessageW(window, WM_CLOSE, 0, 2);
    });
    const int code = ProcessEntry::RunMessageLoop();
    helper.join();
    probe.stop();
    longest_answer = probe.longest();
    EXPECT_LT(longest_answer, sarvel::test::ui::ResponsivenessProbe::NotResponding)
        << "the frame did not answer for " << longest_answer.count() << " ms";
    return code;
  }

  // Runs on the GUI thread and returns after it ran.
  template <class F>
  static auto OnGui(F function) -> decltype(function(std::declval<CMainFrame&>())) {
    using Result = decltype(function(std::declval<CMainFrame&>()));
    Result result{};
    GUIThreadInvoker::Invoke([&] {
      if (CMainFrame* frame = GetMainFrame()) result = function(*frame);
    });
    return result;
  }

  static std::string Log(const fs::path& folder) { return sarvel::test::temp_folder::read_file(folder / L"gui.log"); }
  static std::string UserLog() { return Log(fs::path(Settings::GetSettingsFolder()) / L"4001"); }
  static std::string CommonLog() { return Log(Settings::GetSettingsFolder()); }
  static std::string CoreLog() {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"core2.log");
  }
  static bool ReadDword(const wchar_t* name, DWORD& value) {
    return Util::ReadRegistryDword(HKEY_CURRENT_USER, ProductKey, name, value);
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }
  // The engine's pauses armed from now on run at that share of the product's; those
  // already waiting keep theirs. For the end of a case whose timed part is over. The
  // facade reads the scale under its mutex and the engine under its own: both are held.
  void ScaleEngineClockFromNow(double scale) {
    boost::shared_ptr<sarvel::core::detail::core_application> facade;
    {
      std::lock_guard<std::mutex> lock(lock_);
      engine_clock = scale;
      facade = facade_.lock();
    }
    if (!facade || !facade->engine) return;
    boost::recursive_mutex::scoped_lock facade_lock(facade->mutex);
    boost::recursive_mutex::scoped_lock engine_lock(facade->engine->mutex);
    facade->engine->test_clock_scale = scale;
  }
  std::vector<std::wstring> WebPages() const {
    std::lock_guard<std::mutex> lock(lock_);
    return web_pages_;
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  fs::path sync_folder;
  TrayRecorder tray;
  // The engine's pauses, as a share of the product's, for the cores made from here on. Cases
  // that only check where the work ends shorten the waits for a confirming listing (15 s
  // after each change) and the retries; the others run the product's.
  double engine_clock = 1.0;
  // The longest the frame kept the probe waiting in the last run.
  std::chrono::milliseconds longest_answer{0};

private:
  mutable std::mutex lock_;
  std::vector<std::wstring> web_pages_;
  boost::weak_ptr<sarvel::core::detail::core_application> facade_;
  ULONG_PTR gdiplus_ = 0;
};

bool SignedIn() {
  return FrameRun::OnGui([](CMainFrame& frame) { return frame.IsCoreStarted(); });
}

bool Synced(const fs::path& file) {
  return FrameRun::OnGui([&](CMainFrame& frame) { return frame.GetSyncedCloudPath(file.wstring(), nullptr, nullptr); });
}

// The tracked menu's window of this process; null while none shows.
HWND TrackedMenuWindow() {
  HWND found = nullptr;
  for (HWND window = ::FindWindowW(L"#32768", nullptr); window; window = ::FindWindowExW(nullptr, window, L"#32768", nullptr)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window)) found = window;
  }
  return found;
}

struct MenuEntry {
  int id = 0;  // 0 separator, -1 submenu
  std::wstring text;
  UINT state = 0;
};

std::vector<MenuEntry> ReadMenu(HMENU menu) {
  std::vector<MenuEntry> entries;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info = {sizeof(info)};
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_FTYPE | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 255;
    if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    MenuEntry entry;
    entry.id = (info.fType & MFT_SEPARATOR) ? 0 : info.hSubMenu ? -1 : static_cast<int>(info.wID);
    entry.text = text;
    entry.state = info.fState;
    entries.push_back(entry);
  }
  return entries;
}

std::vector<int> Ids(const std::vector<MenuEntry>& entries) {
  std::vector<int> ids;
  for (const MenuEntry& entry : entries) ids.push_back(entry.id);
  return ids;
}

void PressKey(HWND menu_window, WORD key) {
  ::PostMessageW(menu_window, WM_KEYDOWN, key, 0);
  ::PostMessageW(menu_window, WM_KEYUP, key, 0xC0000000);
}

// Wine's window that shows the icons: the X11 driver's own stand-alone tray where
// no desktop tray is there (as on Xvfb), else the desktop's "Shell_TrayWnd".
HWND TrayWindow() {
  if (const HWND tray = ::FindWindowW(L"__winex11_standalone_tray", nullptr)) return tray;
  return ::FindWindowW(L"Shell_TrayWnd", nullptr);
}

// The visible top-level windows of that class, of any process, whose style holds all of `style`.
std::vector<HWND> ShownWindows(const wchar_t* class_name, LONG style = 0) {
  std::vector<HWND> found;
  for (HWND w = ::FindWindowW(class_name, nullptr); w; w = ::FindWindowExW(nullptr, w, class_name, nullptr))
    if (::IsWindowVisible(w) && (::GetWindowLongW(w, GWL_STYLE) & style) == style) found.push_back(w);
  return found;
}

// Wine's tray shows balloons as tooltips of that style.
std::vector<HWND> ShownBalloons() { return ShownWindows(L"tooltips_class32", TTS_BALLOON); }

// The place of Wine's tray window and of what pops up beside it (tooltips,
// balloons, this process's menu), with a margin, on the screen.
RECT AroundTray() {
  std::vector<HWND> windows = ShownWindows(L"tooltips_class32");
  for (HWND menu : ShownWindows(L"#32768")) windows.push_back(menu);
  if (const HWND tray = TrayWindow()) windows.push_back(tray);
  RECT all = {};
  for (HWND w : windows) {
    RECT rc = {};
    if (::GetWindowRect(w, &rc)) ::UnionRect(&all, &all, &rc);
  }
  ::InflateRect(&all, 24, 24);
  const RECT screen = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::IntersectRect(&all, &all, &screen);
  return all;
}

// Pictures for the reader: Wine's tray window, where there is one, the screen
// around it with what pops up there, and the whole screen.
void SaveTrayPictures(const std::string& state) {
  const fs::path folder = fs::path(TestExecutable()).parent_path().parent_path().parent_path().parent_path().parent_path() /
                          L"screenshots" / L"tray";
  boost::system::error_code ignored;
  fs::create_directories(folder, ignored);
  const std::wstring name(state.begin(), state.end());
  if (const HWND tray = TrayWindow())
    sarvel::test::ui::save_window_png(tray, (folder / (L"tray_window_" + name + L".png")).wstring());
  sarvel::test::ui::save_screen_area_png(AroundTray(), (folder / (L"around_tray_" + name + L".png")).wstring());
  sarvel::test::ui::save_screen_png((folder / (L"screen_" + name + L".png")).wstring());
}

bool TooltipShown() {
  for (HWND tip : ShownWindows(L"tooltips_class32"))
    if (!(::GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON)) return true;
  return false;
}

// Written by the first child process whose hover showed no tooltip; removed by the parent
// before its table.
fs::path NoTooltipRecord() { return fs::path(TestExecutable()).parent_path() / L"no-tray-tooltip.txt"; }

// Rests the pointer on the icon in Wine's tray window until a tooltip shows
// there; false when none did in a few seconds (the pictures then show the icon
// alone). Wine draws each icon as a child window of its tray. Where no tooltip
// showed once, none shows later on that display: the next pictures, in this
// process or the parent's next ones, do not wait for one again.
bool HoverTrayIcon() {
  static bool tooltips_show = !fs::exists(NoTooltipRecord());
  if (!tooltips_show) return false;
  const HWND tray = TrayWindow();
  if (!tray) return false;
  HWND icon = nullptr;
  for (HWND child = ::GetWindow(tray, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    if (::IsWindowVisible(child)) icon = child;
  const HWND target = icon ? icon : tray;
  RECT rc = {};
  ::GetClientRect(target, &rc);
  // Away from the tray first: a tooltip shows again only after the pointer has left its icon.
  sarvel::test::ui::move_mouse(::GetDesktopWindow(),
                               POINT{::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2});
  wait_until([] { return !TooltipShown(); }, 10s);
  int step = 0;
  // Small moves keep the tooltip's hover timer going.
  tooltips_show = wait_until(
      [&] {
        sarvel::test::ui::move_mouse(target, POINT{rc.right / 2 + step++ % 2, rc.bottom / 2});
        return TooltipShown();
      },
      6s, 250ms);
  if (!tooltips_show) std::ofstream(NoTooltipRecord().string()) << "no tooltip showed over the tray icon\n";
  return tooltips_show;
}

// ---- the parent: one process per case ----

struct ChildCase {
  const char* name;
  const wchar_t* arguments;
};

// The copies of this program for older systems are named after the version Wine reports to them.
bool IsOlderSystemCopy() {
  const std::wstring name = fs::path(TestExecutable()).stem().wstring();
  for (const std::wstring suffix : {L"_winxp", L"_winxp64", L"_vista"})
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return false;
}

TEST(Frame, EachCaseInAFreshProcess) {
  if (IsOlderSystemCopy()) GTEST_SKIP() << "the copies for older systems run their own case";
  boost::system::error_code ignored;
  fs::remove(NoTooltipRecord(), ignored);
  const ChildCase cases[] = {
      {"PipeServerLivesWithTheWindow", L""},
      {"InvokerMessagesAreAnsweredWithOne", L""},
      {"PipePublicLinkAndScreenshot", L"-silent"},
      {"AScreenshotsFolderNamedWithItsTrailingSlashTakesTheScreenshot", L"-silent"},
      {"ScreenshotKeysAndTheEditorsRequestsReachTheirManagers", L"-silent"},
      {"StoredTokenSignsInSilentlyAndTheIconFollowsTheSync", L"-silent"},
      {"WithoutSilentTheMainWindowOpensAndLaterStartsAreAnswered", L""},
      {"TrayMenuItemsAndASecondRequestWhileTracked", L""},
      {"ClicksOpenTheMainWindowOnce", L"-autostart"},
      {"ClicksOnTheIconInWinesTrayOpenTheMainWindow", L"-autostart"},
      {"RefusedAddsAreRetriedWithANewIdentityAtTheFifth", L""},
      {"CloseRefusedWhileADialogIsOpenUnlessTheTokenWasRefused", L""},
      {"TraySignOutRestartsAndTellsTheCompanion", L"-silent"},
      {"RefusedTokenSignsOutAndRestarts", L"-silent"},
      {"OfflineShowsTheOfflineIconAndQueuesDownloads", L"-silent"},
      {"AnUnreachableServiceShowsOfflineAndTheChangeGoesUpOnceItIsBack", L"-silent"},
      {"SessionAndDeviceNoticesThenTheSessionEnds", L""},
      {"SignInForNotesStartsTheCompanionBesideTheProgram", L"-loginfornotes"},
      {"AboutBoxShowsTheBuildAndOpensTheLicence", L""},
      {"DropZoneFollowsTheSettingAndGoesWithTheFrame", L"-silent"},
      {"DropZoneWaitsForTheSignInThenTakesItsStoredPlace", L"-silent"},
      {"PublishedUploadAndPipeLinksShowTheirBalloonsInTurn", L"-silent"},
      {"ThreeRefusedRequestsSignOutAndRestart", L"-silent"},
      {"EachTopKindShowsItsIconAndTipThenTheIdleMenu", L"-silent"},
      {"MissingSyncFolderLeavesTheMenuWithoutItsFolderItems", L"-silent"},
      {"HeldUploadShowsBusyInTheIconTipAndMenu", L"-silent"},
  };
  for (const ChildCase& child : cases) {
    SCOPED_TRACE(child.name);
    EXPECT_EQ(0u, RunChild(child.name, child.arguments)) << child.name << " failed in its own process";
  }
}

// The ways to end the program in each state it may be in: every one ends in
// seconds, each row in a process of its own. The rows whose queue holds what the
// user asked for start once more on the files they left: nothing is lost.
const wchar_t StopRowVariable[] = L"SARVEL_STOP_ROW";
const wchar_t StopFrameVariable[] = L"SARVEL_STOP_FRAME_PROCESS";
const char* const StopStates[] = {"idle",        "held upload", "held answer",   "network off",
                                  "no answer",   "no host",     "push stalled",  "just signed in"};
const char* const StopWays[] = {"exit", "log out", "session end", "shutdown", "sync folder change"};

bool KeepsTheHeldUpload(const std::string& state, const std::string& way) {
  return state == "held upload" && way != "log out";
}

TEST(Frame, StopRoadEachStateAndWayInAFreshProcess) {
  if (IsOlderSystemCopy()) GTEST_SKIP() << "the copies for older systems run their own case";
  for (const char* state : StopStates)
    for (const char* way : StopWays) {
      const std::string row = std::string(state) + "/" + way;
      SCOPED_TRACE(row);
      ::SetEnvironmentVariableW(StopRowVariable, std::wstring(row.begin(), row.end()).c_str());
      EXPECT_EQ(0u, RunChild("StopRoadEndsInSecondsInEveryState", L"-silent")) << row << " failed in its own process";
      if (KeepsTheHeldUpload(state, way))
        EXPECT_EQ(0u, RunChild("StopRoadNextStartSendsTheKeptUpload", L"-silent")) << row << ": the next start failed";
      ::SetEnvironmentVariableW(StopRowVariable, nullptr);
    }
  boost::system::error_code ignored;
  fs::remove_all(StopRoadFolder(), ignored);
}

// The copies of this program to which Wine reports Windows XP and Vista.
TEST(Frame, OlderSystemCaseInAFreshProcess) {
  if (!IsOlderSystemCopy()) GTEST_SKIP() << "runs in the copies for older systems";
  ASSERT_FALSE(Util::IsWindowsVersionAtLeast(6, 1, 0)) << "Wine reports a newer system to this copy";
  EXPECT_EQ(0u, RunChild("OlderSystemsNameTheIconByIdAndLeaveOutTheNotes", L""));
}

// ---- the child cases ----

#define FRAME_CHILD(name)                                            \
  void Child_##name();                                               \
  TEST(FrameChild, name) {                                           \
    if (!IsChild(#name)) GTEST_SKIP() << "runs in its own process"; \
    Child_##name();                                                  \
  }                                                                  \
  void Child_##name()

Bytes Exchange(const Bytes& request) {
  const std::wstring name = ControlPipe::GetPipeName();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // A busy pipe is waited for; one the frame has not made yet makes WaitNamedPipe
  // return at once, so it is looked for again shortly, for up to a minute.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pipe == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < until) {
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && !::WaitNamedPipeW(name.c_str(), 2000)) ::Sleep(50);
  }
  if (pipe == INVALID_HANDLE_VALUE) return Bytes();
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  DWORD written = 0;
  Bytes answer(65536);
  DWORD read = 0;
  if (!::WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
      !::ReadFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr))
    read = 0;
  ::CloseHandle(pipe);
  answer.resize(read);
  return answer;
}

Bytes Serialized(const ControlPipe::PipeMessageData& message) {
  Bytes bytes(65536);
  std::size_t capacity = bytes.size();
  if (!message.Serialize(bytes.data(), capacity)) return Bytes();
  bytes.resize(capacity);
  return bytes;
}

bool ReadyEventSignalled() {
  const HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
  const bool signalled = ready && ::WaitForSingleObject(ready, 0) == WAIT_OBJECT_0;
  if (ready) ::CloseHandle(ready);
  return signalled;
}

FRAME_CHILD(PipeServerLivesWithTheWindow) {
  FrameRun run(false);
  const int code = run.Run([&](HWND window) {
    wchar_t class_name[256] = {};
    ::GetClassNameW(window, class_name, 256);
    EXPECT_STREQ(L"Sarvel2.MainFrame.ClassName.B61792C2-03C7-4C49-AAD1-3A9C49CD8F12", class_name);
    EXPECT_EQ(0x06CF0000u, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) & 0x06CF0000u);
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_TRUE(wait_until(&ReadyEventSignalled, 60s));
    const ControlPipe::MessageWithPath overlay(ControlPipe::ShellOverlay, (run.temp.path() / L"elsewhere.txt").wstring());
    const Bytes answer = Exchange(Serialized(overlay));
    ControlPipe::MessageWithPath state;
    ASSERT_TRUE(state.Parse(answer.data(), answer.size()));
    EXPECT_EQ(L"0", state.text);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  // The frame's WM_DESTROY ends the loop with code 0, and the server went with the window.
  EXPECT_EQ(0, code);
  EXPECT_FALSE(ReadyEventSignalled());
  const HANDLE pipe = ::CreateFileW(ControlPipe::GetPipeName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, pipe);
  if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
  EXPECT_EQ(nullptr, GetMainFrame());
}

// Senders of the invoker's messages read the answer: 1 for each of the two.
FRAME_CHILD(InvokerMessagesAreAnsweredWithOne) {
  FrameRun run(false);
  run.Run([&](HWND window) {
    EXPECT_EQ(1, ::SendMessageW(window, GUIThreadInvoker::ProcessQueueMessage, 0, 0));
    DWORD ran_on = 0;
    boost::function<void()> functor = [&ran_on] { ran_on = ::GetCurrentThreadId(); };
    EXPECT_EQ(1, ::SendMessageW(window, GUIThreadInvoker::RunMessage, reinterpret_cast<WPARAM>(&functor), 0));
    EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ran_on) << "the functor ran on the frame's thread";
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

FRAME_CHILD(PipePublicLinkAndScreenshot) {
  FrameRun run(true);
  run.engine_clock = 0.1;
  run.Run([&](HWND window) {
    const fs::path local = run.sync_folder / L"a.txt";
    ASSERT_TRUE(wait_until([&] { return Synced(local); }, Patience)) << "a.txt was never synced";
    if (!fs::is_regular_file(local)) std::ofstream(local.string(), std::ios::binary) << "12345";
    ControlPipe::PublicLinkRequest link(local.wstring());
    EXPECT_FALSE(Exchange(Serialized(link)).empty());
    EXPECT_TRUE(wait_until(
        [&] {
          const auto entry = run.emulator.tree().find("a.txt");
          return entry && !entry->public_url.empty();
        },
        Patience))
        << "a.txt was never published; gui.log:\n" << FrameRun::UserLog();
    const fs::path shot = run.temp.path() / L"shot 1.png";
    std::ofstream(shot.string(), std::ios::binary) << "png bytes";
    ASSERT_TRUE(wait_until([&] {
      return FrameRun::OnGui([](CMainFrame& frame) {
        const auto disk = frame.GetDiskInfo();
        return disk && disk->screenshots_folder().has_value();
      });
    }, 60s));
    ControlPipe::StoreScreenshotRequest store;
    store.path = shot.wstring();
    store.editorFlag = true;
    const Bytes answer = Exchange(Serialized(store));
    ControlPipe::StoreScreenshotResponse accepted;
    ASSERT_TRUE(accepted.Parse(answer.data(), answer.size()));
    EXPECT_TRUE(accepted.accepted);
    EXPECT_TRUE(wait_until([&] { return static_cast<bool>(run.emulator.tree().find("Screenshots/shot 1.png")); },
                           Patience))
        << "the screenshot never reached the screenshots folder";
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// The account may name its screenshots folder with a trailing slash: the
// screenshot still goes into that folder under its own name.
FRAME_CHILD(AScreenshotsFolderNamedWithItsTrailingSlashTakesTheScreenshot) {
  FrameRun run(true);
  // Only where the work ends is checked: the pauses before the upload are shortened.
  run.engine_clock = 0.1;
  run.emulator.tree().make_folder("Shots");
  run.emulator.tree().set_system_folder_value("screenshots", std::string("disk:/Shots/"));
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until(&SignedIn, Patience));
    ASSERT_TRUE(wait_until([&] {
      return FrameRun::OnGui([](CMainFrame& frame) {
        const auto disk = frame.GetDiskInfo();
        return disk && disk->screenshots_folder() == std::string("disk:/Shots/");
      });
    }, 60s));
    const fs::path shot = run.temp.path() / L"shot 1.png";
    std::ofstream(shot.string(), std::ios::binary) << "png bytes";
    ControlPipe::StoreScreenshotRequest store;
    store.path = shot.wstring();
    store.editorFlag = true;
    const Bytes answer = Exchange(Serialized(store));
    ControlPipe::StoreScreenshotResponse accepted;
    ASSERT_TRUE(accepted.Parse(answer.data(), answer.size())) << "the pipe gave no answer (" << answer.size() << " bytes)";
    EXPECT_TRUE(accepted.accepted);
    EXPECT_TRUE(wait_until([&] { return static_cast<bool>(run.emulator.tree().find("Shots/shot 1.png")); },
                           Patience))
        << "the screenshot never reached Shots; gui.log:\n" << FrameRun::UserLog() << "core2.log:\n"
        << FrameRun::CoreLog();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// The frame chains the hot keys and the screenshot manager; no editor lies
// beside this program, so each start shows as its failure line.
FRAME_CHILD(ScreenshotKeysAndTheEditorsRequestsReachTheirManagers) {
  FrameRun run(true);
  // Only where the work ends is checked: the pauses before the upload are shortened.
  run.engine_clock = 0.1;
  run.emulator.tree().set_system_folder_value("screenshots", std::nullopt);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until(&SignedIn, Patience));
    ASSERT_TRUE(wait_until([&] {
      return FrameRun::OnGui([](CMainFrame& frame) {
        const auto disk = frame.GetDiskInfo();
        return disk && disk->total_space().has_value();
      });
    }, 60s));
    const std::string editor = "Failed to execute '\"" +
                               sarvel::core::detail::wide_to_utf8(Util::GetModuleFolder()) +
                               "SarvelScreenshotEditor.exe\" ";
    ::PostMessageW(window, 0x800B, 0, 0);
    EXPECT_TRUE(wait_until([&] {
      return FrameRun::Count(FrameRun::UserLog(),
                             editor + "-action CaptureScreen -areapromodialog -promodialog -copytoclipboard'. \x07 "
                                      "Error code: 2") == 1;
    }, Patience)) << FrameRun::UserLog();
    ::PostMessageW(window, WM_COMMAND, 20017, 0);
    EXPECT_TRUE(wait_until([&] {
      return FrameRun::Count(FrameRun::UserLog(), editor + "-action CaptureScreenDeferred'.") == 1;
    }, Patience)) << FrameRun::UserLog();
    // The editor's promo answer 7: Print Screen is left to the system from now on.
    Exchange(Serialized(ControlPipe::MessageWithPath(ControlPipe::PromoDialogResult, L"7")));
    EXPECT_TRUE(wait_until([] {
      return FrameRun::OnGui([](CMainFrame&) {
        return !Settings::SettingsManager::Instance().HotKeys.HandleDesktopSnapshot.Get();
      });
    }, Patience));
    // The account names no screenshots folder: the file goes to the root under its name.
    const fs::path shot = run.temp.path() / L"shot 1.png";
    std::ofstream(shot.string(), std::ios::binary) << "png bytes";
    ControlPipe::StoreScreenshotRequest store;
    store.path = shot.wstring();
    store.editorFlag = true;
    Exchange(Serialized(store));
    EXPECT_TRUE(wait_until([&] { return static_cast<bool>(run.emulator.tree().find("shot 1.png")); }, Patience))
        << "the screenshot never reached the root; gui.log:\n" << FrameRun::UserLog();
    // The editor copied a picture: the balloon with the screenshot icon.
    Exchange(Serialized(ControlPipe::MessageWithPath(ControlPipe::ScreenshotCopied, L"")));
    EXPECT_TRUE(wait_until([&] {
      for (const TrayCall& call : run.tray.Calls())
        if (std::wstring(call.data.szInfoTitle) == L"Screenshot copied to clipboard" &&
            std::wstring(call.data.szInfo) == L"To paste an image, press CTRL+V." && call.data.dwInfoFlags == 0x24)
          return true;
      return false;
    }, Patience)) << "no copied balloon";
    // "Open Screenshots folder" without a folder in the account: the main window at the root.
    ASSERT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().empty(); }));
    ::PostMessageW(window, WM_COMMAND, 20013, 0);
    EXPECT_TRUE(wait_until([] { return FrameRun::OnGui([](CMainFrame& frame) { return !frame.GetMainWindows().empty(); }); },
                           Patience))
        << "the screenshots command opened no main window";
    ::PostMessageW(window, 0x800B, 0, 0);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(1u, FrameRun::Count(FrameRun::UserLog(), "-action CaptureScreen -areapromodialog"));
}

FRAME_CHILD(StoredTokenSignsInSilentlyAndTheIconFollowsTheSync) {
  FrameRun run(true);
  run.Run([&](HWND window) {
    DWORD logged_in = 0;
    EXPECT_TRUE(wait_until([&] { return FrameRun::ReadDword(L"LoggedIn", logged_in) && logged_in == 1; }, Patience));
    EXPECT_TRUE(wait_until([&] { return Synced(run.sync_folder / L"a.txt"); }, Patience)) << "a.txt was never synced";
    EXPECT_TRUE(wait_until(
        [&] {
          const auto calls = run.tray.Calls();
          return !calls.empty() && IconResource(calls.back().data.hIcon) == 201 &&
                 std::wstring(calls.back().data.szTip) == std::wstring(Header) + L"\nSynced";
        },
        Patience))
        << "the icon never showed the synced state; last tip: "
        << Narrow(run.tray.Calls().empty() ? std::wstring() : std::wstring(run.tray.Calls().back().data.szTip))
        << "; top kind " << FrameRun::OnGui([](CMainFrame&) { return AppStatusRegistry::Instance().GetTopKind(); });
    SaveTrayPictures("icon_synced");
    const auto calls = run.tray.Calls();
    ASSERT_FALSE(calls.empty());
    const TrayCall& first = calls.front();
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), first.message);
    EXPECT_EQ(static_cast<DWORD>(sizeof(NOTIFYICONDATAW)), first.data.cbSize);
    EXPECT_EQ(window, first.data.hWnd);
    EXPECT_EQ(0x8006u, first.data.uCallbackMessage);
    EXPECT_EQ(3u, first.data.uVersion);
    // Nothing the icon needs waits on the core: it is made after the first add.
    EXPECT_FALSE(first.core_made) << "the core facade was made before the first icon";
    // Windows 7 and later: the icon is named by its GUID.
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_GUID), first.data.uFlags);
    const std::vector<int> icons = IconSequence(calls);
    std::string seen;
    for (int id : icons) seen += std::to_string(id) + " ";
    EXPECT_TRUE(HasSubsequence(icons, {202, 212, 201})) << "icons: " << seen;
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().empty(); }))
        << "-silent opens no main window";
    const std::string log = FrameRun::CommonLog();
    EXPECT_EQ(1u, FrameRun::Count(log, "AddTrayIcon: succeeded")) << log;
    // The token reaches no log.
    EXPECT_EQ(std::string::npos, (log + FrameRun::UserLog()).find("tok-frame"));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  // The icon is removed with the same identity it was added with.
  const auto calls = run.tray.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), calls.back().message);
  EXPECT_TRUE(IsEqualGUID(calls.front().data.guidItem, calls.back().data.guidItem));
  DWORD running = 0;
  EXPECT_TRUE(FrameRun::ReadDword(L"AppRunning", running));
}

FRAME_CHILD(WithoutSilentTheMainWindowOpensAndLaterStartsAreAnswered) {
  FrameRun run(false);
  run.Run([&](HWND window) {
    // Not signed in: showing the main window starts the sign-in instead.
    ::SendMessageW(window, WindowNames::ShowMainWindow, 0, 0);
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().empty(); }));
    EXPECT_EQ(AppStatusKind::NotSignedIn, FrameRun::OnGui([](CMainFrame&) {
                return AppStatusRegistry::Instance().GetTopKind();
              }));
    // A sign-in completed with the emulator's token opens the main window (no -silent, no -autostart).
    EXPECT_TRUE(FrameRun::OnGui(
        [](CMainFrame& frame) { return frame.GetLoginController().CompleteSignIn("4001", "ann", "tok-frame"); }));
    EXPECT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    EXPECT_TRUE(wait_until(
        [] { return FrameRun::OnGui([](CMainFrame& frame) { return !frame.GetMainWindows().empty(); }); }, 60s));
    DWORD logged_in = 0;
    EXPECT_TRUE(FrameRun::ReadDword(L"LoggedIn", logged_in));
    EXPECT_EQ(1u, logged_in);
    // A later start's log-out closes the program without a restart.
    ::SendMessageW(window, WindowNames::ExternalLogout, 0, 0);
  });
  EXPECT_EQ("", Settings::SettingsManager::Instance().LastAuth.LastUserID.Get());
  EXPECT_FALSE(Settings::SettingsManager::Instance().LastAuth.HasToken());
  EXPECT_FALSE(Settings::SettingsManager::Instance().General.RestartRequested);
}

FRAME_CHILD(TrayMenuItemsAndASecondRequestWhileTracked) {
  FrameRun run(false);
  const int code = run.Run([&](HWND window) {
    ::PostMessageW(window, 0x8006, 0, WM_RBUTTONUP);
    HWND menu_window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (menu_window = TrackedMenuWindow()) != nullptr; }, 60s))
        << "no tray menu showed";
    const HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    ASSERT_TRUE(menu);
    EXPECT_EQ("", sarvel::test::ui::menu_text_misfits(menu, nullptr));
    const std::vector<MenuEntry> entries = ReadMenu(menu);
    // Signed out, no transfers: no sync block; notes items on Windows 7 and later.
    const std::vector<int> expected = {20001, 20024, 20025, -1, 0, 20023, 20022, 0, 20021, 0, 20008, 20004};
    EXPECT_EQ(expected, Ids(entries));
    if (entries.size() == expected.size()) {
      EXPECT_EQ(L"Open Sarvel", entries[0].text);
      EXPECT_TRUE(entries[0].state & MFS_DEFAULT);
      EXPECT_EQ(0u, entries[1].state & MFS_DISABLED) << "the sync folder is known";
      EXPECT_EQ(L"Screenshots", entries[3].text);
      EXPECT_EQ(3u, entries[8].state & 3u) << "the status line is disabled";
      EXPECT_FALSE(entries[8].text.empty());
      EXPECT_EQ(L"Exit", entries[11].text);
    }
    for (const TrayCall& call : run.tray.Calls()) EXPECT_NE(static_cast<DWORD>(NIM_DELETE), call.message);
    // The drop zone's request while this menu is tracked leaves the menu and its owner alone.
    const auto* before = FrameRun::OnGui([](CMainFrame& frame) { return frame.GetTrayMenu(); });
    ::PostMessageW(window, 0x8008, 0, MAKELPARAM(100, 100));
    // The modal loop dispatches it; afterwards the same menu is still tracked.
    ::SendMessageW(window, WM_NULL, 0, 0);
    ASSERT_TRUE(wait_until([&] {
      return FrameRun::OnGui([](CMainFrame& frame) { return frame.IgnoredMenuRequests() == 1; });
    }, 60s)) << "the request during tracking never arrived";
    EXPECT_EQ(menu_window, TrackedMenuWindow());
    EXPECT_EQ(menu, reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0)));
    EXPECT_EQ(before, FrameRun::OnGui([](CMainFrame& frame) { return frame.GetTrayMenu(); }));
    sarvel::test::ui::save_screenshot(menu_window, "tray", "menu_signed_out");
    // Escape closes it without a command.
    PressKey(menu_window, VK_ESCAPE);
    ASSERT_TRUE(wait_until([] { return TrackedMenuWindow() == nullptr; }, 60s));
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return !frame.IsTrayMenuTracked(); }));
    EXPECT_TRUE(::IsWindow(window));
    // Again, and "Exit" chosen with the keyboard: the last item, reached upwards.
    ::PostMessageW(window, 0x8006, 0, WM_RBUTTONUP);
    ASSERT_TRUE(wait_until([&] { return (menu_window = TrackedMenuWindow()) != nullptr; }, 60s));
    PressKey(menu_window, VK_UP);
    PressKey(menu_window, VK_RETURN);
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, 60s)) << "Exit did not close the frame";
  });
  EXPECT_EQ(0, code) << "Exit ends the loop as a plain close, with success";
  const std::string log = FrameRun::CommonLog();
  EXPECT_EQ(2u, FrameRun::Count(log, "TrayIcon RightClick")) << log;
  EXPECT_EQ(1u, FrameRun::Count(log, "TrayMenu/Exit")) << log;
}

std::atomic<bool> gui_timer_fired{false};

VOID CALLBACK OnGuiTimer(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  gui_timer_fired = true;
}

// Returns once a timer of the GUI thread set now with `period` has fired. The thread's
// timers fire in the order they fall due, and what one posts is taken before the next
// timer's message: a timer the frame set before with no longer a period has fired, and
// its posted work has run, by then.
void WaitForAGuiTimerOf(UINT period) {
  gui_timer_fired = false;
  ASSERT_TRUE(FrameRun::OnGui([&](CMainFrame&) { return ::SetTimer(nullptr, 0, period, &OnGuiTimer) != 0; }));
  EXPECT_TRUE(wait_until([] { return gui_timer_fired.load(); }, 60s)) << "the GUI thread's timer never fired";
}

FRAME_CHILD(ClicksOpenTheMainWindowOnce) {
  FrameRun run(true);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    // -autostart opens no window by itself.
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().empty(); }));
    const auto opens = [] { return FrameRun::Count(FrameRun::UserLog(), "TrayMenu/Open Sarvel"); };
    ::PostMessageW(window, 0x8006, 0, WM_MOUSEMOVE);
    ::PostMessageW(window, 0x8006, 0, WM_LBUTTONUP);
    EXPECT_TRUE(wait_until([&] { return opens() == 1; }, 60s)) << FrameRun::UserLog();
    EXPECT_TRUE(wait_until(
        [] { return FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().size() == 1; }); }, 60s));
    // A double click: the first release starts the delay, the double click opens, its release does nothing.
    ::PostMessageW(window, 0x8006, 0, WM_LBUTTONUP);
    ::PostMessageW(window, 0x8006, 0, WM_LBUTTONDBLCLK);
    ::PostMessageW(window, 0x8006, 0, WM_LBUTTONUP);
    EXPECT_TRUE(wait_until([&] { return opens() == 2; }, 60s)) << FrameRun::UserLog();
    // Past the double-click time no delayed single-click open follows.
    WaitForAGuiTimerOf(::GetDoubleClickTime());
    ::SendMessageW(window, WM_NULL, 0, 0);
    EXPECT_EQ(2u, opens()) << FrameRun::UserLog();
    const std::string log = FrameRun::UserLog();
    EXPECT_EQ(2u, FrameRun::Count(log, "TrayIcon LeftClick"));
    EXPECT_EQ(1u, FrameRun::Count(log, "TrayIcon DoubleClick"));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// The notification codes of the open commands (20001) the GUI thread took from its queue.
std::mutex open_commands_lock;
std::vector<UINT> open_commands;
HHOOK open_hook = nullptr;

LRESULT CALLBACK WatchOpenCommands(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_COMMAND && LOWORD(message->wParam) == 20001) {
    std::lock_guard<std::mutex> lock(open_commands_lock);
    open_commands.push_back(HIWORD(message->wParam));
  }
  return ::CallNextHookEx(open_hook, code, wparam, lparam);
}

std::vector<UINT> OpenCommands() {
  std::lock_guard<std::mutex> lock(open_commands_lock);
  return open_commands;
}

// The visible icon windows in Wine's tray window.
std::vector<HWND> TrayIconWindows() {
  std::vector<HWND> icons;
  const HWND tray = TrayWindow();
  for (HWND child = tray ? ::GetWindow(tray, GW_CHILD) : nullptr; child; child = ::GetWindow(child, GW_HWNDNEXT))
    if (::IsWindowVisible(child) && sarvel::test::ui::class_name(child) == L"__winex11_tray_icon") icons.push_back(child);
  return icons;
}

// The middle of the icon on the screen, with no window of this process above it
// (the main window the first click opened may lie there).
POINT UncoveredIconPoint(HWND icon) {
  RECT rc = {};
  ::GetWindowRect(icon, &rc);
  const POINT middle = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  for (int moves = 0; moves < 8; ++moves) {
    const HWND top = ::GetAncestor(::WindowFromPoint(middle), GA_ROOT);
    DWORD process = 0;
    if (!top) break;
    ::GetWindowThreadProcessId(top, &process);
    if (process != ::GetCurrentProcessId()) break;
    RECT covering = {};
    ::GetWindowRect(top, &covering);
    // Beside the icon, on the side with more room.
    const int x = middle.x < ::GetSystemMetrics(SM_CXSCREEN) / 2 ? rc.right + 16
                                                                  : rc.left - 16 - (covering.right - covering.left);
    ::SetWindowPos(top, nullptr, x, covering.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Nor a tooltip of the tray's: the pointer leaves the icon until none shows.
  sarvel::test::ui::move_mouse(::GetDesktopWindow(),
                               POINT{::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2});
  wait_until([] { return !TooltipShown(); }, 10s);
  EXPECT_EQ(icon, ::WindowFromPoint(middle))
      << "the icon lies under a window of class " << Narrow(sarvel::test::ui::class_name(::WindowFromPoint(middle)));
  return middle;
}

// The real icon clicked in Wine's tray: its window relays the mouse messages to the frame.
FRAME_CHILD(ClicksOnTheIconInWinesTrayOpenTheMainWindow) {
  FrameRun run(true);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    ASSERT_TRUE(FrameRun::OnGui([](CMainFrame&) {
      open_hook = ::SetWindowsHookExW(WH_GETMESSAGE, &WatchOpenCommands, nullptr, ::GetCurrentThreadId());
      return open_hook != nullptr;
    }));
    std::vector<HWND> icons;
    ASSERT_TRUE(wait_until([&] { return (icons = TrayIconWindows()).size() == 1; }, 60s))
        << "Wine's tray shows " << icons.size() << " icons";
    const auto opens = [] { return FrameRun::Count(FrameRun::UserLog(), "TrayMenu/Open Sarvel"); };

    // A single click opens once the double-click time is over.
    const POINT at = UncoveredIconPoint(icons[0]);
    const auto clicked = std::chrono::steady_clock::now();
    sarvel::test::ui::click_screen(at, 1);
    EXPECT_TRUE(wait_until([&] { return opens() == 1; }, 60s)) << FrameRun::UserLog();
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(::GetDoubleClickTime()));
    EXPECT_EQ(std::vector<UINT>{2}, OpenCommands());
    EXPECT_TRUE(wait_until(
        [] { return FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().size() == 1; }); }, 60s));

    // A double click opens at once, and only once: its first release's delay is dropped.
    sarvel::test::ui::click_screen(UncoveredIconPoint(icons[0]), 2);
    EXPECT_TRUE(wait_until([&] { return opens() == 2; }, 60s)) << FrameRun::UserLog();
    WaitForAGuiTimerOf(::GetDoubleClickTime());
    ::SendMessageW(window, WM_NULL, 0, 0);
    EXPECT_EQ(2u, opens()) << FrameRun::UserLog();
    EXPECT_EQ((std::vector<UINT>{2, 3}), OpenCommands());
    const std::string log = FrameRun::UserLog();
    EXPECT_EQ(2u, FrameRun::Count(log, "TrayIcon LeftClick")) << log;
    EXPECT_EQ(1u, FrameRun::Count(log, "TrayIcon DoubleClick")) << log;
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().size() == 1; }))
        << "a second open shows the same main window";
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  if (open_hook) ::UnhookWindowsHookEx(open_hook);
}

FRAME_CHILD(RefusedAddsAreRetriedWithANewIdentityAtTheFifth) {
  FrameRun run(false);
  // Before the frame exists: its first add fails too.
  run.tray.FailAdds(6, 1234);
  run.Run([&](HWND window) {
    // Each retry runs on the timer's message.
    for (int attempt = 2; attempt <= 7; ++attempt) ::SendMessageW(window, WM_TIMER, CMainFrame::TrayAddTimer, 0);
    const auto calls = run.tray.Calls();
    std::vector<TrayCall> adds;
    for (const TrayCall& call : calls)
      if (call.message == NIM_ADD) adds.push_back(call);
    ASSERT_EQ(7u, adds.size());
    // The first five with the stored (here the built-in) GUID, the sixth and later with the new one.
    const GUID builtin = {0xA5DA5DCA, 0x191E, 0x48D8, {0x85, 0xDB, 0xD0, 0xD0, 0xA4, 0x79, 0x7D, 0xC9}};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsEqualGUID(builtin, adds[i].data.guidItem)) << "add " << i + 1;
    EXPECT_FALSE(IsEqualGUID(builtin, adds[5].data.guidItem));
    EXPECT_TRUE(IsEqualGUID(adds[5].data.guidItem, adds[6].data.guidItem));
    // Each failure removes a left-over icon of that identity.
    std::size_t deletes = 0;
    for (const TrayCall& call : calls) deletes += call.message == NIM_DELETE;
    EXPECT_EQ(6u, deletes);
    wchar_t stored[64] = {};
    DWORD size = sizeof stored;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, ProductKey, L"TrayIconGUID", RRF_RT_REG_SZ, nullptr,
                                            stored, &size));
    wchar_t expected[64] = {};
    ::StringFromGUID2(adds[5].data.guidItem, expected, 64);
    EXPECT_STREQ(expected, stored);
    const std::string log = FrameRun::CommonLog();
    EXPECT_EQ(6u, FrameRun::Count(log, "AddTrayIcon: failed, error \x07 1234")) << log;
    EXPECT_EQ(1u, FrameRun::Count(log, "AddTrayIcon: succeeded")) << log;
    // "TaskbarCreated" (Wine never sends it): a fresh series; Wine refuses the second add of a present icon.
    const std::size_t before = run.tray.Calls().size();
    ::SendMessageW(window, WindowNames::TaskbarCreated, 0, 0);
    const auto after = run.tray.Calls();
    ASSERT_LT(before, after.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), after[before].message);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// Three rows, each its own process: (lParam, a dialog open, expected result).
FRAME_CHILD(CloseRefusedWhileADialogIsOpenUnlessTheTokenWasRefused) {
  FrameRun run(true);
  const int code = run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    const HWND dialog = FrameRun::OnGui([](CMainFrame&) {
      const HWND plain = ::CreateWindowExW(0, L"STATIC", L"dialog", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                           nullptr, nullptr);
      ModelessDialogs::AddWindow(plain);
      return plain;
    });
    ASSERT_TRUE(dialog);
    // Sign-out and plain exit are refused; the stored sign-in stays.
    EXPECT_EQ(1, ::SendMessageW(window, WM_CLOSE, 0, 1));
    EXPECT_EQ(1, ::SendMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame&) { return Settings::SettingsManager::Instance().LastAuth.HasToken(); }));
    // A refused token closes all the same, forgetting the sign-in.
    EXPECT_EQ(0, ::SendMessageW(window, WM_CLOSE, 0, 2));
    EXPECT_FALSE(::IsWindow(dialog)) << "the frame's end destroys the holder's dialogs";
  });
  EXPECT_EQ(0, code);
  EXPECT_FALSE(Settings::SettingsManager::Instance().LastAuth.HasToken());
  EXPECT_EQ("", Settings::SettingsManager::Instance().LastAuth.LastUserID.Get());
}

// The companion's starts in order, without "-proxyupdated": each sign-in applies the
// proxy settings and tells the companion through a posted job, at no fixed moment.
std::vector<std::string> NotesLines(std::size_t* proxy_updates = nullptr) {
  std::vector<std::string> lines;
  std::ifstream file(NotesRecord().string());
  if (proxy_updates) *proxy_updates = 0;
  for (std::string line; std::getline(file, line);) {
    const std::string tail = " -proxyupdated";
    const bool proxy = line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    if (proxy && proxy_updates) ++*proxy_updates;
    if (!proxy) lines.push_back(line);
  }
  return lines;
}

std::string QuotedNotesPath() {
  return "\"" + Narrow((fs::path(TestExecutable()).parent_path() / L"QuorinNotes.exe").wstring()) + "\"";
}

FRAME_CHILD(TraySignOutRestartsAndTellsTheCompanion) {
  FrameRun run(true);
  const int code = run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    ::SendMessageW(window, WM_COMMAND, 20022, 0);
    ::SendMessageW(window, WM_COMMAND, 20023, 0);
    ::PostMessageW(window, WM_COMMAND, 20007, 0);
  });
  EXPECT_EQ(0, code);
  EXPECT_TRUE(Settings::SettingsManager::Instance().General.RestartRequested);
  EXPECT_FALSE(Settings::SettingsManager::Instance().LastAuth.HasToken());
  std::string path = QuotedNotesPath();
  for (char& c : path)
    if (c == '/') c = '\\';
  const std::vector<std::string> expected = {path + " -createnewnote", path + " -justopen",
                                             path + " -userisloggedout"};
  std::size_t proxy_updates = 0;
  EXPECT_EQ(expected, NotesLines(&proxy_updates));
  EXPECT_EQ(1u, proxy_updates) << "the sign-in applied the proxy settings once";
}

FRAME_CHILD(RefusedTokenSignsOutAndRestarts) {
  FrameRun run(true);
  const int code = run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    // As the core listener posts it once the service refused the token.
    ::PostMessageW(window, WM_COMMAND, CMainFrame::AuthDeniedCommand, 0);
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, Patience)) << "the frame never closed";
  });
  EXPECT_EQ(0, code) << "the refused token closes the frame in order";
  EXPECT_TRUE(Settings::SettingsManager::Instance().General.RestartRequested);
  EXPECT_FALSE(Settings::SettingsManager::Instance().LastAuth.HasToken());
  const std::string log = FrameRun::UserLog();
  EXPECT_EQ(1u, FrameRun::Count(log, "On Auth Denied")) << log;
  EXPECT_EQ(std::string::npos, log.find("tok-frame"));
}

FRAME_CHILD(OfflineShowsTheOfflineIconAndQueuesDownloads) {
  FrameRun run(true);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([&] { return Synced(run.sync_folder / L"a.txt"); }, Patience));
    run.emulator.set_offline(true);
    // As the network-location notifier posts it when the last network goes.
    ::PostMessageW(window, 0x8007, 2, 0);
    EXPECT_TRUE(wait_until(
        [&] {
          const auto calls = run.tray.Calls();
          return !calls.empty() && IconResource(calls.back().data.hIcon) == 203 &&
                 std::wstring(calls.back().data.szTip) == std::wstring(Header) + L"\nNo internet connection";
        },
        60s))
        << "the icon never went offline" << LastTrayCalls(run.tray.Calls());
    SaveTrayPictures("icon_offline");
    FrameRun::OnGui([&](CMainFrame& frame) {
      return frame.Download("disk:/a.txt", run.temp.path().wstring(), L"a.txt") != 0;
    });
    EXPECT_TRUE(wait_until(
        [&] {
          for (const TrayCall& call : run.tray.Calls())
            if ((call.data.uFlags & NIF_INFO) &&
                (std::wstring(call.data.szInfo) + call.data.szInfoTitle).find(
                    L"Item for download added to Transfers queue") != std::wstring::npos)
              return true;
          return false;
        },
        60s))
        << "no queue balloon";
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

bool Downloaded(const fs::path& file, std::uintmax_t size);

// The service stops answering while the system still reports its network: the
// change made meanwhile shows the program off-line, not an error of the file,
// and goes up within seconds of the service's return.
FRAME_CHILD(AnUnreachableServiceShowsOfflineAndTheChangeGoesUpOnceItIsBack) {
  FrameRun run(true);
  // The whole cloud is synced: a new file of the sync folder goes up.
  UploaderHolder::SetFirstStartSyncsAll(true);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([&] { return Downloaded(run.sync_folder / L"a.txt", 5); }, Patience))
        << "a.txt never reached the sync folder";
    const std::wstring offline_tip = std::wstring(Header) + L"\nNo internet connection";
    const auto offline_shown = [&] {
      const auto calls = run.tray.Calls();
      return !calls.empty() && IconResource(calls.back().data.hIcon) == 203 &&
             std::wstring(calls.back().data.szTip) == offline_tip;
    };
    ASSERT_FALSE(offline_shown());
    const std::size_t calls_before = run.tray.Calls().size();
    run.emulator.set_offline(true);
    const auto gone = std::chrono::steady_clock::now();
    const std::string bytes = "written while the service was away";
    std::ofstream((run.sync_folder / L"offline-note.txt").string(), std::ios::binary) << bytes;
    EXPECT_TRUE(wait_until(offline_shown, 60s)) << "the icon never went off-line" << LastTrayCalls(run.tray.Calls());
    const auto shown_after = std::chrono::steady_clock::now() - gone;
    // A change, its first refused request, and the detector's test of at most 3 s.
    EXPECT_LT(shown_after, 20s);
    std::cout << "off-line shown "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count()
              << " ms after the service went away" << std::endl;
    SaveTrayPictures("icon_unreachable");
    const auto calls = run.tray.Calls();
    for (std::size_t i = calls_before; i < calls.size(); ++i)
      EXPECT_EQ(std::wstring::npos, std::wstring(calls[i].data.szTip).find(L"Error syncing"))
          << "the change was reported failed: " << Narrow(calls[i].data.szTip);
    EXPECT_FALSE(run.emulator.tree().content("offline-note.txt"));

    // The upload's retry is armed by now at the product's pause, which the next check
    // times; what follows its end (the confirming listing, 15 s after the change) is only
    // checked for where it ends.
    run.ScaleEngineClockFromNow(0.1);
    run.emulator.set_offline(false);
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until(
        [&] {
          const auto content = run.emulator.tree().content("offline-note.txt");
          return content && *content == bytes;
        },
        60s))
        << "the change never went up; gui.log:\n" << FrameRun::UserLog();
    const auto up_after = std::chrono::steady_clock::now() - back;
    EXPECT_LT(up_after, 20s);
    std::cout << "the change went up "
              << std::chrono::duration_cast<std::chrono::milliseconds>(up_after).count()
              << " ms after the service came back" << std::endl;
    EXPECT_TRUE(wait_until(
        [&] {
          const auto now = run.tray.Calls();
          return !now.empty() && IconResource(now.back().data.hIcon) == 201 &&
                 std::wstring(now.back().data.szTip) == std::wstring(Header) + L"\nSynced";
        },
        Patience))
        << "the icon never came back to synced" << LastTrayCalls(run.tray.Calls());
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

FRAME_CHILD(SessionAndDeviceNoticesThenTheSessionEnds) {
  FrameRun run(false);
  const int code = run.Run([&](HWND window) {
    // The tray icon comes before the rest of the frame's creation: the run is marked once that is done.
    ASSERT_TRUE(wait_until(
        [] {
          DWORD marked = 0;
          return FrameRun::ReadDword(L"AppRunning", marked) && marked != 0;
        },
        60s));
    for (WPARAM change = 0; change <= 10; ++change) ::SendMessageW(window, WM_WTSSESSION_CHANGE, change, 0);
    // Ignored shapes answer TRUE too.
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 0x14;
    EXPECT_EQ(TRUE, ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0));
    DEV_BROADCAST_VOLUME other = volume;
    other.dbcv_size = 24;
    EXPECT_EQ(TRUE, ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&other)));
    EXPECT_EQ(TRUE, ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&volume)));
    EXPECT_EQ(TRUE, ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)));
    DWORD running = 0;
    EXPECT_TRUE(FrameRun::ReadDword(L"AppRunning", running));
    ::SendMessageW(window, WM_ENDSESSION, 0, 0x80000000);
  });
  // The end of the session posts the quit message itself once more, with 0.
  EXPECT_EQ(0, code);
  DWORD running = 0;
  EXPECT_FALSE(FrameRun::ReadDword(L"AppRunning", running));
  const std::string log = FrameRun::CommonLog();
  for (const char* line : {"WTS session: console connect", "WTS session: console disconnect", "WTS session: remote connect",
                           "WTS session: remote disconnect", "WTS session: logon", "WTS session: logoff",
                           "WTS session: lock", "WTS session: unlock", "WTS session: remote control"})
    EXPECT_EQ(1u, FrameRun::Count(log, line)) << line;
  EXPECT_EQ(9u, FrameRun::Count(log, "WTS session: "));
  EXPECT_EQ(1u, FrameRun::Count(log, "System end session: no, code: 2147483648")) << log;
}

FRAME_CHILD(SignInForNotesStartsTheCompanionBesideTheProgram) {
  FrameRun run(true);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    ASSERT_TRUE(wait_until([] { return NotesLines().size() == 1; }, 60s));
    // Signed in: the later start's request opens the notes at once.
    ::SendMessageW(window, WindowNames::ShowLoginForNotes, 0, 0);
    EXPECT_TRUE(wait_until([] { return NotesLines().size() == 2; }, 60s));
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().empty(); }))
        << "a sign-in for the notes opens no main window";
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  std::string path = QuotedNotesPath();
  for (char& c : path)
    if (c == '/') c = '\\';
  const std::vector<std::string> expected = {path + " -justopen", path + " -justopen"};
  std::size_t proxy_updates = 0;
  EXPECT_EQ(expected, NotesLines(&proxy_updates));
  EXPECT_EQ(1u, proxy_updates);
  for (const std::string& line : NotesLines()) EXPECT_EQ(std::string::npos, line.find("tok-frame"));
}

FRAME_CHILD(AboutBoxShowsTheBuildAndOpensTheLicence) {
  FrameRun run(false);
  run.Run([&](HWND window) {
    // The About box runs modally inside a posted job of the GUI thread.
    GUIThreadInvoker::Post([] { ShowAboutDialog(nullptr); }, std::string());
    HWND box = nullptr;
    ASSERT_TRUE(wait_until([&] {
      for (HWND w = ::FindWindowW(L"#32770", nullptr); w; w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(w, &process);
        // Other dialogs of the process (the login of a start without a stored login) carry no licence link.
        if (process == ::GetCurrentProcessId() && ::IsWindowVisible(w) && sarvel::test::ui::find_child_by_id(w, 22563))
          box = w;
      }
      return box != nullptr;
    }, 60s));
    std::wstring texts;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      texts += sarvel::test::ui::window_text(child) + L"|";
    EXPECT_NE(std::wstring::npos, texts.find(L"Version 3.0.8 Dated 19.12.2018\nBuild 2489")) << Narrow(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"Close|")) << Narrow(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"License agreement|")) << Narrow(texts);
    sarvel::test::ui::save_screenshot(box, "tray", "about_box");
    const HWND license = sarvel::test::ui::find_child_by_id(box, 22563);
    ASSERT_TRUE(license);
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(22563, BN_CLICKED), reinterpret_cast<LPARAM>(license));
    EXPECT_TRUE(wait_until([&] { return !run.WebPages().empty(); }, 60s));
    EXPECT_FALSE(::IsWindow(box));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  const auto pages = run.WebPages();
  ASSERT_EQ(1u, pages.size());
  EXPECT_NE(std::wstring::npos, pages[0].find(L"/legal/desktop-client-agreement/"));
  EXPECT_EQ(std::wstring::npos, pages[0].find(L"uid="));
  const std::string log = FrameRun::CommonLog();
  EXPECT_EQ(1u, FrameRun::Count(log, "MainMenu/Help/About"));
  EXPECT_EQ(1u, FrameRun::Count(log, "About/License Button"));
}

// What the GUI thread knows of the drop zone.
struct DropZoneState {
  bool exists = false;
  HWND window = nullptr;
  bool visible = false;
  RECT rect = {};
  SIZE size = {};
  POINT default_place = {};
  bool wanted = false;
  bool welcomed = false;
  boost::optional<POINT> stored;
};

DropZoneState ReadDropZone() {
  return FrameRun::OnGui([](CMainFrame& frame) {
    DropZoneState state;
    const Settings::GeneralInfo& general = Settings::SettingsManager::Instance().General;
    state.wanted = general.ShowDropZone.Get();
    state.welcomed = general.DropZoneWelcomeBalloonIsShown.Get();
    state.stored = frame.GetDisplayInfo().dropZone.position;
    if (const CDropZoneWnd* zone = frame.GetDropZone()) {
      state.exists = true;
      state.size = zone->GetSize();
      state.default_place = CMainFrame::GetDefaultDropZonePosition(state.size.cx, state.size.cy);
      if (zone->IsWindow()) {
        state.window = zone->m_hWnd;
        state.visible = ::IsWindowVisible(state.window) != FALSE;
        ::GetWindowRect(state.window, &state.rect);
      }
    }
    return state;
  });
}

bool DropZoneVisible(bool visible) {
  return wait_until([&] { return ReadDropZone().visible == visible; }, Patience);
}

std::wstring WindowText(HWND window) {
  wchar_t text[64] = {};
  ::GetWindowTextW(window, text, 64);
  return text;
}

fs::path DisplayFile() {
  return Uploader::CUploaderDisplayInfoHolder::FilePath((fs::path(Settings::GetSettingsFolder()) / L"4001").wstring());
}

// Whether the drop zone's window still existed when the frame's window got its last message.
std::atomic<HWND> watched_frame{nullptr};
std::atomic<HWND> watched_zone{nullptr};
std::atomic<int> zone_alive_at_frame_end{-1};
HHOOK frame_end_hook = nullptr;

LRESULT CALLBACK WatchFrameEnd(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && message->message == WM_NCDESTROY && message->hwnd == watched_frame.load())
    zone_alive_at_frame_end = ::IsWindow(watched_zone.load()) ? 1 : 0;
  return ::CallNextHookEx(frame_end_hook, code, wparam, lparam);
}

FRAME_CHILD(DropZoneFollowsTheSettingAndGoesWithTheFrame) {
  FrameRun run(true);
  HWND zone = nullptr;
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([] { return SignedIn(); }, Patience));
    // "ShowDropZone" is off by default: signed in, still no window.
    DropZoneState state = ReadDropZone();
    // Nor its pictures: the zone is made with its first show.
    EXPECT_FALSE(state.exists) << "the drop zone was made before it was asked for";
    EXPECT_EQ(nullptr, state.window);
    EXPECT_EQ(nullptr, ::FindWindowW(nullptr, L"Sarvel.DropZone"));
    EXPECT_FALSE(state.welcomed);

    FrameRun::OnGui([](CMainFrame&) {
      Settings::SettingsManager::Instance().General.ShowDropZone.Assign(true);
      return true;
    });
    ASSERT_TRUE(DropZoneVisible(true)) << "the setting on never showed the drop zone";
    state = ReadDropZone();
    zone = state.window;
    EXPECT_EQ(zone, ::FindWindowW(nullptr, L"Sarvel.DropZone"));
    EXPECT_EQ(L"Sarvel.DropZone", WindowText(zone));
    // Next to the end of the taskbar, as the frame computes it for the window's size.
    EXPECT_EQ(state.default_place.x, state.rect.left);
    EXPECT_EQ(state.default_place.y, state.rect.top);
    EXPECT_GT(state.size.cx, 0) << "the drop zone's pictures were not found";
    EXPECT_EQ(state.size.cx, state.rect.right - state.rect.left);
    EXPECT_EQ(state.size.cy, state.rect.bottom - state.rect.top);
    EXPECT_TRUE(state.welcomed) << "the first show marks the welcome balloon as shown";

    // The main window's menu entry: 20006 hides, 20005 shows the same window again.
    struct Step {
      UINT command;
      bool visible;
    };
    for (const Step& step : {Step{20006, false}, Step{20006, false}, Step{20005, true}}) {
      SCOPED_TRACE(step.command);
      ::SendMessageW(window, WM_COMMAND, step.command, 0);
      EXPECT_TRUE(DropZoneVisible(step.visible));
      state = ReadDropZone();
      EXPECT_EQ(step.visible, state.wanted);
      EXPECT_EQ(zone, state.window) << "the window is made once and kept while hidden";
    }
    const std::string log = FrameRun::UserLog();
    EXPECT_EQ(2u, FrameRun::Count(log, "TrayMenu/Hide DropZone")) << log;
    EXPECT_EQ(1u, FrameRun::Count(log, "TrayMenu/Show DropZone")) << log;

    // A move lands in the display information at once.
    ::SetWindowPos(zone, nullptr, 210, 170, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    state = ReadDropZone();
    ASSERT_TRUE(state.stored);
    EXPECT_EQ(210, state.stored->x);
    EXPECT_EQ(170, state.stored->y);

    watched_frame = window;
    watched_zone = zone;
    FrameRun::OnGui([](CMainFrame&) {
      frame_end_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchFrameEnd, nullptr, ::GetCurrentThreadId());
      return true;
    });
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, Patience));
  });
  if (frame_end_hook) ::UnhookWindowsHookEx(frame_end_hook);
  ASSERT_NE(nullptr, zone);
  ASSERT_NE(nullptr, frame_end_hook);
  // Gone before the frame's window, not later with the frame object.
  EXPECT_EQ(0, zone_alive_at_frame_end.load()) << "the drop zone outlived the frame's window";
  EXPECT_FALSE(::IsWindow(zone));
  // The moved place was written to the account's display file at the stop.
  Uploader::CUploaderDisplayInfo stored;
  ASSERT_TRUE(Uploader::ReadDisplayInfoArchive(sarvel::test::temp_folder::read_file(DisplayFile()), stored));
  ASSERT_TRUE(stored.dropZone.position);
  EXPECT_EQ(210, stored.dropZone.position->x);
  EXPECT_EQ(170, stored.dropZone.position->y);
}

FRAME_CHILD(DropZoneWaitsForTheSignInThenTakesItsStoredPlace) {
  FrameRun run(false);
  {
    // Wanted, welcomed on an earlier run, and placed by the user then.
    Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
    settings.General.ShowDropZone.Assign(true);
    settings.General.DropZoneWelcomeBalloonIsShown.Assign(true);
    settings.Save();
    Uploader::CUploaderDisplayInfo info;
    info.dropZone.position = POINT{300, 200};
    fs::create_directories(DisplayFile().parent_path());
    fs::ofstream(DisplayFile(), std::ios::binary) << Uploader::WriteDisplayInfoArchive(info);
  }
  run.Run([&](HWND window) {
    // Not signed in: the setting alone shows nothing.
    ASSERT_TRUE(wait_until(
        [] {
          return FrameRun::OnGui([](CMainFrame&) { return AppStatusRegistry::Instance().GetTopKind(); }) ==
                 AppStatusKind::NotSignedIn;
        },
        Patience));
    FrameRun::OnGui([](CMainFrame& frame) {
      frame.UpdateDropZone();
      return true;
    });
    DropZoneState state = ReadDropZone();
    EXPECT_EQ(nullptr, state.window);
    EXPECT_TRUE(state.wanted);

    // The helper's calls can run inside the frame's creation (while it waits on the tray), before
    // the sign-in has started: completed once it waits for its result.
    EXPECT_TRUE(wait_until(
        [] {
          return FrameRun::OnGui(
              [](CMainFrame& frame) { return frame.GetLoginController().CompleteSignIn("4001", "ann", "tok-frame"); });
        },
        Patience))
        << "the sign-in never waited for its result";
    ASSERT_TRUE(DropZoneVisible(true)) << "the sign-in never showed the wanted drop zone";
    state = ReadDropZone();
    EXPECT_EQ(300, state.rect.left);
    EXPECT_EQ(200, state.rect.top);
    EXPECT_TRUE(state.welcomed);
    // A sign-out status hides it again.
    FrameRun::OnGui([](CMainFrame&) {
      AppStatusRegistry::Instance().Set(AppStatusKind::NotSignedIn, AppStatusRegistry::HandlerPtr());
      return true;
    });
    EXPECT_TRUE(DropZoneVisible(false));
    FrameRun::OnGui([](CMainFrame&) {
      AppStatusRegistry::Instance().Remove(AppStatusKind::NotSignedIn);
      return true;
    });
    EXPECT_TRUE(DropZoneVisible(true));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// The first balloon handed to the shell with that text; null while none was.
std::unique_ptr<TrayCall> FindBalloonText(const TrayRecorder& tray, const std::wstring& text) {
  for (const TrayCall& call : tray.Calls())
    if ((call.data.uFlags & NIF_INFO) && text == call.data.szInfo) return std::make_unique<TrayCall>(call);
  return nullptr;
}

// Waits for Wine to show a balloon beside its tray, then keeps the picture; Wine
// shows none while the icon is not in its own tray window, which only the picture tells.
void SaveBalloonPicture(const std::string& state) {
  if (!wait_until([] { return !ShownBalloons().empty(); }, 30s))
    std::printf("Wine showed no balloon for %s\n", state.c_str());
  SaveTrayPictures(state);
}

// The tracked tray menu after a right click on the icon; null when none showed.
HWND OpenTrayMenu(HWND frame_window) {
  ::PostMessageW(frame_window, 0x8006, 0, WM_RBUTTONUP);
  HWND menu_window = nullptr;
  wait_until([&] { return (menu_window = TrackedMenuWindow()) != nullptr; }, 60s);
  return menu_window;
}

void CloseTrayMenu(HWND menu_window) {
  PressKey(menu_window, VK_ESCAPE);
  EXPECT_TRUE(wait_until([] { return TrackedMenuWindow() == nullptr; }, 60s)) << "Escape left the menu open";
}

const MenuEntry* FindEntry(const std::vector<MenuEntry>& entries, int id) {
  for (const MenuEntry& entry : entries)
    if (entry.id == id) return &entry;
  return nullptr;
}

// The first balloon handed to the shell with that title; null while none was.
std::unique_ptr<TrayCall> FindBalloon(const TrayRecorder& tray, const std::wstring& title) {
  for (const TrayCall& call : tray.Calls())
    if ((call.data.uFlags & NIF_INFO) && title == call.data.szInfoTitle) return std::make_unique<TrayCall>(call);
  return nullptr;
}

sarvel::test::fault StatusFault(unsigned status, const char* method, unsigned times) {
  sarvel::test::fault f;
  f.kind = sarvel::test::fault::status;
  f.status_code = status;
  f.method = method;
  f.times = times;
  return f;
}

// Whether the sync brought the cloud file down whole into the sync folder.
bool Downloaded(const fs::path& file, std::uintmax_t size) {
  boost::system::error_code error;
  return Synced(file) && fs::is_regular_file(file, error) && fs::file_size(file, error) == size && !error;
}

FRAME_CHILD(PublishedUploadAndPipeLinksShowTheirBalloonsInTurn) {
  FrameRun run(true);
  // The user's first start: the whole cloud is synced, so the pipe's paths are files of the sync folder.
  UploaderHolder::SetFirstStartSyncsAll(true);
  run.emulator.tree().put_file("b.txt", "678");
  const fs::path report = run.temp.path() / L"report.txt";
  std::ofstream(report.string(), std::ios::binary) << "report";
  run.Run([&](HWND window) {
    const fs::path a = run.sync_folder / L"a.txt", b = run.sync_folder / L"b.txt";
    ASSERT_TRUE(wait_until([&] { return Downloaded(a, 5) && Downloaded(b, 3); }, Patience))
        << "a.txt and b.txt never reached the sync folder; gui.log:\n" << FrameRun::UserLog();
    ASSERT_TRUE(sarvel::test::ui::put_clipboard_text(L"before"));
    const DWORD before_sequence = ::GetClipboardSequenceNumber();

    // An upload that publishes, through the service layer's task manager.
    FrameRun::OnGui([&](CMainFrame& frame) {
      frame.Upload(report.wstring(), "report.txt", true, false);
      return true;
    });
    std::unique_ptr<TrayCall> uploaded;
    ASSERT_TRUE(wait_until([&] { return (uploaded = FindBalloon(run.tray, L"File \"report.txt\" uploaded")) != nullptr; },
                           Patience))
        << "no upload balloon; gui.log:\n" << FrameRun::UserLog();
    // The text names the link the service gave the published file.
    const std::wstring uploaded_text = uploaded->data.szInfo;
    const std::wstring copied = L"Link copied to clipboard. \n";
    ASSERT_EQ(0u, uploaded_text.find(copied)) << Narrow(uploaded_text);
    const std::wstring report_url = uploaded_text.substr(copied.size());
    EXPECT_EQ(0u, report_url.find(L"https://")) << Narrow(report_url);
    const auto entry = run.emulator.tree().find("report.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(sarvel::core::detail::utf8_to_wide(entry->public_url), report_url);
    EXPECT_TRUE(sarvel::test::ui::clipboard_comes_to_hold(report_url, before_sequence, 60s))
        << Narrow(sarvel::test::ui::clipboard_text());
    const DWORD upload_sequence = ::GetClipboardSequenceNumber();

    // The pipe's link comes within ten seconds of that balloon: it waits in the queue, and
    // the clipboard keeps the upload's link until the new balloon goes to the shell.
    EXPECT_FALSE(Exchange(Serialized(ControlPipe::PublicLinkRequest(a.wstring()))).empty());
    std::wstring a_url;
    boost::optional<std::chrono::steady_clock::time_point> copied_seen;
    std::unique_ptr<TrayCall> published;
    ASSERT_TRUE(wait_until(
        [&] {
          // Opened only once the copy began, so that these polls never keep the copying worker out.
          const std::wstring clip = ::GetClipboardSequenceNumber() != upload_sequence
                                        ? sarvel::test::ui::clipboard_text()
                                        : std::wstring();
          if (a_url.empty())
            if (const auto a_entry = run.emulator.tree().find("a.txt"))
              a_url = sarvel::core::detail::utf8_to_wide(a_entry->public_url);
          if (!copied_seen && !a_url.empty() && clip == a_url) copied_seen = std::chrono::steady_clock::now();
          published = FindBalloon(run.tray, L"This file is now public.");
          return published && copied_seen;
        },
        Patience))
        << "no public-link balloon, or its link never reached the clipboard; gui.log:\n" << FrameRun::UserLog();
    EXPECT_EQ(L"Link copied to clipboard.\n" + a_url, std::wstring(published->data.szInfo));
    EXPECT_GE(published->at - uploaded->at, 9s) << "a balloon replaced the last one before its ten seconds";
    // The copy runs on a shell thread once the balloon is handed over: a moment after, never seconds before.
    EXPECT_LT(published->at - *copied_seen, 2s) << "the link reached the clipboard before its balloon";
    SaveBalloonPicture("balloon_publish");

    // The service refuses the next link: the balloon explains it, the clipboard keeps what it had.
    sarvel::test::fault read_only = StatusFault(403, "PUT", 0);
    read_only.body = "{\"error\":\"DiskReadOnlyError\",\"description\":\"Resource is read-only.\"}";
    run.emulator.script_fault("/v1/disk/resources/publish", read_only);
    EXPECT_FALSE(Exchange(Serialized(ControlPipe::PublicLinkRequest(b.wstring()))).empty());
    // It waits behind the public-link balloon for the queue's next tick; the tick's ten
    // seconds were measured above, so the tick is sent here once the balloon is queued.
    const std::wstring refused_title = L"Unable to generate download link";
    ASSERT_TRUE(wait_until(
        [&] {
          return FrameRun::OnGui([&](CMainFrame& frame) {
            const auto& pending = frame.GetBalloonDisplayer().GetPending();
            return pending.size() == 1 && pending.front()->title == refused_title &&
                   frame.GetBalloonDisplayer().IsTimerRunning();
          });
        },
        Patience))
        << "the refusal balloon was never queued; gui.log:\n" << FrameRun::UserLog();
    EXPECT_FALSE(FindBalloon(run.tray, refused_title)) << "the refusal replaced the public link before its time";
    ::PostMessageW(window, WM_TIMER, BalloonDisplayer::BalloonTimer, 0);
    std::unique_ptr<TrayCall> refused;
    ASSERT_TRUE(wait_until(
        [&] { return (refused = FindBalloon(run.tray, L"Unable to generate download link")) != nullptr; }, Patience))
        << "no refusal balloon; gui.log:\n" << FrameRun::UserLog();
    EXPECT_EQ(L"Unable to generate public link. The file is located in a folder that you are only authorized to view.",
              std::wstring(refused->data.szInfo));
    EXPECT_EQ(a_url, sarvel::test::ui::clipboard_text());
    EXPECT_TRUE(run.emulator.unfired_faults().empty());
    run.emulator.clear_faults();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// What the GUI thread saw of the refused token, through hooks of its own.
std::atomic<int> auth_denied_commands{0};
std::atomic<int> counted_before_refused_close{-1};
HHOOK command_hook = nullptr;
HHOOK close_hook = nullptr;

LRESULT CALLBACK WatchCommands(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_COMMAND &&
      LOWORD(message->wParam) == CMainFrame::AuthDeniedCommand)
    ++auth_denied_commands;
  return ::CallNextHookEx(command_hook, code, wparam, lparam);
}

LRESULT CALLBACK WatchRefusedClose(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && message->message == WM_CLOSE && message->lParam == 2)
    if (CMainFrame* frame = GetMainFrame())
      if (const auto& telemetry = frame->GetCoreTelemetry())
        counted_before_refused_close = telemetry->has_event_id(20202) ? 1 : 0;
  return ::CallNextHookEx(close_hook, code, wparam, lparam);
}

FRAME_CHILD(ThreeRefusedRequestsSignOutAndRestart) {
  FrameRun run(true);
  run.engine_clock = 0.1;
  // The user's first start: the sync folder's root is synced, so a new file there is uploaded.
  UploaderHolder::SetFirstStartSyncsAll(true);
  const int code = run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([&] { return Downloaded(run.sync_folder / L"a.txt", 5); }, Patience))
        << "a.txt was never synced";
    FrameRun::OnGui([](CMainFrame&) {
      command_hook = ::SetWindowsHookExW(WH_GETMESSAGE, &WatchCommands, nullptr, ::GetCurrentThreadId());
      close_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchRefusedClose, nullptr, ::GetCurrentThreadId());
      return true;
    });
    EXPECT_FALSE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetCoreTelemetry()->has_event_id(20202); }));
    // The upload of a new file is refused three times: the core gives up the token.
    run.emulator.script_fault("/disk/new.txt", StatusFault(401, "", 3));
    std::ofstream((run.sync_folder / L"new.txt").string(), std::ios::binary) << "refused";
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, Patience))
        << "the frame never closed; gui.log:\n" << FrameRun::UserLog();
  });
  if (command_hook) ::UnhookWindowsHookEx(command_hook);
  if (close_hook) ::UnhookWindowsHookEx(close_hook);
  ASSERT_NE(nullptr, command_hook);
  ASSERT_NE(nullptr, close_hook);
  EXPECT_EQ(0, code) << "the loop ends as with a plain close";
  EXPECT_EQ(1, auth_denied_commands.load());
  EXPECT_EQ(1, counted_before_refused_close.load()) << "20202 was not counted before the frame closed";
  EXPECT_TRUE(Settings::SettingsManager::Instance().General.RestartRequested);
  EXPECT_FALSE(Settings::SettingsManager::Instance().LastAuth.HasToken());
  EXPECT_EQ("", Settings::SettingsManager::Instance().LastAuth.LastUserID.Get());
  const std::string log = FrameRun::UserLog();
  EXPECT_EQ(1u, FrameRun::Count(log, "On Auth Denied")) << log;
  EXPECT_EQ(std::string::npos, (log + FrameRun::CommonLog()).find("tok-frame"));
  EXPECT_TRUE(run.emulator.unfired_faults().empty());
}

// The last tray data handed over; empty data before any.
TrayCall LastTrayCall(const TrayRecorder& tray) {
  const auto calls = tray.Calls();
  return calls.empty() ? TrayCall() : calls.back();
}

bool TrayShows(const TrayRecorder& tray, int icon, const std::wstring& tip) {
  const TrayCall last = LastTrayCall(tray);
  return last.message != 0 && IconResource(last.data.hIcon) == icon && tip == last.data.szTip;
}

void SaveTipPicture(const std::string& state) {
  if (!HoverTrayIcon()) std::printf("Wine showed no tooltip for %s\n", state.c_str());
  SaveTrayPictures(state);
}

// Signed in and synced, then each top kind in turn; then the menu idle and a
// share balloon. Wine's tray shows each of them for the pictures.
FRAME_CHILD(EachTopKindShowsItsIconAndTipThenTheIdleMenu) {
  FrameRun run(true);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([&] { return Synced(run.sync_folder / L"a.txt"); }, Patience)) << "a.txt was never synced";
    ASSERT_TRUE(wait_until([&] { return TrayShows(run.tray, 201, std::wstring(Header) + L"\nSynced"); }, Patience));
    SaveTipPicture("icon_201_synced");

    struct Row {
      std::int32_t kind;
      int icon;
      bool status_line;  // closing tells nothing below the header
      const char* picture;
    };
    const Row rows[] = {
        {AppStatusKind::NewsAvailable, 213, true, "icon_213_news"},
        {AppStatusKind::SyncOff, 211, true, "icon_211_syncing_off"},
        {AppStatusKind::Syncing, 212, true, "icon_212_syncing"},
        {AppStatusKind::NoInternet, 203, true, "icon_203_offline"},
        {AppStatusKind::NotSignedIn, 202, true, "icon_202_signed_out"},
        {AppStatusKind::ShuttingDown, 203, false, "icon_203_closing"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.picture);
      const std::wstring status = FrameRun::OnGui([&](CMainFrame&) {
        AppStatusRegistry::Instance().Set(row.kind, AppStatusRegistry::HandlerPtr());
        return AppStatusRegistry::Instance().GetStatusText();
      });
      EXPECT_EQ(row.status_line, !status.empty()) << Narrow(status);
      const std::wstring tip = status.empty() ? std::wstring(Header) : std::wstring(Header) + L"\n" + status;
      EXPECT_TRUE(wait_until([&] { return TrayShows(run.tray, row.icon, tip); }, 60s))
          << "icon " << IconResource(LastTrayCall(run.tray).data.hIcon) << ", tip "
          << Narrow(LastTrayCall(run.tray).data.szTip);
      SaveTipPicture(row.picture);
      FrameRun::OnGui([&](CMainFrame&) {
        AppStatusRegistry::Instance().Remove(row.kind);
        return true;
      });
    }
    ASSERT_TRUE(wait_until([&] { return TrayShows(run.tray, 201, std::wstring(Header) + L"\nSynced"); }, 60s));

    // Idle: the status line, no progress.
    const HWND menu_window = OpenTrayMenu(window);
    ASSERT_TRUE(menu_window) << "no tray menu showed";
    const std::vector<MenuEntry> entries = ReadMenu(reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0)));
    const MenuEntry* status = FindEntry(entries, 20021);
    ASSERT_TRUE(status);
    EXPECT_EQ(L"Synced", status->text);
    EXPECT_EQ(3u, status->state & 3u);
    EXPECT_FALSE(FindEntry(entries, 20002));
    SaveTrayPictures("menu_idle");
    sarvel::test::ui::save_screenshot(menu_window, "tray", "menu_idle_window");
    CloseTrayMenu(menu_window);

    // A pushed invitation to a shared folder.
    ASSERT_TRUE(run.emulator.push().wait_for_live(1, 60000ms)) << "the core never subscribed";
    run.emulator.push().notifier_message(
        "{\"root\":{\"tag\":\"share\",\"parameters\":{\"type\":\"invite_new\",\"for\":\"actor\"}},\"values\":["
        "{\"tag\":\"owner\",\"parameters\":{\"name\":\"Bob\",\"uid\":\"4002\"}},{\"tag\":\"folder\",\"parameters\":"
        "{\"name\":\"Team\",\"path\":\"/disk/Team\",\"rights\":\"660\"}}]}");
    std::unique_ptr<TrayCall> share;
    EXPECT_TRUE(wait_until([&] {
      return (share = FindBalloonText(run.tray, L"Bob has given you full access to their \"Team\" folder on Sarvel.\n"
                                                L"Click here to accept the invite.")) != nullptr;
    }, Patience)) << "no share balloon";
    if (share) {
      EXPECT_EQ(L"Sarvel", std::wstring(share->data.szInfoTitle));
      SaveBalloonPicture("balloon_share");
    }
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// What the frame's transfer summary holds, for the failure messages.
std::string SummaryText() {
  return FrameRun::OnGui([](CMainFrame& frame) {
    const auto summary = frame.GetTransferSummary();
    if (!summary) return std::string("no summary");
    return "active " + std::to_string(summary->active) + ", uploads " + std::to_string(summary->running_uploads) +
           ", downloads " + std::to_string(summary->running_downloads) + ", " + std::to_string(summary->done_bytes) +
           " of " + std::to_string(summary->total_bytes) + " bytes";
  });
}

// The progress lines as the tip and the menu give them: "<n>% complete", then the arrows' line.
bool IsProgressLine(const std::wstring& text) {
  const std::wstring tail = L"% complete";
  if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::wstring number = text.substr(0, text.size() - tail.size());
  return number.size() <= 3 && number.find_first_not_of(L"0123456789") == std::wstring::npos &&
         std::stoi(number) <= 100;
}

bool IsSizesLine(const std::wstring& text) {
  const std::size_t between = text.find(L" / \x2193 ");
  return text.compare(0, 2, L"\x2191 ") == 0 && between != std::wstring::npos && between > 2 &&
         between + 4 < text.size();
}

// The lines of a text, split at its line feeds.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text)
    if (c == L'\n')
      lines.emplace_back();
    else
      lines.back() += c;
  return lines;
}

// An upload held mid-way by the service (it stops reading the body): the icon is
// the busy one, the tip and the menu tell the progress in place of the status;
// once the service reads on, the synced icon again.
FRAME_CHILD(HeldUploadShowsBusyInTheIconTipAndMenu) {
  FrameRun run(true);
  const fs::path big = run.temp.path() / L"big.bin";
  {
    std::string bytes(16 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(big.string(), std::ios::binary) << bytes;
  }
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([&] { return Synced(run.sync_folder / L"a.txt"); }, Patience)) << "a.txt was never synced";
    ASSERT_TRUE(wait_until([&] { return TrayShows(run.tray, 201, std::wstring(Header) + L"\nSynced"); }, Patience));
    // The body stalls until the checks and the pictures are done (its duration
    // only bounds a run that never gets there), then the upload ends.
    sarvel::test::fault held;
    held.kind = sarvel::test::fault::stall_request_body;
    held.method = "PUT";
    held.bytes = 4 << 20;
    held.duration = 75s;
    run.emulator.script_fault("/upload-target/*", held);
    FrameRun::OnGui([&](CMainFrame& frame) {
      frame.Upload(big.wstring(), "big.bin", false, false);
      return true;
    });

    // The refresh with the transfer: the busy icon, the header, the progress and the arrows' line.
    std::vector<std::wstring> tip;
    const auto busy_shown = [&] {
      const TrayCall last = LastTrayCall(run.tray);
      tip = Lines(last.data.szTip);
      return last.message == NIM_MODIFY && IconResource(last.data.hIcon) == 212 && tip.size() == 3 &&
             tip[0] == Header && IsProgressLine(tip[1]) && tip[1] != L"0% complete" && tip[1] != L"100% complete" &&
             IsSizesLine(tip[2]);
    };
    ASSERT_TRUE(wait_until(busy_shown, Patience))
        << "the icon never showed the held upload; summary: " << SummaryText() << "; icon "
        << IconResource(LastTrayCall(run.tray).data.hIcon) << ", tip " << Narrow(LastTrayCall(run.tray).data.szTip);
    const TrayCall busy = LastTrayCall(run.tray);
    EXPECT_EQ(run.tray.Calls().front().data.uFlags, busy.data.uFlags);
    EXPECT_EQ(static_cast<DWORD>(sizeof(NOTIFYICONDATAW)), busy.data.cbSize);
    EXPECT_EQ(window, busy.data.hWnd);
    SaveTipPicture("icon_212_busy");

    // The menu: the progress lines, disabled, where the status line stood; no
    // "Stop all tasks" without the configuration's "SyncMenu".
    const HWND menu_window = OpenTrayMenu(window);
    ASSERT_TRUE(menu_window) << "no tray menu showed";
    const std::vector<MenuEntry> entries =
        ReadMenu(reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0)));
    const std::vector<int> expected = {20001, 20024, 20025, -1, 0, 20023, 20022, 0, 20002, 20003, 0, 20008, 20004};
    EXPECT_EQ(expected, Ids(entries));
    const std::vector<std::wstring> now = Lines(LastTrayCall(run.tray).data.szTip);
    if (const MenuEntry* progress = FindEntry(entries, 20002)) {
      EXPECT_TRUE(IsProgressLine(progress->text)) << Narrow(progress->text);
      if (now.size() == 3) EXPECT_EQ(now[1], progress->text) << "the menu and the tip tell the same progress";
      EXPECT_EQ(3u, progress->state & 3u);
    }
    if (const MenuEntry* sizes = FindEntry(entries, 20003)) {
      EXPECT_TRUE(IsSizesLine(sizes->text)) << Narrow(sizes->text);
      EXPECT_EQ(3u, sizes->state & 3u);
    }
    if (!entries.empty()) {
      EXPECT_TRUE(entries[0].state & MFS_DEFAULT);
      EXPECT_EQ(0u, entries[0].state & 3u);
    }
    EXPECT_FALSE(FindEntry(entries, 20021)) << "no status line while the progress shows";
    SaveTrayPictures("menu_transfers");
    sarvel::test::ui::save_screenshot(menu_window, "tray", "menu_transfers_window");
    CloseTrayMenu(menu_window);

    // The service reads on: the upload ends, and the icon and tip are the synced ones.
    ASSERT_TRUE(wait_until([&] { return run.emulator.request_body_stalls() > 0; }, Patience))
        << "the upload's body never stalled";
    run.emulator.end_request_body_stalls();
    EXPECT_TRUE(wait_until([&] { return TrayShows(run.tray, 201, std::wstring(Header) + L"\nSynced"); },
                           Patience + held.duration))
        << "the icon stayed busy; summary: " << SummaryText() << "; tip " << Narrow(LastTrayCall(run.tray).data.szTip);
    const auto uploaded = run.emulator.tree().find("big.bin");
    EXPECT_TRUE(uploaded && uploaded->size == (16u << 20)) << "the held upload never arrived whole";
    EXPECT_TRUE(run.emulator.unfired_faults().empty());
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// What "-shutdown" does from a second process: WM_CLOSE to each window of the running one.
BOOL CALLBACK PostCloseToWindowOf(HWND window, LPARAM process_id) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(process_id)) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

FRAME_CHILD(StopRoadShutdownFromASecondProcess) {
  const std::wstring id = Variable(StopFrameVariable);
  ASSERT_FALSE(id.empty()) << "no process named";
  ::EnumWindows(PostCloseToWindowOf, static_cast<LPARAM>(std::stoul(id)));
}

const std::size_t HeldSize = 16u << 20;

// The queue as the next start reads it: true when it loads and holds an upload of `name`.
bool SavedQueueLoadsWith(const fs::path& settings, const std::string& name, std::size_t& tasks) {
  const boost::shared_ptr<sarvel::core::detail::core_application> reader =
      sarvel::core::detail::core_application::create(settings, false);
  reader->client_info.settings_folder = settings.wstring();
  reader->load();
  tasks = reader->tasks.size();
  for (const auto& entry : reader->tasks)
    if (entry.second && entry.second->cloud_path.find(name) != std::string::npos) return true;
  return false;
}

// One row of the stop table: the state is made, then the program is ended one way.
FRAME_CHILD(StopRoadEndsInSecondsInEveryState) {
  const std::wstring wide_row = Variable(StopRowVariable);
  const std::string row(wide_row.begin(), wide_row.end());
  const std::string state = row.substr(0, row.find('/'));
  const std::string way = row.substr(row.find('/') + 1);
  ASSERT_FALSE(row.empty()) << "no row given";
  boost::system::error_code ignored;
  fs::remove_all(StopRoadFolder(), ignored);
  fs::create_directories(StopRoadFolder(), ignored);
  FrameRun run(true);
  std::ofstream(StopRoadPortFile().string()) << run.emulator.https_port();
  if (state == "push stalled") {
    // The push service takes the subscription and never sends a frame.
    sarvel::test::push_fault silent;
    silent.kind = sarvel::test::push_fault::silent;
    run.emulator.push().script_fault(silent);
  }
  run.sync_folder = StopRoadFolder() / L"Sync Ann";
  Settings::SettingsManager::Instance().User.SyncFolder.Assign(run.sync_folder.wstring());
  Settings::SettingsManager::Instance().Save();
  const fs::path big = StopRoadFolder() / L"held.bin";
  {
    std::string bytes(HeldSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(big.string(), std::ios::binary) << bytes;
  }
  // A name server that never answers; every lookup after the state is made waits on it for good.
  std::atomic<int> lookups{0};
  // Held far longer than the test waits: only the client's own stop can end a request.
  const auto held_for = 1800s;
  std::chrono::steady_clock::time_point asked{};
  std::chrono::milliseconds folder_change{0};
  const auto upload = [&] {
    FrameRun::OnGui([&](CMainFrame& frame) {
      frame.Upload(big.wstring(), "held.bin", false, false);
      return true;
    });
  };
  const int code = run.Run([&](HWND window) {
    if (state == "just signed in") {
      // Ended while the first sync and the services are starting: once the core has started and
      // opened its log, not while the sign-in's start of it still runs.
      const fs::path core_log = fs::path(Settings::GetSettingsFolder()) / L"4001" / L"core2.log";
      ASSERT_TRUE(wait_until([&] { return SignedIn() && !sarvel::test::temp_folder::read_file(core_log).empty(); },
                             Patience))
          << "never signed in";
    } else {
      ASSERT_TRUE(wait_until([&] { return Synced(run.sync_folder / L"a.txt"); }, Patience)) << "a.txt was never synced";
    }
    if (state == "held upload") {
      sarvel::test::fault held;
      held.method = "PUT";
      held.kind = sarvel::test::fault::stall_request_body;
      held.bytes = 4 << 20;
      held.duration = held_for;
      run.emulator.script_fault("/upload-target/*", held);
      upload();
      // The body is on its way once the fault took the head and the icon tells the progress.
      ASSERT_TRUE(wait_until(
          [&] {
            return run.emulator.unfired_faults().empty() && IconResource(LastTrayCall(run.tray).data.hIcon) == 212;
          },
          Patience))
          << "the upload never reached the held body" << LastTrayCalls(run.tray.Calls());
    } else if (state == "held answer") {
      // The whole body read, the answer kept back.
      sarvel::test::fault held;
      held.method = "PUT";
      held.kind = sarvel::test::fault::hold;
      run.emulator.script_fault("/upload-target/*", held);
      upload();
      ASSERT_TRUE(wait_until([&] { return run.emulator.held_answers() > 0; }, Patience)) << "no answer held";
    } else if (state == "network off") {
      run.emulator.set_offline(true);
      // As the network-location notifier posts it when the last network goes.
      ::PostMessageW(window, 0x8007, 2, 0);
      ASSERT_TRUE(wait_until([&] { return IconResource(LastTrayCall(run.tray).data.hIcon) == 203; }, 60s))
          << "the icon never went offline" << LastTrayCalls(run.tray.Calls());
    } else if (state == "no answer") {
      // Every request is read and never answered.
      sarvel::test::fault silent;
      silent.kind = sarvel::test::fault::stall;
      silent.bytes = 0;
      silent.duration = held_for;
      silent.times = 0;
      run.emulator.script_fault("*", silent);
      upload();
      ASSERT_TRUE(wait_until([&] { return run.emulator.unfired_faults().empty(); }, Patience))
          << "no request met the silent service";
    } else if (state == "no host") {
      sarvel::core::http::set_host_lookup(
          [&lookups](const std::string&, const std::string&, boost::system::error_code&) {
            ++lookups;
            for (;;) ::Sleep(INFINITE);
            return boost::asio::ip::tcp::resolver::results_type();
          });
      // The connections open now are dropped, so the next requests look their host up.
      run.emulator.set_offline(true);
      run.emulator.set_offline(false);
      upload();
      ASSERT_TRUE(wait_until([&] { return lookups > 0; }, Patience)) << "no request looked its host up";
    } else if (state == "push stalled") {
      ASSERT_TRUE(run.emulator.push().wait_for_subscriptions(1, Patience)) << "the push service was never asked";
      upload();
    }
    asked = std::chrono::steady_clock::now();
    if (way == "exit") {
      ::PostMessageW(window, WM_COMMAND, 20004, 0);
    } else if (way == "log out") {
      ::PostMessageW(window, WM_COMMAND, 20007, 0);
    } else if (way == "session end") {
      DWORD_PTR answer = 0;
      ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 60000, &answer);
      EXPECT_NE(0u, answer) << "the frame refused the session's end";
      ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 60000, &answer);
    } else if (way == "shutdown") {
      ::SetEnvironmentVariableW(StopFrameVariable, std::to_wstring(::GetCurrentProcessId()).c_str());
      EXPECT_EQ(0u, RunChild("StopRoadShutdownFromASecondProcess", L"")) << "the second process failed";
    } else {
      // The preferences' change of the sync folder, then Exit.
      const fs::path moved = StopRoadFolder() / L"Sync Ann Moved";
      FrameRun::OnGui([&](CMainFrame& frame) {
        frame.SetSyncRoot(moved.wstring());
        return true;
      });
      folder_change = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      EXPECT_EQ(moved.wstring(), Settings::SettingsManager::Instance().User.SyncFolder.Get());
      ::PostMessageW(window, WM_COMMAND, 20004, 0);
    }
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, 60s)) << "the frame was not closed";
  });
  if (asked == std::chrono::steady_clock::time_point{}) return;  // the state was never made
  const auto took = std::chrono::steady_clock::now() - asked;
  std::printf("%s: %lld ms to end, %lld ms the longest answer", row.c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              static_cast<long long>(run.longest_answer.count()));
  if (way == "sync folder change")
    std::printf(", %lld ms the folder change", static_cast<long long>(folder_change.count()));
  std::printf("\n");
  EXPECT_EQ(0, code);
  EXPECT_LT(took, 30s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms to end";
  // The queue kept across a restart is written and loads, with the upload the user asked for.
  const fs::path user_folder = fs::path(Settings::GetSettingsFolder()) / L"4001";
  const fs::path queue = user_folder / L"~core_application";
  if (sarvel::test::temp_folder::read_file(queue).empty()) {
    // What the stop left, for the failure: the user's folder and the ends of its logs.
    std::string left;
    for (fs::directory_iterator it(user_folder, ignored), end; !ignored && it != end; it.increment(ignored))
      left += " " + Narrow(it->path().filename().wstring());
    const auto tail = [](const std::string& text) { return text.size() > 3000 ? text.substr(text.size() - 3000) : text; };
    ADD_FAILURE() << "no saved queue; the user's folder holds:" << left << "\ncore log:\n"
                  << tail(sarvel::test::temp_folder::read_file(user_folder / L"core2.log"))
                  << "\ngui.log:\n" << tail(FrameRun::UserLog()) << "\ncommon gui.log:\n" << tail(FrameRun::CommonLog());
  }
  std::size_t tasks = 0;
  const bool kept = SavedQueueLoadsWith(user_folder, "held.bin", tasks);
  // Every upload asked for and not finished is kept, but for the sign-out, which lets the user's queue go.
  // (The stalled push's upload may end before the stop: it is not held.)
  const bool asked_upload =
      state == "held upload" || state == "held answer" || state == "no answer" || state == "no host";
  if (asked_upload && way != "log out")
    EXPECT_TRUE(kept) << "the upload asked for is not in the saved queue (" << tasks << " tasks)";
  // The swap through the backup went to its end: no backup or half-written file is left beside it.
  for (fs::directory_iterator it(user_folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    const std::wstring name = it->path().filename().wstring();
    if (name.rfind(L"~core_application", 0) == 0) EXPECT_EQ(L"~core_application", name) << Narrow(name) << " is left";
  }
}

// The start after a row that kept an upload: it is sent whole.
FRAME_CHILD(StopRoadNextStartSendsTheKeptUpload) {
  FrameRun run(true, true);
  const int code = run.Run([&](HWND window) {
    EXPECT_TRUE(wait_until(
        [&] {
          const auto sent = run.emulator.tree().find("held.bin");
          return sent && sent->size == HeldSize;
        },
        Patience))
        << "the kept upload was not sent at the next start";
    ::PostMessageW(window, WM_COMMAND, 20004, 0);
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, 60s)) << "the frame was not closed";
  });
  EXPECT_EQ(0, code);
}

FRAME_CHILD(MissingSyncFolderLeavesTheMenuWithoutItsFolderItems) {
  FrameRun run(true);
  // A file where the folder's parent should be: the folder can be neither found nor made.
  const fs::path blocker = run.temp.path() / L"blocker";
  std::ofstream(blocker.string(), std::ios::binary) << "not a folder";
  Settings::SettingsManager::Instance().User.SyncFolder.Assign((blocker / L"Sync Ann").wstring());
  Settings::SettingsManager::Instance().Save();
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until(
        [] {
          return FrameRun::OnGui([](CMainFrame&) { return AppStatusRegistry::Instance().GetTopKind(); }) ==
                 AppStatusKind::SyncFolderUnavailable;
        },
        Patience));
    ASSERT_TRUE(wait_until([&] { return IconResource(LastTrayCall(run.tray).data.hIcon) == 202; }, 60s));
    SaveTipPicture("icon_202_folder_missing");
    const HWND menu_window = OpenTrayMenu(window);
    ASSERT_TRUE(menu_window) << "no tray menu showed";
    const std::vector<MenuEntry> entries =
        ReadMenu(reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0)));
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(20001, entries[0].id);
    EXPECT_TRUE(entries[0].state & MFS_DEFAULT) << "still the default item";
    EXPECT_EQ(3u, entries[0].state & 3u) << "but disabled";
    EXPECT_EQ(20024, entries[1].id);
    EXPECT_EQ(3u, entries[1].state & 3u);
    EXPECT_FALSE(FindEntry(entries, 20019));
    EXPECT_FALSE(FindEntry(entries, 20020));
    SaveTrayPictures("menu_folder_missing");
    sarvel::test::ui::save_screenshot(menu_window, "tray", "menu_folder_missing_window");
    CloseTrayMenu(menu_window);
    // The command itself, sent by other ways than the menu, opens nothing either.
    ::SendMessageW(window, WM_COMMAND, 20001, 0);
    EXPECT_EQ(1u, FrameRun::Count(FrameRun::UserLog(), "TrayMenu/Open Sarvel - Sync Folder Lost")) << FrameRun::UserLog();
    EXPECT_TRUE(FrameRun::OnGui([](CMainFrame& frame) { return frame.GetMainWindows().empty(); }));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

// Before Windows 7 the icon is named by its id and the notes are left out;
// before Vista the tray data ends before the balloon icon, so balloons show none.
FRAME_CHILD(OlderSystemsNameTheIconByIdAndLeaveOutTheNotes) {
  Util::SystemVersion version;
  ASSERT_TRUE(Util::GetSystemVersion(version));
  SCOPED_TRACE(std::to_string(version.major) + "." + std::to_string(version.minor));
  ASSERT_FALSE(Util::IsWindowsVersionAtLeast(6, 1, 0)) << "Wine reports a newer system to this copy";
  const bool vista = Util::IsWindowsVersionAtLeast(6, 0, 0);
  FrameRun run(false);
  run.Run([&](HWND window) {
    ASSERT_TRUE(wait_until([&] { return !run.tray.Calls().empty(); }, 60s));
    const TrayCall first = run.tray.Calls().front();
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), first.message);
    EXPECT_EQ(vista ? sizeof(NOTIFYICONDATAW) : offsetof(NOTIFYICONDATAW, hBalloonIcon),
              static_cast<std::size_t>(first.data.cbSize));
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP), first.data.uFlags);
    EXPECT_EQ(10000u, first.data.uID);
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, first.data.guidItem));
    EXPECT_TRUE(wait_until([] { return FrameRun::Count(FrameRun::CommonLog(), "AddTrayIcon: succeeded") == 1; }, 60s))
        << FrameRun::CommonLog();
    // Wine's tray takes the older record: the icon shows.
    EXPECT_TRUE(wait_until([] { return TrayIconWindows().size() == 1; }, 60s));

    // The menu has no notes items, and no separator is left for them.
    const HWND menu_window = OpenTrayMenu(window);
    ASSERT_TRUE(menu_window) << "no tray menu showed";
    const std::vector<MenuEntry> entries =
        ReadMenu(reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0)));
    EXPECT_EQ((std::vector<int>{20001, 20024, 20025, -1, 0, 20021, 0, 20008, 20004}), Ids(entries));
    CloseTrayMenu(menu_window);
    // Their commands, sent all the same, start no companion.
    ::SendMessageW(window, WM_COMMAND, 20022, 0);
    ::SendMessageW(window, WM_COMMAND, 20023, 0);
    EXPECT_TRUE(NotesLines().empty());
    const std::string log = FrameRun::CommonLog();
    EXPECT_EQ(0u, FrameRun::Count(log, "OnOpenNotes")) << log;
    EXPECT_EQ(0u, FrameRun::Count(log, "OnCreateNote")) << log;

    // A balloon with a picture of its own: on Vista it carries the icon, before it none.
    EXPECT_TRUE(wait_until(&ReadyEventSignalled, 60s));
    Exchange(Serialized(ControlPipe::MessageWithPath(ControlPipe::ScreenshotCopied, L"")));
    std::unique_ptr<TrayCall> copied;
    ASSERT_TRUE(wait_until(
        [&] { return (copied = FindBalloon(run.tray, L"Screenshot copied to clipboard")) != nullptr; }, Patience));
    EXPECT_EQ(first.data.cbSize, copied->data.cbSize);
    EXPECT_EQ(10000u, copied->data.uID);
    // NIIF_USER | NIIF_LARGE_ICON with the picture, else the plain information icon.
    EXPECT_EQ(vista ? 0x24u : static_cast<DWORD>(NIIF_INFO), copied->data.dwInfoFlags);
    EXPECT_EQ(vista, copied->data.hBalloonIcon != nullptr);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  // Removed by the same id.
  const auto calls = run.tray.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), calls.back().message);
  EXPECT_EQ(10000u, calls.back().data.uID);
  EXPECT_EQ(0u, calls.back().data.uFlags & NIF_GUID);
}

// ---- pure rules, in this process ----

TEST(FrameRules, SizesOfTheSystemRecordsHoldPerBuild) {
  struct Size {
    const char* what;
    std::size_t actual;
    std::size_t i686;
    std::size_t x86_64;
  };
  const Size sizes[] = {
      {"NOTIFYICONDATAW", sizeof(NOTIFYICONDATAW), 956, 976},
      {"NOTIFYICONDATAW before Vista", offsetof(NOTIFYICONDATAW, hBalloonIcon), 952, 968},
      {"MENUITEMINFOW", sizeof(MENUITEMINFOW), 48, 80},
  };
  for (const Size& size : sizes) EXPECT_EQ(sizeof(void*) == 4 ? size.i686 : size.x86_64, size.actual) << size.what;
  // A menu item record on this system carries the bitmap member.
  EXPECT_EQ(sizeof(MENUITEMINFOW), Util::MenuItem().info.cbSize);
}

TEST(FrameRules, DropZoneCornerNextToTheTaskbarEnd) {
  struct Case {
    UINT edge;
    RECT taskbar;
    bool monitor_known;
    POINT expected;
  };
  const RECT monitor = {0, 0, 1920, 1080};
  const Case cases[] = {
      {ABE_RIGHT, {1858, 0, 1920, 1080}, true, {1738, 960}},
      {ABE_BOTTOM, {0, 1040, 1920, 1080}, true, {1800, 920}},
      {ABE_LEFT, {0, 0, 62, 1080}, true, {1800, 960}},
      {ABE_TOP, {0, 0, 1920, 40}, false, {0, 0}},
      {7, {0, 1040, 1920, 1080}, true, {1800, 920}},
  };
  for (const Case& c : cases) {
    const POINT at = CMainFrame::DropZonePositionFor(c.edge, c.taskbar, c.monitor_known ? &monitor : nullptr, 120, 120);
    EXPECT_EQ(c.expected.x, at.x) << "edge " << c.edge;
    EXPECT_EQ(c.expected.y, at.y) << "edge " << c.edge;
  }
}

TEST(FrameRules, VolumeMaskNamesItsDrives) {
  EXPECT_EQ((std::set<std::wstring>{L"C:", L"E:"}), CMainFrame::DriveNames(0x14));
  EXPECT_EQ((std::set<std::wstring>{L"A:", L"Z:"}), CMainFrame::DriveNames(0xFE000000u | 1u | (1u << 25)));
  EXPECT_TRUE(CMainFrame::DriveNames(0xFC000000u).empty());
}

TEST(FrameRules, ArgFormatFillsFormattedNumbers) {
  EXPECT_EQ(L"Version 3.0.8 Dated 09.01.2018\nBuild 2489",
            LocalizedText(L"Version %{majVer}@.%{minVer}@.%{subVer}@ Dated %{day}@.%{month}@.%{year}@\nBuild %{build}@")
                .ArgFormat(L"majVer", L"%d", 3)
                .ArgFormat(L"minVer", L"%d", 0)
                .ArgFormat(L"subVer", L"%d", 8)
                .ArgFormat(L"day", L"%02d", 9)
                .ArgFormat(L"month", L"%02d", 1)
                .ArgFormat(L"year", L"%d", 2018)
                .ArgFormat(L"build", L"%d", 2489)
                .Str());
  // A value that does not fit the buffer adds nothing; the first value of a name stays.
  const std::wstring long_format(200, L'x');
  EXPECT_EQ(L"%{a}@ 42", LocalizedText(L"%{a}@ %{b}@").ArgFormat(L"a", long_format.c_str(), 1).ArgFormat(L"b", L"%d", 42)
                             .ArgFormat(L"b", L"%d", 7).Str());
}

TEST(FrameRules, MenuItemCopiesOwnTheirText) {
  Util::MenuItem item;
  item.SetText(std::wstring(L"First"));
  Util::MenuItem copy = item;
  item.SetText(std::wstring(L"Second"));
  EXPECT_STREQ(L"First", copy.info.dwTypeData);
  EXPECT_STREQ(L"Second", item.info.dwTypeData);
  EXPECT_EQ(static_cast<UINT>(MIIM_STRING), copy.info.fMask);
}

}  // namespace
