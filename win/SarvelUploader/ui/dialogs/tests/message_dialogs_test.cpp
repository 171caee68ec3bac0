// The fixed questions and notices as the user meets them: what each shows,
// its buttons from right to left, and what each button (and Esc) answers.
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace ui = sarvel::test::ui;
using dialogs_test::Click;
using dialogs_test::ModalDriver;
using dialogs_test::PressEscape;

// Not a button id here but a marker for the press column: DriveOnce sends the key instead of
// clicking. It has to differ from each id the tables press, so that "Esc" and "button 2" stay
// separate cases even where both give the same answer.
constexpr int Esc = 0;

// What was read from a dialog while it was open. The texts and ids are copied out because the
// window is gone by the time the tests compare them. If no dialog ever came up, shown stays false
// and the rest stays empty.
struct Seen {
  bool shown = false;
  std::wstring main, content;
  bool check_box = false;
  std::vector<int> right_to_left;  // the listed buttons, rightmost first
  // Runs parallel to right_to_left: texts[i] is the caption of the button right_to_left[i].
  std::vector<std::wstring> texts;
};

// The buttons that exist among the candidates, ordered by their left edge, rightmost first.
std::vector<int> ButtonsRightToLeft(HWND dialog, std::vector<int> candidates, std::vector<std::wstring>& texts) {
  // Pairs of negated left edge and id, so a plain ascending sort puts the rightmost button first.
  // Buttons with left edges 300 and 200 become -300 and -200, and the one at 300 leads. Buttons
  // sharing a left edge would fall back to the smaller id.
  std::vector<std::pair<int, int>> placed;
  for (int id : candidates) {
    HWND button = ::GetDlgItem(dialog, id);
    // Callers may list ids a given dialog lacks; those are passed over. The check box is left out
    // even if its id is listed, since it is not part of the button row.
    if (!button || id == QrTaskDialog::Dialog::CheckBoxId) continue;
    // Screen coordinates are enough, because only the order of the edges matters and not their
    // distance from the dialog.
    RECT r = {};
    ::GetWindowRect(button, &r);
    placed.push_back({-r.left, id});
  }
  std::sort(placed.begin(), placed.end());
  std::vector<int> ids;
  for (const auto& p : placed) {
    ids.push_back(p.second);
    // Captions are appended and nothing is cleared, so the caller must pass an empty vector for
    // texts to line up with the returned ids.
    texts.push_back(ui::window_text(::GetDlgItem(dialog, p.second)));
  }
  return ids;
}

// Reads the newest dialog, keeps a picture of it and presses the button (or Esc).
Seen DriveOnce(const std::function<void()>& run, int press, const std::string& shot, bool tick = false) {
  Seen seen;
  // The driver has to exist before run() is called: run() does not return until the modal dialog
  // is closed, and this callback is what closes it. It fills seen by reference, so seen is
  // complete once run() is back.
  ModalDriver driver([&](HWND dialog) {
    // With no dialog there is nothing to read or press, and shown must stay false so that the test
    // can report it.
    if (!dialog) return false;
    seen.shown = true;
    seen.main = ui::window_text(::GetDlgItem(dialog, QrTaskDialog::Dialog::MainInstructionId));
    seen.content = ui::window_text(::GetDlgItem(dialog, QrTaskDialog::Dialog::ContentId));
    const HWND box = ::GetDlgItem(dialog, QrTaskDialog::Dialog::CheckBoxId);
    // An unused box stays in the template without text or size.
    seen.check_box = box && ::IsWindowVisible(box) && !ui::window_text(box).empty();
    // The list has to cover the button ids the tables expect. A button with an id missing from it
    // would not appear in right_to_left, and the comparison would pass without noticing it.
    seen.right_to_left = ButtonsRightToLeft(dialog, {1, 2, 6, 11, 22561, 22562, 22564}, seen.texts);
    // The picture and the check for text that does not fit come before the press, because the
    // press closes the window they look at.
    ui::save_screenshot(dialog, "message_dialogs", shot);
    EXPECT_EQ("", ui::text_misfits(dialog)) << shot;
    // Ticked before the button is pressed, as the dialog can no longer take the tick once it has
    // closed.
    if (tick && box) Click(dialog, QrTaskDialog::Dialog::CheckBoxId);
    if (press == Esc)
      PressEscape(dialog);
    else
      Click(dialog, press);
    return true;
  });
  run();
  EXPECT_TRUE(driver.Done()) << shot;
  return seen;
}

