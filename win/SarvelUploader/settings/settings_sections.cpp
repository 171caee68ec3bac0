#include "win/SarvelUploader/settings/settings_sections.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <shlobj.h>
#include <windows.h>

namespace Settings {

namespace {

const wchar_t* const ScreenshotKey = L"SOFTWARE\\Quorin\\Sarvel";

bool HasContent(const Tree& node, const std::string& key) {
  const auto child = node.get_child_optional(key);
  return child && !child->empty();
}

void ReadScreenshotValue(HKEY key, const wchar_t* name, Property<int>& member) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(value))
    member.Assign(static_cast<int>(value));
}

void WriteScreenshotValue(HKEY key, const wchar_t* name, int member) {
  if (member == 1) {
    const DWORD one = 1;
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  } else {
    ::RegDeleteValueW(key, name);
  }
}

}  // namespace

bool IsValidUserId(const std::string& id) {
  if (id.empty() || id.size() > 20) return false;
  for (const char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

// ---------------------------------------------------------------- AdvancedInfo

AdvancedInfo::AdvancedInfo() : AutoUpdate(this, true), HideExtensions(this, true), SyncEnabled(this, true) {}

void AdvancedInfo::Reset() {
  AutoUpdate.Assign(true);
  HideExtensions.Assign(true);
}

void AdvancedInfo::OnChanged(const void* property) {
  SettingsBase::OnChanged(property);
  if (property == &AutoUpdate) Queue(Change::AutoUpdateChanged);
  if (property == &HideExtensions) Queue(Change::HideExtensionsChanged);
  if (property == &SyncEnabled) Queue(Change::SyncEnabledChanged);
}

void AdvancedInfo::Load(const Tree& node) {
  ReadBool(node, "AutoUpdate", AutoUpdate.Raw());
  ReadBool(node, "HideExtensions", HideExtensions.Raw());
  ReadBool(node, "SyncEnabled", SyncEnabled.Raw());
}

void AdvancedInfo::Save(Tree& node) const {
  WriteBool(node, "AutoUpdate", AutoUpdate);
  WriteBool(node, "HideExtensions", HideExtensions);
  WriteBool(node, "SyncEnabled", SyncEnabled);
}

// ---------------------------------------------------------------- GeneralInfo

GeneralInfo::GeneralInfo()
    : ShowDropZone(this, false),
      DropZoneWelcomeBalloonIsShown(this, false),
      AutoStart(this, true),
      ShowLoginLicenseText(this, true),
      RememberLoginAndToken(this, true),
      Migrated(this, false),
      DownloadsFolder(this, std::wstring()),
      DefaultSection(this, 0),
      ForbidQuickAccessWarning(this, false) {}

void GeneralInfo::Reset() {
  DropZoneWelcomeBalloonIsShown.Assign(false);
  ShowDropZone.Assign(false);
  AutoStart.Assign(true);
  DownloadsFolder.Assign(std::wstring());
  DefaultSection.Assign(1);
  Queue(Change::GeneralReset);
}

void GeneralInfo::OnChanged(const void* property) {
  SettingsBase::OnChanged(property);
  if (property == &ShowDropZone) Queue(Change::ShowDropZoneChanged);
  if (property == &AutoStart) AppRegistry::SetAutoStart(AutoStart);
}

void GeneralInfo::Load(const Tree& node) {
  ReadBool(node, "DropZoneWelcomeBalloonIsShown", DropZoneWelcomeBalloonIsShown.Raw());
  ReadBool(node, "ShowDropZone", ShowDropZone.Raw());
  ReadBool(node, "AutoStart", AutoStart.Raw());
  ReadBool(node, "RememberLoginAndToken", RememberLoginAndToken.Raw());
  ReadBool(node, "ShowLoginLicenseText", ShowLoginLicenseText.Raw());
  ReadBool(node, "Migrated", Migrated.Raw());
  ReadWideText(node, "DownloadsFolder", DownloadsFolder.Raw());
  DefaultSection.Raw() = ReadUnsigned(node, "DefaultSection", DefaultSection);
  ReadBool(node, "ForbidQuickAccessWarning", ForbidQuickAccessWarning.Raw());
}

void GeneralInfo::Save(Tree& node) const {
  WriteBool(node, "DropZoneWelcomeBalloonIsShown", DropZoneWelcomeBalloonIsShown);
  WriteBool(node, "ShowDropZone", ShowDropZone);
  WriteBool(node, "AutoStart", AutoStart);
  WriteBool(node, "RememberLoginAndToken", RememberLoginAndToken);
  WriteBool(node, "ShowLoginLicenseText", ShowLoginLicenseText);
  WriteBool(node, "Migrated", Migrated);
  WriteWideText(node, "DownloadsFolder", DownloadsFolder);
  node.put("DefaultSection", std::to_string(DefaultSection.Get()));
  WriteBool(node, "ForbidQuickAccessWarning", ForbidQuickAccessWarning);
}

std::wstring GeneralInfo::GetDownloadsFolder() {
  if (DownloadsFolder.Get().empty()) {
    std::wstring folder = Util::GetKnownFolderPath(FOLDERID_Downloads);
    if (folder.empty()) {
      folder = Util::GetKnownFolderPath(FOLDERID_Profile, CSIDL_PROFILE);
      if (!folder.empty()) {
        if (folder.back() != L'\\') folder += L'\\';
        folder += L"Downloads";
      } else {
        folder = L"c:\\UploaderFiles\\";
      }
    }
    if (folder.back() != L'\\') folder += L'\\';
    folder += L"Sarvel.Files\\";
    DownloadsFolder.Assign(folder);
  }
  if (::GetFileAttributesW(DownloadsFolder.Get().c_str()) == INVALID_FILE_ATTRIBUTES)
    ::SHCreateDirectory(nullptr, DownloadsFolder.Get().c_str());
  return DownloadsFolder;
}

// ---------------------------------------------------------------- NotificationsInfo

NotificationsInfo::NotificationsInfo()
    : Share(this, true),
      RivuleAutoUpload(this, true),
      RivuleComment(this, true),
      RivuleLikes(this, true),
      ApplicationUpdate(this, true),
      FileChanges(this, false),
      Default(this, true) {}

void NotificationsInfo::Reset() {
  Share.Assign(true);
  RivuleAutoUpload.Assign(true);
  RivuleComment.Assign(true);
  RivuleLikes.Assign(true);
  ApplicationUpdate.Assign(true);
  FileChanges.Assign(false);
  Default.Assign(true);
}

void NotificationsInfo::Load(const Tree& node) {
  const auto element = node.get_child_optional("Notifications");
  if (!element) return;
  ReadBool(*element, "Share", Share.Raw());
  ReadBool(*element, "RivuleAutoUpload", RivuleAutoUpload.Raw());
  ReadBool(*element, "RivuleComment", RivuleComment.Raw());
  ReadBool(*element, "RivuleLikes", RivuleLikes.Raw());
  ReadBool(*element, "ApplicationUpdate", ApplicationUpdate.Raw());
  ReadBool(*element, "FileChanges", FileChanges.Raw());
  ReadBool(*element, "Default", Default.Raw());
}

void NotificationsInfo::Save(Tree& node) const {
  Tree element;
  WriteBool(element, "Share", Share);
  WriteBool(element, "RivuleAutoUpload", RivuleAutoUpload);
  WriteBool(element, "RivuleComment", RivuleComment);
  WriteBool(element, "RivuleLikes", RivuleLikes);
  WriteBool(element, "ApplicationUpdate", ApplicationUpdate);
  WriteBool(element, "FileChanges", FileChanges);
  WriteBool(element, "Default", Default);
  node.put_child("Notifications", element);
}

// ---------------------------------------------------------------- ScreenshotsInfo

ScreenshotsInfo::ScreenshotsInfo()
    : ScreenshotName(this, 0),
      ScreenshotType(this, 0),
      ShowPromo(this, true),
      ShowAreaPromo(this, true),
      UsePrtScrToCrop(this, false) {}

void ScreenshotsInfo::Reset() {
  ScreenshotName.Assign(0);
  ScreenshotType.Assign(0);
  ShowPromo.Assign(true);
  ShowAreaPromo.Assign(true);
  UsePrtScrToCrop.Assign(false);
  Queue(Change::ScreenshotsReset);
}

void ScreenshotsInfo::Load(const Tree& node) {
  ScreenshotName.Raw() = 0;
  ScreenshotType.Raw() = 0;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, ScreenshotKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    ReadScreenshotValue(key, L"ScreenshotName", ScreenshotName);
    ReadScreenshotValue(key, L"ScreenshotType", ScreenshotType);
    ::RegCloseKey(key);
  }
  const auto element = node.get_child_optional("Screenshots");
  if (!element) return;
  ReadBool(*element, AttributePath("ShowPromo"), ShowPromo.Raw());
  ReadBool(*element, AttributePath("ShowAreaPromo"), ShowAreaPromo.Raw());
  ReadBool(*element, AttributePath("UsePrtScrToCrop"), UsePrtScrToCrop.Raw());
}

void ScreenshotsInfo::Save(Tree& node) const {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, ScreenshotKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
    WriteScreenshotValue(key, L"ScreenshotName", ScreenshotName);
    WriteScreenshotValue(key, L"ScreenshotType", ScreenshotType);
    ::RegCloseKey(key);
  }
  Tree element;
  WriteBool(element, AttributePath("ShowPromo"), ShowPromo);
  WriteBool(element, AttributePath("ShowAreaPromo"), ShowAreaPromo);
  WriteBool(element, AttributePath("UsePrtScrToCrop"), UsePrtScrToCrop);
  node.put_child("Screenshots", element);
}

