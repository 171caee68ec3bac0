/*
 * Drives the update manager against the emulated cloud, from a timer tick through the service's
 * download to a balloon or a started installer. A subclass supplies the frame's answers (open
 * windows, idle time) and keeps the balloons and event ids for the tests to inspect. The offered
 * installer is a recording program, so each start leaves a line in a text file instead of changing
 * the machine. Results arrive through the GUI thread's queue, which is why the tests pump messages
 * while they wait. Registry values, settings and the updater folder outlive a test, so the fixture
 * clears them on both sides.
 */
#include "win/SarvelUploader/services/update_manager.hpp"

#include "core/managers/tests/digest_texts.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/tests/quick_test_support.hpp"
#include "win/SarvelUploader/services/tests/update_test_support.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using quick_test::pump_until;

// The program runs in test mode: the marker in a home of its own, made before anything asks.
const bool in_test_mode = [] {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const fs::path home = fs::path(temp) / L"sarvel-quick-home";
  // The folder may remain from an earlier run. The error code form keeps a failure from throwing
  // during static initialization, where nothing could catch it.
  boost::system::error_code ignored;
  fs::create_directories(home, ignored);
  // The stream is a temporary, so the marker is written and closed by the end of this statement.
  std::ofstream((home / L"Sarvel2.test_mode").string()) << "1";
  ::SetEnvironmentVariableW(L"HOMEDRIVE", L"");
  ::SetEnvironmentVariableW(L"HOMEPATH", home.wstring().c_str());
  // The constant exists for the effects of its initializer, which runs before main.
  return true;
}();

using update_test::HasValue;
using update_test::ProgramFolder;

// A missing key or value counts as already deleted, so callers need not know whether anything was
// stored.
void DeleteValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, name);
  ::RegCloseKey(key);
}

// The frame's side as a test sets it; the balloon the frame would hand its displayer is kept.
class FrameUpdateManager : public UpdateManager {
public:
  bool window_open = false;
  DWORD idle_ms = 0;
  // Ids in the order they were counted, repeats included.
  std::vector<int> events;
  std::vector<boost::shared_ptr<CBalloonInfo>> balloons;

  // Asks for presence only, so further events and their order do not fail a test that uses it.
  bool Counted(int id) const { return std::find(events.begin(), events.end(), id) != events.end(); }
  const std::vector<boost::shared_ptr<CBalloonInfo>>& Balloons() const { return balloons; }
  // The qualified name goes past the override below, so this reads the system's real idle time and
  // not idle_ms.
  bool SystemIdle(DWORD& idle) const { return UpdateManager::GetIdleMilliseconds(idle); }

protected:
  bool HasOpenMainWindows() const override { return window_open; }
  void CountUpdateEvent(int id) override { events.push_back(id); }
  void ShowUpdateBalloon(const std::wstring& title, const std::wstring& text, int shown, int clicked, int last,
                         const boost::function<void()>& click) override {
    auto balloon = CBalloonInfo::Make(title, text, shown, clicked, static_cast<std::uint32_t>(last));
    // The click is stored and not run, so a test chooses the moment the user presses the balloon.
    balloon->onClick = click;
    balloons.push_back(balloon);
  }
  bool GetIdleMilliseconds(DWORD& idle) const override {
    idle = idle_ms;
    return true;
  }
};

