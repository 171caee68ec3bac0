#include "win/SarvelUploader/util/client_ids.hpp"

#include "core/util/client_info.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <shlobj.h>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

const std::string F32(32, 'F');
const std::string E32(32, 'E');
const std::string D32(32, 'D');
const std::string valid_text = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
const std::string valid_id = "0123456789ABCDEF0123456789ABCDEF";

// The prefix's id files are set aside for each test and put back after it;
// the registry of this process is a private one meanwhile.
class IdFiles : public testing::Test {
protected:
  IdFiles() : folder_(Util::GetKnownFolderPath(FOLDERID_RoamingAppData) + L"\\Quorin") {}
  void SetUp() override {
    ASSERT_TRUE(user_.active());
    fs::create_directories(folder_);
    for (const wchar_t* name : {L"ui", L"ui_sv2"}) {
      const fs::path file = folder_ / name;
      if (fs::exists(file)) {
        ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::rename(file, saved_.path() / name);
      }
    }
  }
  void TearDown() override {
    for (const wchar_t* name : {L"ui", L"ui_sv2"}) {
      const fs::path file = folder_ / name;
      ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      boost::system::error_code ignored;
      fs::remove_all(file, ignored);
      if (fs::exists(saved_.path() / name)) fs::rename(saved_.path() / name, file);
    }
  }
  void put(const wchar_t* name, const std::string& bytes) const {
    const fs::path file = folder_ / name;
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    boost::system::error_code ignored;
    fs::remove_all(file, ignored);
    saved_.write_file(L"staging", bytes);
    fs::rename(saved_.path() / L"staging", file);
  }
  std::string read(const wchar_t* name) const { return sarvel::test::temp_folder::read_file(folder_ / name); }
  fs::path path(const wchar_t* name) const { return folder_ / name; }

private:
  sarvel::test::registry_override user_{HKEY_CURRENT_USER};
  fs::path folder_;
  sarvel::test::temp_folder saved_;
};

TEST(client_ids, normalized_ids) {
  const struct {
    const char* text;
    const char* id;
  } cases[] = {
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "0123456789ABCDEF0123456789ABCDEF"},
      {"{01234567 89AB CDEF 0123 456789ABCDEF}", ""},
      {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF"},
      {"{01234567-89AB-CDEF-0123-456789ABCDE}", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id, ClientIds::NormalizeId(c.text)) << c.text;
}

TEST_F(IdFiles, ui_id_only_from_a_file_of_38_bytes) {
  const struct {
    const char* name;
    std::string bytes;
    std::string id;
  } cases[] = {
      {"valid", valid_text, valid_id},
      {"37 bytes", valid_text.substr(0, 37), F32},
      {"39 bytes", valid_text + "\n", F32},
      {"blanks for dashes", "{01234567 89AB CDEF 0123 456789ABCDEF}", ""},
  };
  EXPECT_EQ(F32, ClientIds::GetUiId()) << "missing";
  for (const auto& c : cases) {
    put(L"ui", c.bytes);
    EXPECT_EQ(c.id, ClientIds::GetUiId()) << c.name;
    EXPECT_EQ(c.bytes, read(L"ui")) << "never written: " << c.name;
  }
}

TEST_F(IdFiles, ui_sv2_id_made_hidden_once_and_kept) {
  const std::string made = ClientIds::GetUiSv2Id();
  ASSERT_EQ(32u, made.size());
  EXPECT_NE(E32, made);
  const std::string text = read(L"ui_sv2");
  ASSERT_EQ(38u, text.size());
  EXPECT_EQ(made, ClientIds::NormalizeId(text));
  EXPECT_EQ('{', text.front());
  EXPECT_EQ('}', text.back());
  EXPECT_TRUE(::GetFileAttributesW(path(L"ui_sv2").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(made, ClientIds::GetUiSv2Id());

  const struct {
    const char* name;
    std::string bytes;
    bool kept;
  } cases[] = {{"valid", valid_text, true}, {"37 bytes", valid_text.substr(0, 37), false},
               {"39 bytes", valid_text + "-", false}};
  for (const auto& c : cases) {
    put(L"ui_sv2", c.bytes);
    const std::string id = ClientIds::GetUiSv2Id();
    if (c.kept) {
      EXPECT_EQ(valid_id, id) << c.name;
    } else {
      EXPECT_EQ(ClientIds::NormalizeId(read(L"ui_sv2")), id) << c.name;
      EXPECT_EQ(38u, read(L"ui_sv2").size()) << c.name;
      EXPECT_NE(made, id) << "a new id: " << c.name;
    }
  }
  // A folder in the file's place cannot be replaced.
  ::SetFileAttributesW(path(L"ui_sv2").c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove(path(L"ui_sv2"));
  fs::create_directory(path(L"ui_sv2"));
  EXPECT_EQ(E32, ClientIds::GetUiSv2Id());
}

TEST_F(IdFiles, device_id_chosen_once) {
  const std::string other = "{FEDCBA98-7654-3210-FEDC-BA9876543210}";
  const struct {
    const char* name;
    const char* ui;      // null: no file
    const char* ui_sv2;  // null: a folder in its place, which cannot be read nor made
    std::string device_id;
  } cases[] = {
      {"ui id", valid_text.c_str(), other.c_str(), valid_id},
      {"ui_sv2 id without ui", nullptr, other.c_str(), "FEDCBA9876543210FEDCBA9876543210"},
      {"neither", nullptr, nullptr, D32},
  };
  for (const auto& c : cases) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey);
    boost::system::error_code ignored;
    fs::remove_all(path(L"ui"), ignored);
    fs::remove_all(path(L"ui_sv2"), ignored);
    if (c.ui) put(L"ui", c.ui);
    if (c.ui_sv2) {
      put(L"ui_sv2", c.ui_sv2);
    } else {
      fs::create_directory(path(L"ui_sv2"));
    }
    EXPECT_EQ(c.device_id, ClientIds::GetDeviceId()) << c.name;
    EXPECT_EQ(c.device_id, AppRegistry::GetDeviceId()) << "stored: " << c.name;
    // Later changes of the files leave the device id as it was chosen.
    fs::remove_all(path(L"ui"), ignored);
    put(L"ui", "{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA}");
    EXPECT_EQ(c.device_id, ClientIds::GetAnalyticsDeviceId()) << c.name;
  }
  AppRegistry::SetDeviceId("stored elsewhere");
  EXPECT_EQ("stored elsewhere", ClientIds::GetDeviceId());
}

TEST_F(IdFiles, identification_text_from_the_ids) {
  put(L"ui", valid_text);
  put(L"ui_sv2", "{FEDCBA98-7654-3210-FEDC-BA9876543210}");
  const std::string tail = fs::exists(Util::GetTestModeMarkerPath()) ? ",\"test_mode\":\"true\"}" : "}";
  EXPECT_EQ("Sarvel {\"os\":\"windows\",\"dtype\":\"sarvel3\",\"vsn\":\"3.0.8.2489\",\"id\":\"" + valid_id +
                "\",\"id2\":\"FEDCBA9876543210FEDCBA9876543210\"" + tail,
            sarvel::core::detail::ClientInfo::Build());
  // An id of another shape is left out.
  put(L"ui", "{01234567 89AB CDEF 0123 456789ABCDEF}");
  EXPECT_EQ("Sarvel {\"os\":\"windows\",\"dtype\":\"sarvel3\",\"vsn\":\"3.0.8.2489\","
            "\"id2\":\"FEDCBA9876543210FEDCBA9876543210\"" + tail,
            sarvel::core::detail::ClientInfo::Build());
}

// ClientInfo::Build of a fresh process with this environment and folder.
std::string build_in_child(const sarvel::test::temp_folder& folder, const fs::path& current_folder) {
  static int serial = 0;
  const fs::path out = folder / (L"client-info-" + std::to_wstring(++serial) + L".txt");
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_MODE", L"client-info");
  ::SetEnvironmentVariableW(L"SARVEL_PROBE_OUT", out.c_str());
  std::wstring line = L"\"" + Util::GetExecutableFolder() + L"util_test_probe.exe\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, current_folder.c_str(), &startup,
                        &process))
    return "(not started)";
  ::WaitForSingleObject(process.hProcess, 30000);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return sarvel::test::temp_folder::read_file(out);
}

