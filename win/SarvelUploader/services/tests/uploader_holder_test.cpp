#include "win/SarvelUploader/services/uploader_holder.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/engine/tests/scenario_check.hpp"
#include "core/protocol/oauth_manager.hpp"
#include "core/engine/synchronization.hpp"
#include "core/state/sync_settings.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/build_values.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/host_command.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/services/holder_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <dbt.h>

namespace {

namespace fs = boost::filesystem;
using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;

using signed_in_test::RemoveState;

// The public-link balloons of the frame's displayer, shown or waiting.
int PublishBalloons(CMainFrame& frame) {
  BalloonDisplayer& balloons = frame.GetBalloonDisplayer();
  const auto published = [](const boost::shared_ptr<CBalloonInfo>& b) { return b && b->title == L"This file is now public."; };
  int count = published(balloons.GetCurrent()) ? 1 : 0;
  for (const auto& waiting : balloons.GetPending()) count += published(waiting) ? 1 : 0;
  return count;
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
    // The frame signs in at creation with a sign-in an earlier case left in memory.
    Settings::SettingsManager::Instance().LastAuth.Clear();
    // A frame's end leaves "shutting down" in the process's one registry.
    AppStatusRegistry::Instance().Remove(1);
    sarvel::test::cloud_account account;
    account.login = "ann";
    account.password = "pw";
    account.uid = "4001";
    account.token = "tok-holder";
    account.unlimited_upload = true;
    emulator.tree().add_account(account);
    emulator.tree().put_file("a.txt", "12345");
    signed_in_test::UseEmulatedCore(emulator);
    sync_folder = temp.path() / L"Sync Ann";
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(sync_folder.wstring());
  }
  void TearDown() override {
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // The login dialog's part: the password grant of the emulator's token
  // service, through the holder's own facade (the token host is reached
  // through the emulator's proxy, as a value of the build).
  sarvel::core::detail::oauth_token_result TokenByPassword(CMainFrame& frame, const std::string& password) {
    using sarvel::core::detail::oauth_token_result;
    const auto core = frame.GetCore();
    core->set_proxy({"http://127.0.0.1:" + std::to_string(emulator.proxy_port()), "", ""});
    auto answer = std::make_shared<oauth_token_result>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto manager = core->make_oauth_manager();
    const auto pending = manager->request_token(
        {"ann", password, sarvel::util::build_values::oauth_client_id(),
         sarvel::util::build_values::oauth_client_secret(), "", ""},
        [answer, done](const oauth_token_result& result) {
          *answer = result;
          *done = true;
        });
    // The GUI thread keeps handling messages: the core may send to it meanwhile.
    EXPECT_TRUE(pump_until([&] { return done->load(); }, std::chrono::seconds(60))) << "no token answer";
    core->set_no_proxy();
    return *answer;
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
  EXPECT_FALSE(AppStatusRegistry::Instance().Contains(2));
  EXPECT_FALSE(AppStatusRegistry::Instance().Contains(3));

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
  EXPECT_TRUE(AppStatusRegistry::Instance().Contains(2));
  EXPECT_TRUE(frame.GetCoreListener()->IsStopped());

  // The rollout group is kept for the next start.
  CMainFrame second;
  ASSERT_TRUE(second.Create());
  second.OnLoggedIn("tok-holder", "4001", "ann");
  EXPECT_EQ(group, ReadDword(AppRegistry::ApplicationKey, L"UseRestDiffsGroup"));
  ::DestroyWindow(second.GetWindow());
}

// A user's first sign-in on this computer brings the whole cloud down into
// the sync folder, byte for byte: the core's fresh selective-sync state keeps
// the root out, so the first start must hand it the whole folder.
TEST_F(HolderTest, the_first_sign_in_brings_the_whole_cloud_down) {
  namespace check = sarvel::test::scenario;
  const struct {
    const char* path;
    std::string bytes;
  } files[] = {
      {"Documents/Notes.txt", "line one\r\nline two\r\n"},
      {"Documents/Work/Deep/plan.txt", "deep down"},
      {"empty.bin", ""},
      {"Pictures/raw.bin", std::string("\0\x01\xff\x7f\r\n\0tail", 11)},
      {u8"Пример/файл.txt", u8"не ASCII"},
      {"Spaced name/with spaces.txt", std::string(70000, 'x')},
  };
  for (const auto& f : files) emulator.tree().put_file(f.path, f.bytes);
  emulator.tree().make_folder("Empty folder");
  ASSERT_FALSE(Settings::HasCoreState("4001")) << "the user never signed in here";
  UploaderHolder::SetFirstStartSyncsAll(true);

  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(frame.IsSyncStarted());
  // The folder's own look (desktop.ini) is the shell's, hidden from the user.
  const auto shell_own = [&](const std::string& path, bool) {
    const DWORD attributes = ::GetFileAttributesW((sync_folder / sarvel::core::detail::utf8_to_wide(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  };
  const check::tree cloud = check::cloud_tree(emulator.tree());
  ASSERT_EQ(cloud.size(), std::size(files) + 1 + 7) << "the files, a.txt and the folders";
  EXPECT_TRUE(pump_until([&] { return check::local_tree(sync_folder, shell_own) == cloud; }, std::chrono::seconds(120)))
      << check::same_trees(check::local_tree(sync_folder, shell_own), cloud).message() << "\n"
      << sarvel::test::temp_folder::read_file(fs::path(frame.GetUserFolder()) / L"core2.log");
  const boost::weak_ptr<sarvel::core::detail::sync_settings> rules = frame.GetCore()->engine->settings;
  const fs::path rules_file = rules.lock()->file_name();
  ::DestroyWindow(frame.GetWindow());
  // A write of the rules holds them until it ends.
  ASSERT_TRUE(sarvel::test::wait_until([&] { return rules.expired(); }, std::chrono::seconds(60)));

  // A later start leaves the user's choices alone. Everything kept online
  // only (the root out, no folder in) is the rules file's absence; such a
  // user must not get the whole cloud back.
  ASSERT_TRUE(Settings::HasCoreState("4001"));
  boost::system::error_code ignored;
  fs::remove(rules_file, ignored);
  ASSERT_FALSE(fs::exists(rules_file));
  CMainFrame later;
  ASSERT_TRUE(later.Create());
  later.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(later.IsSyncStarted());
  // Read or not yet, the rules keep the root out as the user left it.
  EXPECT_TRUE(later.GetCore()->engine->settings->root_is_excluded());
  ::DestroyWindow(later.GetWindow());
}

// A start gives the sync folder its look (desktop.ini hidden and system) by
// the frame's timer, whose message comes after every posted one (the first
// listing); the shell's root is written at once. A frame that ends before
// the timer still gives the look.
TEST_F(HolderTest, the_sync_folders_look_comes_after_the_start_and_before_the_end) {
  const fs::path ini = sync_folder / L"desktop.ini";
  const auto has_look = [&] {
    const DWORD attributes = ::GetFileAttributesW(ini.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) &&
           (attributes & FILE_ATTRIBUTE_SYSTEM);
  };
  {
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    frame.OnLoggedIn("tok-holder", "4001", "ann");
    EXPECT_EQ(sync_folder.wstring(), AppRegistry::GetRootFolder());
    EXPECT_FALSE(fs::exists(ini)) << "not before what the start queued";
    EXPECT_TRUE(pump_until(has_look, std::chrono::seconds(30)));
    ::DestroyWindow(frame.GetWindow());
  }
  ::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(::DeleteFileW(ini.c_str()));
  {
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    frame.OnLoggedIn("tok-holder", "4001", "ann");
    EXPECT_FALSE(fs::exists(ini));
    ::DestroyWindow(frame.GetWindow());
    EXPECT_TRUE(has_look()) << "given when the core stops";
  }
}

// The frame takes its hot keys (Ctrl+Shift+1 the first of them) by a timer
// right after its creation, not in it; its end gives them back.
TEST_F(HolderTest, the_frame_takes_its_hot_keys_after_its_creation) {
  const auto free = [] {
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const bool taken = ::RegisterHotKey(other, 99, MOD_CONTROL | MOD_SHIFT, '1') != FALSE;
    if (taken) ::UnregisterHotKey(other, 99);
    ::DestroyWindow(other);
    return taken;
  };
  ASSERT_TRUE(free());
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  EXPECT_TRUE(free()) << "not in the creation";
  EXPECT_TRUE(pump_until([&] { return !free(); }, std::chrono::seconds(30)));
  ::DestroyWindow(frame.GetWindow());
  EXPECT_TRUE(free());
}

TEST_F(HolderTest, a_refused_token_reaches_the_frame_as_its_command) {
  // Only where the refusals end is checked: the engine's retries between them run at a tenth.
  signed_in_test::UseEmulatedCore(emulator, [](sarvel::core::detail::core_application& facade) {
    facade.engine->test_clock_scale = 0.1;
  });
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
  std::thread([&] { listener->on_connection_state(sarvel::core::detail::connection_state_param(false, nullptr)); })
      .join();
  EXPECT_TRUE(pump_until([] { return AppStatusRegistry::Instance().Contains(4); }));
  std::thread([&] { listener->on_connection_state(sarvel::core::detail::connection_state_param(true, nullptr)); })
      .join();
  EXPECT_TRUE(pump_until([] { return !AppStatusRegistry::Instance().Contains(4); }));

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
  // Last: the frame closes on the refused token's command.
  std::thread([&] { listener->on_auth_denied(); }).join();
  EXPECT_TRUE(pump_until([&] { return frame.AuthDeniedCommands() == 1; }));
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
    EXPECT_EQ(step.unavailable, AppStatusRegistry::Instance().Contains(3)) << step.name;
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

// The login road: a password grant, then StartCore with its start state,
// the cloud root in the tree and the disk information applied; the stop and
// the shut-down leave nothing running.
TEST_F(HolderTest, password_login_starts_the_core_and_shutdown_ends_everything) {
  emulator.tree().set_system_folder("downloads", "Downloads");
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const auto granted = TokenByPassword(frame, "pw");
  ASSERT_EQ(sarvel::core::detail::oauth_token_result::token_received, granted.kind) << granted.error_description;
  EXPECT_EQ("tok-holder", granted.access_token);
  frame.OnLoggedIn(granted.access_token, granted.uid, "ann");
  EXPECT_TRUE(frame.IsCoreStarted());
  EXPECT_EQ(Settings::GetSettingsFolder() + L"\\4001", frame.GetUserFolder());
  EXPECT_TRUE(frame.TaskBalloonsStarted());
  EXPECT_TRUE(fs::exists(sync_folder / L".sync" / L"~uid2"));
  EXPECT_EQ(sync_folder.wstring(), AppRegistry::GetRootFolder());
  EXPECT_TRUE(frame.GetFolderOptimizer());

  // The root's listing reaches the tree; the disk information the registry and the settings.
  EXPECT_TRUE(pump_until([&] { return static_cast<bool>(frame.FindNode("a.txt")); }, std::chrono::seconds(60)));
  std::wstring downloads;
  EXPECT_TRUE(pump_until([&] { return Util::ReadRegistryString(L"DownloadsPath", downloads, AppRegistry::OlderGenerationKey); },
                         std::chrono::seconds(60)));
  EXPECT_EQ((sync_folder / L"Downloads").wstring(), downloads);
  EXPECT_TRUE(pump_until([] { return Settings::SettingsManager::Instance().User.GallerixAutoUpload.Get(); },
                         std::chrono::seconds(60)));
  const std::string log = UserLog();
  EXPECT_NE(std::string::npos, log.find("Sync folder: \"" + sync_folder.string() + "\"")) << log;
  EXPECT_NE(std::string::npos, log.find("Gallerix folder: \"")) << log;
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(log, {"tok-holder", "pw"}));

  // Work still queued when the frame goes is dropped unrun.
  bool ran_after_shutdown = false;
  ASSERT_TRUE(GUIThreadInvoker::Post([&] { ran_after_shutdown = true; }, std::string()));
  ::DestroyWindow(frame.GetWindow());
  pump_pending();
  EXPECT_FALSE(ran_after_shutdown);
  EXPECT_EQ(nullptr, GetUploaderHolder());
  EXPECT_FALSE(frame.GetCore());
  EXPECT_FALSE(frame.IsCoreStarted());
  EXPECT_FALSE(frame.IsConnected());
  EXPECT_FALSE(frame.TaskBalloonsStarted());
  EXPECT_TRUE(frame.GetUserFolder().empty());
  EXPECT_FALSE(frame.GetFolderOptimizer());
  EXPECT_FALSE(frame.GetLocalAppsService().HoldsCoreServices());
  EXPECT_TRUE(frame.GetPreviewStorage().IsStopped());
  EXPECT_TRUE(AppStatusRegistry::Instance().Contains(2));
}

// The remote configuration's daily limit of crash reports reaches the crash key.
TEST_F(HolderTest, remote_dumps_per_day_reach_the_crash_key) {
  const std::string db = sarvel::test::datasync_model::public_id();
  sarvel::test::datasync_fields record;
  record.push_back({"DumpsPerDayNumber", sarvel::test::datasync_value::string("7")});
  emulator.datasync().insert_record(db, {"config_v3", "windows", record});
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  // The service announces a new configuration; the core reads it again.
  frame.GetCore()->reload_remote_config();
  EXPECT_TRUE(pump_until([] { return ReadDword(AppRegistry::CrashKey, L"AllowedCrashSendingNumberPerDay") == 7; },
                         std::chrono::seconds(60)))
      << ReadDword(AppRegistry::CrashKey, L"AllowedCrashSendingNumberPerDay");
  EXPECT_EQ("7", frame.GetRemoteConfigValues()["DumpsPerDayNumber"]);
  ::DestroyWindow(frame.GetWindow());
}

// The cloud out of reach: status 4 while the emulator refuses every connection.
TEST_F(HolderTest, an_offline_cloud_sets_no_connection_until_it_is_back) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(pump_until([&] { return frame.IsConnected(); }, std::chrono::seconds(60)));
  emulator.set_offline(true);
  frame.GetCore()->connection_detector()->test_connection(3000, nullptr, true);
  EXPECT_TRUE(pump_until([] { return AppStatusRegistry::Instance().Contains(4); }, std::chrono::seconds(120)));
  emulator.set_offline(false);
  frame.GetCore()->connection_detector()->test_connection(3000, nullptr, true);
  EXPECT_TRUE(pump_until([] { return !AppStatusRegistry::Instance().Contains(4); }, std::chrono::seconds(120)));
  ::DestroyWindow(frame.GetWindow());
}

// The Explorer extension's public-link request: a synced file is published
// (balloon), an unsynced item inside the sync folder gets the message, a file
// outside is uploaded with publishing.
// Reads the modal "Unable to share" message once it is up, then presses its button. A timer
// procedure of its own: the system calls it with its own calling convention.
std::wstring shown_caption, shown_text, shot;
// The title is the task dialog's main instruction, a child of the dialog.
BOOL CALLBACK FindUnableToShare(HWND window, LPARAM found) {
  if (!sarvel::test::ui::find_window(window, nullptr, L"Unable to share")) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}
void CALLBACK ReadAndCloseUnableToShare(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindUnableToShare, reinterpret_cast<LPARAM>(&dialog));
  const HWND title = dialog ? sarvel::test::ui::find_window(dialog, nullptr, L"Unable to share") : nullptr;
  if (!dialog || !title) return;
  ::KillTimer(nullptr, id);
  shown_caption = sarvel::test::ui::window_text(title);
  shown_text = sarvel::test::ui::window_text(sarvel::test::ui::find_child_by_id(dialog, QrTaskDialog::Dialog::ContentId));
  shot = sarvel::test::ui::save_screenshot(dialog, "holder_unable_to_share", "shown");
  ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(MessageDialogs::CloseButtonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(sarvel::test::ui::find_child_by_id(dialog, MessageDialogs::CloseButtonId)));
}

// The migration notice is modal: each one that comes up is counted, pictured and closed with "Close".
int wizards_closed = 0;
BOOL CALLBACK FindMigrationWizard(HWND window, LPARAM found) {
  if (!::IsWindowVisible(window) || !::GetDlgItem(window, 1000) || !::GetDlgItem(window, 1001)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}
void CALLBACK CloseMigrationWizard(HWND, UINT, UINT_PTR, DWORD) {
  HWND wizard = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindMigrationWizard, reinterpret_cast<LPARAM>(&wizard));
  if (!wizard) return;
  ++wizards_closed;
  sarvel::test::ui::save_screenshot(wizard, "holder_migration_wizard", "shown");
  ::SendMessageW(::GetDlgItem(wizard, 1000), BM_CLICK, 0, 0);
}

TEST_F(HolderTest, pipe_public_link_requests_by_where_the_file_is) {
  MessageDialogs::HolderDialogs dialogs;
  Uploader::SetHolderDialogs(&dialogs);
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  const fs::path synced = sync_folder / L"a.txt";
  ASSERT_TRUE(pump_until([&] { return frame.GetSyncedCloudPath(synced.wstring(), nullptr, nullptr); },
                         std::chrono::seconds(120)))
      << "a.txt was never synced";
  std::string cloud_path;
  bool is_directory = true;
  EXPECT_TRUE(frame.GetSyncedCloudPath(synced.wstring(), &cloud_path, &is_directory));
  EXPECT_FALSE(is_directory);
  EXPECT_FALSE(frame.GetSyncedCloudPath(sync_folder.wstring(), nullptr, &is_directory)) << "the sync folder itself";
  EXPECT_TRUE(is_directory);

  frame.OnPipePublicLinkRequest(synced.wstring());
  ASSERT_TRUE(pump_until([&] { return PublishBalloons(frame) == 1; }, std::chrono::seconds(60)));
  const std::wstring link = sarvel::core::detail::utf8_to_wide(emulator.tree().find("a.txt")->public_url);
  EXPECT_EQ(L"Link copied to clipboard.\n" + link, frame.GetBalloonDisplayer().GetCurrent()->text);
  EXPECT_FALSE(emulator.tree().find("a.txt")->public_url.empty());

  // Inside the sync folder but unknown to the index: the modal message, closed by its button.
  shown_caption.clear();
  ::SetTimer(nullptr, 0, 200, &ReadAndCloseUnableToShare);
  frame.OnPipePublicLinkRequest((sync_folder / L"not synced.txt").wstring());
  EXPECT_EQ(L"Unable to share", shown_caption);
  EXPECT_EQ(L"Unable to generate download link", shown_text);
  EXPECT_FALSE(shot.empty());
  EXPECT_EQ(1, PublishBalloons(frame)) << "nothing was published";

  // Outside: uploaded to the disk root and published.
  const fs::path outside = temp.path() / L"report.txt";
  std::ofstream(outside.string()) << "report";
  frame.OnPipePublicLinkRequest(outside.wstring());
  EXPECT_TRUE(pump_until(
      [&] {
        const auto entry = emulator.tree().find("report.txt");
        return entry && !entry->public_url.empty();
      },
      std::chrono::seconds(120)));
  ::DestroyWindow(frame.GetWindow());
  Uploader::SetHolderDialogs(nullptr);
}

// Main windows: placement, the waiting request for a folder not yet in the
// tree, the existing window that navigates, and pruning with the overlay keys.
TEST_F(HolderTest, main_windows_open_wait_navigate_and_close) {
  emulator.tree().put_file("Photos/2026/p.jpg", "jpg");
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(frame.FindNode("Photos")); }, std::chrono::seconds(60)));

