#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

namespace {

namespace fs = boost::filesystem;

fs::path OwnFolder() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

// A file that does not exist gives no lines; the case without a library relies on this, as nothing
// creates its record.
std::vector<std::string> LinesOf(const fs::path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the probe from `program_folder` in `current_folder`; its report lines.
std::vector<std::string> RunProbe(const fs::path& program_folder, const fs::path& current_folder,
                                  const fs::path& record) {
  const fs::path report = current_folder / "report.txt";
  std::wstring command = L"\"" + (program_folder / "updater_probe.exe").wstring() + L"\" \"" + report.wstring() + L"\"";
  ::SetEnvironmentVariableW(L"SARVEL_UPDATER_RECORD", record.wstring().c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The child receives its copy of the environment here, so the variable can be removed right
  // after. The command is passed as a writable buffer because CreateProcessW may change it.
  const bool started = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        current_folder.wstring().c_str(), &startup, &process) != 0;
  ::SetEnvironmentVariableW(L"SARVEL_UPDATER_RECORD", nullptr);
  EXPECT_TRUE(started);
  if (!started) return {};
  // The report is complete only once the probe has ended.
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.hProcess, 60000));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return LinesOf(report);
}

std::string Lower(std::string text) {
  // The cast matters for bytes above 127: a negative char is not a valid argument for tolower.
  for (char& c : text) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(updater_dll, the_library_is_loaded_from_the_programs_folder_only) {
  const sarvel::test::temp_folder temp;
  const fs::path own = OwnFolder();
  const fs::path with_library = temp.path() / "with";
  const fs::path without_executor = temp.path() / "noexec";
  const fs::path without_library = temp.path() / "without";
  const fs::path planted = temp.path() / "planted";
  for (const fs::path& folder : {with_library, without_executor, without_library, planted}) {
    fs::create_directories(folder);
    // The planted folder serves only as the current folder, so it gets no probe.
    if (folder != planted) fs::copy_file(own / "updater_probe.exe", folder / "updater_probe.exe");
  }
  fs::copy_file(own / "dllqupdate.dll", with_library / "dllqupdate.dll");
  // It only has to exist for its path to be handed to the library; nothing here runs it.
  std::ofstream((with_library / "qupdate-exec.exe").string()) << "stand-in";
  fs::copy_file(own / "dllqupdate.dll", without_executor / "dllqupdate.dll");
  // A copy in the current folder that a search by bare name would find.
  fs::copy_file(own / "dllqupdate.dll", planted / "dllqupdate.dll");

  const std::string url = "https://update.quorin.example/sarvel/status.xml";
  // After the address come the interval 3600, the version 3.0.8.2489 in four parts and a last
  // argument of 0.
  const std::string startup = "DLLOnApplicationStartup|sarvel|winnt||" + url + "|3600|3|0|8|2489|0";
  const struct {
    const char* name;
    fs::path program_folder;
    std::vector<std::string> report_tail;  // after the module line
    std::vector<std::string> record;
  } cases[] = {
      {"library and executor",
       with_library,
       {"loaded", "00000000", "00000002", "00000003"},
       {"DLLSetExecutorPath|" + (with_library / "qupdate-exec.exe").string(), startup, "DLLOnApplicationUninstall|sarvel",
        "DLLSetApplicationState|sarvel|install"}},
      {"no executor: its path is not set",
       without_executor,
       {"loaded", "00000000", "00000002", "00000003"},
       {startup, "DLLOnApplicationUninstall|sarvel", "DLLSetApplicationState|sarvel|install"}},
      {"no library, a planted copy in the current folder",
       without_library,
       {"not loaded", "80004005", "80004005", "80004005"},
       {}},
  };
  int round = 0;
  for (const auto& c : cases) {
    const fs::path record = temp.path() / ("record-" + std::to_string(++round) + ".txt");
    const auto report = RunProbe(c.program_folder, planted, record);
    // Module path, loaded or not, and three results. It is fatal because the lines below index
    // into the report.
    ASSERT_EQ(5u, report.size()) << c.name;
    const std::string expected_module =
        c.report_tail[0] == "loaded" ? (c.program_folder / "dllqupdate.dll").string() : "none";
    EXPECT_EQ(Lower(expected_module), Lower(report[0])) << c.name;
    EXPECT_EQ(c.report_tail, std::vector<std::string>(report.begin() + 1, report.end())) << c.name;
    auto recorded = LinesOf(record);
    // Paths may differ in case and slashes only.
    for (auto& line : recorded) line = Lower(line);
    std::vector<std::string> expected = c.record;
    for (auto& line : expected) line = Lower(line);
    EXPECT_EQ(expected, recorded) << c.name;
  }
}

}  // namespace