TEST(client_ids, test_mode_marker_in_the_home_folder) {
  const sarvel::test::temp_folder folder;
  const fs::path home = folder / L"home folder";
  fs::create_directories(home / L"user");
  const std::wstring drive = home.wstring().substr(0, 2);
  const std::wstring rest = (home / L"user").wstring().substr(2);

  const struct {
    const char* name;
    const wchar_t* drive;
    const wchar_t* path;
    std::wstring marker;
    std::wstring where;
  } cases[] = {
      {"home", drive.c_str(), rest.c_str(), (home / L"user" / L"Sarvel2.test_mode").wstring(), drive + rest},
      {"no home", nullptr, nullptr, (home / L"Sarvel2.test_mode").wstring(), L""},
  };
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"HOMEDRIVE", c.drive);
    ::SetEnvironmentVariableW(L"HOMEPATH", c.path);
    EXPECT_EQ((fs::path(c.where) / L"Sarvel2.test_mode").wstring(), Util::GetTestModeMarkerPath()) << c.name;
    EXPECT_EQ(std::string::npos, build_in_child(folder, home).find("test_mode")) << "no marker: " << c.name;
    folder.write_file(fs::path(c.marker).lexically_relative(folder.path()).wstring(), "");
    EXPECT_NE(std::string::npos, build_in_child(folder, home).find(",\"test_mode\":\"true\"}")) << c.name;
    fs::remove(c.marker);
  }
}

TEST(client_ids, os_description_and_instance_names) {
  Util::SystemVersion v;
  v.major = 6;
  v.minor = 1;
  v.build = 7601;
  v.service_pack = L"Service Pack 1";
  Util::OverrideSystemVersion(&v);
  EXPECT_EQ("win 6.1.7601 Service Pack 1", Util::GetOsDescription());
  v.major = 10;
  v.minor = 0;
  v.build = 18362;
  v.service_pack.clear();
  Util::OverrideSystemVersion(&v);
  EXPECT_EQ("win 10.0.18362 ", Util::GetOsDescription());
  Util::OverrideSystemVersion(nullptr);
  EXPECT_EQ("", Util::GetOsDescription());
  Util::ResetSystemVersion();

  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  EXPECT_EQ(L"Base", MakeInstanceName(L"Base", false));
  EXPECT_EQ(L"BaseSessionId-" + std::to_wstring(session), MakeInstanceName(L"Base", true));
}

}  // namespace