// ---------------------------------------------------------------- ProxyInfo

ProxyInfo::ProxyInfo()
    : Config(this, 0),
      Server(this, std::string()),
      Port(this, 0),
      UseAuth(this, false),
      Username(this, std::string()),
      Password(this, std::string()) {}

void ProxyInfo::Reset() {
  Config.Assign(0);
  Server.Assign(std::string());
  Port.Assign(0);
  UseAuth.Assign(false);
  Username.Assign(std::string());
  Password.Assign(std::string());
  Queue(Change::ProxyReset);
}

void ProxyInfo::OnChanged(const void* property) {
  SettingsBase::OnChanged(property);
  Queue(Change::ProxyChanged);
}

void ProxyInfo::Load(const Tree& node) {
  const Tree& element = ChildOrEmpty(node, "Proxy");
  Config.Raw() = ReadUnsigned(element, "Config", 0);
  Server.Raw().clear();
  ReadText(element, "Server", Server.Raw());
  Port.Raw() = ReadUnsigned(element, "Port", 0);
  // Not a port: the manual proxy is treated as having none.
  if (Port.Get() > 65535) Port.Raw() = 0;
  UseAuth.Raw() = false;
  ReadBool(element, "UseAuth", UseAuth.Raw());
  Username.Raw().clear();
  ReadText(element, "Username", Username.Raw());
  std::string stored;
  ReadText(element, "Password", stored);
  // An older file may hold the password in the clear.
  const std::string plain = SecureString::Decrypt(stored);
  Password.Raw() = plain.empty() ? stored : plain;
}

