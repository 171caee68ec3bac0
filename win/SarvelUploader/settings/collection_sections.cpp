#include "win/SarvelUploader/settings/collection_sections.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

namespace Settings {

namespace {

using sarvel::core::detail::wide_to_utf8;

int ReadState(const Tree& node) {
  // Device states are small signed numbers; the stored text is decimal.
  const auto text = node.get_optional<std::string>(AttributePath("State"));
  if (!text || text->empty()) return 0;
  const bool negative = (*text)[0] == '-';
  std::uint32_t value = 0;
  if (!ParseUnsigned(negative ? text->substr(1) : *text, value) || value > 0x7FFFFFFFu) return 0;
  return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

void ReadDevices(const Tree& node, std::map<std::wstring, int>& devices, bool keep_zero) {
  for (const auto& child : node) {
    if (child.first != "Device") continue;
    std::wstring id;
    ReadWideText(child.second, AttributePath("Id"), id);
    const int state = ReadState(child.second);
    if (!id.empty() && (keep_zero || state != 0)) devices[id] = state;
  }
}

void WriteDevices(Tree& node, const std::map<std::wstring, int>& devices) {
  for (const auto& device : devices) {
    Tree& child = node.add_child("Device", Tree());
    WriteWideText(child, AttributePath("Id"), device.first);
    child.put(AttributePath("State"), std::to_string(device.second));
  }
}

}  // namespace

// ---------------------------------------------------------------- FilesAssocsInfo

void FilesAssocsInfo::Reset() {
  if (bindings.empty()) return;
  bindings.clear();
  SetDirty(true);
}

void FilesAssocsInfo::SetAssociation(const std::wstring& type, const Binding& binding) {
  bindings[type] = binding;
  SetDirty(true);
  Logging::WriteGuiLogLine("Association for " + wide_to_utf8(type) + " is changed to " + wide_to_utf8(binding.Default));
}

void FilesAssocsInfo::ResetToSystemDefault(const std::wstring& type) {
  bindings[type] = Binding();
  SetDirty(true);
  Logging::WriteGuiLogLine("Association for " + wide_to_utf8(type) + " reset to system default.");
}

void FilesAssocsInfo::DropAssociation(const std::wstring& type) {
  if (bindings.erase(type) == 0) return;
  SetDirty(true);
  Logging::WriteGuiLogLine("Association for " + wide_to_utf8(type) + " is dropped.");
}

void FilesAssocsInfo::Load(const Tree& node) {
  bindings.clear();
  for (const auto& child : ChildOrEmpty(node, "FilesAssociations")) {
    if (child.first != "Binding") continue;
    std::wstring extension;
    ReadWideText(child.second, AttributePath("Extension"), extension);
    if (extension.empty()) continue;
    Binding binding;
    ReadWideText(child.second, AttributePath("Default"), binding.Default);
    if (binding.Default.empty()) continue;
    ReadBool(child.second, AttributePath("Custom"), binding.Custom);
    ReadWideText(child.second, AttributePath("SystemDefault"), binding.SystemDefault);
    bindings[extension] = binding;
  }
}

void FilesAssocsInfo::Save(Tree& node) const {
  if (bindings.empty()) return;
  Tree& element = node.put_child("FilesAssociations", Tree());
  for (const auto& entry : bindings) {
    Tree& child = element.add_child("Binding", Tree());
    WriteWideText(child, AttributePath("Extension"), entry.first);
    if (!entry.second.Default.empty()) WriteWideText(child, AttributePath("Default"), entry.second.Default);
    if (entry.second.Custom) WriteBool(child, AttributePath("Custom"), true);
    if (!entry.second.SystemDefault.empty())
      WriteWideText(child, AttributePath("SystemDefault"), entry.second.SystemDefault);
  }
}

// ---------------------------------------------------------------- PhotoDevicesInfo

void PhotoDevicesInfo::Load(const Tree& node) {
  const Tree& element = ChildOrEmpty(node, "PhotoDevices");
  ReadBool(element, AttributePath("Enabled"), Enabled.Raw());
  devices.clear();
  ReadDevices(element, devices, true);
}

void PhotoDevicesInfo::Save(Tree& node) const {
  Tree element;
  WriteBool(element, AttributePath("Enabled"), Enabled);
  WriteDevices(element, devices);
  node.put_child("PhotoDevices", element);
}

// ---------------------------------------------------------------- MigrationInfo

bool MigrationInfo::FindUser(const std::string& login, UserRecord& record) const {
  const auto found = users.find(login);
  if (found == users.end()) return false;
  record = found->second;
  return true;
}

bool MigrationInfo::RemoveUser(const std::string& login) {
  if (users.erase(login) == 0) return false;
  SetDirty(true);
  return true;
}

void MigrationInfo::Load(const Tree& node) {
  users.clear();
  const Tree& element = ChildOrEmpty(node, "Migration");
  for (const auto& child : element) {
    if (child.first != "User") continue;
    std::string login;
    ReadText(child.second, AttributePath("Login"), login);
    if (login.empty()) continue;
    UserRecord record;
    const Tree& devices = ChildOrEmpty(child.second, "Devices");
    ReadDevices(devices, record.devices, false);
    ReadBool(devices, AttributePath("EnableAutorun"), record.EnableAutorun);
    ReadBool(devices, AttributePath("EnableAutorunChanged"), record.EnableAutorunChanged);
    ReadBool(devices, AttributePath("ExperimentalEnabled"), record.ExperimentalEnabled);
    const Tree& folders = ChildOrEmpty(child.second, "Folders");
    for (const auto& excluded : folders) {
      if (excluded.first != "ExcludedFolder") continue;
      std::string url;
      std::wstring path;
      ReadText(excluded.second, AttributePath("Url"), url);
      ReadWideText(excluded.second, AttributePath("Path"), path);
      record.excluded[url] = path;
    }
    ReadWideText(folders, AttributePath("SyncFolder"), record.SyncFolder);
    users[login] = std::move(record);
  }
  ReadBool(element, AttributePath("SyncEnabled"), SyncEnabled.Raw());
}

void MigrationInfo::Save(Tree& node) const {
  if (users.empty() && SyncEnabled) return;
  Tree& element = node.put_child("Migration", Tree());
  for (const auto& entry : users) {
    Tree& user = element.add_child("User", Tree());
    user.put(AttributePath("Login"), entry.first);
    Tree& devices = user.add_child("Devices", Tree());
    WriteBool(devices, AttributePath("EnableAutorun"), entry.second.EnableAutorun);
    WriteBool(devices, AttributePath("EnableAutorunChanged"), entry.second.EnableAutorunChanged);
    WriteBool(devices, AttributePath("ExperimentalEnabled"), entry.second.ExperimentalEnabled);
    WriteDevices(devices, entry.second.devices);
    Tree& folders = user.add_child("Folders", Tree());
    WriteWideText(folders, AttributePath("SyncFolder"), entry.second.SyncFolder);
    for (const auto& excluded : entry.second.excluded) {
      Tree& child = folders.add_child("ExcludedFolder", Tree());
      child.put(AttributePath("Url"), excluded.first);
      WriteWideText(child, AttributePath("Path"), excluded.second);
    }
  }
  if (!SyncEnabled) WriteBool(element, AttributePath("SyncEnabled"), false);
}

}  // namespace Settings
