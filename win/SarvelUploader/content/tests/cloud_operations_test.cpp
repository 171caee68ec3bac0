// The user's cloud operations through the real holder in the hidden main
// frame, with the real facade against the emulator: requests, the completions
// posted to the GUI thread, server-side operations followed to their end, the
// progress windows and the messages, and the task manager's batches.
#include "win/SarvelUploader/content/cloud_operations.hpp"
#include "win/SarvelUploader/localization/localization.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/cloud_operation_progress.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/progress_dialog.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

namespace fs = boost::filesystem;
using sarvel::core::detail::action_base_result;
using sarvel::core::detail::rest_api_result;
using sarvel::core::detail::task2;
using sarvel::test::ui::pump_until;

// Upper limit for a wait, not a delay: pump_until returns as soon as its condition holds, so only
// a failing test spends the whole minute.
constexpr std::chrono::seconds patience(60);

using signed_in_test::RemoveState;

// Destroys the windows directly instead of pressing their button. A test outside the fixture has
// to call this itself, since TearDown does it for fixture tests only.
void CloseOpenMessages() {
  for (const auto& dialog : ModelessDialogs::GetOpen()) ::DestroyWindow(dialog->m_hWnd);
}

// The window painted first, as the user sees it.
void Shot(HWND window, const std::string& test, const std::string& state) {
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // The condition is never true, so this is a fixed pause of 300 ms. Messages are still dispatched
  // during it, which lets paints caused by the redraw finish before the picture is taken.
  sarvel::test::ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
  sarvel::test::ui::save_screenshot(window, test, state);
}

// Reads a child control by its id. Tests that care whether a control exists at all call GetDlgItem
// themselves, because an empty text would not tell a missing control from a blank one.
std::wstring ItemText(HWND window, int id) { return sarvel::test::ui::window_text(::GetDlgItem(window, id)); }

// Records what the tree announces, to wait for a node's change.
class DiskRecorder : public Uploader::IDiskListener {
public:
  // Keeps the last list only. The parameter hides the field of the same name, so the field has to
  // be reached through this.
  void OnDiskChanged(const Uploader::DiskNodePtr&, const Uploader::DiskNodeList&, const Uploader::DiskNodeList&,
                     const Uploader::DiskNodeList& changed) override {
    for (const auto& node : changed) this->changed.push_back(node);
  }
  bool Saw(const Uploader::DiskNodePtr& node) const {
    return std::find(changed.begin(), changed.end(), node) != changed.end();
  }
  // Grows through the whole test and is not cleared between steps. The shared pointers keep
  // recorded nodes alive even after they have left the tree.
  std::vector<Uploader::DiskNodePtr> changed;
};

// Runs a real main frame against an emulated cloud with a clock the test moves by hand. The
// facade, the dialogs and the clock are replaced for the whole process, so what SetUp installs
// TearDown has to put back, or the next test would use objects that no longer exist.
class OperationsTest : public ::testing::Test {
protected:
  // The order matters. Old state goes first so that no earlier settings are read, the account
  // exists before anything can sign in with it, and the frame is made last, when the core, the
  // settings, the dialogs and the clock it will use are all in place.
  void SetUp() override {
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-ops");
    signed_in_test::UseEmulatedCore(emulator, signed_in_test::PollOperationsQuickly);
    auto& settings = Settings::SettingsManager::Instance();
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    // Nothing is kept on the computer: every action goes to the REST API.
    settings.Advanced.SyncEnabled.Assign(false);
    // A plain pointer to a fixture member is handed over, so TearDown has to set it back to null
    // before the fixture is destroyed.
    Uploader::SetOperationDialogs(&dialogs);
    // Time stands still at this value until a test adds to it. A window that should appear after
    // several seconds can then be tested without waiting, and it cannot appear early on a slow
    // machine.
    now = CloudOperationProgress::Clock::now();
    CloudOperationProgress::SetClock([this] { return now; });
    frame.reset(new CMainFrame);
  }
  // Undoes SetUp from the user's side inwards: messages, then the frame's window, then the frame,
  // and only then the hooks the frame may still use while it is being destroyed. State on disk
  // goes last, once the frame that used it is gone.
  void TearDown() override {
    CloseOpenMessages();
    // The window is missing when a test stopped before Create succeeded, so it is checked before
    // it is destroyed.
    if (frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    Uploader::SetOperationDialogs(nullptr);
    // An empty function replaces the lambda that captured this fixture, which would otherwise be
    // left pointing at a destroyed object.
    CloudOperationProgress::SetClock(boost::function<CloudOperationProgress::Clock::time_point()>());
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // Signed in, with the root listed into the tree.
  void Start(const std::vector<std::string>& names) {
    // A failed ASSERT returns from this method only, not from the test that called it. Callers
    // therefore wrap Start in ASSERT_NO_FATAL_FAILURE, so that a test does not go on without a
    // listed root.
    ASSERT_TRUE(frame->Create());
    // The token has to be the one SetUp gave the emulator's account, or the requests would not
    // belong to a known user.
    frame->OnLoggedIn("tok-ops", "4001", "ann");
    ASSERT_TRUE(frame->GetCore());
    // The recorder is attached before the listing is requested, so the changes that the listing
    // brings are recorded too.
    frame->AddDiskListener(&disk);
    frame->RequestFolderContent("", false);
    // Waits for each name the test will use, not just for the first answer. Only the root is
    // listed here: a test that needs the content of a subfolder has to request it itself.
    ASSERT_TRUE(pump_until([&] {
      for (const auto& name : names)
        if (!frame->FindNode(name)) return false;
      return true;
    }, patience)) << "the root listing never arrived\n" << Requests() << CoreLog();
  }
  // Delivers the timer message by hand. SendMessage returns after the frame has handled it, so the
  // progress windows are up to date on the next line, with no wait for a real timer.
  void Tick() { ::SendMessageW(frame->GetWindow(), WM_TIMER, 3005, 0); }
  // Text for failure messages: whether the root node exists, then one line per request the
  // emulator has seen. It tells a request that was not sent from an answer that did not reach the
  // tree.
  std::string Requests() const {
    std::string text = std::string("root node: ") + (frame->GetRoot() ? "yes" : "no") + "\n";
    for (const auto& r : emulator.requests_seen()) text += r.method + " " + r.target + "\n";
    return text;
  }
  // The end of the core's log, for failure messages.
  std::string CoreLog() const {
    const std::string text =
        sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"core2.log");
    // Keeps the last 6000 characters so that a failure message stays readable: a log of 10000
    // characters is cut from position 4000, and a shorter one is returned whole.
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }
  // Returned uncut, because tests search it for a given line and count how often that line occurs.
  std::string GuiLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }
  // The uncut log, for searches: a line that is looked for may lie further back than the tail
  // CoreLog returns.
  std::string FullCoreLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"core2.log");
  }
  // Null both for no operation and for two or more, so waiting for a result also shows that
  // exactly one operation is being followed. The returned pointer shares ownership: a test has to
  // release it before it can expect the progress's window to be gone.
  boost::shared_ptr<CloudOperationProgress> OnlyProgress() const {
    const auto& map = frame->GetOperationProgress();
    return map.size() == 1 ? map.begin()->second : boost::shared_ptr<CloudOperationProgress>();
  }
  // Null while there is no progress or while its dialog has not been made yet, which is how the
  // tests see that nothing is shown during the first seconds.
  HWND ProgressWindow(const boost::shared_ptr<CloudOperationProgress>& progress) const {
    return progress && progress->GetDialog() ? progress->GetDialog()->GetWindow() : nullptr;
  }

  // Declaration order matters: members are destroyed in reverse, so the frame at the end goes
  // before the recorder, the dialogs and the emulator it refers to.
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  COperationDialogs dialogs;
  CloudOperationProgress::Clock::time_point now;
  DiskRecorder disk;
  // Made in SetUp, once the facade factory points at the emulator.
  std::unique_ptr<CMainFrame> frame;
};