// Runs each row's message through DriveOnce and compares both the answer and what was on screen.
// The hot_key_conflict_close row needs the warning's setting to be on, since the message shows
// nothing when it is off.
TEST(message_dialogs, each_message_with_each_button) {
  using namespace MessageDialogs;
  int answer = -1;
  const struct {
    const char* name;
    // One signature for messages with different results: the int() casts bring yes/no answers to 1
    // and 0, and messages that return nothing yield -1 so they fit the same comparison.
    std::function<int()> run;
    // The id pressed and the answer are separate columns because they need not match:
    // keep_sync_all_continue presses 11 and expects 1. In unremoved_esc the key gives 2, although
    // the row of buttons holds just 6 and 1, so that answer tells closing apart from either
    // button.
    int press;
    int answer;
    const wchar_t* main;
    const wchar_t* content;
    // The order is part of the expectation and differs between messages: the save_failed rows have
    // button 1 at the far right ({1, 2}), while the reset rows have it to the left of button 2
    // ({2, 1}).
    std::vector<int> right_to_left;
    bool check_box;
  } cases[] = {
      {"save_failed_go", [] { return int(ShowSaveChangesFailed(L"report.docx")); }, 1, 1, L"",
       L"Unable to save changes to \"report.docx\".", {1, 2}, false},
      {"save_failed_close", [] { return int(ShowSaveChangesFailed(L"report.docx")); }, 2, 0, L"",
       L"Unable to save changes to \"report.docx\".", {1, 2}, false},
      {"save_failed_esc", [] { return int(ShowSaveChangesFailed(L"a.txt")); }, Esc, 0, L"",
       L"Unable to save changes to \"a.txt\".", {1, 2}, false},
      {"reset_ok", [] { return int(ConfirmResetSettings(nullptr)); }, 1, 1,
       L"Are you sure you want to restore the default settings?", L"Your custom sync settings will be saved.", {2, 1},
       false},
      {"reset_cancel", [] { return int(ConfirmResetSettings(nullptr)); }, 2, 0,
       L"Are you sure you want to restore the default settings?", L"Your custom sync settings will be saved.", {2, 1},
       false},
      {"reset_esc", [] { return int(ConfirmResetSettings(nullptr)); }, Esc, 0,
       L"Are you sure you want to restore the default settings?", L"Your custom sync settings will be saved.", {2, 1},
       false},
      {"unremoved_not_synced_move", [] { return AskAboutUnremovedFiles(true, nullptr); }, 6, 6,
       L"Unable to remove some files or folders from your computer",
       L"These files are not yet synced to the cloud. If you do not want upload them, then move them from the Sarvel "
       L"folder.",
       {6, 1}, false},
      {"unremoved_in_use_ok", [] { return AskAboutUnremovedFiles(false, nullptr); }, 1, 1,
       L"Unable to remove some files or folders from your computer",
       L"They may be in use by other programs. Please close those programs and try again, or simply move the files "
       L"from the Sarvel folder.",
       {6, 1}, false},
      {"unremoved_esc", [] { return AskAboutUnremovedFiles(false, nullptr); }, Esc, 2,
       L"Unable to remove some files or folders from your computer",
       L"They may be in use by other programs. Please close those programs and try again, or simply move the files "
       L"from the Sarvel folder.",
       {6, 1}, false},
      {"move_failed_close", [] { ShowMoveFailed(nullptr); return -1; }, 1, -1, L"Error moving files",
       L"Failed to move some files or folders.", {1}, false},
      {"move_failed_esc", [] { ShowMoveFailed(nullptr); return -1; }, Esc, -1, L"Error moving files",
       L"Failed to move some files or folders.", {1}, false},
      {"link_failed_close", [] { ShowPublicLinkFailed(); return -1; }, 1, -1, L"Unable to generate download link",
       L"Unable to share", {1}, false},
      {"slash_folder", [] { ShowSlashInNameError(true); return -1; }, 1, -1, L"Folder name cannot contain \"/\"", L"",
       {1}, false},
      {"slash_file", [] { ShowSlashInNameError(false); return -1; }, Esc, -1, L"File name cannot contain \"/\"", L"",
       {1}, false},
      {"keep_sync_all_continue", [] { return int(AskKeepSyncAllFiles(nullptr)); }, 11, 1, L"",
       L"Version 1.0 is configured so that all files in the Sarvel folder get synced with the cloud. Do you want to "
       L"keep this setting?",
       {2, 11}, false},
      {"keep_sync_all_cancel", [] { return int(AskKeepSyncAllFiles(nullptr)); }, 2, 0, L"",
       L"Version 1.0 is configured so that all files in the Sarvel folder get synced with the cloud. Do you want to "
       L"keep this setting?",
       {2, 11}, false},
      {"keep_sync_all_esc", [] { return int(AskKeepSyncAllFiles(nullptr)); }, Esc, 0, L"",
       L"Version 1.0 is configured so that all files in the Sarvel folder get synced with the cloud. Do you want to "
       L"keep this setting?",
       {2, 11}, false},
      {"hot_key_conflict_close", [] { ShowHotKeyConflictWarning(nullptr); return -1; }, 1, -1,
       L"Shortcut assigned to different program. Choose different shortcut.", L"", {1}, true},
  };
  for (const auto& c : cases) {
    // answer is set inside the callback, when the message returns, so it belongs to this row by
    // the time DriveOnce is back. The row's name serves as both the picture's name and the label
    // of a failure.
    const Seen seen = DriveOnce([&] { answer = c.run(); }, c.press, c.name);
    EXPECT_TRUE(seen.shown) << c.name;
    EXPECT_EQ(c.answer, answer) << c.name;
    EXPECT_EQ(c.main, seen.main) << c.name;
    EXPECT_EQ(c.content, seen.content) << c.name;
    EXPECT_EQ(c.right_to_left, seen.right_to_left) << c.name;
    EXPECT_EQ(c.check_box, seen.check_box) << c.name;
  }
}

