#pragma once
// What the sync services show lives in the window layers above them: the
// status items of the tray and the dialogs. The program (or a test)
// registers the implementation; without one the services show nothing.
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

namespace QrTaskDialog {
class Dialog;
}

namespace Uploader {

class ISyncUserInterface {
public:
  virtual ~ISyncUserInterface() = default;

  // Status kinds 5 syncing, 7 sync off, 8 synced, with an empty item.
  virtual void SetStatus(int kind) = 0;
  virtual void RemoveStatus(int kind) = 0;
  // Kind 6: a new sync error item for the core's error and the path it concerns.
  virtual void SetSyncError(const boost::system::error_code& error, const std::wstring& path) = 0;
  // Lets the balloons of problems shown before appear again.
  virtual void ForgetShownSyncErrors() = 0;

  // The question after a turn-off left local copies: 6 move them, 1 OK.
  virtual int AskMoveUnsyncedFiles(bool some_not_synced, HWND owner) = 0;
  // The destination of the move; false when cancelled. Nothing at or inside forbidden may be chosen.
  virtual bool ChooseMoveDestination(HWND owner, const std::wstring& forbidden, std::wstring& chosen) = 0;
  virtual void ShowMoveFailed(HWND owner) = 0;

  // The modeless conflict question; the result action gets the conflict options once.
  virtual boost::shared_ptr<QrTaskDialog::Dialog> ShowConflictDialog(
      bool repeat_check_box, const std::string& cloud_path, const std::function<void(std::uint32_t)>& result) = 0;
  virtual bool IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) = 0;
};

// The registered implementation, null when none.
void SetSyncUserInterface(ISyncUserInterface* ui);
ISyncUserInterface* GetSyncUserInterface();

}  // namespace Uploader