  Uploader::CUploaderDisplayInfo placement;
  placement.mainWindow.windowRect = RECT{100, 100, 700, 500};
  frame.SetDisplayInfo(placement);
  using Params = Uploader::MainWindowStartParams;
  frame.OpenMainWindow(Params(Params::DiskFolder, 0, "Photos"));
  ASSERT_EQ(1u, frame.GetMainWindows().size());
  const auto first = frame.GetMainWindows().front();
  EXPECT_EQ(frame.FindNode("Photos"), first->GetSelectedTreeNode());
  const RECT moved = frame.GetDisplayInfo().mainWindow.windowRect;
  EXPECT_EQ(120, moved.left);
  EXPECT_EQ(120, moved.top);
  EXPECT_EQ(first, frame.GetActiveMainWindow()) << "none set active: the first of the list";

  // Maximized: the next window keeps the placement.
  placement = frame.GetDisplayInfo();
  placement.mainWindow.maximized = true;
  frame.SetDisplayInfo(placement);
  frame.OpenMainWindow(Params(Params::Transfers, 0, std::string()));
  ASSERT_EQ(2u, frame.GetMainWindows().size());
  EXPECT_EQ(120, frame.GetDisplayInfo().mainWindow.windowRect.left);

  // A folder whose parent is not listed yet: no window now, one when the listing arrives.
  frame.OpenMainWindow(Params(Params::DiskFolder, 0, "Photos/2026"));
  EXPECT_EQ(2u, frame.GetMainWindows().size());
  EXPECT_EQ(1u, frame.PostponedWindowCount());
  EXPECT_TRUE(pump_until([&] { return frame.GetMainWindows().size() == 3; }, std::chrono::seconds(60)));
  EXPECT_EQ(0u, frame.PostponedWindowCount());
  EXPECT_EQ(frame.FindNode("Photos/2026"), frame.GetMainWindows().back()->GetSelectedTreeNode());

