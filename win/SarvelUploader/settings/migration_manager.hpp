#pragma once
// Carrying a user of the first generation over: its general settings go into
// the sections at login, its per-user part waits as a migration record until
// that user's core starts.
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <map>
#include <memory>
#include <string>

namespace MigrationManager {

// The first generation's side, one per login controller.
class V1Settings {
public:
  explicit V1Settings(std::wstring older_folder,
                      Settings::SettingsManager& settings = Settings::SettingsManager::Instance());

  // Fills `records` from the users and photo-import archives; false when
  // the users archive cannot be read.
  bool ReadUsers();
  // The last login of config.xml; true when it holds a token.
  bool ReadLogin();
  void ApplyGeneralSettings();
  void ApplyConfigSettings();
  void ApplyMenuSettings();
  void StoreUserRecords();

  std::string login;
  std::string uid;
  // In the clear: never logged or stored as such.
  std::string token;
  bool sync_enabled = true;
  std::wstring older_folder;
  std::map<std::string, Settings::MigrationInfo::UserRecord> records;

private:
  std::wstring FilePath(const wchar_t* name) const;

  Settings::SettingsManager& settings_;
};

// The migration of one user at the start of its core. The record goes when
// the last owner lets go, so it is applied at most once.
class UserMigration {
public:
  // Empty when the login has no record, or its sync folder is gone (the
  // record is dropped then).
  static std::shared_ptr<UserMigration> Create(
      const std::string& login, Settings::SettingsManager& settings = Settings::SettingsManager::Instance());
  ~UserMigration();
  UserMigration(const UserMigration&) = delete;
  UserMigration& operator=(const UserMigration&) = delete;

  void ApplySettings();
  const std::string& Login() const { return login_; }

private:
  UserMigration(std::string login, Settings::SettingsManager& settings);

  std::string login_;
  Settings::SettingsManager& settings_;
};

// Deletes the first generation's trash files from a folder that becomes the
// sync folder.
void DeleteTrashFiles(const std::wstring& folder);

}  // namespace MigrationManager
