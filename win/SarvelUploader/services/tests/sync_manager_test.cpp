// The sync manager inside the hidden frame with the real facade and engine
// against the emulator: the core's states as status kinds, a sync error as
// its item, the question after a turn-off left local copies, the selection
// cache, and what it does before the core is there.
#include "win/SarvelUploader/services/sync_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/synchronization.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/services/tests/sync_test_support.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/make_shared.hpp>

#include <atomic>
#include <fstream>

#include <shlobj.h>

namespace {

using namespace sync_test;
using sarvel::core::detail::make_core_error_code;
using sarvel::core::detail::synchronization_state_info;
using sarvel::test::ui::pump_until;
using sarvel::test::ui::save_screenshot;

// A generous limit for waits on work that crosses threads. Where pump_until runs into it, the
// ASSERT_TRUE or EXPECT_TRUE around the call fails the test.
const auto Long = std::chrono::seconds(120);

// The registry is one object for the whole process; ClearStatus empties kinds 1 to 9 between
// fixture tests. The kinds read below are 5 while syncing, 6 for a sync error, 7 for sync off and
// 8 for synced.
bool Has(int kind) { return AppStatusRegistry::Instance().Contains(kind) != 0; }

// The core's state object publishes as the engine would.
void Publish(CMainFrame& frame, std::int32_t state, int error = 0, const wchar_t* path = L"") {
  // The manager takes the state up later, while the test pumps messages, so callers wait for
  // GetLastState to show the value before they look at the registry.
  synchronization_state_info info;
  info.state = state;
  // Error 0 leaves the default error code in place, so such a state carries no error.
  if (error) info.error = make_core_error_code(error);
  info.path = path;
  frame.GetCore()->synchronization()->state()->notify(info);
}

// A plain TEST without the fixture: no frame and no emulator exist, so the manager has no core
// behind it and the test does its own cleaning at both ends.
TEST(sync_manager, before_start_every_operation_falls_back) {
  RemoveState();
  const sarvel::test::temp_folder logs;
  // No user is logged in, so the log goes to a temporary folder of its own.
  Logging::OpenGuiLog(logs.path().wstring());
  Settings::SettingsManager::Instance().User.SyncFolder.Assign(L"C:\\Sync Ann");
  // Starting from off makes the check after EnableSync meaningful: the setting must still be false
  // because there is no core to switch on.
  Settings::SettingsManager::Instance().Advanced.SyncEnabled.Assign(false);
  const auto manager = boost::make_shared<SyncManager>();
  // True comes back although nothing was done; the log lines checked at the end are the trace of
  // the refused call.
  EXPECT_TRUE(manager->SaveToComputer("docs/a"));
  EXPECT_TRUE(manager->KeepOnlineOnly("docs/b"));
  manager->EnableSync();
  EXPECT_FALSE(Settings::SettingsManager::Instance().Advanced.SyncEnabled.Get());
  EXPECT_FALSE(manager->IsSyncEnabled());
  // The root's local path comes straight from the setting. A path below it gives an empty string,
  // because without the core nothing is known to be on the computer.
  EXPECT_EQ(L"C:\\Sync Ann", manager->GetLocalPath("", false));
  EXPECT_EQ(L"", manager->GetLocalPath("docs", false));
  EXPECT_EQ(0, manager->GetOverlayState("docs"));
  EXPECT_FALSE(manager->HasUnsyncedLocalCopy("docs"));
  const Uploader::SelectionSyncState state = manager->GetSelectionState({"docs"}, true);
  EXPECT_FALSE(state.anySynced);
  EXPECT_FALSE(state.anyNotSynced);
  // An "all" over nothing: no item was counted as unsynced, so none contradicts it and it stays
  // true while the "any" fields stay false.
  EXPECT_TRUE(state.allUnsyncedWithLocalCopy);
  EXPECT_FALSE(state.rootSynced);
  // 0xFFFF is what the manager holds until a first state arrives.
  EXPECT_EQ(0xFFFF, manager->GetLastState().state);
  // Closed before reading, so that the file is complete.
  Logging::CloseGuiLog();
  const std::string log = sarvel::test::temp_folder::read_file(logs.path() / L"gui.log");
  EXPECT_NE(std::string::npos, log.find("Save to computer \"docs/a\" /a error - coreSync_ is null")) << log;
  EXPECT_NE(std::string::npos, log.find("Keep online only \"docs/b\" /a error - coreSync_ is null")) << log;
  EXPECT_EQ(std::string::npos, log.find("Sync enabled")) << log;
  // The settings outlive this test in the same process, so the switch is put back on.
  Settings::SettingsManager::Instance().Advanced.SyncEnabled.Assign(true);
  RemoveState();
}

class SyncManagerTest : public SyncTest {
protected:
  // Called after Login, and the reference is used only while the frame lives.
  SyncManager& Manager(CMainFrame& frame) { return *frame.GetSyncManagerService(); }
  // Synced, not syncing and not switched off. An error item, kind 6, is not looked at here.
  bool Idle() { return Has(8) && !Has(5) && !Has(7); }
};

TEST_F(SyncManagerTest, the_cores_states_become_status_kinds) {
  emulator.tree().put_file("a.txt", "12345");
  CMainFrame frame;
  Login(frame);
  SyncManager& manager = Manager(frame);
  // The engine must be at rest first. Its own states would otherwise mix with the published ones
  // and change the kinds between a publish and its checks.
  ASSERT_TRUE(pump_until([&] { return Idle(); }, Long)) << "the first listing ends idle; kinds " << StatusKinds() << ", state "
                                                       << manager.GetLastState().state;
  EXPECT_TRUE(manager.IsSyncEnabled());

  // Every state value as the core's state object publishes it, while sync is on.
  const struct {
    // The rows build on each other, so their order matters. State 4 sets the error item; state 0
    // then adds syncing but leaves the error, which is why both are expected there. The next state
    // 1 clears both and sets synced, and 99 leaves that as it was.
    std::int32_t state;
    int error;
    bool syncing, failed, synced;
  } states[] = {
      {3, 0, true, false, false},  {1, 0, false, false, true}, {2, 0, true, false, false},
      {4, 7, false, true, false},  {0, 0, true, true, false},  {1, 0, false, false, true},
      {99, 0, false, false, true},  // an unknown state changes only the sync-off item
  };
  for (const auto& s : states) {
    Publish(frame, s.state, s.error);
    // Neighbouring rows have different states, so this wait cannot pass on the value of the row
    // before.
    ASSERT_TRUE(pump_until([&] { return manager.GetLastState().state == s.state; }, Long)) << s.state;
    EXPECT_EQ(s.syncing, Has(5)) << s.state;
    EXPECT_EQ(s.failed, Has(6)) << s.state;
    EXPECT_EQ(s.synced, Has(8)) << s.state;
    EXPECT_FALSE(Has(7)) << s.state;
  }

  // Switched off: the core pauses, and only the sync-off item follows, also for an error.
  manager.DisableSync();
  // The setting changes inside the call, while the sync-off item needs the pump below because it
  // follows the core's pause.
  EXPECT_FALSE(Settings::SettingsManager::Instance().Advanced.SyncEnabled.Get());
  ASSERT_TRUE(pump_until([&] { return Has(7); }, Long));
  Publish(frame, 4, 2, L"big.bin");
  // The manager records the state even while sync is off. That gives the test something to wait
  // for before it checks that no error item appeared.
  ASSERT_TRUE(pump_until([&] { return manager.GetLastState().state == 4; }, Long));
  EXPECT_FALSE(Has(6)) << "no error item while sync is off";
  EXPECT_TRUE(Has(7));

  manager.EnableSync();
  EXPECT_TRUE(Settings::SettingsManager::Instance().Advanced.SyncEnabled.Get());
  // Idle also demands that kind 7 is gone, so this covers the removal of the sync-off item too.
  ASSERT_TRUE(pump_until([&] { return Idle(); }, Long));
  const std::string log = GuiLog();
  EXPECT_NE(std::string::npos, log.find("Sync disabled")) << log;
  EXPECT_NE(std::string::npos, log.find("Sync enabled")) << log;
  ::DestroyWindow(frame.GetWindow());
}

class SyncErrorFlowTest : public SyncManagerTest {
protected:
  // SetUp calls this before the account goes to the emulator, so the limit is in force from the
  // first login. The 100-byte file below is well above 10.
  void Prepare(sarvel::test::cloud_account& account) override { account.max_file_size = 10; }
};

TEST_F(SyncErrorFlowTest, a_file_above_the_limit_becomes_the_error_item_with_balloon_and_menu_entry) {
  // The stream is a temporary and closes at the end of the statement, so the whole file is on disk
  // before the core starts and meets it.
  std::ofstream((sync_folder / L"big.bin").string(), std::ios::binary) << std::string(100, 'x');
  CMainFrame frame;
  Login(frame);
  ASSERT_TRUE(pump_until([] { return Has(6); }, Long)) << CoreLog();
  EXPECT_FALSE(Has(5));
  EXPECT_FALSE(Has(8));
  // The cast gives null when some other kind of item is on top, and the assertion then stops the
  // test before the item is used.
  const auto item = boost::dynamic_pointer_cast<SyncError>(AppStatusRegistry::Instance().GetTopItem());
  ASSERT_TRUE(item);
  EXPECT_EQ(make_core_error_code(2), item->GetError());
  EXPECT_EQ(L"big.bin", item->GetPath());

  // The account's limit, read from the disk information.
  const std::wstring status = item->GetStatusText();
  // Only the beginning is compared, as the formatted size follows it.
  const std::wstring start = L"Unable to upload files larger than ";
  ASSERT_EQ(0u, status.find(start)) << status;
  EXPECT_GT(status.size(), start.size()) << "the size is known";
  HMENU menu = ::CreatePopupMenu();
  EXPECT_TRUE(item->AppendMenuItems(menu));
  wchar_t entry[256] = {};
  // The call returns the number of characters copied, and 0 when the menu has no such command. The
  // buffer starts zeroed, so the comparison below is well defined in both cases.
  EXPECT_GT(::GetMenuStringW(menu, SyncError::MenuCommand, entry, 256, MF_BYCOMMAND), 0);
  ::DestroyMenu(menu);
  EXPECT_EQ(status, entry);

  // The frame offered the item's balloon to its displayer when the kind became top.
  const BalloonDisplayer& displayer = frame.GetBalloonDisplayer();
  // The balloon may already be showing or may still wait its turn, depending on timing, so the
  // current one is tried first and then the front of the queue.
  boost::shared_ptr<CBalloonInfo> balloon = displayer.GetCurrent();
  if (!balloon && !displayer.GetPending().empty()) balloon = displayer.GetPending().front();
  ASSERT_TRUE(balloon);
  EXPECT_EQ(L"Sarvel", balloon->title);
  EXPECT_EQ(0u, balloon->text.find(L"Unable to upload \"big.bin\". This file is larger than  ")) << balloon->text;
  // The frame has already fetched the balloon, so a second request on the same item gives null.
  EXPECT_FALSE(item->GetBalloon()) << "once per problem";
  ::DestroyWindow(frame.GetWindow());
}

// Wine's folder browser cannot be driven by a test: once given a folder, this
// one answers with it; everything else is the program's.
class ChosenDestination : public CSyncUserInterface {
public:
  // An empty answer is the switch: the real browser opens, and asked_forbidden stays untouched.
  // With an answer set, no window appears, the forbidden folder is recorded and true reports a
  // choice.
  bool ChooseMoveDestination(HWND owner, const std::wstring& forbidden, std::wstring& chosen) override {
    if (answer.empty()) return CSyncUserInterface::ChooseMoveDestination(owner, forbidden, chosen);
    asked_forbidden = forbidden;
    chosen = answer;
    return true;
  }
  std::wstring answer, asked_forbidden;
};

class TurnOffTest : public SyncManagerTest {
protected:
  void SetUp() override {
    SyncManagerTest::SetUp();
    // This must follow the base SetUp, which registers its own windows object and would replace
    // the chooser. TearDown unregisters it before the member is destroyed.
    Uploader::SetSyncUserInterface(&chooser);
  }
  ChosenDestination chooser;
  // The caller closes the handle; until then the file stays in place. A failed open gives
  // INVALID_HANDLE_VALUE.
  HANDLE Lock(const fs::path& file) {
    // Open without delete sharing: the core cannot remove the file.
    return ::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
};

TEST_F(TurnOffTest, a_turn_off_that_left_local_copies_asks_the_user_and_moves_them) {
  emulator.tree().make_folder("/docs");
  emulator.tree().make_folder("/keep");
  emulator.tree().put_file("/docs/a.txt", "aaa");
  emulator.tree().put_file("/docs/b.txt", "bbb");
  emulator.tree().put_file("/keep/c.txt", "ccc");
  // Beside the sync folder, not inside it, so it is a permitted destination.
  const fs::path moved = temp.path() / L"moved";
  fs::create_directories(moved);
  CMainFrame frame;
  Login(frame);
  SyncManager& manager = Manager(frame);
  // A new user keeps folders online only: the user chooses to keep these on the computer.
  ASSERT_TRUE(pump_until([&] { return Idle(); }, Long));
  EXPECT_TRUE(manager.SaveToComputer("docs"));
  EXPECT_TRUE(manager.SaveToComputer("keep"));
  // Idle alone could still be the state from before the two calls, so the files themselves must
  // have arrived as well.
  ASSERT_TRUE(pump_until([&] { return Idle() && fs::exists(sync_folder / L"docs" / L"a.txt") &&
                                      fs::exists(sync_folder / L"keep" / L"c.txt"); },
                         Long))
      << StatusKinds();

  // First round: the user wants to move what stayed and is given the folder browser.
  const HANDLE held = Lock(sync_folder / L"docs" / L"a.txt");
  // Without a held file the core could remove everything and the question would not come.
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const std::wstring question = L"Unable to remove some files or folders from your computer";
  std::wstring text, move_text, ok_text;
  // The driver starts watching in its constructor, so it has to exist before the call that leads
  // to the dialog. The lambda runs on the driver's thread and fills the three texts, which are
  // read only after Join.
  DialogDriver ask(question, [&](HWND dialog) {
    text = ControlText(dialog, QrTaskDialog::Dialog::ContentId);
    move_text = ControlText(dialog, MessageDialogs::MoveButtonId);
    ok_text = ControlText(dialog, MessageDialogs::OkButtonId);
    save_screenshot(dialog, "sync_manager", "move_unsynced_question_in_use");
    sarvel::test::ui::send_command(dialog, MessageDialogs::MoveButtonId, BN_CLICKED);
  });
  // Wine's browser does not take a selection sent to it by path (its tree stays
  // empty here), so the test cancels it; the forbidden-folder rule is tested on its own.
  std::atomic<bool> browsed{false}, browser_shown{false};
  std::thread browser_closer([&] {
    HWND dialog = nullptr;
    sarvel::test::wait_until(
        [&] {
          // Reset on each attempt, so that only a window found in this pass counts.
          dialog = nullptr;
          HWND candidate = nullptr;
          // The question dialog has the same window class as the folder browser; the tree control
          // inside tells the browser apart.
          while ((candidate = ::FindWindowExW(nullptr, candidate, L"#32770", nullptr)) != nullptr)
            if (::IsWindowVisible(candidate) && sarvel::test::ui::find_window(candidate, L"SysTreeView32", nullptr))
              dialog = candidate;
          return dialog != nullptr;
        },
        Long);
    if (dialog) {
      // Separates a browser that was seen from a wait that ran out, since browsed becomes true
      // either way and lets the pump below end.
      browser_shown = true;
      save_screenshot(dialog, "sync_manager", "move_destination_browser");
      ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    browsed = true;
  });

  // True here does not mean that the folder was emptied: a.txt is still held open and stays
  // behind.
  EXPECT_TRUE(manager.KeepOnlineOnly("docs"));
  // Each helper thread gives up after 120 seconds, so 240 lets both finish. This is an EXPECT
  // because an early return would destroy browser_closer unjoined, which terminates the process.
  EXPECT_TRUE(pump_until([&] { return ask.Done() && browsed; }, std::chrono::seconds(240)));
  ask.Join();
  browser_closer.join();
  // An assertion may leave the test from here on, as both threads are joined.
  ASSERT_TRUE(ask.Found());
  EXPECT_EQ(L"They may be in use by other programs. Please close those programs and try again, or simply move the "
            L"files from the Sarvel folder.",
            text);
  EXPECT_EQ(L"Move from Sarvel folder", move_text);
  EXPECT_EQ(L"OK", ok_text);
  EXPECT_TRUE(browser_shown);
  EXPECT_TRUE(fs::exists(sync_folder / L"docs" / L"a.txt")) << "cancelled: nothing moved";
  EXPECT_TRUE(fs::is_empty(moved));
  ::CloseHandle(held);

  // Second round: a file the cloud never took is "not synced"; the user moves it out.
  sarvel::test::fault refuse;
  refuse.kind = sarvel::test::fault::status;
  refuse.status_code = 503;
  refuse.method = "PUT";
  refuse.times = 0;
  // The WebDAV side of the emulator serves the disk under "/disk".
  emulator.script_fault("/disk/keep/new.txt", refuse);
  // Written after the fault is in place; otherwise the core could upload the file before the
  // refusal applies.
  std::ofstream((sync_folder / L"keep" / L"new.txt").string()) << "not in the cloud";
  // Turned off once the cloud refused it: the index then knows a local copy the cloud has not.
  ASSERT_TRUE(pump_until(
      [&] {
        // The whole line: a bare "503" also matches the time stamps.
        return UserFile(L"sync_core.log").find("PUT \"keep/new.txt\" 503 ") != std::string::npos;
      },
      Long))
      << UserFile(L"sync_core.log");
  std::wstring not_synced_text;
  // The first driver has finished and been joined, so this one alone answers the second question,
  // although the caption is the same.
  DialogDriver confirm(question, [&](HWND dialog) {
    not_synced_text = ControlText(dialog, QrTaskDialog::Dialog::ContentId);
    save_screenshot(dialog, "sync_manager", "move_unsynced_question_not_synced");
    sarvel::test::ui::send_command(dialog, MessageDialogs::MoveButtonId, BN_CLICKED);
  });
  // From now on the chooser answers without a browser. It has to be set before the turn-off, which
  // leads to the question and then to the choice.
  chooser.answer = moved.wstring();
  EXPECT_TRUE(manager.KeepOnlineOnly("keep"));
  // Done is set after the answer has run, so once it is true the text can be read without a join.
  EXPECT_TRUE(pump_until([&] { return confirm.Done(); }, Long));
  EXPECT_TRUE(confirm.Found()) << UserFile(L"sync_core.log");
  EXPECT_EQ(L"These files are not yet synced to the cloud. If you do not want upload them, then move them from the "
            L"Sarvel folder.",
            not_synced_text)
      << UserFile(L"sync_core.log");
  EXPECT_EQ(sync_folder.wstring(), chooser.asked_forbidden);
  // Below the chosen folder at its place relative to the sync folder.
  EXPECT_TRUE(pump_until([&] { return fs::exists(moved / L"keep" / L"new.txt"); }, Long));
  EXPECT_EQ("not in the cloud", sarvel::test::temp_folder::read_file(moved / L"keep" / L"new.txt"));
  // Gone from the old place as well: the file was moved, not copied.
  EXPECT_FALSE(fs::exists(sync_folder / L"keep" / L"new.txt"));
  ::DestroyWindow(frame.GetWindow());
}

// A view that records the overlay changes it hears.
class OverlayRecorder : public Uploader::ISyncOverlayListener {
public:
  // A null node is recorded under a visible name, so it would show up as a mismatch instead of
  // crashing the test.
  void OnOverlayChanged(const boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>& node, int state) override {
    heard.emplace_back(node ? node->data.name : std::string("<null>"), state);
  }
  std::vector<std::pair<std::string, int>> heard;
};

TEST_F(SyncManagerTest, overlay_changes_reach_the_views_for_nodes_of_the_tree) {
  emulator.tree().put_file("a.txt", "12345");
  CMainFrame frame;
  Login(frame);
  SyncManager& manager = Manager(frame);
  frame.RequestFolderContent("", false);
  // The node must be in the tree first, because a report for a path without a node is dropped.
  ASSERT_TRUE(pump_until([&] { return frame.FindNode("a.txt") != nullptr; }, Long));
  OverlayRecorder view, gone;
  manager.AddOverlayListener(&view);
  // Registering twice must still deliver each change once, and removing twice below must do no
  // harm. The exact list compared later would show a doubled delivery.
  manager.AddOverlayListener(&view);
  manager.AddOverlayListener(&gone);
  manager.RemoveOverlayListener(&gone);
  manager.RemoveOverlayListener(&gone);

  // As the core's overlay cache reports, from one of its threads.
  std::thread([&] {
    // Two of the five get through: a.txt with 2, and a.txt with 5, the highest state passed on.
    // The valid report comes last so that its arrival shows the others were handled.
    const struct {
      const char* path;
      std::int32_t state;
    } reports[] = {{"a.txt", 2}, {"missing.txt", 2}, {"a.txt", 6}, {"", 1}, {"a.txt", 5}};
    for (const auto& r : reports) {
      sarvel::core::detail::overlay_info info;
      info.path = r.path;
      info.state = r.state;
      manager.onOverlayChanged(info);
    }
  }).join();
  // At least two rather than exactly two, so that surplus deliveries end the wait and then fail in
  // the comparison.
  ASSERT_TRUE(pump_until([&] { return view.heard.size() >= 2; }, Long));
  // The invoker runs posts in order: once the last report arrived, every earlier one has.
  const std::vector<std::pair<std::string, int>> expected = {{"a.txt", 2}, {"a.txt", 5}};
  EXPECT_EQ(expected, view.heard) << "a path outside the tree, a state above 5 and the empty path reach nobody";
  EXPECT_TRUE(gone.heard.empty());
  // The manager was given a plain pointer, and view is declared after the frame and so is
  // destroyed before it.
  manager.RemoveOverlayListener(&view);
  ::DestroyWindow(frame.GetWindow());
}

TEST(folder_browser, nothing_at_or_inside_the_sync_folder_may_be_chosen) {
  // No window opens here; only the path rule is asked.
  FolderBrowser browser(nullptr, L"");
  browser.AddForbiddenFolder(L"C:\\Users\\ann\\Sync Ann");
  const struct {
    const wchar_t* folder;
    bool forbidden;
  } cases[] = {
      {L"C:\\Users\\ann\\Sync Ann", true},       {L"C:\\Users\\ann\\Sync Ann\\docs", true},
      {L"c:\\users\\ANN\\sync ann\\docs", true}, {L"C:\\Users\\ann\\Sync Ann2", false},
      {L"C:\\Users\\ann", false},                {L"D:\\Sync Ann", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.forbidden, browser.IsForbidden(c.folder)) << c.folder;
}

TEST_F(SyncManagerTest, a_failed_move_is_told_in_its_dialog) {
  CMainFrame frame;
  // Created without a login: the dialog needs an owner window but no core.
  ASSERT_TRUE(frame.Create());
  std::wstring content, close_text;
  DialogDriver failed(L"Error moving files", [&](HWND dialog) {
    content = ControlText(dialog, QrTaskDialog::Dialog::ContentId);
    // The same button id that reads "OK" in the question dialog reads "Close" here.
    close_text = ControlText(dialog, MessageDialogs::OkButtonId);
    save_screenshot(dialog, "sync_manager", "move_failed");
    sarvel::test::ui::send_command(dialog, MessageDialogs::OkButtonId, BN_CLICKED);
  });
  // Does not return until the dialog is closed, so the driver that closes it must already be
  // running.
  windows.ShowMoveFailed(frame.GetWindow());
  failed.Join();
  EXPECT_TRUE(failed.Found());
  EXPECT_EQ(L"Failed to move some files or folders.", content);
  EXPECT_EQ(L"Close", close_text);
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(SyncManagerTest, a_held_locker_answers_from_the_cache) {
  emulator.tree().make_folder("/on");
  emulator.tree().make_folder("/off");
  emulator.tree().put_file("/on/x.txt", "x");
  emulator.tree().put_file("/off/y.txt", "y");
  CMainFrame frame;
  Login(frame);
  SyncManager& manager = Manager(frame);
  ASSERT_TRUE(pump_until([&] { return Idle(); }, Long));
  manager.SaveToComputer("on");
  manager.SaveToComputer("off");
  // The file has to be on the computer before the next call, so that there is a local copy to turn
  // off.
  ASSERT_TRUE(pump_until([&] { return Idle() && fs::exists(sync_folder / L"off" / L"y.txt"); }, Long));
  manager.KeepOnlineOnly("off");
  // Polling works because each call computes afresh while no locker is held; with one, the first
  // answer would be repeated.
  ASSERT_TRUE(pump_until([&] { return manager.GetSelectionState({"off"}, false).anyNotSynced; }, Long));
  EXPECT_FALSE(manager.GetSelectionState({"on"}, false).anyNotSynced);
  EXPECT_FALSE(manager.IsSelectionStateCached(false)) << "nothing is cached without a locker";

  // The cache lasts as long as this pointer, so it is kept in a variable. The second request below
  // compares equal and adds no lasting owner.
  auto locker = manager.LockSelectionState();
  EXPECT_EQ(locker, manager.LockSelectionState()) << "one locker while it lives";
  // The first query under the locker fills the cache, with the flag false.
  EXPECT_TRUE(manager.GetSelectionState({"off"}, false).anyNotSynced);
  EXPECT_TRUE(manager.IsSelectionStateCached(false));
  EXPECT_FALSE(manager.IsSelectionStateCached(true));
  // The same question gave false a few lines above; the true comes from the stored answer for
  // "off".
  EXPECT_TRUE(manager.GetSelectionState({"on"}, false).anyNotSynced) << "the cached answer, whatever the paths";
  EXPECT_FALSE(manager.GetSelectionState({"on"}, true).anyNotSynced) << "the other flag computes and replaces it";
  EXPECT_TRUE(manager.IsSelectionStateCached(true));
  EXPECT_FALSE(manager.IsSelectionStateCached(false));
  // The last owner goes, and the stored answer with it.
  locker.reset();
  EXPECT_FALSE(manager.IsSelectionStateCached(true));
  // The stored answer for this flag was false, from "on", so true shows that it was computed anew.
  EXPECT_TRUE(manager.GetSelectionState({"off"}, true).anyNotSynced);
  EXPECT_EQ(L"", manager.GetLocalPath("off", false)) << "no local place once kept online only";
  ::DestroyWindow(frame.GetWindow());
}


TEST_F(SyncManagerTest, an_item_is_kept_on_the_computer_while_its_selection_syncs_it) {
  emulator.tree().put_file("/on/x.png", "x");
  emulator.tree().put_file("/off/y.png", "y");
  CMainFrame frame;
  Login(frame);
  SyncManager& manager = Manager(frame);
  ASSERT_TRUE(pump_until([&] { return Idle(); }, Long));
  manager.SaveToComputer("on");
  manager.SaveToComputer("off");
  // The wait covers the folder that stays, whose file is the one expected to count as kept below.
  ASSERT_TRUE(pump_until([&] { return Idle() && fs::exists(sync_folder / L"on" / L"x.png"); }, Long));
  manager.KeepOnlineOnly("off");
  ASSERT_TRUE(pump_until([&] { return manager.GetSelectionState({"off"}, false).anyNotSynced; }, Long));
  // A file takes its answer from the folder chosen above it, and the folder itself gives the same
  // one. A path that does not exist counts as not kept.
  const struct {
    const char* path;
    bool kept;
  } cases[] = {{"on/x.png", true}, {"on", true}, {"off/y.png", false}, {"off", false}, {"nowhere/z.png", false}};
  for (const auto& c : cases) EXPECT_EQ(c.kept, manager.IsSynchronized(c.path)) << c.path;
  ::DestroyWindow(frame.GetWindow());
}

}  // namespace
