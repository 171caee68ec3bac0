#pragma once
// The sections of plain values and the last login.
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/settings/settings_values.hpp"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace Settings {

class AdvancedInfo : public SettingsBase {
public:
  AdvancedInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::DefaultUser; }
  void OnChanged(const void* property) override;
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<bool> AutoUpdate;
  Property<bool> HideExtensions;
  Property<bool> SyncEnabled;
};

class GeneralInfo : public SettingsBase {
public:
  GeneralInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::DefaultUser; }
  void OnChanged(const void* property) override;
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;
  // The stored folder, else the system's downloads folder's "Sarvel.Files\",
  // stored and made on first use.
  std::wstring GetDownloadsFolder();

  Property<bool> ShowDropZone;
  Property<bool> DropZoneWelcomeBalloonIsShown;
  Property<bool> AutoStart;
  Property<bool> ShowLoginLicenseText;
  Property<bool> RememberLoginAndToken;
  Property<bool> Migrated;
  Property<std::wstring> DownloadsFolder;
  Property<std::uint32_t> DefaultSection;
  Property<bool> ForbidQuickAccessWarning;
  bool RestartRequested = false;
};

class NotificationsInfo : public SettingsBase {
public:
  NotificationsInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::DefaultUser; }
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<bool> Share;
  Property<bool> RivuleAutoUpload;
  Property<bool> RivuleComment;
  Property<bool> RivuleLikes;
  Property<bool> ApplicationUpdate;
  Property<bool> FileChanges;
  Property<bool> Default;
};

class ScreenshotsInfo : public SettingsBase {
public:
  ScreenshotsInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::Root; }
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<int> ScreenshotName;
  Property<int> ScreenshotType;
  Property<bool> ShowPromo;
  Property<bool> ShowAreaPromo;
  Property<bool> UsePrtScrToCrop;
};

class ProxyInfo : public SettingsBase {
public:
  ProxyInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::Root; }
  void OnChanged(const void* property) override;
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<std::uint32_t> Config;
  Property<std::string> Server;
  Property<std::uint32_t> Port;
  Property<bool> UseAuth;
  Property<std::string> Username;
  // In the clear here; protected in the file.
  Property<std::string> Password;
};

class HotKeysInfo : public SettingsBase {
public:
  HotKeysInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::Root; }
  void OnChanged(const void* property) override;
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<bool> ScreenshotsHotKeysEnabled;
  Property<bool> HandleDesktopSnapshot;
  Property<bool> HandleWindowSnapshot;
  Property<HotKey> CaptureRegion;
  Property<HotKey> CaptureAndPublish;
  Property<HotKey> CaptureFullScreen;
  Property<HotKey> CaptureWindow;
  Property<bool> NotesHotKeysEnabled;
  Property<HotKey> OpenNotes;
  Property<HotKey> CreateNewNote;
  Property<bool> ShowHotKeyRegFailureWarning;
  Property<bool> ScreenshotHotKeysFailed;
  Property<bool> NotesHotKeysFailed;
};

// Reads the hot key of an action from the "HotKey" children of a node; the
// last child naming it (in any case) wins.
void ReadHotKey(const Tree& node, const std::string& action, HotKey& key);
void WriteHotKey(Tree& node, const std::string& action, const HotKey& key);

class UserInfo : public SettingsBase {
public:
  UserInfo();
  void Reset() override;
  StorageKind Kind() const override { return StorageKind::PerUser; }
  void OnChanged(const void* property) override;
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<std::wstring> SyncFolder;
  Property<std::wstring> DownloadsFolder;
  Property<std::wstring> TempFolder;
  Property<bool> ShowMigrationWizard;
  Property<bool> MonitorLocalFreeSpace;
  Property<bool> GallerixAutoUpload;
  Property<bool> PhotoDownloadEnable;
  Property<bool> PhotoDownloadAll;
  Property<std::wstring> PhotoDownloadPath;
  Property<bool> PhotoDownloadWarningShown;
  Property<bool> NewsEnabled;
  Property<std::uint32_t> LeastNewsId;
  Property<boost::posix_time::ptime> LastNewsShowTime;
  Property<std::uint32_t> LastShownNewsId;
};

class LastAuthInfo : public SettingsBase {
public:
  LastAuthInfo();
  void Reset() override {}
  StorageKind Kind() const override { return StorageKind::DefaultUser; }
  void OnChanged(const void* property) override;
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  // Stores the token's protected form.
  void SetToken(const std::string& token);
  // Forgets the login without notifying.
  void Clear();
  bool HasToken() const;
  bool CanAutoLogin() const;
  // LastUserID when it can name a folder (1 to 20 decimal digits), else empty.
  std::string UserId() const;

  Property<std::string> LastUserID;
  Property<std::string> LastUserName;
  std::string LastUserToken;
};

// A user id names a folder only when it is 1 to 20 decimal digits.
bool IsValidUserId(const std::string& id);

}  // namespace Settings
