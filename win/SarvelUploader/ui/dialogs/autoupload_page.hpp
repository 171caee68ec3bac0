#pragma once
// The "Auto-upload" tab, present while a user is logged in: the account's
// unlimited auto-upload of phone photos and videos, and their copying to a
// folder on this computer.
#include "win/SarvelUploader/ui/dialogs/preferences_page_base.hpp"
#include "win/SarvelUploader/ui/toolkit/hyperlink_transparent.hpp"

#include <cstddef>
#include <string>

class CAutouploadPage : public PreferencesPageBase<CAutouploadPage> {
public:
  enum : int { UnlimitedId = 0, DescriptionId = 1, PhotoCopyId = 2, OpenFolderId = 3 };
  // Posted to the page when the service refused the unlimited switch.
  static constexpr UINT WM_UNLIMITED_FAILED = WM_APP + 0x64;

  CAutouploadPage();
  ~CAutouploadPage() override;

  static const PreferencesControl* Controls(std::size_t& count);

  BEGIN_MSG_MAP(CAutouploadPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_UNLIMITED_FAILED, OnUnlimitedFailed)
    COMMAND_ID_HANDLER(UnlimitedId, OnUnlimitedClicked)
    COMMAND_ID_HANDLER(PhotoCopyId, OnPhotoCopyCommand)
    COMMAND_ID_HANDLER(OpenFolderId, OnOpenFolder)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  int OnApply();
  void OnSettingsChanged(Settings::Change change) override;
  void OnPhotoCopyClicked();

  // What the page will store for the copies' folder.
  const std::wstring& PageFolder() const { return folder_; }

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnUnlimitedFailed(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnUnlimitedClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnPhotoCopyCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnOpenFolder(WORD, WORD, HWND, BOOL&);
  void Load();
  bool IsChecked(int id) const;

  CHyperLinkTransparentWithoutErase openFolderLink_;
  std::wstring folder_;
  bool downloadAll_ = false;
  bool switchTouched_ = false;
  bool copyTouched_ = false;
  bool listening_ = false;
};