void ProxyInfo::Save(Tree& node) const {
  Tree element;
  element.put("Config", std::to_string(Config.Get()));
  element.put("Server", Server.Get());
  element.put("Port", std::to_string(Port.Get()));
  WriteBool(element, "UseAuth", UseAuth);
  if (!Username.Get().empty()) element.put("Username", Username.Get());
  if (!Password.Get().empty()) element.put("Password", SecureString::Encrypt(Password));
  node.put_child("Proxy", element);
}

// ---------------------------------------------------------------- HotKeysInfo

namespace {

bool NotesHotKeysSupported() { return Util::IsWindowsVersionAtLeast(6, 1, 0); }

}  // namespace

HotKeysInfo::HotKeysInfo()
    : ScreenshotsHotKeysEnabled(this, true),
      HandleDesktopSnapshot(this, true),
      HandleWindowSnapshot(this, true),
      CaptureRegion(this, HotKey{MOD_CONTROL | MOD_SHIFT, '1'}),
      CaptureAndPublish(this, HotKey{MOD_CONTROL | MOD_SHIFT, '2'}),
      CaptureFullScreen(this, HotKey{MOD_CONTROL | MOD_SHIFT, '3'}),
      CaptureWindow(this, HotKey{MOD_CONTROL | MOD_SHIFT, '4'}),
      NotesHotKeysEnabled(this, NotesHotKeysSupported()),
      OpenNotes(this, HotKey{MOD_CONTROL | MOD_ALT, 'B'}),
      CreateNewNote(this, HotKey{MOD_CONTROL | MOD_ALT, 'N'}),
      ShowHotKeyRegFailureWarning(this, true),
      ScreenshotHotKeysFailed(this, false),
      NotesHotKeysFailed(this, false) {}

