#include "win/SarvelUploader/util/io_service_thread.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <shlobj.h>
#include <tlhelp32.h>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

// A per-user key of this test run, removed with everything below it.
class TestRegistryKey {
public:
  TestRegistryKey() : path_(L"Software\\Quorin\\SarvelTests\\system_utils_" + std::to_wstring(::GetCurrentProcessId())) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  ~TestRegistryKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  const std::wstring& path() const { return path_; }

  void put(const wchar_t* name, DWORD type, const void* data, DWORD size) const {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                               &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
    ::RegCloseKey(key);
  }
  // (type, bytes) of a value as stored.
  std::pair<DWORD, std::string> get(const std::wstring& subkey, const wchar_t* name) const {
    BYTE data[256] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    const std::wstring path = path_ + L"\\" + subkey;
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) !=
        ERROR_SUCCESS)
      return {REG_NONE, std::string()};
    return {type, std::string(reinterpret_cast<const char*>(data), size)};
  }

private:
  std::wstring path_;
};

std::string bytes_of(const std::wstring& text, bool with_nul) {
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  if (with_nul) bytes.append(2, '\0');
  return bytes;
}

TEST(system_utils, dword_reads_take_only_four_byte_dwords) {
  const TestRegistryKey key;
  const DWORD dword = 0x12345678;
  const unsigned long long qword = 7;
  const WORD word = 9;
  key.put(L"dword", REG_DWORD, &dword, sizeof dword);
  key.put(L"qword", REG_QWORD, &qword, sizeof qword);
  key.put(L"short", REG_DWORD, &word, sizeof word);
  key.put(L"binary", REG_BINARY, &dword, sizeof dword);
  key.put(L"text", REG_SZ, L"5", 4);

  const struct {
    const wchar_t* name;
    bool found;
  } cases[] = {{L"dword", true}, {L"qword", false}, {L"short", false},
               {L"binary", false}, {L"text", false}, {L"missing", false}};
  for (const auto& c : cases) {
    DWORD value = 0xCCCC;
    EXPECT_EQ(c.found, Util::ReadDwordValue(key.path(), HKEY_CURRENT_USER, c.name, value)) << c.name;
    EXPECT_EQ(c.found ? dword : 0xCCCCu, value) << c.name;
  }
  DWORD value = 0;
  EXPECT_FALSE(Util::ReadRegistryDword(HKEY_CURRENT_USER, key.path() + L"\\none", L"dword", value));
  EXPECT_TRUE(Util::ReadRegistryDword(L"dword", key.path(), HKEY_CURRENT_USER, value));
  EXPECT_EQ(dword, value);

  Util::WriteRegistryDword(L"written", 0xA0B0C0D0, key.path() + L"\\new");
  EXPECT_EQ(DWORD(REG_DWORD), key.get(L"new", L"written").first);
  EXPECT_EQ(4u, key.get(L"new", L"written").second.size());
  EXPECT_TRUE(Util::ReadDwordValue(key.path() + L"\\new", HKEY_CURRENT_USER, L"written", value));
  EXPECT_EQ(0xA0B0C0D0u, value);
}

