#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"

#include <windows.h>

namespace Settings {

namespace {

constexpr std::uint64_t RetryPauseMs = 1000;

}  // namespace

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
  Save();
  AppRegistry::SetAutoStart(General.AutoStart);
}

void SettingsManager::ResetAll() {
  for (SettingsBase* section : GetSections()) section->Reset();
  static const std::wstring editor_state = GetSettingsFolder() + L"\\screenshot_editor.dat";
  ::DeleteFileW(editor_state.c_str());
}

bool HasCoreState(const std::string& folder) {
  if (!folder.empty() && !IsValidUserId(folder)) return false;
  std::wstring path = GetSettingsFolder() + L"\\";
  if (!folder.empty()) path += std::wstring(folder.begin(), folder.end()) + L"\\";
  path += L"~core_application";
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace Settings
