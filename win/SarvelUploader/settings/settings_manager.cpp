#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <windows.h>

#include <commctrl.h>

namespace Settings {

namespace {

constexpr std::uint64_t RetryPauseMs = 1000;

PreferencesDialogFactory& DialogFactory() {
  static PreferencesDialogFactory factory;
  return factory;
}

}  // namespace

void SetPreferencesDialogFactory(PreferencesDialogFactory factory) { DialogFactory() = std::move(factory); }

int PreferencesPageIndex(int page) {
  if (Util::IsWindowsVersionAtLeast(6, 1, 0)) return page;
  if (page == 2) return 0;
  return page > 2 ? page - 1 : page;
}

SettingsManager& SettingsManager::Instance() {
  static SettingsManager instance;
  return instance;
}

SettingsManager::SettingsManager() : clock_([] { return static_cast<std::uint64_t>(::GetTickCount64()); }) {}

std::vector<SettingsBase*> SettingsManager::GetSections() {
  return {&LastAuth, &General, &Notifications, &FilesAssocs, &Screenshots, &User,
          &Proxy,    &HotKeys, &PhotoDevices,  &Migration,   &Advanced};
}

bool SettingsManager::LoadCommon() {
  SettingsFile file(GetSections(), &damaged_);
  return file.LoadCommon();
}

bool SettingsManager::LoadUser(const std::string& user_id) {
  if (!IsValidUserId(user_id)) return false;
  SettingsFile file(GetSections(), &damaged_);
  return file.LoadUser(user_id);
}

bool SettingsManager::MayWrite(const WriteState& state) const {
  return !state.failing || clock_() - state.last_failure >= RetryPauseMs;
}

void SettingsManager::Written(WriteState& state, bool ok) {
  state.failing = !ok;
  if (!ok) state.last_failure = clock_();
}

void SettingsManager::Save() {
  for (SettingsBase* section : GetSections()) section->NotifyListeners();
  SettingsFile file(GetSections(), &damaged_);
  const std::set<StorageKind> kinds = file.DirtyKinds();
  if (kinds.empty()) return;
  if ((kinds.count(StorageKind::Root) || kinds.count(StorageKind::DefaultUser)) && MayWrite(common_state_)) {
    // One log line per run of failures.
    file.SetQuietSaves(common_state_.failing);
    Written(common_state_, file.SaveCommon());
  }
  const std::string user_id = LastAuth.UserId();
  if (kinds.count(StorageKind::PerUser) && !user_id.empty() && MayWrite(user_state_)) {
    file.SetQuietSaves(user_state_.failing);
    Written(user_state_, file.SaveUser(user_id));
  }
}

void SettingsManager::CloseAndSave() {
  CloseSettingsDialog();
  Save();
  AppRegistry::SetAutoStart(General.AutoStart);
}

void SettingsManager::ResetAll() {
  for (SettingsBase* section : GetSections()) section->Reset();
  static const std::wstring editor_state = GetSettingsFolder() + L"\\screenshot_editor.dat";
  ::DeleteFileW(editor_state.c_str());
}

void SettingsManager::ShowSettingsDialog(int page) {
  if (dialog_ && !::IsWindow(dialog_->Window())) dialog_.reset();
  if (!dialog_) {
    if (!DialogFactory()) return;
    dialog_ = DialogFactory()();
    if (!dialog_) return;
    // A sheet that could not be made stays held without a window; the next
    // call lets it go and tries again.
    dialog_->Create();
  }
  const HWND window = dialog_->Window();
  if (window && !::IsWindowVisible(window)) ::ShowWindow(window, SW_SHOWNORMAL);
  const int index = dialog_->PageIndex(page);
  if (!window) {
    dialog_->SetStartPage(index);
    return;
  }
  ::SendMessageW(window, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
  ::SetForegroundWindow(window);
}

void SettingsManager::CloseSettingsDialog() {
  if (dialog_ && ::IsWindow(dialog_->Window())) ::DestroyWindow(dialog_->Window());
  dialog_.reset();
}

bool HasCoreState(const std::string& folder) {
  if (!folder.empty() && !IsValidUserId(folder)) return false;
  std::wstring path = GetSettingsFolder() + L"\\";
  if (!folder.empty()) path += std::wstring(folder.begin(), folder.end()) + L"\\";
  path += L"~core_application";
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace Settings