TEST(system_utils, string_reads_take_texts_of_two_bytes_or_more) {
  const TestRegistryKey key;
  const std::string plain = bytes_of(L"abc", true);
  const std::string expand = bytes_of(L"%TEMP%\\x", true);
  const std::string unended = bytes_of(L"abc", false);
  const std::string inner_nul = bytes_of(std::wstring(L"ab\0cd", 5), true);
  const std::string empty = bytes_of(L"", true);
  const DWORD dword = 1;
  key.put(L"plain", REG_SZ, plain.data(), static_cast<DWORD>(plain.size()));
  key.put(L"expand", REG_EXPAND_SZ, expand.data(), static_cast<DWORD>(expand.size()));
  key.put(L"unended", REG_SZ, unended.data(), static_cast<DWORD>(unended.size()));
  key.put(L"inner_nul", REG_SZ, inner_nul.data(), static_cast<DWORD>(inner_nul.size()));
  key.put(L"empty", REG_SZ, empty.data(), static_cast<DWORD>(empty.size()));
  key.put(L"one_byte", REG_SZ, "a", 1);
  key.put(L"no_bytes", REG_SZ, nullptr, 0);
  key.put(L"odd", REG_SZ, "a\0b", 3);
  key.put(L"multi", REG_MULTI_SZ, plain.data(), static_cast<DWORD>(plain.size()));
  key.put(L"dword", REG_DWORD, &dword, sizeof dword);

  const struct {
    const wchar_t* name;
    bool found;
    const wchar_t* text;
  } cases[] = {
      {L"plain", true, L"abc"},      {L"expand", true, L"%TEMP%\\x"}, {L"unended", true, L"abc"},
      {L"inner_nul", true, L"ab"},   {L"empty", true, L""},           {L"odd", true, L"a"},
      {L"one_byte", false, L"kept"}, {L"no_bytes", false, L"kept"},   {L"multi", false, L"kept"},
      {L"dword", false, L"kept"},    {L"missing", false, L"kept"},
  };
  for (const auto& c : cases) {
    std::wstring text = L"kept";
    EXPECT_EQ(c.found, Util::ReadRegistryString(c.name, text, key.path())) << c.name;
    EXPECT_EQ(c.text, text) << c.name;
  }
  std::wstring text = L"kept";
  EXPECT_FALSE(Util::ReadRegistryString(L"plain", text, key.path() + L"\\none"));
  // Reading never creates the key.
  EXPECT_FALSE(Util::OpenRegistryKeyForRead(HKEY_CURRENT_USER, key.path() + L"\\none"));

  Util::WriteRegistryString(L"written", L"Привет", key.path() + L"\\new");
  EXPECT_EQ(std::make_pair(DWORD(REG_SZ), bytes_of(L"Привет", true)), key.get(L"new", L"written"));
  EXPECT_TRUE(Util::OpenUserRegistryKey(key.path() + L"\\made"));
  EXPECT_TRUE(Util::OpenRegistryKeyForRead(HKEY_CURRENT_USER, key.path() + L"\\made"));
}

TEST(system_utils, module_paths) {
  const struct {
    const wchar_t* file;
    const wchar_t* folder;
  } cases[] = {
      {L"C:\\prog.exe", L"C:\\"},
      {L"C:\\dir\\sub\\prog.exe", L"C:\\dir\\sub\\"},
      {L"C:/dir/prog.exe", L"C:\\dir\\"},
      {L"\\\\server\\share\\prog.exe", L"\\\\server\\share\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.folder, Util::FolderWithSlashOf(c.file)) << c.file;

  const std::wstring path = Util::GetModulePath();
  EXPECT_EQ(L"app_util_tests.exe", Util::GetExecutableName());
  EXPECT_EQ(Util::GetExecutableName(), Util::GetExeFileName());
  EXPECT_EQ(path, Util::GetModuleFileName());
  EXPECT_EQ(path, Util::GetExecutableFolder() + Util::GetExecutableName());
  EXPECT_EQ(Util::GetExecutableFolder(), Util::GetModuleFolderWithSlash());
  EXPECT_EQ(Util::GetExecutableFolder() + L"QuorinNotes.exe", Util::GetNotesExePath());
  EXPECT_TRUE(fs::exists(path));
}

TEST(system_utils, known_folder_sources_in_turn) {
  wchar_t roaming[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, roaming)));
  ::SetEnvironmentVariableW(L"SARVEL_TEST_FOLDER", L"C:\\from\\variable");
  ::SetEnvironmentVariableW(L"SARVEL_UNSET_FOLDER", nullptr);
  const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  const int no_such_csidl = 0x7E;

  const struct {
    const GUID* id;
    int csidl;
    const wchar_t* variable;
    std::wstring expected;
  } cases[] = {
      {&FOLDERID_RoamingAppData, Util::NoCsidl, nullptr, roaming},
      {&unknown, CSIDL_APPDATA, L"SARVEL_TEST_FOLDER", roaming},
      {nullptr, CSIDL_APPDATA, L"SARVEL_TEST_FOLDER", roaming},
      {nullptr, no_such_csidl, L"SARVEL_TEST_FOLDER", L"C:\\from\\variable"},
      {&unknown, Util::NoCsidl, L"SARVEL_TEST_FOLDER", L"C:\\from\\variable"},
      {nullptr, Util::NoCsidl, L"SARVEL_UNSET_FOLDER", L""},
      {nullptr, Util::NoCsidl, nullptr, L""},
  };
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].expected, Util::GetKnownFolderPath(cases[i].id, cases[i].csidl, cases[i].variable)) << i;
  EXPECT_EQ(roaming, Util::GetKnownFolderPath(FOLDERID_RoamingAppData));

  const std::wstring temp = Util::GetTempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(L'\\', temp.back());
  EXPECT_EQ(std::wstring::npos, temp.find(L'~')) << "long form";
  EXPECT_TRUE(fs::is_directory(temp));
}

