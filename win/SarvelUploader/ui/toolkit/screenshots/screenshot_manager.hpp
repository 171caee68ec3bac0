#pragma once
// Screenshots are taken by the companion editor beside the executable: this
// starts it for the shortcuts, Print Screen and the tray's commands, and
// serves what it sends back over the control pipe (uploads, the copied
// balloon, the promo answers). Everything it decides comes from the settings.
#include "platform/atl_window.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/hot_key_manager.hpp"

#include <windows.h>

#include <string>

class ScreenshotManager : public HotKeyManager::Delegate, public ATL::CMessageMap {
public:
  static const wchar_t EditorName[];

  ScreenshotManager();
  ScreenshotManager(const ScreenshotManager&) = delete;
  ScreenshotManager& operator=(const ScreenshotManager&) = delete;

  // The Print Screen key's low-level hook; the start-up installs it for the
  // frame's window and removes it after the message loop.
  static LRESULT CALLBACK PrtScrHookProc(int code, WPARAM wparam, LPARAM lparam);
  // The window the hook posts to; null when none.
  static void SetHookWindow(HWND frame);
  static HWND GetHookWindow();

  bool HandleHotKey(HotKeyId action, const HotKey& hotKey) override;
  bool GetCommandHotKeyText(int commandId, std::wstring& text) override;
  // Only the tray's screenshot commands.
  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                            DWORD map_id = 0) override;

  // True when the process was created.
  static bool LaunchEditor(const std::wstring& arguments);
  // The account's screenshots folder without "disk:/"; empty when it names none.
  static std::string GetScreenshotsCloudFolder();
  // A file the editor saved, into the screenshots folder.
  static void StoreScreenshot(const std::wstring& path, bool publish, bool after_copy);
  static void ShowCopiedBalloon();
  static void OnPromoDialogResult(int result);
  static void OnAreaPromoDialogResult(int result);
};
