// The program's start-up as a user meets it: SarvelUploader.exe started
// under its own prefix, read back through its exit code, the registry
// values it leaves, its settings file, its kernel objects and its window.
// The test may itself play the running instance: it owns the instance mutex
// and a window of the main frame's class.
#include "win/SarvelUploader/startup/process_entry.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/command_line.hpp"
#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const DWORD StartLimit = 180000;

std::wstring WindowsPath(const std::string& unix_path) {
  std::wstring out = L"Z:";
  for (char c : unix_path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

const std::wstring& Program() {
  static const std::wstring path = WindowsPath(SARVEL_PRODUCT_EXE);
  return path;
}

const std::wstring LegacyKey = L"Software\\Quorin\\Sarvel";
const std::wstring InstallerKey = L"Software\\Quorin\\Sarvel.Installer3";
const std::wstring RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring SettingsFile() { return Settings::GetSettingsFolder() + L"\\settings.xml"; }
std::wstring GuiLog() { return Settings::GetSettingsFolder() + L"\\gui.log"; }

std::string ReadAll(const std::wstring& file) {
  std::ifstream in(file.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool KeyExists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  ::RegCloseKey(opened);
  return true;
}

bool ReadDword(const std::wstring& key, const std::wstring& name, DWORD& value) {
  DWORD size = sizeof(value);
  DWORD type = 0;
  return ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, &type, &value, &size) ==
         ERROR_SUCCESS;
}

// "<absent>" when the value is not there.
std::wstring ReadText(const std::wstring& key, const std::wstring& name) {
  wchar_t buffer[2048] = {};
  DWORD size = sizeof(buffer);
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return L"<absent>";
  return buffer;
}

void WriteDword(const std::wstring& key, const std::wstring& name, DWORD value) {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &value, sizeof(value));
}

void WriteText(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Every test starts from a prefix that never ran the program.
void ResetState() {
  ::SHDeleteKeyW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey);
  ::SHDeleteKeyW(HKEY_CURRENT_USER, LegacyKey.c_str());
  ::SHDeleteKeyW(HKEY_CURRENT_USER, InstallerKey.c_str());
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey.c_str(), L"Sarvel2");
  ::DeleteFileW(SettingsFile().c_str());
  ::DeleteFileW(GuiLog().c_str());
}

class Process {
public:
  explicit Process(const std::wstring& arguments, const std::wstring& program = Program()) {
    std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION info = {};
    if (::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      handle_ = info.hProcess;
      id_ = info.dwProcessId;
    }
  }
  ~Process() {
    if (!handle_) return;
    if (::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) ::TerminateProcess(handle_, 99);
    ::CloseHandle(handle_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return handle_ != nullptr; }
  DWORD Id() const { return id_; }
  // The exit code; STILL_ACTIVE when the process did not end in time.
  DWORD Wait(DWORD limit = StartLimit) const {
    if (!handle_ || ::WaitForSingleObject(handle_, limit) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(handle_, &code);
    return code;
  }

private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

DWORD RunToEnd(const std::wstring& arguments) {
  Process process(arguments);
  EXPECT_TRUE(process.Started()) << ::GetLastError();
  return process.Wait();
}

bool MutexExists() {
  const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, ControlPipe::GetInstanceMutexName().c_str());
  if (mutex) ::CloseHandle(mutex);
  return mutex != nullptr;
}

// The running instance's pipe server, ready: the frame and its loop are up.
class ReadyEvent {
public:
  ReadyEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, ControlPipe::ReadyEventName)) {}
  ~ReadyEvent() {
    if (handle_) ::CloseHandle(handle_);
  }
  bool Wait() const { return handle_ && ::WaitForSingleObject(handle_, StartLimit) == WAIT_OBJECT_0; }

private:
  HANDLE handle_;
};

// ---- one-shot actions ----

struct OneShotCase {
  const char* name;
  std::wstring arguments;
  // Registry state before the run: "AppStart" (-1 absent) and "RootFolder" (empty: absent).
  int app_start_before;
  std::wstring root_folder;
  DWORD exit_code;
  // Whether the start-up went past the actions: only a first instance writes "AppStart" = 1.
  bool went_on;
};

