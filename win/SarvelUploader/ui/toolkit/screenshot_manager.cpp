#include "win/SarvelUploader/ui/toolkit/screenshot_manager.hpp"

#include <atomic>

namespace ScreenshotManager {

namespace {
// Read on whatever thread the system calls the hook on.
std::atomic<HWND> hook_window{nullptr};
}  // namespace

void SetHookWindow(HWND frame) { hook_window = frame; }

HWND GetHookWindow() { return hook_window; }

LRESULT CALLBACK PrtScrHookProc(int code, WPARAM wparam, LPARAM lparam) {
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace ScreenshotManager
