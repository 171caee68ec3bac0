#pragma once
// Which account a sync folder belongs to, and a free name for a new one.
#include <string>

namespace SyncFolder {

struct OwnerCheck {
  bool other_owner = false;
  std::string id;
};

// "Sarvel", then "Sarvel-<login>", "Sarvel-<login> 2", ... in `parent`: the
// first that is missing or not owned by another user; empty for no login.
std::wstring FindFreeFolderName(const std::wstring& parent, const std::string& user_id, const std::string& login);
OwnerCheck CheckOwnerMarker(const std::wstring& folder, const std::string& user_id, bool ignore_released);
void WriteOwnerMarker(const std::wstring& folder, const std::string& user_id);
bool HasLegacyOwnerMarker(const std::wstring& folder);
// Valid when the first line is one or more decimal digits.
bool ReadMarkerFile(const std::wstring& path, std::string& text);
// The login as one path component that cannot leave its parent.
std::wstring SafeFolderComponent(const std::wstring& login);

}  // namespace SyncFolder
