#pragma once
// The Print Screen key's low-level keyboard hook, which the start-up installs
// for the main frame. For now it passes every key on.
#include <windows.h>

namespace ScreenshotManager {

// The frame's window, stored before the hook is installed; null when none.
void SetHookWindow(HWND frame);
HWND GetHookWindow();
LRESULT CALLBACK PrtScrHookProc(int code, WPARAM wparam, LPARAM lparam);

}  // namespace ScreenshotManager