// Runs the same steps for a rename the server completes and for one it fails, since both look
// alike until the final status arrives.
TEST_F(OperationsTest, a_rename_accepted_by_the_server_is_followed_to_its_end) {
  const struct {
    const char* from;
    const char* to;
    bool success;
  } cases[] = {{"a.txt", "b.txt", true}, {"c.txt", "d.txt", false}};
  for (const auto& c : cases) emulator.tree().put_file(c.from, "some bytes");
  ASSERT_NO_FATAL_FAILURE(Start({"a.txt", "c.txt"}));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto node = frame->FindNode(c.from);
    ASSERT_TRUE(node);
    // Has to be scripted before the rename is sent. The emulator then accepts the change and
    // leaves it running until end_change, which gives the test time to look at the states in
    // between.
    emulator.tree().script_slow_change(c.from);
    frame->RenameItem(c.from, c.to);
    ASSERT_TRUE(pump_until([&] { return static_cast<bool>(OnlyProgress()); }, patience)) << CoreLog();
    auto progress = OnlyProgress();
    // The node is marked busy as soon as its progress exists, well before any window is shown for
    // it.
    EXPECT_EQ(CloudOperations::StateServerOperation, node->data.operationState);
    // From the first status on the node shows its new name.
    const std::wstring shown_name(c.to, c.to + std::strlen(c.to));
    EXPECT_TRUE(pump_until([&] { return node->data.displayName == shown_name; }, patience)) << GuiLog();

    // Nothing is shown for the first five seconds, only the cursor.
    Tick();
    // The clock has not moved since the operation began, so this tick falls inside the delay and
    // must not open a window.
    EXPECT_FALSE(ProgressWindow(progress));
    EXPECT_TRUE(progress->HoldsWaitCursor());
    // Six seconds is just past the delay of five, so the next tick has to open the window. Only
    // the test's clock moves; no real time is spent.
    now += std::chrono::seconds(6);
    Tick();
    const HWND window = ProgressWindow(progress);
    ASSERT_TRUE(window);
    // Once the window is there, it tells the user about the work and the cursor is given back.
    EXPECT_FALSE(progress->HoldsWaitCursor());
    EXPECT_EQ(L"Performing operation", sarvel::test::ui::window_text(window));
    // Each name in the table has five characters ("a.txt"), so adding 5 to the pointer marks its
    // end. A name of another length in the table needs another way to find the end.
    EXPECT_EQ(L"Renaming \"" + std::wstring(c.from, c.from + 5) + L"\" to \"" + std::wstring(c.to, c.to + 5) + L"\".",
              ItemText(window, CProgressDialog::SecondLineId));
    EXPECT_FALSE(::GetDlgItem(window, CProgressDialog::ButtonId)) << "a server operation cannot be cancelled";
    if (c.success) Shot(window, "cloud_operations", "rename_progress");

    // Read after the progress appeared, so the operation started last is the one from this pass of
    // the loop.
    const std::string id = emulator.tree().last_started_operation();
    ASSERT_FALSE(id.empty());
    emulator.tree().end_change(id, c.success);
    ASSERT_TRUE(pump_until([&] { return frame->GetOperationProgress().empty(); }, patience)) << CoreLog();
    // Releases the test's own share of the progress. The frame has dropped its share already, so
    // this is what lets the object and its window go before the next check.
    progress.reset();
    EXPECT_FALSE(::IsWindow(window)) << "the progress's end closes its window";
    // The display name had changed to the new one at the first status. If the server then fails
    // the operation, the node's real name must still be the old one.
    EXPECT_EQ(c.success ? c.to : c.from, node->data.name);
    EXPECT_EQ(Uploader::NodeStateIdle, node->data.operationState);
    EXPECT_TRUE(ModelessDialogs::GetOpen().empty()) << "a server-side failure shows no message";
  }
}