TEST(ProcessEntry, OneShotActionsEndTheRunBeforeTheInstanceCheck) {
  // "-logout" ends a first instance with 0 right after "AppStart" is written,
  // without a window: the probe that the run went past the actions.
  const OneShotCase cases[] = {
      {"exit", L"-exit", -1, L"", 0, false},
      {"uninstall", L"-uninstall", -1, L"", 0, false},
      {"install without updater library", L"-install", -1, L"", 0, false},
      {"shutdown with none running, then exit", L"-shutdown -exit", -1, L"", 0, false},
      {"shutdown with none running", L"-shutdown", -1, L"", 0, false},
      {"create report", L"-createreport -reportLoginAndUid someone", -1, L"", 0, false},
      {"empty public link goes on", L"-publiclink -logout", -1, L"", 0, true},
      {"logout alone goes on", L"-logout", -1, L"", 0, true},
      {"shell extension before any start", L"-silent -shellext -logout", -1, L"", 0, false},
      {"shell extension, AppStart 0, no root", L"-silent -shellext -logout", 0, L"", 0, false},
      {"shell extension, AppStart 0, root stored", L"-silent -shellext -logout", 0, L"C:\\Sync", 0, true},
      {"shell extension after a start", L"-silent -shellext -logout", 1, L"", 0, true},
      {"shell extension without silent", L"-shellext -logout", -1, L"", 0, true},
  };
  for (const OneShotCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    if (c.app_start_before >= 0)
      WriteDword(AppRegistry::ApplicationKey, L"AppStart", static_cast<DWORD>(c.app_start_before));
    if (!c.root_folder.empty()) WriteText(AppRegistry::ApplicationKey, L"RootFolder", c.root_folder);
    EXPECT_EQ(c.exit_code, RunToEnd(c.arguments));
    DWORD app_start = 12345;
    const bool written = ReadDword(AppRegistry::ApplicationKey, L"AppStart", app_start);
    if (c.went_on) {
      EXPECT_TRUE(written && app_start == 1) << app_start;
    } else if (c.app_start_before < 0) {
      EXPECT_FALSE(written) << app_start;
    } else {
      EXPECT_EQ(static_cast<DWORD>(c.app_start_before), app_start);
    }
    // Every start brings the autorun value in line with "AutoStart" (on by default).
    const std::wstring autorun = ReadText(RunKey, L"Sarvel2");
    EXPECT_NE(std::wstring::npos, autorun.find(L"SarvelUploader.exe")) << autorun;
    EXPECT_NE(std::wstring::npos, autorun.find(L" -autostart")) << autorun;
    // Nothing before the GUI log's step writes it, and no instance is left.
    EXPECT_FALSE(fs::exists(fs::path(GuiLog())));
    EXPECT_FALSE(MutexExists());
  }
}

TEST(ProcessEntry, PublicLinkStartsTheProgramSilentlyWhenNoneRunsAndEnds) {
  ResetState();
  sarvel::test::temp_folder folder;
  const fs::path file = folder.write_file(L"shared.txt", "to share");
  ReadyEvent ready;
  EXPECT_EQ(0u, RunToEnd(L"-publiclink \"" + file.wstring() + L"\""));
  // The instance it started with "-silent" runs on, its server ready.
  EXPECT_TRUE(ready.Wait());
  EXPECT_TRUE(MutexExists());
  EXPECT_TRUE(::FindWindowW(WindowNames::MainFrameClassName, nullptr));
  EXPECT_EQ(0u, RunToEnd(L"-shutdown"));
  EXPECT_FALSE(MutexExists());
}

TEST(ProcessEntry, UninstallCompleteForgetsTheLoginAndDeletesBothKeys) {
  ResetState();
  {
    Settings::SettingsManager settings;
    settings.LastAuth.LastUserID.Assign("4242");
    settings.LastAuth.SetToken("stored-token");
    settings.Save();
  }
  WriteText(AppRegistry::ApplicationKey + std::wstring(L"\\Sub"), L"Value", L"x");
  WriteText(LegacyKey, L"SyncManPath", L"x");
  EXPECT_EQ(0u, RunToEnd(L"-uninstallcomplete"));
  EXPECT_FALSE(KeyExists(AppRegistry::ApplicationKey));
  EXPECT_FALSE(KeyExists(LegacyKey));
  Settings::SettingsManager after;
  after.LoadCommon();
  EXPECT_EQ("", after.LastAuth.LastUserID.Get());
  EXPECT_FALSE(after.LastAuth.HasToken());
}

// ---- the protected token of the installer ----

