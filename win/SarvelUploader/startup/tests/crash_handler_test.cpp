#include "win/SarvelUploader/startup/crash_handler.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <regex>
#include <set>

namespace {

std::set<std::wstring> DumpNames() {
  std::set<std::wstring> names;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it(GetDumpsFolder(), error), end; !error && it != end; ++it)
    names.insert(it->path().filename().wstring());
  return names;
}

DWORD RunProbe(const std::wstring& kind) {
  std::wstring line = L"\"" + Util::GetExecutableFolder() + L"crash_probe.exe\" " + kind;
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 0xFFFFFFFF;
  const DWORD waited = ::WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0xFFFFFFFE;
  if (waited == WAIT_OBJECT_0) ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return code;
}

// The system's debugger would take each fault after the filter (winedbg
// under Wine spends minutes on a backtrace); this prefix is the test's own.
class NoSystemDebugger {
public:
  NoSystemDebugger() {
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0, nullptr, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      return;
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    had_ = ::RegQueryValueExW(key_, L"Debugger", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS;
    saved_ = text;
    const wchar_t none[] = L"sarvel-no-debugger.exe";
    ::RegSetValueExW(key_, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(none), sizeof none);
  }
  ~NoSystemDebugger() {
    if (!key_) return;
    if (had_)
      ::RegSetValueExW(key_, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved_.c_str()),
                       static_cast<DWORD>((saved_.size() + 1) * sizeof(wchar_t)));
    else
      ::RegDeleteValueW(key_, L"Debugger");
    ::RegCloseKey(key_);
  }

private:
  HKEY key_ = nullptr;
  bool had_ = false;
  std::wstring saved_;
};

TEST(CrashHandler, EveryFaultKindLeavesADumpAndTheMark) {
  const NoSystemDebugger no_debugger;
  const struct {
    const wchar_t* kind;
    DWORD exit_code;
  } cases[] = {
      // The static run-time leaves the pure-virtual entry null: the call
      // faults and the unhandled-exception filter writes the dump.
      {L"purevirtual", EXCEPTION_ACCESS_VIOLATION},
      {L"throw", CrashHandler::FatalErrorCode},
      {L"invalidparameter", CrashHandler::InvalidParameterCode},
      {L"abort", CrashHandler::AbortCode},
      {L"fault", EXCEPTION_ACCESS_VIOLATION},
  };
  for (const auto& c : cases) {
    const std::string kind(c.kind, c.kind + wcslen(c.kind));
    Util::WriteDwordValue(L"AppCrashed", 0, AppRegistry::ApplicationKey);
    const std::set<std::wstring> before = DumpNames();
    const auto started = std::chrono::steady_clock::now();
    const DWORD exit_code = RunProbe(c.kind);
    // The crashed program writes its dump and goes: it does not stay for the symbols of every module.
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, 10000) << kind << ": the crash took " << took << " ms";
    if (sarvel::test::running_under_wine() && c.exit_code == CrashHandler::InvalidParameterCode) {
      // Wine's msvcrt checks parameters without calling the handler (only
      // its msvcr80 and later do): the probe returns normally.
      EXPECT_EQ(9u, exit_code) << kind;
      EXPECT_EQ(before, DumpNames()) << kind;
      continue;
    }
    EXPECT_EQ(c.exit_code, exit_code) << kind;
    DWORD crashed = 0;
    EXPECT_TRUE(Util::ReadDwordValue(AppRegistry::ApplicationKey, HKEY_CURRENT_USER, L"AppCrashed", crashed)) << kind;
    EXPECT_EQ(1u, crashed) << kind;
    std::vector<std::wstring> added;
    for (const std::wstring& name : DumpNames())
      if (!before.count(name)) added.push_back(name);
    EXPECT_EQ(1u, added.size()) << kind << ": one new dump (two in one second share a name)";
    if (added.size() != 1) continue;
    // No version resource: the build number is 2489.
    EXPECT_TRUE(std::regex_match(added[0], std::wregex(L"crash_probe\\.exe-2489-[0-9]+\\.dmp"))) << kind;
    const std::string head =
        sarvel::test::temp_folder::read_file(boost::filesystem::path(GetDumpsFolder()) / added[0]).substr(0, 4);
    EXPECT_EQ("MDMP", head) << kind;
    // The next dump is named in a later second than this one, so that it gets a name of its own.
    std::wsmatch second;
    const std::wregex named(L".*-([0-9]+)\\.dmp");
    if (std::regex_match(added[0], second, named)) {
      const long long dumped = std::stoll(second[1].str());
      EXPECT_TRUE(sarvel::test::wait_until(
          [&] { return static_cast<int>(static_cast<std::uint32_t>(std::time(nullptr))) > dumped; },
          std::chrono::seconds(5)))
          << kind;
    }
  }
}

TEST(CrashHandler, DumpNamesAndFolder) {
  const std::wstring folder = GetDumpsFolder();
  EXPECT_TRUE(std::regex_match(folder, std::wregex(L".*\\\\Quorin\\\\Sarvel\\.2\\\\dumps"))) << folder.size();
  EXPECT_TRUE(boost::filesystem::is_directory(folder));
  EXPECT_EQ(folder + L"\\x.dmp", GetDumpFilePath(L"x.dmp"));
  EXPECT_TRUE(std::regex_match(MakeDumpBaseName(), std::wregex(L"app_crash_tests\\.exe-2489-[0-9]+")));
}

}  // namespace