class UpdateCheckTest : public quick_test::StartedCore {
protected:
  void SetUp() override {
    StartedCore::SetUp();
    // A fatal failure here ends the set-up and skips the test body, whose expectations depend on
    // the test channel and on reminders that are due at once.
    ASSERT_TRUE(Util::IsTestMode()) << "the test program runs in test mode";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
    // In test mode the reminder is due at once.
    Util::WriteRegistryDword(L"TestMode.UpdateBalloonDurationMinutes", 0, AppRegistry::ApplicationKey);
    auto& settings_manager = Settings::SettingsManager::Instance();
    // With automatic updates off, the check would be refused before it reached the service.
    settings_manager.Advanced.AutoUpdate.Assign(true);
    settings_manager.LastAuth.SetToken(token);
    // The recorder's bytes are served as the installer, so running the download proves itself in
    // the record file.
    installer = sarvel::test::temp_folder::read_file(ProgramFolder() / L"command_line_recorder.exe");
    // Empty contents would let the later comparison with the downloaded file succeed without a
    // download.
    ASSERT_FALSE(installer.empty());
    const std::string url = emulator.put_client_file("Sarvel30Setup_x86.exe", installer);
    // Test mode asks the alpha channel with the "test" configuration records.
    emulator.set_installer_offer("alpha", {std::string("3.0.9.2500"),
                                           sarvel::core::detail::transfer_test::sha256_hex(installer), url});
    // The check draws a group from 1 to 10000; a configured group of 10000 covers that range, so
    // the result does not depend on the draw.
    for (const char* mode : {"", "test"})
      emulator.datasync().set_client_configuration(mode, {{"UpdateGroup", "10000"}, {"StableBuild", "3.0.8.2489"}});
    record = folder.path() / L"installer_runs.txt";
    ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", record.wstring().c_str());
    boost::system::error_code ignored;
    // A folder left by an earlier run must not pass for this test's download.
    fs::remove_all(GetUpdaterFolder(), ignored);
    // Started only after the settings, the offer and the configuration records are in place, so
    // the core's first load already finds them.
    StartFacade();
    ASSERT_TRUE(ConfigurationLoaded("test"));
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", nullptr);
    boost::system::error_code ignored;
    // Errors are ignored because a recorder that is still running would keep its own file from
    // being deleted.
    fs::remove_all(GetUpdaterFolder(), ignored);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
    // The settings manager is one for the whole process, so the token would otherwise reach the
    // next test.
    Settings::SettingsManager::Instance().LastAuth.Clear();
    StartedCore::TearDown();
  }

  std::string Runs() const { return sarvel::test::temp_folder::read_file(record); }
  // Counts line ends, so a line still being written is not a run yet. Before the first run there
  // is no file, and the count is 0.
  std::size_t RunCount() const {
    const std::string text = Runs();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Takes the total since the set-up, not the number of new runs, because the record file only
  // grows during a test.
  bool WaitForRun(std::size_t runs) const {
    return pump_until([&] { return RunCount() >= runs; }, std::chrono::seconds(60));
  }
  // What was posted before has run once this has.
  static bool Drain() {
    bool ran = false;
    // A refused post never runs its function, so waiting for it would only use up the time limit.
    if (!GUIThreadInvoker::Post([&ran] { ran = true; }, std::string())) return false;
    return pump_until([&] { return ran; }, std::chrono::seconds(30));
  }
  // Counts how often the service was asked for an installer offer, which lets a test show that a
  // refused check sent nothing.
  std::size_t InstallerRequests() const {
    std::size_t count = 0;
    for (const auto& request : emulator.requests_seen())
      if (request.path == "/v1/disk/clients/win86/installer") ++count;
    return count;
  }

  tree_test::GuiLog log;
  std::string installer;
  fs::path record;
};

// Both rows take the same road up to the finished download; only the open window decides between a
// balloon that waits for a click and a silent start.
TEST_F(UpdateCheckTest, the_check_downloads_our_installer_and_installs_it_when_nobody_uses_the_program) {
  struct Row {
    const char* name;
    bool window_open;
    std::vector<int> events;
    const char* arguments;
  } rows[] = {
      {"a main window is open: the balloon's click installs", true, {20395, 20404}, "-upgrade\n"},
      {"nobody uses the program: installed silently", false, {20402, 20403}, "-upgrade -silent\n"},
  };
  // Runs over both rows: 1 is awaited in the first and 2 in the second.
  std::size_t runs = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FrameUpdateManager manager;
    manager.window_open = row.window_open;
    // 200 seconds without input, the same in both rows, so idle time cannot explain their
    // difference.
    manager.idle_ms = 200000;
    manager.Start(core, frame.get());
    // The tick is delivered by hand, so the test does not wait for the real timer.
    ASSERT_TRUE(manager.OnUpdateTimer(UpdateManager::CheckTimer));
    // A group is drawn and kept for the check.
    DWORD group = 0;
    // Read before any message is pumped: starting the installer deletes this value, as checked at
    // the end of the row.
    ASSERT_TRUE(Util::ReadDwordValue(AppRegistry::ApplicationKey, HKEY_CURRENT_USER, L"UpdateGroup", group));
    EXPECT_GE(group, 1u);
    EXPECT_LE(group, 10000u);

    if (row.window_open) {
      ASSERT_TRUE(pump_until([&] { return !manager.Balloons().empty(); }, std::chrono::seconds(60))) << log.Text();
      EXPECT_EQ(fs::path(GetUpdaterInstallerPath()), fs::path(AppRegistry::GetUpdateFilePath())) << "pending";
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
      EXPECT_TRUE(installer == sarvel::test::temp_folder::read_file(GetUpdaterInstallerPath()));
      const auto& balloon = *manager.Balloons().front();
      EXPECT_EQ(L"Sarvel", balloon.title);
      EXPECT_EQ(L"An update is available. Press here to install it.", balloon.text);
      EXPECT_EQ(20200, balloon.shownEventId);
      EXPECT_EQ(20201, balloon.clickEventId);
      EXPECT_EQ(0u, balloon.iconResourceId);
      EXPECT_EQ(CBalloonInfo::InfoIcon, balloon.infoFlags);
      ASSERT_TRUE(balloon.onClick);
      EXPECT_EQ(runs, RunCount()) << "not before the click";
      // The window closes; the click still installs as things stood when the balloon was made.
      manager.window_open = false;
      balloon.onClick();
    }
    ASSERT_TRUE(WaitForRun(++runs));
    const std::string runs_text = Runs();
    // Takes what follows the last quote in the file. For the second row, a final line of a quoted
    // path and its arguments leaves "  -upgrade -silent" and the line end.
    const std::string last = runs_text.substr(runs_text.rfind('"') + 1);
    // The quoted path, a blank, and the arguments " -upgrade" [" -silent"].
    EXPECT_EQ(std::string("  ") + row.arguments, last);
    for (const int id : row.events) EXPECT_TRUE(manager.Counted(id)) << id;
    EXPECT_FALSE(HasValue(L"UpdateFilePath")) << "run once";
    EXPECT_FALSE(HasValue(L"UpdateGroup")) << "a new group at the next check";
    EXPECT_TRUE(manager.LastReminder().is_not_a_date_time());
    manager.StopUpdates();
  }
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("UPDATE: Check for update"));
  // The text stops at "update_group=" because the number after it is drawn at random; the next
  // check picks the line up behind that number.
  EXPECT_NE(std::string::npos, text.find("UPDATE: current build=2489, server build=2500, downloaded=1, "
                                         "cfg_update_group=10000, update_group="));
  EXPECT_NE(std::string::npos, text.find(", cfg_stable_build=2489, prefix=test"));
  EXPECT_NE(std::string::npos, text.find("UPDATE: Silent update. The application cannot be updated silently: "
                                         "There is an opened Uploader's window."));
  EXPECT_NE(std::string::npos, text.find("UPDATE: start updating... file '"));
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(text, {token}));

  // What Wine answers for the user's idle time under Xvfb.
  DWORD idle = 0;
  FrameUpdateManager plain;
  EXPECT_TRUE(plain.SystemIdle(idle)) << "Wine keeps the last input time";
}

