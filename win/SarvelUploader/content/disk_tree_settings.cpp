#include "win/SarvelUploader/content/disk_tree_settings.hpp"

namespace {

// GUI thread only, as every window setting.
std::string& Loaded() {
  static std::string user;
  return user;
}

}  // namespace

void DiskTreeSettings::Load(const std::string& user_id) { Loaded() = user_id; }

std::string DiskTreeSettings::LoadedUser() { return Loaded(); }