  // Showing a path an open window shows: that window navigates, no new one.
  auto* shown = static_cast<CUploaderMainWindow*>(first.get());
  frame.ShowCloudPath(std::string("Photos/2026"), 1);
  EXPECT_EQ(3u, frame.GetMainWindows().size());
  EXPECT_EQ(1, shown->Navigations());
  EXPECT_EQ("Photos/2026", shown->GetShownPath());

  // The overlay cache keeps one key per window until it is pruned.
  const auto cache = frame.GetCore()->overlay_cache();
  ASSERT_TRUE(cache);
  frame.closeAllWindows();
  EXPECT_EQ(3u, frame.GetMainWindows().size()) << "the entries stay until the frame hears of each";
  EXPECT_TRUE(pump_until([&] { return frame.GetMainWindows().empty(); }));
  EXPECT_FALSE(frame.GetActiveMainWindow());
  EXPECT_TRUE(fs::exists(fs::path(frame.GetUserFolder()) / L"display.conf"));
  ::DestroyWindow(frame.GetWindow());
}

// The proxy settings reach the core as the user chose them, through the
// settings' change delivery; other values leave the core's proxy alone.
// Credentials never reach the log.
TEST_F(HolderTest, proxy_settings_reach_the_core_by_their_config) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  Settings::ProxyInfo& proxy = Settings::SettingsManager::Instance().Proxy;
  const fs::path core_log = fs::path(frame.GetUserFolder()) / L"core2.log";
  const auto proxy_lines = [&] {
    std::vector<std::string> lines;
    std::istringstream text(sarvel::test::temp_folder::read_file(core_log));
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The core's own proxy notices (connection tests) are not the settings'.
      for (const char* notice : {" PROXY changed to ", " PROXY no proxy"}) {
        const std::size_t at = line.find(notice);
        if (at != std::string::npos) lines.push_back(line.substr(at + 1));
      }
    }
    return lines;
  };
  const std::size_t before = proxy_lines().size();
  proxy.Server.Assign("proxy.example");
  proxy.Port.Assign(3128);
  proxy.Username.Assign("pu");
  proxy.Password.Assign("proxy-secret");
  const struct {
    std::uint32_t config;
    bool use_auth;
  } cases[] = {{2, true}, {0, false}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    proxy.Config.Assign(c.config);
    proxy.UseAuth.Assign(c.use_auth);
    // The idle pass delivers the change to the holder, a listener of the section.
    frame.OnIdle();
  }
  // Config 1 calls nothing: the last case's line follows the second's.
  const std::vector<std::string> expected = {"PROXY changed to http://proxy.example:3128", "PROXY no proxy",
                                             "PROXY changed to http://proxy.example:3128"};
  EXPECT_TRUE(pump_until([&] { return proxy_lines().size() >= before + expected.size(); }, std::chrono::seconds(30)));
  const std::vector<std::string> lines = proxy_lines();
  ASSERT_GE(lines.size(), before);
  EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()));
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(sarvel::test::temp_folder::read_file(core_log), {"proxy-secret"}));
  proxy.Config.Assign(0);
  frame.OnIdle();
  ::DestroyWindow(frame.GetWindow());
}

