#pragma once
// The process's settings: eleven sections, saved on every idle pass of the
// GUI thread when one of them changed.
#include "win/SarvelUploader/settings/collection_sections.hpp"
#include "win/SarvelUploader/settings/settings_sections.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Settings {

class SettingsManager {
public:
  static SettingsManager& Instance();

  // Tests build their own; the program uses Instance.
  SettingsManager();
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  std::vector<SettingsBase*> GetSections();

  bool LoadCommon();
  bool LoadUser(const std::string& user_id);
  // Delivers queued changes, then writes the files of dirty sections. A file
  // that failed is tried again at most once a second.
  void Save();
  void CloseAndSave();
  void ResetAll();

  // The clock of the retry pause, in milliseconds.
  void SetClock(std::function<std::uint64_t()> clock) { clock_ = std::move(clock); }

  GeneralInfo General;
  NotificationsInfo Notifications;
  LastAuthInfo LastAuth;
  FilesAssocsInfo FilesAssocs;
  ScreenshotsInfo Screenshots;
  UserInfo User;
  ProxyInfo Proxy;
  HotKeysInfo HotKeys;
  PhotoDevicesInfo PhotoDevices;
  MigrationInfo Migration;
  AdvancedInfo Advanced;

private:
  struct WriteState {
    bool failing = false;
    std::uint64_t last_failure = 0;
  };
  bool MayWrite(const WriteState& state) const;
  void Written(WriteState& state, bool ok);

  std::set<std::wstring> damaged_;
  WriteState common_state_;
  WriteState user_state_;
  std::function<std::uint64_t()> clock_;
};

// Whether the sync core left its state in that subfolder of the settings
// folder (the folder itself for an empty name). Only a user id names a folder.
bool HasCoreState(const std::string& folder);

}  // namespace Settings