// A copy of the probe program with the given version resource (none when empty).
fs::path with_version_resource(const sarvel::test::temp_folder& folder, const std::wstring& name,
                               const std::string& resource) {
  const fs::path copy = folder / name;
  fs::copy_file(fs::path(Util::GetExecutableFolder()) / L"util_test_probe.exe", copy);
  if (resource.empty()) return copy;
  const HANDLE update = ::BeginUpdateResourceW(copy.c_str(), FALSE);
  EXPECT_TRUE(update != nullptr);
  EXPECT_TRUE(::UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char*>(resource.data()), static_cast<DWORD>(resource.size())));
  EXPECT_TRUE(::EndUpdateResourceW(update, FALSE));
  return copy;
}

// The version block: its header, "VS_VERSION_INFO" and, optionally, the fixed block.
std::string version_block(const VS_FIXEDFILEINFO* fixed) {
  const std::wstring key = L"VS_VERSION_INFO";
  std::string block(6, '\0');
  block += std::string(reinterpret_cast<const char*>(key.c_str()), (key.size() + 1) * sizeof(wchar_t));
  block.resize((block.size() + 3) & ~std::size_t(3));
  if (fixed) block += std::string(reinterpret_cast<const char*>(fixed), sizeof *fixed);
  const WORD header[3] = {static_cast<WORD>(block.size()), static_cast<WORD>(fixed ? sizeof *fixed : 0), 0};
  block.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  return block;
}

TEST(system_utils, file_version_needs_the_fixed_block) {
  const sarvel::test::temp_folder folder;
  VS_FIXEDFILEINFO fixed = {};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = 0x00010000;
  fixed.dwFileVersionMS = MAKELONG(2, 1);
  fixed.dwFileVersionLS = MAKELONG(4, 3);
  VS_FIXEDFILEINFO unsigned_block = fixed;
  unsigned_block.dwSignature = 0;

  const struct {
    const wchar_t* name;
    std::string resource;
    bool found;
  } cases[] = {
      {L"versioned.exe", version_block(&fixed), true},
      {L"no_fixed_block.exe", version_block(nullptr), false},
      {L"unsigned_block.exe", version_block(&unsigned_block), false},
      {L"no_resource.exe", std::string(), false},
  };
  for (const auto& c : cases) {
    const fs::path file = with_version_resource(folder, c.name, c.resource);
    WORD v[4] = {9, 9, 9, 9};
    EXPECT_EQ(c.found, Util::GetFileVersion(file.wstring(), v[0], v[1], v[2], v[3])) << c.name;
    if (c.found) {
      EXPECT_EQ(1, v[0]);
      EXPECT_EQ(2, v[1]);
      EXPECT_EQ(3, v[2]);
      EXPECT_EQ(4, v[3]);
    }
  }
  std::vector<BYTE> info;
  EXPECT_FALSE(Util::ReadFileVersionInfo((folder / L"missing.exe").wstring(), info));
}

