// The program's entry: registers what the start-up reaches in the layers
// above it (the main frame, the keyboard hook, the dialogs the services show)
// and hands over to the start-up.
#include <windows.h>

#include "win/SarvelUploader/content/app_chooser_dialog.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/services/holder_dialogs.hpp"
#include "win/SarvelUploader/services/sync_user_interface.hpp"
#include "win/SarvelUploader/startup/handler_icons.hpp"
#include "win/SarvelUploader/startup/process_entry.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_user_interface.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/screenshot_manager.hpp"
#include "win/SarvelUploader/util/rand_poll.hpp"

#include <memory>

namespace {

// Before anything can reach the TLS library's generator.
const bool rand_poll_patched = (PatchRandPoll(), true);

class MainFrame : public ProcessEntry::IMainFrame {
public:
  HWND CreateFrame() override { return frame_.Create(); }

private:
  CMainFrame frame_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // They outlive the run: the services reach them until the frame is gone.
  static CSyncUserInterface sync_user_interface;
  static COperationDialogs operation_dialogs;
  static MessageDialogs::HolderDialogs holder_dialogs;
  Uploader::SetSyncUserInterface(&sync_user_interface);
  Uploader::SetOperationDialogs(&operation_dialogs);
  Uploader::SetHolderDialogs(&holder_dialogs);
  AppChooserDialog::Register(&CreateHandlerImageList);
  Settings::SetPreferencesDialogFactory(&MakePreferencesDialog);

  ProcessEntry::Hooks hooks;
  hooks.make_frame = [] { return std::unique_ptr<ProcessEntry::IMainFrame>(new MainFrame()); };
  hooks.keyboard_hook = &ScreenshotManager::PrtScrHookProc;
  hooks.set_hook_window = &ScreenshotManager::SetHookWindow;
  ProcessEntry::SetHooks(std::move(hooks));
  return ProcessEntry::RunEntryPoint();
}
