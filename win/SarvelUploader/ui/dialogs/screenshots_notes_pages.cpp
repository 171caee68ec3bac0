#include "win/SarvelUploader/ui/dialogs/screenshots_notes_pages.hpp"

#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

namespace {

Settings::SettingsManager& HotKeyStore() { return Settings::SettingsManager::Instance(); }

constexpr ATL::CMemDlgTemplate::StdCtrlType HotKeyButton = ATL::CMemDlgTemplate::CTRL_BUTTON;
constexpr ATL::CMemDlgTemplate::StdCtrlType HotKeyStatic = ATL::CMemDlgTemplate::CTRL_STATIC;
constexpr ATL::CMemDlgTemplate::StdCtrlType ShotsEdit = ATL::CMemDlgTemplate::CTRL_EDIT;
constexpr ATL::CMemDlgTemplate::StdCtrlType HotKeyCombo = ATL::CMemDlgTemplate::CTRL_COMBOBOX;
constexpr DWORD EditStyle = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

const HotKey NoKey{};
const HotKey PrintScreen{0, VK_SNAPSHOT};
const HotKey AltPrintScreen{MOD_ALT, VK_SNAPSHOT};

using Shots = CScreenshotsPage;
const PreferencesControl ScreenshotsControls[] = {
    {HotKeyButton, Shots::EnableId, 14, 11, 232, 10, WS_TABSTOP | BS_AUTOCHECKBOX, 38237},
    PreferencesGroupBox(7, 23, 244, 104),
    {HotKeyStatic, Shots::RegionLabelId, 16, 40, 100, 8, WS_GROUP, 38225},
    {ShotsEdit, Shots::RegionEditId, 124, 38, 114, 14, EditStyle, 0},
    {HotKeyStatic, Shots::PublishLabelId, 16, 57, 100, 22, WS_GROUP, 38227},
    {ShotsEdit, Shots::PublishEditId, 124, 59, 114, 14, EditStyle, 0},
    {HotKeyStatic, Shots::FullScreenLabelId, 16, 83, 100, 8, WS_GROUP, 38226},
    {ShotsEdit, Shots::FullScreenEditId, 124, 81, 114, 14, EditStyle, 0},
    {HotKeyStatic, Shots::WindowLabelId, 16, 105, 100, 8, WS_GROUP, 38228},
    {ShotsEdit, Shots::WindowEditId, 124, 103, 114, 14, EditStyle, 0},
    {HotKeyStatic, -1, 8, 144, 42, 8, WS_GROUP, 38234},
    {HotKeyCombo, Shots::NameComboId, 50, 142, 126, 0, WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {HotKeyStatic, -1, 184, 144, 30, 8, WS_GROUP, 38232},
    {HotKeyCombo, Shots::TypeComboId, 214, 142, 35, 0, WS_TABSTOP | CBS_DROPDOWNLIST, 0},
};

using NotesIds = CNotesPage;
const PreferencesControl NotesControls[] = {
    {HotKeyButton, NotesIds::EnableId, 14, 11, 232, 10, WS_TABSTOP | BS_AUTOCHECKBOX, 38237},
    PreferencesGroupBox(7, 23, 244, 64),
    {HotKeyStatic, NotesIds::OpenLabelId, 16, 40, 100, 8, WS_GROUP, 38482},
    {ShotsEdit, NotesIds::OpenEditId, 124, 38, 114, 14, EditStyle, 0},
    {HotKeyStatic, NotesIds::CreateLabelId, 16, 62, 100, 22, WS_GROUP, 38481},
    {ShotsEdit, NotesIds::CreateEditId, 124, 60, 114, 14, EditStyle, 0},
};

// Whichever of the changed edit's keys another edit holds, that edit loses.
void TakeKeys(const HotKeyEdit& changed, HotKeyEdit* edits, int count) {
  for (int i = 0; i < count; ++i) {
    HotKeyEdit& other = edits[i];
    if (&other == &changed) continue;
    bool cleared = false;
    for (const HotKey& key : {changed.primary, changed.secondary}) {
      if (key == NoKey) continue;
      if (other.primary == key) {
        other.primary = NoKey;
        cleared = true;
      }
      if (other.secondary == key) {
        other.secondary = NoKey;
        cleared = true;
      }
    }
    if (cleared && other.m_hWnd) {
      other.UpdateText();
      other.Invalidate();
    }
  }
}

void ReplaceEdits(ATL::CWindow page, HotKeyEdit* edits, const int* ids, int count,
                  const std::function<void(HotKeyEdit&)>& on_change) {
  for (int i = 0; i < count; ++i) {
    HWND existing = page.GetDlgItem(ids[i]);
    edits[i].ReplaceControl(existing);
    edits[i].onChange = on_change;
  }
}

void ShowKey(HotKeyEdit& edit, const HotKey& primary, const HotKey& secondary) {
  edit.primary = primary;
  edit.secondary = secondary;
  if (edit.m_hWnd) {
    edit.UpdateText();
    edit.Invalidate();
  }
}

void SelectItem(HWND combo, int value) {
  // A damaged value outside the list shows no selection, and then nothing is written back.
  ::SendMessageW(combo, CB_SETCURSEL, value == 0 || value == 1 ? static_cast<WPARAM>(value) : static_cast<WPARAM>(-1), 0);
}

bool PageWindowExists(HWND window) { return window && ::IsWindow(window); }

const int ScreenshotsEditIds[Shots::EditCount] = {Shots::RegionEditId, Shots::PublishEditId, Shots::FullScreenEditId, Shots::WindowEditId};
const int ScreenshotsLabelIds[Shots::EditCount] = {Shots::RegionLabelId, Shots::PublishLabelId, Shots::FullScreenLabelId,
                                               Shots::WindowLabelId};
const int NotesEditIds[NotesIds::EditCount] = {NotesIds::OpenEditId, NotesIds::CreateEditId};

}  // namespace

// ---------------------------------------------------------------- Screenshots

CScreenshotsPage::CScreenshotsPage() : PageBase(38238) {
  HotKeyStore().Screenshots.AddListener(this);
  HotKeyStore().HotKeys.AddListener(this);
}

CScreenshotsPage::~CScreenshotsPage() {
  HotKeyStore().HotKeys.RemoveListener(this);
  HotKeyStore().Screenshots.RemoveListener(this);
}

const PreferencesControl* CScreenshotsPage::Controls(std::size_t& count) {
  count = sizeof(ScreenshotsControls) / sizeof(ScreenshotsControls[0]);
  return ScreenshotsControls;
}

LRESULT CScreenshotsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ReplaceEdits(*this, edits_, ScreenshotsEditIds, EditCount, [this](HotKeyEdit& edit) { OnKeyChanged(edit); });
  nameCombo_ = GetDlgItem(NameComboId);
  typeCombo_ = GetDlgItem(TypeComboId);
  for (const int text_id : {38229, 38230})
    ::SendMessageW(nameCombo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Localization::GetString(text_id).c_str()));
  for (const int text_id : {38233, 38231})
    ::SendMessageW(typeCombo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Localization::GetString(text_id).c_str()));
  Load();
  // The warning waits until the page is on screen.
  PostMessage(WM_HOTKEY_FAILURE_CHECK);
  return TRUE;
}

