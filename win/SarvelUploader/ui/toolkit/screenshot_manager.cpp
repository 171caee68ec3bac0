#include "win/SarvelUploader/ui/toolkit/screenshot_manager.hpp"

#include "core/state/disk_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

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

std::string GetScreenshotsCloudFolder() {
  Uploader::IUploader* uploader = GetUploader();
  const auto disk = uploader ? uploader->GetDiskInfo() : nullptr;
  const boost::optional<std::string> folder = disk ? disk->screenshots_folder() : boost::none;
  if (!folder) return std::string();
  std::string path = *folder;
  PathUtils::StripDiskPrefix(path);
  return path;
}

void ShowCopiedBalloon() {
  BalloonDisplayer* displayer = BalloonDisplayer::GetTrayDisplayer();
  if (!displayer) return;
  displayer->ShowOrQueue(CBalloonInfo::Make(Localization::GetString(34136), Localization::GetString(34137), -1, -1, 400));
}

}  // namespace ScreenshotManager
