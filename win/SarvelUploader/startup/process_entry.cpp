#include "win/SarvelUploader/startup/process_entry.hpp"

#include "platform/atl_com.hpp"
#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/services/update_manager.hpp"
#include "win/SarvelUploader/services/updater_dll.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/command_line.hpp"
#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/crash_handler.hpp"
#include "win/SarvelUploader/startup/pipes.hpp"
#include "win/SarvelUploader/startup/protected_value.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/telemetry/problem_report.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <windows.h>

#include <gdiplus.h>
#include <objbase.h>
#include <shlwapi.h>

#include <string>
#include <vector>

namespace ProcessEntry {

const wchar_t ProcessClassId[] = L"{7E3131FF-1322-22E5-9E3B-555664651111}";

namespace {

Hooks& RegisteredHooks() {
  static Hooks hooks;
  return hooks;
}

// A class object with no interfaces of its own; its registration is what counts.
class FakeComObject : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IUnknown {
public:
  virtual ~FakeComObject() = default;
  BEGIN_COM_MAP(FakeComObject)
  COM_INTERFACE_ENTRY_IID(IID_IUnknown, IUnknown)
  END_COM_MAP()
};

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

// The fallback of the shutdown never runs a program by bare name and never
// ends this process or another user's: each one is ended by its id.
void ShutdownOtherInstances() {
  if (Util::CloseOtherInstances(RegisteredHooks().instance_close_wait)) return;
  TerminateOtherInstances();
}

// Rule 7: the installer hands over a protected token when the stored login
// cannot be used. The plain token lives only in this function's memory.
void ApplySetToken(const std::wstring& value) {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (settings.LastAuth.CanAutoLogin() || !settings.General.RememberLoginAndToken) return;
  settings.LastAuth.Clear();
  std::string error;
  std::string token = ProtectedValue::Unprotect(ToUtf8(value), error);
  if (!token.empty()) {
    settings.LastAuth.SetToken(token);
    settings.Save();
  }
  ::SecureZeroMemory(&token[0], token.size());
}

// Rule 8: a start by the shell extension before any start of the program
// and without a sync folder has nothing to serve.
bool ShellExtensionStartEnds() {
  DWORD started = 0;
  if (Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"AppStart", started) && started != 0)
    return false;
  return AppRegistry::GetRootFolder().empty();
}

void PostToRunningInstance(UINT message) {
  const HWND window = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
  if (window && ::IsWindow(window)) ::PostMessageW(window, message, 0, 0);
}

void SignalRunningInstance(const CommandLine& options) {
  if (options.loginForNotes)
    PostToRunningInstance(WindowNames::ShowLoginForNotes);
  else if (options.logout)
    PostToRunningInstance(WindowNames::ExternalLogout);
  else if (!options.silent)
    PostToRunningInstance(WindowNames::ShowMainWindow);
}

void DeleteAppRunning() {
  const Util::RegistryKey key = Util::OpenUserRegistryKey(AppRegistry::ApplicationKey);
  if (key) ::RegDeleteValueW(key.Get(), L"AppRunning");
}

void OpenGuiLogInSettingsFolder() {
  const std::wstring& folder = Settings::GetSettingsFolder();
  if (!folder.empty())
    Logging::OpenGuiLog(folder);
  else
    Logging::CloseGuiLog();
}

HHOOK& KeyboardHook() {
  static HHOOK hook = nullptr;
  return hook;
}

void RemoveKeyboardHook() {
  if (KeyboardHook()) ::UnhookWindowsHookEx(KeyboardHook());
  KeyboardHook() = nullptr;
}

void InstallKeyboardHook(HWND frame) {
  RemoveKeyboardHook();
  const Hooks& hooks = RegisteredHooks();
  if (hooks.set_hook_window) hooks.set_hook_window(frame);
  if (!hooks.keyboard_hook) return;
  KeyboardHook() = ::SetWindowsHookExW(WH_KEYBOARD_LL, hooks.keyboard_hook, ::GetModuleHandleW(nullptr), 0);
  if (!KeyboardHook())
    Logging::WriteGuiLogLine(std::string("Failed to install PrtScr hook. ") + '\x07' + " Error code: " +
                             std::to_string(::GetLastError()));
}

// What the run brought up, torn down in the reverse order by every path,
// also when an exception leaves the start-up.
struct RunState {
  HANDLE mutex = nullptr;
  bool ui_runtime = false;
  bool gdiplus = false;
  ULONG_PTR gdiplus_token = 0;
  IUnknown* class_object = nullptr;

  ~RunState() {
    if (class_object) class_object->Release();
    if (gdiplus) Gdiplus::GdiplusShutdown(gdiplus_token);
    if (ui_runtime) ShutdownUiRuntime();
    if (mutex) {
      // Fails harmlessly when this thread does not own it.
      ::ReleaseMutex(mutex);
      ::CloseHandle(mutex);
    }
  }
};

}  // namespace

void SetHooks(Hooks hooks) { RegisteredHooks() = std::move(hooks); }