void CScreenshotsPage::Load() {
  const Settings::HotKeysInfo& keys = HotKeyStore().HotKeys;
  ShowKey(edits_[0], keys.CaptureRegion, NoKey);
  ShowKey(edits_[1], keys.CaptureAndPublish, NoKey);
  ShowKey(edits_[2], keys.CaptureFullScreen, keys.HandleDesktopSnapshot.Get() ? PrintScreen : NoKey);
  ShowKey(edits_[3], keys.CaptureWindow, keys.HandleWindowSnapshot.Get() ? AltPrintScreen : NoKey);
  SelectItem(nameCombo_, HotKeyStore().Screenshots.ScreenshotName);
  SelectItem(typeCombo_, HotKeyStore().Screenshots.ScreenshotType);
  CheckDlgButton(EnableId, keys.ScreenshotsHotKeysEnabled.Get() ? BST_CHECKED : BST_UNCHECKED);
  EnableEdits(keys.ScreenshotsHotKeysEnabled.Get());
}

void CScreenshotsPage::EnableEdits(bool enable) {
  for (int i = 0; i < EditCount; ++i) {
    ::EnableWindow(GetDlgItem(ScreenshotsLabelIds[i]), enable);
    if (edits_[i].m_hWnd) edits_[i].EnableWindow(enable);
  }
}

LRESULT CScreenshotsPage::OnEnableClicked(WORD, WORD, HWND, BOOL&) {
  EnableEdits(IsDlgButtonChecked(EnableId) == BST_CHECKED);
  MarkChanged();
  return 0;
}

LRESULT CScreenshotsPage::OnComboChanged(WORD, WORD, HWND, BOOL&) {
  MarkChanged();
  return 0;
}

void CScreenshotsPage::TakeKeysOf(const HotKeyEdit& changed) {
  if (PageWindowExists(m_hWnd)) TakeKeys(changed, edits_, EditCount);
}

void CScreenshotsPage::OnKeyChanged(HotKeyEdit& edit) {
  MarkChanged();
  TakeKeys(edit, edits_, EditCount);
  // A new key for these actions ends their Print Screen handling.
  if (&edit == &edits_[2] || &edit == &edits_[3]) ShowKey(edit, edit.primary, NoKey);
  if (notes_) notes_->TakeKeysOf(edit);
}

LRESULT CScreenshotsPage::OnFailureCheck(UINT, WPARAM, LPARAM, BOOL&) {
  ShowFailureWarning();
  return 0;
}

void CScreenshotsPage::ShowFailureWarning() {
  if (HotKeyStore().HotKeys.ScreenshotHotKeysFailed.Get()) MessageDialogs::ShowHotKeyConflictWarning(m_hWnd);
}

