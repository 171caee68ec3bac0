// The settings' two costs that matter: the idle pass's Save with nothing to
// write, which runs on every pass of the GUI thread's message loop, and a full
// write and read of a large common settings file, next to the bare property
// tree work of the same file.
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "core/util/text.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using clock_type = std::chrono::steady_clock;
using Settings::Tree;

double SecondsSince(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Fill(Settings::SettingsManager& settings) {
  for (int i = 0; i < 10000; ++i) {
    Settings::FilesAssocsInfo::Binding binding;
    binding.Default = L"C:\\Program Files\\Handler " + std::to_wstring(i % 50) + L"\\handler.exe";
    binding.Custom = i % 3 == 0;
    binding.SystemDefault = L"system-" + std::to_wstring(i % 7);
    settings.FilesAssocs.bindings[L".ext" + std::to_wstring(i)] = binding;
  }
  for (int i = 0; i < 1000; ++i) {
    Settings::MigrationInfo::UserRecord record;
    record.SyncFolder = L"C:\\Users\\user" + std::to_wstring(i) + L"\\Sarvel";
    for (int j = 0; j < 10; ++j)
      record.excluded["/disk/folder " + std::to_string(j)] = record.SyncFolder + L"\\folder " + std::to_wstring(j);
    settings.Migration.users["user" + std::to_string(i) + "@example.com"] = record;
  }
  settings.FilesAssocs.SetDirty(true);
  settings.Migration.SetDirty(true);
}

// The same document built straight into a tree, without the sections.
Tree DirectTree(Settings::SettingsManager& settings) {
  using sarvel::core::detail::wide_to_utf8;
  Tree document;
  Tree& root = document.add_child("QuorinUploaderSettings", Tree());
  root.add_child("User", Tree()).put("<xmlattr>.UID", "Default");
  Tree& associations = root.add_child("FilesAssociations", Tree());
  for (const auto& entry : settings.FilesAssocs.bindings) {
    Tree& binding = associations.add_child("Binding", Tree());
    binding.put("<xmlattr>.Extension", wide_to_utf8(entry.first));
    binding.put("<xmlattr>.Default", wide_to_utf8(entry.second.Default));
    if (entry.second.Custom) binding.put("<xmlattr>.Custom", "true");
    binding.put("<xmlattr>.SystemDefault", wide_to_utf8(entry.second.SystemDefault));
  }
  Tree& migration = root.add_child("Migration", Tree());
  for (const auto& entry : settings.Migration.users) {
    Tree& user = migration.add_child("User", Tree());
    user.put("<xmlattr>.Login", entry.first);
    Tree& devices = user.add_child("Devices", Tree());
    devices.put("<xmlattr>.EnableAutorun", entry.second.EnableAutorun ? "true" : "false");
    devices.put("<xmlattr>.EnableAutorunChanged", entry.second.EnableAutorunChanged ? "true" : "false");
    devices.put("<xmlattr>.ExperimentalEnabled", entry.second.ExperimentalEnabled ? "true" : "false");
    Tree& folders = user.add_child("Folders", Tree());
    folders.put("<xmlattr>.SyncFolder", wide_to_utf8(entry.second.SyncFolder));
    for (const auto& excluded : entry.second.excluded) {
      Tree& folder = folders.add_child("ExcludedFolder", Tree());
      folder.put("<xmlattr>.Url", excluded.first);
      folder.put("<xmlattr>.Path", wide_to_utf8(excluded.second));
    }
  }
  return document;
}

double DirectRound(Settings::SettingsManager& settings, const std::wstring& path) {
  const auto start = clock_type::now();
  const Tree document = DirectTree(settings);
  const std::wstring temp = path + L".anchor";
  {
    fs::ofstream out(fs::path(temp), std::ios::binary);
    boost::property_tree::write_xml(out, document,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  }
  ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  Tree read;
  fs::ifstream in(fs::path(path), std::ios::binary);
  boost::property_tree::read_xml(in, read);
  return SecondsSince(start);
}

}  // namespace

int main() {
  const std::wstring folder = Settings::GetSettingsFolder();
  const fs::path common = fs::path(folder) / L"settings.xml";
  const fs::path user_folder = fs::path(folder) / L"42";
  fs::create_directories(user_folder);
  std::printf("settings folder: %ls\n", folder.c_str());

  // Large common file: SaveCommon then LoadCommon, next to the bare tree work.
  Settings::SettingsManager settings;
  Fill(settings);
  std::vector<double> ours;
  std::vector<double> direct;
  std::vector<double> saves;
  const std::wstring anchor_path = (fs::path(folder) / L"anchor.xml").wstring();
  bool all_ok = true;
  for (int round = 0; round < 7; ++round) {
    auto start = clock_type::now();
    Settings::SettingsFile file(settings.GetSections());
    all_ok = file.SaveCommon() && all_ok;
    saves.push_back(SecondsSince(start));
    Settings::SettingsManager loaded;
    all_ok = Settings::SettingsFile(loaded.GetSections()).LoadCommon() && all_ok;
    ours.push_back(SecondsSince(start));
    all_ok = all_ok && loaded.FilesAssocs.bindings.size() == 10000 && loaded.Migration.users.size() == 1000;
    direct.push_back(DirectRound(settings, anchor_path));
  }
  const double save_s = Median(saves);
  const double ours_s = Median(ours);
  const double direct_s = Median(direct);
  std::printf("common file of 10,000 bindings and 1,000 migration records of 10 folders: %.1f KiB (%s)\n",
              fs::file_size(common) / 1024.0, all_ok ? "read back whole" : "NOT READ BACK");
  std::printf("  SaveCommon + LoadCommon: %.1f ms (SaveCommon alone %.1f ms); anchor (tree, write_xml, MoveFileExW, "
              "read_xml) %.1f ms of %.1f KiB; ratio %.2fx (goal <= 1.5x)\n",
              ours_s * 1e3, save_s * 1e3, direct_s * 1e3, fs::file_size(anchor_path) / 1024.0, ours_s / direct_s);
  fs::remove(anchor_path);

  // The idle pass: nothing dirty, both files present.
  Settings::SettingsManager idle;
  idle.LastAuth.LastUserID.Assign("42");
  idle.General.Migrated.Assign(true);
  idle.User.TempFolder.Assign(L"C:\\temp");
  idle.Save();
  const std::time_t common_time = fs::last_write_time(common);
  const std::time_t user_time = fs::last_write_time(user_folder / L"settings.xml");
  // Older times, so that a write within the same second would show.
  fs::last_write_time(common, common_time - 3600);
  fs::last_write_time(user_folder / L"settings.xml", user_time - 3600);
  const int calls = 200000;
  const auto start = clock_type::now();
  for (int i = 0; i < calls; ++i) idle.Save();
  const double idle_s = SecondsSince(start) / calls;
  const bool untouched = fs::last_write_time(common) == common_time - 3600 &&
                         fs::last_write_time(user_folder / L"settings.xml") == user_time - 3600;
  std::printf("Save with nothing dirty: %.3f us per call over %d calls; files %s; ratio to one SaveCommon %.6f "
              "(goal <= 0.001)\n",
              idle_s * 1e6, calls, untouched ? "untouched" : "WRITTEN", idle_s / save_s);

  fs::remove(common);
  fs::remove_all(user_folder);
  return all_ok && untouched ? 0 : 1;
}
