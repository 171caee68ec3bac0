// The program's entry. For now it brings the UI runtime up, writes the
// start-up block of gui.log in the settings folder and ends; the windows and
// the loop come later.
#include <windows.h>

#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/rand_poll.hpp"

namespace {
// Before anything can reach the TLS library's generator.
const bool rand_poll_patched = (PatchRandPoll(), true);
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  InitializeUiRuntime();
  const std::wstring& folder = Settings::GetSettingsFolder();
  if (!folder.empty())
    Logging::OpenGuiLog(folder);
  else
    Logging::CloseGuiLog();
  Logging::CloseGuiLog();
  ShutdownUiRuntime();
  return 0;
}
