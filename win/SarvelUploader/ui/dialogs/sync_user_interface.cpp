/*
 * Forwards the sync services' requests to the user interface and keeps no state of its own. Status
 * changes go to the shared AppStatusRegistry, keyed by an integer kind; questions and notices go
 * to MessageDialogs or a FolderBrowser. The dialog that ShowConflictDialog returns can be passed
 * to IsWindowAlive later.
 */
#include "win/SarvelUploader/ui/dialogs/sync_user_interface.hpp"

#include "win/SarvelUploader/services/sync_errors.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include <shlobj.h>

namespace {
const int StatusSyncError = 6;
}

// The handler is an empty pointer here; only SetSyncError supplies one, built from the error and
// path.
void CSyncUserInterface::SetStatus(int kind) {
  AppStatusRegistry::Instance().Set(kind, boost::shared_ptr<IApplicationStateHandler>());
}

void CSyncUserInterface::RemoveStatus(int kind) { AppStatusRegistry::Instance().Remove(kind); }

// Registered under the fixed kind 6, so RemoveStatus needs that same number to address it.
void CSyncUserInterface::SetSyncError(const boost::system::error_code& error, const std::wstring& path) {
  AppStatusRegistry::Instance().Set(StatusSyncError, SyncError::Create(error, path));
}

void CSyncUserInterface::ForgetShownSyncErrors() { ShownSyncErrors::Instance().Clear(); }

int CSyncUserInterface::AskMoveUnsyncedFiles(bool some_not_synced, HWND owner) {
  return MessageDialogs::AskAboutUnremovedFiles(some_not_synced, owner);
}

// On any DoModal result but 1 (IDOK), returns false and leaves `chosen` untouched.
bool CSyncUserInterface::ChooseMoveDestination(HWND owner, const std::wstring& forbidden, std::wstring& chosen) {
  FolderBrowser browser(nullptr, std::wstring());
  browser.SetInitialFolder(CSIDL_PERSONAL);
  browser.AddForbiddenFolder(forbidden);
  if (browser.DoModal(owner) != 1) return false;
  chosen = browser.GetPath();
  return true;
}

void CSyncUserInterface::ShowMoveFailed(HWND owner) { MessageDialogs::ShowMoveFailed(owner); }

boost::shared_ptr<QrTaskDialog::Dialog> CSyncUserInterface::ShowConflictDialog(
    bool repeat_check_box, const std::string& cloud_path, const std::function<void(std::uint32_t)>& result) {
  return MessageDialogs::ShowOverwriteConflict(cloud_path, repeat_check_box, result);
}

bool CSyncUserInterface::IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  return Util::IsWindowAlive(dialog);
}
