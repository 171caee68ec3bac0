#pragma once
// The "General" tab: start-up, news and drop-zone switches, the account with
// its "Log out", the folder locations, the notification choice and the
// section a new main window opens with.
#include "win/SarvelUploader/ui/dialogs/notification_selection_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_page_base.hpp"

#include <cstddef>

class CGeneralPage : public PreferencesPageBase<CGeneralPage> {
public:
  enum : int {
    AutoStartId = 1000,
    NewsId = 1001,
    DropZoneId = 1002,
    AccountId = 1003,
    LogOutId = 1004,
    FoldersId = 1005,
    NotificationsId = 1006,
    SectionComboId = 1007,
  };
  // The main frame's log-out command.
  static constexpr WORD FrameLogOutCommand = 20007;

  CGeneralPage();
  ~CGeneralPage() override;

  static const PreferencesControl* Controls(std::size_t& count);

  BEGIN_MSG_MAP(CGeneralPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(AutoStartId, OnBoxClicked)
    COMMAND_ID_HANDLER(NewsId, OnBoxClicked)
    COMMAND_ID_HANDLER(DropZoneId, OnBoxClicked)
    COMMAND_ID_HANDLER(LogOutId, OnLogOut)
    COMMAND_ID_HANDLER(FoldersId, OnFolders)
    COMMAND_ID_HANDLER(NotificationsId, OnNotifications)
    COMMAND_HANDLER(SectionComboId, CBN_SELCHANGE, OnSectionChanged)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  int OnApply();
  void OnSettingsChanged(Settings::Change change) override;

  // The page's copy of the notification flags, taken at load.
  const CNotificationSelectionDialog::Flags& NotificationFlags() const { return flags_; }

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnBoxClicked(WORD, WORD id, HWND, BOOL&);
  LRESULT OnLogOut(WORD, WORD, HWND, BOOL&);
  LRESULT OnFolders(WORD, WORD, HWND, BOOL&);
  LRESULT OnNotifications(WORD, WORD, HWND, BOOL&);
  LRESULT OnSectionChanged(WORD, WORD, HWND, BOOL&);
  void LoadFromSettings();

  HWND combo_ = nullptr;
  int quickAccessItem_ = -1;
  int diskItem_ = -1;
  CNotificationSelectionDialog::Flags flags_ = {};
  bool listening_ = false;
};