std::string Protect(const std::string& token, const std::string& entropy) {
  sarvel::test::temp_folder folder;
  const fs::path out = folder / L"token.txt";
  std::wstring arguments = std::wstring(token.begin(), token.end()) + L" \"" + out.wstring() + L"\"";
  if (!entropy.empty()) arguments += L" " + std::wstring(entropy.begin(), entropy.end());
  Process protect(arguments, WindowsPath(SARVEL_DPAPI_PROTECT_EXE));
  EXPECT_EQ(0u, protect.Wait());
  return sarvel::test::temp_folder::read_file(out);
}

struct SetTokenCase {
  const char* name;
  bool stored_login;
  bool remember;
  bool own_entropy;
  // The token stored afterwards; empty: none.
  std::string stored;
};

TEST(ProcessEntry, SetTokenStoresTheInstallersTokenWhenNoLoginCanBeUsed) {
  const std::string fresh = "fresh-installer-token";
  const SetTokenCase cases[] = {
      {"no stored login", false, true, true, fresh},
      {"other entropy is refused and the login forgotten", false, true, false, ""},
      {"a usable stored login is kept", true, true, true, "stored-token"},
      {"remembering switched off", false, false, true, ""},
  };
  for (const SetTokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    const std::string value = Protect(fresh, c.own_entropy ? "" : "an-entropy-of-another-installer!");
    ASSERT_FALSE(value.empty());
    {
      Settings::SettingsManager settings;
      settings.General.RememberLoginAndToken.Assign(c.remember);
      if (c.stored_login) {
        settings.LastAuth.LastUserID.Assign("4242");
        settings.LastAuth.SetToken("stored-token");
      } else {
        settings.LastAuth.LastUserID.Assign("4242");
      }
      settings.Save();
    }
    EXPECT_EQ(0u, RunToEnd(L"-settoken " + std::wstring(value.begin(), value.end()) + L" -exit"));
    Settings::SettingsManager after;
    after.LoadCommon();
    EXPECT_EQ(c.stored, SecureString::Decrypt(after.LastAuth.LastUserToken));
    // The token is kept protected only.
    EXPECT_EQ(std::string::npos, ReadAll(SettingsFile()).find(fresh));
  }
}

// ---- a second instance ----

std::vector<UINT>& Received() {
  static std::vector<UINT> messages;
  return messages;
}

LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= 0xC000 && message <= 0xFFFF) Received().push_back(message);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// What a running instance shows a later start: its mutex and, when asked, a window of the frame's class.
class PlayedInstance {
public:
  explicit PlayedInstance(bool with_window) {
    mutex_ = ::CreateMutexW(nullptr, TRUE, ControlPipe::GetInstanceMutexName().c_str());
    if (!with_window) return;
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &RecordingProcedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = WindowNames::MainFrameClassName;
    ::RegisterClassW(&window_class);
    window_ = ::CreateWindowExW(0, WindowNames::MainFrameClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  }
  ~PlayedInstance() {
    if (window_) ::DestroyWindow(window_);
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  bool Ready(bool with_window) const { return mutex_ && (!with_window || window_); }
  // What the later start posted; it has ended, so everything is queued.
  std::vector<UINT> Posted() const {
    Received().clear();
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    return Received();
  }

private:
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
};

struct SecondInstanceCase {
  const char* name;
  std::wstring arguments;
  bool window;
  // 0: nothing posted.
  UINT posted;
};

TEST(ProcessEntry, SecondInstancePostsOneMessageByTheFirstRuleAndEndsWith1) {
  const SecondInstanceCase cases[] = {
      {"plain start", L"", true, WindowNames::ShowMainWindow},
      {"autostart", L"-autostart", true, WindowNames::ShowMainWindow},
      {"silent", L"-silent", true, 0},
      {"logout", L"-logout", true, WindowNames::ExternalLogout},
      {"silent logout", L"-silent -logout", true, WindowNames::ExternalLogout},
      {"login for notes", L"-loginfornotes", true, WindowNames::ShowLoginForNotes},
      {"login for notes wins over logout", L"-loginfornotes -logout", true, WindowNames::ShowLoginForNotes},
      {"mutex held, no window yet", L"", false, 0},
      {"mutex held, no window, logout", L"-logout", false, 0},
  };
  ASSERT_NE(0u, WindowNames::ShowMainWindow);
  for (const SecondInstanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    PlayedInstance running(c.window);
    ASSERT_TRUE(running.Ready(c.window));
    EXPECT_EQ(1u, RunToEnd(c.arguments));
    const std::vector<UINT> posted = running.Posted();
    if (c.posted == 0) {
      EXPECT_TRUE(posted.empty()) << posted.size();
    } else {
      ASSERT_EQ(1u, posted.size());
      EXPECT_EQ(c.posted, posted[0]);
    }
    // It never got past the instance check.
    DWORD app_start = 0;
    EXPECT_FALSE(ReadDword(AppRegistry::ApplicationKey, L"AppStart", app_start));
    EXPECT_FALSE(fs::exists(fs::path(GuiLog())));
  }
}

// ---- a whole run ----

TEST(ProcessEntry, RunningInstanceWritesItsValuesAndShutdownClosesIt) {
  ResetState();
  WriteDword(AppRegistry::ApplicationKey, L"AppRunning", 1);
  ReadyEvent ready;
  Process first(L"-autostart");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(ready.Wait()) << "the pipe server never became ready";

  EXPECT_TRUE(MutexExists());
  DWORD app_start = 0;
  EXPECT_TRUE(ReadDword(AppRegistry::ApplicationKey, L"AppStart", app_start));
  EXPECT_EQ(1u, app_start);
  EXPECT_EQ(Program(), ReadText(LegacyKey, L"SyncManPath"));
  EXPECT_EQ(L"3.0.8.2489", ReadText(InstallerKey, L"FullVersion"));
  EXPECT_EQ(L"<absent>", ReadText(LegacyKey, L"DownloadsPath"));
  EXPECT_NE(std::wstring::npos, ReadText(RunKey, L"Sarvel2").find(L"SarvelUploader.exe"));
  EXPECT_TRUE(fs::exists(fs::path(GuiLog())));

  // The hidden frame as a later start finds it.
  const HWND frame = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
  ASSERT_TRUE(frame);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(frame, &owner);
  EXPECT_EQ(first.Id(), owner);
  EXPECT_FALSE(::IsWindowVisible(frame));
  EXPECT_EQ(0x06CF0000u, static_cast<DWORD>(::GetWindowLongW(frame, GWL_STYLE)) & 0x06CF0000u);
  EXPECT_EQ(0x00040100u, static_cast<DWORD>(::GetWindowLongW(frame, GWL_EXSTYLE)) & 0x00040100u);
  EXPECT_EQ(0, ::GetWindowTextLengthW(frame));
  EXPECT_EQ(nullptr, ::GetMenu(frame));

  // A silent later start posts nothing and leaves it running.
  EXPECT_EQ(1u, RunToEnd(L"-silent"));
  EXPECT_EQ(STILL_ACTIVE, first.Wait(0));

  EXPECT_EQ(0u, RunToEnd(L"-shutdown"));
  // The frame's plain exit posts WM_QUIT with code 0, the loop's result.
  EXPECT_EQ(0u, first.Wait());
  EXPECT_FALSE(MutexExists());
  // The orderly end deleted the frame's mark.
  DWORD running = 0;
  EXPECT_FALSE(ReadDword(AppRegistry::ApplicationKey, L"AppRunning", running));
}

TEST(ProcessEntry, ShutdownEndsAnInstanceThatDoesNotCloseAndNeverItself) {
  ResetState();
  // The program gives each instance a minute to close.
  EXPECT_EQ(Util::InstanceCloseWait, ProcessEntry::Hooks().instance_close_wait);
  // A process of this program's file name with no window to close: the asking times out.
  // The shutdown runs in this process, so that its own name is the one it looks for, and
  // it asks for two seconds rather than a minute.
  sarvel::test::temp_folder folder;
  const std::wstring own_name = Util::GetExecutableName();
  const fs::path copy = folder / own_name;
  fs::copy_file(fs::path(WindowsPath(SARVEL_IDLE_EXE)), copy);
  Process stuck(L"", copy.wstring());
  ASSERT_TRUE(stuck.Started());
  // Found by name only once its modules are loaded.
  ASSERT_TRUE(sarvel::test::wait_until(
      [&] {
        std::vector<DWORD> ids;
        Util::FindProcessesByName(ids, own_name);
        return std::find(ids.begin(), ids.end(), stuck.Id()) != ids.end();
      },
      std::chrono::minutes(1)));
  const DWORD asking = 2000;
  ProcessEntry::Hooks hooks;
  hooks.instance_close_wait = asking;
  ProcessEntry::SetHooks(hooks);
  CommandLine options;
  options.shutdown = true;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(ProcessEntry::RunCommandLineActions(options));
  const auto took = std::chrono::steady_clock::now() - begun;
  ProcessEntry::SetHooks(ProcessEntry::Hooks());
  // Ended with code 1 once the asking timed out, never before; this process lives on.
  EXPECT_EQ(1u, stuck.Wait());
  EXPECT_GE(took, std::chrono::milliseconds(asking)) << "ended without being asked to close first";
}

// ---- in this process ----

TEST(ProcessEntry, ClassObjectIsRegisteredForInProcessUseAndAnswersOnlyIUnknown) {
  ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
  IUnknown* object = ProcessEntry::RegisterProcessClassObject();
  ASSERT_TRUE(object);
  CLSID clsid{};
  ASSERT_EQ(S_OK, ::CLSIDFromString(ProcessEntry::ProcessClassId, &clsid));
  IUnknown* found = nullptr;
  EXPECT_EQ(S_OK, ::CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                                     reinterpret_cast<void**>(&found)));
  EXPECT_EQ(object, found);
  if (found) found->Release();
  void* factory = nullptr;
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IClassFactory, &factory));
  IUnknown* local = nullptr;
  EXPECT_NE(S_OK, ::CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown,
                                     reinterpret_cast<void**>(&local)));
  object->Release();
  ::OleUninitialize();
}