// The account's free space from the disk information, negative when the
// service counts more used than total (the text then shows nothing free).
TEST_F(HolderTest, free_space_from_the_disk_information) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(frame.GetFreeSpace()); }, std::chrono::seconds(60)));
  EXPECT_EQ(static_cast<std::int64_t>((10ull << 30) - 5), *frame.GetFreeSpace()) << "10 GiB less a.txt";
  EXPECT_FALSE(frame.GetFreeSpaceText(true).empty());
  ::DestroyWindow(frame.GetWindow());

  emulator.tree().set_total_space(2);
  CMainFrame second;
  ASSERT_TRUE(second.Create());
  second.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(pump_until([&] { return second.GetFreeSpace().value_or(0) == -3; }, std::chrono::seconds(60)));
  EXPECT_EQ(Util::FormatSize(false, 0), second.GetFreeSpaceText(false));
  ::DestroyWindow(second.GetWindow());
}

// A sync folder that cannot be made: status 3, the core starts without
// syncing, and no window opens while the folder is unavailable.
TEST_F(HolderTest, an_unusable_sync_folder_keeps_status_3_and_windows_closed) {
  const fs::path blocker = temp.path() / L"a file";
  std::ofstream(blocker.string()) << "x";
  Settings::SettingsManager::Instance().User.SyncFolder.Assign((blocker / L"Sync").wstring());
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  EXPECT_TRUE(frame.IsCoreStarted());
  EXPECT_FALSE(frame.IsSyncStarted());
  EXPECT_TRUE(AppStatusRegistry::Instance().Contains(3));
  frame.ShowMainWindow();
  frame.OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::Transfers, 0, ""));
  frame.ShowTransfers();
  EXPECT_TRUE(frame.GetMainWindows().empty());

  // A usable folder chosen later ends the status.
  frame.SetSyncRoot(sync_folder.wstring());
  EXPECT_TRUE(frame.IsSyncStarted());
  EXPECT_FALSE(AppStatusRegistry::Instance().Contains(3));
  EXPECT_TRUE(fs::exists(sync_folder / L".sync" / L"~uid2"));
  EXPECT_NE(std::string::npos, UserLog().find("Sync root path changed to " + sync_folder.string()));
  frame.ShowMainWindow();
  EXPECT_EQ(1u, frame.GetMainWindows().size());
  // The migration wizard once, over the first window activated after it was asked for.
  Settings::SettingsManager::Instance().User.ShowMigrationWizard.Assign(true);
  wizards_closed = 0;
  const UINT_PTR closer = ::SetTimer(nullptr, 0, 50, CloseMigrationWizard);
  frame.ShowMainWindow();
  frame.ShowMainWindow();
  EXPECT_TRUE(pump_until([&] { return frame.MigrationWizardRuns() == 1 && wizards_closed == 1; }));
  pump_pending();
  ::KillTimer(nullptr, closer);
  EXPECT_EQ(1, frame.MigrationWizardRuns());
  EXPECT_EQ(1, wizards_closed) << "the notice comes up once";
  EXPECT_FALSE(Settings::SettingsManager::Instance().User.ShowMigrationWizard.Get());
  ::DestroyWindow(frame.GetWindow());
}