TEST(message_dialogs, hot_key_warning_follows_its_setting) {
  // A reference into the shared settings, so the Get() calls below see what the dialog itself
  // wrote.
  auto& warning = Settings::SettingsManager::Instance().HotKeys.ShowHotKeyRegFailureWarning;
  // Starts from a known state, whatever value was stored before; with the setting off the first
  // dialog would not appear.
  warning.Assign(true);
  // Closed with the box unticked: the setting stays on.
  Seen seen = DriveOnce([] { MessageDialogs::ShowHotKeyConflictWarning(nullptr); }, 1, "hot_key_unticked");
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(warning.Get());
  // "Don't warn me again" ticked: the setting goes off.
  seen = DriveOnce([] { MessageDialogs::ShowHotKeyConflictWarning(nullptr); }, 1, "hot_key_ticked", true);
  EXPECT_TRUE(seen.shown);
  EXPECT_FALSE(warning.Get());
  // Off: nothing is shown and the call returns at once.
  const std::vector<HWND> before = dialogs_test::ThreadDialogs();
  // Called without a driver on purpose. If a dialog did open here, nobody would press its button
  // and the call would not return.
  MessageDialogs::ShowHotKeyConflictWarning(nullptr);
  EXPECT_EQ(before, dialogs_test::ThreadDialogs());
  // The setting outlives this test, so it is switched back on for others that expect the warning,
  // such as the hot_key_conflict_close row.
  warning.Assign(true);
}

// The preferences the notice's "Configure" opens, recorded.
class RecordedPreferences : public Settings::PreferencesDialog {
public:
  // No real window is made. The test needs just the page number handed to SetStartPage.
  HWND Create() override { return nullptr; }
  HWND Window() const override { return nullptr; }
  void SetStartPage(int page) override { pages.push_back(page); }
  // Static because the factory makes a new object on each call and the test holds none of them.
  // The list therefore carries over between cases and has to be cleared before each one.
  static std::vector<int> pages;
};
std::vector<int> RecordedPreferences::pages;