const wchar_t RelaunchRecord[] = L"SARVEL_RELAUNCH_RECORD";

// The test program started again by the entry point's relaunch: it records
// whether the instance mutex was free by then and its arguments.
TEST(ProcessEntry, RelaunchedProgram) {
  wchar_t record[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(RelaunchRecord, record, MAX_PATH)) GTEST_SKIP() << "runs only when relaunched";
  std::wstring line = ::GetCommandLineW();
  std::ofstream(record, std::ios::binary) << (MutexExists() ? "mutex held" : "mutex free") << "\n"
                                          << std::string(line.begin(), line.end());
}

class FailingFrame : public ProcessEntry::IMainFrame {
public:
  HWND CreateFrame() override { return nullptr; }
};

TEST(ProcessEntry, FrameThatCannotBeCreatedEndsWith0WithSettingsSavedAndRelaunchesAfterTheMutex) {
  ResetState();
  WriteDword(AppRegistry::ApplicationKey, L"AppRunning", 1);
  sarvel::test::temp_folder folder;
  const fs::path record = folder / L"relaunch.txt";
  bool made = false;
  ProcessEntry::Hooks hooks;
  hooks.make_frame = [&made] {
    // The frame's service layer changes a setting and asks for a restart before its window fails.
    made = true;
    Settings::SettingsManager::Instance().Advanced.HideExtensions.Assign(false);
    Settings::SettingsManager::Instance().General.RestartRequested = true;
    return std::unique_ptr<ProcessEntry::IMainFrame>(new FailingFrame());
  };
  ProcessEntry::SetHooks(hooks);
  // The relaunch starts this program again, which then runs only its recording test.
  ::SetEnvironmentVariableW(RelaunchRecord, record.wstring().c_str());
  ::SetEnvironmentVariableW(L"GTEST_FILTER", L"ProcessEntry.RelaunchedProgram");
  EXPECT_EQ(0, ProcessEntry::RunEntryPoint());
  ::SetEnvironmentVariableW(L"GTEST_FILTER", nullptr);
  ::SetEnvironmentVariableW(RelaunchRecord, nullptr);
  Settings::SettingsManager::Instance().General.RestartRequested = false;
  EXPECT_TRUE(made);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return fs::exists(record) && fs::file_size(record) > 0; },
                                       std::chrono::minutes(3)));
  const std::string recorded = sarvel::test::temp_folder::read_file(record);
  EXPECT_EQ(0u, recorded.find("mutex free\n")) << recorded;
  // No arguments: the command line is the quoted program path alone.
  EXPECT_EQ('"', recorded.back()) << recorded;
  EXPECT_FALSE(MutexExists());
  DWORD running = 0;
  EXPECT_FALSE(ReadDword(AppRegistry::ApplicationKey, L"AppRunning", running));
  Settings::SettingsManager after;
  after.LoadCommon();
  EXPECT_FALSE(after.Advanced.HideExtensions.Get());
  ProcessEntry::SetHooks(ProcessEntry::Hooks());
}

}  // namespace
