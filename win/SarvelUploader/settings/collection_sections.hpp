#pragma once
// The sections that hold collections: file-type handlers, photo devices and
// the records of users taken over from an older installation.
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/settings/settings_values.hpp"

#include <map>
#include <string>

namespace Settings {

class FilesAssocsInfo : public SettingsBase {
public:
  struct Binding {
    std::wstring Default;
    bool Custom = false;
    std::wstring SystemDefault;
  };

  void Reset() override;
  StorageKind Kind() const override { return StorageKind::Root; }
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  void SetAssociation(const std::wstring& type, const Binding& binding);
  void ResetToSystemDefault(const std::wstring& type);
  void DropAssociation(const std::wstring& type);

  std::map<std::wstring, Binding> bindings;
};

class PhotoDevicesInfo : public SettingsBase {
public:
  PhotoDevicesInfo() : Enabled(this, true) {}
  void Reset() override {}
  StorageKind Kind() const override { return StorageKind::PerUser; }
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  Property<bool> Enabled;
  std::map<std::wstring, int> devices;
};

class MigrationInfo : public SettingsBase {
public:
  struct UserRecord {
    std::wstring SyncFolder;
    bool EnableAutorun = true;
    bool EnableAutorunChanged = false;
    bool ExperimentalEnabled = false;
    std::map<std::string, std::wstring> excluded;
    std::map<std::wstring, int> devices;
  };

  MigrationInfo() : SyncEnabled(this, true) {}
  void Reset() override {}
  StorageKind Kind() const override { return StorageKind::Root; }
  void Load(const Tree& node) override;
  void Save(Tree& node) const override;

  bool FindUser(const std::string& login, UserRecord& record) const;
  bool RemoveUser(const std::string& login);

  Property<bool> SyncEnabled;
  std::map<std::string, UserRecord> users;
};

}  // namespace Settings