void HotKeysInfo::Reset() {
  ScreenshotsHotKeysEnabled.Assign(true);
  HandleDesktopSnapshot.Assign(true);
  HandleWindowSnapshot.Assign(true);
  CaptureRegion.Assign(HotKey{MOD_CONTROL | MOD_SHIFT, '1'});
  CaptureAndPublish.Assign(HotKey{MOD_CONTROL | MOD_SHIFT, '2'});
  CaptureFullScreen.Assign(HotKey{MOD_CONTROL | MOD_SHIFT, '3'});
  CaptureWindow.Assign(HotKey{MOD_CONTROL | MOD_SHIFT, '4'});
  NotesHotKeysEnabled.Assign(NotesHotKeysSupported());
  OpenNotes.Assign(HotKey{MOD_CONTROL | MOD_ALT, 'B'});
  CreateNewNote.Assign(HotKey{MOD_CONTROL | MOD_ALT, 'N'});
  ShowHotKeyRegFailureWarning.Assign(true);
  Queue(Change::HotKeysReset);
}

void HotKeysInfo::OnChanged(const void* property) {
  SettingsBase::OnChanged(property);
  if (property == &ScreenshotHotKeysFailed || property == &NotesHotKeysFailed)
    Queue(Change::HotKeyRegistrationChanged);
  else if (property != &ShowHotKeyRegFailureWarning)
    Queue(Change::HotKeysChanged);
}

void ReadHotKey(const Tree& node, const std::string& action, HotKey& key) {
  for (const auto& child : node) {
    if (child.first != "HotKey") continue;
    const auto name = child.second.get_optional<std::string>(AttributePath("Action"));
    if (!name || !boost::iequals(*name, action)) continue;
    key.modifiers = static_cast<int>(ReadUnsigned(child.second, AttributePath("Modifiers"), 0) & 0xF);
    key.key_code = static_cast<int>(ReadUnsigned(child.second, AttributePath("KeyCode"), 0));
  }
}

void WriteHotKey(Tree& node, const std::string& action, const HotKey& key) {
  Tree& child = node.add_child("HotKey", Tree());
  child.put(AttributePath("Action"), action);
  if (key == HotKey{}) return;
  child.put(AttributePath("KeyCode"), std::to_string(key.key_code));
  child.put(AttributePath("Modifiers"), std::to_string(key.modifiers));
}

void HotKeysInfo::Load(const Tree& node) {
  if (HasContent(node, "Screenshots")) {
    const Tree& older = node.get_child("Screenshots");
    ReadBool(older, AttributePath("EnableHotKeys"), ScreenshotsHotKeysEnabled.Raw());
    ReadBool(older, AttributePath("HandleDesktopSnapshot"), HandleDesktopSnapshot.Raw());
    ReadBool(older, AttributePath("HandleWindowSnapshot"), HandleWindowSnapshot.Raw());
    ReadBool(older, AttributePath("ShowHotKeyRegFailureWarning"), ShowHotKeyRegFailureWarning.Raw());
    ReadHotKey(older, "CaptureRegion", CaptureRegion.Raw());
    ReadHotKey(older, "CaptureAndPublish", CaptureAndPublish.Raw());
    ReadHotKey(older, "CaptureFullScreen", CaptureFullScreen.Raw());
    ReadHotKey(older, "CaptureWindow", CaptureWindow.Raw());
  }
  if (HasContent(node, "HotKeys")) {
    const Tree& element = node.get_child("HotKeys");
    ReadBool(element, AttributePath("ScreenshotsHotKeysEnabled"), ScreenshotsHotKeysEnabled.Raw());
    if (NotesHotKeysSupported())
      ReadBool(element, AttributePath("NotesHotKeysEnabled"), NotesHotKeysEnabled.Raw());
    ReadBool(element, AttributePath("HandleDesktopSnapshot"), HandleDesktopSnapshot.Raw());
    ReadBool(element, AttributePath("HandleWindowSnapshot"), HandleWindowSnapshot.Raw());
    ReadBool(element, AttributePath("ShowHotKeyRegFailureWarning"), ShowHotKeyRegFailureWarning.Raw());
    ReadHotKey(element, "CaptureRegion", CaptureRegion.Raw());
    ReadHotKey(element, "CaptureAndPublish", CaptureAndPublish.Raw());
    ReadHotKey(element, "CaptureFullScreen", CaptureFullScreen.Raw());
    ReadHotKey(element, "CaptureWindow", CaptureWindow.Raw());
    ReadHotKey(element, "OpenNotes", OpenNotes.Raw());
    ReadHotKey(element, "CreateNewNote", CreateNewNote.Raw());
  }
}