TEST_F(UpdateCheckTest, a_record_of_the_service_is_checked_before_anything_is_stored) {
  FrameUpdateManager manager;
  // An open window rules out the silent way, so an accepted record shows itself as one more
  // balloon.
  manager.window_open = true;
  manager.Start(core, frame.get());
  // It has the real installer's file name and it exists, so only its folder can be the ground for
  // refusal.
  const fs::path elsewhere = folder.path() / L"Sarvel30Setup_x86.exe";
  {
    std::ofstream(elsewhere.string()) << "not ours";
  }
  const auto record_of = [](bool downloaded, const std::wstring& path) {
    auto r = boost::make_shared<UpdateManager::UpdateParams>();
    r->current_build = 2489;
    r->server_build = 2500;
    r->downloaded = downloaded;
    r->installer_path = sarvel::core::detail::wide_to_utf8(path);
    return r;
  };
  // The path is the right one here, so the refusal comes from the error alone.
  auto failed = record_of(true, GetUpdaterInstallerPath());
  failed->error = sarvel::core::detail::core2_error("check", sarvel::core::detail::make_core2_error_code(3), 500,
                                                    std::string(), std::string());
  const std::wstring ours_roundabout =
      (fs::path(GetUpdaterFolder()) / L".." / fs::path(GetUpdaterFolder()).filename() / L"Sarvel30Setup_x86.exe")
          .make_preferred()
          .wstring();
  struct Row {
    const char* name;
    UpdateManager::UpdateParamsPtr record;
    bool stored;
    const char* line;
  } rows[] = {
      {"empty", nullptr, false, "UPDATE: have received update_params, result is empty"},
      {"error set", failed, false, "UPDATE: error is '"},
      {"a path outside the updater folder", record_of(true, elsewhere.wstring()), false,
       "UPDATE: not our installer, not stored: '"},
      {"a path of another folder's name", record_of(true, (folder.path() / L"x" / L"..").wstring()), false,
       "UPDATE: not our installer, not stored: '"},
      {"an empty path", record_of(true, L""), false, "UPDATE: not our installer, not stored: ''"},
      {"our installer, written another way", record_of(true, ours_roundabout), true,
       "UPDATE: showing balloon about new version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteValue(L"UpdateFilePath");
    const std::size_t shown_before = manager.Balloons().size();
    // The result comes in on another thread, as from the service. The join ensures its work is
    // queued before Drain queues its own.
    std::thread([&] { manager.OnUpdateParams(row.record); }).join();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(row.stored, HasValue(L"UpdateFilePath"));
    EXPECT_EQ(shown_before + (row.stored ? 1u : 0u), manager.Balloons().size());
    EXPECT_NE(std::string::npos, log.Text().find(row.line)) << log.Text();
  }

  // A waiting installer: every 3012 tick tries the silent way (a window is open), then reminds.
  const std::size_t shown = manager.Balloons().size();
  // The last row left its path in the registry, and that is the waiting installer this tick finds.
  EXPECT_TRUE(manager.OnUpdateTimer(UpdateManager::ReminderTimer));
  EXPECT_EQ(shown + 1, manager.Balloons().size()) << "due on every tick in test mode";
  // False tells the caller that this timer id is not one of the manager's.
  EXPECT_FALSE(manager.OnUpdateTimer(3005));

  // Nothing downloaded: the updater folder goes.
  fs::create_directories(GetUpdaterFolder());
  std::thread([&] { manager.OnUpdateParams(record_of(false, L"")); }).join();
  ASSERT_TRUE(Drain());
  EXPECT_FALSE(fs::exists(GetUpdaterFolder()));
  EXPECT_NE(std::string::npos, log.Text().find("UPDATE: removing temporary folder with updater..."));

  // Updates turned off: the check asks nothing; a waiting installer is not installed silently.
  Settings::SettingsManager::Instance().Advanced.AutoUpdate.Assign(false);
  // Forgets the requests made so far, so the count of 0 below covers just the steps from here on.
  emulator.clear_requests();
  manager.CheckForUpdate();
  EXPECT_NE(std::string::npos,
            log.Text().find("UPDATE: We can't check for update, because the user disable autoupdate"));
  manager.window_open = false;
  // Emptied because the comparison below is exact: the refused attempt must count this one event
  // and nothing else.
  manager.events.clear();
  EXPECT_FALSE(manager.TrySilentUpdate());
  EXPECT_EQ(std::vector<int>{20394}, manager.events);
  EXPECT_EQ(0u, InstallerRequests()) << "refused before anything is sent";

  FrameUpdateManager without_core;
  without_core.Start(nullptr, frame.get());
  without_core.CheckForUpdate();
  EXPECT_NE(std::string::npos, log.Text().find("UPDATE: update_manager doesn't exist"));
  without_core.StopUpdates();
  manager.StopUpdates();
}

// The service outlives the manager that asked it, so a late completion must find out that its
// receiver has gone.
TEST_F(UpdateCheckTest, a_completion_after_the_manager_is_gone_reaches_nothing) {
  const auto service = core->update_manager();
  {
    FrameUpdateManager manager;
    manager.Start(core, frame.get());
    // StopUpdates is deliberately not called: the end of the manager alone has to cut the
    // connection.
    manager.CheckForUpdate();
  }  // gone while its check runs
  // The service takes a new check only once the first one completed.
  std::atomic<bool> probed{false};
  UpdateManager::UpdateParams probe;
  probe.completion = [&probed](const UpdateManager::UpdateParamsPtr&) { probed = true; };
  ASSERT_TRUE(pump_until(
      [&] {
        // Repeated because a check offered while the first is running is not taken. Once the
        // probe's completion has run, the first check is known to be over.
        service->check(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return probed.load();
      },
      std::chrono::seconds(60)));
  // Gives anything the first completion posted its turn on the GUI thread before the log is read.
  ASSERT_TRUE(Drain());
  // A handled result writes this line, as the first test shows, so its absence means the result
  // was dropped.
  EXPECT_EQ(std::string::npos, log.Text().find("UPDATE: current build=")) << "the completion reached nothing";
}

}  // namespace
