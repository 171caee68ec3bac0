#pragma once
// The "Advanced" tab: automatic updates, file name extensions, and two links
// that reset every setting or switch synchronisation at once.
#include "win/SarvelUploader/ui/dialogs/preferences_page_base.hpp"
#include "win/SarvelUploader/ui/toolkit/hyperlink_transparent.hpp"

#include <cstddef>

class CAdvancedPage : public PreferencesPageBase<CAdvancedPage> {
public:
  enum : int { AutoUpdateId = 1000, ShowExtensionsId = 1001, ResetLinkId = 1002, SyncLinkId = 1003 };

  CAdvancedPage();
  ~CAdvancedPage() override;

  static const PreferencesControl* Controls(std::size_t& count);

  BEGIN_MSG_MAP(CAdvancedPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(AutoUpdateId, OnBoxClicked)
    COMMAND_ID_HANDLER(ShowExtensionsId, OnBoxClicked)
    COMMAND_ID_HANDLER(ResetLinkId, OnResetClicked)
    COMMAND_ID_HANDLER(SyncLinkId, OnSyncClicked)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  int OnApply();
  void OnSettingsChanged(Settings::Change change) override;
  // The link follows the stored sync state while a usable login is stored.
  void UpdateSyncLink();

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnBoxClicked(WORD, WORD id, HWND, BOOL&);
  LRESULT OnResetClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnSyncClicked(WORD, WORD, HWND, BOOL&);
  void LoadBoxes();

  CHyperLinkTransparentWithoutErase resetLink_;
  CHyperLinkTransparentWithoutErase syncLink_;
  bool listening_ = false;
};