// Covers the case where the server refuses because the target name is taken: the user is told,
// nothing is overwritten, and the core's action that waits for a decision gets its answer.
TEST_F(OperationsTest, a_rename_onto_an_existing_name_shows_the_message_and_cancels_the_action) {
  emulator.tree().put_file("e.txt", "e");
  emulator.tree().put_file("f.txt", "f");
  emulator.tree().make_folder("Dir1");
  emulator.tree().make_folder("Dir2");
  ASSERT_NO_FATAL_FAILURE(Start({"e.txt", "f.txt", "Dir1", "Dir2"}));
  // Files and folders have separate wordings, so each gets its own row with the full expected
  // text.
  const struct {
    const char* from;
    const char* to;
    const wchar_t* text;
    const char* shot;
  } cases[] = {{"e.txt", "f.txt", L"File with filename \"f.txt\" already exists", "file_exists"},
               {"Dir1", "Dir2", L"A folder named \"Dir2\" already exists", "folder_exists"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto node = frame->FindNode(c.from);
    ASSERT_TRUE(node);
    frame->RenameItem(c.from, c.to);
    ASSERT_TRUE(pump_until([] { return ModelessDialogs::GetOpen().size() == 1; }, patience)) << CoreLog();
    const auto message = ModelessDialogs::GetOpen().front();
    EXPECT_EQ(c.text, ItemText(message->m_hWnd, QrTaskDialog::Dialog::ContentId));
    // Control 1 is IDOK, the standard Windows id, which is also the command sent below to close
    // the message.
    EXPECT_EQ(L"OK", ItemText(message->m_hWnd, 1));
    Shot(message->m_hWnd, "cloud_operations", c.shot);
    EXPECT_EQ(c.from, node->data.name);
    // A conflict is answered at once and no server operation starts, so there is nothing to follow
    // and no progress may appear.
    EXPECT_TRUE(frame->GetOperationProgress().empty());
    // The waiting action was answered: cancel.
    EXPECT_TRUE(pump_until([&] { return FullCoreLog().find("USER: resolve_conflict") != std::string::npos; }, patience))
        << CoreLog();
    // Closed through its button, as a user would do it. The message must be gone before the next
    // pass, which waits for exactly one open message.
    sarvel::test::ui::send_command(message->m_hWnd, 1);
    EXPECT_TRUE(pump_until([] { return ModelessDialogs::GetOpen().empty(); }));
  }
  // Both files are still in the cloud under their own names, so the refused rename neither moved
  // the one nor replaced the other.
  EXPECT_TRUE(emulator.tree().find("e.txt"));
  EXPECT_TRUE(emulator.tree().find("f.txt"));
}

// Two deletes whose first answer is not a plain success: an item that is already gone, and one
// whose removal goes on at the server.
TEST_F(OperationsTest, deletes_gone_already_or_running_on_the_server) {
  emulator.tree().put_file("gone.txt", "x");
  emulator.tree().put_file("slow.txt", "x");
  ASSERT_NO_FATAL_FAILURE(Start({"gone.txt", "slow.txt"}));

  // Gone meanwhile: the server's 404 shows nothing and leaves the node idle.
  const auto gone = frame->FindNode("gone.txt");
  gone->data.operationState = 3;  // anything but idle, to see the completion
  // Removed directly in the emulator, behind the frame's back. The tree still holds the node, so
  // the delete is really sent and meets a 404.
  ASSERT_TRUE(emulator.tree().remove("gone.txt"));
  // Starts at -1 so that the 0 checked below has to be a value DeleteItem wrote.
  int result = -1;
  EXPECT_TRUE(frame->DeleteItem("gone.txt", result));
  EXPECT_EQ(0, result);
  // Idle while it is still in the tree; a listing may have taken it out first.
  ASSERT_TRUE(pump_until([&] { return gone->data.operationState == Uploader::NodeStateIdle || gone->parent.expired(); },
                         patience))
      << CoreLog();
  EXPECT_TRUE(ModelessDialogs::GetOpen().empty());
  EXPECT_TRUE(frame->GetOperationProgress().empty());

  // Accepted: busy (6) until the final status, with a delete progress. The
  // core hides an item while its deletion runs, so a listing may take the node
  // out of the tree before the answer: then one log line and nothing else.
  const auto slow = frame->FindNode("slow.txt");
  emulator.tree().script_slow_change("slow.txt");
  EXPECT_TRUE(frame->DeleteItem("slow.txt", result));
  const std::string detached = "An attempt to get an url for the deleted node \"slow.txt\"";
  // Either outcome ends the wait: a progress, or the log line written when the answer finds its
  // node already detached. Waiting for the progress alone would run into the time limit whenever a
  // listing came first.
  ASSERT_TRUE(pump_until([&] { return OnlyProgress() || GuiLog().find(detached) != std::string::npos; }, patience))
      << GuiLog();
  auto progress = OnlyProgress();
  // The detached case. No progress was made, so the checks of the window below do not apply and
  // the test ends after its own checks.
  if (!progress) {
    EXPECT_TRUE(slow->parent.expired());
    EXPECT_NE(CloudOperations::StateServerDelete, slow->data.operationState);
    // The first and the last occurrence are at the same position only if the line was written
    // once. The wait above has already shown that it is there.
    EXPECT_EQ(GuiLog().find(detached), GuiLog().rfind(detached)) << "one line";
    return;
  }
  EXPECT_EQ(CloudOperations::StateServerDelete, slow->data.operationState);
  now += std::chrono::seconds(6);
  Tick();
  const HWND window = ProgressWindow(progress);
  ASSERT_TRUE(window);
  EXPECT_EQ(L"Delete \"slow.txt\".", ItemText(window, CProgressDialog::SecondLineId));
  Shot(window, "cloud_operations", "delete_progress");
  emulator.tree().end_change(emulator.tree().last_started_operation(), true);
  ASSERT_TRUE(pump_until([&] { return frame->GetOperationProgress().empty(); }, patience)) << CoreLog();
  progress.reset();
  EXPECT_FALSE(::IsWindow(window));
  // A listing may have removed the node while the operation ran. A detached node gets no further
  // updates it could be judged by, so its state is checked only while it still has a parent.
  if (!slow->parent.expired()) {
    EXPECT_EQ(Uploader::NodeStateIdle, slow->data.operationState);
  }
  EXPECT_TRUE(ModelessDialogs::GetOpen().empty());
}

// A window shows the folder: the deleted item leaves it at once, not at the
// next listing (the core hides it from the moment its deletion is asked).
TEST_F(OperationsTest, a_delete_leaves_the_shown_folder_at_once) {
  // Two files in one folder: one to delete, and one to show that its neighbour stays.
  emulator.tree().put_file("Docs/keep.txt", "k");
  emulator.tree().put_file("Docs/drop.txt", "d");
  ASSERT_NO_FATAL_FAILURE(Start({"Docs"}));
  // Start listed the root only, so the files inside the folder become nodes only after this
  // request.
  frame->RequestFolderContent("Docs", false);
  ASSERT_TRUE(pump_until([&] { return frame->FindNode("Docs/drop.txt") != nullptr; }, patience)) << Requests();
  frame->OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::DiskFolder, 0, "Docs"));
  // An entry in the list of windows may be null and is skipped. The folder counts as shown when
  // some window has exactly this node selected.
  const auto shows_docs = [&] {
    for (const auto& window : frame->GetMainWindows())
      if (window && window->GetSelectedTreeNode() == frame->FindNode("Docs")) return true;
    return false;
  };
  ASSERT_TRUE(pump_until(shows_docs, patience)) << GuiLog();
  // Holding the node keeps it alive after it leaves the tree, so that its parent can still be
  // asked about.
  const auto drop = frame->FindNode("Docs/drop.txt");
  int result = -1;
  EXPECT_TRUE(frame->DeleteItem("Docs/drop.txt", result));
  // The link to the parent is weak. It expires once the node is taken out of its folder, and that
  // is the sign of removal used here.
  ASSERT_TRUE(pump_until([&] { return drop->parent.expired(); }, patience)) << Requests() << GuiLog();
  EXPECT_FALSE(frame->FindNode("Docs/drop.txt"));
  EXPECT_TRUE(frame->FindNode("Docs/keep.txt"));
  // The item left the window when its deletion was asked; the cloud's delete comes after.
  EXPECT_TRUE(pump_until([&] { return !emulator.tree().find("Docs/drop.txt"); }, patience)) << Requests();
  EXPECT_TRUE(emulator.tree().find("Docs/keep.txt"));
  EXPECT_TRUE(ModelessDialogs::GetOpen().empty());
}