void HotKeysInfo::Save(Tree& node) const {
  Tree element;
  WriteBool(element, AttributePath("ScreenshotsHotKeysEnabled"), ScreenshotsHotKeysEnabled);
  WriteBool(element, AttributePath("NotesHotKeysEnabled"), NotesHotKeysEnabled);
  WriteBool(element, AttributePath("HandleDesktopSnapshot"), HandleDesktopSnapshot);
  WriteBool(element, AttributePath("HandleWindowSnapshot"), HandleWindowSnapshot);
  WriteBool(element, AttributePath("ShowHotKeyRegFailureWarning"), ShowHotKeyRegFailureWarning);
  WriteHotKey(element, "CaptureRegion", CaptureRegion);
  WriteHotKey(element, "CaptureAndPublish", CaptureAndPublish);
  WriteHotKey(element, "CaptureFullScreen", CaptureFullScreen);
  WriteHotKey(element, "CaptureWindow", CaptureWindow);
  WriteHotKey(element, "OpenNotes", OpenNotes);
  WriteHotKey(element, "CreateNewNote", CreateNewNote);
  node.put_child("HotKeys", element);
}

// ---------------------------------------------------------------- UserInfo

UserInfo::UserInfo()
    : SyncFolder(this, std::wstring()),
      DownloadsFolder(this, std::wstring()),
      TempFolder(this, std::wstring()),
      ShowMigrationWizard(this, false),
      MonitorLocalFreeSpace(this, true),
      GallerixAutoUpload(this, false),
      PhotoDownloadEnable(this, false),
      PhotoDownloadAll(this, false),
      PhotoDownloadPath(this, std::wstring()),
      PhotoDownloadWarningShown(this, false),
      NewsEnabled(this, true),
      LeastNewsId(this, 0),
      LastNewsShowTime(this, boost::posix_time::ptime(boost::posix_time::neg_infin)),
      LastShownNewsId(this, 0) {}

void UserInfo::Reset() {
  MonitorLocalFreeSpace.Assign(true);
  NewsEnabled.Assign(true);
}

void UserInfo::OnChanged(const void* property) {
  SettingsBase::OnChanged(property);
  if (property == &SyncFolder) Queue(Change::SyncFolderChanged);
  if (property == &GallerixAutoUpload || property == &PhotoDownloadEnable || property == &PhotoDownloadAll ||
      property == &PhotoDownloadPath)
    Queue(Change::PhotoDownloadChanged);
  if (property == &NewsEnabled) Queue(Change::NewsEnabledChanged);
  if (property == &MonitorLocalFreeSpace) Queue(Change::MonitorLocalFreeSpaceChanged);
}