int CScreenshotsPage::OnApply() {
  Settings::HotKeysInfo& keys = HotKeyStore().HotKeys;
  keys.CaptureRegion.Assign(edits_[0].primary);
  keys.CaptureAndPublish.Assign(edits_[1].primary);
  keys.CaptureFullScreen.Assign(edits_[2].primary);
  keys.CaptureWindow.Assign(edits_[3].primary);
  const LRESULT name = ::SendMessageW(nameCombo_, CB_GETCURSEL, 0, 0);
  if (name == 0 || name == 1) HotKeyStore().Screenshots.ScreenshotName.Assign(static_cast<int>(name));
  const LRESULT type = ::SendMessageW(typeCombo_, CB_GETCURSEL, 0, 0);
  if (type == 0 || type == 1) HotKeyStore().Screenshots.ScreenshotType.Assign(static_cast<int>(type));
  keys.ScreenshotsHotKeysEnabled.Assign(IsDlgButtonChecked(EnableId) == BST_CHECKED);
  keys.HandleDesktopSnapshot.Assign(edits_[2].secondary != NoKey);
  keys.HandleWindowSnapshot.Assign(edits_[3].secondary != NoKey);
  return PSNRET_NOERROR;
}

void CScreenshotsPage::OnSettingsChanged(Settings::Change change) {
  if (!PageWindowExists(m_hWnd)) return;
  switch (change) {
    case Settings::Change::ScreenshotsReset:
    case Settings::Change::HotKeysReset:
    case Settings::Change::HotKeysChanged:
      Load();
      MarkUnchanged();
      break;
    case Settings::Change::HotKeyRegistrationChanged:
      ShowFailureWarning();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- Notes

CNotesPage::CNotesPage() : PageBase(38483) { HotKeyStore().HotKeys.AddListener(this); }

CNotesPage::~CNotesPage() { HotKeyStore().HotKeys.RemoveListener(this); }

const PreferencesControl* CNotesPage::Controls(std::size_t& count) {
  count = sizeof(NotesControls) / sizeof(NotesControls[0]);
  return NotesControls;
}

LRESULT CNotesPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ReplaceEdits(*this, edits_, NotesEditIds, EditCount, [this](HotKeyEdit& edit) { OnKeyChanged(edit); });
  Load();
  PostMessage(WM_HOTKEY_FAILURE_CHECK);
  return TRUE;
}

void CNotesPage::Load() {
  const Settings::HotKeysInfo& keys = HotKeyStore().HotKeys;
  ShowKey(edits_[0], keys.OpenNotes, NoKey);
  ShowKey(edits_[1], keys.CreateNewNote, NoKey);
  CheckDlgButton(EnableId, keys.NotesHotKeysEnabled.Get() ? BST_CHECKED : BST_UNCHECKED);
  EnableEdits(keys.NotesHotKeysEnabled.Get());
}

void CNotesPage::EnableEdits(bool enable) {
  for (int id = OpenEditId; id <= CreateLabelId; ++id) ::EnableWindow(GetDlgItem(id), enable);
}

LRESULT CNotesPage::OnEnableClicked(WORD, WORD, HWND, BOOL&) {
  EnableEdits(IsDlgButtonChecked(EnableId) == BST_CHECKED);
  MarkChanged();
  return 0;
}

void CNotesPage::TakeKeysOf(const HotKeyEdit& changed) {
  if (PageWindowExists(m_hWnd)) TakeKeys(changed, edits_, EditCount);
}

void CNotesPage::OnKeyChanged(HotKeyEdit& edit) {
  MarkChanged();
  TakeKeys(edit, edits_, EditCount);
  if (screenshots_) screenshots_->TakeKeysOf(edit);
}

LRESULT CNotesPage::OnFailureCheck(UINT, WPARAM, LPARAM, BOOL&) {
  ShowFailureWarning();
  return 0;
}

void CNotesPage::ShowFailureWarning() {
  if (HotKeyStore().HotKeys.NotesHotKeysFailed.Get()) MessageDialogs::ShowHotKeyConflictWarning(m_hWnd);
}

int CNotesPage::OnApply() {
  Settings::HotKeysInfo& keys = HotKeyStore().HotKeys;
  keys.OpenNotes.Assign(edits_[0].primary);
  keys.CreateNewNote.Assign(edits_[1].primary);
  keys.NotesHotKeysEnabled.Assign(IsDlgButtonChecked(EnableId) == BST_CHECKED);
  return PSNRET_NOERROR;
}

void CNotesPage::OnSettingsChanged(Settings::Change change) {
  if (!PageWindowExists(m_hWnd)) return;
  if (change == Settings::Change::HotKeysReset || change == Settings::Change::HotKeysChanged) {
    Load();
    MarkUnchanged();
  } else if (change == Settings::Change::HotKeyRegistrationChanged) {
    ShowFailureWarning();
  }
}
