#include "win/SarvelUploader/services/uploader_holder.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <dbt.h>

namespace {

namespace fs = boost::filesystem;
using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;

void RemoveState() {
  boost::system::error_code ignored;
  const fs::path folder = Settings::GetSettingsFolder();
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    fs::remove_all(it->path(), ignored);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
}

DWORD ReadDword(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0xFFFFFFFFu;
  Util::ReadDwordValue(key, HKEY_CURRENT_USER, name, value);
  return value;
}

class HolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    sarvel::test::cloud_account account;
    account.login = "ann";
    account.password = "pw";
    account.uid = "4001";
    account.token = "tok-holder";
    account.unlimited_upload = true;
    emulator.tree().add_account(account);
    emulator.tree().put_file("a.txt", "12345");
    UploaderHolder::SetCoreFactory([this](const fs::path& folder, bool) {
      return sarvel::core::detail::make_emulated_facade(emulator, folder);
    });
    sync_folder = temp.path() / L"Sync Ann";
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(sync_folder.wstring());
  }
  void TearDown() override {
    UploaderHolder::SetCoreFactory(
        [](const fs::path& folder, bool test_mode) { return sarvel::core::detail::core_application::create(folder, test_mode); });
    RemoveState();
  }

  std::string UserLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  fs::path sync_folder;
};

TEST_F(HolderTest, start_core_writes_the_start_state_and_stop_ends_it) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  ASSERT_EQ(&frame, GetMainFrame());
  ASSERT_TRUE(frame.GetCore());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  EXPECT_TRUE(frame.IsCoreStarted());

  const fs::path settings = Settings::GetSettingsFolder();
  EXPECT_TRUE(fs::exists(settings / L"settings.xml"));
  EXPECT_TRUE(fs::exists(settings / L"4001" / L"settings.xml"));
  EXPECT_TRUE(fs::exists(sync_folder / L".sync" / L"~uid2"));
  const DWORD group = ReadDword(AppRegistry::ApplicationKey, L"UseRestDiffsGroup");
  EXPECT_GE(group, 1u);
  EXPECT_LE(group, 10000u);
  EXPECT_TRUE(frame.IsSyncStarted());
  EXPECT_FALSE(AppStatusRegistry::Instance().Has(2));
  EXPECT_FALSE(AppStatusRegistry::Instance().Has(3));

  // The disk information comes back through the listener and the invoker.
  EXPECT_TRUE(pump_until([] { return Settings::SettingsManager::Instance().User.GallerixAutoUpload.Get(); },
                         std::chrono::seconds(60)));
  EXPECT_TRUE(pump_until([&] { return frame.IsConnected(); }, std::chrono::seconds(60)));

  // The same token again changes nothing.
  const auto core = frame.GetCore();
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  EXPECT_EQ(core, frame.GetCore());

  const std::string log = UserLog();
  EXPECT_NE(std::string::npos, log.find("Sync folder: \"" + sync_folder.string() + "\"")) << log;
  EXPECT_NE(std::string::npos, log.find("Downloads folder: \""));
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(log, {"tok-holder"}));

  ::DestroyWindow(frame.GetWindow());
  EXPECT_EQ(nullptr, GetMainFrame());
  EXPECT_FALSE(frame.GetCore()) << "released, never made again";
  EXPECT_FALSE(frame.IsCoreStarted());
  EXPECT_TRUE(AppStatusRegistry::Instance().Has(2));
  EXPECT_TRUE(frame.GetCoreListener()->IsStopped());

  // The rollout group is kept for the next start.
  CMainFrame second;
  ASSERT_TRUE(second.Create());
  second.OnLoggedIn("tok-holder", "4001", "ann");
  EXPECT_EQ(group, ReadDword(AppRegistry::ApplicationKey, L"UseRestDiffsGroup"));
  ::DestroyWindow(second.GetWindow());
}

