// The program's entry. For now it brings the UI runtime up, writes the
// start-up block of gui.log and ends; the windows and the loop come later.
#include <windows.h>

#include "win/SarvelUploader/startup/ui_runtime.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  InitializeUiRuntime();
  ShutdownUiRuntime();
  return 0;
}
