#pragma once
// Each test starts and ends with no settings: the settings folder emptied,
// the first generation's folder removed,
// the program's registry keys and its Run value removed. The GUI log goes to
// a folder of the test's own so that its lines can be read back.
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/legacy_settings.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace settings_test {

namespace fs = boost::filesystem;

inline void RemoveSettingsState() {
  const fs::path folder = Settings::GetSettingsFolder();
  boost::system::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    fs::permissions(it->path(), fs::add_perms | fs::owner_write, ignored);
    fs::remove_all(it->path(), ignored);
  }
  fs::remove_all(LegacySettings::GetLegacySettingsFolder(), ignored);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
  HKEY run = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, AppRegistry::RunKey, 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
    ::RegDeleteValueW(run, L"Sarvel2");
    ::RegCloseKey(run);
  }
}

class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveSettingsState();
    Logging::OpenGuiLog((logs_ / L"log").wstring());
  }
  void TearDown() override {
    Logging::CloseGuiLog();
    RemoveSettingsState();
  }

  // The log's lines so far; the log is closed and opened again.
  std::string LogText() {
    Logging::CloseGuiLog();
    const std::string text = sarvel::test::temp_folder::read_file(logs_ / L"log" / L"gui.log");
    Logging::OpenGuiLog((logs_ / L"log").wstring());
    return text;
  }

  static fs::path CommonFile() { return fs::path(Settings::GetSettingsFolder()) / L"settings.xml"; }
  static std::string Read(const fs::path& file) { return sarvel::test::temp_folder::read_file(file); }
  static void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    FILE* out = _wfopen(file.wstring().c_str(), L"wb");
    ASSERT_NE(nullptr, out);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }

  sarvel::test::temp_folder logs_;
};

}  // namespace settings_test
