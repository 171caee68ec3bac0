#pragma once
// The process's settings: eleven sections, saved on every idle pass of the
// GUI thread when one of them changed.
#include "win/SarvelUploader/settings/collection_sections.hpp"
#include "win/SarvelUploader/settings/settings_sections.hpp"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Settings {

// The preferences pages as callers of ShowSettingsDialog name them.
enum class PreferencesPage : int { General = 0, Screenshots = 1, Notes = 2, Proxy = 3, Autoupload = 4, Advanced = 5 };

// The sheet's page for a page index: before Windows 7 there is no notes page
// (index 2), so 2 becomes 0 and the later ones move down by one.
int PreferencesPageIndex(int page);

// The preferences window as the settings container drives it: a modeless
// property sheet that the dialogs make.
class PreferencesDialog {
public:
  virtual ~PreferencesDialog() = default;
  // Creates the sheet's window; null when it could not be made.
  virtual HWND Create() = 0;
  // Null while there is no window.
  virtual HWND Window() const = 0;
  // The page shown first when the window is made later.
  virtual void SetStartPage(int page) = 0;
  // The sheet's index of a page. Pages come and go (Notes before Windows 7,
  // Auto-upload with the login), so a sheet finds its page by handle and
  // answers 0 (General) for one it does not have.
  virtual int PageIndex(int page) const { return PreferencesPageIndex(page); }
};
using PreferencesDialogFactory = std::function<std::shared_ptr<PreferencesDialog>()>;
// Set once by the dialogs at start-up; without it no dialog is shown.
void SetPreferencesDialogFactory(PreferencesDialogFactory factory);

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
  // Closes the preferences, saves and writes the autorun value again.
  void CloseAndSave();
  void ResetAll();

  // Opens or activates the preferences on a page.
  void ShowSettingsDialog(int page);
  void ShowSettingsDialog(PreferencesPage page) { ShowSettingsDialog(static_cast<int>(page)); }
  void CloseSettingsDialog();
  const std::shared_ptr<PreferencesDialog>& SettingsDialog() const { return dialog_; }

  // The clock of the retry pause, in milliseconds.
  void SetClock(std::function<std::uint64_t()> clock) { clock_ = std::move(clock); }

private:
  // The container's first member. Its pages listen to the sections, so its
  // window is closed (CloseAndSave) before the sections go at exit.
  std::shared_ptr<PreferencesDialog> dialog_;

public:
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
