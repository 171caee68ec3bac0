#include "win/SarvelUploader/settings/migration_manager.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/legacy_settings.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include <windows.h>

namespace MigrationManager {

namespace {

using Settings::Tree;

// The proxy port is a 16-bit number; anything above is no port.
constexpr std::uint32_t MaxPort = 65535;

}  // namespace

V1Settings::V1Settings(std::wstring older, Settings::SettingsManager& settings)
    : older_folder(std::move(older)), settings_(settings) {}

std::wstring V1Settings::FilePath(const wchar_t* name) const {
  // Without the folder no file is found, not one of the drive's root.
  if (older_folder.empty()) return std::wstring();
  std::wstring path = older_folder;
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

bool V1Settings::ReadUsers() {
  records.clear();
  std::map<std::wstring, LegacySettings::PhotostreamInfo> photostreams;
  if (!LegacySettings::LoadPhotostreamInfos(FilePath(L"photostream_settings.dat"), photostreams)) photostreams.clear();
  std::map<std::wstring, LegacySettings::UserInfo> users;
  if (!LegacySettings::LoadUserInfos(FilePath(L"users_settings.dat"), users)) return false;
  for (const auto& user : users) {
    Settings::MigrationInfo::UserRecord record;
    record.SyncFolder = user.second.sync_folder;
    for (const auto& folder : user.second.folders)
      if (!folder.synchronised) record.excluded[folder.url] = folder.path;
    const auto photostream = photostreams.find(user.first);
    if (photostream != photostreams.end()) {
      record.EnableAutorun = photostream->second.import_enabled;
      record.EnableAutorunChanged = photostream->second.import_choice_changed;
      record.ExperimentalEnabled = photostream->second.experimental;
      for (const auto& device : photostream->second.devices) record.devices[device.first] = device.second.state;
    }
    records[sarvel::core::detail::wide_to_utf8(user.first)] = record;
  }
  return true;
}

bool V1Settings::ReadLogin() {
  login.clear();
  uid.clear();
  token.clear();
  sync_enabled = true;
  bool found = false;
  const std::wstring path = FilePath(L"config.xml");
  try {
    Tree document;
    LegacySettings::ReadConfigXml(path, document, "couldn't open file");
    const Tree& root = document.get_child("Sarvel");
    const Tree& user = root.get_child("User");
    std::string stored;
    Settings::ReadText(user, "Token", stored);
    token = SecureString::Decrypt(stored);
    if (!token.empty()) {
      Settings::ReadText(user, "Uid", uid);
      Settings::ReadText(user, "Login", login);
      found = true;
    }
    bool stop = false;
    Settings::ReadBool(root.get_child("Account"), "StopSync", stop);
    sync_enabled = !stop;
  } catch (const std::exception& e) {
    Logging::WriteGuiLogLine("Failed to retrive v1 login from file " + LegacySettings::QuotedPath(path) + ": " +
                             e.what());
  }
  return found;
}

void V1Settings::ApplyGeneralSettings() {
  ApplyConfigSettings();
  ApplyMenuSettings();
}

void V1Settings::ApplyConfigSettings() {
  const std::wstring path = FilePath(L"config.xml");
  try {
    Tree document;
    LegacySettings::ReadConfigXml(path, document, "couldn't open");
    const Tree& root = document.get_child("Sarvel");

    const Tree& general = root.get_child("General");
    Settings::ReadBool(general, "Startup", settings_.General.AutoStart.Raw());
    Settings::NotificationsInfo& notifications = settings_.Notifications;
    Settings::ReadBool(general, "ShareEvent", notifications.Share.Raw());
    Settings::ReadBool(general, "RivuleAutoUploadEvent", notifications.RivuleAutoUpload.Raw());
    Settings::ReadBool(general, "RivuleCommentEvent", notifications.RivuleComment.Raw());
    Settings::ReadBool(general, "RivuleLikesEvent", notifications.RivuleLikes.Raw());
    Settings::ReadBool(general, "UpdateEvent", notifications.ApplicationUpdate.Raw());
    Settings::ReadBool(general, "RivuleDefaultEvent", notifications.Default.Raw());

    const Tree& proxy_node = root.get_child("Proxy");
    Settings::ProxyInfo& proxy = settings_.Proxy;
    Settings::ReadText(proxy_node, "Server", proxy.Server.Raw());
    const std::uint32_t port = Settings::ReadUnsigned(proxy_node, "Port", proxy.Port);
    proxy.Port.Raw() = port > MaxPort ? 0 : port;
    Settings::ReadBool(proxy_node, "UseAccount", proxy.UseAuth.Raw());
    Settings::ReadText(proxy_node, "Username", proxy.Username.Raw());
    Settings::ReadText(proxy_node, "Password", proxy.Password.Raw());
    const std::uint32_t mode = Settings::ReadUnsigned(proxy_node, "UseProxy", 0);
    if (mode <= 2) proxy.Config.Assign(mode);

    bool stop = false;
    Settings::ReadBool(root.get_child("Account"), "StopSync", stop);
    settings_.Advanced.SyncEnabled.Assign(!stop);

    Settings::ReadBool(general, "AutoUpdate", settings_.Advanced.AutoUpdate.Raw());
  } catch (const std::exception& e) {
    Logging::WriteGuiLogLine("Failed to read file " + LegacySettings::QuotedPath(path) + ": " + e.what());
  }
}

void V1Settings::ApplyMenuSettings() {
  LegacySettings::MenuSettings menu;
  if (!LegacySettings::LoadMenuSettings(FilePath(L"menu_settings.dat"), menu)) return;
  settings_.Screenshots.ShowAreaPromo.Assign(menu.area_promo_marker != -1);
  Settings::HotKeysInfo& hot_keys = settings_.HotKeys;
  hot_keys.ScreenshotsHotKeysEnabled.Assign(!menu.hot_keys_disabled);
  hot_keys.HandleDesktopSnapshot.Assign(menu.desktop_snapshot != 0);
  hot_keys.HandleWindowSnapshot.Assign(menu.window_snapshot != 0);
  for (const auto& shortcut : menu.shortcuts) {
    const int modifiers = (shortcut.ctrl ? MOD_CONTROL : 0) | (shortcut.alt ? MOD_ALT : 0) |
                          (shortcut.shift ? MOD_SHIFT : 0) | (shortcut.win ? MOD_WIN : 0);
    const Settings::HotKey key{modifiers, shortcut.key_code};
    switch (shortcut.id) {
      case 1:
        hot_keys.CaptureRegion.Assign(key);
        break;
      case 2:
        hot_keys.CaptureWindow.Assign(key);
        break;
      case 3:
        hot_keys.CaptureFullScreen.Assign(key);
        break;
      case 4:
        hot_keys.CaptureAndPublish.Assign(key);
        break;
      default:
        Logging::WriteGuiLogLine("Invalid hot key id " + std::to_string(shortcut.id));
    }
  }
}

void V1Settings::StoreUserRecords() {
  settings_.Migration.users = records;
  settings_.Migration.SetDirty(true);
  settings_.Migration.SyncEnabled.Assign(sync_enabled);
}

// ---------------------------------------------------------------- UserMigration

UserMigration::UserMigration(std::string login, Settings::SettingsManager& settings)
    : login_(std::move(login)), settings_(settings) {}

UserMigration::~UserMigration() { settings_.Migration.RemoveUser(login_); }

std::shared_ptr<UserMigration> UserMigration::Create(const std::string& login, Settings::SettingsManager& settings) {
  Settings::MigrationInfo::UserRecord record;
  if (!settings.Migration.FindUser(login, record)) return nullptr;
  boost::system::error_code error;
  if (boost::filesystem::exists(record.SyncFolder, error) && !error)
    return std::shared_ptr<UserMigration>(new UserMigration(login, settings));
  Logging::WriteGuiLogLine("Migration: User " + login + " migration failed. Target folder doesn't exist");
  settings.Migration.RemoveUser(login);
  return nullptr;
}

void UserMigration::ApplySettings() {
  Settings::MigrationInfo::UserRecord record;
  if (!settings_.Migration.FindUser(login_, record)) return;
  Logging::WriteGuiLogLine("Migration: Applying settings for '" + login_ + "'");
  settings_.User.SyncFolder.Assign(record.SyncFolder);
  settings_.PhotoDevices.Enabled.Assign(record.EnableAutorun);
  settings_.PhotoDevices.devices = record.devices;
  settings_.PhotoDevices.SetDirty(true);
  settings_.User.ShowMigrationWizard.Assign(true);
}

void DeleteTrashFiles(const std::wstring& folder) {
  static const wchar_t* const names[] = {L"Корзина.sarvelTrash", L"Recycle Bin.sarvelTrash",
                                         L"Geri Dönüşüm Kutusu.sarvelTrash", L"Кошик.sarvelTrash"};
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  for (const wchar_t* name : names) {
    const std::wstring path = base + name;
    if (::DeleteFileW(path.c_str())) continue;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) continue;
    Logging::WriteGuiLogLine("Migration: Failed to delete file " + LegacySettings::QuotedPath(path) +
                             ". Error code: " + std::to_string(code));
  }
}

}  // namespace MigrationManager
