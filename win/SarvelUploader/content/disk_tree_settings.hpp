#pragma once
// Stands for the per-folder view settings of the windows (tree_settings.xml)
// until the content services build them: only whose settings are loaded.
#include <string>

class DiskTreeSettings {
public:
  // Stores the current user's settings and loads those of the given user; an
  // empty id leaves the store empty.
  static void Load(const std::string& user_id);
  static std::string LoadedUser();
};
