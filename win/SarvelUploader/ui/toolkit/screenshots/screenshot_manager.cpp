#include "win/SarvelUploader/ui/toolkit/screenshots/screenshot_manager.hpp"

#include "core/state/disk_info.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <vector>

using sarvel::core::detail::wide_to_utf8;

const wchar_t ScreenshotManager::EditorName[] = L"SarvelScreenshotEditor.exe";

namespace {

// Read on whatever thread the system calls the hook on.
std::atomic<HWND> hook_window{nullptr};

const wchar_t ArgCaptureArea[] = L"-action CaptureArea";
const wchar_t ArgCaptureAndPublish[] = L"-action CaptureAndPublish";
const wchar_t ArgCaptureScreen[] = L"-action CaptureScreen";
const wchar_t ArgCaptureScreenDeferred[] = L"-action CaptureScreenDeferred";
const wchar_t ArgCaptureWindow[] = L"-action CaptureWindow";
const wchar_t ArgCaptureActiveWindow[] = L"-action CaptureActiveWindow";
const wchar_t ArgOpenFile[] = L"-action OpenFile";
const wchar_t ArgAreaPromoFlag[] = L" -areapromodialog";
const wchar_t ArgPromoFlag[] = L" -promodialog";
const wchar_t ArgCopyFlag[] = L" -copytoclipboard";

const HotKey DesktopSnapshotKey = {0, VK_SNAPSHOT};
const HotKey WindowSnapshotKey = {MOD_ALT, VK_SNAPSHOT};

Settings::HotKeysInfo& ScreenshotKeySettings() { return Settings::SettingsManager::Instance().HotKeys; }
Settings::ScreenshotsInfo& ScreenshotSettings() { return Settings::SettingsManager::Instance().Screenshots; }

bool KeyDown(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

// The editor asks for uploads over the pipe, which any program of the
// session may speak: only an existing regular file on a plain absolute path
// is taken (no folder, device, link or "\\.\" form), since the upload moves it.
bool IsUploadableFile(const std::wstring& path) {
  if (!ControlPipe::RequestPaths::IsAbsolute(path) || ControlPipe::RequestPaths::HasDotComponent(path, true))
    return false;
  const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool plain = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
                     !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  ::CloseHandle(file);
  return plain;
}

}  // namespace

ScreenshotManager::ScreenshotManager() {
  // The transfer balloons sit below this library and ask through this entry.
  Balloons::SetScreenshotsFolderSource(&ScreenshotManager::GetScreenshotsCloudFolder);
}

void ScreenshotManager::SetHookWindow(HWND frame) { hook_window = frame; }

HWND ScreenshotManager::GetHookWindow() { return hook_window; }

LRESULT CALLBACK ScreenshotManager::PrtScrHookProc(int code, WPARAM wparam, LPARAM lparam) {
  const HWND target = hook_window;
  if (code >= 0 && lparam && (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN) && target &&
      reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode == VK_SNAPSHOT) {
    // The right Windows key is not looked at.
    const WPARAM bits = (KeyDown(VK_MENU) ? 1 : 0) | (KeyDown(VK_CONTROL) ? 2 : 0) | (KeyDown(VK_SHIFT) ? 4 : 0) |
                        (KeyDown(VK_LWIN) ? 8 : 0);
    ::PostMessageW(target, HotKeyManager::PrintScreenMessage, bits, 0);
  }
  // Never swallowed: the system's own Print Screen handling goes on. The
  // handle argument is ignored by the system, so the start-up keeps it.
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

bool ScreenshotManager::HandleHotKey(HotKeyId action, const HotKey& hotKey) {
  const Settings::ScreenshotsInfo& screenshots = ScreenshotSettings();
  std::wstring arguments;
  switch (action) {
    case HotKeyManager::CaptureRegion:
      arguments = ArgCaptureArea;
      break;
    case HotKeyManager::CaptureAndPublish:
      arguments = ArgCaptureAndPublish;
      break;
    case HotKeyManager::CaptureFullScreen:
      arguments = ArgCaptureScreen;
      break;
    case HotKeyManager::CaptureWindow:
      arguments = ArgCaptureWindow;
      break;
    case HotKeyManager::DesktopSnapshot:
      arguments = screenshots.UsePrtScrToCrop.Get() ? ArgCaptureArea : ArgCaptureScreen;
      if (screenshots.ShowAreaPromo.Get()) arguments += ArgAreaPromoFlag;
      if (screenshots.ShowPromo.Get()) arguments += ArgPromoFlag;
      break;
    case HotKeyManager::WindowSnapshot:
      arguments = ArgCaptureActiveWindow;
      if (screenshots.ShowPromo.Get()) arguments += ArgPromoFlag;
      break;
    default:
      return false;
  }
  // Bare Print Screen also leaves the picture on the clipboard, as the key does without us.
  if (hotKey == DesktopSnapshotKey) arguments += ArgCopyFlag;
  LaunchEditor(arguments);
  return true;
}

bool ScreenshotManager::GetCommandHotKeyText(int commandId, std::wstring& text) {
  const Settings::HotKeysInfo& settings = ScreenshotKeySettings();
  HotKey shortcut;
  const HotKey* print_screen = nullptr;
  if (commandId == 20017) {
    shortcut = settings.CaptureFullScreen.Get();
    if (settings.HandleDesktopSnapshot.Get()) print_screen = &DesktopSnapshotKey;
  } else if (commandId == 20018) {
    shortcut = settings.CaptureWindow.Get();
    if (settings.HandleWindowSnapshot.Get()) print_screen = &WindowSnapshotKey;
  } else {
    return false;
  }
  text.clear();
  if (!settings.ScreenshotsHotKeysEnabled.Get()) return true;
  if (shortcut.key_code != 0 && (shortcut.modifiers != 0 || shortcut.key_code == VK_SNAPSHOT))
    text = HotKeys::GetText(shortcut);
  if (print_screen) {
    if (!text.empty()) text += L", ";
    text += HotKeys::GetText(*print_screen);
  }
  return true;
}

BOOL ScreenshotManager::ProcessWindowMessage(HWND /*window*/, UINT message, WPARAM wparam, LPARAM /*lparam*/,
                                             LRESULT& result, DWORD map_id) {
  if (map_id != 0 || message != WM_COMMAND) return FALSE;
  const int command = LOWORD(wparam);
  int event = 0;
  switch (command) {
    case 20014:
      LaunchEditor(ArgCaptureArea);
      event = 20321;
      break;
    case 20015:
      LaunchEditor(ArgCaptureAndPublish);
      event = 20322;
      break;
    case 20017:
      LaunchEditor(ArgCaptureScreenDeferred);
      event = 20323;
      break;
    case 20018:
      LaunchEditor(ArgCaptureWindow);
      event = 20324;
      break;
    case 20013: {
      const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
      if (frame.empty() || !frame.uploader) break;
      // The folder itself is opened, also the root when the account names none.
      frame.uploader->ShowCloudPath(GetScreenshotsCloudFolder(), 0);
      event = 20325;
      break;
    }
    case 20012:
      LaunchEditor(ArgOpenFile);
      event = 20326;
      break;
    case 20010:
    case 20009: {
      const bool enable = command == 20010;
      Settings::Property<bool>& enabled = ScreenshotKeySettings().ScreenshotsHotKeysEnabled;
      if (enabled.Get() != enable) enabled.Assign(enable);
      event = enable ? 20327 : 20328;
      break;
    }
    default:
      return FALSE;
  }
  if (event) UiEvents::Count(event);
  result = 0;
  return TRUE;
}

bool ScreenshotManager::LaunchEditor(const std::wstring& arguments) {
  wchar_t module[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::wstring editor = (boost::filesystem::path(module).parent_path() / EditorName).wstring();
  // By its full quoted path only: never searched for, a blank in the folder stays inside the quotes.
  std::wstring command_line = L"\"" + editor + L"\"";
  if (!arguments.empty()) command_line += L" " + arguments;
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    const DWORD error = ::GetLastError();
    Logging::WriteGuiLogLine("Failed to execute '" + wide_to_utf8(command_line) + "'. " + '\x07' +
                             " Error code: " + std::to_string(error));
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

std::string ScreenshotManager::GetScreenshotsCloudFolder() {
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (frame.empty() || !frame.uploader) return std::string();
  const auto disk = frame.uploader->GetDiskInfo();
  const boost::optional<std::string> folder = disk ? disk->screenshots_folder() : boost::none;
  if (!folder) return std::string();
  std::string path = *folder;
  PathUtils::StripDiskPrefix(path);
  return path;
}

void ScreenshotManager::StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) {
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (frame.empty()) return;
  if (!IsUploadableFile(path)) {
    Logging::WriteGuiLogLine("StoreScreenshot: refused, no regular file: '" + wide_to_utf8(path) + "'");
    return;
  }
  Uploader::ITaskManager* tasks = frame.uploader ? frame.uploader->GetTaskManager() : nullptr;
  if (!tasks) return;
  // The screenshot's own cloud path: "Shots/shot 1.png", or "shot 1.png" in the root.
  const std::string name = wide_to_utf8(boost::filesystem::path(path).filename().wstring());
  tasks->UploadScreenshot(path, PathUtils::JoinCloudPath(GetScreenshotsCloudFolder(), name), publish, after_copy);
}

void ScreenshotManager::ShowCopiedBalloon() {
  if (MainFrameRegistry::Get().empty()) return;
  BalloonDisplayer* displayer = BalloonDisplayer::GetTrayDisplayer();
  if (!displayer) return;
  displayer->ShowOrQueue(
      CBalloonInfo::Make(Localization::GetString(34136), Localization::GetString(34137), -1, -1, 400));
}

void ScreenshotManager::OnPromoDialogResult(int result) {
  Settings::ScreenshotsInfo& screenshots = ScreenshotSettings();
  Settings::HotKeysInfo& hot_keys = ScreenshotKeySettings();
  switch (result) {
    case 1:
      screenshots.ShowPromo.Assign(false);
      hot_keys.HandleDesktopSnapshot.Assign(true);
      hot_keys.HandleWindowSnapshot.Assign(true);
      break;
    case 7:
      screenshots.ShowPromo.Assign(false);
      hot_keys.HandleDesktopSnapshot.Assign(false);
      hot_keys.HandleWindowSnapshot.Assign(false);
      break;
    case 2:
      break;
    default:
      Logging::WriteGuiLogLine("Invalid screenshot promo dialog result: " + std::to_string(result));
      break;
  }
}

void ScreenshotManager::OnAreaPromoDialogResult(int result) {
  Settings::ScreenshotsInfo& screenshots = ScreenshotSettings();
  switch (result) {
    case 1:
    case 2:
      screenshots.ShowAreaPromo.Assign(false);
      screenshots.UsePrtScrToCrop.Assign(result == 1);
      break;
    default:
      Logging::WriteGuiLogLine("Invalid screenshot promo dialog result: " + std::to_string(result));
      break;
  }
}