// One move is refused and one is accepted, in the same session, so it also shows that a failure
// does not block the next move.
TEST_F(OperationsTest, failed_moves_show_their_message_and_an_accepted_one_its_progress) {
  emulator.tree().put_file("x.txt", "x");
  emulator.tree().put_file("m.txt", "m");
  emulator.tree().make_folder("Target");
  ASSERT_NO_FATAL_FAILURE(Start({"x.txt", "m.txt", "Target"}));

  sarvel::test::fault refused;
  // Limited to POST so that other requests are answered normally. The second half sends another
  // move to the same path and expects it to be accepted, so the fault must not outlast the first
  // one.
  refused.kind = sarvel::test::fault::status;
  refused.status_code = 403;
  refused.method = "POST";
  emulator.script_fault("/v1/disk/resources/move", refused);
  const auto node = frame->FindNode("x.txt");
  frame->MoveItems({"x.txt"}, "Target");
  ASSERT_TRUE(pump_until([] { return ModelessDialogs::GetOpen().size() == 1; }, patience)) << CoreLog();
  const auto message = ModelessDialogs::GetOpen().front();
  const std::wstring text = ItemText(message->m_hWnd, QrTaskDialog::Dialog::ContentId);
  // Position 0 means that the text starts with this wording. The rest comes from the error itself,
  // so only the status number is looked for in it.
  EXPECT_EQ(0u, text.find(L"Error moving file \"x.txt\": ")) << text;
  EXPECT_NE(std::wstring::npos, text.find(L"403")) << text;
  Shot(message->m_hWnd, "cloud_operations", "move_failed");
  // A refused move must leave the node free for further actions.
  EXPECT_EQ(Uploader::NodeStateIdle, node->data.operationState);
  CloseOpenMessages();

  // Accepted into another folder: the progress names both folders.
  emulator.tree().script_slow_change("m.txt");
  const auto moving = frame->FindNode("m.txt");
  frame->MoveItems({"m.txt"}, "Target");
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(OnlyProgress()); }, patience)) << CoreLog();
  const auto progress = OnlyProgress();
  now += std::chrono::seconds(6);
  Tick();
  const HWND window = ProgressWindow(progress);
  ASSERT_TRUE(window);
  // An item at the top has no parent folder name to show, so the text says "root folder" in its
  // place.
  EXPECT_EQ(L"Moving \"m.txt\" from root folder to \"Target\".", ItemText(window, CProgressDialog::SecondLineId));
  Shot(window, "cloud_operations", "move_progress");
  EXPECT_EQ(CloudOperations::StateServerOperation, moving->data.operationState);
  // Ending the operation by hand after the checks keeps the window open for as long as the test
  // needs it.
  emulator.tree().end_change(emulator.tree().last_started_operation(), true);
  ASSERT_TRUE(pump_until([&] { return frame->GetOperationProgress().empty(); }, patience)) << CoreLog();
  EXPECT_EQ("m.txt", moving->data.name) << "a move to another folder keeps the node's name";
}

