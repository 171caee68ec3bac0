/*
 * Fills two check boxes from the settings store and writes them back only in OnApply, while its
 * two links act at once. The reset link asks first and then reloads the page; the sync link only
 * asks the sync manager for the change. From WM_INITDIALOG to WM_DESTROY the page listens to the
 * Advanced and LastAuth parts of the store, and their notifications refresh what is shown.
 * listening_ records that registration for the destructor.
 */
#include "win/SarvelUploader/ui/dialogs/advanced_page.hpp"

#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

namespace {

Settings::SettingsManager& AdvancedStore() { return Settings::SettingsManager::Instance(); }

constexpr ATL::CMemDlgTemplate::StdCtrlType AdvancedButton = ATL::CMemDlgTemplate::CTRL_BUTTON;
constexpr ATL::CMemDlgTemplate::StdCtrlType AdvancedStatic = ATL::CMemDlgTemplate::CTRL_STATIC;

// The sync link ends in 0 because UpdateSyncLink sets its label at run time.
const PreferencesControl AdvancedControls[] = {
    PreferencesGroupBox(7, 4, 244, 35),
    {AdvancedButton, CAdvancedPage::AutoUpdateId, 16, 11, 230, 12, WS_TABSTOP | BS_AUTOCHECKBOX, 38546},
    {AdvancedButton, CAdvancedPage::ShowExtensionsId, 16, 23, 230, 12, WS_TABSTOP | BS_AUTOCHECKBOX, 38547},
    {AdvancedStatic, CAdvancedPage::ResetLinkId, 7, 42, 230, 12, WS_GROUP, 38548},
    {AdvancedStatic, CAdvancedPage::SyncLinkId, 7, 54, 230, 12, WS_GROUP, 0},
};

}  // namespace

CAdvancedPage::CAdvancedPage() : PageBase(38545) {}

CAdvancedPage::~CAdvancedPage() {
  // A window destroyed without WM_DESTROY reaching us must not leave us listening.
  if (listening_) {
    AdvancedStore().Advanced.RemoveListener(this);
    AdvancedStore().LastAuth.RemoveListener(this);
  }
}

const PreferencesControl* CAdvancedPage::Controls(std::size_t& count) {
  count = sizeof(AdvancedControls) / sizeof(AdvancedControls[0]);
  return AdvancedControls;
}

LRESULT CAdvancedPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  for (CHyperLinkTransparentWithoutErase* link : {&resetLink_, &syncLink_}) {
    // With this style a click sends WM_COMMAND to the page, which is how the message map reaches
    // the two link handlers.
    link->SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON, HLINK_COMMANDBUTTON);
    link->SubclassWindow(GetDlgItem(link == &resetLink_ ? ResetLinkId : SyncLinkId));
  }
  LoadBoxes();
  UpdateSyncLink();
  AdvancedStore().Advanced.AddListener(this);
  AdvancedStore().LastAuth.AddListener(this);
  listening_ = true;
  return TRUE;
}

LRESULT CAdvancedPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  AdvancedStore().LastAuth.RemoveListener(this);
  AdvancedStore().Advanced.RemoveListener(this);
  listening_ = false;
  // Leaves the message unhandled so that it goes on to the base class's map.
  handled = FALSE;
  return 0;
}

void CAdvancedPage::LoadBoxes() {
  const Settings::AdvancedInfo& advanced = AdvancedStore().Advanced;
  // The setting says hide and the box says show, so the value is inverted here and again in
  // OnApply: a stored true leaves the box clear.
  CheckDlgButton(ShowExtensionsId, advanced.HideExtensions.Get() ? BST_UNCHECKED : BST_CHECKED);
  CheckDlgButton(AutoUpdateId, advanced.AutoUpdate.Get() ? BST_CHECKED : BST_UNCHECKED);
}

void CAdvancedPage::UpdateSyncLink() {
  // Notifications and resets can come here too, so a link not yet attached or an absent uploader
  // leaves the label as it is.
  if (!m_hWnd || !syncLink_.m_hWnd || !GetUploader()) return;
  const bool usable = AdvancedStore().LastAuth.HasToken();
  // Without a token the link shows the switched-off label and is disabled, even if SyncEnabled is
  // still stored as true.
  const bool enabled = usable && AdvancedStore().Advanced.SyncEnabled.Get();
  syncLink_.SetLabel(Localization::GetString(enabled ? 30069 : 30070).c_str());
  syncLink_.EnableWindow(usable);
  syncLink_.Invalidate();
  syncLink_.UpdateWindow();
}

LRESULT CAdvancedPage::OnBoxClicked(WORD, WORD id, HWND, BOOL&) {
  UiEvents::Count(id == AutoUpdateId ? 20093 : 20095);
  MarkChanged();
  return 0;
}

LRESULT CAdvancedPage::OnResetClicked(WORD, WORD, HWND, BOOL&) {
  UiEvents::Count(20097);
  if (!MessageDialogs::ConfirmResetSettings(m_hWnd)) {
    UiEvents::Count(20390);
    return 0;
  }
  UiEvents::Count(20389);
  AdvancedStore().ResetAll();
  LoadBoxes();
  UpdateSyncLink();
  // The reset has already changed the store and the boxes were reloaded from it, so nothing is
  // left to apply.
  MarkUnchanged();
  return 0;
}

LRESULT CAdvancedPage::OnSyncClicked(WORD, WORD, HWND, BOOL&) {
  Uploader::IUploader* uploader = GetUploader();
  Uploader::ISyncManager* sync = uploader ? uploader->GetSyncManager() : nullptr;
  if (!sync) return 0;
  // The text follows once the sync manager has stored the new state.
  if (AdvancedStore().Advanced.SyncEnabled.Get()) {
    sync->DisableSync();
    UiEvents::Count(20341);
  } else {
    sync->EnableSync();
    UiEvents::Count(20340);
  }
  return 0;
}

int CAdvancedPage::OnApply() {
  Settings::AdvancedInfo& advanced = AdvancedStore().Advanced;
  advanced.AutoUpdate.Assign(IsDlgButtonChecked(AutoUpdateId) == BST_CHECKED);
  advanced.HideExtensions.Assign(IsDlgButtonChecked(ShowExtensionsId) != BST_CHECKED);
  // The file lists show or hide extensions right away, not at the next idle save.
  advanced.NotifyListeners();
  return PSNRET_NOERROR;
}

void CAdvancedPage::OnSettingsChanged(Settings::Change change) {
  if (!m_hWnd || !::IsWindow(m_hWnd)) return;
  // A change of user reloads the boxes, replacing ticks not yet applied. A sync change touches the
  // link alone, so such ticks stay.
  if (change == Settings::Change::LastUserNameChanged) {
    LoadBoxes();
    UpdateSyncLink();
  } else if (change == Settings::Change::SyncEnabledChanged) {
    UpdateSyncLink();
  }
}
