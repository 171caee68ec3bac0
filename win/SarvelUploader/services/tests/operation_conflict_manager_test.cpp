// The conflict queue against the real facade: each answer pressed in the real
// conflict dialog reaches the core (its log tells), answers for a group are
// kept, and a transfer and a file action with one id are two conflicts.
#include "win/SarvelUploader/services/operation_conflict_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/services/tests/sync_test_support.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include <boost/make_shared.hpp>

namespace {

using namespace sync_test;
using sarvel::core::detail::task2;
using sarvel::test::ui::pump_until;
using sarvel::test::ui::save_screenshot;
using FileAction = sarvel::core::detail::files_actions_manager::file_action;

const auto AnswerWait = std::chrono::seconds(60);

HWND ConflictWindow() {
  HWND found = ::FindWindowW(L"#32770", L"Sarvel");
  return found && ::IsWindowVisible(found) ? found : nullptr;
}

class ConflictTest : public SyncTest {
protected:
  // A transfer that stopped on an existing target, as the facade holds it.
  boost::shared_ptr<task2> Conflicted(CMainFrame& frame, std::uint32_t id, std::uint32_t group, const std::string& path) {
    auto task = boost::make_shared<task2>(4, id);
    task->parent_id = group;
    task->cloud_path = path;
    task->path = (sync_folder / L"local.txt").wstring();
    const auto core = frame.GetCore();
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->conflicts[id] = task;
    return task;
  }
  bool Logged(const std::string& line) { return CoreLog().find(line) != std::string::npos; }
  // Whether the facade still waits for an answer to the transfer.
  bool Held(CMainFrame& frame, std::uint32_t id) {
    const auto core = frame.GetCore();
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->conflicts.count(id) != 0;
  }
  // Waits for the dialog, then answers it as the user would.
  HWND Shown() {
    HWND dialog = nullptr;
    pump_until([&] { return (dialog = ConflictWindow()) != nullptr; }, AnswerWait);
    return dialog;
  }
  void Press(HWND dialog, int id, bool tick = false) {
    if (tick)
      ::SendMessageW(sarvel::test::ui::find_child_by_id(dialog, QrTaskDialog::Dialog::CheckBoxId), BM_SETCHECK,
                     BST_CHECKED, 0);
    sarvel::test::ui::send_command(dialog, id, BN_CLICKED);
  }
};

TEST_F(ConflictTest, answers_reach_the_core_and_an_answer_for_all_covers_its_group) {
  CMainFrame frame;
  Login(frame);
  const auto manager = boost::make_shared<COperationConflictManager>();

  // Three of one group: the first is asked about, the other two wait.
  manager->AddConflictedTasks({Conflicted(frame, 11, 7, "docs/a.txt"), boost::shared_ptr<task2>(),
                               Conflicted(frame, 12, 7, "docs/b.txt")});
  manager->AddConflictedTasks({Conflicted(frame, 13, 7, "docs/c.txt")});
  HWND dialog = Shown();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(2u, manager->PendingCount());
  EXPECT_EQ(L"File \"a.txt\" already exists in folder \"docs\". Overwrite it?",
            ControlText(dialog, QrTaskDialog::Dialog::MainInstructionId));
  EXPECT_EQ(L"Repeat this action for all files", ControlText(dialog, QrTaskDialog::Dialog::CheckBoxId));
  EXPECT_EQ(L"Cancel", ControlText(dialog, ConflictCancelId));
  EXPECT_EQ(L"Keep both", ControlText(dialog, ConflictKeepBothId));
  EXPECT_EQ(L"Overwrite", ControlText(dialog, ConflictOverwriteId));
  save_screenshot(dialog, "operation_conflicts", "with_check_box");
  // The one being shown, reported again, is not queued twice.
  manager->AddConflictedTasks({Conflicted(frame, 11, 7, "docs/a.txt")});
  EXPECT_EQ(2u, manager->PendingCount());

  Press(dialog, ConflictOverwriteId, true);
  EXPECT_TRUE(pump_until([&] { return Logged("USER: resolve_conflict overwrite_task_all, task(11)"); }, AnswerWait));
  for (const std::uint32_t id : {11u, 12u, 13u}) EXPECT_FALSE(Held(frame, id)) << id;
  EXPECT_EQ(0u, manager->PendingCount());
  EXPECT_FALSE(manager->HasCurrent());
  EXPECT_FALSE(ConflictWindow()) << "no dialog for the answered group";

  // A later one of the group is answered at once; group 0 is never remembered.
  manager->AddConflictedTasks({Conflicted(frame, 14, 7, "docs/d.txt")});
  EXPECT_TRUE(pump_until([&] { return Logged("USER: resolve_conflict overwrite_task_all, task(14)"); }, AnswerWait));
  EXPECT_FALSE(Held(frame, 14));
  EXPECT_FALSE(ConflictWindow());

  manager->AddConflictedTasks({Conflicted(frame, 21, 0, "top.txt")});
  dialog = Shown();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(L"File \"top.txt\" already exists in root folder. Overwrite it?",
            ControlText(dialog, QrTaskDialog::Dialog::MainInstructionId));
  EXPECT_FALSE(sarvel::test::ui::is_visible(sarvel::test::ui::find_child_by_id(dialog, QrTaskDialog::Dialog::CheckBoxId)))
      << "no group, no box";
  save_screenshot(dialog, "operation_conflicts", "without_check_box");
  Press(dialog, ConflictKeepBothId);
  EXPECT_TRUE(pump_until([&] { return Logged("USER: resolve_conflict copy_task, task(21)"); }, AnswerWait));

  // The close box answers cancel.
  manager->AddConflictedTasks({Conflicted(frame, 22, 0, "top2.txt")});
  dialog = Shown();
  ASSERT_TRUE(dialog);
  ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(pump_until([&] { return Logged("USER: resolve_conflict cancel_task, task(22)"); }, AnswerWait));
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(ConflictTest, a_file_action_with_the_id_of_the_shown_transfer_is_its_own_conflict) {
  CMainFrame frame;
  Login(frame);
  auto manager = boost::make_shared<COperationConflictManager>();
  manager->AddConflictedTasks({Conflicted(frame, 31, 0, "same.txt")});
  HWND dialog = Shown();
  ASSERT_TRUE(dialog);
  auto action = boost::make_shared<FileAction>(FileAction::copy_kind, "src/same.txt", "dst/same.txt",
                                               sarvel::core::detail::files_actions_manager::action_callback(), 31, 0u);
  manager->AddConflictedAction(action);
  EXPECT_EQ(1u, manager->PendingCount()) << "queued, not taken for a repeat of the transfer";
  manager->AddConflictedAction(boost::shared_ptr<FileAction>());
  EXPECT_EQ(1u, manager->PendingCount());

  Press(dialog, ConflictCancelId);
  EXPECT_TRUE(pump_until([&] { return Logged("USER: resolve_conflict cancel_task, task(31)"); }, AnswerWait));
  dialog = Shown();
  ASSERT_TRUE(dialog) << "then the action is asked about";
  EXPECT_EQ(L"File \"same.txt\" already exists in folder \"dst\". Overwrite it?",
            ControlText(dialog, QrTaskDialog::Dialog::MainInstructionId));
  Press(dialog, ConflictOverwriteId);
  EXPECT_TRUE(pump_until([&] { return Logged("USER: resolve_conflict overwrite_file, action(31)"); }, AnswerWait));
  EXPECT_FALSE(manager->HasCurrent());

  // A dialog answered after its manager is gone does nothing.
  manager->AddConflictedTasks({Conflicted(frame, 32, 0, "late.txt")});
  dialog = Shown();
  ASSERT_TRUE(dialog);
  const auto weak = boost::weak_ptr<COperationConflictManager>(manager);
  manager.reset();
  EXPECT_TRUE(weak.expired());
  Press(dialog, ConflictOverwriteId);
  EXPECT_TRUE(pump_until([] { return ConflictWindow() == nullptr; }, AnswerWait));
  EXPECT_FALSE(Logged("task(32)"));
  EXPECT_TRUE(Held(frame, 32));
  ::DestroyWindow(frame.GetWindow());
}

TEST(conflict_dialog, the_pressed_button_and_the_box_make_the_answer) {
  const struct {
    int pressed;
    bool offered, ticked;
    std::uint32_t answer;
  } cases[] = {
      {ConflictCancelId, false, false, 1}, {ConflictOverwriteId, false, false, 2}, {ConflictKeepBothId, false, false, 4},
      {ConflictCancelId, true, true, 9},   {ConflictOverwriteId, true, true, 10},  {ConflictKeepBothId, true, false, 4},
      {ConflictOverwriteId, false, true, 2},  // a box not offered adds nothing
      {1234, true, true, 8},                  // an unknown id is no answer
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, ConflictAnswer(c.pressed, c.offered, c.ticked)) << c.pressed;
}

}  // namespace
