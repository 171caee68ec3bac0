#pragma once
// The Print Screen key's low-level keyboard hook, which the start-up installs
// for the main frame, and the account's screenshots folder. For now the hook
// passes every key on.
#include <windows.h>

#include <string>

namespace ScreenshotManager {

// The frame's window, stored before the hook is installed; null when none.
void SetHookWindow(HWND frame);
HWND GetHookWindow();
LRESULT CALLBACK PrtScrHookProc(int code, WPARAM wparam, LPARAM lparam);

// The account's screenshots folder without "disk:/"; empty before the disk names it.
std::string GetScreenshotsCloudFolder();
// "Screenshot copied to clipboard" with the screenshot icon, no events, on
// the tray's displayer; nothing without one.
void ShowCopiedBalloon();

}  // namespace ScreenshotManager