int TerminateOtherInstances() {
  std::vector<DWORD> ids;
  Util::FindProcessesByName(ids, Util::GetExeFileName());
  const std::vector<BYTE> user = Pipes::GetProcessUserSid(::GetCurrentProcess());
  if (user.empty()) return 0;
  const DWORD self = ::GetCurrentProcessId();
  int ended = 0;
  for (const DWORD id : ids) {
    if (id == self || !Pipes::ProcessHasUser(id, user)) continue;
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!process) continue;
    if (::TerminateProcess(process, 1)) {
      // Its instance mutex goes with it; a start right after finds none.
      ::WaitForSingleObject(process, 10000);
      ++ended;
    }
    ::CloseHandle(process);
  }
  return ended;
}

IUnknown* RegisterProcessClassObject() {
  BSTR text = ::SysAllocString(ProcessClassId);
  if (!text) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CLSID clsid{};
  const HRESULT converted = ::CLSIDFromString(text, &clsid);
  ::SysFreeString(text);
  if (FAILED(converted)) return nullptr;
  ATL::CComObject<FakeComObject>* object = nullptr;
  if (FAILED(ATL::CComObject<FakeComObject>::CreateInstance(&object)) || !object) return nullptr;
  object->AddRef();
  // The registration holds its own reference and ends with OLE.
  DWORD cookie = 0;
  ::CoRegisterClassObject(clsid, static_cast<IUnknown*>(object), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  return static_cast<IUnknown*>(object);
}

bool RunCommandLineActions(const CommandLine& options) {
  bool end = false;
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (options.shutdown) {
    ShutdownOtherInstances();
    end = true;
  }
  if (options.uninstallComplete) {
    settings.LastAuth.Clear();
    settings.CloseSettingsDialog();
    settings.Save();
    AppRegistry::SetAutoStart(settings.General.AutoStart);
    ::SHDeleteKeyW(HKEY_CURRENT_USER, AppRegistry::OlderGenerationKey);
    ::SHDeleteKeyW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey);
    UpdaterDll::Instance().OnApplicationUninstall();
    end = true;
  }
  if (options.install) {
    UpdaterDll::Instance().SetApplicationState();
    end = true;
  }
  if (options.uninstall) end = true;
  if (options.createReport) {
    CreateProblemReport(options.reportLoginAndUid, options.reportUpload, options.reportBecauseOfCrash);
    end = true;
  }
  if (!options.publicLink.empty()) {
    if (const std::shared_ptr<ControlPipe::IClient> client = ControlPipe::CreateClient())
      client->RequestPublicLink(options.publicLink);
    end = true;
  }
  if (!options.setToken.empty()) ApplySetToken(options.setToken);
  if (options.silent && options.shellExt && ShellExtensionStartEnds()) return true;
  return end || options.exit;
}

int RunMessageLoop() {
  WTL::CMessageLoop loop;
  GetAppModule().AddMessageLoop(&loop);
  const Hooks& hooks = RegisteredHooks();
  std::unique_ptr<IMainFrame> frame = hooks.make_frame ? hooks.make_frame() : nullptr;
  const HWND window = frame ? frame->CreateFrame() : nullptr;
  if (!window) {
    frame.reset();
    GetAppModule().RemoveMessageLoop();
    return 0;
  }
  InstallKeyboardHook(window);
  const int result = loop.Run();
  RemoveKeyboardHook();
  frame.reset();
  GetAppModule().RemoveMessageLoop();
  return result;
}

int RunApplication(const CommandLine& options) {
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS);
  ::SetErrorMode(previous | SEM_FAILCRITICALERRORS);

  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  // A damaged file is moved aside before it is first written again.
  settings.LoadCommon();
  AppRegistry::SetAutoStart(settings.General.AutoStart);

  if (RunCommandLineActions(options)) return 0;

  RunState run;
  run.mutex = ::CreateMutexW(nullptr, TRUE, ControlPipe::GetInstanceMutexName().c_str());
  if (!run.mutex || ::WaitForSingleObject(run.mutex, 0) != WAIT_OBJECT_0) {
    SignalRunningInstance(options);
    return 1;
  }
  if (CheckPendingUpdate(options.autostart || options.silent)) return 0;
  Util::WriteRegistryDword(L"AppStart", 1, AppRegistry::ApplicationKey);

  InitializeUiRuntime();
  run.ui_runtime = true;
  InstallCrashHandlers();
  Gdiplus::GdiplusStartupInput gdiplus_input;
  Gdiplus::GdiplusStartup(&run.gdiplus_token, &gdiplus_input, nullptr);
  run.gdiplus = true;

  if (options.logout) {
    settings.LastAuth.Clear();
    settings.CloseAndSave();
    return 0;
  }
  run.class_object = RegisterProcessClassObject();
  OpenGuiLogInSettingsFolder();
  AppRegistry::WriteShellExtensionInfo(std::wstring());
  UpdaterDll::Instance().OnApplicationStartup();

  const int result = RunMessageLoop();

  settings.CloseAndSave();
  DeleteAppRunning();
  return result;
}

int RunEntryPoint() {
  int result = 1;
  try {
    result = RunApplication(CommandLine::Instance());
  } catch (...) {
    result = 1;
  }
  if (Settings::SettingsManager::Instance().General.RestartRequested)
    // This process's mutex is released by now; the new one becomes the first instance.
    Util::RunProcess(Util::GetModulePath(), std::wstring(), true);
  return result;
}

}  // namespace ProcessEntry
