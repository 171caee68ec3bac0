/*
 * Checks which installer path waiting in the registry CheckPendingUpdate agrees to start. Each
 * case writes a path and a group, makes the call and looks at which values are left. The same
 * recording program lies in the updater folder and elsewhere, so a start from either place would
 * add a line to one record file. That file is read last, since a started program writes it in its
 * own time.
 */
#include "win/SarvelUploader/services/update_manager.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/services/tests/update_test_support.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <windows.h>

namespace {

namespace fs = boost::filesystem;

using update_test::HasValue;
using update_test::ProgramFolder;

TEST(update_manager, only_our_installer_is_started) {
  const sarvel::test::temp_folder temp;
  const fs::path record = temp.path() / "record.txt";
  ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", record.wstring().c_str());
  const fs::path installer = GetUpdaterInstallerPath();
  ASSERT_FALSE(installer.empty());
  boost::system::error_code ignored;
  fs::remove_all(installer.parent_path(), ignored);
  fs::create_directories(installer.parent_path());
  fs::copy_file(ProgramFolder() / "command_line_recorder.exe", installer);
  const fs::path elsewhere = temp.path() / "elsewhere.exe";
  // A program that could really run, so its refusal is due to its place and not to a broken file.
  fs::copy_file(ProgramFolder() / "command_line_recorder.exe", elsewhere);
  // The same file named another way: "..", a differently written case.
  std::wstring roundabout = (installer.parent_path() / L".." / installer.parent_path().filename() /
                             L"SARVEL30SETUP_X86.EXE").make_preferred().wstring();

  const sarvel::test::temp_folder logs;
  Logging::OpenGuiLog(logs.path().wstring());
  const struct {
    const char* name;
    std::wstring value;
    bool silent;
    bool started;
  } cases[] = {
      {"empty", L"", false, false},
      {"missing file", (temp.path() / "missing.exe").wstring(), false, false},
      {"a folder", temp.path().wstring(), false, false},
      {"a program elsewhere", elsewhere.wstring(), true, false},
      {"our installer", roundabout, true, true},
  };
  for (const auto& c : cases) {
    Util::WriteRegistryString(L"UpdateFilePath", c.value, AppRegistry::ApplicationKey);
    Util::WriteRegistryDword(L"UpdateGroup", 77, AppRegistry::ApplicationKey);
    EXPECT_EQ(c.started, CheckPendingUpdate(c.silent)) << c.name;
    // The path goes whether or not anything started, so a refused one is not tried again at the
    // next start.
    EXPECT_FALSE(HasValue(L"UpdateFilePath")) << c.name;
    // The group is given up only with a started installer; after a refusal the 77 written above is
    // still there.
    EXPECT_EQ(!c.started, HasValue(L"UpdateGroup")) << c.name;
  }
  // Closed before reading, so that the file holds everything the cases logged.
  Logging::CloseGuiLog();
  const std::string log = sarvel::test::temp_folder::read_file(logs.path() / L"gui.log");
  EXPECT_NE(std::string::npos, log.find("UPDATE: not our installer, not started: '" + elsewhere.string() + "'"));

  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends at the first content seen, or after 60 seconds, when the checks below fail on an empty
  // text.
  while (seen.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = sarvel::test::temp_folder::read_file(record);
  }
  // One line only: the program elsewhere never ran.
  EXPECT_EQ(1, std::count(seen.begin(), seen.end(), '\n')) << seen;
  EXPECT_NE(std::string::npos, seen.find("-upgrade -silent")) << seen;
  ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", nullptr);
  fs::remove_all(installer.parent_path(), ignored);
}

}  // namespace
