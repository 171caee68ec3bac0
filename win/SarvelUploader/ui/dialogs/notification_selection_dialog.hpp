#pragma once
// "Notification settings": seven check boxes, one per group of notices the
// program may show, run modally on the caller's copy of the seven flags.
#include "platform/atl_dialog.hpp"
#include "platform/wtl_crack.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <array>

#include <windows.h>

class CNotificationSelectionDialog : public ATL::CIndirectDialogImpl<CNotificationSelectionDialog> {
public:
  // In the order of NotificationsInfo: Share, RivuleAutoUpload, RivuleComment,
  // RivuleLikes, ApplicationUpdate, FileChanges, Default.
  using Flags = std::array<unsigned char, 7>;
  static constexpr WORD FirstBoxId = 1000;
  static constexpr int BoxCount = 7;

  // The flags change only when the user presses OK.
  explicit CNotificationSelectionDialog(Flags* flags) : flags_(flags) {}

  void DoInitTemplate();

  BEGIN_MSG_MAP_EX(CNotificationSelectionDialog)
    MSG_WM_INITDIALOG(OnInitDialog)
    COMMAND_RANGE_HANDLER_EX(FirstBoxId, FirstBoxId + BoxCount - 1, OnBox)
    COMMAND_ID_HANDLER_EX(IDOK, OnOk)
    COMMAND_ID_HANDLER_EX(IDCANCEL, OnCancel)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

private:
  BOOL OnInitDialog(HWND focus, LPARAM init);
  void OnBox(UINT code, int id, HWND control);
  void OnOk(UINT code, int id, HWND control);
  void OnCancel(UINT code, int id, HWND control);
  void LayOut();

  Flags* flags_;
  HWND boxes_[BoxCount] = {};
  HWND ok_ = nullptr;
  HWND cancel_ = nullptr;
  DpiScale dpi_;
};

// Runs the dialog over the active window; IDOK when the flags hold the new choice.
INT_PTR RunNotificationSelection(CNotificationSelectionDialog::Flags& flags);