// A new folder deleted at once, before any listing held it: it leaves the
// window as any deleted item does, and no copy of it comes back.
TEST_F(OperationsTest, a_new_folder_deleted_at_once_leaves_the_shown_folder) {
  emulator.tree().put_file("Docs/keep.txt", "k");
  ASSERT_NO_FATAL_FAILURE(Start({"Docs"}));
  frame->RequestFolderContent("Docs", false);
  ASSERT_TRUE(pump_until([&] { return frame->FindNode("Docs/keep.txt") != nullptr; }, patience)) << Requests();
  frame->OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::DiskFolder, 0, "Docs"));
  // Adds a node on this computer only; nothing is asked of the cloud until CreateFolder is called
  // with it.
  const auto placeholder = frame->AddNewFolderNode(frame->FindNode("Docs"));
  ASSERT_TRUE(placeholder);
  frame->CreateFolder(placeholder, "Trip 2026");
  // The very same node now carries the final name, not a second one next to it. No messages are
  // pumped between these calls, so the delete below is asked before the tree has handled an answer
  // to the creation.
  ASSERT_EQ(placeholder, frame->FindNode("Docs/Trip 2026"));
  int result = -1;
  EXPECT_TRUE(frame->DeleteItem("Docs/Trip 2026", result));
  EXPECT_TRUE(pump_until([&] { return placeholder->parent.expired(); }, patience))
      << "the deleted new folder stays listed; " << GuiLog();
  // The tree is done with the folder first; the cloud may still be creating it, so its removal
  // there is awaited separately.
  EXPECT_TRUE(pump_until([&] { return !emulator.tree().find("Docs/Trip 2026"); }, patience)) << Requests();
  // A listing after the delete brings back neither the folder nor a copy of it.
  frame->RequestFolderContent("Docs", false);
  ASSERT_TRUE(pump_until([&] { return frame->FindNode("Docs/keep.txt") != nullptr; }, patience));
  EXPECT_FALSE(frame->FindNode("Docs/Trip 2026"));
  // "(2)" is the ending a folder gets when its name is taken. A folder with that name would mean
  // that the creation had been repeated after the first one.
  EXPECT_FALSE(frame->FindNode("Docs/Trip 2026 (2)"));
  EXPECT_FALSE(emulator.tree().find("Docs/Trip 2026 (2)"));
}

// The name is chosen when the placeholder is added, and the placeholder must not stay in the tree
// if the cloud refuses to create the folder.
TEST_F(OperationsTest, a_new_folder_gets_a_free_name_and_a_failed_creation_removes_it) {
  // Takes the default name, so the placeholder has to move on to "New folder (2)".
  emulator.tree().make_folder("New folder");
  ASSERT_NO_FATAL_FAILURE(Start({"New folder"}));
  const auto placeholder = frame->AddNewFolderNode(frame->GetRoot());
  ASSERT_TRUE(placeholder);
  EXPECT_EQ("New folder (2)", placeholder->data.name);
  // Without a parent there is nowhere to add a folder, and the result is a null node.
  EXPECT_FALSE(frame->AddNewFolderNode(Uploader::DiskNodePtr()));

  sarvel::test::fault refused;
  refused.kind = sarvel::test::fault::status;
  refused.status_code = 403;
  refused.method = "PUT";
  emulator.script_fault("/v1/disk/resources", refused);
  // Forgets the requests made by signing in and listing, so that the count below covers the
  // creation alone.
  emulator.clear_requests();
  // An empty name keeps the one the placeholder was given, as the checked request shows.
  frame->CreateFolder(placeholder, std::string());
  EXPECT_EQ(7, placeholder->data.operationState) << "a folder being created";
  ASSERT_TRUE(pump_until([&] { return placeholder->parent.expired(); }, patience)) << CoreLog();
  std::size_t creations = 0;
  for (const auto& r : emulator.requests_seen())
    if (r.method == "PUT" && r.path == "/v1/disk/resources") {
      ++creations;
      // The target holds the name percent-encoded: %20 is a space, %28 and %29 are the brackets,
      // so this is "New folder (2)".
      EXPECT_NE(std::string::npos, r.target.find("New%20folder%20%282%29")) << r.target;
    }
  // Exactly one request: a 403 is final and must not be tried again.
  EXPECT_EQ(1u, creations);
  // The cleanup removes the placeholder and leaves the older folder with the similar name alone.
  EXPECT_TRUE(frame->FindNode("New folder"));
  EXPECT_FALSE(frame->FindNode("New folder (2)"));
}

// A local action's failure, as the file actions report a copy into the sync folder.
class LocalFailure : public action_base_result {
public:
  // The status is all this result knows. The flags below rule out a conflict, an accepted
  // operation and a retry, so it can be read as a plain failure only.
  explicit LocalFailure(std::int32_t status) : status_(status) {}
  bool succeeded() const override { return false; }
  bool is_conflict() const override { return false; }
  bool is_accepted() const override { return false; }
  const std::string& href() const override { return href_; }
  // The error's own message is left empty on purpose of the type: any text shown for it has to be
  // derived from the status.
  boost::shared_ptr<sarvel::core::detail::core2_error> to_error() const override {
    return boost::make_shared<sarvel::core::detail::core2_error>(std::string(), status_);
  }
  bool is_retryable() const override { return false; }
  std::string to_string() const override { return "local"; }
  boost::shared_ptr<action_base_result> clone() const override { return boost::make_shared<LocalFailure>(status_); }

private:
  std::int32_t status_;
  // Stays empty. It is a member because href() returns a reference, which needs a string that
  // lives as long as the object.
  std::string href_;
};