TEST(message_dialogs, quick_access_notice_counts_logs_and_configures) {
  sarvel::test::temp_folder folder;
  Logging::OpenGuiLog(folder.path().wstring());
  std::vector<int> counted;
  // The counter writes to a local vector by reference, so it has to be taken out again before the
  // test ends.
  UiEvents::SetCounter([&](int id) { counted.push_back(id); });
  Settings::SetPreferencesDialogFactory([] { return std::make_shared<RecordedPreferences>(); });
  RecordedPreferences::pages.clear();
  // Each row expects the event 20436 first and then one that depends on how the notice was left:
  // pressing button 1 gives {20436, 20478}, Esc gives {20436, 20479}. Only the configure button
  // opens the preferences, hence settings_opened is 1 there and 0 in the other rows.
  const struct {
    int press;
    std::vector<int> events;
    const char* line;
    std::size_t settings_opened;
  } cases[] = {
      {MessageDialogs::ConfigureButtonId, {20436, 20437}, "TreeView(1a2b) Quick Access Warning Dialog - Settings", 1},
      {1, {20436, 20478}, "TreeView(1a2b) Quick Access Warning Dialog - Ok", 0},
      {Esc, {20436, 20479}, "TreeView(1a2b) Quick Access Warning Dialog - Close", 0},
  };
  for (const auto& c : cases) {
    counted.clear();
    RecordedPreferences::pages.clear();
    // The prefix, with its trailing space, is expected at the start of the logged lines checked
    // after the loop.
    const Seen seen = DriveOnce([] { MessageDialogs::ShowQuickAccessWarning(nullptr, L"TreeView(1a2b) "); }, c.press,
                                "quick_access_" + std::to_string(c.press));
    EXPECT_EQ(L"Quick access", seen.main);
    EXPECT_EQ((std::vector<int>{MessageDialogs::ConfigureButtonId, 1}), seen.right_to_left);
    EXPECT_EQ(c.events, counted) << c.line;
    EXPECT_EQ(c.settings_opened, RecordedPreferences::pages.size()) << c.line;
    // The check on settings_opened keeps front() from being called on the list when it is expected
    // to be empty.
    if (c.settings_opened) EXPECT_EQ(0, RecordedPreferences::pages.front()) << "the first page";
  }
  // The log is closed before its file is read back, and all rows are looked up in that one file.
  Logging::CloseGuiLog();
  std::ifstream in(folder.path() / "gui.log");
  std::stringstream log;
  log << in.rdbuf();
  for (const auto& c : cases) EXPECT_NE(std::string::npos, log.str().find(c.line)) << c.line;
  // The line break at the end matters: without it the search would also match the longer lines
  // that go on with " - Settings", " - Ok" or " - Close", and would not prove that the bare line
  // was written.
  EXPECT_NE(std::string::npos, log.str().find("TreeView(1a2b) Quick Access Warning Dialog\n"));
  // Both hooks are process-wide. Left in place, the counter would write to a vector that no longer
  // exists, and later tests would get the recording preferences.
  UiEvents::SetCounter(nullptr);
  Settings::SetPreferencesDialogFactory(nullptr);
}

// The conflict question is modeless: pressed like a user would, the answer comes through the callback.
TEST(message_dialogs, overwrite_conflict_answers_through_its_callback) {
  // Keep both answers 4 in the first row; with the box ticked the same button answers 12, which is
  // 8 more. The paths cover the wording too: a file directly under "/" is said to be in the root
  // folder, while deeper ones name their folder, as "/docs/sub" for a.txt.
  const struct {
    const char* path;
    bool several;
    bool tick;
    int press;
    std::uint32_t answer;
    const wchar_t* question;
  } cases[] = {
      {"/report.txt", false, false, MessageDialogs::ConflictKeepBothId, 4,
       L"File \"report.txt\" already exists in root folder. Overwrite it?"},
      {"/docs/sub/a.txt", true, true, MessageDialogs::ConflictKeepBothId, 12,
       L"File \"a.txt\" already exists in folder \"/docs/sub\". Overwrite it?"},
      {"/docs/b.txt", true, false, MessageDialogs::ConflictOverwriteId, 2,
       L"File \"b.txt\" already exists in folder \"/docs\". Overwrite it?"},
      {"/docs/c.txt", false, false, MessageDialogs::ConflictCancelId, 1,
       L"File \"c.txt\" already exists in folder \"/docs\". Overwrite it?"},
  };
  for (const auto& c : cases) {
    // Collected in a list rather than a single value, so the comparison at the end also fails if
    // the callback runs twice or not at all.
    std::vector<std::uint32_t> answers;
    const auto dialog = MessageDialogs::ShowOverwriteConflict(
        c.path, c.several, [&](std::uint32_t answer) { answers.push_back(answer); });
    // Stops the test here on failure, since everything below reads from the window.
    ASSERT_TRUE(Util::IsWindowAlive(dialog)) << c.path;
    // Kept in its own variable because the handle is asked about again after the window has
    // closed.
    const HWND window = dialog->m_hWnd;
    EXPECT_EQ(nullptr, ::GetWindow(window, GW_OWNER));
    EXPECT_EQ(c.question, ui::window_text(::GetDlgItem(window, QrTaskDialog::Dialog::MainInstructionId)));
    const HWND box = ::GetDlgItem(window, QrTaskDialog::Dialog::CheckBoxId);
    // The box is offered just when several conflicts are at hand. A box without text counts as
    // absent, as in DriveOnce.
    EXPECT_EQ(c.several, box && ::IsWindowVisible(box) && !ui::window_text(box).empty()) << c.path;
    std::vector<std::wstring> texts;
    // This call also fills texts, so it must come before the captions are compared.
    EXPECT_EQ((std::vector<int>{MessageDialogs::ConflictCancelId, MessageDialogs::ConflictKeepBothId,
                                MessageDialogs::ConflictOverwriteId}),
              ButtonsRightToLeft(window, {2, 22561, 22562}, texts));
    EXPECT_EQ((std::vector<std::wstring>{L"Cancel", L"Keep both", L"Overwrite"}), texts);
    ui::save_screenshot(window, "message_dialogs", std::string("conflict_") + (c.several ? "several" : "one"));
    EXPECT_EQ("", ui::text_misfits(window)) << c.several;
    if (c.tick) Click(window, QrTaskDialog::Dialog::CheckBoxId);
    Click(window, c.press);
    // A modeless dialog has no message loop of its own, so the test pumps messages until the
    // window is gone, and looks at the answers after that.
    EXPECT_TRUE(ui::pump_until([&] { return !::IsWindow(window); }));
    EXPECT_EQ(std::vector<std::uint32_t>{c.answer}, answers) << c.path;
  }
}

