#include "win/SarvelUploader/startup/ui_runtime.hpp"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "platform/wtl_app.hpp"

WTL::CAppModule& GetAppModule() {
  static WTL::CAppModule module;
  return module;
}

void InitializeUiRuntime() {
  ::OleInitialize(nullptr);
  // Loads the window manager's library before the first window is made.
  ::DefWindowProcW(nullptr, 0, 0, 0);
  INITCOMMONCONTROLSEX controls = {sizeof(controls),
                                   ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  GetAppModule().Init(nullptr, ::GetModuleHandleW(nullptr));
  ATL::AtlAxWinInit();
}

void ShutdownUiRuntime() {
  GetAppModule().Term();
  ::OleUninitialize();
}