// A failure that knows nothing but its action status is told in the user's
// language, never by the status's own name.
TEST(CloudOperationTexts, a_bare_action_status_reads_as_a_text) {
  // A node made from a path alone counts as a folder, as the expected texts show, so the file has
  // to be marked as one and the folder needs no mark.
  const auto file = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("x.txt"));
  file->data.isDirectory = false;
  file->data.displayName = L"x.txt";
  const auto folder = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("Docs"));
  folder->data.displayName = L"Docs";
  namespace status = sarvel::core::detail::action_status;
  // The expected text is built from the same localized strings the program uses, and the whole
  // text is compared. A rename and a move share one wording, "Error moving", and two different
  // statuses may share one general text.
  const struct {
    std::int32_t status;
    std::int32_t kind;
    Uploader::DiskNodePtr node;
    std::wstring expected;
  } cases[] = {
      // A rename to a name this computer cannot hold ends in the local check.
      {status::fs_error, CloudOperations::KindRename, file,
       L"Error moving file \"x.txt\": " + Localization::GetString(34232)},
      {status::fs_error, CloudOperations::KindMove, folder,
       L"Error moving folder \"Docs\": " + Localization::GetString(34232)},
      {status::network_error, CloudOperations::KindCopy, file,
       L"Error copying file \"x.txt\": " + Localization::GetString(38518)},
      {status::failed_to_parse, CloudOperations::KindDelete, folder,
       L"Error deleting folder \"Docs\": " + Localization::GetString(35124)},
      {status::unnamed, CloudOperations::KindRename, file,
       L"Error moving file \"x.txt\": " + Localization::GetString(35124)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::wstring text = CloudOperations::MakeErrorText(boost::make_shared<LocalFailure>(c.status), c.kind, c.node);
    EXPECT_EQ(c.expected, text);
    // Guards against the technical names getting into a message, in whatever part of the text they
    // might appear.
    for (const wchar_t* name : {L"fs_error", L"network_error", L"failed_to_parse", L"unknown_error", L"Unknown error",
                                L"code="})
      EXPECT_EQ(std::wstring::npos, text.find(name)) << name;
  }
}

// The texts of failed results, as the messages show them.
TEST(CloudOperationTexts, error_texts_by_kind_node_and_error) {
  const auto file = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("x.txt"));
  file->data.isDirectory = false;
  file->data.displayName = L"x.txt";
  const auto folder = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("Docs"));
  folder->data.displayName = L"Docs";
  // Builds a failed REST answer with a recognizable error name, which the checks below look for in
  // the finished text.
  const auto failed = [](std::int32_t http, std::int32_t status) {
    auto result = boost::make_shared<rest_api_result>(http, status);
    result->error = "SomeError";
    return boost::shared_ptr<action_base_result>(result);
  };
  const auto bad = sarvel::core::detail::action_status::bad_http_status;
  // The null rows are the cases where no message is wanted: a delete that finds nothing (404), a
  // conflict (409), a success, a missing result or node, and a kind outside the known ones (4).
  // The same 404 on a move is told, since there the user's item did not arrive. A full disk has
  // its own sentence whatever the kind.
  const struct {
    boost::shared_ptr<action_base_result> result;
    std::int32_t kind;
    Uploader::DiskNodePtr node;
    const wchar_t* prefix;  // null: no text
  } cases[] = {
      {failed(500, bad), CloudOperations::KindRename, file, L"Error moving file \"x.txt\": "},
      {failed(500, bad), CloudOperations::KindMove, folder, L"Error moving folder \"Docs\": "},
      {failed(500, bad), CloudOperations::KindCopy, file, L"Error copying file \"x.txt\": "},
      {failed(500, bad), CloudOperations::KindDelete, folder, L"Error deleting folder \"Docs\": "},
      {failed(404, bad), CloudOperations::KindDelete, file, nullptr},
      {failed(404, bad), CloudOperations::KindMove, file, L"Error moving file \"x.txt\": "},
      {failed(409, bad), CloudOperations::KindMove, file, nullptr},
      {boost::make_shared<LocalFailure>(sarvel::core::detail::action_status::not_enough_space),
       CloudOperations::KindCopy, file, L"No space left on your computer"},
      {failed(0, sarvel::core::detail::action_status::not_enough_space), CloudOperations::KindCopy, file,
       L"No space left on your computer"},
      {failed(500, bad), CloudOperations::KindMove, Uploader::DiskNodePtr(), nullptr},
      {boost::make_shared<rest_api_result>(200, 0), CloudOperations::KindMove, file, nullptr},
      {boost::shared_ptr<action_base_result>(), CloudOperations::KindMove, file, nullptr},
      {failed(500, bad), 4, file, nullptr},
  };
  std::vector<std::wstring> shown;
  for (const auto& c : cases) {
    const std::wstring text = CloudOperations::MakeErrorText(c.result, c.kind, c.node);
    if (!c.prefix) {
      EXPECT_TRUE(text.empty()) << c.kind;
      continue;
    }
    EXPECT_EQ(0u, text.find(c.prefix)) << c.kind << " " << std::string(text.begin(), text.end());
    // Only wordings that end in a colon are followed by the error's detail. "No space left on your
    // computer" has none, so nothing more is looked for in it.
    if (std::wstring(c.prefix).find(L": ") != std::wstring::npos) {
      EXPECT_NE(std::wstring::npos, text.find(L"SomeError")) << text;
    }
    shown.push_back(text);
  }
  // The messages as the user sees them: one window each, with its one "OK".
  const char* const shots[] = {"move_file_failed", "move_folder_failed", "copy_file_failed", "delete_folder_failed",
                               "move_file_404", "disk_full"};
  // Seven rows give a text but there are six picture names, so six windows are opened. The seventh
  // text repeats the full-disk message from another kind of result.
  for (std::size_t i = 0; i < shown.size() && i < sizeof(shots) / sizeof(shots[0]); ++i) {
    const auto message = ShowModelessMessage(shown[i]);
    ASSERT_TRUE(Util::IsWindowAlive(message));
    EXPECT_EQ(shown[i], ItemText(message->m_hWnd, QrTaskDialog::Dialog::ContentId));
    EXPECT_EQ(L"OK", ItemText(message->m_hWnd, 1));
    Shot(message->m_hWnd, "cloud_operations", shots[i]);
  }
  // The windows are left open during the loop so that they can be counted here: min(7, 6) = 6,
  // which shows that a new message does not replace an earlier one.
  EXPECT_EQ(std::min<std::size_t>(shown.size(), 6), ModelessDialogs::GetOpen().size()) << "one window per failure";
  CloseOpenMessages();
}