TEST_F(HolderTest, a_refused_token_reaches_the_frame_as_its_command) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  // The emulator knows no such token: it answers 401.
  frame.OnLoggedIn("tok-refused", "4001", "ann");
  EXPECT_TRUE(pump_until([&] { return frame.AuthDeniedCommands() >= 1; }, std::chrono::seconds(120)));
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(UserLog(), {"tok-refused"}));
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(HolderTest, after_stop_every_step_does_nothing) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  frame.StopCore();
  EXPECT_FALSE(frame.GetCore());
  // A second login in the same process finds no core: nothing starts, nothing crashes.
  frame.OnLoggedIn("tok-other", "4001", "ann");
  EXPECT_FALSE(frame.GetCore());
  frame.OnConfigUpdated();
  EXPECT_EQ(3u, ReadDword(AppRegistry::CrashKey, L"AllowedCrashSendingNumberPerDay"));
  frame.UpdateFromDiskInfo();
  frame.OnDiskInfoChanged();
  EXPECT_FALSE(frame.IsConnected());
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(HolderTest, core_notifications_reach_the_frame_on_the_gui_thread) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const auto listener = frame.GetCoreListener();
  ASSERT_TRUE(listener);
  std::thread([&] {
    listener->on_auth_denied();
    listener->on_connection_state(sarvel::core::detail::connection_state_param(false, nullptr));
  }).join();
  EXPECT_TRUE(pump_until([&] { return frame.AuthDeniedCommands() == 1; }));
  EXPECT_TRUE(pump_until([] { return AppStatusRegistry::Instance().Has(4); }));
  std::thread([&] { listener->on_connection_state(sarvel::core::detail::connection_state_param(true, nullptr)); })
      .join();
  EXPECT_TRUE(pump_until([] { return !AppStatusRegistry::Instance().Has(4); }));

  // Task events: buffered per category, the later object of a task kept, one run queued.
  const struct {
    std::int32_t kind;
    std::int32_t category;
  } kinds[] = {{0, 1}, {3, 4}, {8, 2}, {6, 3}, {5, 3}};
  std::vector<boost::shared_ptr<sarvel::core::detail::task2>> tasks;
  for (const auto& k : kinds) {
    auto task = boost::make_shared<sarvel::core::detail::task2>();
    task->id = static_cast<std::uint32_t>(100 + k.kind);
    tasks.push_back(task);
    listener->on_task_event(k.kind, task, k.kind == 6);
  }
  auto later = boost::make_shared<sarvel::core::detail::task2>();
  later->id = 100;
  listener->on_task_event(0, later, false);
  listener->on_task_event(0, boost::shared_ptr<sarvel::core::detail::task2>(), true);  // ignored
  bool last_value = true;
  const auto events = listener->TakeTaskEvents(last_value);
  EXPECT_FALSE(last_value);
  for (const auto& k : kinds) {
    ASSERT_EQ(1u, events.count(k.category)) << k.kind;
    EXPECT_EQ(1u, events.at(k.category).count(static_cast<std::uint32_t>(100 + k.kind))) << k.kind;
  }
  EXPECT_EQ(later, events.at(1).at(100));
  EXPECT_EQ(2u, events.at(3).size());

  // After shut-down a diff event posts nothing, though a new invoker would take it.
  listener->SetStopped();
  bool ran = false;
  ASSERT_TRUE(GUIThreadInvoker::Post([&] { ran = true; }, "OnDiffEvent"));
  listener->OnDiffEvent();  // refused: stopped, and the key is taken anyway
  pump_until([&] { return ran; });
  EXPECT_TRUE(ran);
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(HolderTest, volume_broadcasts_stop_and_restart_sync_whatever_the_letters_case) {
  // The setting written with a small drive letter; broadcasts name drives in capitals.
  std::wstring written = sync_folder.wstring();
  written[0] = static_cast<wchar_t>(::towlower(written[0]));
  Settings::SettingsManager::Instance().User.SyncFolder.Assign(written);
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(frame.IsSyncStarted());
  const DWORD sync_drive = 1u << (::towupper(written[0]) - L'A');
  const DWORD other_drive = sync_drive == 1u << 25 ? 1u : sync_drive << 1;
  const struct {
    const char* name;
    WPARAM event;
    DWORD mask;
    bool unavailable;
    bool started;
  } steps[] = {
      {"another drive goes", DBT_DEVICEREMOVECOMPLETE, other_drive, false, true},
      {"the sync drive is about to go", DBT_DEVICEREMOVEPENDING, sync_drive | other_drive, true, false},
      {"it has gone", DBT_DEVICEREMOVECOMPLETE, sync_drive, true, false},
      {"another drive comes", DBT_DEVICEARRIVAL, other_drive, true, false},
      {"the sync drive is back", DBT_DEVICEARRIVAL, sync_drive, false, true},
  };
  for (const auto& step : steps) {
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = step.mask;
    ::SendMessageW(frame.GetWindow(), WM_DEVICECHANGE, step.event, reinterpret_cast<LPARAM>(&volume));
    EXPECT_EQ(step.unavailable, AppStatusRegistry::Instance().Has(3)) << step.name;
    EXPECT_EQ(step.started, frame.IsSyncStarted()) << step.name;
  }
  const std::string log = UserLog();
  const std::string root = sarvel::core::detail::wide_to_utf8(written.substr(0, 2));
  EXPECT_NE(std::string::npos, log.find("Device " + root + " is removed. Stopping sync core")) << log;
  EXPECT_NE(std::string::npos, log.find("Device " + root + " is arrived. Starting sync core")) << log;
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(HolderTest, only_log_archives_are_uploaded) {
  const fs::path zip = temp.path() / "logs.zip";
  std::ofstream(zip.string()) << "PK";
  const fs::path upper = temp.path() / "LOGS2.ZIP";
  std::ofstream(upper.string()) << "PK";
  const fs::path secret = temp.path() / "settings.xml";
  std::ofstream(secret.string()) << "<Settings/>";
  fs::create_directories(temp.path() / "folder.zip");
  const struct {
    fs::path path;
    bool archive;
  } cases[] = {{zip, true},
               {upper, true},
               {secret, false},
               {temp.path() / "folder.zip", false},
               {temp.path() / "missing.zip", false},
               {temp.path() / "logs.zip.exe", false},
               {fs::path(".zip"), false}};
  for (const auto& c : cases) EXPECT_EQ(c.archive, UploaderHolder::IsLogArchive(c.path.wstring())) << c.path;

  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  frame.OnPipeUploadLogsRequest(secret.wstring());
  EXPECT_NE(std::string::npos, UserLog().find("UploadLogs: not a log archive, not sent: \"" + secret.string() + "\""));
  ::DestroyWindow(frame.GetWindow());
}

TEST(uploader_holder, allowed_crash_sendings_from_the_remote_value) {
  const struct {
    boost::optional<std::string> value;
    DWORD allowed;
  } cases[] = {{boost::none, 3},        {std::string("7"), 7},          {std::string("0"), 0},
               {std::string("-1"), 3},  {std::string("seven"), 3},      {std::string("4294967295"), 4294967295u},
               {std::string("4294967296"), 3}, {std::string("99999999999999999999"), 3}, {std::string(""), 3},
               {std::string("7.5"), 3}};
  for (const auto& c : cases) EXPECT_EQ(c.allowed, UploaderHolder::AllowedCrashSendings(c.value)) << c.value.value_or("none");
}

}  // namespace
