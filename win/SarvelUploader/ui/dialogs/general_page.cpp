#include "win/SarvelUploader/ui/dialogs/general_page.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/folders_settings_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

namespace {

using CtrlType = ATL::CMemDlgTemplate::StdCtrlType;

const PreferencesControl GeneralControls[] = {
    PreferencesGroupBox(7, 4, 244, 47),
    {CtrlType::CTRL_BUTTON, CGeneralPage::AutoStartId, 16, 11, 230, 12, WS_TABSTOP | BS_AUTOCHECKBOX, 38209},
    {CtrlType::CTRL_BUTTON, CGeneralPage::NewsId, 16, 23, 230, 12, WS_TABSTOP | BS_AUTOCHECKBOX, 38217},
    {CtrlType::CTRL_BUTTON, CGeneralPage::DropZoneId, 16, 35, 230, 12, WS_TABSTOP | BS_AUTOCHECKBOX, 38210},
    // Transparent although it has a caption: an opaque box above the button and
    // the login name in the z-order clips them away.
    {CtrlType::CTRL_BUTTON, -1, 7, 54, 244, 28, BS_GROUPBOX, 38212, WS_EX_TRANSPARENT},
    {CtrlType::CTRL_BUTTON, CGeneralPage::LogOutId, 159, 63, 85, 14, WS_TABSTOP, 38211},
    {CtrlType::CTRL_STATIC, CGeneralPage::AccountId, 16, 66, 136, 10, WS_GROUP | SS_ENDELLIPSIS, 0},
    {CtrlType::CTRL_BUTTON, CGeneralPage::FoldersId, 7, 88, 135, 14, WS_TABSTOP, 38214},
    {CtrlType::CTRL_BUTTON, CGeneralPage::NotificationsId, 7, 107, 135, 14, WS_TABSTOP, 38215},
    {CtrlType::CTRL_STATIC, -1, 7, 141, 120, 8, WS_GROUP, 38216},
    {CtrlType::CTRL_COMBOBOX,
     CGeneralPage::SectionComboId, 134, 139, 117, 0, WS_TABSTOP | CBS_DROPDOWNLIST, 0},
};

const int GeneralCaptionText = 38194;
const int DiskItemText = 31282;
const int QuickAccessItemText = 31284;
const int AutoStartEvent = 20092;
const int DropZoneEvent = 20094;
const int LogOutEvent = 20096;
const int FoldersEvent = 20215;
const int NotificationsEvent = 20216;
// GeneralInfo DefaultSection.
const std::uint32_t QuickAccessSection = 1;
const std::uint32_t DiskSection = 2;

Settings::SettingsManager& GeneralStore() { return Settings::SettingsManager::Instance(); }

bool UserLoggedIn() {
  const Settings::LastAuthInfo& auth = GeneralStore().LastAuth;
  return !auth.LastUserID.Get().empty() && auth.HasToken();
}

CNotificationSelectionDialog::Flags StoredFlags() {
  const Settings::NotificationsInfo& n = GeneralStore().Notifications;
  return {n.Share.Get(),       n.RivuleAutoUpload.Get(), n.RivuleComment.Get(), n.RivuleLikes.Get(),
          n.ApplicationUpdate.Get(), n.FileChanges.Get(), n.Default.Get()};
}

}  // namespace

CGeneralPage::CGeneralPage() : PageBase(GeneralCaptionText) {}

CGeneralPage::~CGeneralPage() {
  // A window destroyed without WM_DESTROY reaching us must not leave us listening.
  if (listening_) {
    GeneralStore().General.RemoveListener(this);
    GeneralStore().LastAuth.RemoveListener(this);
  }
}

const PreferencesControl* CGeneralPage::Controls(std::size_t& count) {
  count = sizeof(GeneralControls) / sizeof(GeneralControls[0]);
  return GeneralControls;
}

LRESULT CGeneralPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  combo_ = GetDlgItem(SectionComboId);
  LoadFromSettings();
  GeneralStore().General.AddListener(this);
  GeneralStore().LastAuth.AddListener(this);
  listening_ = true;
  return TRUE;
}

LRESULT CGeneralPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  GeneralStore().LastAuth.RemoveListener(this);
  GeneralStore().General.RemoveListener(this);
  listening_ = false;
  handled = FALSE;
  return 0;
}