// Opens what it is asked to, and writes it down.
class RecordingHandler : public Uploader::ILocalFileHandler {
public:
  // Shares its lock with Count, so a call from another thread cannot collide with the test's
  // polling. The tests look into the list itself only after Count has reached 1.
  bool Invoke(const std::wstring& path) override {
    std::lock_guard<std::mutex> lock(mutex);
    opened.push_back(path);
    return true;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return opened.size();
  }
  std::mutex mutex;
  std::vector<std::wstring> opened;
};

// A listener that writes down each call.
class TaskRecorder : public Uploader::ITaskListener {
public:
  // Each call becomes one short string, so a test can compare the number, the order and the
  // content of the calls in one step.
  void OnTasksAdded(TaskMap& tasks) override { calls.push_back("added " + Ids(tasks)); }
  void OnTasksUpdated(TaskMap& tasks) override { calls.push_back("updated " + Ids(tasks)); }
  void OnTasksRemoved(TaskMap& tasks) override { calls.push_back("removed " + Ids(tasks)); }
  void OnTasksStateChanged(TaskMap& tasks, std::int32_t value) override {
    calls.push_back("changed " + Ids(tasks) + " " + std::to_string(value));
  }
  // Joins the ids with commas in the map's order: tasks 1 and 3 give "1,3", and with a state value
  // of 1 the full entry reads "changed 1,3 1".
  static std::string Ids(const TaskMap& tasks) {
    std::string text;
    for (const auto& entry : tasks) text += (text.empty() ? "" : ",") + std::to_string(entry.first);
    return text;
  }
  std::vector<std::string> calls;
};

// Feeds task events by hand, without signing in: on_task_event collects them and OnTaskEvent hands
// the collected batch to the listeners. The steps build on each other, so task 1 from the first
// batch lives on until it is removed further down.
TEST_F(OperationsTest, task_batches_reach_the_listeners_and_the_download_progress) {
  ASSERT_TRUE(frame->Create());
  TaskRecorder recorder;
  frame->AddTaskListener(&recorder);
  frame->AddTaskListener(&recorder);  // once only
  // The frame's own listener is what keeps the download progresses, so it has to be registered for
  // the checks on them to hold.
  frame->AddTaskListener(frame->GetTaskListener());
  const auto listener = frame->GetCoreListener();
  ASSERT_TRUE(listener);
  // Makes a new object on each call, so these steps show that tasks are matched by id. The case of
  // one object shared by several events comes later.
  const auto make = [](std::uint32_t id, std::int32_t type, std::int32_t state, bool open) {
    auto task = boost::make_shared<task2>(type, id);
    task->state = state;
    task->set_open_after_download(open);
    task->cloud_path = "Docs/file" + std::to_string(id) + ".txt";
    return task;
  };
  // Core event kinds: 0 added, 3 removed, 8 updated, others changed.
  const struct {
    // In the first batch task 2 is added and removed at once: its addition is not reported, its
    // removal is, and removals come before additions. In the second, two changes of the same kind
    // are joined into one call.
    std::vector<std::pair<std::int32_t, boost::shared_ptr<task2>>> events;
    std::vector<std::string> calls;
  } batches[] = {
      {{{0, make(1, 2, 2, true)}, {0, make(2, 4, 2, false)}, {3, make(2, 4, 2, false)}}, {"removed 2", "added 1"}},
      {{{6, make(1, 2, 2, true)}, {6, make(3, 9, 6, false)}}, {"changed 1,3 1"}},
      {{{8, make(1, 2, 2, true)}}, {"updated 1"}},
      {{{6, make(1, 2, 5, true)}}, {"changed 1 1"}},
  };
  std::size_t batch_index = 0;
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch_index);
    recorder.calls.clear();
    for (const auto& event : batch.events) listener->on_task_event(event.first, event.second, true);
    frame->OnTaskEvent();
    EXPECT_EQ(batch.calls, recorder.calls);
    if (batch_index == 0) {
      // Task 2 came and went within the batch, so only task 1 is stored.
      EXPECT_EQ(1u, frame->GetTasks().size());
      EXPECT_EQ(1u, frame->GetDownloadProgress().count(1)) << "a download that opens its file gets a progress";
    }
    if (batch_index == 1) {
      EXPECT_EQ(0u, frame->GetTasks().count(3)) << "kind 9 is never stored";
    }
    ++batch_index;
  }
  // The last batch moved task 1 to state 5, the completed one.
  EXPECT_TRUE(frame->GetDownloadProgress().empty()) << "completed: its progress closes";

  // Hidden: no progress when the task is added; shown on request.
  frame->HideDownloadProgress(7);
  listener->on_task_event(0, make(7, 2, 2, true), false);
  frame->OnTaskEvent();
  EXPECT_EQ(0u, frame->GetDownloadProgress().count(7));
  frame->ShowDownloadProgress(7);
  EXPECT_EQ(1u, frame->GetDownloadProgress().count(7));
  // Showing a download also takes back its mark, or it would stay hidden for later events.
  EXPECT_EQ(0u, frame->GetHiddenDownloads().count(7));
  listener->on_task_event(3, make(7, 2, 2, true), false);
  // Task 1 is still stored although it has completed; only a removal event takes it out of the
  // map.
  listener->on_task_event(3, make(1, 2, 5, true), false);
  frame->OnTaskEvent();
  EXPECT_TRUE(frame->GetDownloadProgress().empty());
  EXPECT_TRUE(frame->GetTasks().empty());

  // The core hands the same object with every event: the download that ends
  // is still opened once, with the handler set for it.
  const fs::path local = temp.path() / L"opened.txt";
  { std::ofstream(local.string()) << "opened"; }
  // One object for all events, so changing its state also changes what the frame has stored.
  // Comparing the stored task with the new one would show no difference, and the completion would
  // be missed.
  const auto shared = make(9, 2, 2, true);
  shared->path = local;
  const auto handler = boost::make_shared<RecordingHandler>();
  frame->SetOpenHandler(9, handler);
  listener->on_task_event(0, shared, false);
  frame->OnTaskEvent();
  shared->state = 5;
  // The same completion is delivered twice: the first must open the file, the second must do
  // nothing.
  for (int round = 0; round < 2; ++round) {
    listener->on_task_event(4, shared, true);
    frame->OnTaskEvent();
  }
  ASSERT_EQ(1u, handler->Count()) << "opened once, at the change to completed";
  EXPECT_EQ(local.wstring(), handler->opened.front());
  // The handler is dropped after use, so it cannot be called again for this id.
  EXPECT_TRUE(frame->GetOpenHandlers().empty());

  // The core's stop forgets the downloads' progress and the hidden ones.
  frame->HideDownloadProgress(11);
  // Task 12 gets a visible progress and 11 is only marked as hidden, so both collections have
  // something to lose when the core stops.
  listener->on_task_event(0, make(12, 2, 2, true), false);
  frame->OnTaskEvent();
  ASSERT_EQ(1u, frame->GetDownloadProgress().count(12));
  ASSERT_EQ(1u, frame->GetHiddenDownloads().count(11));
  frame->StopCore();
  EXPECT_TRUE(frame->GetDownloadProgress().empty());
  EXPECT_TRUE(frame->GetHiddenDownloads().empty());

  // The recorder is a local object and the frame holds a plain pointer to it, so it has to be
  // taken out before the test ends. It was added twice, yet one removal must be enough to leave
  // the list empty.
  frame->RemoveTaskListener(&recorder);
  frame->RemoveTaskListener(frame->GetTaskListener());
  EXPECT_TRUE(frame->GetTaskListeners().empty());
}