// The default start parameters: the quick-access view or a disk folder by the
// section setting, the quick-access store and the version installed before.
TEST_F(HolderTest, default_window_kind_by_section_store_and_previous_version) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  const bool store = frame.GetQuickAccessItemsManager()->GetStoreFlag();
  const struct {
    std::uint32_t section;
    DWORD prev;  // 0: none written
    std::int32_t kind;
  } cases[] = {
      {1, 0, 2}, {2, 1400, 3}, {0, 1399, store ? 2 : 3}, {0, 1400, 2}, {0, 0, store ? 2 : 3},
  };
  using Params = Uploader::MainWindowStartParams;
  for (const auto& c : cases) {
    Settings::SettingsManager::Instance().General.DefaultSection.Assign(c.section);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, AppRegistry::InstallerKey);
    if (c.prev) Util::WriteRegistryDword(L"PrevVersion", c.prev, AppRegistry::InstallerKey);
    EXPECT_EQ(c.kind, Params().kind) << c.section << " " << c.prev;
  }
  ::DestroyWindow(frame.GetWindow());
  Settings::SettingsManager::Instance().General.DefaultSection.Assign(0);
}

// The holder's forwarding with and without a core.
TEST_F(HolderTest, forwarding_operations_without_a_core_answer_empty) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.StopCore();
  EXPECT_FALSE(frame.GetFreeSpace());
  EXPECT_TRUE(frame.GetFreeSpaceText(true).empty());
  EXPECT_TRUE(frame.GetRemoteConfigValues().empty());
  EXPECT_FALSE(frame.GetDiskInfo());
  bool called = false;
  frame.SetUnlimitedAutoupload(true, [&](const sarvel::core::detail::rest_api_result&) { called = true; });
  frame.SetGallerixDownload(true, (temp.path() / L"gallery").wstring(), false);
  EXPECT_FALSE(fs::exists(temp.path() / L"gallery")) << "nothing without a core";
  frame.GetPublicLink("a.txt", false);
  frame.EmptyTrash();
  frame.AddOverlayPath("a.txt");
  EXPECT_FALSE(frame.GetSyncedCloudPath((sync_folder / L"a.txt").wstring(), nullptr, nullptr));
  pump_pending();
  EXPECT_FALSE(called);
  EXPECT_EQ(0, PublishBalloons(frame));
  ::DestroyWindow(frame.GetWindow());
}

