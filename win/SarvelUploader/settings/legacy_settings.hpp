#pragma once
// The first generation's settings files, read once to carry a user over:
// config.xml and three binary archives written by a 32-bit program.
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace LegacySettings {

struct UserInfo {
  struct FolderInfo {
    std::string url;
    std::wstring path;
    bool synchronised = false;
  };
  std::vector<FolderInfo> folders;
  std::wstring sync_folder;
  bool unused_flag1 = false;
  bool unused_flag2 = false;
  std::int32_t unused_number = 0;
};

struct PhotostreamInfo {
  struct DeviceInfo {
    bool enabled = false;
    std::int32_t state = 0;
  };
  std::map<std::wstring, DeviceInfo> devices;
  bool import_enabled = false;
  bool experimental = false;
  bool import_choice_changed = false;
};

struct MenuSettings {
  struct KeyboardShortcutInfo {
    std::int32_t unused_number = 0;
    std::int32_t key_code = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    bool unused_flag1 = false;
    bool unused_flag2 = false;
    std::int32_t id = 0;
  };
  std::int32_t unused_number = 0;
  std::int32_t desktop_snapshot = 0;
  std::vector<KeyboardShortcutInfo> shortcuts;
  std::int32_t window_snapshot = 0;
  bool unused_flag1 = false;
  bool hot_keys_disabled = false;
  // -1: the area promotion is no longer shown.
  std::int64_t area_promo_marker = 0;
  bool unused_flag2 = false;
};

// <LocalAppData>\Quorin\Sarvel; empty when there is no such system folder.
std::wstring GetLegacySettingsFolder();

// Each reads the whole archive or answers false after a "Failed to read
// file " line; the object may then hold a part.
bool LoadUserInfos(const std::wstring& path, std::map<std::wstring, UserInfo>& users);
bool LoadPhotostreamInfos(const std::wstring& path, std::map<std::wstring, PhotostreamInfo>& infos);
bool LoadMenuSettings(const std::wstring& path, MenuSettings& settings);

// Reads and parses config.xml within the settings files' size and depth
// limits; throws with `open_error` when the file cannot be opened.
void ReadConfigXml(const std::wstring& path, boost::property_tree::ptree& tree, const char* open_error);

// The path in UTF-8 between double quotes, "&" before each quote and "&".
std::string QuotedPath(const std::wstring& path);

}  // namespace LegacySettings