TEST_F(OperationsTest, a_download_that_opens_its_file_shows_its_progress_until_it_ends) {
  emulator.tree().put_file("a.txt", std::string(4096, 'a'));
  ASSERT_NO_FATAL_FAILURE(Start({"a.txt"}));
  // The file's bytes wait, so that the window can be seen.
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  // Real time, unlike the test's clock: the download has to be still running while the window is
  // checked and its picture taken.
  stall.duration = std::chrono::milliseconds(8000);
  // The star stands for the rest of the link, which the test cannot know beforehand. The fault has
  // to be in place before the download asks for the bytes.
  emulator.script_fault(std::string(sarvel::test::cloud_emulator::download_link_prefix()) + "*", stall);

  const auto handler = boost::make_shared<RecordingHandler>();
  const std::uint32_t id = frame->DownloadAndOpen("a.txt", handler, false);
  // An id of 0 means that no download was started.
  ASSERT_NE(0u, id) << CoreLog();
  ASSERT_TRUE(pump_until([&] { return frame->GetDownloadProgress().count(id) == 1; }, patience)) << CoreLog();
  auto progress = frame->GetDownloadProgress().at(id);
  // Passes the delay before a window is shown, while the stalled download is still waiting.
  now += std::chrono::seconds(6);
  Tick();
  const HWND window = ProgressWindow(progress);
  ASSERT_TRUE(window);
  EXPECT_EQ(L"Downloading file \"a.txt\". File will be opened when it finishes downloading.",
            ItemText(window, CProgressDialog::SecondLineId));
  // A download can be cancelled, so this window has the button that a server operation's window
  // lacks.
  EXPECT_EQ(L"Cancel", ItemText(window, CProgressDialog::ButtonId));
  EXPECT_TRUE(::GetDlgItem(window, CProgressDialog::SeparatorId));
  EXPECT_NE(std::wstring::npos, ItemText(window, CProgressDialog::SubLineId).find(L"% complete"));
  EXPECT_EQ(std::wstring::npos, ItemText(window, CProgressDialog::SubLineId).find(L"XXX")) << "filled in the first tick";
  Shot(window, "cloud_operations", "download_progress");

  // The handler is called only when the whole file is there, so this wait covers the rest of the
  // stall and the transfer.
  ASSERT_TRUE(pump_until([&] { return handler->Count() == 1; }, patience)) << GuiLog() << CoreLog();
  EXPECT_EQ(L"a.txt", fs::path(handler->opened.front()).filename().wstring());
  EXPECT_EQ(std::string(4096, 'a'), sarvel::test::temp_folder::read_file(handler->opened.front()))
      << "the opened file is the cloud's, byte for byte";
  EXPECT_TRUE(pump_until([&] { return frame->GetDownloadProgress().empty(); }, patience));
  // The test's share has to go as well before the window can close.
  progress.reset();
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_TRUE(frame->GetOpenHandlers().empty());
}

// Every live progress holds the application-starting cursor; the arrow comes
// back only when the last one lets go.
TEST(CloudOperationCursor, two_progresses_keep_the_cursor_until_both_are_gone) {
  // Never shown; it only gives this thread a window to which messages can be sent.
  const HWND window = ::CreateWindowExW(0, L"STATIC", L"cursor", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
  ASSERT_TRUE(window);
  // The system's shared cursors keep the same handle for each load, so comparing handles is enough
  // to tell which one is set.
  const HCURSOR starting = ::LoadCursorW(nullptr, IDC_APPSTARTING);
  const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
  const auto cursor = [window] {
    ::SendMessageW(window, WM_NULL, 0, 0);  // a round trip through the hook
    return ::GetCursor();
  };
  // Made without a frame, an operation or a dialog: a progress takes the cursor simply by
  // existing.
  auto first = boost::make_shared<CloudOperationProgress>();
  EXPECT_EQ(starting, cursor());
  auto second = boost::make_shared<CloudOperationProgress>();
  // Released in the order they were made. If the first to go restored the arrow by itself, the
  // check on the next line would fail while the second is still at work.
  first.reset();
  EXPECT_EQ(starting, cursor()) << "the second progress still holds it";
  second.reset();
  EXPECT_EQ(arrow, cursor());
  ::DestroyWindow(window);
}

}  // namespace