void CGeneralPage::LoadFromSettings() {
  Settings::SettingsManager& settings = GeneralStore();
  SetDlgItemText(AccountId, sarvel::core::detail::utf8_to_wide(settings.LastAuth.LastUserName.Get()).c_str());
  const bool logged_in = UserLoggedIn();
  ::EnableWindow(GetDlgItem(LogOutId), logged_in);
  ::EnableWindow(GetDlgItem(FoldersId), logged_in);
  CheckDlgButton(DropZoneId, settings.General.ShowDropZone.Get() ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(AutoStartId, settings.General.AutoStart.Get() ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(NewsId, settings.User.NewsEnabled.Get() ? BST_CHECKED : BST_UNCHECKED);
  flags_ = StoredFlags();
  if (combo_ && quickAccessItem_ < 0) {
    quickAccessItem_ = static_cast<int>(::SendMessageW(
        combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Localization::GetString(QuickAccessItemText).c_str())));
    diskItem_ = static_cast<int>(::SendMessageW(
        combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Localization::GetString(DiskItemText).c_str())));
  }
  const int item = settings.General.DefaultSection.Get() == DiskSection ? diskItem_ : quickAccessItem_;
  ::SendMessageW(combo_, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
}

LRESULT CGeneralPage::OnBoxClicked(WORD, WORD id, HWND, BOOL&) {
  if (id == AutoStartId) UiEvents::Count(AutoStartEvent);
  if (id == DropZoneId) UiEvents::Count(DropZoneEvent);
  MarkChanged();
  return 0;
}

LRESULT CGeneralPage::OnLogOut(WORD, WORD, HWND, BOOL&) {
  UiEvents::Count(LogOutEvent);
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (frame.empty()) return 0;
  MarkUnchanged();
  ::PostMessageW(frame.window, WM_COMMAND, FrameLogOutCommand, 0);
  return 0;
}

LRESULT CGeneralPage::OnFolders(WORD, WORD, HWND, BOOL&) {
  UiEvents::Count(FoldersEvent);
  CFoldersSettingsDialog dialog;
  dialog.DoModal(m_hWnd);
  return 0;
}

LRESULT CGeneralPage::OnNotifications(WORD, WORD, HWND, BOOL&) {
  UiEvents::Count(NotificationsEvent);
  CNotificationSelectionDialog::Flags flags = flags_;
  if (RunNotificationSelection(flags) != IDOK || flags == flags_) return 0;
  flags_ = flags;
  MarkChanged();
  return 0;
}

LRESULT CGeneralPage::OnSectionChanged(WORD, WORD, HWND, BOOL&) {
  MarkChanged();
  return 0;
}

int CGeneralPage::OnApply() {
  Settings::SettingsManager& settings = GeneralStore();
  settings.General.AutoStart.Assign(IsDlgButtonChecked(AutoStartId) == BST_CHECKED);
  settings.General.ShowDropZone.Assign(IsDlgButtonChecked(DropZoneId) == BST_CHECKED);
  const int selected = static_cast<int>(::SendMessageW(combo_, CB_GETCURSEL, 0, 0));
  settings.General.DefaultSection.Assign(selected == quickAccessItem_ ? QuickAccessSection : DiskSection);
  settings.General.ForbidQuickAccessWarning.Assign(true);
  settings.User.NewsEnabled.Assign(IsDlgButtonChecked(NewsId) == BST_CHECKED);
  settings.General.NotifyListeners();
  Settings::NotificationsInfo& n = settings.Notifications;
  n.Share.Assign(flags_[0] != 0);
  n.RivuleAutoUpload.Assign(flags_[1] != 0);
  n.RivuleComment.Assign(flags_[2] != 0);
  n.RivuleLikes.Assign(flags_[3] != 0);
  n.ApplicationUpdate.Assign(flags_[4] != 0);
  n.FileChanges.Assign(flags_[5] != 0);
  n.Default.Assign(flags_[6] != 0);
  return PSNRET_NOERROR;
}

void CGeneralPage::OnSettingsChanged(Settings::Change change) {
  if (!IsWindow()) return;
  switch (change) {
    case Settings::Change::GeneralReset:
      LoadFromSettings();
      MarkUnchanged();
      break;
    case Settings::Change::ShowDropZoneChanged:
      CheckDlgButton(DropZoneId, GeneralStore().General.ShowDropZone.Get() ? BST_CHECKED : BST_UNCHECKED);
      break;
    case Settings::Change::LastUserNameChanged:
      LoadFromSettings();
      break;
    default:
      break;
  }
}