TEST(message_dialogs, modeless_notices_stay_listed_while_open) {
  // The list of open dialogs is shared by the whole program; anything left from an earlier test
  // would upset the counts and positions below.
  ModelessDialogs::DestroyAll();
  const auto first = MessageDialogs::ShowOverwriteConflict("/x.txt", false, [](std::uint32_t) {});
  const auto second = MessageDialogs::ShowNameExists(L"Photos", true);
  ASSERT_TRUE(Util::IsWindowAlive(first));
  ASSERT_TRUE(Util::IsWindowAlive(second));
  EXPECT_EQ(L"A folder named \"Photos\" already exists",
            ui::window_text(::GetDlgItem(second->m_hWnd, QrTaskDialog::Dialog::ContentId)));
  EXPECT_EQ(L"", ui::window_text(::GetDlgItem(second->m_hWnd, QrTaskDialog::Dialog::MainInstructionId)));
  ui::save_screenshot(second->m_hWnd, "message_dialogs", "name_exists");
  EXPECT_EQ("", ui::text_misfits(second->m_hWnd));
  const auto open = ModelessDialogs::GetOpen();
  // An assertion that stops the test, because the next lines index the first two entries. The list
  // keeps the order in which the dialogs were shown.
  ASSERT_EQ(2u, open.size());
  EXPECT_EQ(first, open[0]);
  EXPECT_EQ(second, open[1]);
  EXPECT_EQ(second->m_hWnd, ModelessDialogs::GetCurrentWindow()) << "the newest is the current one";
  // A file name: the other text. Owners that are no windows are dropped.
  const auto file = MessageDialogs::ShowNameExists(L"a.txt", false);
  EXPECT_EQ(L"File with filename \"a.txt\" already exists",
            ui::window_text(::GetDlgItem(file->m_hWnd, QrTaskDialog::Dialog::ContentId)));
  const auto stray = QrTaskDialog::Make({}, L"x", L"y");
  ModelessDialogs::Show(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7ffe)), stray);
  ASSERT_TRUE(Util::IsWindowAlive(stray)) << "shown without the owner that is no window";
  EXPECT_EQ(nullptr, ::GetWindow(stray->m_hWnd, GW_OWNER));
  ModelessDialogs::Show(nullptr, boost::shared_ptr<QrTaskDialog::Dialog>());
  // The four are first, second, file and stray; the empty reference added no entry.
  EXPECT_EQ(4u, ModelessDialogs::GetOpen().size()) << "an empty reference shows nothing";
  // Shut-down destroys every window still open.
  ModelessDialogs::DestroyAll();
  // stray is not named here, but the empty list on the next line covers it as well.
  EXPECT_FALSE(::IsWindow(first->m_hWnd) || ::IsWindow(second->m_hWnd) || ::IsWindow(file->m_hWnd));
  EXPECT_TRUE(ModelessDialogs::GetOpen().empty());
}

}  // namespace