TEST(system_utils, quiet_open_restores_the_error_mode_and_replaces_its_handle) {
  const sarvel::test::temp_folder folder;
  const fs::path first = folder.write_file(L"first.txt", "1");
  const fs::path second = folder.write_file(L"second.txt", "2");
  const DWORD before = SEM_NOGPFAULTERRORBOX;
  DWORD saved = 0;
  ASSERT_TRUE(::SetThreadErrorMode(before, &saved));

  Util::ScopedFileHandle file;
  EXPECT_FALSE(file.Open((folder / L"missing.txt").wstring(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), ::GetLastError());
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(before, ::GetThreadErrorMode());

  ASSERT_TRUE(file.OpenFileQuietly(first.wstring(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(file.Open(second.wstring(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(before, ::GetThreadErrorMode());
  // The first file was let go when the second was opened.
  Util::ScopedFileHandle other;
  EXPECT_TRUE(other.Open(first.wstring(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(Util::ScopedFileHandle().Open(second.wstring(), GENERIC_READ, 0, OPEN_EXISTING, 0));
  file.Close();
  EXPECT_FALSE(file.IsValid());
  EXPECT_TRUE(Util::ScopedFileHandle().Open(second.wstring(), GENERIC_READ, 0, OPEN_EXISTING, 0));
  ::SetThreadErrorMode(saved, nullptr);
}

Util::SystemVersion version(DWORD major, DWORD minor, WORD service_pack) {
  Util::SystemVersion v;
  v.major = major;
  v.minor = minor;
  v.build = 1000;
  v.platform = VER_PLATFORM_WIN32_NT;
  v.service_pack_major = service_pack;
  return v;
}

TEST(system_utils, version_gates_ask_one_version) {
  Util::SystemVersion system;
  ASSERT_TRUE(Util::GetSystemVersion(system));
  if (sarvel::test::running_under_wine()) {
    // Wine's default prefix is Windows 7 with its first service pack.
    EXPECT_EQ(6u, system.major);
    EXPECT_EQ(1u, system.minor);
    EXPECT_EQ(7601u, system.build);
    EXPECT_EQ(1, system.service_pack_major);
    EXPECT_EQ(L"Service Pack 1", system.service_pack);
  }

  const struct {
    Util::SystemVersion system;
    DWORD major, minor;
    WORD service_pack;
    bool at_least;
  } cases[] = {
      {version(6, 1, 0), 6, 1, 0, true},   {version(6, 0, 2), 6, 1, 0, false}, {version(6, 1, 0), 6, 1, 1, false},
      {version(6, 2, 0), 6, 1, 1, true},   {version(10, 0, 0), 6, 1, 0, true}, {version(5, 2, 3), 6, 0, 0, false},
      {version(5, 1, 3), 5, 1, 2, true},
  };
  for (const auto& c : cases) {
    Util::OverrideSystemVersion(&c.system);
    EXPECT_EQ(c.at_least, Util::IsWindowsVersionAtLeast(c.major, c.minor, c.service_pack))
        << c.system.major << "." << c.system.minor << " SP" << c.system.service_pack_major << " >= " << c.major << "."
        << c.minor << " SP" << c.service_pack;
  }
  Util::OverrideSystemVersion(nullptr);
  Util::SystemVersion unknown;
  EXPECT_FALSE(Util::GetSystemVersion(unknown));
  EXPECT_FALSE(Util::IsWindowsVersionAtLeast(5, 0, 0));
  Util::ResetSystemVersion();
  Util::SystemVersion again;
  ASSERT_TRUE(Util::GetSystemVersion(again));
  EXPECT_EQ(system.build, again.build);
}

TEST(system_utils, system_facts) {
#if !defined(_WIN64)
  EXPECT_EQ(12u, sizeof(HIGHCONTRASTW));
#endif
  if (sarvel::test::running_under_wine() || sizeof(void*) == 8) {
    // The test prefix is 32-bit Windows; a 64-bit process is no WOW64 one either.
    EXPECT_FALSE(Util::IsWow64());
  }
  // Wine refuses SPI_SETHIGHCONTRAST (error 1439), so only the plain answer is seen.
  EXPECT_FALSE(Util::IsHighContrast());

  const std::wstring sid = GetLogonSidString();
  EXPECT_EQ(0u, sid.find(L"S-1-5-5-")) << std::string(sid.begin(), sid.end());
}

TEST(system_utils, ansi_texts) {
  const struct {
    std::wstring wide;
    std::string ansi;
  } cases[] = {
      {L"plain text", "plain text"},
      {L"", ""},
      {std::wstring(L"ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ansi, Util::ToAnsi(c.wide));
    EXPECT_EQ(c.ansi, Util::WideToAnsi(c.wide));
  }
  if (sarvel::test::running_under_wine()) {
    EXPECT_EQ(1252u, ::GetACP());
  }
  if (::GetACP() == 1252) {
    EXPECT_EQ("caf\xE9", Util::ToAnsi(L"café"));
    // No mapping: the code page's default character.
    EXPECT_EQ("?", Util::ToAnsi(L"\x4E2D"));
  }
}

// The processes of this program's children that run the named file.
std::vector<HANDLE> children_running(const std::wstring& file_name) {
  std::vector<HANDLE> found;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId() || _wcsicmp(entry.szExeFile, file_name.c_str()) != 0)
      continue;
    if (const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) found.push_back(process);
  }
  ::CloseHandle(snapshot);
  return found;
}

// True when every child running the file has ended within the limit. Under
// Wine a child holds the run's output (its stderr is always the parent's), so
// a probe that outlived its case kept the test runner waiting long after this
// program ended; and its folder goes with the case.
bool children_end(const std::wstring& file_name, DWORD limit_ms) {
  bool ended = true;
  for (const HANDLE process : children_running(file_name)) {
    ended = ::WaitForSingleObject(process, limit_ms) == WAIT_OBJECT_0 && ended;
    ::CloseHandle(process);
  }
  return ended;
}

// Runs the probe through RunProcess and gives the command line it was started with.
std::wstring command_line_of_run(const sarvel::test::temp_folder& folder, const std::wstring& path,
                                 const std::wstring& arguments, bool wait, bool& started) {
  static int serial = 0;
  const fs::path out = folder / (L"line-" + std::to_wstring(++serial) + L".txt");
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_MODE", L"command-line");
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_OUT", out.c_str());
  started = Util::RunProcess(path, arguments, wait);
  const bool written = started && sarvel::test::wait_until([&] { return fs::exists(out); }, 20s);
  // A generous bound: a probe ends at once after its file.
  std::wstring file = path;
  file.erase(std::remove(file.begin(), file.end(), L'"'), file.end());
  EXPECT_TRUE(children_end(fs::path(file).filename().wstring(), 60000)) << "a probe outlives its run";
  if (!written) return std::wstring();
  const std::string bytes = sarvel::test::temp_folder::read_file(out);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

TEST(system_utils, run_process_quotes_the_path_once) {
  const sarvel::test::temp_folder folder;
  fs::create_directories(folder / L"with space");
  const std::wstring probe = (folder / L"with space" / L"probe.exe").wstring();
  fs::copy_file(fs::path(Util::GetExecutableFolder()) / L"util_test_probe.exe", probe);

  const struct {
    std::wstring path;
    std::wstring arguments;
    bool wait;
    std::wstring line;
  } cases[] = {
      {probe, L"-a \"b c\"", false, L"\"" + probe + L"\" -a \"b c\""},
      {L"\"" + probe + L"\"", L"x", false, L"\"" + probe + L"\" x"},
      {probe, L"", false, L"\"" + probe + L"\""},
      // The probe is a console program: there is no input idleness to wait
      // for (Wine answers at once), and the outcome of the wait does not count.
      {probe, L"waited", true, L"\"" + probe + L"\" waited"},
  };
  for (const auto& c : cases) {
    bool started = false;
    EXPECT_EQ(c.line, command_line_of_run(folder, c.path, c.arguments, c.wait, started));
    EXPECT_TRUE(started);
  }
  const std::wstring refused[] = {L"", (folder / L"missing.exe").wstring(), (folder / L"with space").wstring()};
  for (const auto& path : refused) {
    EXPECT_FALSE(Util::RunProcess(path, L"", false)) << fs::path(path).string();
  }
}

TEST(system_utils, io_service_thread_serves_until_stopped) {
  boost::asio::io_service io;
  boost::asio::io_service::work work(io);
  boost::thread worker = Util::StartIoServiceThread(io);
  std::atomic<DWORD> ran_on{0};
  io.post([] { throw 1; });
  io.post([&] { ran_on = ::GetCurrentThreadId(); });
  EXPECT_TRUE(sarvel::test::wait_until([&] { return ran_on != 0; }, 5s));
  EXPECT_NE(::GetCurrentThreadId(), ran_on.load());
  io.stop();
  EXPECT_TRUE(worker.try_join_for(boost::chrono::seconds(5)));
}

}  // namespace