void UserInfo::Load(const Tree& node) {
  ReadWideText(node, "SyncFolder", SyncFolder.Raw());
  ReadWideText(node, "DownloadsFolder", DownloadsFolder.Raw());
  ReadWideText(node, "TempFolder", TempFolder.Raw());
  ReadBool(node, "ShowMigrationWizard", ShowMigrationWizard.Raw());
  ReadBool(node, "MonitorLocalFreeSpace", MonitorLocalFreeSpace.Raw());
  ReadBool(node, "NewsEnabled", NewsEnabled.Raw());
  LeastNewsId.Raw() = ReadUnsigned(node, "LeastNewsId", LeastNewsId);
  if (const auto text = node.get_optional<std::string>("LastNewsShowTime")) {
    try {
      const auto time = boost::posix_time::from_iso_extended_string(*text);
      if (!time.is_special()) LastNewsShowTime.Raw() = time;
    } catch (const std::exception&) {
    }
  }
  LastShownNewsId.Raw() = ReadUnsigned(node, "LastShownNewsId", LastShownNewsId);
  const Tree& photo = ChildOrEmpty(node, "PhotoDownload");
  ReadBool(photo, AttributePath("Enable"), PhotoDownloadEnable.Raw());
  ReadBool(photo, AttributePath("All"), PhotoDownloadAll.Raw());
  ReadWideText(photo, AttributePath("Path"), PhotoDownloadPath.Raw());
  ReadBool(photo, AttributePath("WarningShown"), PhotoDownloadWarningShown.Raw());
}

void UserInfo::Save(Tree& node) const {
  WriteWideText(node, "SyncFolder", SyncFolder);
  WriteWideText(node, "DownloadsFolder", DownloadsFolder);
  WriteWideText(node, "TempFolder", TempFolder);
  WriteBool(node, "ShowMigrationWizard", ShowMigrationWizard);
  if (!MonitorLocalFreeSpace) WriteBool(node, "MonitorLocalFreeSpace", false);
  if (!NewsEnabled) WriteBool(node, "NewsEnabled", false);
  if (LeastNewsId != 0u) node.put("LeastNewsId", std::to_string(LeastNewsId.Get()));
  if (!LastNewsShowTime.Get().is_special())
    node.put("LastNewsShowTime", boost::posix_time::to_iso_extended_string(LastNewsShowTime.Get()));
  if (LastShownNewsId != 0u) node.put("LastShownNewsId", std::to_string(LastShownNewsId.Get()));
  Tree photo;
  WriteBool(photo, AttributePath("Enable"), PhotoDownloadEnable);
  WriteBool(photo, AttributePath("All"), PhotoDownloadAll);
  WriteWideText(photo, AttributePath("Path"), PhotoDownloadPath);
  WriteBool(photo, AttributePath("WarningShown"), PhotoDownloadWarningShown);
  node.put_child("PhotoDownload", photo);
}

// ---------------------------------------------------------------- LastAuthInfo

LastAuthInfo::LastAuthInfo() : LastUserID(this, std::string()), LastUserName(this, std::string()) {}

void LastAuthInfo::OnChanged(const void* property) {
  SettingsBase::OnChanged(property);
  if (property == &LastUserID) Queue(Change::LastUserIdChanged);
  if (property == &LastUserName) Queue(Change::LastUserNameChanged);
}

void LastAuthInfo::Load(const Tree& node) {
  ReadText(node, "LastUserID", LastUserID.Raw());
  ReadText(node, "LastUserName", LastUserName.Raw());
  ReadText(node, "LastUserToken", LastUserToken);
}

void LastAuthInfo::Save(Tree& node) const {
  node.put("LastUserID", LastUserID.Get());
  node.put("LastUserName", LastUserName.Get());
  node.put("LastUserToken", LastUserToken);
}

void LastAuthInfo::SetToken(const std::string& token) {
  const std::string stored = SecureString::Encrypt(token);
  if (stored == LastUserToken) return;
  LastUserToken = stored;
  SetDirty(true);
}

void LastAuthInfo::Clear() {
  LastUserID.Raw().clear();
  LastUserName.Raw().clear();
  LastUserToken.clear();
  SetDirty(true);
}

bool LastAuthInfo::HasToken() const { return !SecureString::Decrypt(LastUserToken).empty(); }

bool LastAuthInfo::CanAutoLogin() const { return !UserId().empty() && HasToken(); }

std::string LastAuthInfo::UserId() const { return IsValidUserId(LastUserID) ? LastUserID.Get() : std::string(); }

}  // namespace Settings