// An upload asked to delete its local copy recycles it once the cloud holds
// it, but only when the file is still the one the upload took (same size and
// last-write time); a folder goes once nothing but folders is left in it.
TEST_F(HolderTest, uploads_that_delete_the_local_copy_recycle_only_what_they_sent) {
  using TaskPtr = boost::shared_ptr<sarvel::core::detail::task2>;
  ASSERT_TRUE(sarvel::test::keep_host_trash_in(temp.path() / L"trash"));
  const fs::path recycled = temp.path() / L"trash" / L"Trash" / L"files";
  emulator.tree().make_folder("Up");
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  frame.OnLoggedIn("tok-holder", "4001", "ann");
  ASSERT_TRUE(frame.IsCoreStarted());
  // "Up" kept online only: the uploads are transfers, not copies into the sync folder.
  const auto synced = [&] { return frame.GetCore()->engine->url_sync_state("Up/moved.txt", true, false, false); };
  ASSERT_TRUE(pump_until(
      [&] {
        if (synced()) frame.GetCore()->synchronization()->set_sync("Up", false);
        return !synced();
      },
      std::chrono::seconds(60)))
      << "\"Up\" is still synced";

  const auto write = [](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.wstring().c_str(), std::ios::binary) << bytes;
  };
  const auto writeTime = [](const fs::path& file, FILETIME* read, const FILETIME* set) {
    const HANDLE h = ::CreateFileW(file.wstring().c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL done = read ? ::GetFileTime(h, nullptr, nullptr, read) : ::SetFileTime(h, nullptr, nullptr, set);
    ::CloseHandle(h);
    return done != FALSE;
  };
  enum Change { Unchanged, Grown, Touched };
  // Applied after the core completed the upload, before the window thread hears of it.
  const auto change = [&](const fs::path& file, Change how) {
    FILETIME time = {};
    if (how == Unchanged || !writeTime(file, &time, nullptr)) return how == Unchanged;
    if (how == Grown) {
      std::ofstream(file.wstring().c_str(), std::ios::binary | std::ios::app) << "more";
    } else {
      ULARGE_INTEGER later = {};
      later.LowPart = time.dwLowDateTime;
      later.HighPart = time.dwHighDateTime;
      later.QuadPart += 600000000ull;  // a minute
      time.dwLowDateTime = later.LowPart;
      time.dwHighDateTime = later.HighPart;
    }
    // Grown keeps its write time, so only the size tells it apart.
    return writeTime(file, nullptr, &time);
  };
  const auto coreTask = [&](const fs::path& path) {
    const auto core = frame.GetCore();
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    for (const auto& entry : core->tasks)
      if (entry.second && entry.second->is_upload() && entry.second->path == path) return entry.second;
    return TaskPtr();
  };
  // Every task of the item (a folder's own and its files') seen completed by the window thread.
  const auto allSeenCompleted = [&](const fs::path& item) {
    int seen = 0;
    for (const auto& entry : frame.GetTasks()) {
      const TaskPtr& task = entry.second;
      if (!task || !task->is_upload() || task->path.empty()) continue;
      fs::path up = task->path;
      while (!up.empty() && up != item) up = up.parent_path();
      if (up.empty()) continue;
      if (task->state != 5) return false;
      ++seen;
    }
    return seen > 0;
  };

  const struct {
    const wchar_t* name;
    bool folder;
    bool deleteLocal;
    Change change;
    bool recycled;
  } cases[] = {
      {L"moved.txt", false, true, Unchanged, true},
      {L"copied.txt", false, false, Unchanged, false},
      {L"grown.txt", false, true, Grown, false},
      {L"touched.txt", false, true, Touched, false},
      {L"tree", true, true, Unchanged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sarvel::core::detail::wide_to_utf8(c.name));
    const fs::path item = temp.path() / L"local" / c.name;
    const std::string cloud = "Up/" + fs::path(c.name).string();
    std::vector<std::string> files;
    if (c.folder) {
      write(item / L"one.txt", "one bytes");
      write(item / L"sub" / L"deep" / L"two.txt", "two bytes");
      fs::create_directories(item / L"sub" / L"empty");
      files = {cloud + "/one.txt", cloud + "/sub/deep/two.txt"};
    } else {
      write(item, "content of " + fs::path(c.name).string());
      files = {cloud};
    }
    frame.Upload(item.wstring(), cloud, false, c.deleteLocal);
    // Without pumping the window thread the completion waits in its queue.
    ASSERT_TRUE(sarvel::test::wait_until(
        [&] {
          const TaskPtr task = coreTask(item);
          return task && task->state == 5;
        },
        std::chrono::seconds(60)))
        << "the core completed no upload\n"
        << sarvel::test::temp_folder::read_file(fs::path(frame.GetUserFolder()) / L"core2.log");
    for (const std::string& file : files) EXPECT_TRUE(emulator.tree().content(file)) << file;
    ASSERT_TRUE(change(item, c.change));
    ASSERT_TRUE(pump_until([&] { return allSeenCompleted(item); }, std::chrono::seconds(60)));
    pump_pending();
    std::string left;
    boost::system::error_code ignored;
    for (fs::recursive_directory_iterator it(item, ignored), end; !ignored && it != end; it.increment(ignored))
      left += it->path().string() + "\n";
    EXPECT_EQ(!c.recycled, fs::exists(item)) << "left:\n" << left;
    if (c.folder) EXPECT_TRUE(emulator.tree().find(cloud + "/sub/empty")) << "the empty folder is uploaded";
    if (sarvel::test::running_under_wine())
      EXPECT_EQ(c.recycled, fs::exists(recycled / c.name)) << "recycled, not deleted";
  }
  if (sarvel::test::running_under_wine()) {
    EXPECT_TRUE(fs::exists(recycled / L"tree" / L"sub" / L"empty")) << "the folder tree goes whole";
    EXPECT_TRUE(fs::exists(recycled / L"one.txt") && !fs::exists(recycled / L"tree" / L"one.txt"))
        << "the files went one by one before it";
  }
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
