#pragma once
// What the sync services show, built from the toolkit's status registry and
// the dialogs: the program registers one instance for the services to reach.
#include "win/SarvelUploader/services/sync_user_interface.hpp"

class CSyncUserInterface : public Uploader::ISyncUserInterface {
public:
  void SetStatus(int kind) override;
  void RemoveStatus(int kind) override;
  void SetSyncError(const boost::system::error_code& error, const std::wstring& path) override;
  void ForgetShownSyncErrors() override;

  int AskMoveUnsyncedFiles(bool some_not_synced, HWND owner) override;
  bool ChooseMoveDestination(HWND owner, const std::wstring& forbidden, std::wstring& chosen) override;
  void ShowMoveFailed(HWND owner) override;

  boost::shared_ptr<QrTaskDialog::Dialog> ShowConflictDialog(
      bool repeat_check_box, const std::string& cloud_path, const std::function<void(std::uint32_t)>& result) override;
  bool IsWindowAlive(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) override;
};
